/*
 * Tests three small helpers: comparing objects through different interface pointers, translating
 * collection actions into element operations, and wrapping a cancellation indicator together with
 * an object it keeps alive. The first two are checked as plain functions with their edge cases,
 * null pointers and a value outside the enumeration. The wrapper is checked across two threads,
 * where one polls it and the other cancels the token behind it.
 */
#include "concurrency/GenericsUtils.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace norvane {
namespace {

class IFirst {
public:
  virtual ~IFirst() = default;
};
class ISecond {
public:
  virtual ~ISecond() = default;
};
// Two polymorphic bases give the object two subobjects at different addresses, which a plain
// pointer comparison would take for different objects.
class TBoth : public IFirst, public ISecond {};

TEST(GenericsUtils, IsSameObjectComparesIdentityAcrossInterfaces) {
  auto object = std::make_shared<TBoth>();
  std::shared_ptr<IFirst> first = object;
  std::shared_ptr<ISecond> second = object;
  // The two interface pointers differ as addresses; the object is one.
  ASSERT_NE(static_cast<const void*>(first.get()), static_cast<const void*>(second.get()));
  EXPECT_TRUE(TGenerics::IsSameObject(first, second));
  EXPECT_FALSE(TGenerics::IsSameObject(first, std::shared_ptr<ISecond>(std::make_shared<TBoth>())));
  // Two null pointers count as the same object, while null and a real object do not, on either
  // side.
  EXPECT_TRUE(TGenerics::IsSameObject(std::shared_ptr<IFirst>(), std::shared_ptr<ISecond>()));
  EXPECT_FALSE(TGenerics::IsSameObject(first, std::shared_ptr<ISecond>()));
  EXPECT_FALSE(TGenerics::IsSameObject(std::shared_ptr<IFirst>(), second));
}

TEST(GenericsUtils, CollectionActionsMapToElementOperations) {
  using A = TCollectionChangedAction;
  using O = TElementOperation;
  // The table pairs several actions with one operation: extracting counts as removing, replacing
  // as changing. A move and the undefined value 200 both give tvoInvalid.
  const std::pair<A, O> table[] = {
      {A::caAdded, O::tvoAdd},        {A::caRemoved, O::tvoRemove},
      {A::caExtracted, O::tvoRemove}, {A::caReplaced, O::tvoChanged},
      {A::caChanged, O::tvoChanged},  {A::caReseted, O::tvoFinished},
      {A::caMoved, O::tvoInvalid},    {static_cast<A>(200), O::tvoInvalid},
  };
  for (auto [action, operation] : table)
    EXPECT_EQ(CollectionActionToElementOperation(action), operation) << static_cast<int>(action);
  EXPECT_EQ(EnumIdentifier(A::caReseted), "caReseted");
  EXPECT_EQ(EnumIdentifier(static_cast<A>(200)), "");
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(GenericsUtils, WrapperWithoutIndicatorReportsCancellationAtOnce) {
  TWrappedCancellationIndicatorWithRef wrapper(nullptr, nullptr);
  EXPECT_TRUE(wrapper.IsCancellationRequested());
}

TEST(GenericsUtils, WrapperForwardsTheIndicatorAndKeepsTheObjectAliveUntilReleased) {
  std::shared_ptr<ICancellationToken> token = TCustomCancellationToken::Construct();
  auto exportObject = std::make_shared<int>(7);
  std::weak_ptr<int> watch = exportObject;
  std::shared_ptr<ICancellationIndicator> wrapper =
      std::make_shared<TWrappedCancellationIndicatorWithRef>(token, exportObject);
  // From here on the wrapper holds the only strong reference, so the weak pointer shows how long
  // it keeps the object.
  exportObject.reset();
  EXPECT_FALSE(watch.expired());

  // A background procedure polls the wrapper while the owner cancels.
  std::thread procedure([indicator = wrapper] {
    // Cancelling the token ends this loop, since the wrapper asks it anew on each call.
    while (!indicator->IsCancellationRequested())
      std::this_thread::yield();
  });
  EXPECT_FALSE(watch.expired());
  token->Cancel();
  procedure.join();
  EXPECT_TRUE(wrapper->IsCancellationRequested());
  // Cancellation does not release the object; only the end of the last wrapper reference does. The
  // thread's own copy went away with the joined thread.
  EXPECT_FALSE(watch.expired());
  wrapper.reset();
  EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace norvane
