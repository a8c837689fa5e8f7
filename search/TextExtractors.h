// Text of documents for the content search: one interface over the readers of
// each document format (plain text in its encodings, PDF through poppler-cpp,
// the OOXML and OpenDocument formats by their XML parts through libzip and
// pugixml), their registry by extension, and TIFilterSearch, which pulls the
// text of one file piece by piece and searches it or hands it back whole.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Guid.h"
#include "platform/PositionalFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The most bytes of one decompressed XML part a document reader takes
/// (a larger part, such as the part of a zip bomb, makes the document
/// unreadable instead of exhausting memory).
inline constexpr uint64_t cMaxDocumentPartSize = 64ull * 1024 * 1024;
/// The largest PDF file that is read (poppler needs the whole file).
inline constexpr uint64_t cMaxPdfFileSize = 256ull * 1024 * 1024;
/// The most bytes of text that the text of a file is cut to for snippets,
/// regular expressions and GetFileContent.
inline constexpr size_t cMaxFileTextSize = 32u * 1024 * 1024;

/// The word separators of the content search: the codes 0, 9, 10, 13, 32 to
/// 42, 44 to 47, 58 to 60, 62 to 64, 91 to 96 and 123 to 126 (white space and
/// every printable ASCII punctuation character except "+" and "="). No code
/// above 126 is a separator. Pure.
bool IsContentWordSeparator(char32_t pChar) noexcept;

/// Receives the text of a document piece by piece (UTF-8); returns false to
/// stop the reading. A piece that begins a new paragraph, cell, slide or page
/// starts with a space, so words of neighbouring paragraphs never join.
using TTextPieceVisitor = std::function<bool(std::string_view pPiece)>;

/// The text of one opened document. One thread at a time.
class IDocumentText {
public:
  virtual ~IDocumentText() = default;
  /// Hands the document's text to pVisitor in reading order until the text
  /// ends, the visitor asks to stop or pCancellation is set (tested before
  /// every piece). Raises EOSError when the document cannot be read further.
  virtual void ReadPieces(const TTextPieceVisitor& pVisitor,
                          const ICancellationIndicator* pCancellation) = 0;
};

/// A reader of one family of document formats. Registered once; shared by
/// every search. Thread-safe: Open may be called from many threads at once.
class ITextExtractor {
public:
  static constexpr TGuid IID{"{3E4B1C2A-8D5F-4A7B-9C61-2F0E7D9A4B15}"};
  virtual ~ITextExtractor() = default;
  /// The name of the reader as the user sees it ("PDF documents").
  virtual std::string GetName() const = 0;
  /// The extensions it reads, lower case without dot ("docx").
  virtual std::vector<std::string> GetExtensions() const = 0;
  /// Opens the document whose bytes pFile serves (an open file, or a file
  /// inside an image; the caller's, and it lives as long as the result).
  /// pPath names the file in messages and gives its extension. Raises
  /// EOSError when the document is not of the format or cannot be read.
  virtual std::unique_ptr<IDocumentText> Open(const IPositionalReader& pFile,
                                              std::string_view pPath) = 0;
};

/// The registry of the text extractors, by extension. The standard readers
/// (plain text, PDF, OOXML, OpenDocument) are there from the first call.
/// Thread-safe.
class TTextExtractors {
public:
  /// The reader for an extension ("docx" or ".docx", any case); null when
  /// none is registered.
  static std::shared_ptr<ITextExtractor> Find(std::string_view pExtension);
  /// The reader for the extension of a file's name; null when none.
  static std::shared_ptr<ITextExtractor> FindForFile(std::string_view pPath);
  /// Adds a reader; it replaces earlier readers of the same extensions.
  static void Register(std::shared_ptr<ITextExtractor> pExtractor);
  /// Whether a reader exists for an extension ("docx" or ".docx").
  static bool IsRegistered(std::string_view pExtension);
  /// The extensions of pExtensions that no reader reads, in their order
  /// (what the search's warning about missing readers names).
  static std::vector<std::string> MissingExtensions(const std::vector<std::string>& pExtensions);
};

/// Searches the text of one document or returns it whole: the reader for
/// the file's extension opens it, and its text pieces are searched with an
/// overlap so that a word across two pieces is found. One object per file
/// and thread.
class TIFilterSearch {
public:
  explicit TIFilterSearch(std::shared_ptr<ICancellationIndicator> pCancellationToken);
  ~TIFilterSearch();
  TIFilterSearch(const TIFilterSearch&) = delete;
  TIFilterSearch& operator=(const TIFilterSearch&) = delete;

  /// Finds the reader for the file's extension and opens the document.
  /// Without a reader, or when the file cannot be opened, the object stays
  /// not ready (the caller falls back to the plain search; the reason goes
  /// to the debug log). A document that its reader cannot read raises
  /// EOSError "The content of file "<path>" could not be read.".
  void InitializeForFile(std::string_view pFilePath);
  /// The same over bytes that a reader serves (not owned: it must outlive
  /// the use of this object); pFile.Path() names the file and gives the
  /// extension.
  void InitializeForReader(const IPositionalReader& pFile);
  /// True after a complete InitializeForFile.
  bool IsReady() const noexcept;
  /// Whether the text contains pPattern: every occurrence is examined, and
  /// with pWholeWordOnly the start and the end of the text count as
  /// separators. Case is ignored by Unicode simple upper-casing. Raises
  /// EOSError "The content of file "<path>" could not be read." when the
  /// reading fails; false when cancelled or not ready.
  bool Matches(std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly);
  /// The whole text, cut at cMaxFileTextSize bytes (at a character
  /// boundary). Raises as Matches.
  std::string GetFileContent();
  /// Whether a reader exists for the extension ("docx" or ".docx").
  static bool IsIFilterRegistered(std::string_view pExt);

private:
  /// Runs the reader's pieces through pVisitor; a reading error releases
  /// the document and raises the error of the file.
  void ReadChunks(const TTextPieceVisitor& pVisitor);
  [[noreturn]] void RaiseReadError();
  /// Opens the document of fReader with fExtractor.
  void OpenDocument();

  std::string fFilePath;
  std::shared_ptr<ITextExtractor> fExtractor;
  std::unique_ptr<TPositionalFile> fFile;     // Opened by name; open while the document is.
  const IPositionalReader* fReader = nullptr; // fFile or the caller's reader.
  std::unique_ptr<IDocumentText> fDocument;
  std::shared_ptr<ICancellationIndicator> fCancellationToken;
  bool fErrorOccured = false;
  bool fInitialized = false;
};

/// A streaming search for one pattern over text handed in pieces: every
/// occurrence is examined, a word across two pieces is found, and with the
/// whole-word rule the start and end of the text count as separators. Works
/// on code points; case is ignored by Unicode simple upper-casing. One thread
/// at a time.
class TPieceMatcher {
public:
  TPieceMatcher(std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly);
  /// Adds a piece; true as soon as an accepted occurrence is seen.
  bool Add(std::string_view pPiece);
  /// Ends the text; true when an occurrence that ends the text is accepted.
  bool Finish();
  /// True once an accepted occurrence was seen.
  bool Found() const noexcept { return fFound; }

private:
  bool Scan(bool pFinal);

  std::u32string fPattern;
  std::u32string fProbe; // The carried neighbour and overlap, then the piece.
  bool fIgnoreCase;
  bool fWholeWordOnly;
  bool fFound = false;
};

} // namespace norvane
