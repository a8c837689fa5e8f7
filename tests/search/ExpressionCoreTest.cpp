// The tree core: AND/OR answers and short-circuits, costs, flattening,
// combination, equality, activation, cached results, the visitor and the
// operator vocabulary.
#include "ExpressionTestSupport.h"
#include "platform/Exceptions.h"
#include "search/ExpressionsColumns.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using exprtest::Fixed;
using exprtest::TTestItem;
using V = TMatchResultValue;

// Adds the children through Add in the order given and does not flatten or sort them, so the tests
// decide on nesting and position themselves.
std::shared_ptr<TExpressionAnd> And(std::initializer_list<std::shared_ptr<IExpression>> pSubs) {
  auto node = std::make_shared<TExpressionAnd>();
  for (const auto& sub : pSubs)
    node->Add(sub);
  return node;
}

std::shared_ptr<TExpressionOr> Or(std::initializer_list<std::shared_ptr<IExpression>> pSubs) {
  auto node = std::make_shared<TExpressionOr>();
  for (const auto& sub : pSubs)
    node->Add(sub);
  return node;
}

// Switches off the very object it is given and returns the same pointer, not a copy. A test that
// uses the expression again later still has it inactive.
std::shared_ptr<IExpression> Inactive(std::shared_ptr<IExpression> pExpression) {
  pExpression->SetActive(false);
  return pExpression;
}

// An AND hands on the value of its first failing child: NeverMatch in front gives NeverMatch, but
// after a NoMatch the later NeverMatch is not reached. An OR may say NeverMatch only if each of
// its children said so. An inactive child was not asked, so its presence weakens the answer to
// NoMatch, while an empty OR has no child to object and stays at NeverMatch.
TEST(ExpressionCoreTest, AndAndOrAnswerByTheirRules) {
  TTestItem item;
  struct TCase {
    const char* Name;
    std::shared_ptr<IExpression> Tree;
    V Expected;
  } cases[] = {
      {"empty AND", And({}), V::NoMatch},
      {"AND of inactive only", And({Inactive(Fixed(V::Match))}), V::NoMatch},
      {"AND all match", And({Fixed(V::Match), Fixed(V::Match)}), V::Match},
      {"AND passes NeverMatch of first failure", And({Fixed(V::NeverMatch), Fixed(V::Match)}),
       V::NeverMatch},
      {"AND NoMatch before NeverMatch", And({Fixed(V::NoMatch), Fixed(V::NeverMatch)}), V::NoMatch},
      {"empty OR", Or({}), V::NeverMatch},
      {"OR of inactive only", Or({Inactive(Fixed(V::Match))}), V::NoMatch},
      {"OR all NeverMatch", Or({Fixed(V::NeverMatch), Fixed(V::NeverMatch)}), V::NeverMatch},
      {"OR NeverMatch with an inactive one",
       Or({Fixed(V::NeverMatch), Inactive(Fixed(V::NeverMatch))}), V::NoMatch},
      {"OR one match", Or({Fixed(V::NoMatch), Fixed(V::Match)}), V::Match},
  };
  for (const auto& testCase : cases)
    EXPECT_EQ(testCase.Tree->Matches(item)->Value(), testCase.Expected) << testCase.Name;
}

// The fake leaves count their evaluations, so zero calls proves that the later child was skipped
// and not merely ignored. Ordering children by cost pays off only because of this.
TEST(ExpressionCoreTest, AndStopsAtFirstFailureAndOrAtFirstMatch) {
  TTestItem item;
  auto afterFailure = Fixed(V::Match);
  And({Fixed(V::NoMatch), afterFailure})->Matches(item);
  EXPECT_EQ(afterFailure->Calls(), 0);
  auto afterMatch = Fixed(V::Match);
  Or({Fixed(V::Match), afterMatch})->Matches(item);
  EXPECT_EQ(afterMatch->Calls(), 0);
}

TEST(ExpressionCoreTest, SharedResultsAreOneObjectWithoutReferenceCounting) {
  EXPECT_EQ(TMatchResult::NoMatch().get(), TMatchResult::NoMatch().get());
  EXPECT_EQ(TMatchResult::NoMatch()->Value(), V::NoMatch);
  EXPECT_EQ(TMatchResult::NeverMatch()->Value(), V::NeverMatch);
  // A count of 0 on a pointer that is not null means that the shared_ptr has no control block.
  // Copying it touches no counter, and it does not keep the object alive, so the shared result has
  // to outlive its users.
  EXPECT_EQ(TMatchResult::NoMatch().use_count(), 0);
  EXPECT_EQ(TMatchResult::NoMatch()->ToString(), "No match");
}

TEST(ExpressionCoreTest, CostsFollowPositionWeightsAndPruning) {
  // The child at position n weighs 1 - 0.7 ln n, about 1, 0.51 and 0.23 for the first three: 10 +
  // 4.1 + 18.5 = 32.6, rounded to 33. Swapping the first two gives 8 + 5.1 + 18.5 = 31.6, so 32. A
  // first child that can prune lowers the 33 to 23. In an OR the weights fall more slowly, hence
  // 79 out of a plain sum of 98.
  EXPECT_EQ(And({Fixed(V::Match, 10), Fixed(V::Match, 8), Fixed(V::Match, 80)})->GetCost(), 33);
  EXPECT_EQ(And({Fixed(V::Match, 8), Fixed(V::Match, 10), Fixed(V::Match, 80)})->GetCost(), 32);
  EXPECT_EQ(And({Fixed(V::Match, 10, true), Fixed(V::Match, 8), Fixed(V::Match, 80)})->GetCost(),
            23);
  EXPECT_EQ(Or({Fixed(V::Match, 10), Fixed(V::Match, 8), Fixed(V::Match, 80)})->GetCost(), 79);
  // Positions five and beyond weigh nothing; an inactive one keeps its number.
  auto six = And({Fixed(V::Match, 10), Inactive(Fixed(V::Match, 1000)), Fixed(V::Match, 10),
                  Fixed(V::Match, 10), Fixed(V::Match, 1000), Fixed(V::Match, 1000)});
  // 10 + 10 * (1 - 0.7 ln 3) + 10 * (1 - 0.7 ln 4) = 12.6
  EXPECT_EQ(six->GetCost(), 13);
  EXPECT_EQ(std::make_shared<TExpressionAnd>()->GetCost(), 0);
}

TEST(ExpressionCoreTest, FlattenInlinesSameKindKeepsOtherKindDropsEmptyAndSortsStably) {
  auto a = Fixed(V::Match, 30, false, "a");
  auto b = Fixed(V::Match, 10, false, "b");
  auto c = Fixed(V::Match, 20, false, "c");
  auto d = Fixed(V::Match, 10, false, "d");
  auto inner = Or({c, d});
  auto root = And({a, And({b, And({})}), Or({}), inner});
  // Without sorting, "a" stays in front of "b" although it costs 30 against 10. The nested AND
  // gives up its child "b", both empty nodes vanish, and the OR survives as the same object, since
  // inlining it would change the meaning.
  root->Flatten(false);
  ASSERT_EQ(root->GetSubExpressionCount(), 3);
  EXPECT_EQ(root->GetSubExpressions()[0], a);
  EXPECT_EQ(root->GetSubExpressions()[1], b);
  EXPECT_EQ(root->GetSubExpressions()[2], inner);

  // "b" and "d" both cost 10 and must keep their order, which only a stable sort promises.
  auto sorted = And({Fixed(V::Match, 30, false, "x"), b, d, Fixed(V::Match, 5, false, "y")});
  sorted->Flatten(true);
  std::vector<std::string> order;
  for (const auto& sub : sorted->GetSubExpressions())
    order.push_back(sub->ToString());
  EXPECT_EQ(order, (std::vector<std::string>{"y", "b", "d", "x"}));
}

TEST(ExpressionCoreTest, AddingNullRaisesAndLeavesTheNodeUnchanged) {
  auto node = And({Fixed(V::Match)});
  try {
    node->Add(nullptr);
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& error) {
    EXPECT_NE(std::string(error.what()).find("You cannot add null values as subexpression."),
              std::string::npos);
  }
  EXPECT_EQ(node->GetSubExpressionCount(), 1);

  auto leaf = Fixed(V::Match);
  // A leaf has no list of its own, so AndWith wraps it in a new AND and here leaves the null out,
  // with one child as the result. On an existing AND the same call raises, just as Add does.
  auto combined = leaf->AndWith(nullptr);
  EXPECT_EQ(combined->GetSubExpressionCount(), 1);
  EXPECT_THROW(node->AndWith(nullptr), EInvalidArgumentValue);
}

TEST(ExpressionCoreTest, AndWithOnAnAndAddsToItselfAndOnAnOrMakesANewAnd) {
  auto andNode = And({Fixed(V::Match)});
  auto result = andNode->AndWith(Fixed(V::Match));
  // The result is compared as a pointer to the interface, so the node is cast to that type first.
  // Equal addresses mean that the AND was extended in place, and whoever else holds it sees the
  // new child.
  EXPECT_EQ(result.get(), static_cast<IMultiExpression*>(andNode.get()));
  EXPECT_EQ(andNode->GetSubExpressionCount(), 2);

  auto orNode = Or({Fixed(V::Match)});
  // An OR cannot take an AND condition into its own list without changing its meaning, so a new
  // AND is made with the OR and the new condition as its two children.
  auto madeAnd = orNode->AndWith(Fixed(V::NoMatch));
  EXPECT_NE(dynamic_cast<TExpressionAnd*>(madeAnd.get()), nullptr);
  EXPECT_EQ(madeAnd->GetSubExpressionCount(), 2);
  auto orResult = orNode->OrWith(Fixed(V::Match));
  EXPECT_EQ(orResult.get(), static_cast<IMultiExpression*>(orNode.get()));
}

// Two trees are equal if node kinds, active flags, and children with their order agree. The
// swapped tree would match the same items but still counts as different.
TEST(ExpressionCoreTest, EqualityIsStructural) {
  auto a = Fixed(V::Match);
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  EXPECT_FALSE(And({})->IsEqualTo(Or({})));
  EXPECT_TRUE(And({})->IsEqualTo(And({})));
  EXPECT_FALSE(And({})->IsEqualTo(Inactive(And({}))));
  auto left = And({std::make_shared<TStringExpression>("a", TStringOperator::Contains,
                                                       MetaDataColumn(TViewType::vt_Name), false),
                   Fixed(V::Match)});
  auto same = And({std::make_shared<TStringExpression>("a", TStringOperator::Contains,
                                                       MetaDataColumn(TViewType::vt_Name), false),
                   Fixed(V::Match)});
  auto swapped =
      And({Fixed(V::Match),
           std::make_shared<TStringExpression>("a", TStringOperator::Contains,
                                               MetaDataColumn(TViewType::vt_Name), false)});
  EXPECT_TRUE(left->IsEqualTo(same));
  EXPECT_FALSE(left->IsEqualTo(swapped));
  EXPECT_TRUE(left->IsEqualTo(left->Clone()));
}

// The flag is passed down through all levels, so the leaf under the inner OR follows the root in
// both directions.
TEST(ExpressionCoreTest, DeactivatingAnAndSwitchesItsWholeSubtree) {
  auto leaf = Fixed(V::Match);
  auto inner = Or({leaf});
  auto root = And({inner});
  root->SetActive(false);
  EXPECT_FALSE(inner->GetActive());
  EXPECT_FALSE(leaf->GetActive());
  root->SetActive(true);
  EXPECT_TRUE(inner->GetActive());
  EXPECT_TRUE(leaf->GetActive());
  EXPECT_EQ(root->GetActiveSubExpressionCount(), 1);
}

// An AND of plain leaves gives the same reason for every match, so one result can be kept and
// reused. Below an OR the reason depends on which branch matched, "A AND C" here, and must be
// built anew each time.
TEST(ExpressionCoreTest, AndWithoutOrReturnsOneCachedResultAndWithOrANewOne) {
  TTestItem item;
  auto cached = And({Fixed(V::Match, 10, false, "A"), Fixed(V::Match, 10, false, "B")});
  EXPECT_TRUE(cached->GetAllowCache());
  auto first = cached->Matches(item);
  auto second = cached->Matches(item);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->ToString(), "A AND B");

  auto orNode = Or({Fixed(V::Match, 10, false, "C")});
  auto uncached = And({Fixed(V::Match, 10, false, "A"), orNode});
  EXPECT_FALSE(uncached->GetAllowCache());
  // Both temporaries live until the comparison is done, so the second result cannot reuse the
  // address of the first and look like a cached one.
  EXPECT_NE(uncached->Matches(item).get(), uncached->Matches(item).get());
  EXPECT_EQ(uncached->Matches(item)->ToString(), "A AND C");
  // Adding a leaf keeps the OR's verdict; removing the OR allows the cache again.
  uncached->Add(Fixed(V::Match, 10, false, "D"));
  EXPECT_FALSE(uncached->GetAllowCache());
  uncached->Remove(orNode);
  EXPECT_TRUE(uncached->GetAllowCache());

  // A node that no shared pointer holds can be filled and evaluated too.
  TExpressionAnd local;
  local.Add(Fixed(V::Match, 10, false, "L"));
  EXPECT_EQ(local.Matches(item)->ToString(), "L");

  // A change of the list drops the cached result.
  cached->Add(Fixed(V::Match, 10, false, "D"));
  EXPECT_EQ(cached->Matches(item)->ToString(), "A AND B AND D");
}

TEST(ExpressionCoreTest, ClonesAreDeepAndKeepActive) {
  auto leaf = Fixed(V::Match);
  auto root = And({leaf, Or({Fixed(V::NoMatch)})});
  root->SetActive(false);
  auto copy = std::dynamic_pointer_cast<TExpressionAnd>(root->Clone());
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->GetActive());
  // The child is another object, yet the whole copy compares equal, so changes to the copy cannot
  // reach the original's leaves.
  EXPECT_NE(copy->GetSubExpressions()[0].get(), leaf.get());
  EXPECT_TRUE(copy->IsEqualTo(root));
}

TEST(ExpressionCoreTest, VisitorGoesDepthFirstParentsFirstAndFindsActiveContentConditions) {
  auto a = Fixed(V::Match, 10, false, "a");
  auto b = Fixed(V::Match, 10, false, "b");
  auto c = Inactive(Fixed(V::Match, 10, false, "c"));
  auto inner = Or({b, c});
  auto root = And({a, inner});
  std::vector<IExpression*> visited;
  TExpressionHelper::ForEachExpression(
      root, [&](const std::shared_ptr<IExpression>& pNode) { visited.push_back(pNode.get()); });
  // The inactive "c" is visited too: the walk does not filter, and a visitor that wants only
  // active conditions has to check the flag itself.
  EXPECT_EQ(visited,
            (std::vector<IExpression*>{root.get(), a.get(), inner.get(), b.get(), c.get()}));

  EXPECT_FALSE(TExpressionHelper::IsFileContentSearchActive(root));
  auto content =
      std::make_shared<TFileContentExpression>(TStringExpressionParameters::CreateForFileContent(
          "x", TStringOperator::Contains, false, false, false));
  root->Add(content);
  EXPECT_TRUE(TExpressionHelper::IsFileContentSearchActive(root));
  content->SetActive(false);
  EXPECT_FALSE(TExpressionHelper::IsFileContentSearchActive(root));
}

TEST(ExpressionCoreTest, CancellingTheTreeReachesContentConditions) {
  auto content =
      std::make_shared<TFileContentExpression>(TStringExpressionParameters::CreateForFileContent(
          "x", TStringOperator::Contains, false, false, false));
  auto root = And({Fixed(V::Match), content});
  EXPECT_FALSE(root->IsCancellationRequested());
  // Cancelling the root must travel down to the content condition, since that is where a search
  // can spend a long time in one file.
  root->Cancel();
  EXPECT_TRUE(content->IsCancellationRequested());
  EXPECT_TRUE(root->IsCancellationRequested());
}

TEST(ExpressionCoreTest, MetaInformationCombinesByNodeKind) {
  auto files = std::make_shared<TStringExpression>(
      "x", TStringOperator::StartsWith, MetaDataColumn(TViewType::vt_DisplayPath), false);
  EXPECT_TRUE(files->CanPruneSubtrees());
  auto andNode = And({Fixed(V::Match), Inactive(files)});
  EXPECT_TRUE(andNode->CanPruneSubtrees()); // any, active or not
  // The path condition is still switched off from the AND above, so the plain leaf is the only
  // active child, and it cannot prune. A subtree may be skipped under an OR only if no active
  // branch could match in it; with no children at all that holds trivially.
  auto orNode = Or({Fixed(V::Match), files});
  EXPECT_FALSE(orNode->CanPruneSubtrees()); // all active ones
  EXPECT_TRUE(Or({})->CanPruneSubtrees());
}

TEST(ExpressionCoreTest, OperatorsNegateParseAndName) {
  EXPECT_EQ(NegateOperator(TOperator::Smaller), TOperator::LargerOrEqual);
  EXPECT_EQ(NegateOperator(TOperator::Equal), TOperator::NotEqual);
  // 9 is outside the enumeration; the cast compiles, so the functions have to reject such values
  // at run time.
  EXPECT_THROW(NegateOperator(static_cast<TOperator>(9)), EUnknownEnumException);
  EXPECT_THROW(OperatorDisplayFormat(static_cast<TOperator>(9)), EUnknownEnumException);
  TOperator parsed = TOperator::Equal;
  EXPECT_TRUE(TryParseOperator("<=", parsed));
  EXPECT_EQ(parsed, TOperator::SmallerOrEqual);
  EXPECT_FALSE(TryParseOperator("=>", parsed));
  // A failed parse leaves the output as it was, here the operator from the successful call before.
  EXPECT_EQ(parsed, TOperator::SmallerOrEqual);
  // The twelve operators lie in two halves, the positive ones at 0 to 5 and the negated ones at 6
  // to 11. Code may rely on this order, so a new operator cannot simply be put in between.
  // Negating twice must lead back to the start for each of them.
  for (uint8_t i = 0; i < 12; ++i) {
    const auto op = static_cast<TStringOperator>(i);
    EXPECT_EQ(NegateStringOperator(NegateStringOperator(op)), op);
    EXPECT_EQ(IsNegatedStringOperator(op), i >= 6);
  }
  EXPECT_EQ(StringOperatorJsonWord(TStringOperator::NotEquals), "NotEqual");
  EXPECT_EQ(StringOperatorJsonWord(TStringOperator::NotContains), "NotLike");
  EXPECT_EQ(StringOperatorEnglishText(TStringOperator::MatchesRegEx), "matches Regular Expression");
  EXPECT_THROW(NegateStringOperator(static_cast<TStringOperator>(12)), EUnknownEnumException);
}

} // namespace
} // namespace norvane
