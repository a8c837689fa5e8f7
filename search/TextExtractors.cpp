// The document readers of the content search and the piece-wise document
// search (see TextExtractors.h).
#include "search/TextExtractors.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "platform/ProgramModule.h"
#include "search/detail/ContentText.h"
#include "search/detail/DocumentModule.h"
#include "services/Debug.h"
#include "services/Localization.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <shared_mutex>

namespace norvane {

// Decides what may stand beside a whole-word hit. Within 32 to 126 everything but letters, digits,
// '+' and '=' separates, so "snake" is a whole word in "snake_case" while "C" is none in "C++".
bool IsContentWordSeparator(char32_t pChar) noexcept {
  // Code 127 and all non-ASCII characters count as part of a word, whatever they are: "caf" is
  // therefore not a whole word in "café", but a non-breaking space does not end a word either.
  if (pChar > 126)
    return false;
  // Code 0 must stay a separator, because the matcher puts one before the first piece to stand for
  // the start of the text.
  if (pChar == 0 || pChar == 9 || pChar == 10 || pChar == 13)
    return true;
  if (pChar < 32)
    return false;
  return pChar != '+' && pChar != '=' && !(pChar >= '0' && pChar <= '9') &&
         !(pChar >= 'A' && pChar <= 'Z') && !(pChar >= 'a' && pChar <= 'z');
}

// ---------------------------------------------------------------------------
// TPieceMatcher

TPieceMatcher::TPieceMatcher(std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly)
    : fPattern(detail::ToCodePoints(pPattern, pIgnoreCase)), fIgnoreCase(pIgnoreCase),
      fWholeWordOnly(pWholeWordOnly) {
  // The text start is a separator: a code 0 stands before the first piece.
  fProbe.push_back(U'\0');
}

// Takes the next piece of the text and answers whether the pattern has been found so far. Pieces
// must arrive in order and end on character boundaries, since each is decoded on its own. After a
// hit further pieces are ignored and the answer stays true.
bool TPieceMatcher::Add(std::string_view pPiece) {
  if (fFound)
    return true;
  // DecodeUtf8 moves pos past the character it reads. Folding goes one code point at a time, so
  // the probe keeps one unit per character and can be compared with the pattern directly.
  for (size_t pos = 0; pos < pPiece.size();) {
    const char32_t value = detail::DecodeUtf8(pPiece, pos);
    fProbe.push_back(fIgnoreCase ? detail::UpperChar(value) : value);
  }
  return Scan(false);
}

// Ends the text: a whole-word hit that touches the end of the probe, which Add had to leave open,
// now counts the end as a separator. Call it only after the last piece, or a word cut between
// pieces would pass as complete.
bool TPieceMatcher::Finish() {
  if (fFound)
    return true;
  return Scan(true);
}

// Searches the carried tail together with the newly added units, then cuts the probe back, so
// memory is bounded by the pattern and one piece rather than by the document.
bool TPieceMatcher::Scan(bool pFinal) {
  const size_t length = fPattern.size();
  // An empty pattern matches any text, even one without a single piece, as Finish gets here too.
  if (length == 0) {
    fFound = true;
    return true;
  }
  // The search goes on one unit after a rejected hit, not after its end, because hits may overlap:
  // for the whole word "a a" in "xa a a" the first hit fails on the 'x' before it and the second,
  // which shares its middle "a", succeeds.
  const size_t count = fProbe.size();
  // Starts from 1: index 0 is the carried neighbour.
  for (size_t pos = fProbe.find(fPattern, 1); pos != std::u32string::npos;
       pos = fProbe.find(fPattern, pos + 1)) {
    if (!fWholeWordOnly) {
      fFound = true;
      return true;
    }
    // A hit at the very end has no right neighbour yet. Leaving the loop loses nothing, as a later
    // start could not fit into the probe; the hit itself survives the trimming below and is tested
    // again.
    const bool endsProbe = pos + length == count;
    if (endsProbe && !pFinal)
      break; // Its follower comes with the next piece.
    const bool before = IsContentWordSeparator(fProbe[pos - 1]);
    // The test of endsProbe comes first so that the unit behind the hit is read only when there is
    // one.
    const bool after = endsProbe || IsContentWordSeparator(fProbe[pos + length]);
    if (before && after) {
      fFound = true;
      return true;
    }
  }
  // Keep what the next piece may complete: the last starts not yet decided
  // and the unit before them.
  const size_t keep = fWholeWordOnly ? length + 1 : length;
  // With the whole word "cat" (length 3) and the piece "a cat", the last 4 units " cat" stay: the
  // space is the neighbour at index 0 and the open hit starts at 1. Without whole words 3 units
  // are enough: of "xca" the "ca" can still grow into a hit with the next "t".
  if (count > keep)
    fProbe.erase(0, count - keep);
  return false;
}

// ---------------------------------------------------------------------------
// Readers

namespace {

// The one way the readers report a document they cannot use. It never returns, which the switch in
// TZipArchive::Read relies on.
[[noreturn]] void RaiseUnreadable(std::string_view pPath, std::string_view pWhy) {
  throw EOSError(fmt::format("The document \"{}\" cannot be read: {}", pPath, pWhy));
}

/// Collects text into pieces of a useful size for the visitor; a break
/// starts the next paragraph with a space.
class TPieceWriter {
public:
  // Only references are kept: the visitor and the indicator must outlive the writer. The indicator
  // may be null, which means the work cannot be cancelled.
  TPieceWriter(const TTextPieceVisitor& pVisitor, const ICancellationIndicator* pCancellation)
      : fVisitor(pVisitor), fCancellation(pCancellation) {}
  // True once the visitor has declined more text or a cancellation was seen at a flush. It never
  // goes back to false, and callers test it to spare themselves further parts or pages.
  bool Stopped() const noexcept { return fStopped; }
  void Text(std::string_view pText) {
    if (fStopped)
      return;
    fBuffer.append(pText);
    if (fBuffer.size() >= cFlushSize)
      Flush();
  }
  void Break() { Text(" "); }
  // Hands the buffered text to the visitor. Callers must call it once more after their last Text,
  // otherwise a remainder below cFlushSize would never be searched.
  void Flush() {
    if (fStopped || fBuffer.empty())
      return;
    // Cancellation is looked at here and not on each Text call; the buffered text is then not
    // delivered.
    if (fCancellation && fCancellation->IsCancellationRequested()) {
      fStopped = true;
      return;
    }
    // A piece never ends inside a character.
    const size_t complete = detail::CompleteUtf8Length(fBuffer);
    // The bytes of an unfinished last character are set aside and put back in front of the next
    // text. If the buffer ends with the first byte of a two-byte character, that byte waits for
    // its second.
    const std::string rest = fBuffer.substr(complete);
    fBuffer.resize(complete);
    if (!fVisitor(fBuffer))
      fStopped = true;
    fBuffer = rest;
  }

private:
  // A threshold, not a maximum: one Text call with a megabyte goes to the visitor as a single
  // piece of at least that size.
  static constexpr size_t cFlushSize = 64 * 1024;
  const TTextPieceVisitor& fVisitor;
  const ICancellationIndicator* fCancellation;
  std::string fBuffer;
  bool fStopped = false;
};

// Cuts the namespace prefix off, so "w:t" and "a:t" both give "t" and the rules need not know
// which prefix a producer declared. The view points into the parsed document and lives as long as
// that.
std::string_view LocalName(const char* pName) noexcept {
  const std::string_view name(pName);
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

/// How the text of one kind of XML part is found.
struct TXmlTextRules {
  /// Elements whose character data is text; empty: all character data.
  std::vector<std::string_view> TextElements;
  /// Elements that begin a paragraph (a space before their text).
  std::vector<std::string_view> ParagraphElements;
  /// Elements that stand for white space (tabs, breaks, spaces).
  std::vector<std::string_view> SpaceElements;
  /// Elements whose content is not text (deleted text, phonetic runs).
  std::vector<std::string_view> SkippedElements;
  /// For spreadsheet cells: a cell that refers to a shared string.
  bool SkipSharedStringCells = false;
};

bool Contains(const std::vector<std::string_view>& pNames, std::string_view pName) {
  return std::find(pNames.begin(), pNames.end(), pName) != pNames.end();
}

/// Walks the tree below pRoot without recursion (hostile nesting cannot
/// exhaust the stack) and writes its text.
void WriteXmlText(const pugi::xml_node& pRoot, const TXmlTextRules& pRules, TPieceWriter& pWriter) {
  // The walk goes in document order: into the first child, else to the next sibling, else up until
  // an ancestor has one. The tree's own parent links replace a stack.
  pugi::xml_node node = pRoot.first_child();
  while (node && !pWriter.Stopped()) {
    bool descend = true;
    // The order of these tests matters: a skipped element is left out with everything below it,
    // before it could add a space or text. Elements in no list are just containers and are walked
    // through.
    if (node.type() == pugi::node_element) {
      const std::string_view name = LocalName(node.name());
      // A spreadsheet cell with t="s" holds a position in the shared strings, not a value. Written
      // out, its 5 would be found by a search for "5"; the string itself is read from the shared
      // part.
      if (Contains(pRules.SkippedElements, name) ||
          (pRules.SkipSharedStringCells && name == "c" &&
           std::string_view(node.attribute("t").value()) == "s")) {
        descend = false;
      } else if (Contains(pRules.ParagraphElements, name)) {
        pWriter.Break();
      } else if (Contains(pRules.SpaceElements, name)) {
        pWriter.Text(" ");
        descend = false;
      } else if (!pRules.TextElements.empty() && Contains(pRules.TextElements, name)) {
        // Only the element's direct character data is taken, in as many nodes as the parser made
        // of it. No space is added, so a word split over two runs, "Hel" and "lo", reads as
        // "Hello".
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
          if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            pWriter.Text(child.value());
        descend = false;
      }
    } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
               pRules.TextElements.empty()) {
      pWriter.Text(node.value());
    }
    if (descend && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Climbing stops at pRoot, so a walk that starts at a body element does not run on into that
    // element's siblings.
    while (node && node != pRoot && !node.next_sibling())
      node = node.parent();
    if (!node || node == pRoot)
      break;
    node = node.next_sibling();
  }
}

// Opening an archive converts its entries' DOS times with mktime, whose
// time-zone state the C library guards with a lock that the thread checker
// cannot see; archives are opened one at a time (reading them is not).
std::mutex gZipOpenLock;

/// The document module, loaded on the first document that needs it.
/// Raises EOSError naming the module when it is missing or of another build.
const detail::IDocumentModule& DocumentModule() {
  // Loading happens once, even when several threads ask first. If it raises, the static stays
  // uninitialised and the next document tries again.
  static const detail::IDocumentModule& sModule = ProgramModuleInterface<detail::IDocumentModule>(
      detail::cDocumentModuleFile, detail::cDocumentModuleEntry, detail::cDocumentModuleVersion);
  return sModule;
}

/// An archive's bytes as the caller's reader serves them, so the archive
/// shares the open file (and its kept access time), no second descriptor
/// is made, and an archive inside an image reads as one on disk.
class TZipSource : public detail::IZipSource {
public:
  TZipSource(const IPositionalReader& pFile, int64_t pSize) : fFile(pFile), fSize(pSize) {}
  int64_t Size() const override { return fSize; }
  // Passes the system error on through pErrno, which is 0 after a successful read; the return
  // value is that of the reader, negative on failure.
  int64_t ReadAt(int64_t pOffset, void* pData, uint64_t pLength, int& pErrno) const override {
    TLastError error;
    const int64_t read = fFile.ReadAt(pOffset, pData, pLength, error);
    pErrno = read < 0 ? error.Errno : 0;
    return read;
  }

private:
  const IPositionalReader& fFile;
  int64_t fSize;
};

/// A zip archive read through the caller's reader.
class TZipArchive {
public:
  // Raises EOSError when the size cannot be read or the module does not accept the archive. pFile
  // is only referenced and must outlive this object, as later Read calls go through it.
  TZipArchive(const IPositionalReader& pFile, std::string_view pPath) : fPath(pPath) {
    TLastError sizeError;
    int64_t size = 0;
    if (!pFile.GetSize(size, sizeError))
      RaiseUnreadable(pPath, sizeError.Message());
    fSource = std::make_unique<TZipSource>(pFile, size);
    const detail::IDocumentModule& module = DocumentModule();
    std::string error;
    {
      // Held for the opening only; the module is fetched before, so loading it does not happen
      // under this lock.
      std::lock_guard lock(gZipOpenLock);
      fArchive = module.OpenZip(*fSource, error);
    }
    if (!fArchive)
      RaiseUnreadable(pPath, error);
  }
  TZipArchive(const TZipArchive&) = delete;
  TZipArchive& operator=(const TZipArchive&) = delete;

  /// The names of the entries, in the archive's order.
  std::vector<std::string> Names() const { return fArchive->Names(); }

  bool Has(const std::string& pName) const { return fArchive->Has(pName); }

  /// The decompressed entry; more than cMaxDocumentPartSize bytes (whatever
  /// its header claims) makes the document unreadable.
  std::string Read(const std::string& pName) const {
    std::string data;
    // The limit is handed to the module, so the size is judged while reading and an oversized part
    // never arrives here as data.
    switch (fArchive->Read(pName, cMaxDocumentPartSize, data)) {
    case detail::IZipFile::TRead::Done:
      break;
    case detail::IZipFile::TRead::Missing:
      RaiseUnreadable(fPath, fmt::format("the part \"{}\" is missing or damaged", pName));
    case detail::IZipFile::TRead::Damaged:
      RaiseUnreadable(fPath, fmt::format("the part \"{}\" is damaged", pName));
    case detail::IZipFile::TRead::TooLarge:
      RaiseUnreadable(fPath, fmt::format("the part \"{}\" is larger than {} bytes", pName,
                                         cMaxDocumentPartSize));
    }
    return data;
  }

private:
  std::string fPath;
  // The declaration order is what keeps this promise: members are destroyed in reverse, so
  // fArchive goes first.
  std::unique_ptr<TZipSource> fSource; // Read by fArchive; outlives it.
  std::unique_ptr<detail::IZipFile> fArchive;
};

/// The number in a part name such as "ppt/slides/slide12.xml" (for the
/// reading order of slides and sheets).
long PartNumber(std::string_view pName) {
  const size_t dot = pName.rfind('.');
  if (dot == std::string_view::npos)
    return 0;
  // Walks back from the last dot over the digits: in "slide12.xml" it stops behind the 'e' and
  // gives 12. A name without digits there gives 0 and so sorts first.
  size_t start = dot;
  while (start > 0 && pName[start - 1] >= '0' && pName[start - 1] <= '9')
    --start;
  long number = 0;
  for (size_t i = start; i < dot && number < 1'000'000'000; ++i)
    number = number * 10 + (pName[i] - '0'); // Saturates: a hostile name cannot overflow.
  return number;
}

/// Entries below pFolder whose names start with pPrefix and end in ".xml",
/// in numeric order.
std::vector<std::string> NumberedParts(const std::vector<std::string>& pNames,
                                       std::string_view pFolder, std::string_view pPrefix) {
  std::vector<std::string> parts;
  for (const std::string& name : pNames) {
    const std::string_view view(name);
    // The size test makes sure that both substr calls stay inside the name. The search for '/'
    // leaves out entries in folders below pFolder, which itself has to end with a slash.
    if (view.size() > pFolder.size() + pPrefix.size() &&
        view.substr(0, pFolder.size()) == pFolder &&
        view.substr(pFolder.size(), pPrefix.size()) == pPrefix && view.ends_with(".xml") &&
        view.find('/', pFolder.size()) == std::string_view::npos)
      parts.push_back(name);
  }
  // By name "slide10.xml" would come before "slide2.xml"; by number it comes after. Parts with
  // equal numbers keep the archive's order.
  std::stable_sort(parts.begin(), parts.end(), [](const std::string& a, const std::string& b) {
    return PartNumber(a) < PartNumber(b);
  });
  return parts;
}

/// An XML part parsed and its text written by the rules.
void WritePart(const TZipArchive& pArchive, const std::string& pName, const TXmlTextRules& pRules,
               std::string_view pPath, TPieceWriter& pWriter, bool pOnlyBody = false) {
  // The part is decompressed and parsed as a whole; raises EOSError when it is missing, damaged,
  // too large or not well-formed.
  const std::string data = pArchive.Read(pName);
  pugi::xml_document document;
  // parse_ws_pcdata keeps text nodes that hold only white space, which the parser drops by
  // default. A run that consists of one space would vanish otherwise and its neighbours would grow
  // together into one word.
  const pugi::xml_parse_result result =
      document.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!result)
    RaiseUnreadable(pPath, fmt::format("the part \"{}\" is not well-formed XML ({})", pName,
                                       result.description()));
  pugi::xml_node root = document;
  if (pOnlyBody) {
    // Takes the first element with the local name "body"; a part without one adds no text and is
    // no error.
    root = document.find_node([](const pugi::xml_node& pNode) {
      return pNode.type() == pugi::node_element && LocalName(pNode.name()) == "body";
    });
    if (!root)
      return;
  }
  WriteXmlText(root, pRules, pWriter);
  // Keeps the last word of this part apart from the first word of the next one.
  pWriter.Break();
}

/// A document whose text is written by a function once it is asked for.
class TZipDocument : public IDocumentText {
public:
  using TWriter = void (*)(const TZipArchive&, std::string_view, TPieceWriter&);
  // Opens the archive at once, so a file that is no zip fails here, while the parts are read only
  // in ReadPieces.
  TZipDocument(const IPositionalReader& pFile, std::string_view pPath, TWriter pWriter)
      : fArchive(pFile, pPath), fPath(pPath), fWriter(pWriter) {}
  // Each call reads and parses the parts again; nothing of the text is kept between calls.
  void ReadPieces(const TTextPieceVisitor& pVisitor,
                  const ICancellationIndicator* pCancellation) override {
    TPieceWriter writer(pVisitor, pCancellation);
    fWriter(fArchive, fPath, writer);
    writer.Flush();
  }
  const TZipArchive& Archive() const noexcept { return fArchive; }

private:
  TZipArchive fArchive;
  std::string fPath;
  TWriter fWriter;
};

void WriteWordText(const TZipArchive& pArchive, std::string_view pPath, TPieceWriter& pWriter) {
  // In the order of TXmlTextRules: text, paragraphs, white space, skipped. Runs are not listed, so
  // formatting inside a word does not split it, and table cells are kept apart by the paragraphs
  // in them.
  static const TXmlTextRules rules{{"t"}, {"p"}, {"tab", "br", "cr"}, {"delText", "instrText"}};
  const std::vector<std::string> names = pArchive.Names();
  // The main part is required and raises when it is missing; the notes, comments, headers and
  // footers that follow are read only when the archive has them.
  WritePart(pArchive, "word/document.xml", rules, pPath, pWriter);
  for (const std::string_view part : {"footnotes", "endnotes", "comments"}) {
    const std::string name = fmt::format("word/{}.xml", part);
    if (!pWriter.Stopped() && pArchive.Has(name))
      WritePart(pArchive, name, rules, pPath, pWriter);
  }
  for (const std::string_view prefix : {"header", "footer"})
    for (const std::string& name : NumberedParts(names, "word/", prefix))
      if (!pWriter.Stopped())
        WritePart(pArchive, name, rules, pPath, pWriter);
}

void WriteSheetText(const TZipArchive& pArchive, std::string_view pPath, TPieceWriter& pWriter) {
  // Each shared string begins with a space, while the pieces of rich text inside one join.
  // Phonetic readings are left out, as they would stand in the middle of the words they explain.
  static const TXmlTextRules sharedRules{{"t"}, {"si"}, {}, {"rPh", "phoneticPr"}};
  // "v" gives the stored value of a cell and "t" its inline text; formulas are skipped. Numbers
  // are therefore searched as the file stores them, not as a cell format shows them.
  static const TXmlTextRules sheetRules{{"v", "t"}, {"c"}, {}, {"f", "rPh"}, true};
  // Shared strings are written once and ahead of the sheets, so the text does not follow the order
  // of the cells. A workbook without them is valid.
  if (pArchive.Has("xl/sharedStrings.xml"))
    WritePart(pArchive, "xl/sharedStrings.xml", sharedRules, pPath, pWriter);
  for (const std::string& name : NumberedParts(pArchive.Names(), "xl/worksheets/", "sheet"))
    if (!pWriter.Stopped())
      WritePart(pArchive, name, sheetRules, pPath, pWriter);
}

void WriteSlideText(const TZipArchive& pArchive, std::string_view pPath, TPieceWriter& pWriter) {
  static const TXmlTextRules rules{{"t"}, {"p"}, {"br", "tab"}, {}};
  const std::vector<std::string> names = pArchive.Names();
  const std::vector<std::string> slides = NumberedParts(names, "ppt/slides/", "slide");
  // This family is registered without a main part, so the check that TZipExtractor::Open makes for
  // the others is made here, at reading time. A presentation with no slides passes.
  if (slides.empty() && !pArchive.Has("ppt/presentation.xml"))
    RaiseUnreadable(pPath, "it is not a presentation");
  for (const std::string& name : slides)
    if (!pWriter.Stopped())
      WritePart(pArchive, name, rules, pPath, pWriter);
  for (const std::string& name : NumberedParts(names, "ppt/notesSlides/", "notesSlide"))
    if (!pWriter.Stopped())
      WritePart(pArchive, name, rules, pPath, pWriter);
}

void WriteOpenDocumentText(const TZipArchive& pArchive, std::string_view pPath,
                           TPieceWriter& pWriter) {
  // The empty first list means that all character data counts, since this format puts text
  // directly into paragraphs and the spans in them. The skipped elements hold deleted text, note
  // and change data, and form definitions.
  static const TXmlTextRules rules{{},
                                   {"p", "h", "table-cell", "page", "list-item", "frame"},
                                   {"s", "tab", "line-break"},
                                   {"tracked-changes", "creator", "date", "forms"}};
  // Only the body is read, so the styles and font declarations ahead of it add nothing.
  WritePart(pArchive, "content.xml", rules, pPath, pWriter, true);
}

/// Reads one zip-based family; Open checks the parts it needs.
class TZipExtractor : public ITextExtractor {
public:
  TZipExtractor(std::string pName, std::vector<std::string> pExtensions, std::string pMainPart,
                TZipDocument::TWriter pWriter)
      : fName(std::move(pName)), fExtensions(std::move(pExtensions)),
        fMainPart(std::move(pMainPart)), fWriter(pWriter) {}
  std::string GetName() const override { return fName; }
  std::vector<std::string> GetExtensions() const override { return fExtensions; }
  // The document goes on reading through pFile, which must stay open until the document is gone. A
  // missing main part is reported here, before any text is asked for.
  std::unique_ptr<IDocumentText> Open(const IPositionalReader& pFile,
                                      std::string_view pPath) override {
    auto document = std::make_unique<TZipDocument>(pFile, pPath, fWriter);
    if (!fMainPart.empty() && !document->Archive().Has(fMainPart))
      RaiseUnreadable(pPath, fmt::format("the part \"{}\" is missing", fMainPart));
    return document;
  }

private:
  std::string fName;
  std::vector<std::string> fExtensions;
  std::string fMainPart;
  TZipDocument::TWriter fWriter;
};

/// Reads the whole of a file up to pLimit bytes.
std::string ReadAll(const IPositionalReader& pFile, std::string_view pPath, uint64_t pLimit) {
  TLastError error;
  int64_t size = 0;
  if (!pFile.GetSize(size, error))
    RaiseUnreadable(pPath, error.Message());
  // Tested before the buffer is allocated. The cast also turns a negative size into a huge one,
  // which is refused as well.
  if (static_cast<uint64_t>(size) > pLimit)
    RaiseUnreadable(pPath, fmt::format("it is larger than {} bytes", pLimit));
  std::string data(static_cast<size_t>(size), '\0');
  const int64_t read = pFile.ReadAt(0, data.data(), data.size(), error);
  if (read < 0)
    RaiseUnreadable(pPath, error.Message());
  // A file that shrank after its size was asked yields fewer bytes; the zeros the buffer was
  // filled with are cut off.
  data.resize(static_cast<size_t>(read));
  return data;
}

/// Plain text in its encoding: the first cMaxFileTextSize bytes, decoded.
class TPlainTextDocument : public IDocumentText {
public:
  explicit TPlainTextDocument(std::string pText) : fText(std::move(pText)) {}
  void ReadPieces(const TTextPieceVisitor& pVisitor,
                  const ICancellationIndicator* pCancellation) override {
    TPieceWriter writer(pVisitor, pCancellation);
    writer.Text(fText);
    writer.Flush();
  }

private:
  std::string fText;
};

class TPlainTextExtractor : public ITextExtractor {
public:
  std::string GetName() const override { return "Plain text"; }
  std::vector<std::string> GetExtensions() const override {
    return {"txt", "text", "log",   "csv", "tsv", "md",   "asc",
            "nfo", "tex",  "latex", "1st", "ini", "conf", "cfg"};
  }
  std::unique_ptr<IDocumentText> Open(const IPositionalReader& pFile,
                                      std::string_view pPath) override {
    TLastError error;
    int64_t size = 0;
    if (!pFile.GetSize(size, error))
      RaiseUnreadable(pPath, error.Message());
    // A longer file is no error here, unlike in ReadAll: its beginning is searched and the rest is
    // left out.
    std::string bytes(static_cast<size_t>(std::min<int64_t>(size, cMaxFileTextSize)), '\0');
    const int64_t read = pFile.ReadAt(0, bytes.data(), bytes.size(), error);
    if (read < 0)
      RaiseUnreadable(pPath, error.Message());
    bytes.resize(static_cast<size_t>(read));
    // All bytes are in memory and decoded by now, so this document does not need pFile any more.
    return std::make_unique<TPlainTextDocument>(detail::DecodeFileBytes(bytes));
  }
};

// poppler keeps global state (its parameters, font caches) whose thread
// safety it does not promise: its calls run one at a time, never while a
// visitor runs.
std::mutex gPopplerLock;

void PopplerMessage(const std::string& pMessage) {
  TDebug::Log(fmt::format("PDF reader: {}", pMessage));
}

class TPdfDocument : public IDocumentText {
public:
  // pData is moved into the member before the PDF is opened, because the reader keeps pointing
  // into fData.
  TPdfDocument(std::string pData, std::string_view pPath) : fData(std::move(pData)) {
    const detail::IDocumentModule& module = DocumentModule();
    std::lock_guard lock(gPopplerLock);
    // The message handler is installed once, before the first document is opened, and under the
    // lock because it changes state shared by all PDF documents.
    static const bool sInstalled = [&module] {
      module.SetPdfMessageHandler(PopplerMessage);
      return true;
    }();
    (void)sInstalled;
    // OpenPdf takes its length as an int; a larger size would be cut by the cast below.
    if (fData.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
      RaiseUnreadable(pPath, "it is too large");
    fDocument = module.OpenPdf(fData.data(), static_cast<int>(fData.size()));
    if (!fDocument)
      RaiseUnreadable(pPath, "it is not a PDF document or is damaged");
    if (fDocument->IsLocked())
      RaiseUnreadable(pPath, "it is protected by a password");
  }
  // The reset is explicit because the member would otherwise be destroyed after the guard has
  // released the lock.
  ~TPdfDocument() override {
    std::lock_guard lock(gPopplerLock);
    fDocument.reset();
  }
  void ReadPieces(const TTextPieceVisitor& pVisitor,
                  const ICancellationIndicator* pCancellation) override {
    TPieceWriter writer(pVisitor, pCancellation);
    int pages = 0;
    {
      std::lock_guard lock(gPopplerLock);
      pages = fDocument->Pages();
    }
    for (int index = 0; index < pages && !writer.Stopped(); ++index) {
      // The writer notices a cancellation only at a flush; this test comes before the extraction
      // of a page, which may be slow.
      if (pCancellation && pCancellation->IsCancellationRequested())
        break;
      std::string text;
      {
        // Locked page by page, so several PDF searches take turns and the visitor runs unlocked.
        // The continue leaves this scope and so releases the lock as well.
        std::lock_guard lock(gPopplerLock);
        if (!fDocument->PageText(index, text))
          continue;
      }
      writer.Break();
      writer.Text(text);
      // Each page is handed on before the next is extracted: a hit on page 1 of 500 spares the
      // other 499.
      writer.Flush();
    }
    writer.Flush();
  }

private:
  std::string fData; // poppler reads from it for the document's lifetime.
  std::unique_ptr<detail::IPdfFile> fDocument;
};

class TPdfExtractor : public ITextExtractor {
public:
  std::string GetName() const override { return "PDF documents"; }
  std::vector<std::string> GetExtensions() const override { return {"pdf"}; }
  std::unique_ptr<IDocumentText> Open(const IPositionalReader& pFile,
                                      std::string_view pPath) override {
    // The whole file is held in memory for as long as the document lives; pFile is not used after
    // this call.
    return std::make_unique<TPdfDocument>(ReadAll(pFile, pPath, cMaxPdfFileSize), pPath);
  }
};

// The form of the registry's keys: ".DOCX" and "docx" both give "docx". One leading dot is
// removed, no more.
std::string NormalizedExtension(std::string_view pExtension) {
  if (!pExtension.empty() && pExtension.front() == '.')
    pExtension.remove_prefix(1);
  return LowerCase(pExtension);
}

struct TRegistry {
  std::shared_mutex Lock;
  std::map<std::string, std::shared_ptr<ITextExtractor>> ByExtension; // Guarded by Lock.

  // An extension that is already known goes to the new extractor; documents opened by the old one
  // are not touched. GetExtensions runs under the exclusive lock and must not call back into the
  // registry.
  void Add(const std::shared_ptr<ITextExtractor>& pExtractor) {
    std::unique_lock lock(Lock);
    for (const std::string& extension : pExtractor->GetExtensions())
      ByExtension[NormalizedExtension(extension)] = pExtractor;
  }
};

TRegistry& Registry() {
  static TRegistry* registry = [] {
    // The built-in extractors are added before anyone else can reach the registry, so a later
    // Register replaces them and never the reverse.
    auto* result = new TRegistry; // Lives until program end; readers may run at exit.
    result->Add(std::make_shared<TPlainTextExtractor>());
    result->Add(std::make_shared<TPdfExtractor>());
    result->Add(std::make_shared<TZipExtractor>("Word documents (Office Open XML)",
                                                std::vector<std::string>{"docx", "docm", "dotx"},
                                                "word/document.xml", WriteWordText));
    result->Add(std::make_shared<TZipExtractor>("Excel workbooks (Office Open XML)",
                                                std::vector<std::string>{"xlsx", "xlsm", "xltx"},
                                                "xl/workbook.xml", WriteSheetText));
    result->Add(std::make_shared<TZipExtractor>("PowerPoint presentations (Office Open XML)",
                                                std::vector<std::string>{"pptx", "pptm", "potx"},
                                                "", WriteSlideText));
    result->Add(std::make_shared<TZipExtractor>(
        "OpenDocument files",
        std::vector<std::string>{"odt", "ods", "odp", "odg", "ott", "ots", "otp"}, "content.xml",
        WriteOpenDocumentText));
    return result;
  }();
  return *registry;
}

} // namespace

// ---------------------------------------------------------------------------
// TTextExtractors

std::shared_ptr<ITextExtractor> TTextExtractors::Find(std::string_view pExtension) {
  // The lock covers the lookup only. The extractor returned is the registered instance itself,
  // shared by all callers, so it must bear Open calls from several threads and keep no state of a
  // single file.
  const std::string extension = NormalizedExtension(pExtension);
  if (extension.empty())
    return nullptr;
  TRegistry& registry = Registry();
  std::shared_lock lock(registry.Lock);
  const auto found = registry.ByExtension.find(extension);
  return found == registry.ByExtension.end() ? nullptr : found->second;
}

std::shared_ptr<ITextExtractor> TTextExtractors::FindForFile(std::string_view pPath) {
  const std::string name = TPath::ExtractFileName(pPath);
  // The last dot counts: "notes.tar.txt" is read as "txt". A name that only begins with a dot,
  // such as ".conf", has no extension, and one that ends with a dot gives an empty one, for which
  // Find answers null.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return nullptr;
  return Find(std::string_view(name).substr(dot + 1));
}

void TTextExtractors::Register(std::shared_ptr<ITextExtractor> pExtractor) {
  if (!pExtractor)
    throw EArgumentNilException("pExtractor");
  Registry().Add(pExtractor);
}

bool TTextExtractors::IsRegistered(std::string_view pExtension) {
  return Find(pExtension) != nullptr;
}

// Keeps the order, spelling and duplicates of the input.
std::vector<std::string>
TTextExtractors::MissingExtensions(const std::vector<std::string>& pExtensions) {
  std::vector<std::string> missing;
  for (const std::string& extension : pExtensions)
    if (!IsRegistered(extension))
      missing.push_back(extension);
  return missing;
}

// ---------------------------------------------------------------------------
// TIFilterSearch

TIFilterSearch::TIFilterSearch(std::shared_ptr<ICancellationIndicator> pCancellationToken)
    : fCancellationToken(std::move(pCancellationToken)) {}

TIFilterSearch::~TIFilterSearch() {
  fDocument.reset(); // Before the file it reads.
  fFile.reset();
}

// Prepares the search of one file and forgets the previous one. An unknown extension or a file
// that cannot be opened just leaves the object not ready; a file that opens but cannot be read as
// its document type raises EOSError.
void TIFilterSearch::InitializeForFile(std::string_view pFilePath) {
  // The document goes before the file, as in the destructor: it may still read through it.
  fDocument.reset();
  fFile.reset();
  fReader = nullptr;
  fInitialized = false;
  fErrorOccured = false;
  fFilePath = std::string(pFilePath);
  fExtractor = TTextExtractors::FindForFile(fFilePath);
  if (!fExtractor)
    return;
  if (TDebug::IsActive())
    TDebug::Log(
        fmt::format("Creating IFilter \"{}\" for file \"{}\".", fExtractor->GetName(), fFilePath));
  try {
    fFile = detail::OpenContentFile(fFilePath);
  } catch (const EOSError& e) {
    TDebug::Log(e.what());
    return;
  }
  fReader = fFile.get();
  OpenDocument();
}

// Like InitializeForFile, but pFile is borrowed, not owned: it must stay valid until the next
// initialization or the end of this object. Its path picks the extractor.
void TIFilterSearch::InitializeForReader(const IPositionalReader& pFile) {
  fDocument.reset();
  fFile.reset();
  fReader = nullptr;
  fInitialized = false;
  fErrorOccured = false;
  fFilePath = pFile.Path();
  fExtractor = TTextExtractors::FindForFile(fFilePath);
  if (!fExtractor)
    return;
  if (TDebug::IsActive())
    TDebug::Log(
        fmt::format("Creating IFilter \"{}\" for file \"{}\".", fExtractor->GetName(), fFilePath));
  fReader = &pFile;
  OpenDocument();
}

void TIFilterSearch::OpenDocument() {
  try {
    fDocument = fExtractor->Open(*fReader, fFilePath);
  } catch (const Exception& e) {
    // The exact reason goes to the debug log only; the caller gets the general, translated
    // message.
    TDebug::Log(e.what());
    RaiseReadError();
  }
  // Reached only when Open succeeded, as RaiseReadError always throws.
  fInitialized = true;
}

bool TIFilterSearch::IsReady() const noexcept {
  return fInitialized && fDocument != nullptr;
}

// Drops all that belongs to the file before it throws, so IsReady answers false afterwards and
// later reads do nothing until the next initialization.
void TIFilterSearch::RaiseReadError() {
  TDebug::Log(fmt::format("Raising error for file: {}", fFilePath));
  fErrorOccured = true;
  fDocument.reset();
  fFile.reset();
  fReader = nullptr;
  fInitialized = false;
  std::string text = TLocalization::TranslateText("The content of file {0} could not be read.");
  const size_t placeholder = text.find("{0}");
  // A translation that lacks the placeholder is used as it is, without the path.
  if (placeholder != std::string::npos)
    text.replace(placeholder, 3, "\"" + fFilePath + "\"");
  throw EOSError(text);
}

// Without a ready document the visitor is not called at all. An Exception raised by the visitor
// itself is also reported as a read error, since it passes through ReadPieces.
void TIFilterSearch::ReadChunks(const TTextPieceVisitor& pVisitor) {
  if (!IsReady())
    return;
  try {
    fDocument->ReadPieces(pVisitor, fCancellationToken.get());
  } catch (const Exception& e) {
    TDebug::Log(e.what());
    RaiseReadError();
  }
}

bool TIFilterSearch::Matches(std::string_view pPattern, bool pIgnoreCase, bool pWholeWordOnly) {
  if (!IsReady())
    return false;
  TPieceMatcher matcher(pPattern, pIgnoreCase, pWholeWordOnly);
  // The visitor returns false to stop, hence the negation: reading ends with the piece that
  // completes a hit.
  ReadChunks([&](std::string_view pPiece) { return !matcher.Add(pPiece); });
  if (matcher.Found())
    return true;
  // After a cancellation the text is incomplete, so its end proves nothing: if "category" were cut
  // behind "cat", Finish would accept "cat" as a whole word. A hit found earlier has already been
  // returned.
  if (fCancellationToken && fCancellationToken->IsCancellationRequested())
    return false;
  return matcher.Finish();
}

// Collects the text up to cMaxFileTextSize bytes. It is empty when no document is ready and
// partial after a cancellation, without a sign of either.
std::string TIFilterSearch::GetFileContent() {
  std::string text;
  ReadChunks([&](std::string_view pPiece) {
    if (text.size() + pPiece.size() > cMaxFileTextSize) {
      // text never exceeds the limit, so the subtraction cannot wrap. With one byte left and a
      // two-byte character next, CompleteUtf8Length gives 0 and nothing is added, rather than half
      // a character.
      const std::string_view head = pPiece.substr(0, cMaxFileTextSize - text.size());
      text.append(head.substr(0, detail::CompleteUtf8Length(head)));
      return false;
    }
    text.append(pPiece);
    return true;
  });
  return text;
}

bool TIFilterSearch::IsIFilterRegistered(std::string_view pExt) {
  return TTextExtractors::IsRegistered(pExt);
}

} // namespace norvane
