// Items of the item model: an item copied from an enumerator entry answers
// every column, lazy columns are computed once, changes reach the root's
// observers (and stop once the item or root is gone), the placeholder item and
// the item for a typed-in path with its error placeholder.
#include "model/HierarchicalObject.h"
#include "shell/MimeTypes.h"

#include "concurrency/GenericsObservable.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// Test shorthand for an own column of the item model. It is also what the fakes compare against,
// so a column asked for by a test and one recognised by a fake are built by the same call.
TShellColumnId ObjectColumn(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// The three dates are ordered creation < change < access on purpose. An access date earlier than
// the change is raised to the change when read, so only a later one lets a test see its own value
// come back unaltered.
constexpr int64_t cChange = 133000000000000000; // 2022-06-17
constexpr int64_t cAccess = 133100000000000000; // later than the change
constexpr int64_t cCreation = 132000000000000000;
// A column identified by a set id of its own plus a number. It shares the plain number space with
// own columns, so code that looks only at the number 4 would confuse the two.
const TShellColumnId cForeignColumn{TGuid{"{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"}, 4};

/// An enumerator entry: fixed values and two further columns.
class TFakeEntry : public IHierarchicalBase, public IVariantMetaDataProvider {
public:
  // Ends with the delimiter, because GetFullPath simply joins Folder and Name. A replacement
  // folder set by a test needs the trailing slash too.
  std::string Folder = "/data/docs/";
  std::string Name = "report.txt";
  TAttributes Attributes = 0x20 | 0x01; // archive, read-only
  // Size and Allocated differ so that the columns derived from them are distinguishable: 5000
  // bytes need three blocks of 2048, giving 6144 for vt_CDSize, while 8192 allocated bytes exceed
  // the size and leave the compression rate at 0.
  int64_t Size = 5000;
  int64_t Allocated = 8192;
  int64_t Files = 7; // what an entry says; a file still counts 1
  // Columns named here are the ones Create fetches through GetMetaData while it copies the entry.
  // Left empty, GetMetaData has no further column to serve.
  TMetaDataArray Additional;
  std::map<uint32_t, TVariant> OwnValues;
  TVariant ForeignValue;
  // Lets a test prove that each further column is fetched once while the item is built.
  int GetMetaDataCalls = 0;

  // Only the folder is offered as text; other columns give an empty string, so the item has to
  // derive texts such as the extension or the file name's stem by itself.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == ObjectColumn(TViewType::vt_PathWithoutName))
      return Folder;
    return {};
  }
  // cNoValue, rather than 0, marks a column this entry has no number for, since 0 is a legitimate
  // value.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == ObjectColumn(TViewType::vt_CreationDate))
      return cCreation;
    if (pColumn == ObjectColumn(TViewType::vt_Files))
      return Files;
    return cNoValue;
  }
  std::string GetObjectName() override { return Name; }
  std::string GetFullPath() override { return Folder + Name; }
  TAttributes GetAttributes() override { return Attributes; }
  TVellFileTime GetLastAccessDate() override { return TVellFileTime(cAccess); }
  TVellFileTime GetLastChangeDate() override { return TVellFileTime(cChange); }
  int64_t GetSize() override { return Size; }
  int64_t GetAllocated() override { return Allocated; }
  bool IsFolder() override { return (Attributes & 0x10) != 0; }
  TMetaDataArray GetAdditionalMetaData() override { return Additional; }
  // The foreign column is compared by its whole id before the map is used, as the map is keyed by
  // the number alone. A column without an entry yields a default TVariant, which operator[] also
  // inserts.
  TVariant GetMetaData(const TShellColumnId& pColumn) override {
    ++GetMetaDataCalls;
    if (pColumn == cForeignColumn)
      return ForeignValue;
    return OwnValues[pColumn.PropertyId];
  }
};

/// A root that is its items' supplier (counting each question), their
/// observable (recording each notification) and their root operations.
class TFakeRoot : public TInterfacedObject,
                  public IHierarchicalRoot,
                  public IMetaDataSupplier,
                  public IObservable<std::shared_ptr<IHierarchicalObject>>,
                  public IRootOperations {
public:
  // The default path is the folder above the fake entry's "/data/docs/", so relative levels can be
  // checked: docs/report.txt lies two levels below it.
  explicit TFakeRoot(std::string pPath = "/data/") : fPath(std::move(pPath)) {}

  // Supplier side
  std::map<uint32_t, TVariant> Answers; // own columns by number
  std::atomic<bool> ThrowOnQuery{false};

  // Takes the lock because a query may run on another thread. A column never asked for reads as 0,
  // through the map's default value.
  int QueryCount(TViewType pViewType) {
    std::lock_guard lock(fLock);
    return fQueries[static_cast<uint32_t>(pViewType)];
  }
  // The question is counted before anything else happens, so one that ends in Null or in an
  // exception counts as well. A column without a prepared answer gives Null.
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override {
    (void)pItem;
    (void)pIsFinal;
    std::lock_guard lock(fLock);
    ++fQueries[pColumn.PropertyId];
    if (ThrowOnQuery)
      throw EInvalidOperation("the supplier failed");
    auto it = Answers.find(pColumn.PropertyId);
    return it == Answers.end() ? TVariant::Null() : it->second;
  }

  // Observable side
  /// The items told of, by identity (held without a count: items hold their
  /// root, and a root holding them back would never let either go).
  std::vector<IHierarchicalObject*> Changed() {
    std::lock_guard lock(fLock);
    return fChanged;
  }
  // Returns at once if a change was recorded earlier, because the predicate is tested before
  // waiting; no notification can be lost between the read and the wait. False means the timeout
  // passed with nothing recorded.
  bool WaitForChange(std::chrono::seconds pTimeout) {
    std::unique_lock lock(fLock);
    return fChangedSignal.wait_for(lock, pTimeout, [this] { return !fChanged.empty(); });
  }
  void Subscribe(const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>&) override {
  }
  void
  Unsubscribe(const std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalObject>>>&) override {}
  uint64_t ReserveSequence() override { return 0; }
  // May be called from a background query, hence the lock around the list. The signal wakes
  // WaitForChange, and the operation is checked here because only the item's address is kept for
  // the test.
  void NotifyObservers(const std::shared_ptr<IHierarchicalObject>& pValue,
                       TElementOperation pOperation) override {
    EXPECT_EQ(pOperation, TElementOperation::tvoChanged);
    std::lock_guard lock(fLock);
    fChanged.push_back(pValue.get());
    fChangedSignal.notify_all();
  }
  // Drops the sequence number and forwards, so both ways of notifying end in the same list. It
  // must not take fLock itself: the mutex is not recursive and the other overload locks it.
  void NotifyObservers(const std::shared_ptr<IHierarchicalObject>& pValue,
                       TElementOperation pOperation, uint64_t) override {
    NotifyObservers(pValue, pOperation);
  }

  // Root operations side
  bool RootElementValid = true;
  // Separate from RootElementValid so that a test can have a working root on which a single file
  // is missing.
  bool ItemsValid = true;
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    return pItem ? ItemsValid : RootElementValid; // the fake's root element is nullptr
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }

  // Root side
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == ObjectColumn(TViewType::vt_PathDelimiter))
      return "/";
    if (pColumn == ObjectColumn(TViewType::vt_ProtocolPrefix))
      return "file:";
    if (pColumn == RootVolumeColumn)
      return "DataVolume";
    return {};
  }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoValue; }
  std::shared_ptr<IHierarchicalEnumerator>
  CreateEnumeratorForPath(THierarchicalEnumeratorFlags,
                          const std::shared_ptr<IHierarchicalBase>&) override {
    return nullptr;
  }
  void FindElement(std::shared_ptr<IHierarchicalElement>& pElement, const std::string&, bool,
                   THierarchicalObjectTypes,
                   const std::shared_ptr<IHierarchicalElement>&) override {
    pElement = nullptr;
  }
  std::string GetPath() override { return fPath; }
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  TRootStates GetRootState() override { return TRootStates::FromBits(fState.load()); }
  void SetRootState(TRootStates pStates) override { fState.store(pStates.Bits()); }
  std::string GetRootClassName() override { return "TFakeRoot"; }
  void Initialize() override {}
  std::string ToString() override { return fPath; }
  void Dispose() override {}
  // True only if at least one bit is new. With 0x201 stored, including 0x200 leaves 0x201 and
  // returns false, while including 0x002 gives 0x203 and returns true. fetch_or makes the change
  // and the read of the old value one step.
  bool IncludeRootStates(TRootStates pStates) override {
    uint64_t old = fState.fetch_or(pStates.Bits());
    return (old | pStates.Bits()) != old;
  }
  // Hands back the states as they were before the removal, not the ones that remain, because
  // fetch_and returns the old value.
  TRootStates ExcludeRootStates(TRootStates pStates) override {
    return TRootStates::FromBits(fState.fetch_and(~pStates.Bits()));
  }

  /// A scanned root: queries allowed, no longer uninitialised.
  void MarkScanned() { SetRootState({TRootState::rsQueryMetaData, TRootState::rsScanFinished}); }

private:
  std::string fPath;
  // The starting state counts as uninitialised, so value changes on items are not reported until a
  // test sets another state.
  std::atomic<uint64_t> fState{0x201};
  // Guards the counters and the list of changes, which background queries and the test thread both
  // touch. The root state is kept apart as an atomic and needs no lock.
  std::mutex fLock;
  std::condition_variable fChangedSignal;
  std::map<uint32_t, int> fQueries;           // Guarded by fLock.
  std::vector<IHierarchicalObject*> fChanged; // Guarded by fLock.
};

/// Values are computed on the calling thread while it lives (as exports do).
class TNoAsync {
public:
  TNoAsync() { TMetaDataCache::BeginNoAsync(); }
  ~TNoAsync() { TMetaDataCache::EndNoAsync(); }
};

// ---------------------------------------------------------------------------
// Copying an entry

struct TColumnCase {
  TShellColumnId Column;
  int64_t Plain;
  std::string Text;
};

// Copies one entry and compares every column in the table with values worked out by hand. With
// TNoAsync alive the first read already gives the final value, so no waiting is needed.
TEST(HierarchicalObjectTest, ItemCopiedFromEntryAnswersEveryColumn) {
  TNoAsync noAsync;
  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  TFakeEntry entry;
  std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(entry, root);

  // Worked values for /data/docs/report.txt: the path has 21 characters; docs and report.txt make
  // level 2 below /data/, and data adds one for the absolute level 3. Attributes 0x21 read as
  // "RA". The file count is 1 although the entry says 7, so the average size is 5000 / 1. Text
  // columns have no number and give cNoValue.
  const std::vector<TColumnCase> cases = {
      {ObjectColumn(TViewType::vt_Size), 5000, TSizeFormatHelper::FormatSize(TSizeFormat::Default(), 5000)},
      {ObjectColumn(TViewType::vt_Allocated), 8192,
       TSizeFormatHelper::FormatSize(TSizeFormat::Default(), 8192)},
      {ObjectColumn(TViewType::vt_CDSize), 6144, ""},
      {ObjectColumn(TViewType::vt_Files), 1, "1"},
      {ObjectColumn(TViewType::vt_Folders), 0, "0"},
      {ObjectColumn(TViewType::vt_LastChange), cChange,
       TVellFileTime(cChange).ToString(TSettingsProcessValues::GetItemDateFormat())},
      {ObjectColumn(TViewType::vt_LastAccess), cAccess,
       TVellFileTime(cAccess).ToString(TSettingsProcessValues::GetItemDateFormat())},
      {ObjectColumn(TViewType::vt_CreationDate), cCreation,
       TVellFileTime(cCreation).ToString(TSettingsProcessValues::GetItemDateFormat())},
      {ObjectColumn(TViewType::vt_Attributes), 0x21, "RA"},
      {ObjectColumn(TViewType::vt_CompressionRate), 0,
       FormatPercent(0, TSizeFormat::Default().Decimals, true)},
      {ObjectColumn(TViewType::vt_DirLevel), 2, "2"}, // docs/report.txt below /data/
      {ObjectColumn(TViewType::vt_DirLevelAbsolute), 3, "3"},
      {ObjectColumn(TViewType::vt_PathLength), 21, "21"},
      {ObjectColumn(TViewType::vt_AverageFileSize), 5000, ""},
      {ObjectColumn(TViewType::vt_Name), cNoValue, "report.txt"},
      {ObjectColumn(TViewType::vt_Title), cNoValue, "report.txt"},
      {ObjectColumn(TViewType::vt_Extension), cNoValue, ".txt"},
      {ObjectColumn(TViewType::vt_NameWithoutExtension), cNoValue, "report"},
      {ObjectColumn(TViewType::vt_FullPath), cNoValue, "/data/docs/report.txt"},
      {ObjectColumn(TViewType::vt_PathWithoutName), cNoValue, "/data/docs/"},
      {ObjectColumn(TViewType::vt_ProtocolPrefix), cNoValue, "file:"},
      {ObjectColumn(TViewType::vt_ErrorCode), 0, ""},
      {RootVolumeColumn, 0, "DataVolume"},
  };
  for (const TColumnCase& c : cases) {
    // Names the column in a failure message, since all cases share the same two expectations.
    SCOPED_TRACE(TMetaDataColumnHelper::GetDescription(c.Column));
    EXPECT_EQ(item->GetPlainValue(c.Column), c.Plain);
    if (!c.Text.empty()) {
      EXPECT_EQ(item->GetFormattedString(c.Column), c.Text);
    }
  }
  EXPECT_EQ(item->GetObjectType(), THierarchicalObjectType::htFile);
  EXPECT_EQ(item->GetRoot(), root);
  EXPECT_FALSE(item->GetFormattedString(ObjectColumn(TViewType::vt_FileType)).empty());
  // Nothing of the above needed the supplier except the full path's question
  // to the cache (answered from the path the entry gave).
  EXPECT_EQ(root->QueryCount(TViewType::vt_LastAccess), 0);
}

TEST(HierarchicalObjectTest, FurtherColumnsOfTheEntryAreAnsweredWithoutQuery) {
  TNoAsync noAsync;
  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  TFakeEntry entry;
  // Two own columns and one foreign one, so that both ways of identifying a column pass through
  // the copy.
  entry.Additional = {ObjectColumn(TViewType::vt_Owner), ObjectColumn(TViewType::vt_Hardlinks), cForeignColumn};
  entry.OwnValues[static_cast<uint32_t>(TViewType::vt_Owner)] = TVariant::FromString("alice");
  entry.OwnValues[static_cast<uint32_t>(TViewType::vt_Hardlinks)] = TVariant::FromInt(3);
  entry.ForeignValue = TVariant::FromString("Jane Author");
  std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(entry, root);

  // One call per named column, all made during Create. The values must be kept in the item from
  // then on, because the root's counters below stay at 0 when they are read.
  EXPECT_EQ(entry.GetMetaDataCalls, 3);
  EXPECT_EQ(item->GetFormattedString(ObjectColumn(TViewType::vt_Owner)), "alice");
  EXPECT_EQ(item->GetPlainValue(ObjectColumn(TViewType::vt_Hardlinks)), 3);
  EXPECT_EQ(item->GetFormattedString(cForeignColumn), "Jane Author");
  EXPECT_EQ(root->QueryCount(TViewType::vt_Owner), 0);
  EXPECT_EQ(root->QueryCount(TViewType::vt_Hardlinks), 0);
  // Building the item reported nothing: nobody knew it yet.
  EXPECT_TRUE(root->Changed().empty());
}

// Naming further columns obliges an entry to implement IVariantMetaDataProvider as well, since
// that is where their values come from. An entry that names one without doing so makes Create
// throw rather than silently lose the column.
TEST(HierarchicalObjectTest, EntryThatNamesColumnsWithoutValuesIsRefused) {
  class TBareEntry : public IHierarchicalBase {
  public:
    std::string GetFormattedString(const TShellColumnId&) override { return {}; }
    int64_t GetPlainValue(const TShellColumnId&) override { return cNoValue; }
    std::string GetObjectName() override { return "x"; }
    std::string GetFullPath() override { return "/x"; }
    TAttributes GetAttributes() override { return 0; }
    TVellFileTime GetLastAccessDate() override { return {}; }
    TVellFileTime GetLastChangeDate() override { return {}; }
    int64_t GetSize() override { return 0; }
    int64_t GetAllocated() override { return 0; }
    bool IsFolder() override { return false; }
    // The only answer that matters here: without a named column there would be no value to fetch
    // and nothing to refuse.
    TMetaDataArray GetAdditionalMetaData() override { return {ObjectColumn(TViewType::vt_Owner)}; }
  } bare;
  EXPECT_THROW(THierarchicalObject::Create(bare, nullptr), EInvalidOperation);
}

// ---------------------------------------------------------------------------
// Computed columns

TEST(HierarchicalObjectTest, ComputedSizeColumns) {
  struct TCase {
    int64_t Size;
    int64_t Allocated;
    int64_t CDSize;
    int64_t CompressionRate;
  };
  // The third number is the size rounded up to full blocks of 2048: 1 gives 2048, 2048 stays, 2049
  // gives 4096, and 0 stays 0. The fourth is the saved share in millionths: (1000 - 250) / 1000 =
  // 0.75 gives 750000. It is 0 when nothing is saved or more is allocated than the size, and an
  // empty file causes no division by zero.
  const TCase cases[] = {
      {1, 4096, 2048, 0}, {2048, 4096, 2048, 0},     {2049, 4096, 4096, 0},
      {0, 0, 0, 0},       {1000, 250, 2048, 750000}, {1000, 1000, 2048, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Size);
    auto item = THierarchicalObject::Create(nullptr);
    item->SetSize(c.Size);
    item->SetAllocated(c.Allocated);
    EXPECT_EQ(item->GetPlainValue(ObjectColumn(TViewType::vt_CDSize)), c.CDSize);
    EXPECT_EQ(item->GetPlainValue(ObjectColumn(TViewType::vt_CompressionRate)), c.CompressionRate);
  }
}

TEST(HierarchicalObjectTest, FileCountAndAverageFileSize) {
  auto folder = THierarchicalObject::Create(nullptr);
  // The 0x10 bit turns the item into a folder. Without it the counts set below would be ignored,
  // as a file counts as one.
  folder->SetValue(ObjectColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
  folder->SetSize(900);
  // With no files the average is defined as 0 instead of dividing by zero; with four it is 900 / 4
  // = 225.
  folder->SetFiles(0);
  EXPECT_EQ(folder->GetPlainValue(ObjectColumn(TViewType::vt_AverageFileSize)), 0);
  folder->SetFiles(4);
  EXPECT_EQ(folder->GetPlainValue(ObjectColumn(TViewType::vt_AverageFileSize)), 225);
  EXPECT_EQ(folder->GetFormattedString(ObjectColumn(TViewType::vt_Files)), "4");
  EXPECT_EQ(folder->GetFormattedString(ObjectColumn(TViewType::vt_FileType)), "Folder");

  auto file = THierarchicalObject::Create(nullptr);
  // The count given to a file is overridden on reading: it was set to 12 and still reads 1.
  file->SetFiles(12);
  EXPECT_EQ(file->GetFiles(), 1);
}

TEST(HierarchicalObjectTest, SizeTotalsAddAndSubtractSizesOnly) {
  auto item = THierarchicalObject::Create(nullptr);
  // Starts the totals from a known 0, so the sums below contain only what is added here.
  item->SetAll(0);
  item->SetFiles(2);
  auto other = TBasicSizeData::Create(0);
  other->SetSize(100);
  other->SetAllocated(4096);
  other->SetFiles(9);
  // Two additions and one subtraction leave exactly one share: 100 + 100 - 100 for the size and
  // 4096 for the allocated size. The other side's 9 files must not appear anywhere.
  item->Add(other);
  item->Add(other);
  item->Subtract(other);
  EXPECT_EQ(item->GetSize(), 100);
  EXPECT_EQ(item->GetAllocated(), 4096);
  // Made a folder only now, because a file would answer 1 and hide whether the stored count of 2
  // had been changed by Add or Subtract.
  item->SetValue(ObjectColumn(TViewType::vt_Attributes), TVariant::FromInt(0x10));
  EXPECT_EQ(item->GetFiles(), 2);
}

// ---------------------------------------------------------------------------
// Setting values

TEST(HierarchicalObjectTest, SetValueParsesAttributesAndKeepsBadValuesAsUnknown) {
  struct TCase {
    TVariant Value;
    TAttributes Expected;
  };
  // Letters combine to bits: R is 0x01 and H is 0x02, so "RH" gives 0x03. One unknown letter
  // spoils the whole text; the valid R in "RQX" is not kept. Negative numbers and Null also become
  // cUnknownAttributes instead of raising an error.
  const TCase cases[] = {
      {TVariant::FromString("RH"), 0x03},
      {TVariant::FromInt(-1), cUnknownAttributes},
      {TVariant::FromInt(0x10), 0x10},
      {TVariant::FromString("RQX"), cUnknownAttributes}, // X is no attribute
      {TVariant::Null(), cUnknownAttributes},
  };
  for (const TCase& c : cases) {
    auto item = THierarchicalObject::Create(nullptr);
    item->SetValue(ObjectColumn(TViewType::vt_Attributes), c.Value);
    EXPECT_EQ(item->GetAttributes(), c.Expected) << VariantToText(c.Value);
  }
}

TEST(HierarchicalObjectTest, PathsFromSetValue) {
  auto root = std::make_shared<TFakeRoot>();
  auto item = THierarchicalObject::Create(root);
  // A full path is split after its last delimiter: the folder part keeps the slash and the rest
  // becomes the name.
  item->SetValue(ObjectColumn(TViewType::vt_FullPath), TVariant::FromString("/data/a/b.txt"));
  EXPECT_EQ(item->GetObjectName(), "b.txt");
  EXPECT_EQ(item->GetPath(), "/data/a/");
  // This read also fills the cached full path, which gives the later checks something stale to
  // catch once folder or name are replaced.
  EXPECT_EQ(item->GetFullPath(), "/data/a/b.txt");

  // An empty folder is ignored, so the folder known so far survives.
  item->SetValue(ObjectColumn(TViewType::vt_PathWithoutName), TVariant::FromString(""));
  EXPECT_EQ(item->GetPath(), "/data/a/");
  // A missing trailing delimiter is added, turning "/data/c" into "/data/c/"; otherwise folder and
  // name would run together in the full path.
  item->SetValue(ObjectColumn(TViewType::vt_PathWithoutName), TVariant::FromString("/data/c"));
  EXPECT_EQ(item->GetPath(), "/data/c/");
  EXPECT_EQ(item->GetFullPath(), "/data/c/b.txt"); // the cached path was dropped
  // Renaming has to drop the cached path just as moving does. The folder stays and only the last
  // part changes.
  item->SetValue(ObjectColumn(TViewType::vt_Name), TVariant::FromString("d.txt"));
  EXPECT_EQ(item->GetFullPath(), "/data/c/d.txt");

  auto bare = THierarchicalObject::Create(nullptr);
  // Without any delimiter the whole text is the name and the folder is empty.
  bare->SetFullPath("lonely");
  EXPECT_EQ(bare->GetObjectName(), "lonely");
  EXPECT_EQ(bare->GetPath(), "");

  auto url = THierarchicalObject::Create(nullptr);
  // For a URL the name is percent-decoded, so "%20" shows as a space.
  url->SetFullPath("https://host/site/My%20File.docx");
  EXPECT_EQ(url->GetObjectName(), "My File.docx");
}

// An access date below the change date is raised to it: cChange - 1000 reads back as cChange. The
// second item shows the limit of the rule, since an access date that was never set stays 0 instead
// of taking over the change date.
TEST(HierarchicalObjectTest, LastAccessIsNeverBeforeTheLastChange) {
  TFakeEntry entry;
  auto item = THierarchicalObject::Create(entry, nullptr);
  item->SetValue(ObjectColumn(TViewType::vt_LastAccess), TVariant::FromInt(cChange - 1000));
  EXPECT_EQ(item->GetLastAccessDate().Date, cChange);

  auto empty = THierarchicalObject::Create(nullptr);
  empty->SetValue(ObjectColumn(TViewType::vt_LastChange), TVariant::FromInt(cChange));
  EXPECT_EQ(empty->GetLastAccessDate().Date, 0); // no root: nothing to ask, stays empty
}

// ---------------------------------------------------------------------------
// Lazy columns

TEST(HierarchicalObjectTest, LazyColumnsAreComputedOnceThroughTheSupplier) {
  TNoAsync noAsync;
  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  root->Answers[static_cast<uint32_t>(TViewType::vt_Owner)] = TVariant::FromString("bob");
  root->Answers[static_cast<uint32_t>(TViewType::vt_LastAccess)] = TVariant::FromInt(cAccess);
  auto item = THierarchicalObject::Create(root);
  item->SetValue(ObjectColumn(TViewType::vt_LastChange), TVariant::FromInt(cChange));

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(item->GetFormattedString(ObjectColumn(TViewType::vt_Owner)), "bob");
    EXPECT_EQ(item->GetLastAccessDate().Date, cAccess);
  }
  EXPECT_EQ(root->QueryCount(TViewType::vt_Owner), 1);
  EXPECT_EQ(root->QueryCount(TViewType::vt_LastAccess), 1);
}

/// Icons by name, as the user interface installs them.
class TNamedIcons : public IFileTypeIcons {
public:
  int GetIconIndex(std::string_view pIconName, std::string_view, int) override {
    return pIconName == "folder" ? 7 : 3;
  }
};

TEST(HierarchicalObjectTest, ImagesComeFromTheCacheElseFromTheKindOfItem) {
  TNoAsync noAsync;
  // The icon source is process-wide, not per item, which is why the test takes it back at its end.
  SetFileTypeIcons(std::make_shared<TNamedIcons>());
  // A marker that no branch produces, to tell "left untouched" from "set to -1". Without a root
  // GetImage returns false and leaves it alone; the failed overlay request below returns false as
  // well but sets -1.
  int index = 42;
  EXPECT_FALSE(THierarchicalObject::Create(nullptr)->GetImage(TImageKind::ikNormal, 16, index));
  EXPECT_EQ(index, 42) << "nothing is set without a root";

  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  auto file = THierarchicalObject::Create(root);
  file->SetValue(ObjectColumn(TViewType::vt_Name), TVariant::FromString("notes.txt"));
  EXPECT_TRUE(file->GetImage(TImageKind::ikSelected, 16, index));
  EXPECT_NE(index, -1) << "the icon of the file's kind when the cache has none";
  // An overlay has no substitute derived from the kind of file, so unlike the normal and selected
  // images it fails when the cache holds none.
  EXPECT_FALSE(file->GetImage(TImageKind::ikOverlay, 16, index));
  EXPECT_EQ(index, -1);

  auto stored = THierarchicalObject::Create(root);
  stored->SetValue(ObjectColumn(TViewType::vt_ImageIndex), TVariant::FromInt(12));
  EXPECT_TRUE(stored->GetImage(TImageKind::ikNormal, 32, index));
  EXPECT_EQ(index, 12) << "a cached index wins";
  // Tests that run later in the same process must not see these icons.
  SetFileTypeIcons(nullptr);
}

TEST(HierarchicalObjectTest, NoQueriesWhileTheRootForbidsThem) {
  TNoAsync noAsync;
  auto root = std::make_shared<TFakeRoot>();
  // Differs from MarkScanned only in the missing rsQueryMetaData, so it is that state which holds
  // the query back. The answer is prepared all the same, to show that it is not fetched.
  root->SetRootState({TRootState::rsScanFinished}); // rsQueryMetaData cleared
  root->Answers[static_cast<uint32_t>(TViewType::vt_LastAccess)] = TVariant::FromInt(cAccess);
  auto item = THierarchicalObject::Create(root);
  EXPECT_EQ(item->GetLastAccessDate().Date, 0);
  EXPECT_EQ(root->QueryCount(TViewType::vt_LastAccess), 0);
}

// The one test that relies on the background path, hence no TNoAsync. The first read starts the
// query, the supplier's answer is stored in the item, and the root is told of the change.
TEST(HierarchicalObjectTest, BackgroundValueReachesTheRootObservers) {
  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  root->Answers[static_cast<uint32_t>(TViewType::vt_Owner)] = TVariant::FromString("carol");
  auto item = THierarchicalObject::Create(root);
  // Off the main thread the value would be computed directly and no notification would need to be
  // awaited, so the rest of the test rests on this condition.
  ASSERT_TRUE(IsMainThread());
  // On the main thread the value is queried in the background.
  (void)item->GetFormattedString(ObjectColumn(TViewType::vt_Owner));
  // Thirty seconds is an upper limit, not a delay: the wait ends as soon as the change is
  // recorded.
  ASSERT_TRUE(root->WaitForChange(std::chrono::seconds(30)));
  std::vector<IHierarchicalObject*> changed = root->Changed();
  ASSERT_EQ(changed.size(), 1u);
  // The root recorded the address of the item's IHierarchicalObject part, so the item is converted
  // to that same interface before the addresses are compared.
  EXPECT_EQ(changed[0], static_cast<IHierarchicalObject*>(item.get()));
  EXPECT_EQ(item->GetFormattedString(ObjectColumn(TViewType::vt_Owner)), "carol");
  // Still one query after the second read, so the text came from the stored value and not from a
  // new question.
  EXPECT_EQ(root->QueryCount(TViewType::vt_Owner), 1);
}

TEST(HierarchicalObjectTest, ChangesAreNotReportedForUninitialisedRootsOrAfterDispose) {
  auto root = std::make_shared<TFakeRoot>(); // 0x201: uninitialised
  auto item = THierarchicalObject::Create(root);
  item->SetValue(ObjectColumn(TViewType::vt_Size), TVariant::FromInt(1));
  EXPECT_TRUE(root->Changed().empty());

  // From here on changes are reported. The count of exactly 1 below also shows that the change
  // made before is not delivered late.
  root->MarkScanned();
  item->SetValue(ObjectColumn(TViewType::vt_Size), TVariant::FromInt(2));
  EXPECT_EQ(root->Changed().size(), 1u);

  // Dispose cuts the link to the root and with it the notifications, so the count stays at 1.
  // Values held by the item can still be set and read, while the protocol prefix, which the root
  // supplies, becomes empty.
  item->Dispose();
  EXPECT_EQ(item->GetRoot(), nullptr);
  item->SetValue(ObjectColumn(TViewType::vt_Size), TVariant::FromInt(3));
  EXPECT_EQ(root->Changed().size(), 1u);
  EXPECT_EQ(item->GetSize(), 3); // copied values still answer
  EXPECT_EQ(item->GetFormattedString(ObjectColumn(TViewType::vt_ProtocolPrefix)), "");
}

// Several threads use a fresh item for the first time at once. They must all get the same cache
// object and complete values, whichever of them creates the cache.
TEST(HierarchicalObjectTest, ConcurrentFirstUsesShareOneCache) {
  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  root->Answers[static_cast<uint32_t>(TViewType::vt_LastAccess)] = TVariant::FromInt(cAccess);
  TFakeEntry entry;
  entry.Folder = "/data/x/";
  auto item = THierarchicalObject::Create(entry, root);
  // Clears the access date copied from the entry, so that reading it has to go through the cache
  // to the root's answer.
  item->SetValue(ObjectColumn(TViewType::vt_LastAccess), TVariant::FromInt(0));

  constexpr int cThreads = 8;
  // Sized before the threads start, and each thread writes only its own slot, so the results need
  // no lock. The joins make them visible to the checks below.
  std::vector<std::shared_ptr<IMetaDataCache>> caches(cThreads);
  std::vector<std::string> paths(cThreads);
  std::vector<int64_t> accesses(cThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < cThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      // Holds each thread back until all eight have started. Without this the first might finish
      // before the last begins, and the race for the cache would hardly occur.
      while (ready.load() < cThreads)
        std::this_thread::yield();
      caches[i] = item->GetMetaDataCache();
      paths[i] = item->GetFullPath();
      accesses[i] = item->GetLastAccessDate().Date;
    });
  for (std::thread& t : threads)
    t.join();
  for (int i = 0; i < cThreads; ++i) {
    EXPECT_EQ(caches[i], caches[0]);
    EXPECT_EQ(paths[i], "/data/x/report.txt");
    EXPECT_EQ(accesses[i], cAccess);
  }
}

// ---------------------------------------------------------------------------
// Placeholders and typed-in paths

TEST(HierarchicalObjectTest, PlaceholderAnswersSetValuesWithoutItsSupplier) {
  TNoAsync noAsync; // the supplier's refusal then reaches the caller
  auto dummy = THierarchicalBaseDummy::Create("/mnt/gone/file.txt", "Device not ready", nullptr);
  EXPECT_EQ(dummy->GetFormattedString(ObjectColumn(TViewType::vt_Error)), "Device not ready");
  EXPECT_EQ(dummy->GetFormattedString(ObjectColumn(TViewType::vt_Name)), "file.txt");
  EXPECT_EQ(dummy->GetFullPath(), "/mnt/gone/file.txt");
  // No trailing delimiter here, unlike the folder of an item copied from an entry, which reads
  // "/data/docs/".
  EXPECT_EQ(dummy->GetFormattedString(ObjectColumn(TViewType::vt_PathWithoutName)), "/mnt/gone");
  EXPECT_EQ(dummy->GetFormattedString(ObjectColumn(TViewType::vt_DisplayPath)), "/mnt/gone/file.txt");

  // Setting a value stores it in the item, so this column no longer depends on the supplier and
  // answers both as number and as text.
  dummy->SetValue(ObjectColumn(TViewType::vt_Size), TVariant::FromInt(77));
  EXPECT_EQ(dummy->GetSize(), 77);
  EXPECT_EQ(dummy->GetFormattedString(ObjectColumn(TViewType::vt_Size)), "77");

  try {
    (void)dummy->GetFormattedString(ObjectColumn(TViewType::vt_Owner));
    FAIL() << "the placeholder's supplier answered a column it cannot know";
  } catch (const EInvalidOperation& e) {
    // The text is compared as a whole, including the description of the column asked for, so
    // changing the wording in the placeholder's supplier means changing it here.
    EXPECT_EQ(std::string(e.what()),
              "Querying meta data for a dummy object is not possible. Use IViewTypeSetter instead "
              "to define a result for viewtype" +
                  TMetaDataColumnHelper::GetDescription(ObjectColumn(TViewType::vt_Owner)));
  }
}

/// A registry whose root creation fails with a chosen exception or hands out
/// a chosen root.
class TFakeRoots : public IScanRoots {
public:
  // Must be set before a path is looked up, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<std::shared_ptr<IHierarchicalRoot>(const std::string&)> OnCreate;
  std::vector<std::string> AskedPaths;

  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> GetEnumerator() override {
    return nullptr;
  }
  void Remove(const std::shared_ptr<IHierarchicalRoot>&) override {}
  std::shared_ptr<IHierarchicalRoot> CreateRootIfNotExists(const std::string& pPath,
                                                           bool) override {
    AskedPaths.push_back(pPath);
    return OnCreate(pPath);
  }
  std::shared_ptr<IHierarchicalRoot> FindRoot(const std::string&) override { return nullptr; }
  int GetCount() override { return 0; }
  std::shared_ptr<IHierarchicalRoot> GetFirst() override { return nullptr; }
};

TEST(HierarchicalObjectTest, TypedPathWhoseRootFailsGivesAPlaceholderForThatPath) {
  struct TCase {
    std::function<void()> Raise;
    int64_t Code;
    std::string Message;
  };
  // An unsupported path type and an invalid path share code 50, and an abort gives 1067. In each
  // case the exception's own message becomes the error text of the item.
  const TCase cases[] = {
      {[] { throw ENotSupportedException("This path type is not supported: x"); }, 50,
       "This path type is not supported: x"},
      {[] { throw EInvalidArgumentValue("bad path"); }, 50, "bad path"},
      {[] { throw EAbort("Operation aborted"); }, 1067, "Operation aborted"},
  };
  for (const TCase& c : cases) {
    auto roots = std::make_shared<TFakeRoots>();
    // Capturing the case by reference is enough, because the registry is used only within this
    // pass of the loop. The return after Raise is not reached, as each Raise throws.
    roots->OnCreate = [&c](const std::string&) -> std::shared_ptr<IHierarchicalRoot> {
      c.Raise();
      return nullptr;
    };
    std::shared_ptr<IHierarchicalObject> item =
        THierarchicalObject::CreateHierarchicalObjectFromPath("/mnt/usb/docs/plan.odt", roots,
                                                              true);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetFullPath(), "/mnt/usb/docs/plan.odt");
    EXPECT_EQ(item->GetObjectName(), "plan.odt");
    EXPECT_EQ(item->GetPlainValue(ObjectColumn(TViewType::vt_ErrorCode)), c.Code);
    EXPECT_EQ(item->GetFormattedString(ObjectColumn(TViewType::vt_Error)), c.Message);
    // No root could be created, so the placeholder has none; the path and name come from the typed
    // text alone.
    EXPECT_EQ(item->GetRoot(), nullptr);
  }
  // Other failures are not the user's path's fault: they pass on.
  auto roots = std::make_shared<TFakeRoots>();
  // An EOSError is not among the kinds turned into a placeholder, so it must leave the call
  // unchanged instead of being shown as a problem with the path.
  roots->OnCreate = [](const std::string&) -> std::shared_ptr<IHierarchicalRoot> {
    throw EOSError("disk on fire");
  };
  EXPECT_THROW(THierarchicalObject::CreateHierarchicalObjectFromPath("/x/y", roots, true),
               EOSError);
}

TEST(HierarchicalObjectTest, TypedPathOnAnInvalidRootGivesAnErrorPlaceholderForThePath) {
  auto root = std::make_shared<TFakeRoot>("/mnt/usb/");
  // The fake's root element is nullptr, so this makes CheckIfValid fail for the root itself,
  // before the typed file is of any concern.
  root->RootElementValid = false;
  auto roots = std::make_shared<TFakeRoots>();
  roots->OnCreate = [root](const std::string&) { return root; };

  std::shared_ptr<IHierarchicalObject> item =
      THierarchicalObject::CreateHierarchicalObjectFromPath("/mnt/usb/docs/plan.odt", roots, true);
  // The placeholder stands for the typed file, not for the drive root.
  EXPECT_EQ(item->GetFullPath(), "/mnt/usb/docs/plan.odt");
  EXPECT_EQ(item->GetPlainValue(ObjectColumn(TViewType::vt_ErrorCode)), 2);
  EXPECT_EQ(item->GetFormattedString(ObjectColumn(TViewType::vt_Error)), GetSystemErrorMessage(2));
  // The concrete type tells the placeholder from an ordinary item carrying an error, which the
  // next test gets for a missing file on a valid root.
  EXPECT_NE(dynamic_cast<THierarchicalBaseDummy*>(item.get()), nullptr);

  // The root is altered as well: it is marked as holding a single item and counts as initialised,
  // but items on it may not query further values.
  TRootStates state = root->GetRootState();
  EXPECT_TRUE(state.Contains(TRootState::rsSingleItem));
  EXPECT_FALSE(state.Contains(TRootState::rsUninitialized));
  EXPECT_FALSE(state.Contains(TRootState::rsQueryMetaData));
}

TEST(HierarchicalObjectTest, TypedPathOnAValidRootGivesAnItemOnThatRoot) {
  auto root = std::make_shared<TFakeRoot>("/mnt/usb/");
  auto roots = std::make_shared<TFakeRoots>();
  roots->OnCreate = [root](const std::string&) { return root; };

  std::shared_ptr<IHierarchicalObject> item =
      THierarchicalObject::CreateHierarchicalObjectFromPath("/mnt/usb/docs/plan.odt", roots, true);
  EXPECT_EQ(item->GetRoot(), root);
  EXPECT_EQ(item->GetFullPath(), "/mnt/usb/docs/plan.odt");
  EXPECT_EQ(item->GetObjectName(), "plan.odt");
  EXPECT_EQ(item->GetPlainValue(ObjectColumn(TViewType::vt_ErrorCode)), 0);
  EXPECT_EQ(dynamic_cast<THierarchicalBaseDummy*>(item.get()), nullptr);

  // A missing file on a valid root: the item, with error 2.
  root->ItemsValid = false;
  std::shared_ptr<IHierarchicalObject> missing =
      THierarchicalObject::CreateHierarchicalObjectFromPath("/mnt/usb/none.txt", roots, true);
  EXPECT_EQ(missing->GetRoot(), root);
  EXPECT_EQ(missing->GetPlainValue(ObjectColumn(TViewType::vt_ErrorCode)), 2);
  EXPECT_EQ(missing->GetFormattedString(ObjectColumn(TViewType::vt_Error)), GetSystemErrorMessage(2));
}

// Parents are made from the path, one part at a time: /data/a/b.txt, /data/a, /data, / and then
// nullptr. The first parent is checked to carry the same root on.
TEST(HierarchicalObjectTest, PlaceholderElementClimbsToItsParentOnTheSameRoot) {
  auto root = std::make_shared<TFakeRoot>();
  auto element = THierarchicalElementDummy::Create("/data/a/b.txt", root);
  EXPECT_EQ(element->GetFolderState(), TFolderStates{TFolderState::fsIsDummyForComparison});

  std::shared_ptr<IHierarchicalElement> parent = element->GetParent();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->GetFullPath(), "/data/a");
  EXPECT_EQ(parent->GetRoot(), root);
  // Skips /data: the first step from /data/a leads there and the second to the top.
  std::shared_ptr<IHierarchicalElement> top = parent->GetParent()->GetParent();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->GetFullPath(), "/");
  EXPECT_EQ(top->GetParent(), nullptr);

  std::shared_ptr<IHierarchicalElement> child;
  // The element exists for comparing paths only. Whatever would need real children, folder states
  // or size totals throws instead of returning something that looks valid.
  EXPECT_THROW(element->GetSubFolder(child, "x", true, {}), ENotImplemented);
  EXPECT_THROW(element->GetEnumeratorFiltered(TRecursionLevel::Full()), ENotImplemented);
  EXPECT_THROW(element->ChangeFolderStatesInterlocked({TFolderState::fsScanning}, {}),
               ENotImplemented);
  EXPECT_THROW(element->AddSizes(TBasicSizeData::Create(1)), ENotImplemented);
  EXPECT_THROW(element->SubSizes(TBasicSizeData::Create(1)), ENotImplemented);
}

TEST(HierarchicalObjectTest, LongHintHasOneCaptionedLinePerColumn) {
  TNoAsync noAsync;
  auto root = std::make_shared<TFakeRoot>();
  root->MarkScanned();
  // Columns the entry does not supply come from these answers. TNoAsync makes them available in
  // the first hint, which would otherwise be built before the values arrive.
  root->Answers[static_cast<uint32_t>(TViewType::vt_DisplayPath)] =
      TVariant::FromString("/data/docs/report.txt");
  root->Answers[static_cast<uint32_t>(TViewType::vt_Owner)] = TVariant::FromString("dave");
  TFakeEntry entry;
  auto item = THierarchicalObject::Create(entry, root);

  std::string hint = item->GetFormattedString(ObjectColumn(TViewType::vt_LongHintText));
  std::vector<std::string> lines;
  size_t start = 0;
  // Collects each line that ends in a separator; the text after the last one is added behind the
  // loop. A trailing newline would thus show up as an additional empty line and break the count of
  // nine.
  for (size_t end; (end = hint.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(hint.substr(start, end - start));
  lines.push_back(hint.substr(start));
  ASSERT_EQ(lines.size(), 9u) << hint;
  std::string pathCaption = TMetaDataColumnHelper::GetDescription(ObjectColumn(TViewType::vt_DisplayPath));
  // The caption, " :" and the padding fill 30 characters together, so the values line up: a
  // caption of 4 characters gets 30 - 4 - 2 = 24 spaces. The expression needs a caption of at most
  // 28 characters, as the unsigned subtraction would wrap beyond that.
  EXPECT_EQ(lines[0], pathCaption + " :" + std::string(30 - pathCaption.size() - 2, ' ') +
                          "/data/docs/report.txt");
  EXPECT_NE(lines[7].find("dave"), std::string::npos);
  EXPECT_NE(hint.back(), '\n');
}

/// A factory of child enumerators that records what it was asked.
class TFakeEnumeratorFactory : public IHierarchicalEnumeratorFactory {
public:
  // Static because the container is given only the type and creates the object itself, leaving the
  // test no instance to set up or inspect. The values outlive a single test.
  static inline std::string AskedPath;
  static inline THierarchicalEnumeratorFlags AskedFlags;
  static inline bool Refuse = false;
  std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, THierarchicalEnumeratorFlags pFlags, bool) override {
    AskedPath = pPath;
    AskedFlags = pFlags;
    if (Refuse)
      throw ENotSupportedException("This path type is not supported: " + pPath);
    throw EOSError("Access is denied.", 5);
  }
};

TEST(HierarchicalObjectTest, ChildEnumeratorComesFromTheRegisteredFactory) {
  auto item = THierarchicalObject::Create(nullptr);
  item->SetFullPath("/data/docs");
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  // A missing factory is an ordinary case and gives no enumerator, not an exception. This has to
  // be checked before the registration below.
  EXPECT_EQ(item->CreateEnumerator({}), nullptr); // no factory registered

  container.RegisterType<IHierarchicalEnumeratorFactory, TFakeEnumeratorFactory>();
  container.Build();
  TFakeEnumeratorFactory::Refuse = true;
  // "Not supported" is turned into nullptr. The path and the flags must have reached the factory
  // unchanged all the same.
  EXPECT_EQ(item->CreateEnumerator({THierarchicalEnumeratorFlag::heoFollowLinks}), nullptr);
  EXPECT_EQ(TFakeEnumeratorFactory::AskedPath, "/data/docs");
  EXPECT_TRUE(
      TFakeEnumeratorFactory::AskedFlags.Contains(THierarchicalEnumeratorFlag::heoFollowLinks));
  // Failures other than "not supported" are the caller's to see.
  TFakeEnumeratorFactory::Refuse = false;
  EXPECT_THROW(item->CreateEnumerator({}), EOSError);
  // The container is global, so the registration is removed for the tests that follow, which may
  // count on no factory being there.
  container.Clear();
}

TEST(HierarchicalObjectTest, VariantValuesAndCopyingAnItemIntoAnother) {
  TFakeEntry entry;
  auto item = THierarchicalObject::Create(entry, nullptr);
  // With 0 stored and no root to ask, the access date is empty; as a variant it must then be Null
  // and not a date at the start of the time scale.
  item->SetValue(ObjectColumn(TViewType::vt_LastAccess), TVariant::FromInt(0));
  auto* provider = static_cast<IVariantMetaDataProvider*>(item.get());

  TVariant size = provider->GetMetaData(ObjectColumn(TViewType::vt_Size));
  ASSERT_EQ(size.Kind(), TVariant::TKind::vkInteger);
  EXPECT_EQ(size.AsInt(), 5000);
  TVariant change = provider->GetMetaData(ObjectColumn(TViewType::vt_LastChange));
  ASSERT_EQ(change.Kind(), TVariant::TKind::vkDate);
  // The date is converted back and compared without its last four digits, that is in milliseconds
  // instead of units of 100 ns, so finer digits lost in the date form do not matter.
  EXPECT_EQ(TVellFileTime::FromDateTime(change.AsDate()).Date / 10000, cChange / 10000);
  EXPECT_EQ(provider->GetMetaData(ObjectColumn(TViewType::vt_LastAccess)).Kind(), TVariant::TKind::vkNull);
  EXPECT_EQ(provider->GetMetaData(ObjectColumn(TViewType::vt_Name)).AsString(), "report.txt");

  // An item is itself an entry another item can be copied from.
  auto copy = THierarchicalObject::Create(*item, nullptr);
  EXPECT_EQ(copy->GetFullPath(), "/data/docs/report.txt");
  EXPECT_EQ(copy->GetSize(), 5000);
  EXPECT_EQ(copy->GetAttributes(), item->GetAttributes());
  EXPECT_EQ(copy->GetCreationDate().Date, cCreation);
}

} // namespace
} // namespace norvane
