// File content search: whether a file or stream contains a text (plain text
// searched as raw bytes in the file's own encoding with a Boyer-Moore-Horspool
// search over windows that carry their neighbour bytes into the next one;
// documents through the text extractors), a short snippet around the first
// occurrence, and whether a file's text matches a regular expression.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Streams.h"
#include "platform/Guid.h"
#include "platform/PositionalFile.h"
#include "search/TextExtractors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// How a file is read. On Linux both read the same way, through a buffer of
/// one window filled by reads at explicit offsets (no memory mapping: a file
/// truncated by another process must not kill the search with SIGBUS).
enum class TOpenMode : uint8_t {
  omStream = 0, ///< read the file in chunks
  omMMFile = 1, ///< read the file in windows
};
std::string_view EnumTypeName(TOpenMode);
std::string_view EnumIdentifier(TOpenMode pValue);

/// The window of the plain search: 32 MiB.
inline constexpr uint32_t cContentSearchWindowSize = 0x2000000;
/// The bytes read for the detection of a file's encoding.
inline constexpr size_t cEncodingDetectionSize = 1000;

/// The Horspool skip distances, indexed by the (upper-cased) last unit of a
/// probe: 256 entries for byte searches, 65536 for UTF-16 searches.
using TSkipArray = std::vector<int32_t>;

/// The compiled form of one search pattern for one search encoding. A value
/// type; read-only once made, so it may be shared between threads.
struct TSearchParams {
  /// The pattern in the search encoding (upper-cased first when case is
  /// ignored); UTF-16 patterns in little-endian bytes, also for big-endian
  /// files (their windows are byte-swapped before they are compared).
  std::string EncodedPattern;
  TSkipArray SkipArray;
  bool IgnoreCase = false;
  /// The search encoding: TEncoding::ANSI(), UTF8(), GetUTF8EncodingNoBOM(),
  /// Unicode() or BigEndianUnicode().
  const TEncoding* Encoding = nullptr;
  bool WholeWordOnly = false;

  /// Compiles pPattern (UTF-8) for pEncoding. A UTF-8 search that ignores
  /// case with a pattern beyond ASCII compares UTF-16 units (65536 skip
  /// entries); other UTF-8 and code-page searches compare bytes. A character
  /// that the code page cannot hold cannot occur in such a file: CanMatch is
  /// then false.
  static TSearchParams Create(std::string_view pPattern, const TEncoding* pEncoding,
                              bool pIgnoreCase, bool pWholeWordOnly);
  /// The skip distances of pText (UTF-8 for the UTF-16 encodings, else the
  /// bytes to search for; upper-cased when case is ignored): 256 entries,
  /// indexed by byte, for the code page and UTF-8, else 65536, indexed by
  /// UTF-16 unit; every entry the text's length in units, then for each
  /// unit but the last its distance from the end, for its lower- and
  /// upper-case forms.
  static TSkipArray CreateSkipArray(std::string_view pText, const TEncoding* pEncoding);

  /// False when the pattern cannot occur in a text of the encoding.
  bool CanMatch = true;
};

/// A search of one file or stream. GUID {C9E8F0C4-25BB-4FE9-A906-18AFD7859799}.
class IFileContentSearch {
public:
  static constexpr TGuid IID{"{C9E8F0C4-25BB-4FE9-A906-18AFD7859799}"};
  virtual ~IFileContentSearch() = default;
  /// The position of the first occurrence (>= 0), -1 when there is none,
  /// the search was cancelled or there is nothing to read; 0 for an empty
  /// pattern. Callers only test the result against -1.
  virtual int64_t Search() = 0;
};

/// The plain search of one file or stream for one pattern, in the file's own
/// encoding: a byte-order mark, else a look at the first 1000 bytes, decides
/// between UTF-8, UTF-16 LE, UTF-16 BE (also without mark, by the pattern of
/// zero bytes) and the code page (Windows-1252). The file is read in windows
/// of pWindowSize bytes, each carrying the last bytes of the one before, so
/// an occurrence across two windows is found and the whole-word test always
/// sees the true neighbours (the start and the end of the text count as
/// separators). Memory: one window, whatever the size of the file.
/// One object per search and thread.
class TTextFileContentSearch : public IFileContentSearch {
public:
  /// Searches a caller's stream, read once from its current position (the
  /// encoding is detected from its first 1000 bytes, which are read here;
  /// a stream whose first bytes are ASCII is searched as UTF-8). Not owned.
  /// A failing read raises EStreamError.
  TTextFileContentSearch(std::string_view pPattern, ISequentialStream& pStream, bool pIgnoreCase,
                         bool pWholeWordOnly,
                         std::shared_ptr<ICancellationIndicator> pCancellationToken,
                         uint32_t pWindowSize = cContentSearchWindowSize);
  /// Searches a file (opened without changing its access time). A file that
  /// cannot be opened raises EOSError with the system's code; an empty file
  /// searches to -1.
  TTextFileContentSearch(std::string_view pPattern, std::string_view pFileName, bool pIgnoreCase,
                         bool pWholeWordOnly, TOpenMode pOpenMode,
                         std::shared_ptr<ICancellationIndicator> pCancellationToken,
                         uint32_t pWindowSize = cContentSearchWindowSize);
  /// Searches bytes a caller's reader serves (not owned; it must outlive the
  /// search), read in windows as a file is; its Path names it in messages.
  /// A failing read raises EOSError.
  TTextFileContentSearch(std::string_view pPattern, const IPositionalReader& pFile,
                         bool pIgnoreCase, bool pWholeWordOnly,
                         std::shared_ptr<ICancellationIndicator> pCancellationToken,
                         uint32_t pWindowSize = cContentSearchWindowSize);
  ~TTextFileContentSearch() override;
  TTextFileContentSearch(const TTextFileContentSearch&) = delete;
  TTextFileContentSearch& operator=(const TTextFileContentSearch&) = delete;

  /// Raises EOSError when reading fails.
  int64_t Search() override;

  /// The search encoding chosen (null for an empty file).
  const TEncoding* GetSearchEncoding() const noexcept { return fSearchParams.Encoding; }
  /// The encoding detected from the file's first bytes (null for an empty file).
  const TEncoding* GetDetectedEncoding() const noexcept { return fDetectedEncoding; }
  /// True when the file is read in windows (omMMFile and a byte or UTF-16
  /// search); a UTF-8 search is always read as a stream.
  bool UsesWindows() const noexcept { return fUsesWindows; }

  /// True when no character of pText is above 127.
  static bool ContainsOnlyAsciiCharacters(std::string_view pText) noexcept;
  /// 0 for an empty pattern; else the search of the file.
  static int64_t Search(std::string_view pPattern, std::string_view pFileName, TOpenMode pOpenMode,
                        bool pIgnoreCase, bool pWholeWordOnly,
                        const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// 0 for an empty pattern; else the search of the stream.
  static int64_t Search(std::string_view pPattern, ISequentialStream& pStream, bool pIgnoreCase,
                        bool pWholeWordOnly,
                        const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// 0 for an empty pattern; else the search of the reader's bytes.
  static int64_t Search(std::string_view pPattern, const IPositionalReader& pFile, bool pIgnoreCase,
                        bool pWholeWordOnly,
                        const std::shared_ptr<ICancellationIndicator>& pCancellationToken);

private:
  void Prepare(std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly,
               std::string_view pSample, bool pFullDetection);
  /// Reads the head of fFile (its detection bytes and, for most files, all
  /// of it) and prepares the search.
  void PrepareFile(std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly);
  int64_t SearchWith(const TSearchParams& pParams);

  std::string fPattern;
  ISequentialStream* fStream = nullptr;        // The caller's; not owned.
  std::unique_ptr<TPositionalFile> fOwnedFile; // The file opened by name.
  const IPositionalReader* fFile = nullptr;    // fOwnedFile or the caller's reader.
  std::string fFileName;
  std::string fSample; // The detection bytes read from a stream.
  /// The first bytes of fFile, read once: searched from here instead of
  /// read again. When fHeadIsAll, they are the whole file.
  std::unique_ptr<char[]> fHead;
  size_t fHeadLength = 0;
  bool fHeadIsAll = false;
  size_t fPreambleLength = 0;
  const TEncoding* fDetectedEncoding = nullptr;
  TSearchParams fSearchParams;
  /// A second form searched in a file whose encoding is a guess: the code
  /// page after UTF-8 when the first 1000 bytes are ASCII and the pattern is
  /// not; bytes after UTF-16 found without a mark (binary files have zero
  /// bytes too).
  std::unique_ptr<TSearchParams> fAlternativeParams;
  std::shared_ptr<ICancellationIndicator> fCancellationToken;
  uint32_t fWindowSize;
  bool fUsesWindows = false;
  bool fEmpty = false;
};

/// A regular expression compiled once for content searches (PCRE2, UTF and
/// Unicode properties, invalid UTF-8 in a file's text tolerated, JIT where
/// available) with match, depth and heap limits per start position, so that
/// a hostile expression ends with an error instead of hanging a search, and
/// start positions tried in slices between which a search can be cancelled.
/// Thread-safe: Matches uses match data and a match context of the calling
/// thread.
class TContentRegEx {
public:
  /// Raises EArgumentException with PCRE2's message for an invalid expression.
  TContentRegEx(std::string_view pRegEx, bool pIgnoreCase);
  ~TContentRegEx();
  TContentRegEx(const TContentRegEx&) = delete;
  TContentRegEx& operator=(const TContentRegEx&) = delete;

  /// Whether pText holds a non-empty match; false when pCancellation is set
  /// before one is found (tested between slices of start positions). Raises
  /// EInvalidOperation ("The regular expression ... is too complex ...")
  /// when a limit is reached.
  bool Matches(std::string_view pText, const ICancellationIndicator* pCancellation = nullptr) const;

  static constexpr uint32_t cMatchLimit = 10'000'000;
  static constexpr uint32_t cDepthLimit = 10'000;
  static constexpr uint32_t cHeapLimitKiB = 64 * 1024;
  /// Start positions (bytes) tried between two cancellation tests.
  static constexpr size_t cStartSlice = 4096;

private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

/// The content questions of the conditions and the preview. Every call reads
/// with its own objects; thread-safe.
class TFileContentSearch {
public:
  /// Masks of the plain-text files (searched as they are, never through a
  /// document reader).
  static std::string_view PlainTextFileTypes() noexcept;
  /// Masks of archive files (searched as bytes).
  static std::string_view ArchiveFileTypes() noexcept;
  static std::string_view SourceCodeFileTypes() noexcept;
  static std::string_view WebFileTypes() noexcept;

  /// Whether the file contains pPattern: plain-text and archive files by the
  /// plain search; others through their document reader when there is one
  /// and it can open the file, else by the plain search. When the reader
  /// failed to open the document and the plain search finds nothing,
  /// raises EOSError "WARNING: An error occurred while trying to load the
  /// content. Results may be incomplete.". A file that cannot be opened
  /// raises EOSError.
  static bool FileContains(std::string_view pFileName, std::string_view pPattern, bool pIgnoreCase,
                           bool pWholeWordOnly,
                           const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// True when every pattern is contained (in order, stopping at the first
  /// missing one); true for none.
  static bool FileContains(std::string_view pFileName, const std::vector<std::string>& pPatterns,
                           bool pIgnoreCase, bool pWholeWordOnly,
                           const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// The stream search, from where the stream stands. Several terms are
  /// each searched from that place: a seekable stream (IStream) is moved
  /// back for each; another is read into memory once (more than 128 MiB
  /// raise EStreamError). A failing read raises EStreamError.
  static bool FileContains(ISequentialStream& pStream, std::string_view pPattern, bool pIgnoreCase,
                           bool pWholeWordOnly,
                           const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  static bool FileContains(ISequentialStream& pStream, const std::vector<std::string>& pPatterns,
                           bool pIgnoreCase, bool pWholeWordOnly,
                           const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// The file search over bytes that a reader serves (a file inside an
  /// image that is not mounted): the same rules as for a file of that name
  /// (pFile.Path() chooses the plain search or the document reader), each
  /// term read from the start. Raises EOSError when a read fails, and the
  /// load warning as above.
  static bool FileContains(const IPositionalReader& pFile, std::string_view pPattern,
                           bool pIgnoreCase, bool pWholeWordOnly,
                           const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  static bool FileContains(const IPositionalReader& pFile,
                           const std::vector<std::string>& pPatterns, bool pIgnoreCase,
                           bool pWholeWordOnly,
                           const std::shared_ptr<ICancellationIndicator>& pCancellationToken);

  /// The text of a file for snippets and regular expressions, cut at
  /// cMaxFileTextSize bytes: plain-text, archive, source-code and web files
  /// decoded from their encoding, others through their document reader;
  /// empty when there is no reader or the text cannot be read (the reason
  /// goes to the debug log).
  static std::string GetFileText(std::string_view pFileName,
                                 const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// The same over bytes that a reader serves.
  static std::string GetFileText(const IPositionalReader& pFile,
                                 const std::shared_ptr<ICancellationIndicator>& pCancellationToken);

  /// Up to 75 characters before the first (whole-word) occurrence and the
  /// occurrence with up to 76 characters after it, white space as spaces,
  /// "..." where text was left out; a text under 150 characters whole;
  /// empty when there is no occurrence.
  static std::string
  GetMatchingTextSnippet(std::string_view pFileName, std::string_view pPattern, bool pIgnoreCase,
                         bool pWholeWordOnly,
                         const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// The snippet rule over a text already read.
  static std::string GetTextSnippet(std::string_view pText, std::string_view pPattern,
                                    bool pIgnoreCase, bool pWholeWordOnly);

  /// Whether the file's text holds a non-empty match of pRegEx. Compiles the
  /// expression on each call: conditions keep a TContentRegEx. Raises as
  /// TContentRegEx.
  static bool
  ContentMatchesRegEx(std::string_view pFileName, bool pIgnoreCase, std::string_view pRegEx,
                      const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  static bool
  ContentMatchesRegEx(std::string_view pFileName, const TContentRegEx& pRegEx,
                      const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
  /// The same over bytes that a reader serves.
  static bool
  ContentMatchesRegEx(const IPositionalReader& pFile, const TContentRegEx& pRegEx,
                      const std::shared_ptr<ICancellationIndicator>& pCancellationToken);
};

} // namespace norvane
