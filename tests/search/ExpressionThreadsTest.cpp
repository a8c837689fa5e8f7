// One tree evaluated from eight threads at once answers every item exactly
// as one thread does (run under ThreadSanitizer too): lazily built reasons
// and caches are published once and nothing else is written.
#include "ExpressionTestSupport.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "search/Patterns.h"

#include <barrier>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using exprtest::TTestItem;

// Makes items from a fixed start state, so repeated runs of a build test the same data. Names join
// two words, a number below 100 and an extension that may be empty.
std::vector<std::unique_ptr<TTestItem>> MakeItems(size_t pCount) {
  static const char* const kWords[] = {"report",  "Bericht", "ärger", "data", "LOG",
                                       "catalog", "photo",   "notes", "x",    "tmp"};
  static const char* const kExtensions[] = {".txt", ".doc", ".jpg", ".log", ""};
  std::vector<std::unique_ptr<TTestItem>> items;
  items.reserve(pCount);
  uint64_t state = 12345;
  auto next = [&] {
    // The product is meant to wrap modulo 2^64. The shift keeps the upper 31 bits, because the low
    // bits of such a generator repeat after short periods and the small remainders taken below
    // would show it.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  for (size_t i = 0; i < pCount; ++i) {
    const std::string extension = kExtensions[next() % 5];
    const std::string name = std::string(kWords[next() % 10]) + " " + kWords[next() % 10] +
                             std::to_string(next() % 100) + extension;
    const bool folder = next() % 7 == 0;
    // About half the items lend their texts and half copy them, so conditions run through both
    // ways of reading a column.
    auto item = std::make_unique<TTestItem>(next() % 2 == 0);
    // About one size in five is missing; the others run from 0 to 3999, which the limit of 2000 in
    // MakeTree splits roughly in half. About a third of the files carry 0x22, whose bit 0x2
    // MakeTree rules out.
    item->Text(TViewType::vt_Name, name)
        .Text(TViewType::vt_Extension, extension)
        .Text(TViewType::vt_DisplayPath, "/data/" + std::string(kWords[next() % 10]) + "/" + name)
        .Text(TViewType::vt_FullPath, "/data/" + name)
        .Value(TViewType::vt_Size, next() % 5 == 0 ? cNoPlainValue : next() % 4000)
        .Attributes(folder ? 0x10u : (next() % 3 == 0 ? 0x22u : 0x20u))
        .Folder(folder);
    items.push_back(std::move(item));
  }
  return items;
}

// Builds twelve nodes: the root, two nested multi nodes and nine leaves. The tree is flattened and
// then cloned, so what the tests evaluate is a clone.
std::shared_ptr<IExpression> MakeTree() {
  using Op = TStringOperator;
  auto root = std::make_shared<TExpressionAnd>();
  root->Add(std::make_shared<TStringExpression>("r", Op::Contains,
                                                MetaDataColumn(TViewType::vt_Name), false));
  auto either = std::make_shared<TExpressionOr>();
  either->Add(std::make_shared<TStringExpression>("txt", Op::Equals,
                                                  MetaDataColumn(TViewType::vt_Extension), false));
  either->Add(std::make_shared<TSizeExpression>(MetaDataColumn(TViewType::vt_Size),
                                                TOperator::Larger, 2000, false));
  either->Add(std::make_shared<TStringExpression>(TStringExpressionParameters::Create(
      "log", Op::Contains, MetaDataColumn(TViewType::vt_Name), false, true, false)));
  either->Add(std::make_shared<TStringExpression>("*port*.t?t", Op::Matches,
                                                  MetaDataColumn(TViewType::vt_Name), false));
  either->Add(std::make_shared<TStringExpression>("^b.*\\d+$", Op::MatchesRegEx,
                                                  MetaDataColumn(TViewType::vt_Name), false));
  root->Add(either);
  root->Add(std::make_shared<TAttributeExpression>(0x2u, true));
  auto cached = std::make_shared<TExpressionAnd>();
  cached->Add(std::make_shared<TStringExpression>(
      "/data/", Op::StartsWith, MetaDataColumn(TViewType::vt_DisplayPath), false));
  cached->Add(std::make_shared<TFilesAndFoldersExpression>(TFilesFolders::ffFilesOnly));
  root->Add(cached);
  root->Flatten(true);
  return root->Clone();
}

// Reason stays empty for items that do not match, so reasons are compared for matches alone.
struct TAnswer {
  TMatchResultValue Value;
  std::string Reason;
  bool operator==(const TAnswer&) const = default;
};

TEST(ExpressionThreadsTest, EightThreadsGiveTheSameResultsAsOne) {
  RegisterPatternServices(TVellGlobalContainer::Global());
  const auto items = MakeItems(20000);
  const std::shared_ptr<IExpression> reference = MakeTree();
  std::vector<TAnswer> expected;
  expected.reserve(items.size());
  size_t matches = 0;
  for (const auto& item : items) {
    auto result = reference->Matches(*item);
    const bool match = result->Value() == TMatchResultValue::Match;
    matches += match;
    expected.push_back({result->Value(), match ? result->ToString() : std::string{}});
  }
  // Of 20000 items, more than 100 and fewer than 10000 must match. Without these bounds the
  // comparison below could pass on a tree that gives nearly every item the same answer.
  ASSERT_GT(matches, 100u);
  ASSERT_LT(matches, items.size() / 2);

  // A fresh tree, so that every lazy cache is first built under contention.
  const std::shared_ptr<IExpression> tree = MakeTree();
  constexpr size_t kThreads = 8;
  // Rows and elements are all allocated before the threads start. Each thread writes to its own
  // row, so no lock is needed and no vector grows while others are written.
  std::vector<std::vector<TAnswer>> answers(kThreads, std::vector<TAnswer>(items.size()));
  // Holds the threads back until the eighth has arrived, so that they meet the unbuilt caches
  // together. Its count must equal the number of threads started, or they would wait forever.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Each thread walks the items from another starting point.
      for (size_t n = 0; n < items.size(); ++n) {
        // Starting points lie 2500 items apart. Thread 3 begins at 7500, and at n = 15000 it
        // reaches 22500 % 20000 = 2500. Each thread visits every item once and stores the answer
        // under the item's index, so its row lines up with expected.
        const size_t i = (n + t * items.size() / kThreads) % items.size();
        auto result = tree->Matches(*items[i]);
        const bool match = result->Value() == TMatchResultValue::Match;
        answers[t][i] = {result->Value(), match ? result->ToString() : std::string{}};
      }
    });
  }
  // Joining comes before the comparison, because it makes the threads' writes visible here.
  for (auto& thread : threads)
    thread.join();
  for (size_t t = 0; t < kThreads; ++t)
    EXPECT_TRUE(answers[t] == expected) << "thread " << t;
}

TEST(ExpressionThreadsTest, TheValueAnswerAgreesWithTheResultOfEveryNode) {
  RegisterPatternServices(TVellGlobalContainer::Global());
  const auto items = MakeItems(3000);
  const std::shared_ptr<IExpression> tree = MakeTree();
  std::vector<std::shared_ptr<IExpression>> nodes;
  TExpressionHelper::ForEachExpression(
      tree, [&](const std::shared_ptr<IExpression>& pNode) { nodes.push_back(pNode); });
  // Makes sure the walk reached the tree's nodes; with an empty list the loop below would pass
  // without checking anything.
  ASSERT_GT(nodes.size(), 8u);
  // Every collected node is asked on its own, so a leaf is also tested on items for which its
  // parent might never have asked it.
  for (const auto& node : nodes) {
    auto* base = dynamic_cast<TBaseExpression*>(node.get());
    ASSERT_NE(base, nullptr);
    for (const auto& item : items)
      ASSERT_EQ(base->MatchValue(*item), node->Matches(*item)->Value())
          << node->ToInvariantString();
  }
}

} // namespace
} // namespace norvane
