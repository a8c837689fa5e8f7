// The document readers over documents that LibreOffice wrote (see
// tests/data/documents/README.md): each is found by its text, paragraphs
// never join, a whole word at the end of the text counts; damaged documents
// and oversized parts fail cleanly; the piece-wise matcher finds words across
// pieces; many threads read the same documents with the same results.
#include "search/TextExtractors.h"

#include "ContentTestSupport.h"
#include "platform/Exceptions.h"
#include "search/ContentSearch.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <zip.h>

namespace norvane {
namespace {

using namespace contenttest;

// pName is a bare file name with its extension, such as "sample.docx"; the data folder and the
// slash are added here.
std::string Document(const std::string& pName) {
  return test::TestDataDir() + "/documents/" + pName;
}

// One search and its answer. Expected holds for every route the tests take to the document: a
// reader in memory, the filter alone and the path on disk, on one thread or on eight.
struct TDocumentCase {
  const char* File;
  const char* Pattern;
  // Folding has to reach beyond ASCII: "KÖLN" must find "Köln" in sample.odt.
  bool IgnoreCase;
  bool WholeWord;
  // For sample.docx "alphabeta" is a miss and "alpha beta" a hit, so the end of a paragraph has to
  // match a space.
  bool Expected;
};

// Every document holds "quokka", "Grüße aus Köln", the words alpha and beta
// in two paragraphs (cells, slides) and "omega" as its last word; the text
// documents also hold "concatenate" but no word "cat".
const TDocumentCase cDocumentCases[] = {
    {"sample.docx", "quokka", false, false, true},
    {"sample.docx", "QUOKKA", true, true, true},
    {"sample.docx", "QUOKKA", false, false, false},
    {"sample.docx", "grüße aus köln", true, false, true},
    {"sample.docx", "alphabeta", false, false, false},
    {"sample.docx", "alpha beta", false, false, true},
    {"sample.docx", "omega", false, true, true},
    {"sample.docx", "cat", false, true, false},
    {"sample.docx", "concatenate", false, true, true},
    {"sample.odt", "quokka", false, true, true},
    {"sample.odt", "KÖLN", true, true, true},
    {"sample.odt", "alphabeta", false, false, false},
    {"sample.odt", "omega", false, true, true},
    {"sample.odt", "cat", false, true, false},
    {"sample.pdf", "quokka", false, true, true},
    {"sample.pdf", "GRÜSSE", false, false, false},
    {"sample.pdf", "grüße", true, false, true},
    {"sample.pdf", "alphabeta", false, false, false},
    {"sample.pdf", "omega", false, true, true},
    {"sample.pdf", "cat", false, true, false},
    {"sample.pdf", "concatenate", false, false, true},
    {"sample.xlsx", "quokka", false, true, true},
    {"sample.xlsx", "4711", false, true, true},
    {"sample.xlsx", "Köln", false, true, true},
    {"sample.xlsx", "alphabeta", false, false, false},
    {"sample.xlsx", "omega", false, true, true},
    {"sample.ods", "quokka", false, true, true},
    {"sample.ods", "4711", false, true, true},
    {"sample.ods", "alphabeta", false, false, false},
    {"sample.ods", "omega", false, true, true},
    {"sample.pptx", "quokka", false, true, true},
    {"sample.pptx", "köln", true, true, true},
    {"sample.pptx", "alphabeta", false, false, false},
    {"sample.pptx", "omega", false, true, true},
    {"sample.odp", "quokka", false, true, true},
    {"sample.odp", "alphabeta", false, false, false},
    {"sample.odp", "omega", false, true, true},
    {"sample.odp", "second slide", false, true, true},
};

/// A document's bytes served from memory under a path no file system has,
/// as a file inside an image is; with pFail every read fails.
class TMemoryReader final : public IPositionalReader {
public:
  // Both strings are taken by value and moved in, so the reader owns its bytes and depends on
  // nothing of the caller's.
  TMemoryReader(std::string pPath, std::string pBytes, bool pFail = false)
      : fPath(std::move(pPath)), fBytes(std::move(pBytes)), fFail(pFail) {}
  // Succeeds even when fFail is set, so a failing document still reports its true size and the
  // error first shows when its bytes are read.
  bool GetSize(int64_t& pSize, TLastError& pError) const noexcept override {
    pSize = static_cast<int64_t>(fBytes.size());
    pError = {};
    return true;
  }
  // Returns the number of bytes copied, 0 at or past the end, and -1 with pError set on failure;
  // pError is written only on failure.
  int64_t ReadAt(int64_t pOffset, void* pBuffer, size_t pSize,
                 TLastError& pError) const noexcept override {
    // The sign is tested before the casts below: a negative offset cast to size_t would become
    // huge and pass for the end of the data instead of an error.
    if (fFail || pOffset < 0) {
      pError = TLastError::FromCode(ERROR_FILE_CORRUPT);
      return -1;
    }
    // Also keeps the subtraction below from wrapping. With 10 bytes, offset 10 returns 0, while
    // offset 8 and a request for 4 gives min(4, 2) = 2.
    if (static_cast<size_t>(pOffset) >= fBytes.size())
      return 0;
    const size_t count = std::min(pSize, fBytes.size() - static_cast<size_t>(pOffset));
    std::memcpy(pBuffer, fBytes.data() + pOffset, count);
    return static_cast<int64_t>(count);
  }
  // The reference points into this object and is valid only as long as the reader lives.
  const std::string& Path() const noexcept override { return fPath; }

private:
  std::string fPath;
  std::string fBytes;
  bool fFail;
};

TEST(TextExtractors, DocumentsAreFoundByTheirText) {
  for (const TDocumentCase& test : cDocumentCases) {
    // The same bytes served by a reader (a document inside an image).
    const TMemoryReader inside("vdisk:/nowhere.img/Docs/" + std::string(test.File),
                               ReadFile(Document(test.File)));
    // Nothing exists on disk under this path, so a hit can only come from the bytes the reader
    // serves.
    EXPECT_EQ(TFileContentSearch::FileContains(inside, test.Pattern, test.IgnoreCase,
                                               test.WholeWord, nullptr),
              test.Expected)
        << test.File << " through a reader: " << test.Pattern;
    const std::string path = Document(test.File);
    TIFilterSearch filter(nullptr);
    filter.InitializeForFile(path);
    // ASSERT leaves the whole test, not just this row, because asking a filter that is not ready
    // for matches would prove nothing.
    ASSERT_TRUE(filter.IsReady()) << test.File;
    // Asks the filter directly. FileContains can fall back to a plain byte search, so only this
    // check shows that the extracted text itself gives the answer.
    EXPECT_EQ(filter.Matches(test.Pattern, test.IgnoreCase, test.WholeWord), test.Expected)
        << test.File << ": " << test.Pattern;
    EXPECT_EQ(TFileContentSearch::FileContains(path, test.Pattern, test.IgnoreCase, test.WholeWord,
                                               nullptr),
              test.Expected)
        << test.File << ": " << test.Pattern;
  }
}

TEST(TextExtractors, ADocumentWhoseReaderFailsRaisesInsteadOfMissing) {
  const TMemoryReader failing("vdisk:/nowhere.img/report.docx", ReadFile(Document("sample.docx")),
                              true);
  // The document does hold the word, so returning false here would be a wrong answer; the failed
  // read has to surface as an exception.
  EXPECT_THROW(TFileContentSearch::FileContains(failing, "quokka", false, false, nullptr), EOSError);
  // Unlike the search, fetching the text does not throw on a failed read but gives an empty
  // string.
  EXPECT_EQ(TFileContentSearch::GetFileText(failing, nullptr), "");
  // The same path and bytes with working reads: this shows that the failures above come from the
  // reads and not from the document.
  const TMemoryReader inside("vdisk:/nowhere.img/report.docx", ReadFile(Document("sample.docx")));
  EXPECT_NE(TFileContentSearch::GetFileText(inside, nullptr).find("Grüße aus Köln"),
            std::string::npos);
  EXPECT_TRUE(TFileContentSearch::ContentMatchesRegEx(inside, TContentRegEx("quo[k]+a", false),
                                                      nullptr));
}

TEST(TextExtractors, FileTextAndSnippetOfADocument) {
  const std::string text = TFileContentSearch::GetFileText(Document("sample.docx"), nullptr);
  EXPECT_NE(text.find("Quarterly report of the quokka colony"), std::string::npos);
  EXPECT_NE(text.find("Grüße aus Köln"), std::string::npos);
  EXPECT_EQ(text.find("alphabeta"), std::string::npos);
  const std::string snippet = TFileContentSearch::GetMatchingTextSnippet(
      Document("sample.odt"), "Rottnest", false, true, nullptr);
  // The word is the 75th character: the snippet starts at the text's start
  // (a paragraph's space) and is cut after it.
  EXPECT_TRUE(snippet.starts_with(" Quarterly report")) << snippet;
  // The two spaces before the word are part of the expectation, so a snippet that collapsed runs
  // of spaces would fail here.
  EXPECT_NE(snippet.find(" near  Rottnest. Gr"), std::string::npos) << snippet;
  EXPECT_TRUE(snippet.ends_with("...")) << snippet;
  // \s+ accepts a line break as well as spaces between the two words, so the check does not depend
  // on how the PDF text is broken into lines.
  EXPECT_TRUE(TFileContentSearch::ContentMatchesRegEx(Document("sample.pdf"), true,
                                                      "qu[a-z]kka\\s+colony", nullptr));
  // The table shows that sample.pptx holds "quokka", so this miss comes from the letter case
  // alone.
  EXPECT_FALSE(
      TFileContentSearch::ContentMatchesRegEx(Document("sample.pptx"), false, "QUOKKA", nullptr));
}

TEST(TextExtractors, RegistryByExtension) {
  // The extension is accepted with or without its dot and in either case.
  for (const char* extension :
       {"docx", ".docx", "DOCX", "xlsx", "pptx", "odt", "ods", "odp", "pdf", ".PDF", "txt"})
    EXPECT_TRUE(TIFilterSearch::IsIFilterRegistered(extension)) << extension;
  for (const char* extension : {"", ".", "xyz", "doc"})
    EXPECT_FALSE(TIFilterSearch::IsIFilterRegistered(extension)) << extension;
  // Only the unregistered extensions come back, in the order they were given.
  EXPECT_EQ(TTextExtractors::MissingExtensions({"docx", "doc", "pdf", "xls"}),
            (std::vector<std::string>{"doc", "xls"}));
  TIFilterSearch none(nullptr);
  // An extension without a reader is no error: the call returns normally and the filter just stays
  // not ready, whereas a damaged document of a known type throws.
  none.InitializeForFile("/nowhere/file.unknownext");
  EXPECT_FALSE(none.IsReady());
}

/// Writes a zip archive with the given entries.
void WriteZip(const std::string& pPath,
              const std::vector<std::pair<std::string, std::string>>& pEntries) {
  int error = 0;
  // ZIP_TRUNCATE drops whatever an existing file at this path holds, so the archive contains only
  // pEntries.
  zip_t* archive = zip_open(pPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_NE(archive, nullptr);
  std::vector<std::string> keep;
  for (const auto& [name, data] : pEntries) {
    // The final 0 tells libzip not to free the buffer. It keeps the pointer and reads the data
    // only in zip_close, so the loop must bind the entries by reference; a copy would be gone by
    // then.
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    ASSERT_NE(source, nullptr);
    // The result is the entry's index, so 0 is a success for the first one and a negative value is
    // the failure.
    ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  }
  // The archive is written to disk here, so errors with the data or the file can first appear at
  // this call.
  ASSERT_EQ(zip_close(archive), 0);
}

TEST(TextExtractors, DamagedDocumentsFallBackOrRaiseTheLoadWarning) {
  contenttest::TTempFolder folder;
  // Not a zip at all: the plain search still finds bytes in it; a text it
  // does not hold raises the warning instead of a silent "no".
  const std::string broken = folder / "broken.docx";
  WriteFile(broken, "this is no zip archive but holds the word quokka");
  TIFilterSearch filter(nullptr);
  EXPECT_THROW(filter.InitializeForFile(broken), EOSError);
  EXPECT_FALSE(filter.IsReady());
  EXPECT_TRUE(TFileContentSearch::FileContains(broken, "quokka", false, false, nullptr));
  try {
    // The call has to throw; reaching the next line is the failure. The try block is there because
    // the message is compared too.
    TFileContentSearch::FileContains(broken, "absent", false, false, nullptr);
    ADD_FAILURE() << "no warning";
  } catch (const EOSError& e) {
    EXPECT_STREQ(e.what(), "WARNING: An error occurred while trying to load the content. "
                           "Results may be incomplete.");
  }
  // A zip without the document part; a part that is not XML.
  const std::string empty = folder / "empty.docx";
  // A valid archive, but without word/document.xml, so it is already refused when it is opened.
  WriteZip(empty, {{"other.xml", "<a/>"}});
  EXPECT_THROW(TIFilterSearch(nullptr).InitializeForFile(empty), EOSError);
  const std::string garbage = folder / "garbage.docx";
  // The part exists but its elements are never closed. Opening succeeds, and the error appears
  // only when Matches reads the part, even though the pattern occurs in it.
  WriteZip(garbage, {{"word/document.xml", "<w:document><w:p><w:t>unclosed"}});
  TIFilterSearch reader(nullptr);
  reader.InitializeForFile(garbage);
  ASSERT_TRUE(reader.IsReady());
  try {
    reader.Matches("unclosed", false, false);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(std::string(e.what()), "The content of file \"" + garbage + "\" could not be read.");
  }
  // A failed read also takes back the ready state that was asserted above.
  EXPECT_FALSE(reader.IsReady());
  // A damaged PDF.
  const std::string pdf = folder / "broken.pdf";
  WriteFile(pdf, "%PDF-1.4 nothing follows");
  EXPECT_THROW(TIFilterSearch(nullptr).InitializeForFile(pdf), EOSError);
}

TEST(TextExtractors, OversizedPartIsRefusedInsteadOfExhaustingMemory) {
  // A part that decompresses beyond the cap (a zip bomb compresses it to a
  // few kilobytes) makes the document unreadable.
  contenttest::TTempFolder folder;
  const std::string bomb = folder / "bomb.docx";
  std::string huge = "<w:document><w:body><w:p><w:t>";
  // The padding alone fills the cap and the markup takes the part beyond it. The word comes after
  // the padding, so a reader that silently cut the part off would answer false instead of
  // throwing.
  huge.append(cMaxDocumentPartSize, ' ');
  huge += "quokka</w:t></w:p></w:body></w:document>";
  WriteZip(bomb, {{"word/document.xml", huge}});
  // Must come after WriteZip, which needs the data until the archive is closed. clear() alone
  // keeps the capacity, so shrink_to_fit asks for the memory back before the reader runs.
  huge.clear();
  huge.shrink_to_fit();
  TIFilterSearch reader(nullptr);
  reader.InitializeForFile(bomb);
  // The size is refused while the part is read, not when the document is opened.
  ASSERT_TRUE(reader.IsReady());
  EXPECT_THROW(reader.Matches("quokka", false, false), EOSError);
}

TEST(TextExtractors, WordMarkupTabsBreaksAndDeletedText) {
  contenttest::TTempFolder folder;
  const std::string file = folder / "markup.docx";
  WriteZip(file, {{"word/document.xml",
                   "<w:document xmlns:w=\"w\"><w:body>"
                   "<w:p><w:r><w:t>left</w:t><w:tab/><w:t>right</w:t></w:r></w:p>"
                   "<w:p><w:r><w:t xml:space=\"preserve\">two </w:t><w:t>words</w:t></w:r></w:p>"
                   "<w:p><w:r><w:delText>removed</w:delText><w:t>kept&amp;escaped</w:t></w:r></w:p>"
                   "</w:body></w:document>"}});
  TIFilterSearch reader(nullptr);
  reader.InitializeForFile(file);
  ASSERT_TRUE(reader.IsReady());
  const std::string text = reader.GetFileContent();
  // The tab element between the two texts has to come out as one space.
  EXPECT_NE(text.find("left right"), std::string::npos) << text;
  // The space belongs to the first text. Trimming it would give "twowords", and adding a separator
  // between texts would give two spaces.
  EXPECT_NE(text.find("two words"), std::string::npos) << text;
  EXPECT_NE(text.find("kept&escaped"), std::string::npos) << text;
  EXPECT_EQ(text.find("removed"), std::string::npos) << text;
}

TEST(TextExtractors, PieceMatcherExaminesEveryOccurrenceAcrossPieces) {
  struct TCase {
    std::vector<std::string> Pieces;
    const char* Pattern;
    bool IgnoreCase;
    bool WholeWord;
    bool Expected;
  };
  // The rows with "a+cat" and "a_cat" fix what bounds a whole word: a plus sign before "cat" makes
  // it part of a longer word, an underscore does not.
  const TCase cases[] = {
      {{"cat"}, "cat", false, true, true},                     // start and end of the text
      {{"concatenate the cat"}, "cat", false, true, true},     // not only the first occurrence
      {{"conca", "tenate ca", "t"}, "cat", false, true, true}, // across pieces, at the end
      {{"conca", "tenate"}, "cat", false, true, false},
      {{"ca", "ts"}, "cat", false, true, false}, // the follower comes with the next piece
      {{"x", "cat", "."}, "cat", false, true, false},
      {{" ", "cat", "."}, "cat", false, true, true},
      {{"Kö", "LN"}, "köln", true, false, true},
      {{"Kö", "LN"}, "köln", false, false, false},
      {{"a+cat"}, "cat", false, true, false},
      {{"a_cat"}, "cat", false, true, true},
      {{}, "cat", false, false, false},
  };
  for (const TCase& test : cases) {
    // A new matcher for each case, since it carries the unfinished end of one piece over to the
    // next.
    TPieceMatcher matcher(test.Pattern, test.IgnoreCase, test.WholeWord);
    bool found = false;
    // Add stands left of the || so that it runs for every piece; the other way round, pieces after
    // a first hit would be skipped.
    for (const std::string& piece : test.Pieces)
      found = matcher.Add(piece) || found;
    // A whole word at the very end is settled only here, as Add cannot know whether a letter
    // follows. After "ca" and "ts" the "s" has already ruled the match out.
    found = matcher.Finish() || found;
    std::string joined;
    for (const std::string& piece : test.Pieces)
      joined += "[" + piece + "]";
    EXPECT_EQ(found, test.Expected) << joined << " / " << test.Pattern;
  }
}

TEST(TextExtractors, EightThreadsReadTheSameDocumentsAsOne) {
  // Filled before the threads start and only read afterwards, so it needs no lock.
  std::vector<bool> expected;
  for (const TDocumentCase& test : cDocumentCases)
    expected.push_back(test.Expected);
  // Threads only count their mismatches in this atomic; the one check is made after they have
  // ended.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Each thread runs the whole table in the same order, which makes it likely that several
      // have the same document open at once.
      for (size_t i = 0; i < std::size(cDocumentCases); ++i) {
        const TDocumentCase& test = cDocumentCases[i];
        if (TFileContentSearch::FileContains(Document(test.File), test.Pattern, test.IgnoreCase,
                                             test.WholeWord, nullptr) != expected[i])
          ++mismatches;
      }
    });
  // The threads use locals of this test by reference, so all must end before it returns;
  // destroying a thread that was not joined would also terminate the program.
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace norvane
