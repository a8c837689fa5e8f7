// What the result list's copy puts on the desktop's clipboard for items of
// remote locations, read back by xclip from an X server (Xvfb) in both file
// list targets: the desktop's own URIs of the items (smb://, sftp://, dav://
// and davs://, s3://, the blob's https address) beside a local file's
// file:// URI, percent-encoded, without user names or passwords.
#include "app/ResultListCommands.h"
#include "model/HierarchicalObject.h"
#include "model/RemoteStorageInterfaces.h"
#include "model/roots/Root.h"
#include "platform/Process.h"
#include "tests/support/ServeUntilInputEnds.h"
#include "tests/support/AtSpiDesktop.h"
#include "ui/QtDispatcher.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

namespace norvane {

namespace test {
/// The copy of remote items served on an X server (this file).
int RunRemoteCopyChild(int argc, char** argv);
} // namespace test

namespace {

/// A root of a remote source as the result list sees one: its protocol
/// prefix, and a storage service provider (no service is needed to copy).
class TRemotePrefixRoot : public TBaseRoot, public IRemoteStorageServiceProvider {
public:
  explicit TRemotePrefixRoot(std::string pPrefix)
      : TBaseRoot(TResolveArgs{std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(),
                               std::string("remote")}),
        fPrefix(std::move(pPrefix)) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix))
      return fPrefix;
    return TBaseRoot::GetFormattedString(pColumn);
  }
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return nullptr; }

protected:
  bool Fill() override { return true; }

private:
  std::string fPrefix;
};

struct TRemoteCopyCase {
  const char* Prefix; // empty: a local file
  const char* FullPath;
  const char* Uri;
};

const std::vector<TRemoteCopyCase> kRemoteCopyCases = {
    {"smb:", "smb://tester@127.0.0.1:4455/Work/a b%.txt", "smb://127.0.0.1:4455/Work/a%20b%25.txt"},
    {"ssh:", "ssh://me@files.example.com:2222/srv/x y.txt", "sftp://files.example.com:2222/srv/x%20y.txt"},
    {"webdav:", "https://dav.example.com/docs/\xC3\xBC.txt", "davs://dav.example.com/docs/%C3%BC.txt"},
    {"webdav:", "http://127.0.0.1:8080/dav/a&b.txt", "dav://127.0.0.1:8080/dav/a%26b.txt"},
    {"s3:", "s3://bucket/dir/k+1.txt", "s3://bucket/dir/k%2B1.txt"},
    {"azureblob:", "azureblob://acct@docs/r 1.txt", "https://acct.blob.core.windows.net/docs/r%201.txt"},
    {"", "/tmp/local file.txt", "file:///tmp/local%20file.txt"},
};

using test::kDesktopHangMs;

TEST(RemoteClipboardTest, XclipReadsTheDesktopsUrisOfRemoteItemsInBothTargets) {
  if (FindProgram("Xvfb").empty() || FindProgram("xclip").empty())
    GTEST_SKIP() << "Xvfb or xclip is missing (scripts/install-deps installs xvfb and xclip)";
  const test::TXvfbDisplay xvfb;
  const std::string display = xvfb.Display();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report its display";
  TSpawnRequest childRequest;
  childRequest.Program = "/proc/self/exe";
  childRequest.Arguments = {"test_app", "--norvane-test-child=remote-copy", "-platform", "xcb",
                            "-display", display};
  childRequest.StandardInput = TStdioMode::Pipe;
  childRequest.StandardOutput = TStdioMode::Pipe;
  TSpawnedProcess child = SpawnProcess(childRequest);
  ASSERT_EQ(test::ReadLine(child.Output.Get()), "ready");
  auto read = [&](const std::string& pTarget) {
    TSpawnRequest request;
    request.Arguments = {"xclip", "-display", display, "-selection", "clipboard", "-o", "-t", pTarget};
    TRunResult result = RunProcess(request, {}, kDesktopHangMs);
    EXPECT_EQ(result.ExitCode, 0u) << pTarget << ": " << result.Error;
    return result.Output;
  };
  std::string uriList, gnome = "copy";
  for (const TRemoteCopyCase& test : kRemoteCopyCases) {
    uriList += std::string(test.Uri) + "\r\n";
    gnome += "\n" + std::string(test.Uri);
  }
  const std::string listed = read("text/uri-list");
  const std::string copied = read("x-special/gnome-copied-files");
  EXPECT_EQ(listed, uriList);
  EXPECT_EQ(copied, gnome);
  for (const std::string& text : {listed, copied})
    for (const char* user : {"tester@", "me@"})
      EXPECT_EQ(text.find(user), std::string::npos) << text;
  child.Input.Close();
  EXPECT_EQ(child.Handle->Wait(kDesktopHangMs), TProcessWaitStatus::Ended);
  EXPECT_EQ(child.Handle->ExitCode().value_or(PROCESS_STILL_ACTIVE), 0u);
}

} // namespace

int test::RunRemoteCopyChild(int argc, char** argv) {
  QApplication application(argc, argv);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  int result = 2;
  try {
    std::vector<std::shared_ptr<IHierarchicalObject>> items;
    std::vector<std::shared_ptr<TRemotePrefixRoot>> roots;
    for (const TRemoteCopyCase& test : kRemoteCopyCases) {
      std::shared_ptr<TRemotePrefixRoot> root;
      if (*test.Prefix) {
        root = std::make_shared<TRemotePrefixRoot>(test.Prefix);
        roots.push_back(root);
      }
      auto item = THierarchicalBaseDummy::Create(test.FullPath, "", root);
      item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(0x20));
      items.push_back(std::move(item));
    }
    std::string told;
    TResultListCommandServices services;
    services.Tell = [&](const std::string& pMessage) { told += pMessage; };
    ResultListCommandRunner(services)(items, TShellCommand::Create(TShellAction::saCopy, ""), nullptr);
    if (told.empty())
      result = test::ServeUntilInputEnds(application);
    else
      std::cerr << told << std::endl;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
  TDispatcher::Install(nullptr);
  return result;
}

} // namespace norvane
