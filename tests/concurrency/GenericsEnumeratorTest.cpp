// Tests of the deletion-safe enumerator: snapshot semantics, the state
// machine of MoveNext, sources of every kind, sorting.
#include "concurrency/GenericsEnumerator.h"
#include "EnumeratorTestSupport.h"

#include <gtest/gtest.h>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvane {
namespace {

using testing::Drain;

TEST(GenericsEnumeratorTest, EmptySourceYieldsNothingAndCurrentIsDefault) {
  auto enumerator = TDeletionSafeEnumerator<std::string>::Create(std::vector<std::string>());
  EXPECT_EQ(enumerator->GetCurrent(), "");
  EXPECT_FALSE(enumerator->MoveNext());
  // A failed MoveNext goes back to before the first element, so this call starts a new walk and
  // must again find nothing.
  EXPECT_FALSE(enumerator->MoveNext());
  EXPECT_EQ(enumerator->Current(), "");
}

TEST(GenericsEnumeratorTest, WalksThenReturnsBeforeFirstAndStartsAgain) {
  auto enumerator = TDeletionSafeEnumerator<int>::Create({1, 2, 3});
  EXPECT_EQ(enumerator->GetCurrent(), 0);
  ASSERT_TRUE(enumerator->MoveNext());
  EXPECT_EQ(enumerator->GetCurrent(), 1);
  ASSERT_TRUE(enumerator->MoveNext());
  ASSERT_TRUE(enumerator->MoveNext());
  EXPECT_EQ(enumerator->GetCurrent(), 3);
  // The three elements are used up, so this fourth step returns false and also rewinds the
  // position. That is why Current falls back to the default 0.
  EXPECT_FALSE(enumerator->MoveNext());
  EXPECT_EQ(enumerator->GetCurrent(), 0) << "back before the first element";
  ASSERT_TRUE(enumerator->MoveNext());
  EXPECT_EQ(enumerator->GetCurrent(), 1) << "the next MoveNext starts again";
}

TEST(GenericsEnumeratorTest, CopyIsIndependentOfSourceAndKeepsElementsAlive) {
  std::vector<std::shared_ptr<std::string>> source{std::make_shared<std::string>("a"),
                                                   std::make_shared<std::string>("b")};
  // A weak pointer watches the string without owning it, so expired() shows whether the
  // enumerator's copy is what keeps it alive.
  std::weak_ptr<std::string> watched = source[0];
  auto enumerator = TDeletionSafeEnumerator<std::shared_ptr<std::string>>::Create(source);
  // From here on "a" is owned by the enumerator alone. The element pushed next must not show up in
  // the walk either.
  source.clear();
  source.push_back(std::make_shared<std::string>("added later"));
  ASSERT_FALSE(watched.expired()) << "the copy holds its own reference";
  std::vector<std::string> seen;
  // The conversion to the interface pointer is a temporary that ends with this statement, and the
  // lambda stores strings and not pointers. Otherwise an extra owner would keep "a" alive past the
  // reset below.
  ForEach(std::shared_ptr<IEnumerator<std::shared_ptr<std::string>>>(enumerator),
          [&](const std::shared_ptr<std::string>& p) { seen.push_back(*p); });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  enumerator.reset();
  EXPECT_TRUE(watched.expired()) << "releasing the enumerator releases the copy";
}

TEST(GenericsEnumeratorTest, GetEnumeratorReturnsItselfSoLoopsSharePosition) {
  auto enumerator = TDeletionSafeEnumerator<int>::Create({1, 2, 3, 4});
  std::shared_ptr<IEnumerator<int>> first = enumerator->GetEnumerator();
  EXPECT_EQ(first.get(), static_cast<IEnumerator<int>*>(enumerator.get()));
  ASSERT_TRUE(first->MoveNext());
  // Moves the same object on from 1 to 2, which the next line sees through the other pointer.
  ASSERT_TRUE(enumerator->GetEnumerator()->MoveNext());
  EXPECT_EQ(first->GetCurrent(), 2);
}

TEST(GenericsEnumeratorTest, FromEnumeratorCopiesOnlyTheRemainingElements) {
  auto source = TDeletionSafeEnumerator<int>::Create({1, 2, 3, 4, 5});
  ASSERT_TRUE(source->MoveNext());
  ASSERT_TRUE(source->MoveNext());
  // The source stands on 2 after two steps, and copying begins with its next MoveNext, so 1 and 2
  // are left out.
  auto copy = TDeletionSafeEnumerator<int>::Create(source);
  EXPECT_EQ(Drain<int>(copy), (std::vector<int>{3, 4, 5}));
}

TEST(GenericsEnumeratorTest, NullSourcesGiveEmptyEnumerators) {
  // The typed null pointers choose the overload: first the one for an enumerable, then the one for
  // an enumerator.
  EXPECT_TRUE(Drain<int>(TDeletionSafeEnumerator<int>::Create(std::shared_ptr<IEnumerable<int>>()))
                  .empty());
  EXPECT_TRUE(Drain<int>(TDeletionSafeEnumerator<int>::Create(std::shared_ptr<IEnumerator<int>>()))
                  .empty());
  EXPECT_TRUE(TDeletionSafeEnumerator<int>::CreateEnumerable(nullptr).empty());
}

TEST(GenericsEnumeratorTest, CopiesStandardRangesAndMapPairs) {
  std::list<std::string> list{"x", "y"};
  EXPECT_EQ(Drain<std::string>(TDeletionSafeEnumerator<std::string>::Create(list)),
            (std::vector<std::string>{"x", "y"}));
  std::map<std::string, int> map{{"a", 1}, {"b", 2}};
  // A std::map is walked in key order, so the pairs can be compared by index without sorting.
  auto pairs =
      Drain<TPair<std::string, int>>(TDeletionSafeEnumerator<TPair<std::string, int>>::Create(map));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (TPair<std::string, int>("a", 1)));
  EXPECT_EQ(pairs[1], (TPair<std::string, int>("b", 2)));
}

/// An enumerator written on the adapter base, counting down from a start.
class TCountdown : public TEnumeratorIntf<int> {
public:
  // The start must not be negative, because only reaching exactly 0 ends the countdown.
  explicit TCountdown(int pStart) : fNext(pStart) {}

protected:
  int DoGetCurrent() const override { return fCurrent; }
  bool DoMoveNext() override {
    // fNext stays 0 once it gets there, so a finished countdown keeps returning false and does not
    // start again.
    if (fNext == 0)
      return false;
    // Lets a source fail part way: a start of 15 yields 15 and 14, then throws on the third step.
    if (fNext == 13)
      throw std::runtime_error("unlucky");
    fCurrent = fNext--;
    return true;
  }

private:
  int fNext;
  int fCurrent = 0;
};

TEST(GenericsEnumeratorTest, AdapterEnumeratorIsConsumedThroughTheInterfaces) {
  std::shared_ptr<IEnumerable<int>> source = std::make_shared<TCountdown>(3);
  EXPECT_EQ(Drain<int>(TDeletionSafeEnumerator<int>::Create(source)), (std::vector<int>{3, 2, 1}));
  EXPECT_FALSE(source->GetEnumerator()->MoveNext()) << "the adapter was consumed, it is itself";
}

TEST(GenericsEnumeratorTest, SourceExceptionPropagatesOutOfCreate) {
  std::shared_ptr<IEnumerator<int>> source = std::make_shared<TCountdown>(15);
  // Create reads the whole source before it returns, so the failure surfaces here and not in a
  // later MoveNext.
  EXPECT_THROW(TDeletionSafeEnumerator<int>::Create(source), std::runtime_error);
}

TEST(GenericsEnumeratorTest, SortOrdersTheCopyAndKeepsThePosition) {
  auto enumerator = TDeletionSafeEnumerator<std::string>::Create({"pear", "Apple", "fig"});
  ASSERT_TRUE(enumerator->MoveNext());
  // Without a comparer the strings sort by their own order, in which the capital "A" comes before
  // the small letters.
  enumerator->Sort(nullptr);
  EXPECT_EQ(enumerator->GetCurrent(), "Apple") << "position 0 stays, its element changed";
  // The position is still 0 after the sort. Without this Reset the walk would begin at "fig" and
  // miss "Apple".
  enumerator->Reset();
  EXPECT_EQ(Drain<std::string>(enumerator), (std::vector<std::string>{"Apple", "fig", "pear"}));
  // No Reset is needed here, as the walk above ran to its end and so rewound the enumerator. The
  // lengths 3, 4 and 5 give the expected order.
  enumerator->Sort([](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  EXPECT_EQ(Drain<std::string>(enumerator), (std::vector<std::string>{"fig", "pear", "Apple"}));
}

TEST(GenericsEnumeratorTest, SortWithoutComparerOfUnorderedTypeRaises) {
  struct TNoOrder {
    int value = 0;
  };
  auto enumerator = TDeletionSafeEnumerator<TNoOrder>::Create({TNoOrder{2}, TNoOrder{1}});
  // A type without operator< can still be copied and enumerated. The missing order shows only at
  // run time, when Sort gets no comparer.
  EXPECT_THROW(enumerator->Sort(nullptr), EArgumentNilException);
}

} // namespace
} // namespace norvane
