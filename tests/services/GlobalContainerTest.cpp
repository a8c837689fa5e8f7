// Tests of the global dependency container: keys, lifetimes, factories,
// building and concurrent resolution.
#include "services/GlobalContainer.h"

#include <atomic>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace norvane {
namespace {

class IExportMaster {
public:
  virtual ~IExportMaster() = default;
  virtual std::string Format() const = 0;
};
class IScanRoots {
public:
  virtual ~IScanRoots() = default;
};

class TCSVExport : public IExportMaster {
public:
  std::string Format() const override { return "csv"; }
};
class TArgsExport : public IExportMaster {
public:
  // any_cast needs the exact type and throws std::bad_any_cast otherwise. Callers therefore pass a
  // std::string, as a plain literal would be stored as a const char*.
  explicit TArgsExport(const TResolveArgs& pArgs)
      : fText(pArgs.empty() ? "none" : std::any_cast<std::string>(pArgs[0])) {}
  std::string Format() const override { return fText; }
  std::string fText;
};
class TMftRoots : public IScanRoots {};

TEST(GlobalContainerTest, KeyIsBareTypeNameFollowedByName) {
  // The namespace is dropped and the name is appended without a separator, so "IExportMaster" and
  // "csv" give "IExportMastercsv".
  EXPECT_EQ(TVellGlobalContainer::Key(typeid(IExportMaster), "csv"), "IExportMastercsv");
  EXPECT_EQ(TVellGlobalContainer::Key(typeid(IExportMaster), ""), "IExportMaster");
}

TEST(GlobalContainerTest, NamedResolutionKeepsCaseAndNeedsBuild) {
  TVellGlobalContainer container;
  container.RegisterType<IExportMaster, TCSVExport>("csv");
  // The registration exists, but it cannot be resolved before Build.
  EXPECT_THROW(container.Resolve<IExportMaster>("csv"), EResolveException);
  container.Build();
  EXPECT_EQ(container.Resolve<IExportMaster>("csv")->Format(), "csv");
  EXPECT_THROW(container.Resolve<IExportMaster>("CSV"), EResolveException);
  // A service registered only under a name has no unnamed default.
  EXPECT_THROW(container.Resolve<IExportMaster>(), EResolveException);
  EXPECT_THROW(container.Resolve<IScanRoots>(), EContainerException);
}

TEST(GlobalContainerTest, DefaultLifetimeIsNewInstanceAndSingletonIsShared) {
  TVellGlobalContainer container;
  container.RegisterType<IExportMaster, TCSVExport>("csv");
  container.RegisterType<IScanRoots, TMftRoots>().AsSingleton();
  container.Build();
  // Both temporaries live until the comparison is done, so the second object cannot reuse the
  // address of the first.
  EXPECT_NE(container.Resolve<IExportMaster>("csv"), container.Resolve<IExportMaster>("csv"));
  auto roots = container.Resolve<IScanRoots>();
  EXPECT_EQ(roots, container.Resolve<IScanRoots>());
  // The first release drops the container's instance and the second finds nothing to drop.
  EXPECT_TRUE(container.ReleaseSingletonObject(roots));
  EXPECT_FALSE(container.ReleaseSingletonObject(roots));
  // roots still holds the old object, so a different pointer proves that a new one was made.
  EXPECT_NE(roots, container.Resolve<IScanRoots>());
}

TEST(GlobalContainerTest, ArgumentsReachTheConstructorAndFactoriesRunPerResolution) {
  TVellGlobalContainer container;
  container.RegisterType<IExportMaster, TArgsExport>("args");
  int made = 0;
  // The factory refers to the local counter, so it must not outlive this test.
  container.RegisterType<IExportMaster>("mail").DelegateTo([&made] {
    ++made;
    return std::make_shared<TCSVExport>();
  });
  // Build accepts this incomplete registration, and the error comes only when it is resolved.
  container.RegisterType<IScanRoots>();
  container.Build();
  EXPECT_EQ(container.Resolve<IExportMaster>("args", {std::string("hello")})->Format(), "hello");
  container.Resolve<IExportMaster>("mail");
  container.Resolve<IExportMaster>("mail");
  EXPECT_EQ(made, 2);
  // A service registered without factory or implementation cannot be made.
  EXPECT_THROW(container.Resolve<IScanRoots>(), EResolveException);
}

TEST(GlobalContainerTest, RegistrationsAfterBuildWaitForTheNextBuild) {
  TVellGlobalContainer container;
  container.Build();
  container.RegisterType<IExportMaster, TCSVExport>("txt");
  // A registration made after Build stays invisible, even to IsRegistered, until Build runs again.
  EXPECT_FALSE(container.IsRegistered<IExportMaster>("txt"));
  container.Build();
  EXPECT_TRUE(container.IsRegistered<IExportMaster>("txt"));
  container.Clear();
  EXPECT_FALSE(container.IsRegistered<IExportMaster>("txt"));
}

TEST(GlobalContainerTest, KeepRTTIInformationNeverRunsTheProcedure) {
  bool ran = false;
  TVellGlobalContainer::KeepRTTIInformationFromProcedure([&ran] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(GlobalContainerTest, ConcurrentResolutionsMakeOneSingleton) {
  TVellGlobalContainer container;
  // Atomic, because the factory may run on any of the threads.
  std::atomic<int> made{0};
  container.RegisterType<IScanRoots>().AsSingleton().DelegateTo([&made] {
    ++made;
    return std::make_shared<TMftRoots>();
  });
  container.Build();
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so the vector
  // needs no lock.
  std::vector<std::shared_ptr<IScanRoots>> results(8);
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 100; ++n)
        results[i] = container.Resolve<IScanRoots>();
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(made.load(), 1);
  // The set compares pointers, so a size of 1 means that all eight threads ended with the same
  // object.
  EXPECT_EQ(std::set<std::shared_ptr<IScanRoots>>(results.begin(), results.end()).size(), 1u);
}

} // namespace
} // namespace norvane
