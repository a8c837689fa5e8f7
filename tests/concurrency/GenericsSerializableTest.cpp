// Tests of the settings-value containers that need no storage: Assign with
// its duplicate rule (plain and concurrent, the latter against readers on
// other threads), class names, and the registry that re-creates stored
// objects by name. Reading and writing real settings files is tested with
// the XML storage in tests/settings.
#include "concurrency/GenericsSerializable.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

TEST(GenericsSerializableTest, AssignReplacesTheContentAndStopsAtADuplicate) {
  TSerializableStringIntDictionary plain;
  plain.Add("old", 0);
  plain.Assign(std::map<std::string, int32_t>{{"a", 1}, {"b", 2}});
  EXPECT_EQ((std::map<std::string, int32_t>(plain.begin(), plain.end())),
            (std::map<std::string, int32_t>{{"a", 1}, {"b", 2}}));
  // The key x comes twice with different values, so the result tells which pair won: 1 means the
  // first one stayed, 3 would mean it was overwritten.
  const std::vector<TPair<std::string, int32_t>> withDuplicate = {{"x", 1}, {"y", 2}, {"x", 3}};
  EXPECT_THROW(plain.Assign(withDuplicate), EArgumentException);
  // The pairs a and b are gone too: the size is 2 from x and y alone, so the old content was
  // dropped before the failing pair was reached and is not restored.
  EXPECT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain.at("x"), 1) << "pairs before the duplicate stay";

  TConcurrentSerializableDictionary<std::string, int32_t> concurrent;
  concurrent.Add("old", 0);
  try {
    concurrent.Assign(withDuplicate);
    FAIL() << "no exception";
  } catch (const EArgumentException& e) {
    EXPECT_STREQ(e.what(), "Duplicates not allowed");
  }
  EXPECT_EQ(concurrent.GetCount(), 2u);
  EXPECT_FALSE(concurrent.ContainsKey("old"));
  concurrent.Add("after", 1); // the lock was released on the exceptional path
  EXPECT_EQ(concurrent.GetCount(), 3u);
}

TEST(GenericsSerializableTest, ConcurrentAssignIsSeenWholeByReaders) {
  TConcurrentSerializableDictionary<int32_t, int32_t> dictionary;
  // Keys 0 to 299 split into 150 even and 150 odd ones. The two contents are equal in size and
  // share no key, so a mixture shows in the count of even keys and a half-filled dictionary in the
  // size.
  std::vector<std::pair<int32_t, int32_t>> evens, odds;
  for (int32_t i = 0; i < 300; ++i)
    (i % 2 ? odds : evens).emplace_back(i, i);
  // Filled before the readers start, because a reader that met an empty dictionary would count it
  // as partial.
  dictionary.Assign(evens);
  std::atomic<bool> done{false};
  std::atomic<int> partial{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        auto pairs = dictionary.ToArray();
        size_t evenCount =
            std::count_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.Key % 2 == 0; });
        if (pairs.size() != 150 || (evenCount != 0 && evenCount != 150))
          ++partial;
      }
    });
  // Round 0 assigns the odd keys over the even ones, so each round replaces the whole content.
  for (int round = 0; round < 100; ++round)
    dictionary.Assign(round % 2 ? evens : odds);
  // The readers loop until this is set; joining them first would hang.
  done = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(partial.load(), 0);
}

TEST(GenericsSerializableTest, ClassNamesAreTheStoredTypeNames) {
  EXPECT_EQ(TSerializableStringIntDictionary().ClassName(), "TSerializableStringIntDictionary");
  EXPECT_EQ(TSerializableIntStringDictionary().ClassName(), "TSerializableIntStringDictionary");
  EXPECT_EQ(TSerializableGUIDBooleanDictionary().ClassName(), "TSerializableGUIDBooleanDictionary");
  // The element type is part of the class name, written as System.string for std::string and
  // System.Int64 for int64_t.
  EXPECT_EQ(TSerializableList<std::string>().ClassName(), "TSerializableList<System.string>");
  EXPECT_EQ((TSerializableDictionary<std::string, int64_t>().ClassName()),
            "TSerializableDictionary<System.string,System.Int64>");
}

TEST(GenericsSerializableTest, RegistryCreatesRegisteredClassesByNameWithoutRegardToCase) {
  EXPECT_EQ(TSerializableClassRegistry::Create("TTestRegistryThing"), nullptr);
  TSerializableClassRegistry::Register<TSerializableIntStringDictionary>("TTestRegistryThing");
  auto made = TSerializableClassRegistry::Create("ttestregistrything");
  EXPECT_TRUE(std::dynamic_pointer_cast<TSerializableIntStringDictionary>(made));
  // The first object is still held by made, so the new one cannot get the same address by reuse.
  EXPECT_NE(TSerializableClassRegistry::Create("TTestRegistryThing"), made)
      << "a new object each time";
  EXPECT_EQ(TSerializableClassRegistry::Create(""), nullptr);
  // The registry is reached through static calls and outlives the test, so the entry is taken out
  // again. The third spelling shows that removal ignores case too.
  TSerializableClassRegistry::Unregister("TTESTREGISTRYTHING");
  EXPECT_EQ(TSerializableClassRegistry::Create("TTestRegistryThing"), nullptr);
  EXPECT_THROW(TSerializableClassRegistry::Register("TNull", nullptr), EArgumentNilException);
}

} // namespace
} // namespace norvane
