/*
 * Checks how a decorator answers requests for interfaces: from itself where it implements them,
 * otherwise from the object it wraps, otherwise with null. The item and the decorator return
 * different values for the interfaces they share, so a result shows who answered. Destruction
 * counters in the fixture show when the wrapped object and the attached data are released.
 * Ownership follows the answer: an own interface keeps the decorator alive, a forwarded one keeps
 * only the wrapped object.
 */
#include "concurrency/GenericsDecorators.h"
#include "concurrency/GenericsUtils.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

class IItem {
public:
  virtual ~IItem() = default;
  virtual std::string Name() const = 0;
};
class IOwnExtra {
public:
  virtual ~IOwnExtra() = default;
  virtual int Extra() const = 0;
};
// Implemented by the item alone, so a request to the decorator has to be forwarded.
class ISizeInfo {
public:
  virtual ~ISizeInfo() = default;
  virtual int Size() const = 0;
};
class INeitherHas {
public:
  virtual ~INeitherHas() = default;
};

/// An item that also reports a size and an "extra" of its own, and counts how
/// often it is destroyed.
class TItem : public IItem, public ISizeInfo, public IOwnExtra {
public:
  explicit TItem(std::atomic<int>& pDestroyed) : fDestroyed(pDestroyed) {}
  ~TItem() override { fDestroyed.fetch_add(1); }
  std::string Name() const override { return "item"; }
  int Size() const override { return 42; }
  int Extra() const override { return 1; }

private:
  // A reference to the fixture's counter, which outlives the items made in a test body.
  std::atomic<int>& fDestroyed;
};

// The data attached to the decorator. It has its own counter, so its release can be told apart
// from the item's.
struct TReason {
  explicit TReason(std::atomic<int>& pDestroyed) : fDestroyed(pDestroyed) {}
  ~TReason() { fDestroyed.fetch_add(1); }
  std::atomic<int>& fDestroyed;
};

/// Forwards IItem and answers IOwnExtra itself, as a decorator that adds
/// behaviour of its own does.
class TItemDecorator : public TDataInterfaceDecorator<IItem, std::shared_ptr<TReason>>,
                       public IItem,
                       public IOwnExtra {
public:
  using TDataInterfaceDecorator::TDataInterfaceDecorator;
  std::string Name() const override {
    // The wrapped object may be null, so it is checked before use. Around a TItem the result is
    // "decorated item".
    return DecoratedObject() ? "decorated " + DecoratedObject()->Name() : "empty";
  }
  // Differs from the item's 1, so the value tells which object answered.
  int Extra() const override { return 2; }
};

struct DecoratorFixture : ::testing::Test {
  std::atomic<int> itemsDestroyed{0};
  std::atomic<int> reasonsDestroyed{0};
  // The decorator becomes the only lasting owner of the item and the reason, so both counters
  // depend on its lifetime.
  std::shared_ptr<TItemDecorator> Make() {
    return std::make_shared<TItemDecorator>(std::make_shared<TItem>(itemsDestroyed),
                                            std::make_shared<TReason>(reasonsDestroyed));
  }
};

TEST_F(DecoratorFixture, InterfaceOnlyTheDecoratedHasComesFromTheDecoratedObject) {
  auto decorator = Make();
  std::shared_ptr<ISizeInfo> size = decorator->QueryInterface<ISizeInfo>();
  ASSERT_TRUE(size);
  EXPECT_EQ(size->Size(), 42);
  // The pointers have different interface types, so identity is checked on the objects behind
  // them: this one is the wrapped item, not the decorator.
  EXPECT_FALSE(TGenerics::IsSameObject(size, decorator));
  EXPECT_TRUE(TGenerics::IsSameObject(size, decorator->DecoratedObject()));
}

TEST_F(DecoratorFixture, InterfaceTheDecoratorImplementsComesFromTheDecoratorEvenIfBothHaveIt) {
  auto decorator = Make();
  std::shared_ptr<IOwnExtra> extra = decorator->QueryInterface<IOwnExtra>();
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->Extra(), 2);
  EXPECT_TRUE(TGenerics::IsSameObject(extra, decorator));
  std::shared_ptr<IItem> item = decorator->QueryInterface<IItem>();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Name(), "decorated item");
}

TEST_F(DecoratorFixture, InterfaceNeitherHasGivesNull) {
  auto decorator = Make();
  EXPECT_EQ(decorator->QueryInterface<INeitherHas>(), nullptr);
}

TEST_F(DecoratorFixture, DecoratorAroundNullAnswersOnlyForItsOwnInterfaces) {
  auto decorator = std::make_shared<TItemDecorator>(nullptr, nullptr);
  EXPECT_TRUE(decorator->QueryInterface<IOwnExtra>());
  EXPECT_EQ(decorator->QueryInterface<ISizeInfo>(), nullptr);
  // The decorator implements IItem itself, so this works even around null and gives the fallback
  // name.
  EXPECT_EQ(decorator->QueryInterface<IItem>()->Name(), "empty");
}

TEST_F(DecoratorFixture, OwnInterfaceKeepsDecoratorAliveButForwardedOneDoesNot) {
  auto decorator = Make();
  std::weak_ptr<TItemDecorator> watch = decorator;
  std::shared_ptr<IOwnExtra> own = decorator->QueryInterface<IOwnExtra>();
  std::shared_ptr<ISizeInfo> forwarded = decorator->QueryInterface<ISizeInfo>();
  // From here the own interface is the decorator's last owner. The forwarded one does not count,
  // as the next reset shows.
  decorator.reset();
  EXPECT_FALSE(watch.expired());
  own.reset();
  EXPECT_TRUE(watch.expired());
  // The decorator is gone, the data with it; the forwarded reference keeps
  // only the decorated object.
  EXPECT_EQ(reasonsDestroyed, 1);
  // The item survives its decorator because the forwarded pointer shares ownership of the item
  // itself.
  EXPECT_EQ(itemsDestroyed, 0);
  EXPECT_EQ(forwarded->Size(), 42);
  forwarded.reset();
  EXPECT_EQ(itemsDestroyed, 1);
}

TEST_F(DecoratorFixture, LastReferenceFromManyThreadsReleasesDecoratedAndDataOnce) {
  auto decorator = Make();
  std::vector<std::thread> threads;
  // Each thread captures its own copy of the pointer, so the decorator lives as long as some
  // thread still uses it.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([copy = decorator] {
      for (int j = 0; j < 1000; ++j) {
        auto own = copy->QueryInterface<IOwnExtra>();
        auto forwarded = copy->QueryInterface<ISizeInfo>();
        // 2 from the decorator plus 42 from the item.
        EXPECT_EQ(own->Extra() + forwarded->Size(), 44);
      }
    });
  // The threads may still be running, so the last release can happen on any of them. The counters
  // are therefore read only after the joins.
  decorator.reset();
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(itemsDestroyed, 1);
  EXPECT_EQ(reasonsDestroyed, 1);
}

TEST_F(DecoratorFixture, DecoratorNotHeldBySharedPointerRefusesToHandOutItself) {
  TItemDecorator onStack(std::make_shared<TItem>(itemsDestroyed), nullptr);
  // A decorator without a shared owner cannot give out a counted pointer to itself and raises. The
  // forwarded request still works, because the wrapped item has a shared owner.
  EXPECT_THROW(onStack.QueryInterface<IOwnExtra>(), EInvalidOperation);
  EXPECT_TRUE(onStack.QueryInterface<ISizeInfo>());
}

} // namespace
} // namespace norvane
