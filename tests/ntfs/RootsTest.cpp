// Tests of the roots registry of the index: which root class a path gets
// (NTFS mount points and "vdisk:" images an index root over the volume, other
// folders a walked root, other prefixes the container's classes), reuse of a
// selected root for paths below it, look-up, progress, the refresh event and
// the text form.
#include "ntfs/Roots.h"

#include "RegistryTestSupport.h"
#include "model/roots/Root.h"
#include "ntfs/IndexTables.h"
#include "ntfs/NtfsInterfaces.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

using namespace registry_test;

/// A root that reports a fixed progress (or none) and fills nothing.
class TProgressRoot : public TBaseRoot {
public:
  explicit TProgressRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }

protected:
  // Reports that nothing was filled; the tests that use this class need only its path and its
  // progress.
  bool Fill() override { return false; }
};

// Adds IProgressive to the same root, so the two classes differ only in whether a progress is
// reported. The value is not limited to 0 to 100.
class TProgressiveRoot : public TProgressRoot, public IProgressive {
public:
  TProgressiveRoot(std::string pPath, int pProgress)
      : TProgressRoot(std::move(pPath)), fProgress(pProgress) {}
  int GetProgress() override { return fProgress; }

private:
  const int fProgress;
};

// Gives each test its own registry and temporary folder, while the unpacked image is shared by the
// whole suite. Tests must therefore leave sImage unchanged and copy it when they need to rename it
// or change its mode.
class RootsTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    RegisterRegistryServices();
    std::string error;
    sImageFolder = std::make_unique<TTempFolder>("norvane-roots");
    // A failure is only recorded here: sImage is then empty, and the tests that need the image
    // fail or skip with sImageError as the reason.
    sImage = UnpackTestImage("small-1k", sImageFolder->Path(), &error);
    sImageError = error;
  }
  // Lets go of the folder right after the last test instead of when the static members are
  // destroyed at process exit.
  static void TearDownTestSuite() { sImageFolder.reset(); }

  void SetUp() override { fRoots = std::make_shared<TMftRoots>(); }
  // Runs after the test body, so mounts held in local variables are already gone by then. Some
  // tests dispose the registry themselves, which makes this the second call for them.
  void TearDown() override { fRoots->Dispose(); }

  /// A folder of the temporary folder, made with its parents.
  std::string MakeFolder(const std::string& pName) {
    const std::string path = fFolder.Path() + "/" + pName;
    std::filesystem::create_directories(path);
    return path;
  }

  /// A read-only ntfs-3g mount of the small test image; nullptr with the
  /// skip reason in pWhy.
  std::unique_ptr<TNtfs3gMount> MountImage(std::string& pWhy) {
    // Without an image there is nothing to mount, so the reason recorded for the suite is handed
    // on as the skip reason.
    if (sImage.empty()) {
      pWhy = sImageError;
      return nullptr;
    }
    return TNtfs3gMount::Mount(sImage, &pWhy);
  }

  static inline std::unique_ptr<TTempFolder> sImageFolder;
  static inline std::string sImage;
  static inline std::string sImageError;
  TTempFolder fFolder;
  std::shared_ptr<TMftRoots> fRoots;
};

// Walked roots implement IMftRoot too, so that cast alone would not tell the two kinds apart; an
// index root is one that is not also an IVirtualMftRoot. A null root gives false.
bool IsIndexRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  return std::dynamic_pointer_cast<IMftRoot>(pRoot) &&
         !std::dynamic_pointer_cast<IVirtualMftRoot>(pRoot);
}

bool IsWalkedRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot) {
  return static_cast<bool>(std::dynamic_pointer_cast<IVirtualMftRoot>(pRoot));
}

TEST_F(RootsTest, NtfsMountPointGetsAnIndexRootOverTheVolume) {
  std::string why;
  auto mount = MountImage(why);
  if (!mount)
    GTEST_SKIP() << why;
  EXPECT_TRUE(TMftRoots::IsMFTRoot(mount->Point()));
  // The mount point is accepted with and without the final "/", while the root's own path below
  // has it in either case.
  EXPECT_EQ(TMftRoots::GetMftVolumeKind(mount->Point() + "/"), TMftVolumeKind::mvkMountPoint);
  auto root = fRoots->CreateRootIfNotExists(mount->Point(), true);
  ASSERT_TRUE(IsIndexRoot(root)) << root->GetRootClassName();
  EXPECT_EQ(root->GetPath(), mount->Point() + "/");
  EXPECT_TRUE(TMftRoots::IsMFTRootIncluded(fRoots));
}

TEST_F(RootsTest, FolderOnAnNtfsVolumeIsWalkedUntilTheVolumeIsSelected) {
  std::string why;
  auto mount = MountImage(why);
  if (!mount)
    GTEST_SKIP() << why;
  // Any folder of the image will do: take the first one ntfs-3g lists.
  std::string folder;
  // The order of a directory_iterator is unspecified, so the test relies on no particular folder,
  // only on there being one.
  for (const auto& entry : std::filesystem::directory_iterator(mount->Point()))
    if (entry.is_directory()) {
      folder = entry.path().string();
      break;
    }
  ASSERT_FALSE(folder.empty());
  EXPECT_FALSE(TMftRoots::IsMFTRoot(folder));
  auto root = fRoots->CreateRootIfNotExists(folder, true);
  EXPECT_TRUE(IsWalkedRoot(root)) << root->GetRootClassName();
  // rfind from position 0 can match only at the start, so this tests that the root's path begins
  // with the folder, whatever follows it, such as a final "/".
  EXPECT_EQ(root->GetPath().rfind(folder, 0), 0u) << root->GetPath();
  EXPECT_FALSE(TMftRoots::IsMFTRootIncluded(fRoots));
}

TEST_F(RootsTest, MountPointWhoseDeviceCannotBeReadIsWalked) {
  ASSERT_FALSE(sImage.empty()) << sImageError;
  // ntfs-3g keeps its image open; under another name the mount table's
  // source no longer opens, as a device without read access would not.
  const std::string image = fFolder.Path() + "/moved.img";
  // Works on a copy, because the renaming below would take the shared image away from the other
  // tests.
  ASSERT_EQ(RunProgram({"cp", sImage, image}).ExitCode, 0);
  std::string why;
  auto mount = TNtfs3gMount::Mount(image, &why);
  if (!mount)
    GTEST_SKIP() << why;
  // Has to follow the mount: ntfs-3g goes on serving the file it has open, while the path in the
  // mount table now leads nowhere.
  std::filesystem::rename(image, image + ".elsewhere");
  EXPECT_FALSE(TMftRoots::IsVolumeReadable(mount->Point()));
  // Said with the device, the reason and what to do.
  const std::string said = TMftRoots::WhyVolumeIsWalked(mount->Point());
  EXPECT_NE(said.find(mount->Point()), std::string::npos) << said;
  EXPECT_NE(said.find("walking"), std::string::npos) << said;
  EXPECT_NE(said.find(image), std::string::npos) << said;
  EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
  EXPECT_NE(said.find("read rights"), std::string::npos) << said;
  EXPECT_NE(said.find("\"disk\" group"), std::string::npos) << said;
  auto root = fRoots->CreateRootIfNotExists(mount->Point(), true);
  EXPECT_TRUE(IsWalkedRoot(root)) << root->GetRootClassName();
  // A walked root is also an IMftRoot, so it is filled and listed through the same helpers as an
  // index root.
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  ASSERT_TRUE(mft);
  EXPECT_EQ(FillAndWait(*mft), "");
  // Compares only the number of entries, not their sizes, times or attributes.
  EXPECT_EQ(IndexView(*mft).size(), Ntfs3gView(mount->Point()).size())
      << "the walk finds what ntfs-3g lists";
  // Disposed here and not left to TearDown, because the mount is a local variable and goes away at
  // the end of this body, while the root still refers to it.
  fRoots->Dispose();
}

// An image that cannot be opened is refused with the system's reason, not
// walked as a folder that lists nothing. The mode-000 image is opened as
// "nobody" (root opens anything): every thread of the process takes the
// effective user, the work pool's included.
TEST_F(RootsTest, VDiskImageThatCannotBeOpenedIsRefusedWithTheReason) {
  ASSERT_FALSE(sImage.empty()) << sImageError;
  const std::string folder = MakeFolder("images");
  // Both folders are opened to everybody so that "nobody" gets as far as the image; otherwise the
  // refusal could come from a folder instead of the image's own mode.
  std::filesystem::permissions(fFolder.Path(), std::filesystem::perms(0755));
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  const std::string locked = folder + "/locked.img";
  std::filesystem::copy_file(sImage, locked);
  // Done after the copy, since copy_file also copies the permissions of its source.
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  // A folder with the name of an image: the path exists, but it cannot be opened as a disk.
  MakeFolder("images/folder.img");
  struct TCase {
    const char* Image;
    bool AsNobody;
    const char* Reason;
  };
  const TCase cases[] = {{"gone.img", false, "No such file or directory"},
                         {"folder.img", false, "Is a directory"},
                         {"locked.img", true, "Permission denied"}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Image);
    const std::string path = "vdisk:" + folder + "/" + test.Image;
    // The user is changed only for the case that asks for it and only when the test runs as root.
    // Only the effective user changes, which is what allows the way back to 0 below.
    if (test.AsNobody && (::geteuid() != 0 || ::seteuid(65534) != 0)) {
      ADD_FAILURE() << "the test needs root to become nobody";
      continue;
    }
    // Stays empty when CreateRoot returns without an error, and then the three searches below
    // fail.
    std::string message;
    try {
      fRoots->CreateRoot(path, fRoots);
    } catch (const EOSError& error) {
      message = error.what();
    }
    // The user is restored before the results are checked, and a failure ends the test, so that no
    // later case runs as "nobody".
    if (test.AsNobody)
      ASSERT_EQ(::seteuid(0), 0);
    EXPECT_NE(message.find("Unable to open virtual disk."), std::string::npos) << message;
    EXPECT_NE(message.find(test.Reason), std::string::npos) << message;
    EXPECT_NE(message.find(test.Image), std::string::npos) << message;
  }
}

TEST_F(RootsTest, PathBelowASelectedRootReusesIt) {
  std::string why;
  // The mount is optional here: without it the plain folder and the image are still tested, so a
  // missing mount does not skip the test.
  auto mount = MountImage(why);
  const std::string plain = MakeFolder("plain");
  // Each pair holds the path that is selected first and a path below it. The folders below "plain"
  // are never made, so finding the root depends on the text of the path and not on the disk.
  std::vector<std::pair<std::string, std::string>> cases = {
      {plain, plain + "/sub/deeper"}, {"vdisk:" + sImage, "vdisk:" + sImage + "/Some folder"}};
  if (mount)
    cases.emplace_back(mount->Point(), mount->Point() + "/any/folder/below");
  for (const auto& [top, below] : cases) {
    SCOPED_TRACE(top);
    auto root = fRoots->CreateRootIfNotExists(top, true);
    // Taken after the first root is in, because the registry keeps the roots of the earlier cases
    // too; only the growth between the two calls matters.
    const int count = fRoots->GetCount();
    EXPECT_EQ(fRoots->CreateRootIfNotExists(below, true), root);
    EXPECT_EQ(fRoots->FindRoot(below), root);
    EXPECT_EQ(fRoots->GetCount(), count) << "no second root";
  }
  // A path that only shares the beginning of a root's name is not below it.
  EXPECT_EQ(fRoots->FindRoot(plain + "-other"), nullptr);
}

TEST_F(RootsTest, VDiskImageGetsAnIndexRootThatFills) {
  ASSERT_FALSE(sImage.empty()) << sImageError;
  EXPECT_EQ(TMftRoots::GetMftVolumeKind("vdisk:" + sImage), TMftVolumeKind::mvkVirtualDisk);
  EXPECT_TRUE(TMftRoots::IsVolumeReadable("vdisk:" + sImage));
  auto root = fRoots->CreateRootIfNotExists("vdisk:" + sImage, true);
  ASSERT_TRUE(IsIndexRoot(root)) << root->GetRootClassName();
  EXPECT_EQ(root->GetPath(), "vdisk:" + sImage + "/");
  auto mft = std::dynamic_pointer_cast<IMftRoot>(root);
  // Ends the test on an error, since the number of entries says nothing about an index that was
  // not filled.
  ASSERT_EQ(FillAndWait(*mft), "");
  // The entries of the two folders alone make 200 + 300 = 500, and the folders themselves are
  // listed as well, so a complete index has more than 500.
  EXPECT_GT(IndexView(*mft).size(), 500u) << "the test image holds folders of 200 and 300 entries";
}

TEST_F(RootsTest, FolderInsideAnImageGetsTheIndexRootOfTheWholeImage) {
  ASSERT_FALSE(sImage.empty()) << sImageError;
  const std::string inside = "vdisk:" + sImage + "/some/folder";
  EXPECT_FALSE(TMftRoots::IsMFTRoot(inside)) << "the volume is the image, not its folder";
  auto root = fRoots->CreateRootIfNotExists(inside, true);
  ASSERT_TRUE(IsIndexRoot(root)) << root->GetRootClassName();
  EXPECT_EQ(root->GetPath(), "vdisk:" + sImage + "/");
  // The reverse of selecting the image first: the root made for the inner path has to be found
  // again under the image's own path, so the count below stays 1.
  EXPECT_EQ(fRoots->CreateRootIfNotExists("vdisk:" + sImage, true), root);
  EXPECT_EQ(fRoots->GetCount(), 1);
}

TEST_F(RootsTest, VDiskPathsThatAreNoNtfsImageAreNoVolume) {
  const std::string text = fFolder.Path() + "/not-ntfs.img";
  // A file that can be read but holds no NTFS volume, so the refusal has to come from its content.
  std::ofstream(text) << std::string(4096, 'x');
  ASSERT_FALSE(sImage.empty()) << sImageError;
  // Four different reasons: wrong content, no file, a folder in place of a file, and a path that
  // goes on past the image. The last one needs a real image in front, which is why sImage is
  // checked first.
  const std::vector<std::string> cases = {"vdisk:" + text,
                                          "vdisk:" + fFolder.Path() + "/missing.img",
                                          "vdisk:" + fFolder.Path(), "vdisk:" + sImage + "/inside"};
  for (const std::string& path : cases) {
    EXPECT_EQ(TMftRoots::GetMftVolumeKind(path), TMftVolumeKind::mvkNone) << path;
    EXPECT_FALSE(TMftRoots::IsVolumeReadable(path)) << path;
  }
}

TEST_F(RootsTest, PlainFoldersAndOtherFileSystemsAreWalked) {
  const std::string plain = MakeFolder("Data");
  // "/proc" and "/" are mount points themselves, so being one is not enough to make a path an
  // index volume.
  for (const std::string& path : {plain, std::string("/proc"), std::string("/")}) {
    EXPECT_FALSE(TMftRoots::IsMFTRoot(path)) << path;
  }
  auto root = fRoots->CreateRootIfNotExists(plain, true);
  EXPECT_TRUE(IsWalkedRoot(root)) << root->GetRootClassName();
  EXPECT_FALSE(TMftRoots::IsMFTRootIncluded(fRoots));
}

TEST_F(RootsTest, FoldersNamedLikeMasksAreWalkedAsThemselves) {
  // Made first as a decoy: "aXb" fits "a*b" read as a mask, so a root that treated the name as a
  // mask could pick up "beside".
  MakeFolder("aXb/beside");
  // These characters are ordinary in Linux file names, although masks or Windows paths give them a
  // meaning.
  for (const char* name : {"a*b", "q?x", "pipe|quote\"<>"}) {
    SCOPED_TRACE(name);
    const std::string folder = MakeFolder(name);
    std::ofstream(folder + "/inside.txt") << "x";
    auto root = fRoots->CreateRootIfNotExists(folder, true);
    ASSERT_TRUE(IsWalkedRoot(root)) << root->GetRootClassName();
    auto index = std::dynamic_pointer_cast<IMftRoot>(root);
    index->Scan();
    ASSERT_TRUE(index->WaitForScan(60000));
    EXPECT_EQ(index->GetLastFillError(), "");
    const TEntryList files = index->GetFiles()->CollectLists(nullptr, nullptr)->GetAll();
    ASSERT_EQ(files.size(), 1u) << "its own content, no mask";
    EXPECT_EQ(files.GetName(0), "inside.txt");
    // The folder "beside" of the decoy would be counted here if the name had been expanded.
    EXPECT_EQ(index->GetFolders()->CollectFolders(nullptr, nullptr)->GetEntryCount(), 0u)
        << "no folder below it";
  }
}

TEST_F(RootsTest, BindMountOfAnNtfsFolderIsNoVolume) {
  std::string why;
  auto mount = MountImage(why);
  if (!mount)
    GTEST_SKIP() << why;
  std::string folder;
  for (const auto& entry : std::filesystem::directory_iterator(mount->Point()))
    if (entry.is_directory()) {
      folder = entry.path().string();
      break;
    }
  ASSERT_FALSE(folder.empty());
  const std::string target = MakeFolder("bound");
  // Bind mounts need rights that the test may not have, so a failing mount command skips the test
  // instead of failing it.
  if (RunProgram({"mount", "--bind", folder, target}).ExitCode != 0)
    GTEST_SKIP() << "bind mounts cannot be made here";
  // The answer is kept and the bind mount removed before the check, so the temporary folder is no
  // longer a mount point when the test ends.
  const bool isVolume = TMftRoots::IsMFTRoot(target);
  RunProgram({"umount", target});
  EXPECT_FALSE(isVolume) << "a folder bound elsewhere is the SUBST drive of Linux";
}

TEST_F(RootsTest, VolumeTestThatHangsAnswersNoVolume) {
  std::string why;
  auto mount = MountImage(why);
  if (!mount)
    GTEST_SKIP() << why;
  const int server = mount->ServerPid();
  if (server <= 0)
    GTEST_SKIP() << "the ntfs-3g process of the mount is not found";
  // A stopped file-system server makes every look-up of the mount wait.
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  // Only stored here, so that the server is continued before any check can leave the test; a
  // server left stopped would also hold up the unmounting. The call has to return by its own time
  // limit, since nothing wakes the server meanwhile.
  const TMftVolumeKind kind = TMftRoots::GetMftVolumeKind(mount->Point());
  ::kill(server, SIGCONT);
  // The kernel may still hold the mount point's attributes from the mount a
  // moment ago and answer without the server; then nothing waited. A test
  // that hangs instead fails by the suite's time-out.
  if (kind == TMftVolumeKind::mvkMountPoint)
    GTEST_SKIP() << "the kernel answered from its attribute cache, without the stopped server";
  EXPECT_EQ(kind, TMftVolumeKind::mvkNone) << "no answer within the wait counts as no volume";
  // Asks again with the server running, which shows that an answer given up on is not remembered
  // for the mount.
  EXPECT_EQ(TMftRoots::GetMftVolumeKind(mount->Point()), TMftVolumeKind::mvkMountPoint)
      << "the same mount answered in time is a volume";
}

TEST_F(RootsTest, FindRootComparesTheWholePathWithCase) {
  const std::string data = MakeFolder("Data");
  auto root = fRoots->CreateRootIfNotExists(data, true);
  EXPECT_EQ(fRoots->FindRoot(data), root);
  EXPECT_EQ(fRoots->FindRoot(data + "/"), root);
  // Differs from the root only in the case of one letter, and Linux can hold both names side by
  // side.
  EXPECT_EQ(fRoots->FindRoot(fFolder.Path() + "/data"), nullptr);
  EXPECT_EQ(fRoots->FindRoot(fFolder.Path() + "/DATA/x"), nullptr);
  // An empty path must not count as the beginning of every root.
  EXPECT_EQ(fRoots->FindRoot(""), nullptr);
  EXPECT_EQ(fRoots->FindRoot(fFolder.Path()), nullptr) << "a parent of a root is not the root";
}

TEST_F(RootsTest, ProgressIsTheSmallestThatRootsReport) {
  EXPECT_EQ(fRoots->GetProgress(), 100);
  fRoots->AddRoot(std::make_shared<TProgressRoot>("/no/progress"));
  EXPECT_EQ(fRoots->GetProgress(), 100) << "a root without progress is not counted";
  fRoots->AddRoot(std::make_shared<TProgressiveRoot>("/a", 75));
  EXPECT_EQ(fRoots->GetProgress(), 75);
  fRoots->AddRoot(std::make_shared<TProgressiveRoot>("/b", 40));
  EXPECT_EQ(fRoots->GetProgress(), 40);
  fRoots->AddRoot(std::make_shared<TProgressiveRoot>("/c", 250));
  // The smallest value goes from 100 through 75 to 40 and stays there: 250 is above it and changes
  // nothing.
  EXPECT_EQ(fRoots->GetProgress(), 40) << "a volume that grew may pass 100";
}

TEST_F(RootsTest, StringRepresentationListsRootPathsInOrder) {
  EXPECT_TRUE(fRoots->GetStringRepresentation().empty());
  fRoots->AddRoot(std::make_shared<TProgressRoot>("/b/second"));
  fRoots->AddRoot(std::make_shared<TProgressRoot>("/a/first"));
  // The order is that of adding and not alphabetical, so "/b/second" stays in front of "/a/first".
  EXPECT_EQ(fRoots->GetStringRepresentation(), (std::vector<std::string>{"/b/second", "/a/first"}));
}

TEST_F(RootsTest, IndexRootIncludedOnlyWhenAVolumeRootIsThere) {
  // A null registry is a permitted argument and counts as one without index roots.
  EXPECT_FALSE(TMftRoots::IsMFTRootIncluded(nullptr));
  EXPECT_FALSE(TMftRoots::IsMFTRootIncluded(fRoots));
  fRoots->CreateRootIfNotExists(MakeFolder("one"), true);
  fRoots->AddRoot(std::make_shared<TProgressRoot>("/not/an/index"));
  // Checked before the image is added, so the true result below can come only from the image's
  // root.
  EXPECT_FALSE(TMftRoots::IsMFTRootIncluded(fRoots)) << "walked roots and other roots only";
  ASSERT_FALSE(sImage.empty()) << sImageError;
  fRoots->CreateRootIfNotExists("vdisk:" + sImage, true);
  EXPECT_TRUE(TMftRoots::IsMFTRootIncluded(fRoots));
}

TEST_F(RootsTest, RootsGetTheRefreshEventSetBeforeTheyWereMade) {
  // Atomic, so that the event may be raised on another thread than the one that reads the values.
  std::atomic<int> calls{0};
  std::atomic<TObject*> sender{nullptr};
  auto before = fRoots->CreateRootIfNotExists(MakeFolder("before"), true);
  // The event refers to the two local variables above, so it must not outlive this body; the
  // Dispose at the end clears it while they still exist.
  fRoots->SetRefreshEvent([&](TObject* pSender) {
    sender = pSender;
    ++calls;
  });
  ASSERT_TRUE(fRoots->GetRefreshEvent());
  auto after = fRoots->CreateRootIfNotExists(MakeFolder("after"), true);

  auto refresh = [](const std::shared_ptr<IHierarchicalRoot>& pRoot) {
    auto refreshable = std::dynamic_pointer_cast<IRefreshable>(pRoot);
    // An ASSERT leaves only the lambda, not the test, and compiles here because the lambda returns
    // nothing.
    ASSERT_TRUE(refreshable);
    refreshable->Refresh(true);
    // Waits for the end of the scan, so that the calls are counted only after the refresh has run.
    std::dynamic_pointer_cast<IMftRoot>(pRoot)->WaitForScan(60'000);
  };
  refresh(before);
  EXPECT_EQ(calls, 0) << "a root made before the event was set keeps the empty one";
  refresh(after);
  EXPECT_EQ(calls, 1);
  // The root is cast to TObject before the comparison, because the same object can have different
  // addresses through its different base classes.
  EXPECT_EQ(sender.load(), dynamic_cast<TObject*>(after.get()));

  fRoots->Dispose();
  EXPECT_FALSE(fRoots->GetRefreshEvent()) << "disposing the registry clears the event";
}

TEST_F(RootsTest, OtherPrefixesGoToTheContainersRootClasses) {
  try {
    // Reaching the next line means that no exception came, and FAIL then ends the test. An
    // exception of another type is not caught here and fails the test as well.
    fRoots->CreateRootIfNotExists("nosuchscheme://host/folder", true);
    FAIL() << "a path no source accepts made a root";
  } catch (const ENotSupportedException& error) {
    EXPECT_NE(std::string(error.what()).find("This path type is not supported: "),
              std::string::npos)
        << error.what();
  }
  // The refused path must leave nothing behind in the registry.
  EXPECT_EQ(fRoots->GetCount(), 0);
}

TEST_F(RootsTest, InstanceIsOneRegistryUntilFreed) {
  auto first = TMftRoots::Instance();
  EXPECT_EQ(TMftRoots::Instance(), first);
  std::shared_ptr<IScanRoots> resolved = TVellGlobalContainer::Global().Resolve<IScanRoots>();
  EXPECT_EQ(resolved, std::static_pointer_cast<IScanRoots>(first))
      << "the container's IScanRoots is the registry";
  TMftRoots::FreeInstance();
  // first still holds the freed registry, so the new one cannot be given the same address and the
  // comparison below is meaningful.
  auto second = TMftRoots::Instance();
  EXPECT_NE(second, first);
  // Frees the second registry too, so that no later test in this process starts with it.
  TMftRoots::FreeInstance();
}

} // namespace
} // namespace norvane
