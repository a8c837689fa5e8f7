// The bundled help tells the truth about the query language: every example
// query of app/help/HELP_EN/index.html (the <code class="query"> elements)
// is parsed by the search box's parser and searched over a small tree, and
// lists exactly the files the help says it finds. An example without an
// expectation here, or an expectation whose example left the help, fails,
// so the page and this table change together.
#include "model/HierarchicalObject.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/NtfsServices.h"
#include "platform/Locale.h"
#include "search/Expressions.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/Patterns.h"
#include "search/SearchServices.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "tests/ntfs/RootTestSupport.h"
#include "tests/search/SearchTestDouble.h"
#include "tests/support/TestPaths.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using namespace root_test;
using search_test::TTestSearch;
using TNames = std::set<std::string>;

/// The example queries of the help page, in page order, HTML entities
/// decoded.
std::vector<std::string> HelpExamples() {
  // A page that cannot be opened raises no error here: the stream yields nothing and the list
  // stays empty. The test's minimum count of examples catches that case.
  std::ifstream in(test::SourceDir() + "/app/help/HELP_EN/index.html");
  std::stringstream page;
  page << in.rdbuf();
  const std::string html = page.str();
  std::vector<std::string> examples;
  const std::string open = "<code class=\"query\">";
  // Each pass moves the position past the opening tag it found, so the next find cannot meet the
  // same tag again.
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    at += open.size();
    const size_t end = html.find("</code>", at);
    std::string text = html.substr(at, end - at);
    // The ampersand entity comes last on purpose: decoded first, &amp;lt; would become &lt; and
    // then <, though the page shows the text &lt;. So size:&gt;1MB becomes size:>1MB.
    for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
      for (size_t found; (found = text.find(entity)) != std::string::npos;)
        text.replace(found, entity.size(), character);
    examples.push_back(text);
  }
  return examples;
}

/// Sets a file's modification time (local time).
void SetModified(const fs::path& pPath, int pYear, int pMonth, int pDay, int pHour) {
  std::tm when{};
  // std::tm counts years from 1900 and months from 0, so 2024, 5, 1 is stored as 124, 4, 1.
  when.tm_year = pYear - 1900;
  when.tm_mon = pMonth - 1;
  when.tm_mday = pDay;
  when.tm_hour = pHour;
  // A negative value lets mktime work out whether summer time applies; a fixed 0 could put a date
  // in May an hour off.
  when.tm_isdst = -1;
  // The first entry is the access time, the second the modification time; utimes takes both
  // together.
  const timeval times[2] = {{std::mktime(&when), 0}, {std::mktime(&when), 0}};
  // A failure here leaves only this helper: the test is marked failed, but SetUp goes on.
  ASSERT_EQ(::utimes(pPath.c_str(), times), 0) << pPath;
}

class HelpExamplesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { search_test::RegisterSearchRunServices(); }

  void SetUp() override {
    // Dates as the examples write them (a locale with ISO dates).
    TFormatSettings formats;
    formats.DateSeparator = "-";
    formats.ShortDateFormat = "yyyy-MM-dd";
    SetFormatSettings(formats);
    // The process id keeps test processes running side by side apart; a folder left behind by an
    // earlier process with the same id is removed first.
    fTree = fs::temp_directory_path() / fmt::format("norvane-helpexamples-{}", ::getpid());
    fs::remove_all(fTree);
    for (const char* name :
         {"usr/include/stdio.h", "usr/include/math.h", "usr/include/sys/types.h",
          "src/dealtor.hpp", "src/main.cpp", "photos/holiday.jpg", "photos/IMG_0001.jpg",
          "docs/report 2024.pdf", "docs/old-report.txt", "docs/invoice.odt"})
      Write(name, "x");
    Write("docs/notes.txt", "hello world");
    // Holds hello only inside a longer word, so it tells content:hello, which lists it, from the
    // quoted form, which does not.
    Write("docs/othello.txt", "othello");
    Write("docs/readme.txt", "say Hello there");
    // 1,500,000 bytes lie between 1 MB and 2 MB whether a megabyte counts 1,000,000 or 1,048,576
    // bytes; the other files hold a few bytes each.
    Write("docs/big.bin", std::string(1500000, '\0'));
    Write("docs/old.txt", "from long ago");
    Write("docs/may.txt", "from May");
    // Dating comes after the writing, which would set the time to now again, and before the scan.
    // Noon keeps may.txt well inside its day; files not dated here keep today's date.
    SetModified(fTree / "docs/old.txt", 2020, 1, 1, 12);
    SetModified(fTree / "docs/may.txt", 2024, 5, 1, 12);
    fRoot = std::make_shared<TVirtualMftRoot>(fTree.string());
    fRoot->Scan();
    ASSERT_TRUE(fRoot->WaitForScan(60000));
    ASSERT_EQ(fRoot->GetLastFillError(), "");
    fSearch = TTestSearch::Create();
  }
  void TearDown() override {
    fSearch->Discard();
    ResetFormatSettings();
    // The error code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(fTree, ignored);
  }

  void Write(const std::string& pName, const std::string& pText) {
    fs::create_directories((fTree / pName).parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // SetModified dates the file.
    std::ofstream(fTree / pName, std::ios::binary) << pText;
  }

  /// The files pQuery finds below the tree, as the search box parses it.
  TNames Found(const std::string& pQuery) {
    TGrammarSettings settings = TGrammarSettings::Default();
    settings.UseAdditionalSyntax = true;
    settings.LanguageProcessing = true;
    // The group names come from the registered provider, so group:Images depends on the services
    // set up for the suite.
    settings.AvailableFileGroups =
        TVellGlobalContainer::Global().Resolve<IFileTypeGroupsProvider>()->GetFileTypes();
    const TDSMExpressionParser parser(settings);
    std::shared_ptr<IExpression> expression = parser.Parse(pQuery);
    // Fatal assertions need a function returning void, hence EXPECT and an early return. The
    // failure is already recorded, so an empty result cannot pass for the example that expects no
    // files.
    EXPECT_NE(expression, nullptr) << pQuery;
    if (!expression)
      return {};
    EXPECT_TRUE(fSearch->Run(TMftSearchOptions::ForPaths(
                                 TMultiExpression::Combine<TExpressionAnd>({expression}),
                                 {fTree.string()}, {TSearchFlag::Includefiles}),
                             {fRoot->GetHierarchicalRoot()}));
    // Paths are made relative to compare with the table's entries, such as docs/may.txt. Being a
    // set, it does not show whether a file was listed twice.
    TNames names;
    for (const std::string& path : fSearch->ResultPaths())
      names.insert(fs::relative(path, fTree).string());
    return names;
  }

  fs::path fTree;
  std::shared_ptr<TVirtualMftRoot> fRoot;
  std::shared_ptr<TTestSearch> fSearch;
};

TEST_F(HelpExamplesTest, EveryExampleOfTheHelpFindsWhatTheHelpSays) {
  const TNames headers = {"usr/include/stdio.h", "usr/include/math.h", "usr/include/sys/types.h"};
  const TNames everyFile = {"usr/include/stdio.h", "usr/include/math.h", "usr/include/sys/types.h",
                            "src/dealtor.hpp",     "src/main.cpp",       "photos/holiday.jpg",
                            "photos/IMG_0001.jpg", "docs/report 2024.pdf", "docs/old-report.txt",
                            "docs/invoice.odt",    "docs/notes.txt",     "docs/othello.txt",
                            "docs/readme.txt",     "docs/big.bin",       "docs/old.txt",
                            "docs/may.txt"};
  // Only old.txt, of 2020, lies before the bound; may.txt lies on the bound's own day, and the
  // rest were written during this run.
  TNames sinceMay = everyFile;
  sinceMay.erase("docs/old.txt");
  const TNames hello = {"docs/notes.txt", "docs/othello.txt", "docs/readme.txt"};
  // Keys are the exact decoded text of the examples, so even a changed space counts as another
  // query. The pair path:include stdio and (path:include) stdio differs only in parentheses, yet
  // the first finds nothing and the second stdio.h.
  const std::map<std::string, TNames> expected = {
      {"report", {"docs/report 2024.pdf", "docs/old-report.txt"}},
      {"report 2024", {"docs/report 2024.pdf"}},
      {"report, invoice", {"docs/report 2024.pdf", "docs/old-report.txt", "docs/invoice.odt"}},
      {"report OR invoice", {"docs/report 2024.pdf", "docs/old-report.txt", "docs/invoice.odt"}},
      {"(stdio OR math) .h", {"usr/include/stdio.h", "usr/include/math.h"}},
      {"\"math.h\"", {"usr/include/math.h"}},
      {"*.h", headers},
      {"????.h", {"usr/include/stdio.h", "usr/include/math.h", "usr/include/sys/types.h",
                  "src/dealtor.hpp"}},
      {"~^.{4}\\.h$", {"usr/include/math.h"}},
      {"ext:h;hpp", {"usr/include/stdio.h", "usr/include/math.h", "usr/include/sys/types.h",
                     "src/dealtor.hpp"}},
      {"group:Images", {"photos/holiday.jpg", "photos/IMG_0001.jpg"}},
      {"size:>1MB", {"docs/big.bin"}},
      {"size:1MB-2MB", {"docs/big.bin"}},
      {"modified:>=2024-05-01", sinceMay},
      {"modified:2024-05-01", {"docs/may.txt"}},
      {"content:hello", hello},
      {"content:\"hello\"", {"docs/notes.txt", "docs/readme.txt"}},
      {"ext:txt content:hello", hello},
      {"stdio path:include", {"usr/include/stdio.h"}},
      {"path:include stdio", {}},
      {"(path:include) stdio", {"usr/include/stdio.h"}},
      {"ext:!=tmp", everyFile},
      {"name:~^IMG_\\d+", {"photos/IMG_0001.jpg"}},
      {".h", {"usr/include/stdio.h", "usr/include/math.h", "usr/include/sys/types.h",
              "src/dealtor.hpp"}},
  };
  const std::vector<std::string> examples = HelpExamples();
  // Stops with one clear message when the page could not be read or its markup changed, instead of
  // one failure for each table entry.
  ASSERT_GE(examples.size(), 20u) << "the help's examples were not found";
  std::set<std::string> seen;
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    seen.insert(example);
    const auto found = expected.find(example);
    // Fatal because the next line reads the entry found; an unknown example therefore ends the
    // test before later ones run, while a wrong result lets the loop go on.
    ASSERT_NE(found, expected.end()) << "an example of the help that nothing checks";
    EXPECT_EQ(Found(example), found->second);
  }
  // The opposite direction: the loop above finds examples without an entry, this one entries
  // without an example.
  for (const auto& [query, names] : expected)
    EXPECT_TRUE(seen.count(query)) << query << " is checked but no longer in the help";
}

} // namespace
} // namespace norvane
