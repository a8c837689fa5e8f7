// The search's light item over index entries of a real enumeration-filled
// root over a temporary tree: its column table for files and folders, names
// in accent-free form (and their full paths), columns it does not carry, and
// conditions from the query parser answering the same through the wrapper as
// through the result item of the same entry.
#include "search/MftItemDataWrapper.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/metadata/SizeFormats.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftFileSystemData.h"
#include "search/ExpressionsValues.h"
#include "search/Patterns.h"
#include "search/QueryParser.h"
#include "settings/PatternLists.h"
#include "tests/ntfs/RootTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using root_test::TTempFolder;

// Runs a reusable view of one index entry through lookups, path building and query matching, and
// compares what it answers with fixed values or with a second source. Before each test the fixture
// writes a new tree to disk, fills a root from it, takes a snapshot of files and one of folders,
// and keeps the entries by name. A test then points a wrapper at an entry with Assign and reads
// it; reading comes after Assign throughout. Because one wrapper serves many entries in turn,
// several tests go back and forth between entries to show that nothing of the last one remains.
const std::string cResumeNfc = "R\xC3\xA9sum\xC3\xA9.docx"; // Résumé.docx, precomposed
const std::string cCafeNfd = "Cafe\xCC\x81.txt";            // Café.txt, e + combining acute
// The bytes FF and FE occur in no valid UTF-8 text, so this name cannot be converted, yet a Linux
// file system stores it as it is.
const std::string cBadUtf8 = "bad\xFF\xFEname.txt";         // not UTF-8
// The literal is split because "b" and "e" are hex digits: written in one piece, the escape would
// run on as \x9Cbe and no longer mean one byte.
const std::string cUberNfc = "\xC3\x9C"
                             "ber"; // Über, a folder

// SetUp runs before every test of the process, but the container is global, so call_once keeps the
// registration and Build to the first call. Build comes last, after both sets of services are
// registered.
void RegisterWrapperServicesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    root_test::RegisterServices();
    TVellGlobalContainer& container = TVellGlobalContainer::Global();
    RegisterPatternServices(container);
    container.Build();
  });
}

// Writes pSize times the letter x; with 0 the file is still created, only empty. The stream is a
// temporary, closed at the end of the statement, so the full size is in the file before a scan can
// look at it.
void MakeFile(const fs::path& pPath, size_t pSize) {
  fs::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << std::string(pSize, 'x');
}

/// A filled enumeration root over a small tree, and its entries by name.
class MftItemDataWrapperTest : public ::testing::Test {
protected:
  // The order matters: the files must exist before Scan reads the tree, and the snapshots are
  // taken only after the fill ended without an error. The sizes written here are the ones the
  // tests name later, such as 5000 for report.pdf and 40 for top.docx.
  void SetUp() override {
    RegisterWrapperServicesOnce();
    ASSERT_FALSE(fFolder.Path().empty());
    fTree = fs::path(fFolder.Path()) / "tree";
    MakeFile(fTree / "docs" / "report.pdf", 5000);
    MakeFile(fTree / "docs" / cResumeNfc, 1234);
    MakeFile(fTree / "docs" / cCafeNfd, 7);
    MakeFile(fTree / "docs" / cBadUtf8, 3);
    MakeFile(fTree / "docs" / "empty.txt", 0);
    MakeFile(fTree / "docs" / "sub" / "deep.log", 70000);
    MakeFile(fTree / cUberNfc / "notes.txt", 12);
    MakeFile(fTree / "top.docx", 40);
    fRoot = std::make_shared<TVirtualMftRoot>(fTree.string(), TNotifyEvent{}, false);
    fRoot->Scan();
    ASSERT_EQ(fRoot->GetLastFillError(), "");

    auto token = TCancellationToken::Construct();
    fFiles = fRoot->GetFiles()->CollectLists(nullptr, token);
    fFolders = fRoot->GetFolders()->CollectFolders(nullptr, token);
    // Entries are keyed by their bare name, whatever folder they are in, so a second file or
    // folder of the same name in the tree would replace the first. Names added to the tree must
    // therefore be unique.
    for (const TEntrySnapshotPtr& snapshot : {fFiles, fFolders}) {
      TEntryList all = snapshot->GetAll();
      for (size_t i = 0; i < all.size(); ++i) {
        TMftEntryView entry = all.GetEntry(i);
        // The root's own record is left out, which leaves eight files and three folders: docs, sub
        // and the one with the umlaut.
        if (entry.MftRecordNumber != kRootFolderRecordNumber)
          fEntries[std::string(entry.Name)] = entry;
      }
    }
  }

  // Looks the name up with find, because operator[] would quietly add an empty entry for a
  // mistyped name; here that throws and fails the test. The reference stays valid for the whole
  // test, as nothing changes the map after SetUp.
  const TMftEntryView& Entry(const std::string& pName) {
    auto found = fEntries.find(pName);
    if (found == fEntries.end())
      throw std::runtime_error("no entry " + pName);
    return found->second;
  }
  // Each call makes a new wrapper over the shared root, with no entry assigned yet. pNormalized
  // selects the accent-free names.
  std::shared_ptr<TMftItemDataWrapper> Wrapper(bool pNormalized = false) {
    return TMftItemDataWrapper::Create(fRoot, pNormalized);
  }
  // The yardstick for the wrapper: a full result item built from a copy of the same entry's data.
  std::shared_ptr<TMftFileSystemData> ResultItem(const TMftEntryView& pEntry) {
    return TMftFileSystemData::Create(fRoot->GetHierarchicalRoot(), pEntry.ToItemData());
  }
  std::string PathOf(const fs::path& pPath) const { return pPath.string(); }

  // Members are destroyed in reverse order, so the entries go first, then the snapshots and the
  // root, and the temporary folder last. Keep this order when adding members.
  TTempFolder fFolder{"norvane-wrapper"};
  fs::path fTree;
  std::shared_ptr<TVirtualMftRoot> fRoot;
  TEntrySnapshotPtr fFiles;
  TEntrySnapshotPtr fFolders;
  std::map<std::string, TMftEntryView> fEntries;
};

TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// Checks the columns against written-out answers first and against the result item afterwards. The
// first part would still catch a mistake that the wrapper and the item have in common.
TEST_F(MftItemDataWrapperTest, FileEntryAnswersItsColumnTable) {
  const TMftEntryView& entry = Entry("report.pdf");
  auto wrapper = Wrapper();
  wrapper->Assign(entry);
  const std::string fullPath = PathOf(fTree / "docs" / "report.pdf");

  struct TTextCase {
    TShellColumnId Column;
    std::string Text;
  };
  // Values the file system decides, such as the link count and attributes, are taken from the
  // entry; the others follow from the name, the path and the 5000 bytes written in SetUp.
  const TTextCase texts[] = {
      {Own(TViewType::vt_Name), "report.pdf"},
      {Own(TViewType::vt_Title), "report.pdf"},
      {PatternTargetColumn(TPatternTarget::ptaObjectName), "report.pdf"},
      {Own(TViewType::vt_DisplayPath), fullPath},
      {Own(TViewType::vt_FullPath), fullPath},
      {Own(TViewType::vt_Extension), ".pdf"},
      {Own(TViewType::vt_NameWithoutExtension), "report"},
      {Own(TViewType::vt_ProtocolPrefix), "file:"},
      {Own(TViewType::vt_Hardlinks), std::to_string(entry.NumberOfHardlinks)},
      {Own(TViewType::vt_Size), TSizeFormatHelper::FormatSize(TSizeFormat::Default(), 5000)},
      {Own(TViewType::vt_CDSize), TSizeFormatHelper::FormatSize(TSizeFormat::Default(), 6144)},
      {Own(TViewType::vt_Attributes), TAttributesHelper::ToString(entry.Attributes)},
  };
  for (const TTextCase& expected : texts) {
    // The returned view may point into this buffer, so it is declared outside the call and lives
    // until the comparison is done. A new one for each column keeps the text of the column before
    // out of the result.
    std::string scratch;
    EXPECT_EQ(wrapper->GetFormattedString(expected.Column), expected.Text)
        << "column " << expected.Column.PropertyId;
    EXPECT_EQ(wrapper->GetFormattedStringView(expected.Column, scratch), expected.Text)
        << "column " << expected.Column.PropertyId;
  }

  struct TValueCase {
    TViewType Column;
    int64_t Value;
  };
  // 6144 is 5000 rounded up to a multiple of 2048: two blocks hold 4096 bytes, which is too
  // little, and three hold 6144.
  const TValueCase values[] = {
      {TViewType::vt_Size, 5000},
      {TViewType::vt_Allocated, entry.SizeOnDisk},
      {TViewType::vt_CDSize, 6144},
      {TViewType::vt_LastChange, entry.LastChangeDate.Date},
      {TViewType::vt_LastAccess, entry.LastAccessDate.Date},
      {TViewType::vt_CreationDate, entry.CreationDate.Date},
      {TViewType::vt_Attributes, TAttributesHelper::ToFileAttributes(entry.Attributes)},
      {TViewType::vt_DirLevel, 0},
      {TViewType::vt_Hardlinks, entry.NumberOfHardlinks},
      {TViewType::vt_ADS, entry.ADSSizeOnDisk},
      {TViewType::vt_PathLength, static_cast<int64_t>(CharCount(fullPath))},
      {TViewType::vt_DirLevelAbsolute, TPath::GetDepth(fullPath, "/")},
  };
  for (const TValueCase& expected : values)
    EXPECT_EQ(wrapper->GetPlainValue(Own(expected.Column)), expected.Value)
        << EnumIdentifier(expected.Column);
  EXPECT_GT(entry.SizeOnDisk, 0); // the allocated size is the entry's, not 0

  // The same values as the result item of the entry gives (dates in the
  // settings' format, allocated size, path length and depth).
  auto item = ResultItem(entry);
  for (TViewType column : {TViewType::vt_LastChange, TViewType::vt_CreationDate,
                           TViewType::vt_LastAccess, TViewType::vt_Allocated, TViewType::vt_Name,
                           TViewType::vt_FullPath, TViewType::vt_Extension, TViewType::vt_Size})
    EXPECT_EQ(wrapper->GetFormattedString(Own(column)), item->GetFormattedString(Own(column)))
        << EnumIdentifier(column);
  for (TViewType column : {TViewType::vt_PathLength, TViewType::vt_DirLevelAbsolute,
                           TViewType::vt_Attributes, TViewType::vt_LastChange})
    EXPECT_EQ(wrapper->GetPlainValue(Own(column)), item->GetPlainValue(Own(column)))
        << EnumIdentifier(column);

  EXPECT_EQ(wrapper->GetObjectName(), "report.pdf");
  EXPECT_EQ(wrapper->GetFullPath(), fullPath);
  EXPECT_FALSE(wrapper->IsFolder());
  EXPECT_EQ(wrapper->GetAdditionalMetaData(), TMetaDataArray{Own(TViewType::vt_Hardlinks)});
  // Taking the data back out must give exactly what the entry held, so pointing the wrapper at an
  // entry and reading its columns loses and changes nothing.
  TMftItemData copy = wrapper->GetItem();
  EXPECT_EQ(copy, entry.ToItemData());
}

// Plants sizes in a copy of a folder's data and checks that the getters, the plain values and the
// formatted size all answer 0 nevertheless. The link count is set to 1 by hand, so the expected
// answer does not depend on how the file system counts links of folders.
TEST_F(MftItemDataWrapperTest, FolderEntryHasNoSizesAndItsHardLinksAsGiven) {
  TMftItemData folder = Entry("sub").ToItemData();
  ASSERT_TRUE(folder.Isfolder());
  // Sizes a folder entry might carry never show.
  folder.MftFileSizeData.Size = 4096;
  folder.MftFileSizeData.SizeOnDisk = 4096;
  folder.NumberOfHardlinks = 1;
  auto wrapper = Wrapper();
  wrapper->Assign(folder);
  EXPECT_TRUE(wrapper->IsFolder());
  EXPECT_EQ(wrapper->GetSize(), 0);
  EXPECT_EQ(wrapper->GetAllocated(), 0);
  EXPECT_EQ(wrapper->GetPlainValue(Own(TViewType::vt_Size)), 0);
  EXPECT_EQ(wrapper->GetPlainValue(Own(TViewType::vt_Allocated)), 0);
  EXPECT_EQ(wrapper->GetPlainValue(Own(TViewType::vt_CDSize)), 0);
  EXPECT_EQ(wrapper->GetPlainValue(Own(TViewType::vt_Hardlinks)), 1);
  EXPECT_EQ(wrapper->GetFormattedString(Own(TViewType::vt_Hardlinks)), "1");
  EXPECT_EQ(wrapper->GetFormattedString(Own(TViewType::vt_Size)),
            TSizeFormatHelper::FormatSize(TSizeFormat::Default(), 0));
  EXPECT_EQ(wrapper->GetFullPath(), PathOf(fTree / "docs" / "sub"));
  EXPECT_EQ(wrapper->GetFormattedString(Own(TViewType::vt_Name)), "sub");
  // The data given back still holds the planted 4096, so the zeros above come from how the wrapper
  // answers and not from a changed entry.
  EXPECT_EQ(wrapper->GetItem(), folder);
}

// A size of 0 wins over the stored allocated size: the planted 4096 must read as 0. For a file
// with content, such as report.pdf above, the entry's own allocated size is given.
TEST_F(MftItemDataWrapperTest, EmptyFileHasNoAllocatedSizeWhateverTheEntrySays) {
  TMftItemData file = Entry("empty.txt").ToItemData();
  file.MftFileSizeData.SizeOnDisk = 4096;
  auto wrapper = Wrapper();
  wrapper->Assign(file);
  EXPECT_EQ(wrapper->GetSize(), 0);
  EXPECT_EQ(wrapper->GetAllocated(), 0);
  EXPECT_EQ(wrapper->GetPlainValue(Own(TViewType::vt_Allocated)), 0);
}

TEST_F(MftItemDataWrapperTest, NormalisedNamesDropAccentsOfPrecomposedNamesOnly) {
  // Folder is the parent as it is spelled on disk, since the expected paths are put together from
  // it.
  struct TCase {
    std::string Stored;
    std::string Normalised;
    fs::path Folder;
  };
  const TCase cases[] = {
      {cResumeNfc, "Resume.docx", fTree / "docs"},
      {cCafeNfd, cCafeNfd, fTree / "docs"}, // already in form D: marks kept
      {cBadUtf8, cBadUtf8, fTree / "docs"}, // does not convert: unconverted
      {"report.pdf", "report.pdf", fTree / "docs"},
      {cUberNfc, "Uber", fTree},
      {"notes.txt", "notes.txt", fTree / cUberNfc}, // only the name is normalised
  };
  auto normalised = Wrapper(true);
  auto plain = Wrapper(false);
  // Twice through all, so nothing of one entry stays for the next.
  for (int round = 0; round < 2; ++round) {
    for (const TCase& test : cases) {
      const TMftEntryView& entry = Entry(test.Stored);
      normalised->Assign(entry);
      plain->Assign(entry);
      EXPECT_EQ(normalised->GetObjectName(), test.Normalised);
      EXPECT_EQ(normalised->GetFormattedString(Own(TViewType::vt_Name)), test.Normalised);
      // Only the last part of the path changes: the precomposed name gives docs/Resume.docx, a
      // path that need not exist on disk, while notes.txt keeps the umlaut of its folder.
      EXPECT_EQ(normalised->GetFullPath(), PathOf(test.Folder / test.Normalised));
      EXPECT_EQ(plain->GetObjectName(), test.Stored);
      EXPECT_EQ(plain->GetFullPath(), PathOf(test.Folder / test.Stored));
      // The stored entry itself is unchanged.
      EXPECT_EQ(normalised->GetItem().MftHardlinkData.MftUniqueHardlinkData.Name, test.Stored);
    }
  }
  // The same for an entry given by value.
  normalised->Assign(Entry(cResumeNfc).ToItemData());
  EXPECT_EQ(normalised->GetObjectName(), "Resume.docx");
  // The extension is cut from the normalised name, not from the stored one.
  EXPECT_EQ(normalised->GetFormattedString(Own(TViewType::vt_NameWithoutExtension)), "Resume");
}

// Asking for a column that an entry has no data for must give the agreed no-value answer, and a
// condition on such a column must cope with it.
TEST_F(MftItemDataWrapperTest, ColumnsTheEntryDoesNotCarryAnswerNoValue) {
  auto wrapper = Wrapper();
  wrapper->Assign(Entry("report.pdf"));
  for (TViewType column : {TViewType::vt_Files, TViewType::vt_Folders, TViewType::vt_Percent,
                           TViewType::vt_Owner, TViewType::vt_MD5, TViewType::vt_FRN})
    EXPECT_EQ(wrapper->GetPlainValue(Own(column)), cNoPlainValue) << EnumIdentifier(column);
  // An own column id this program does not know.
  EXPECT_EQ(wrapper->GetPlainValue(TShellColumnId{cMetaDataFormatId, 500}), cNoPlainValue);

  // A numeric condition on such a column does not match, and does not raise.
  TSizeExpression files(Own(TViewType::vt_Files), TOperator::Larger, 3, false);
  EXPECT_EQ(files.Matches(*wrapper)->Value(), TMatchResultValue::NoMatch);
  TSizeExpression notFiles(Own(TViewType::vt_Files), TOperator::Larger, 3, true);
  // Only the absence of an exception is checked here, not which answer the condition gives.
  EXPECT_NO_THROW(notFiles.Matches(*wrapper));
}

// Evaluates each parsed tree twice per entry, through the wrapper and through a result item, and
// requires that both match or both do not. A few fixed answers at the end guard against both sides
// being wrong in the same way.
TEST_F(MftItemDataWrapperTest, ParsedConditionsAnswerAsForTheResultItem) {
  TGrammarSettings settings;
  TDSMExpressionParser parser(settings);
  // Name conditions are asked of every entry; size, date and attribute
  // conditions of files (a folder entry's size is 0 here, no value in the
  // result item).
  const char* const everyEntry[] = {"report",    "*.docx",  "name:~^r.*\\.pdf$", "sub OR notes",
                                    "path:docs", "ext:txt", "name:!=report.pdf", "\"top.docx\"",
                                    "res*"};
  const char* const filesOnly[] = {
      "size:>1000",  "size:<10",     "report size:>1000",   "modified:>=2000-01-01",
      "attribute:A", "allocated:>0", "size:>1KB OR ext:log"};
  auto wrapper = Wrapper();
  int matches = 0;
  int compared = 0;
  auto check = [&](const char* pQuery, bool pFilesOnly) {
    // Parsed once per query; the same tree is then evaluated for all entries, so it must not keep
    // anything from one evaluation to the next.
    std::shared_ptr<IExpression> tree = parser.Parse(pQuery);
    // Inside a lambda this assertion leaves only the lambda, so a query that fails to parse is
    // reported and the next ones still run.
    ASSERT_TRUE(tree) << pQuery;
    for (const auto& [name, entry] : fEntries) {
      if (pFilesOnly && entry.IsFolder())
        continue;
      wrapper->Assign(entry);
      auto item = ResultItem(entry);
      const TMatchResultValue viaWrapper = tree->Matches(*wrapper)->Value();
      const TMatchResultValue viaItem = tree->Matches(*item)->Value();
      // Only match or no match is compared; two results that differ but are both something other
      // than Match count as equal.
      EXPECT_EQ(viaWrapper == TMatchResultValue::Match, viaItem == TMatchResultValue::Match)
          << pQuery << " on " << name << " (" << tree->ToInvariantString() << ")";
      matches += viaWrapper == TMatchResultValue::Match;
      ++compared;
    }
  };
  for (const char* query : everyEntry)
    check(query, false);
  for (const char* query : filesOnly)
    check(query, true);
  // The table is not trivially all-or-nothing.
  EXPECT_GT(matches, 10);
  // Nine queries over eleven entries and seven over the eight files make 99 + 56 = 155
  // comparisons, so between 11 and 144 of them must match. Queries that matched nothing, or
  // everything, would agree on both sides without proving much.
  EXPECT_LT(matches, compared - 10);

  // A few answers spelled out.
  auto answer = [&](const char* pQuery, const std::string& pName) {
    // Points the shared wrapper at another entry, so whatever it held before the call is gone.
    wrapper->Assign(Entry(pName));
    return parser.Parse(pQuery)->Matches(*wrapper)->Value() == TMatchResultValue::Match;
  };
  EXPECT_TRUE(answer("report", "report.pdf"));
  EXPECT_FALSE(answer("report", "top.docx"));
  EXPECT_TRUE(answer("size:>1000", "report.pdf"));
  // top.docx has 40 bytes and report.pdf 5000, so the limit of 1000 lies between them.
  EXPECT_FALSE(answer("size:>1000", "top.docx"));
  EXPECT_TRUE(answer("name:~^r.*\\.pdf$", "report.pdf"));
}

// The same stored name is matched through both kinds of wrapper, so the differing result can only
// come from the normalised name. The lower-case query also has to find "Resume.docx" with its
// capital letter.
TEST_F(MftItemDataWrapperTest, NormalisedWrapperMatchesAccentFreeQueries) {
  TGrammarSettings settings;
  TDSMExpressionParser parser(settings);
  std::shared_ptr<IExpression> tree = parser.Parse("resume");
  auto normalised = Wrapper(true);
  auto plain = Wrapper(false);
  normalised->Assign(Entry(cResumeNfc));
  plain->Assign(Entry(cResumeNfc));
  EXPECT_EQ(tree->Matches(*normalised)->Value(), TMatchResultValue::Match);
  EXPECT_NE(tree->Matches(*plain)->Value(), TMatchResultValue::Match);
}

TEST_F(MftItemDataWrapperTest, EntriesAssignedFromAListReadAsDecodedEntries) {
  // One wrapper re-pointed from list entries (decoded on demand) to views and
  // copies and back; a second one always gets the decoded entry. Columns are
  // asked in changing order, so a field decoded late or left over from the
  // entry before shows.
  auto lazy = Wrapper(true);
  // Both wrappers normalise, so their names and paths can be compared directly.
  auto decoded = Wrapper(true);
  const TShellColumnId columns[] = {Own(TViewType::vt_Size),         Own(TViewType::vt_Allocated),
                                    Own(TViewType::vt_Hardlinks),    Own(TViewType::vt_ADS),
                                    Own(TViewType::vt_Attributes),   Own(TViewType::vt_LastChange),
                                    Own(TViewType::vt_CreationDate), Own(TViewType::vt_PathLength)};
  // Counts on across all lists of both snapshots, whereas i starts at 0 again in each list.
  int step = 0;
  for (const TEntrySnapshotPtr& snapshot : {fFiles, fFolders}) {
    // Comparing the pointers tells which of the two tables is being walked.
    const bool folders = snapshot == fFolders;
    for (size_t l = 0; l < snapshot->GetListCount(); ++l) {
      TEntryList list = snapshot->GetList(l);
      for (size_t i = 0; i < list.size(); ++i, ++step) {
        TMftEntryView view = list.GetEntry(i);
        if (folders) {
          // Brings the decoded view to the form the wrapper must give for an entry of the folder
          // table, so that the plain values and the GetItem comparison below hold for folders too.
          view.Size = view.SizeOnDisk = view.ADSSizeOnDisk = 0;
          view.NumberOfHardlinks = 1;
        }
        // At steps 1, 4, 7 and so on the wrapper first gets a copy of another entry, so the list
        // entry follows a differently assigned one.
        if (step % 3 == 1)
          lazy->Assign(Entry("report.pdf").ToItemData()); // something else in between
        lazy->Assign(list, i, folders);
        decoded->Assign(view);
        const std::string name(view.Name);
        EXPECT_EQ(lazy->GetObjectName(), decoded->GetObjectName()) << name;
        for (size_t c = 0; c < std::size(columns); ++c) {
          // Starts one column further at each step and wraps around: at step 3 the order is
          // columns 3 to 7, then 0 to 2. The eight files alone let every column be the first one
          // asked.
          const TShellColumnId& column =
              columns[(c + static_cast<size_t>(step)) % std::size(columns)];
          EXPECT_EQ(lazy->GetPlainValue(column), decoded->GetPlainValue(column))
              << name << " column " << column.PropertyId;
        }
        EXPECT_EQ(lazy->IsFolder(), folders) << name;
        EXPECT_EQ(lazy->GetFullPath(), decoded->GetFullPath()) << name;
        EXPECT_EQ(lazy->GetItem(), view.ToItemData()) << name;
        EXPECT_EQ(lazy->GetEntryView().MftRecordNumber, view.MftRecordNumber) << name;
      }
    }
  }
  // A folder read from the folder table: no sizes, one hard link.
  const TEntryList folderList = fFolders->GetAll();
  // Any folder will do, the root's own record included, because these answers are the same for all
  // of them.
  lazy->Assign(folderList, 0, true);
  EXPECT_EQ(lazy->GetADSSize(), 0);
  EXPECT_EQ(lazy->GetHardlinks(), 1);
  EXPECT_EQ(lazy->GetSize(), 0);
}

// Computes the description of all files on one thread, then has four threads compute it at the
// same time and expects identical text.
TEST_F(MftItemDataWrapperTest, WrappersOnSeveralThreadsOverOneSnapshotShareNothing) {
  // As the search's workers do: one wrapper per thread, the same snapshot
  // and root for all.
  auto describe = [&](TMftItemDataWrapper& pWrapper) {
    std::string text;
    for (size_t l = 0; l < fFiles->GetListCount(); ++l) {
      TEntryList list = fFiles->GetList(l);
      for (size_t i = 0; i < list.size(); ++i) {
        // The index alone is passed, without the folder argument, as this walks the file snapshot
        // only.
        pWrapper.Assign(list, i);
        text += pWrapper.GetFullPath() + "|" + std::string(pWrapper.GetObjectNameView()) + "|" +
                std::to_string(pWrapper.GetPlainValue(Own(TViewType::vt_Size))) + "\n";
      }
    }
    return text;
  };
  TMftItemDataWrapper single(fRoot, true);
  const std::string expected = describe(single);
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock; the elements are read only after the joins.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      TMftItemDataWrapper own(fRoot, true);
      // Repeating the walk makes it likelier that the threads overlap, and reuses each wrapper.
      // Only the text of the last round is kept and compared.
      for (int round = 0; round < 20; ++round)
        seen[t] = describe(own);
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& text : seen)
    EXPECT_EQ(text, expected);
  // Four empty texts would equal an empty expectation, so this shows that entries were really
  // walked and their names normalised.
  EXPECT_NE(expected.find("Resume.docx"), std::string::npos);
}

TEST_F(MftItemDataWrapperTest, EntriesOfManyFoldersGetTheirOwnPaths) {
  // Alternating parents: the kept folder path follows the entry's parent.
  auto wrapper = Wrapper();
  for (int round = 0; round < 3; ++round) {
    // The map is sorted by name, which mixes the parents: deep.log lies in sub, docs in the tree
    // itself, empty.txt in docs, notes.txt in the umlaut folder and report.pdf in docs again. A
    // folder path kept one entry too long would show at once.
    for (const auto& [name, entry] : fEntries) {
      wrapper->Assign(entry);
      // The expected path comes from the root, which looks up the parent record itself, and so
      // does not depend on anything the wrapper keeps.
      const std::string expected =
          fRoot->GetFullPathOfRecord(entry.ParentFRN, std::string(entry.Name));
      EXPECT_EQ(wrapper->GetFullPath(), expected) << name;
      std::string scratch;
      EXPECT_EQ(wrapper->GetFormattedStringView(Own(TViewType::vt_FullPath), scratch), expected);
    }
  }
  // Without a root the path is the bare name.
  auto rootless = TMftItemDataWrapper::Create(nullptr, false);
  rootless->Assign(Entry("report.pdf"));
  EXPECT_EQ(rootless->GetFullPath(), "report.pdf");
  // The size is read from the entry, so it is available even with no root to ask.
  EXPECT_EQ(rootless->GetPlainValue(Own(TViewType::vt_Size)), 5000);
}

} // namespace
} // namespace norvane
