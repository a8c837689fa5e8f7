// Uploads and downloads of a remote storage as the engine follows them: a
// storage that moves a file in pieces and tells each to the calling
// thread's TContentTransfer (as the real storages' transfer loops do)
// moves the run's bar with those bytes while the file still counts as
// left, and the run's cancel stops it at the next piece: the file counts
// as neither done nor failed, a moved source stays, and a download leaves
// no part of itself behind.
#include "FileOpsTestSupport.h"
#include "RemoteRootSupport.h"
#include "fileops/FileOperations.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/Progress.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace norvane {
namespace {

using namespace fileopstest;

constexpr uint64_t kPiece = 64 << 10;
constexpr int kPieces = 16;

/// A store that moves every file in kPieces pieces, telling each.
class TPiecewiseStore : public IRemoteStorageService, public IRootOperations {
public:
  std::mutex Lock;
  std::set<std::string> Stored; // Guarded by Lock.
  void Upload(const std::string& pLocal,
              const std::shared_ptr<IHierarchicalBase>& pFolder) override {
    for (int piece = 0; piece < kPieces; ++piece)
      TContentTransfer::Moved(kPiece);
    std::lock_guard lock(Lock);
    Stored.insert(pFolder->GetFullPath() + "/" + std::filesystem::path(pLocal).filename().string());
  }
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string& pLocal) override {
    std::ofstream out(pLocal, std::ios::binary);
    for (int piece = 0; piece < kPieces; ++piece) {
      out << std::string(kPiece, 'r');
      out.flush();
      TContentTransfer::Moved(kPiece);
    }
  }
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) override {
    std::lock_guard lock(Lock);
    Stored.erase(pItem->GetFullPath());
  }
  void Copy(const std::string&, const std::string&) override {}
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    std::lock_guard lock(Lock);
    return Stored.contains(pItem->GetFullPath());
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
};

/// Notes the content progress and the items left at each piece; asks for
/// the cancel at piece CancelAt (0: never).
class TPieceWatcher : public TDummyProgressControl, public IVellContentProgress {
public:
  explicit TPieceWatcher(int pCancelAt) : fCancelAt(pCancelAt) {}
  void AddContentProgress(int64_t pBytesDone, int64_t, int64_t pItemShare) override {
    if (pBytesDone <= 0)
      return;
    fBytes += pBytesDone;
    fShare += pItemShare;
    if (GetMax() - GetPosition() < 1)
      fCountedDoneEarly = true;
    if (++fPieces == fCancelAt)
      Cancel();
  }
  int64_t Bytes() const { return fBytes; }
  int Pieces() const { return fPieces; }
  bool CountedDoneEarly() const { return fCountedDoneEarly; }

private:
  const int fCancelAt;
  std::atomic<int64_t> fBytes{0};
  std::atomic<int64_t> fShare{0};
  std::atomic<int> fPieces{0};
  std::atomic<bool> fCountedDoneEarly{false};
};

class RemoteTransferProgress : public testing::Test {
protected:
  std::shared_ptr<TPiecewiseStore> fStore = std::make_shared<TPiecewiseStore>();
  std::shared_ptr<TRemoteTestRoot> fRoot = std::make_shared<TRemoteTestRoot>(fStore, fStore);
  TTempFolder fBase;

  std::shared_ptr<IHierarchicalObject> Remote(const std::string& pName) {
    auto item = THierarchicalBaseDummy::Create("blob://acct/c/" + pName, "", fRoot);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
    item->SetValue(MetaDataColumn(TViewType::vt_Size),
                   TVariant::FromInt(static_cast<int64_t>(kPiece * kPieces)));
    return item;
  }
};

TEST_F(RemoteTransferProgress, AnUploadsPiecesMoveTheBarAndItsCancelKeepsTheMovedSource) {
  WriteFile(fBase / "src/up.bin", std::string(kPiece * kPieces, 'u'));
  for (const int cancelAt : {0, 3}) {
    SCOPED_TRACE(cancelAt ? "cancelled" : "to its end");
    auto options = Options(TFileOperationType::MoveOperation, "blob://acct/c");
    options.DestinationRoot = fRoot;
    auto progress = std::make_shared<TPieceWatcher>(cancelAt);
    auto run = RunAndWait({Item(fBase / "src/up.bin")}, options, progress);
    EXPECT_FALSE(progress->CountedDoneEarly()) << "the file counts as left while it is sent";
    EXPECT_TRUE(run->Failed().empty());
    if (cancelAt) {
      EXPECT_TRUE(run->Cancelled());
      EXPECT_EQ(progress->Pieces(), cancelAt) << "stopped at the piece that saw the cancel";
      EXPECT_TRUE(run->Affected().empty());
      EXPECT_EQ(ReadFile(fBase / "src/up.bin").size(), kPiece * kPieces) << "the source stays";
    } else {
      EXPECT_EQ(progress->Bytes(), static_cast<int64_t>(kPiece * kPieces));
      EXPECT_EQ(run->Affected().size(), 1u);
      EXPECT_FALSE(Exists(fBase / "src/up.bin")) << "moved";
      WriteFile(fBase / "src/up.bin", std::string(kPiece * kPieces, 'u'));
      std::lock_guard lock(fStore->Lock);
      fStore->Stored.clear();
    }
  }
}

TEST_F(RemoteTransferProgress, ADownloadsPiecesMoveTheBarAndItsCancelLeavesNothing) {
  for (const int cancelAt : {0, 5}) {
    SCOPED_TRACE(cancelAt ? "cancelled" : "to its end");
    const std::string out = fBase / ("out-" + std::to_string(cancelAt));
    auto progress = std::make_shared<TPieceWatcher>(cancelAt);
    auto run =
        RunAndWait({Remote("down.bin")}, Options(TFileOperationType::CopyOperation, out), progress);
    EXPECT_FALSE(progress->CountedDoneEarly()) << "the file counts as left while it arrives";
    EXPECT_TRUE(run->Failed().empty());
    std::string listing;
    Shell("cd " + Sh(out) + " && find . -type f", &listing);
    if (cancelAt) {
      EXPECT_TRUE(run->Cancelled());
      EXPECT_EQ(progress->Pieces(), cancelAt) << "stopped at the piece that saw the cancel";
      EXPECT_EQ(listing, "") << "nothing of the download is left";
    } else {
      EXPECT_EQ(progress->Bytes(), static_cast<int64_t>(kPiece * kPieces));
      EXPECT_EQ(listing, "./down.bin\n");
    }
  }
}

} // namespace
} // namespace norvane
