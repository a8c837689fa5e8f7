// Tests of the root registry: find-or-create, eviction of the oldest root
// (only when a new one is needed, canceling it), removal with atomic state
// bits, failed fills leaving the registry, and several threads asking for
// the same paths at once.
#include "RootTestSupport.h"
#include "concurrency/GenericsObservable.h"
#include "platform/Accounts.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace norvane {
namespace {

using namespace roottest;
using namespace std::chrono_literals;
using TRootPtr = std::shared_ptr<IHierarchicalRoot>;

/// Records what the registry's observers hear.
struct TRootEvents {
  std::mutex Lock;
  std::vector<std::pair<TRootPtr, TElementOperation>> Events; // Guarded by Lock.
  std::shared_ptr<IRootObserver> Observer = TFunctionObserver<TRootPtr>::Create(
      [this](const TRootPtr& pRoot, TElementOperation pOperation, uint64_t) {
        std::lock_guard lock(Lock);
        Events.emplace_back(pRoot, pOperation);
      });
  std::vector<std::pair<TRootPtr, TElementOperation>> Take() {
    std::lock_guard lock(Lock);
    return std::exchange(Events, {});
  }
};

class RootRegistryTest : public ::testing::Test {
protected:
  void SetUp() override { fFactory = RegisterTestSources(); }
  void TearDown() override { UnregisterTestSources(); }

  static std::shared_ptr<TDSMCustomRoots> Registry(int pMax = INT_MAX) {
    return std::make_shared<TDSMCustomRoots>(pMax);
  }
  static std::vector<TRootPtr> Listed(const std::shared_ptr<TDSMCustomRoots>& pRoots) {
    std::vector<TRootPtr> result;
    auto enumerator = pRoots->GetEnumerator();
    while (enumerator->MoveNext())
      result.push_back(enumerator->GetCurrent());
    return result;
  }

  std::shared_ptr<TTestFactory> fFactory;
};

TEST_F(RootRegistryTest, SamePathAnswersTheSameRootWithOrWithoutTrailingSeparator) {
  auto roots = Registry();
  TRootPtr root = roots->CreateRootIfNotExists("/data", true);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetPath(), "/data");
  EXPECT_EQ(roots->CreateRootIfNotExists("/data", true), root);
  EXPECT_EQ(roots->CreateRootIfNotExists("/data/", true), root);
  EXPECT_EQ(roots->FindRoot("/data/"), root);
  EXPECT_EQ(roots->GetCount(), 1);
  EXPECT_EQ(TTestRoot::Created(), 1);
  // The root knows its registry, weakly.
  EXPECT_EQ(std::dynamic_pointer_cast<TBaseRoot>(root)->GetOwner(), roots);
}

TEST_F(RootRegistryTest, NativePathsThatDifferInCaseAreTwoRoots) {
  auto roots = Registry();
  TRootPtr lower = roots->CreateRootIfNotExists("/data/a", true);
  TRootPtr upper = roots->CreateRootIfNotExists("/data/A", true);
  EXPECT_NE(lower, upper);
  EXPECT_EQ(roots->FindRoot("/data/a"), lower);
  EXPECT_EQ(roots->FindRoot("/data/A"), upper);
}

TEST_F(RootRegistryTest, SpecialPathFormsAreLookedUpAndCreatedAsTheirKeys) {
  struct TCase {
    std::string Path;
    std::string Key;
  };
  for (const TCase& c : {TCase{"\\\\", "\\\\*"}, TCase{"S3://", "S3://*"}}) {
    auto roots = Registry();
    TRootPtr root = roots->CreateRootIfNotExists(c.Path, true);
    ASSERT_NE(root, nullptr) << c.Path;
    EXPECT_EQ(root->GetPath(), c.Key);
    EXPECT_EQ(roots->CreateRootIfNotExists(c.Path, true), root) << c.Path;
  }
}

TEST_F(RootRegistryTest, ForceNewRootPrefixAlwaysMakesANewRootForTheRest) {
  auto roots = Registry();
  TRootPtr existing = roots->CreateRootIfNotExists("/data", true);
  TRootPtr forced = roots->CreateRootIfNotExists("rurovi:/data", true);
  EXPECT_NE(forced, existing);
  EXPECT_EQ(forced->GetPath(), "/data");
  EXPECT_EQ(roots->GetCount(), 2);
  // A path that only starts with the word in another case is looked up.
  EXPECT_THROW(roots->CreateRootIfNotExists("RUROVI:/data", true), ENotSupportedException);
}

TEST_F(RootRegistryTest, BadPathsRaiseAndLeaveTheRegistryAsItWas) {
  auto roots = Registry();
  TRootPtr kept = roots->CreateRootIfNotExists("/kept", true);
  EXPECT_THROW(roots->CreateRootIfNotExists("", true), EInvalidArgumentValue);
  try {
    roots->CreateRootIfNotExists("nowhere:thing", true);
    ADD_FAILURE() << "no enumerator accepts the path";
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "This path type is not supported: nowhere:thing");
  }
  try {
    roots->CreateRootIfNotExists("other:thing", true); // enumerator, but no root class
    ADD_FAILURE() << "no root class for the prefix";
  } catch (const ENotSupportedException& e) {
    EXPECT_STREQ(e.what(), "This path type is not supported: other:thing");
    EXPECT_THROW(std::rethrow_exception(e.InnerException()), EResolveException);
  }
  EXPECT_EQ(Listed(roots), std::vector<TRootPtr>{kept});
  // A failed path can be asked again (nothing of it is left pending).
  EXPECT_THROW(roots->CreateRootIfNotExists("other:thing", true), ENotSupportedException);
}

TEST_F(RootRegistryTest, LookUpComesBeforeEvictionSoAFullRegistryKeepsTheAskedRoot) {
  auto roots = Registry(2);
  TRootPtr a = roots->CreateRootIfNotExists("/a", true);
  TRootPtr b = roots->CreateRootIfNotExists("/b", true);
  EXPECT_EQ(roots->CreateRootIfNotExists("/a", true), a);
  EXPECT_EQ(roots->CreateRootIfNotExists("/b", true), b);
  EXPECT_EQ(Listed(roots), (std::vector<TRootPtr>{a, b}));
  EXPECT_FALSE(a->GetRootState().Contains(TRootState::rsDisposed));
  EXPECT_EQ(TTestRoot::Created(), 2);
}

TEST_F(RootRegistryTest, NewRootInAFullRegistryEvictsAndCancelsTheOldest) {
  TRootEvents events; // outlives the registry, which tells it of its end
  auto roots = Registry(2);
  roots->Subscribe(events.Observer);
  TRootPtr a = roots->CreateRootIfNotExists("/a", true);
  TRootPtr b = roots->CreateRootIfNotExists("/b", true);
  events.Take();

  // The oldest root is being filled: eviction must stop that fill.
  TFillScript::Set([](TBaseRoot& pRoot) {
    for (int i = 0; i < 3000 && !pRoot.IsCanceled(); ++i)
      std::this_thread::sleep_for(10ms);
    if (!pRoot.IsCanceled())
      throw EInvalidOperation("the fill was never canceled");
    return true;
  });
  std::thread fill([&] { a->Initialize(); });
  while (!a->GetRootState().Contains(TRootState::rsScanning))
    std::this_thread::yield();

  TRootPtr c = roots->CreateRootIfNotExists("/c", true);
  fill.join();

  EXPECT_EQ(Listed(roots), (std::vector<TRootPtr>{b, c}));
  TRootStates state = a->GetRootState();
  EXPECT_TRUE(state.Contains(TRootState::rsDisposed));
  EXPECT_TRUE(state.Contains(TRootState::rsCanceled));
  EXPECT_FALSE(state.Contains(TRootState::rsScanFinished));
  EXPECT_TRUE(std::dynamic_pointer_cast<TBaseRoot>(a)->GetFillError().empty());
  std::vector<std::pair<TRootPtr, TElementOperation>> heard = events.Take();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(a, TElementOperation::tvoRemove)); // before c is made
  EXPECT_EQ(heard[1], std::make_pair(c, TElementOperation::tvoAdd));
  EXPECT_EQ(roots->FindRoot("/a"), nullptr);
}

TEST_F(RootRegistryTest, RootNotAddedToTheListEvictsNothing) {
  auto roots = Registry(1);
  TRootPtr a = roots->CreateRootIfNotExists("/a", true);
  TRootPtr loose = roots->CreateRootIfNotExists("/b", false);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(Listed(roots), std::vector<TRootPtr>{a});
  EXPECT_EQ(std::dynamic_pointer_cast<TBaseRoot>(loose)->GetOwner(), nullptr);
}

TEST_F(RootRegistryTest, RemoveSetsItsBitsAtomicallyBesideAFillThatEnds) {
  for (int round = 0; round < 100; ++round) {
    auto roots = Registry();
    TRootPtr root = roots->CreateRootIfNotExists("/data", true);
    root->IncludeRootStates({TRootState::rsMonitored, TRootState::rsScanning});
    std::atomic<bool> go{false};
    std::thread fillEnd([&] {
      while (!go)
        std::this_thread::yield();
      root->IncludeRootStates({TRootState::rsScanFinished});
      root->ExcludeRootStates({TRootState::rsScanning, TRootState::rsUninitialized});
    });
    std::thread remover([&] {
      while (!go)
        std::this_thread::yield();
      roots->Remove(root);
    });
    go = true;
    fillEnd.join();
    remover.join();
    TRootStates state = root->GetRootState();
    ASSERT_TRUE(state.Contains(TRootState::rsDisposed));
    ASSERT_FALSE(state.Contains(TRootState::rsMonitored));
    ASSERT_TRUE(state.Contains(TRootState::rsScanFinished));
    ASSERT_FALSE(state.Contains(TRootState::rsScanning)); // not restored by the removal
    ASSERT_EQ(roots->GetCount(), 0);
  }
}

TEST_F(RootRegistryTest, FindRootSkipsDisposedAndHiddenRoots) {
  auto roots = Registry();
  TRootPtr disposed = roots->CreateRootIfNotExists("/data", true);
  disposed->Dispose(); // still listed, but gone
  EXPECT_EQ(roots->FindRoot("/data"), nullptr);
  TRootPtr fresh = roots->CreateRootIfNotExists("/data", true);
  EXPECT_NE(fresh, disposed);
  EXPECT_EQ(roots->FindRoot("/data"), fresh);

  TRootPtr hidden = roots->CreateRootIfNotExists("/hidden", true);
  hidden->IncludeRootStates({TRootState::rsHidden});
  EXPECT_EQ(roots->FindRoot("/hidden"), nullptr);
  EXPECT_EQ(roots->FindRoot(""), nullptr);
}

TEST_F(RootRegistryTest, FindRootFindsARootFolderInsideARootsTree) {
  auto roots = Registry();
  TRootPtr root = roots->CreateRootIfNotExists("/data", true);
  std::shared_ptr<IHierarchicalElement> inner;
  root->FindElement(inner, "/data/mnt", true, {THierarchicalObjectType::htFolder}, nullptr);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(roots->FindRoot("/data/mnt"), nullptr); // a plain folder
  inner->ChangeFolderStatesInterlocked({TFolderState::fsIsRoot}, {});
  EXPECT_EQ(roots->FindRoot("/data/mnt"), root);
}

TEST_F(RootRegistryTest, FailedSynchronousScanDropsTheRootAndALaterScanRetries) {
  TRootEvents events; // outlives the registry, which tells it of its end
  auto roots = Registry();
  roots->Subscribe(events.Observer);
  std::atomic<int> attempt{0};
  TFillScript::Set([&attempt](TBaseRoot&) -> bool {
    if (++attempt == 1)
      throw EOSError("Access denied: /data");
    return true;
  });

  EXPECT_EQ(TDSMCustomRoots::Scan("/data", roots, false), nullptr);
  std::vector<std::pair<TRootPtr, TElementOperation>> heard = events.Take();
  ASSERT_EQ(heard.size(), 2u);
  TRootPtr failed = heard[0].first;
  EXPECT_EQ(heard[1], std::make_pair(failed, TElementOperation::tvoRemove));
  EXPECT_TRUE(failed->GetRootState().Contains(TRootState::rsDisposed));
  EXPECT_EQ(roots->GetCount(), 0);
  EXPECT_EQ(roots->FindRoot("/data"), nullptr);

  TRootPtr retried = TDSMCustomRoots::Scan("/data", roots, false);
  ASSERT_NE(retried, nullptr);
  EXPECT_NE(retried, failed);
  EXPECT_TRUE(retried->GetRootState().Contains(TRootState::rsScanFinished));
  EXPECT_EQ(roots->FindRoot("/data"), retried);
}

TEST_F(RootRegistryTest, FailedAsynchronousScanTellsObserversAndLeavesTheRegistry) {
  TFillScript::Set([](TBaseRoot&) -> bool { throw EOSError("Device went away"); });
  std::mutex lock;
  std::condition_variable removed;
  bool gone = false;
  auto roots = Registry(); // after what its observer uses
  roots->Subscribe(TFunctionObserver<TRootPtr>::Create(
      [&](const TRootPtr&, TElementOperation pOperation, uint64_t) {
        if (pOperation != TElementOperation::tvoRemove)
          return;
        std::lock_guard guard(lock);
        gone = true;
        removed.notify_all();
      }));

  TRootPtr root = TDSMCustomRoots::Scan("/data", roots, true);
  ASSERT_NE(root, nullptr); // answered at once
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(removed.wait_for(guard, 30s, [&] { return gone; }));
  }
  EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsDisposed));
  EXPECT_FALSE(root->GetRootState().Contains(TRootState::rsScanFinished));
  EXPECT_NE(root->GetFormattedString(Own(TViewType::vt_Error)).find("Device went away"),
            std::string::npos);
  EXPECT_EQ(roots->FindRoot("/data"), nullptr);
}

TEST_F(RootRegistryTest, ScanOfBadPathsAnswersNothing) {
  auto roots = Registry();
  EXPECT_THROW(TDSMCustomRoots::Scan("", roots, false), EInvalidArgumentValue);
  EXPECT_EQ(TDSMCustomRoots::Scan("nowhere:thing", roots, false), nullptr);
  EXPECT_EQ(roots->GetCount(), 0);
}

TEST_F(RootRegistryTest, ThreadsAskingForTheSameNewPathGetOneRoot) {
  constexpr int cThreads = 8;
  for (int round = 0; round < 20; ++round) {
    auto roots = Registry();
    TTestRoot::Created() = 0;
    std::atomic<int> ready{0};
    std::vector<TRootPtr> results(cThreads * 2);
    std::vector<std::thread> threads;
    for (int i = 0; i < cThreads; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (ready < cThreads)
          std::this_thread::yield();
        // One form with and one without separator: still one location.
        results[i * 2] = roots->CreateRootIfNotExists(i % 2 ? "/data/" : "/data", true);
        results[i * 2 + 1] = roots->CreateRootIfNotExists("/other", true);
      });
    for (std::thread& t : threads)
      t.join();
    EXPECT_EQ(TTestRoot::Created(), 2);
    EXPECT_EQ(roots->GetCount(), 2);
    for (int i = 0; i < cThreads; ++i) {
      EXPECT_EQ(results[i * 2], results[0]);
      EXPECT_EQ(results[i * 2 + 1], results[1]);
    }
  }
}

TEST_F(RootRegistryTest, ThreadsCreatingAndEvictingLeaveCanceledEvictedRootsOnly) {
  constexpr int cThreads = 6;
  auto roots = Registry(3);
  std::mutex lock;
  std::set<TRootPtr> made; // Guarded by lock.
  std::vector<std::thread> threads;
  for (int i = 0; i < cThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 40; ++n) {
        TRootPtr root = roots->CreateRootIfNotExists("/p" + std::to_string((i + n) % 9), true);
        ASSERT_NE(root, nullptr);
        std::lock_guard guard(lock);
        made.insert(root);
      }
    });
  for (std::thread& t : threads)
    t.join();
  std::vector<TRootPtr> listed = Listed(roots);
  EXPECT_LE(listed.size(), 3u + cThreads); // creators of one moment may each find room
  for (const TRootPtr& root : made) {
    bool isListed = std::find(listed.begin(), listed.end(), root) != listed.end();
    EXPECT_EQ(root->GetRootState().Contains(TRootState::rsDisposed), !isListed);
    EXPECT_EQ(root->GetRootState().Contains(TRootState::rsCanceled), !isListed);
  }
  std::set<std::string> paths;
  for (const TRootPtr& root : listed)
    EXPECT_TRUE(paths.insert(root->GetPath()).second) << "two listed roots for " << root->GetPath();
  roots->CreateRootIfNotExists("/last", true); // back within the maximum
  EXPECT_LE(roots->GetCount(), 3);
}

TEST_F(RootRegistryTest, DisposeRootsCancelsAndRemovesEveryRoot) {
  TRootEvents events; // outlives the registry, which tells it of its end
  auto roots = Registry();
  roots->Subscribe(events.Observer);
  TRootPtr a = roots->CreateRootIfNotExists("/a", true);
  TRootPtr b = roots->CreateRootIfNotExists("/b", true);
  events.Take();
  roots->Dispose();
  EXPECT_EQ(roots->GetCount(), 0);
  for (const TRootPtr& root : {a, b}) {
    EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsCanceled));
    EXPECT_TRUE(root->GetRootState().Contains(TRootState::rsDisposed));
    auto base = std::dynamic_pointer_cast<TBaseRoot>(root);
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->IsDisposed()) << "the root's dispose token must end with the registry";
  }
  EXPECT_EQ(events.Take().size(), 2u);
}

TEST_F(RootRegistryTest, ActiveScansCountsNewAndScanningRootsNotDisposedOnes) {
  auto roots = Registry();
  TRootPtr fresh = roots->CreateRootIfNotExists("/fresh", true);
  TRootPtr done = roots->CreateRootIfNotExists("/done", true);
  done->Initialize();
  TRootPtr updating = roots->CreateRootIfNotExists("/updating", true);
  updating->SetRootState({TRootState::rsUpdating});
  TRootPtr gone = roots->CreateRootIfNotExists("/gone", true);
  gone->Dispose();
  EXPECT_EQ(TDSMCustomRoots::ActiveScans(roots), 2); // fresh and updating
  EXPECT_EQ(TDSMCustomRoots::ActiveScans(nullptr), 0);
}

TEST_F(RootRegistryTest, ScannedPathsAreQuotedEachFollowedByTheSeparator) {
  auto roots = Registry();
  roots->CreateRootIfNotExists("/a", true);
  roots->CreateRootIfNotExists("/b c", true);
  roots->CreateRootIfNotExists("/hidden", true)->IncludeRootStates({TRootState::rsHidden});
  EXPECT_EQ(TDSMCustomRoots::GetScannedPaths(roots, ";"), "\"/a\";\"/b c\";");
  EXPECT_EQ(TDSMCustomRoots::GetScannedPaths(nullptr, ";"), "");
}

TEST_F(RootRegistryTest, RootsWithPathAnswerTheDeepestFirst) {
  auto roots = Registry();
  TRootPtr top = roots->CreateRootIfNotExists("/srv", true);
  TRootPtr inner = roots->CreateRootIfNotExists("/srv/a", true);
  roots->CreateRootIfNotExists("/elsewhere", true);
  EXPECT_EQ(TDSMCustomRoots::GetRootsWithPath(roots, "/srv/a/b"),
            (std::vector<TRootPtr>{inner, top}));
  EXPECT_TRUE(TDSMCustomRoots::GetRootsWithPath(roots, "/none/x").empty());
}

/// A root that counts its refreshes.
class TRefreshableRoot : public TTestRoot, public IRefreshable {
public:
  using TTestRoot::TTestRoot;
  std::atomic<int> Refreshes{0};
  void Refresh(bool) override { ++Refreshes; }
};

TEST_F(RootRegistryTest, RefreshReachesEveryVisibleRefreshableRootAndElementsAreFoundInAnyRoot) {
  auto make = [](const char* pPath) {
    return std::make_shared<TRefreshableRoot>(
        TResolveArgs{std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(),
                     std::string(pPath)});
  };
  auto visible = make("/a");
  auto hidden = make("/h");
  hidden->IncludeRootStates({TRootState::rsHidden});
  TRootPtr plain = TTestRoot::Make("/p"); // offers no refresh: left out
  auto roots = std::make_shared<TDSMCustomRoots>(std::vector<TRootPtr>{visible, hidden, plain});
  roots->Refresh(true);
  EXPECT_EQ(visible->Refreshes, 1);
  EXPECT_EQ(hidden->Refreshes, 0);

  std::shared_ptr<IHierarchicalElement> inner;
  plain->FindElement(inner, "/p/docs", true, {THierarchicalObjectType::htFolder}, nullptr);
  EXPECT_EQ(roots->FindElementInRoots("/p/docs"), inner);
  EXPECT_EQ(roots->FindElementInRoots("/a"), visible->GetRootElement());
  EXPECT_EQ(roots->FindElementInRoots("/nowhere"), nullptr);
}

/// A grouping root as a service would register it: hidden, recording what
/// joins it.
class TTestVirtualRoot : public TTestRoot, public IVirtualRoot {
public:
  explicit TTestVirtualRoot(const TResolveArgs& pArgs)
      : TTestRoot(TResolveArgs{pArgs.at(0), std::shared_ptr<IHierarchicalEnumerator>(),
                               std::string("virtual:scans")}) {
    IncludeRootStates({TRootState::rsHidden});
  }
  void Add(const TRootPtr& pRoot) override {
    std::lock_guard lock(fLock);
    fGrouped.push_back(pRoot);
  }
  void Remove(const TRootPtr& pRoot) override {
    std::lock_guard lock(fLock);
    std::erase(fGrouped, pRoot);
  }
  std::vector<TRootPtr> Grouped() {
    std::lock_guard lock(fLock);
    return fGrouped;
  }

private:
  std::mutex fLock;
  std::vector<TRootPtr> fGrouped; // Guarded by fLock.
};

class TGroupingRoots : public TDSMCustomRoots {
public:
  bool GetGroupScans() override { return true; }
};

TEST_F(RootRegistryTest, GroupedRootsJoinOneHiddenVirtualRootThatIsListedOnce) {
  TVellGlobalContainer::Global().RegisterType<IVirtualRoot, TTestVirtualRoot>();
  TVellGlobalContainer::Global().Build();
  auto roots = std::make_shared<TGroupingRoots>();
  TRootPtr a = roots->CreateRootIfNotExists("/a", true);
  TRootPtr b = roots->CreateRootIfNotExists("/b", true);
  auto group = std::dynamic_pointer_cast<TTestVirtualRoot>(roots->VirtualRoot());
  ASSERT_NE(group, nullptr);
  TRootPtr groupRoot = group;
  EXPECT_EQ(group->Grouped(), (std::vector<TRootPtr>{a, b}));
  EXPECT_EQ(Listed(roots), (std::vector<TRootPtr>{a, groupRoot, b}));
  EXPECT_EQ(roots->FindRoot("virtual:scans"), nullptr);
  EXPECT_EQ(TDSMCustomRoots::GetScannedPaths(roots, ";"), "\"/a\";\"/b\";");

  roots->Remove(groupRoot); // a new one is made on the next use
  auto next = std::dynamic_pointer_cast<TTestVirtualRoot>(roots->VirtualRoot());
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, group);
  roots->Dispose();
  EXPECT_TRUE(next->GetRootState().Contains(TRootState::rsDisposed));
}

TEST_F(RootRegistryTest, GroupingServiceThatCannotBeMadeLeavesRootsUngrouped) {
  TVellGlobalContainer::Global().RegisterType<IVirtualRoot>(); // no factory
  TVellGlobalContainer::Global().Build();
  auto roots = std::make_shared<TGroupingRoots>();
  TRootPtr a = roots->CreateRootIfNotExists("/a", true);
  EXPECT_EQ(roots->VirtualRoot(), nullptr);
  EXPECT_EQ(Listed(roots), std::vector<TRootPtr>{a});
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

/// The drives the Computer folder lists in these tests.
class TFakeDrives : public IDriveRoots {
public:
  std::vector<std::string> GetDriveRoots(bool pLocalOnly) override {
    return pLocalOnly ? std::vector<std::string>{"/local"}
                      : std::vector<std::string>{"/local", "/net"};
  }
};

void RegisterFakeDrives() {
  TVellGlobalContainer::Global().RegisterType<IDriveRoots, TFakeDrives>();
  TVellGlobalContainer::Global().Build();
}

TEST_F(RootRegistryTest, ComputerFolderScanMakesARootForEveryDriveAndAnswersNothing) {
  RegisterFakeDrives();
  for (const char* name : {"This PC", "this pc", "::{20d04fe0-3aea-1069-a2d8-08002b30309d}"}) {
    auto roots = Registry();
    EXPECT_EQ(TDSMCustomRoots::Scan(name, roots, false), nullptr) << name;
    std::vector<std::string> paths;
    for (const TRootPtr& root : Listed(roots))
      paths.push_back(root->GetPath());
    EXPECT_EQ(paths, (std::vector<std::string>{"/local", "/net"})) << name;
  }
  EXPECT_FALSE(IsComputerFolderPath("This PC/x"));
}

/// A refreshable folder element, as a trash folder of a filled root is.
class TRefreshableElement : public TFakeElement, public IRefreshable {
public:
  using TFakeElement::TFakeElement;
  std::atomic<int> Refreshes{0};
  void Refresh(bool) override { ++Refreshes; }
};

/// A root that holds one refreshable folder.
class TTrashRoot : public TTestRoot {
public:
  TTrashRoot(const std::string& pPath, std::string pTrash)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(),
                               std::shared_ptr<IHierarchicalEnumerator>(), pPath}),
        fTrash(std::make_shared<TRefreshableElement>(std::move(pTrash),
                                                     std::weak_ptr<IHierarchicalElement>(), false)) {}
  void FindElement(std::shared_ptr<IHierarchicalElement>& pElement, const std::string& pPath,
                   bool pCreate, THierarchicalObjectTypes pTypes,
                   const std::shared_ptr<IHierarchicalElement>& pStart) override {
    if (pPath == fTrash->GetFullPath()) {
      pElement = fTrash;
      return;
    }
    TTestRoot::FindElement(pElement, pPath, pCreate, pTypes, pStart);
  }
  const std::shared_ptr<TRefreshableElement> fTrash;
};

TEST_F(RootRegistryTest, RecycleFoldersOfLocalDrivesAreRefreshed) {
  RegisterFakeDrives();
  const std::string uid = std::to_string(CurrentUserId());
  auto local = std::make_shared<TTrashRoot>("/local", "/local/.Trash-" + uid);
  auto shared = std::make_shared<TTrashRoot>("/local", "/local/.Trash/" + uid);
  auto remote = std::make_shared<TTrashRoot>("/net", "/net/.Trash-" + uid);
  auto roots = std::make_shared<TDSMCustomRoots>(std::vector<TRootPtr>{local, shared, remote});
  roots->UpdateRecycleFolders();
  EXPECT_EQ(local->fTrash->Refreshes, 1);
  EXPECT_EQ(shared->fTrash->Refreshes, 1);
  EXPECT_EQ(remote->fTrash->Refreshes, 0) << "a network drive's trash is not a recycle folder";
}

/// A virtual root that also stands as the parent object of what it groups.
class TGroupElement : public TFakeElement, public IVirtualRoot {
public:
  TGroupElement() : TFakeElement("group", std::weak_ptr<IHierarchicalElement>(), false) {}
  std::vector<TRootPtr> Removed;
  void Add(const TRootPtr&) override {}
  void Remove(const TRootPtr& pRoot) override { Removed.push_back(pRoot); }
};

/// A root that can be grouped; its parent is set by the test.
class TGroupableRoot : public TTestRoot, public IHasParent<IHierarchicalObject> {
public:
  explicit TGroupableRoot(const TResolveArgs& pArgs) : TTestRoot(pArgs) {}
  std::shared_ptr<IHierarchicalObject> GetParent() override { return Parent; }
  std::shared_ptr<IHierarchicalObject> Parent;
};

class TSwitchedGroupingRoots : public TDSMCustomRoots {
public:
  bool GetGroupScans() override { return Group.load(); }
  std::atomic<bool> Group{false};
};

TEST_F(RootRegistryTest, RegroupFollowsTheGroupingSetting) {
  TVellGlobalContainer::Global().RegisterType<IVirtualRoot, TTestVirtualRoot>();
  TVellGlobalContainer::Global().Build();
  auto make = [](const char* pPath) {
    return std::make_shared<TGroupableRoot>(TResolveArgs{
        std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(), std::string(pPath)});
  };
  auto a = make("/a");
  auto b = make("/b");
  auto hidden = make("/h");
  hidden->IncludeRootStates({TRootState::rsHidden});
  auto roots = std::make_shared<TSwitchedGroupingRoots>();
  for (const TRootPtr& root : {TRootPtr(a), TRootPtr(b), TRootPtr(hidden)})
    roots->AddRoot(root);
  roots->Regroup(); // grouping off and no virtual root: nothing to do
  EXPECT_EQ(Listed(roots).size(), 3u);

  roots->Group = true;
  roots->Regroup();
  auto group = std::dynamic_pointer_cast<TTestVirtualRoot>(roots->VirtualRoot());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Grouped(), (std::vector<TRootPtr>{a, b}));

  roots->Group = false;
  auto parent = std::make_shared<TGroupElement>();
  a->Parent = parent;
  roots->Regroup();
  EXPECT_EQ(parent->Removed, std::vector<TRootPtr>{a});
  a->Parent.reset(); // the test's parent and child hold each other
}

} // namespace
} // namespace norvane
