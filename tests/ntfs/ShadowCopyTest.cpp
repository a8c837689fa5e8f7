// The shadow copy framework: the order in which providers are tried, the
// failure when none can be created (the case of this program), the mapping
// of a path into the snapshots of its drive and the link resolution's answer.
#include "ntfs/ShadowCopy.h"

#include "foundation/ShadowCopyProvider.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <mutex>

namespace norvane {
namespace {

// Fake provider classes note each creation attempt in one shared list, which the tests compare
// with the order they expect from the priorities. The fixture empties that list before a test and
// afterwards unregisters what the test added through Register. Whether a fake can be created, and
// which snapshots it lists, are statics of its class. The fixture does not reset these, so a test
// that sets them puts them back itself, or later tests in the process would see them.
std::mutex gTriedLock;
std::vector<std::string> gTried; // Guarded by gTriedLock.

/// A provider class whose instances list a fixed set of snapshots, or that
/// refuses to be created with its name as the reason.
template <int N> class TFixedProvider : public TCustomShadowCopyProvider {
public:
  static inline bool sCreatable = false;
  static inline TShadowCopyList sCopies;

  static std::string ClassName() { return "TFixedProvider" + std::to_string(N); }
  static bool TryCreateInstance(const std::string&, std::shared_ptr<IShadowCopyProvider>& pInstance,
                                std::string& pFailureReason) {
    {
      std::lock_guard lock(gTriedLock);
      // Noted before the flag is looked at, so refused attempts show up in Tried() as well as
      // successful ones.
      gTried.push_back(ClassName());
    }
    if (!sCreatable) {
      pFailureReason = ClassName() + " is not available";
      return false;
    }
    pInstance = std::make_shared<TFixedProvider>();
    return true;
  }
  TShadowCopyList GetAllShadowCopies() override { return sCopies; }
};

/// A provider class that offers some other interface only.
class TOtherInterfaceProvider : public TFixedProvider<99> {
public:
  // Hides the base's name for registration. The inherited TryCreateInstance is bound to the base,
  // so an attempt would still be noted as "TFixedProvider99" and would create a plain
  // TFixedProvider<99>.
  static std::string ClassName() { return "TOtherInterfaceProvider"; }
  static bool SupportsInterface(const TGuid& pInterface) noexcept {
    return pInterface == IShadowCopy::IID;
  }
};

class ShadowCopyTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::lock_guard lock(gTriedLock);
    gTried.clear();
  }
  void TearDown() override {
    for (const std::string& name : fRegistered)
      TShadowCopyProviderFactory::UnregisterClass(name);
  }
  // The name is remembered because TearDown unregisters by name; a class registered past this
  // helper would stay in the factory for the next test.
  template <class T> void Register(int32_t pPriority) {
    TShadowCopyProviderFactory::RegisterClass(TShadowCopyProviderClass::Of<T>(), pPriority);
    fRegistered.push_back(T::ClassName());
  }
  // Returns a copy made under the lock, so callers can compare it without holding the lock.
  static std::vector<std::string> Tried() {
    std::lock_guard lock(gTriedLock);
    return gTried;
  }
  std::vector<std::string> fRegistered;
};

// Gives the error's text. When nothing is thrown, the failure is recorded and the empty result
// makes the caller's comparison fail too; an exception of another type passes through.
std::string ExpectCreationFailure(const std::string& pPath) {
  try {
    TShadowCopyProviderFactory::CreateShadowCopyProvider(pPath);
  } catch (const EOSError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no EOSError";
  return {};
}

TEST_F(ShadowCopyTest, WithoutProvidersEveryRequestFailsWithTheUnknownError) {
  EXPECT_EQ(ExpectCreationFailure("C:\\Data"), "Unknown error while creating provider.");
  std::shared_ptr<IShadowCopyProvider> provider;
  std::string reason;
  EXPECT_FALSE(TShadowCopyProviderFactory::TryGetShadowCopyProvider(
      "C:\\Data", IShadowCopyProvider::IID, provider, reason));
  EXPECT_EQ(provider, nullptr);
  EXPECT_EQ(reason, "Unknown error while creating provider.");
  EXPECT_THROW(TCustomShadowCopyProvider::ContainsShadowCopy("\\\\?\\GLOBALROOT\\x", "C:\\a"),
               EOSError);
  // The link resolution's question gets a plain no instead of the error.
  InstallShadowCopyFramework();
  EXPECT_FALSE(GetShadowCopyProvider()->ContainsShadowCopy("\\\\?\\GLOBALROOT\\x", "C:\\a"));
  // TearDown unregisters classes but leaves the installed provider alone, so it is taken out here.
  SetShadowCopyProvider(nullptr);
}

TEST_F(ShadowCopyTest, ProvidersAreTriedByPriorityAndEqualOnesInRegistrationOrder) {
  Register<TFixedProvider<10>>(10);
  Register<TFixedProvider<30>>(30);
  Register<TFixedProvider<20>>(20);
  // Registered last, yet tried second: priority 30 puts it before 20 and 10, and the tie with
  // TFixedProvider30 goes to the earlier registration.
  Register<TFixedProvider<31>>(30);
  // When all refuse, the reason of the last one tried is reported, here that of priority 10.
  EXPECT_EQ(ExpectCreationFailure("C:\\Data"), "TFixedProvider10 is not available");
  EXPECT_EQ(Tried(), (std::vector<std::string>{"TFixedProvider30", "TFixedProvider31",
                                               "TFixedProvider20", "TFixedProvider10"}));
}

TEST_F(ShadowCopyTest, FirstProviderThatCanBeCreatedIsReturnedAndOthersAreNotTried) {
  Register<TFixedProvider<1>>(5);
  Register<TFixedProvider<2>>(3);
  Register<TFixedProvider<3>>(1);
  TFixedProvider<2>::sCreatable = true;
  const auto provider = TShadowCopyProviderFactory::CreateShadowCopyProvider("C:\\Data");
  TFixedProvider<2>::sCreatable = false;
  EXPECT_NE(std::dynamic_pointer_cast<TFixedProvider<2>>(provider), nullptr);
  // TFixedProvider3 is missing because the search ended at the second class, which could be
  // created.
  EXPECT_EQ(Tried(), (std::vector<std::string>{"TFixedProvider1", "TFixedProvider2"}));
}

TEST_F(ShadowCopyTest, ProviderWithoutTheRequestedInterfaceIsSkipped) {
  Register<TOtherInterfaceProvider>(50);
  // This is the flag inherited from TFixedProvider<99>. With it set, the failure below can come
  // only from the interface check.
  TOtherInterfaceProvider::sCreatable = true;
  // A skipped class is not asked to create anything and leaves no reason, so the general message
  // remains.
  EXPECT_EQ(ExpectCreationFailure("C:\\Data"), "Unknown error while creating provider.");
  EXPECT_TRUE(Tried().empty());
  EXPECT_NE(TShadowCopyProviderFactory::CreateShadowCopyProvider("C:\\Data", IShadowCopy::IID),
            nullptr);
  TOtherInterfaceProvider::sCreatable = false;
}

const std::string cCopyC = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";
const std::string cCopyD1 = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2";
const std::string cCopyD2 = "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3";

std::string PathOf(const std::shared_ptr<IShadowCopy>& pCopy) {
  std::string path;
  EXPECT_EQ(pCopy->GetPath(path), 0u);
  return path;
}

TEST_F(ShadowCopyTest, PathIsMappedIntoEachSnapshotOfItsOwnDrive) {
  TFixedProvider<7>::sCopies = {std::make_shared<TShadowCopy>("C:", 45000.5, cCopyC),
                                std::make_shared<TShadowCopy>("D:", 45001.0, cCopyD1),
                                std::make_shared<TShadowCopy>("d:", 45002.0, cCopyD2)};
  TFixedProvider<7> provider;
  const TShadowCopyList copies = provider.GetShadowCopies("D:\\Data\\file.txt");
  ASSERT_EQ(copies.size(), 2u); // drive letters differing in case match here
  // The drive "D:" gives way to the snapshot's path and the rest is kept: "D:\Data\file.txt"
  // becomes cCopyD1 followed by "\Data\file.txt".
  EXPECT_EQ(PathOf(copies[0]), cCopyD1 + "\\Data\\file.txt");
  EXPECT_EQ(PathOf(copies[1]), cCopyD2 + "\\Data\\file.txt");
  std::string drive;
  TDateTime date = 0;
  // Drive and date come from the snapshot, not from the requested path: the answer is "d:"
  // although "D:" was asked for.
  EXPECT_EQ(copies[1]->GetDriveLetter(drive), 0u);
  EXPECT_EQ(copies[1]->GetDateTime(date), 0u);
  EXPECT_EQ(drive, "d:");
  EXPECT_EQ(date, 45002.0);
  // A drive without snapshots gives an empty list, not an error.
  EXPECT_TRUE(provider.GetShadowCopies("E:\\Data\\file.txt").empty());
  TFixedProvider<7>::sCopies.clear();
}

TEST_F(ShadowCopyTest, ContainsShadowCopyComparesTheDriveWithCaseAndThePathWithout) {
  Register<TFixedProvider<8>>(1);
  TFixedProvider<8>::sCreatable = true;
  TFixedProvider<8>::sCopies = {std::make_shared<TShadowCopy>("D:", 45001.0, cCopyD1),
                                std::make_shared<TShadowCopy>("e:", 45001.0, cCopyD2)};
  std::string lowered = cCopyD1;
  for (char& c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(TCustomShadowCopyProvider::ContainsShadowCopy(cCopyD1, "D:\\"));
  // Neither the lower case nor the added trailing backslash prevents the match.
  EXPECT_TRUE(TCustomShadowCopyProvider::ContainsShadowCopy(lowered + "\\", "D:\\"));
  // cCopyC is not among the snapshots listed above, so the matching drive alone is not enough.
  EXPECT_FALSE(TCustomShadowCopyProvider::ContainsShadowCopy(cCopyC, "D:\\"));
  // "e:" is found for E: by the mapping but is not E: itself.
  EXPECT_FALSE(TCustomShadowCopyProvider::ContainsShadowCopy(cCopyD2, "E:\\"));
  InstallShadowCopyFramework();
  // With a provider that can be created, the installed framework gives the same answer as the
  // direct call.
  EXPECT_TRUE(GetShadowCopyProvider()->ContainsShadowCopy(cCopyD1, "D:\\"));
  SetShadowCopyProvider(nullptr);
  TFixedProvider<8>::sCreatable = false;
  TFixedProvider<8>::sCopies.clear();
}

} // namespace
} // namespace norvane
