// A cancel while one large local file is copied: the engine stops inside
// that file (between its pieces), removes what it wrote of it and nothing
// else, counts it as not copied (neither affected nor failed, absent from
// the undo script), and leaves the source as it was; a file of that name
// that was there before stays untouched.
#include "FileOpsTestSupport.h"
#include "fileops/FileOperations.h"
#include "services/Progress.h"

#include <atomic>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace fileopstest;

/// Asks for the cancel once the first piece of a large file is written.
class TCancelInsideALargeFile : public TDummyProgressControl, public IVellContentProgress {
public:
  void AddContentProgress(int64_t pBytesDone, int64_t, int64_t) override {
    if (pBytesDone >= (1 << 20)) {
      ++fLargePieces;
      Cancel();
    }
  }
  int LargePieces() const { return fLargePieces; }

private:
  std::atomic<int> fLargePieces{0};
};

TEST(LocalCopyCancel, ACancelInsideALargeFileRemovesItsPartAndCountsItAsNotCopied) {
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "over an older file of the name" : "into an empty folder");
    TTempFolder base;
    const std::string source = base / "src";
    std::filesystem::create_directories(source);
    WriteFile(source + "/a small.txt", "small and whole\n");
    ASSERT_EQ(Shell("dd if=/dev/urandom of=" + Sh(source + "/m large.bin") +
                    " bs=1M count=40 status=none"),
              0);
    ASSERT_EQ(Shell("cp -a " + Sh(source) + " " + Sh(base / "before")), 0);
    const std::string out = base / "out";
    std::filesystem::create_directories(out);
    if (replacing)
      WriteFile(out + "/m large.bin", "the older file\n");
    TFileOperationOptions options = Options(TFileOperationType::CopyOperation, out,
                                            replacing ? TFileCollisionBehavior::ReplaceExisting
                                                      : TFileCollisionBehavior::KeepExisting);
    const std::string undo = base / "undo.sh";
    options.CreateUndoScript = true;
    options.UndoScriptName = undo;
    auto progress = std::make_shared<TCancelInsideALargeFile>();
    auto run = RunAndWait({Item(source + "/a small.txt"), Item(source + "/m large.bin")}, options,
                          progress);
    EXPECT_TRUE(run->Cancelled());
    EXPECT_EQ(progress->LargePieces(), 1) << "the copy stopped after the piece that saw the cancel";
    EXPECT_TRUE(run->Failed().empty()) << "a cancel is no failure";
    for (const auto& item : run->Affected())
      EXPECT_FALSE(item->GetFullPath().ends_with("m large.bin")) << "the large file is not copied";
    std::string left;
    Shell("cd " + Sh(out) + " && find . | LC_ALL=C sort", &left);
    EXPECT_EQ(left.find(".norvane-"), std::string::npos) << left;
    if (replacing)
      EXPECT_EQ(ReadFile(out + "/m large.bin"), "the older file\n");
    else
      EXPECT_FALSE(Exists(out + "/m large.bin")) << left;
    if (Exists(out + "/a small.txt"))
      EXPECT_EQ(Shell("cmp -s " + Sh(source + "/a small.txt") + " " + Sh(out + "/a small.txt")), 0);
    EXPECT_EQ(Shell("diff -r " + Sh(base / "before") + " " + Sh(source)), 0)
        << "the source is unchanged";
    const std::string script = Exists(undo) ? ReadFile(undo) : std::string();
    EXPECT_EQ(script.find("m large.bin"), std::string::npos)
        << "nothing to undo of the large file: " << script;
  }
}

} // namespace
} // namespace norvane
