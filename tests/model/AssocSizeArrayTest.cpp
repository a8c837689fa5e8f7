// Size arrays by text key: key folding, empty keys, the cache of non-empty
// keys under concurrent adds, array arithmetic, texts, colours and groups.
#include "model/metadata/AssocSizeArray.h"

#include "foundation/ItemModelTypes.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileTypeGroups.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

// Adds items with known figures to size arrays and checks the totals, keys, texts and colours that
// come back, first on one thread, then with real settings, file-type groups and competing threads.
// TSizedItem supplies the figures that AddItem collects under a key, and Own names the column to
// read back. GetKeys(true) answers from a cached list of keys with non-zero totals, so several
// tests read it, change the array and read it again. The last test uses TArrayGate, TPausingTotal
// and TPausingItem to force one exact interleaving of an add and a rebuild of that list.
TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

/// An item with a size, an allocated size and a file count.
class TSizedItem : public IMetaDataFormatter {
public:
  TSizedItem(int64_t pSize, int64_t pAllocated, int64_t pFiles)
      : fSize(pSize), fAllocated(pAllocated), fFiles(pFiles) {}
  std::string GetFormattedString(const TShellColumnId&) override { return {}; }
  // Each known column goes through Read, which lets TPausingItem hold an add halfway. Any other
  // column counts as 0.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == Own(TViewType::vt_Size))
      return Read(fSize);
    if (pColumn == Own(TViewType::vt_Allocated))
      return Read(fAllocated);
    if (pColumn == Own(TViewType::vt_Files))
      return Read(fFiles);
    return 0;
  }

protected:
  virtual int64_t Read(int64_t pValue) { return pValue; }

private:
  int64_t fSize, fAllocated, fFiles;
};

// An item given only a size still counts as one file, with nothing allocated.
std::shared_ptr<IMetaDataFormatter> Item(int64_t pSize, int64_t pAllocated = 0,
                                         int64_t pFiles = 1) {
  return std::make_shared<TSizedItem>(pSize, pAllocated, pFiles);
}

// For checks on more than one key, so that they don't depend on the order in which GetKeys lists
// them.
std::vector<std::string> Sorted(std::vector<std::string> pKeys) {
  std::sort(pKeys.begin(), pKeys.end());
  return pKeys;
}

/// A one-shot gate: Wait blocks until Open.
class TArrayGate {
public:
  // The flag is set under the lock, so a waiter cannot find it false and then miss the
  // notification. It is never reset, so a Wait that comes after Open returns at once.
  void Open() {
    {
      std::lock_guard lock(fLock);
      fOpen = true;
    }
    fChanged.notify_all();
  }
  void Wait() {
    std::unique_lock lock(fLock);
    // The time limit turns a lost wake-up into a test failure instead of a hang. ASSERT_TRUE
    // leaves only this method, so the caller goes on after a time-out. The predicate covers
    // spurious wake-ups and a gate that is already open.
    ASSERT_TRUE(fChanged.wait_for(lock, std::chrono::seconds(30), [&] { return fOpen; }));
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fOpen = false;
};

TEST(AssocSizeArrayTest, ExtensionKeysFoldToLowerCaseAndKeepTheFirstSpellingAsName) {
  auto array = std::make_shared<TExtensionSizeArray>();
  array->AddItem(".TXT", Item(100, 4096, 1));
  array->AddItem(".txt", Item(50, 4096, 1));

  EXPECT_EQ(array->GetKeys(false), std::vector<std::string>{".txt"});
  std::shared_ptr<IBasicSizeData> total;
  // The lookup folds its argument too: a third spelling finds the one total that holds both items,
  // 100 + 50 = 150 in size and 4096 + 4096 = 8192 allocated.
  ASSERT_TRUE(array->TryGetValue(".TxT", total));
  EXPECT_EQ(total->GetSize(), 150);
  EXPECT_EQ(total->GetAllocated(), 8192);
  EXPECT_EQ(total->GetFiles(), 2);
  EXPECT_EQ(total->GetFormattedString(Own(TViewType::vt_Name)), ".TXT");
  EXPECT_EQ(array->GetKeyPattern(".txt"), "*.txt");
}

TEST(AssocSizeArrayTest, EmptyKeyIsTheDotForExtensionsAndTheNoneTextOtherwise) {
  auto extensions = std::make_shared<TExtensionSizeArray>();
  extensions->AddItem("", Item(10));
  // The empty extension is stored under "."; "(none)" is only its display text. The plain array
  // below stores "(none)" as the key itself.
  EXPECT_EQ(extensions->GetKeys(false), std::vector<std::string>{"."});
  EXPECT_EQ(
      extensions->GetFormattedString(".", Own(TViewType::vt_Name), TSizeFormat::Default(), nullptr),
      "(none)");
  EXPECT_EQ(extensions->GetValue(".", Own(TViewType::vt_Size), nullptr), 10);

  auto plain = std::make_shared<TCustomAssocSizeArray>();
  plain->AddItem("", Item(10));
  EXPECT_EQ(plain->GetKeys(false), std::vector<std::string>{"(none)"});
  // Reading with an empty key is mapped to "(none)" just as adding is, so callers need not know
  // the stored form.
  EXPECT_EQ(plain->GetValue("", Own(TViewType::vt_Size), nullptr), 10);
  // Keys are kept as given without aoToLower.
  plain->AddItem("Bob", Item(1));
  std::shared_ptr<IBasicSizeData> total;
  EXPECT_FALSE(plain->TryGetValue("bob", total));
  EXPECT_EQ(total, nullptr);
  EXPECT_TRUE(plain->TryGetValue("Bob", total));
}

TEST(AssocSizeArrayTest, NonEmptyKeysLeaveOutZeroTotalsAndFollowEveryChange) {
  auto array = std::make_shared<TExtensionSizeArray>();
  array->AddItem(".a", Item(5));
  array->GetSizeData(".zero"); // created empty
  EXPECT_EQ(Sorted(array->GetKeys(false)), (std::vector<std::string>{".a", ".zero"}));
  // This read fills the cache, so the steps after it show whether an add, a replaced total and
  // Clear each renew it.
  EXPECT_EQ(array->GetKeys(true), std::vector<std::string>{".a"});
  EXPECT_EQ(array->GetCount(true), 1);
  EXPECT_EQ(array->GetCount(false), 2);

  array->AddItem(".b", Item(7));
  EXPECT_EQ(Sorted(array->GetKeys(true)), (std::vector<std::string>{".a", ".b"}));
  // Replacing the 5 with a zero total takes the key out of the non-empty list.
  array->SetSizeData(".a", TBasicSizeData::Create(0));
  EXPECT_EQ(array->GetKeys(true), std::vector<std::string>{".b"});

  array->Clear();
  EXPECT_TRUE(array->GetKeys(true).empty());
  EXPECT_TRUE(array->GetKeys(false).empty());
  EXPECT_TRUE(array->IsEmpty());
}

TEST(AssocSizeArrayTest, SetSizeDataRefusesNullAndChangesNothing) {
  auto array = std::make_shared<TCustomAssocSizeArray>();
  array->AddItem("k", Item(3));
  // A try block instead of EXPECT_THROW, because the message with its key is checked as well.
  try {
    array->SetSizeData("k", nullptr);
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(e.what(), "The content of a size array must not be nil. Index: k");
  }
  // The refusal must come before anything is stored: the earlier total of 3 is still there.
  EXPECT_EQ(array->GetValue("k", Own(TViewType::vt_Size), nullptr), 3);
}

TEST(AssocSizeArrayTest, ArraysAddSubtractAndCopyKeyByKey) {
  auto first = std::make_shared<TExtensionSizeArray>();
  first->AddItem(".Doc", Item(100, 200, 1));
  first->AddItem(".log", Item(10, 20, 1));
  auto second = std::make_shared<TExtensionSizeArray>();
  second->AddItem(".log", Item(5, 10, 2));

  // Keys on both sides are summed (.log: 5 + 10 = 15), and keys that only the source has are
  // created. The display name comes along, so .doc still shows as ".Doc".
  second->AddArray(first);
  EXPECT_EQ(second->GetValue(".log", Own(TViewType::vt_Size), nullptr), 15);
  EXPECT_EQ(second->GetValue(".doc", Own(TViewType::vt_Files), nullptr), 1);
  EXPECT_EQ(second->GetSizeData(".doc")->GetFormattedString(Own(TViewType::vt_Name)), ".Doc");

  // Subtracting an equal array leaves the keys with empty totals.
  auto copy = std::make_shared<TExtensionSizeArray>();
  copy->Assign(first);
  copy->SubtractArray(first);
  EXPECT_EQ(Sorted(copy->GetKeys(false)), (std::vector<std::string>{".doc", ".log"}));
  EXPECT_TRUE(copy->GetKeys(true).empty());
  // IsEmpty goes by the totals, not by the number of keys: two keys are still present here.
  EXPECT_TRUE(copy->IsEmpty());

  // A copy is independent of its source.
  auto clone = first->Clone();
  first->AddItem(".doc", Item(1));
  EXPECT_EQ(clone->GetValue(".doc", Own(TViewType::vt_Size), nullptr), 100);
  EXPECT_EQ(clone->GetSizeData(".doc")->GetFormattedString(Own(TViewType::vt_Name)), ".Doc");

  // Subtracting an array from itself removes the keys as well, unlike subtracting an equal but
  // separate array above, which leaves them with zero totals.
  first->SubtractArray(first);
  EXPECT_TRUE(first->GetKeys(false).empty());
  // Assigning null clears the array and is no error.
  second->Assign(nullptr);
  EXPECT_TRUE(second->GetKeys(false).empty());

  // The base class does not support Clone; TExtensionSizeArray does, as used above.
  EXPECT_THROW(std::make_shared<TCustomAssocSizeArray>()->Clone(), ENotImplemented);
}

TEST(AssocSizeArrayTest, TwoArraysAssignedToEachOtherAtOnceDoNotDeadlock) {
  auto left = std::make_shared<TExtensionSizeArray>();
  auto right = std::make_shared<TExtensionSizeArray>();
  for (int i = 0; i < 50; ++i) {
    left->AddItem(".l" + std::to_string(i), Item(i + 1));
    right->AddItem(".r" + std::to_string(i), Item(i + 1));
  }
  // The two threads add in opposite directions. If AddArray held one array's lock while waiting
  // for the other's, each thread could block the other and the joins below would never return.
  std::thread a([&] {
    for (int i = 0; i < 20; ++i)
      left->AddArray(right);
  });
  std::thread b([&] {
    for (int i = 0; i < 20; ++i)
      right->AddArray(left);
  });
  a.join();
  b.join();
  // Each side created the other's keys while the other read it.
  EXPECT_EQ(left->GetKeys(false).size(), 100u);
  // Only the key counts are checked, 50 own and 50 taken over, since the sums depend on how the
  // rounds interleave.
  EXPECT_EQ(right->GetKeys(false).size(), 100u);
}

TEST(AssocSizeArrayTest, ValuesOfMissingKeysAreZeroWithoutCreatingThem) {
  auto array = std::make_shared<TExtensionSizeArray>();
  EXPECT_EQ(array->GetValue(".none", Own(TViewType::vt_Size), nullptr), 0);
  // GetKeys(false) also lists keys with zero totals, so an empty answer shows that the read stored
  // nothing.
  EXPECT_TRUE(array->GetKeys(false).empty());
  // A column outside the text table asks the total, which is created.
  array->GetFormattedString(".made", Own(TViewType::vt_Wasted), TSizeFormat::Bytes(), nullptr);
  EXPECT_EQ(array->GetKeys(false), std::vector<std::string>{".made"});
}

TEST(AssocSizeArrayTest, TextsAndChartValuesByColumn) {
  auto array = std::make_shared<TExtensionSizeArray>();
  array->AddItem(".bin", Item(2048, 4096, 1234));
  const TSizeFormat bytes = TSizeFormat::Bytes();
  EXPECT_EQ(array->GetFormattedString(".bin", Own(TViewType::vt_Size), bytes, nullptr),
            TSizeFormatHelper::FormatSize(bytes, 2048));
  EXPECT_EQ(array->GetFormattedString(".bin", Own(TViewType::vt_Title), bytes, nullptr), ".bin");
  EXPECT_EQ(array->GetFormattedString(".bin", Own(TViewType::vt_Files), bytes, nullptr),
            FormatThousands(1234, {}));
  // Chart values of size columns are scaled to the format's unit: 4096 / 1024 = 4.0. The file
  // count below is not scaled, and a name has no number to chart, so that column raises an
  // exception.
  EXPECT_DOUBLE_EQ(array->GetChartValue(".bin", Own(TViewType::vt_Allocated),
                                        TSizeFormat::Create(TSizeUnit::suKilo), nullptr),
                   4.0);
  EXPECT_DOUBLE_EQ(array->GetChartValue(".bin", Own(TViewType::vt_Files), bytes, nullptr), 1234.0);
  EXPECT_THROW(array->GetChartValue(".bin", Own(TViewType::vt_Name), bytes, nullptr),
               EUnknownEnumException);
}

TEST(AssocSizeArrayTest, SortedKeysPutTheLargestTotalFirst) {
  auto array = std::make_shared<TExtensionSizeArray>();
  array->AddItem(".mid", Item(50));
  array->AddItem(".big", Item(500));
  array->AddItem(".small", Item(5));
  array->GetSizeData(".empty");
  // The key with the zero total is left out of the sorted list.
  EXPECT_EQ(TCustomAssocSizeArray::GetKeysSorted(array, Own(TViewType::vt_Size)),
            (std::vector<std::string>{".big", ".mid", ".small"}));
  // The comparer and CompareKeys have opposite signs: the comparer answers below zero when the
  // first key is larger, which puts large totals first, while CompareKeys answers 1 for the same
  // case.
  const TCustomAssocSizeArray::TSizeArrayComparer bySize(array, Own(TViewType::vt_Size));
  EXPECT_LT(bySize.Compare(".big", ".mid"), 0);
  EXPECT_GT(bySize.Compare(".small", ".mid"), 0);
  EXPECT_EQ(array->CompareKeys(".big", ".small", Own(TViewType::vt_Size)), 1);
  EXPECT_EQ(array->CompareKeys(".small", ".big", Own(TViewType::vt_Size)), -1);
  EXPECT_EQ(array->CompareKeys(".big", ".big", Own(TViewType::vt_Size)), 0);
}

// --- Colours ------------------------------------------------------------------------------

TEST(AssocSizeArrayTest, ColourIndexIsTheUnsignedHashModuloTheListForEveryHash) {
  // Fixed values pin the hash, because it picks the colour of every key without a custom one: a
  // changed hash would recolour existing charts.
  EXPECT_EQ(TCustomAssocSizeArray::KeyHash("abc"), 0x1A47E90Bu);
  EXPECT_EQ(TCustomAssocSizeArray::KeyHash(""), 2166136261u);

  // Thirteen colours that differ in their red part, so a wrong index gives a visibly wrong colour.
  std::vector<TColor> colors;
  for (int i = 0; i < 13; ++i)
    colors.push_back(RGBColor(static_cast<uint8_t>(i), 0, 0));
  // "dkkw" + U+2FAA hashes to 0x80000000, whose absolute value as a signed
  // number does not exist: the unsigned form takes entry 2^31 mod 13 = 11.
  const std::string lowest = "dkkw\xE2\xBE\xAA";
  // Stops the test if the text no longer hits this hash, as the next check would then cover only
  // an ordinary value.
  ASSERT_EQ(TCustomAssocSizeArray::KeyHash(lowest), 0x80000000u);
  EXPECT_EQ(TCustomAssocSizeArray::GetColorForKey(lowest, nullptr, colors), colors[11]);

  for (const char* key : {"abc", ".txt", "", "user"}) {
    SCOPED_TRACE(key);
    const TColor color = TCustomAssocSizeArray::GetColorForKey(key, nullptr, colors);
    EXPECT_EQ(color, colors[TCustomAssocSizeArray::KeyHash(key) % 13]);
    EXPECT_EQ(TCustomAssocSizeArray::GetColorForKey(key, nullptr, colors), color);
  }

  TCustomColorDictionary custom;
  custom[".txt"] = RGBColor(1, 2, 3);
  // A custom colour wins over the hashed one. The key "abc" below has none, so it falls through to
  // the colour list, and an empty list has no entry to give.
  EXPECT_EQ(TCustomAssocSizeArray::GetColorForKey(".txt", &custom, colors), RGBColor(1, 2, 3));
  EXPECT_THROW(TCustomAssocSizeArray::GetColorForKey("abc", &custom, {}),
               EArgumentOutOfRangeException);
}

// --- With the settings -----------------------------------------------------------------------

class AssocSizeArraySettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test runs at the same time out of each other's folder.
    fFolder =
        std::filesystem::temp_directory_path() / ("norvane-sizearrays-" + std::to_string(getpid()));
    std::filesystem::create_directories(fFolder);
    RegisterSettingsClasses();
    // The stores are redirected before the options are created, so that the options work on the
    // temporary folder and not on the user's own settings.
    TRegistry::SetStoreFolders((fFolder / "user").string(), (fFolder / "machine").string());
    fOptions = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
        (fFolder / "Settings.xml").string(), TSaveBeforeDestroy::sbdNever, 0, false));
  }
  void TearDown() override {
    // The options are released first, while the stores and the folder they were created with are
    // still in place.
    fOptions.reset();
    TRegistry::SetStoreFolders({}, {});
    std::filesystem::remove_all(fFolder);
  }

  std::filesystem::path fFolder;
  std::shared_ptr<TVELLDiskSpaceGlobalOptions> fOptions;
};

TEST_F(AssocSizeArraySettingsTest, PercentIsTheShareOfTheParentInTheSettingsColumn) {
  ASSERT_EQ(TCustomAssocSizeArray::PercentColumn(), fOptions->GetDefaultViewTypeForPercent());
  auto array = std::make_shared<TExtensionSizeArray>();
  array->AddItem(".a", Item(25, 25, 1));
  auto parent = TBasicSizeData::Create(100);
  // The same share comes in three scales: 25 of 100 is 250000 as a plain value (percent times
  // 10,000), 25.0 in the text and 0.25 as a chart value.
  EXPECT_EQ(array->GetValue(".a", Own(TViewType::vt_Percent), parent), 250000);
  TSizeFormat twoDecimals = TSizeFormat::Create(TSizeUnit::suAuto, 2, TIncludeUnit::iuSizeValues);
  EXPECT_EQ(array->GetFormattedString(".a", Own(TViewType::vt_Percent), twoDecimals, parent),
            FormatPercent(25.0, 2, true));
  EXPECT_NEAR(array->GetChartValue(".a", Own(TViewType::vt_Percent), twoDecimals, parent), 0.25,
              1e-9);
  // Other columns accept a missing parent, but a share cannot be formed without one, so this
  // raises an exception instead of answering 0.
  EXPECT_THROW(array->GetValue(".a", Own(TViewType::vt_Percent), nullptr), EArgumentNilException);
}

TEST_F(AssocSizeArraySettingsTest, ColourComesFromTheSettingsChartColours) {
  fOptions->ResetChartColors();
  const auto& colors = *fOptions->GetChartColor();
  // Entry 11 is 2^31 mod 13, so the check below holds only for a list of exactly thirteen colours.
  ASSERT_EQ(colors.size(), 13u);
  const std::string lowest = "dkkw\xE2\xBE\xAA";
  EXPECT_EQ(TCustomAssocSizeArray::GetColorForKey(lowest), colors[11]);
  (*fOptions->GetCustomSliceColors())[lowest] = RGBColor(9, 9, 9);
  // The custom colour was set after the first lookup and takes effect at once, so the earlier
  // answer must not be remembered.
  EXPECT_EQ(TCustomAssocSizeArray::GetColorForKey(lowest), RGBColor(9, 9, 9));
}

// --- File-type groups ------------------------------------------------------------------------

TEST(AssocSizeArrayTest, KeysAreGroupedIntoOrdinaryGroupsOrElseTheCatchAll) {
  TFileTypeGroups groups;
  groups.AddGroup("A", "*.txt", "", "");
  groups.AddGroup("B", "*.txt;*.log", "", "");
  groups.AddGroup("C", "*", "", "");
  auto array = std::make_shared<TExtensionSizeArray>();
  array->AddItem(".txt", Item(10));
  array->AddItem(".log", Item(20));
  array->AddItem(".exe", Item(40));
  array->GetSizeData(".dll"); // empty

  std::vector<std::tuple<std::string, int, bool>> calls;
  // The callback hears of .txt twice, as both A and B match it: first with false, then with true
  // for the repeat. Group C gets only .exe, because its "*" takes just the keys that no other
  // group matched. The empty .dll is not reported.
  TCustomAssocSizeArray::FillCustomAssocSizeArrayGrouped(
      array, groups,
      [&](const std::string& pKey, int pGroup, bool pAlready) {
        calls.emplace_back(pKey, pGroup, pAlready);
      },
      true);
  // The order of the calls is not part of the check.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls,
            (std::vector<std::tuple<std::string, int, bool>>{
                {".exe", 2, false}, {".log", 1, false}, {".txt", 0, false}, {".txt", 1, true}}));

  const TShellColumnId size = Own(TViewType::vt_Size);
  // The groups give 10, 10 + 20 = 30 and 40. Together that is 80, more than the array's 70,
  // because .txt counts in both A and B.
  EXPECT_EQ(TExtensionSizeArray::CalculateSizeDataForGroup(array, *groups.GetItem(0), groups, size),
            10);
  EXPECT_EQ(TExtensionSizeArray::CalculateSizeDataForGroup(array, *groups.GetItem(1), groups, size),
            30);
  EXPECT_EQ(TExtensionSizeArray::CalculateSizeDataForGroup(array, *groups.GetItem(2), groups, size),
            40);
}

// --- Several threads -------------------------------------------------------------------------

TEST(AssocSizeArrayTest, ConcurrentAddsLoseNothingAndReadersSeeWholeKeys) {
  auto array = std::make_shared<TExtensionSizeArray>();
  constexpr int cThreads = 4;
  constexpr int cAdds = 2000;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < cThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < cAdds; ++i) {
        // Alternating spellings make all threads compete for one folded key, while the next line
        // gives each thread a key of its own.
        array->AddItem(i % 2 ? ".Shared" : ".shared", Item(3, 4, 1));
        array->AddItem(".own" + std::to_string(t), Item(1, 1, 1));
      }
    });
  std::thread reader([&] {
    while (!stop.load()) {
      // Figures only grow in this test, so a key listed as non-empty must already show a file
      // count. A 0 would mean that the key was listed before its item was fully added.
      for (const std::string& key : array->GetKeys(true))
        EXPECT_GT(array->GetValue(key, Own(TViewType::vt_Files), nullptr), 0);
      array->GetFormattedString(".shared", Own(TViewType::vt_Size), TSizeFormat::Bytes(), nullptr);
    }
  });
  for (auto& thread : threads)
    thread.join();
  // The reader is stopped only after all writers have ended, so it runs alongside them to their
  // last add.
  stop = true;
  reader.join();

  // 4 threads with 2000 adds each make 8000 items: size 24000, allocated 32000 and 8000 files. A
  // lost update would leave a smaller number.
  EXPECT_EQ(array->GetValue(".shared", Own(TViewType::vt_Size), nullptr), 3LL * cThreads * cAdds);
  EXPECT_EQ(array->GetValue(".shared", Own(TViewType::vt_Allocated), nullptr),
            4LL * cThreads * cAdds);
  EXPECT_EQ(array->GetValue(".shared", Own(TViewType::vt_Files), nullptr), 1LL * cThreads * cAdds);
  EXPECT_EQ(array->GetKeys(true).size(), 1u + cThreads);
  for (int t = 0; t < cThreads; ++t)
    EXPECT_EQ(array->GetValue(".own" + std::to_string(t), Own(TViewType::vt_Files), nullptr),
              cAdds);
}

/// A total that, once armed, stops in GetSize after reading its size until
/// the test lets it go: the rebuild of the key cache is then caught between
/// reading a total and finishing.
class TPausingTotal : public TNamedSizeData {
public:
  using TNamedSizeData::TNamedSizeData;
  // The size is read before the pause, so after the release the caller still gets the old figure.
  // The exchange disarms the trap, so only one call stops and later ones pass straight through.
  int64_t GetSize() const override {
    const int64_t value = TNamedSizeData::GetSize();
    if (fArmed.exchange(false)) {
      fReached.Open();
      fRelease.Wait();
    }
    return value;
  }
  // Mutable because GetSize is const. It starts disarmed, so storing the total in the array cannot
  // trigger the pause.
  mutable std::atomic<bool> fArmed{false};
  mutable TArrayGate fReached, fRelease;
};

/// An item that stops while its sizes are read, after AddItem found its total.
class TPausingItem : public TSizedItem {
public:
  TPausingItem() : TSizedItem(100, 0, 0) {}
  TArrayGate fReached, fRelease;

protected:
  // Only the first figure read stops, before its value is handed back, so the total is still
  // unchanged at that moment. The remaining columns are read without a pause.
  int64_t Read(int64_t pValue) override {
    if (!fPaused.exchange(true)) {
      fReached.Open();
      fRelease.Wait();
    }
    return pValue;
  }

private:
  std::atomic<bool> fPaused{false};
};

TEST(AssocSizeArrayTest, AnAddDuringARebuildOfTheKeyCacheIsNotLost) {
  auto array = std::make_shared<TCustomAssocSizeArray>();
  auto total = std::make_shared<TPausingTotal>("k");
  // Storing the total beforehand makes AddItem find this one instead of creating its own, and the
  // test keeps a pointer to arm it.
  array->SetSizeData("k", total);
  auto item = std::make_shared<TPausingItem>();

  // The adder has its total and waits inside reading the item.
  std::thread adder([&] { array->AddItem("k", item); });
  // The trap in the total is armed only after this point, so that the adder cannot be the one to
  // run into it.
  item->fReached.Wait();
  // The rebuild reads the still empty total and waits there.
  total->fArmed = true;
  std::vector<std::string> during;
  std::thread rebuilder([&] { during = array->GetKeys(true); });
  // Once this returns, the trap is used up and the rebuilder holds a size of 0, so the adder can
  // read the total freely when it goes on.
  total->fReached.Wait();
  // The add completes (figures and invalidation) while the rebuild runs.
  item->fRelease.Open();
  // The add must be completely finished before the rebuild may go on, or its invalidation might
  // not fall inside the rebuild.
  adder.join();
  total->fRelease.Open();
  rebuilder.join();

  // The rebuild had read 0 before the add, so its own answer may leave out the key.
  EXPECT_TRUE(during.empty());
  EXPECT_EQ(total->GetSize(), 100);
  // This fails if the rebuild stored its outdated list as valid: the key would stay missing
  // although its total is 100.
  EXPECT_EQ(array->GetKeys(true), std::vector<std::string>{"k"});
  EXPECT_FALSE(array->IsEmpty());
}

} // namespace
} // namespace norvane
