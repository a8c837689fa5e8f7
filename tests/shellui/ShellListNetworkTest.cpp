// The shell folder list's network folder against a real smbd started on
// 127.0.0.1 for the suite: a server lists exactly the shares `smbclient -L`
// lists (the "$" shares hidden), a share opens to its folder's entries as
// `smbclient ls` lists them, a refused password and a server that is down
// are reported, and every read happens on a worker (the call returns before
// the rows come). The computers of the network are listed too, but here
// the browse list may well be empty: no computer is asserted.
#include "platform/SpecialFolders.h"
#include "settings/CredentialStore.h"
#include "shell/ShellTypes.h"
#include "shellui/ShellList.h"
#include "sources/RemoteStorage.h"
#include "sources/network/NetworkEnumerators.h"
#include "tests/sources/SmbServerSupport.h"

#include <QTest>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace norvane;

namespace {

constexpr int cNetworkHangBound = 60000; // only a hang waits this long

class ShellListNetwork : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sSmbd = new smbtest::TSmbd;
    if (!sSmbd->Start())
      return;
    sCredentials = std::make_shared<TCredentialStore>(nullptr);
    TCredentialStore::SetInstance(sCredentials);
    sFactoryClasses = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    RegisterNetworkEnumerators();
  }
  static void TearDownTestSuite() {
    if (sCredentials)
      THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(sFactoryClasses);
    TCredentialStore::SetInstance(nullptr);
    sCredentials.reset();
    delete sSmbd;
    sSmbd = nullptr;
  }
  void SetUp() override {
    if (!sSmbd->Problem().empty())
      GTEST_SKIP() << "smbd cannot run here: " << sSmbd->Problem();
    StorePassword(smbtest::cPassword);
    fList.ShowErrorMessages = false;
    fList.OnPopulated = [this](TVellShellList&) { ++fPopulated; };
    fList.OnError = [this](const std::string& pText) { fErrors.push_back(pText); };
  }
  static void StorePassword(const std::string& pPassword) {
    TURL url = TURL::Create(sSmbd->Url());
    url.Username = smbtest::cUser;
    url.Password = pPassword;
    sCredentials->StoreCredentials(url, false);
  }
  /// Navigates and waits for the rows (or an error); the call itself must
  /// return before they come.
  bool ShowAndWait(const std::string& pPath) {
    const int before = fPopulated;
    const size_t errors = fErrors.size();
    std::string error;
    if (!fList.SetPath(pPath, &error)) {
      ADD_FAILURE() << pPath << ": " << error;
      return false;
    }
    EXPECT_EQ(fPopulated, before) << pPath << " was read on the GUI thread";
    return QTest::qWaitFor([&] { return fPopulated > before || fErrors.size() > errors; },
                           cNetworkHangBound) &&
           fPopulated > before;
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const std::string& path : fList.ItemPaths())
      names.insert(fList.EntryOf(fList.NodeOfPath(path))->Name);
    return names;
  }

  static inline smbtest::TSmbd* sSmbd = nullptr;
  static inline std::shared_ptr<TCredentialStore> sCredentials;
  static inline std::vector<THierarchicalEnumeratorClass> sFactoryClasses;
  TVellShellList fList;
  int fPopulated = 0;
  std::vector<std::string> fErrors;
};

TEST_F(ShellListNetwork, TheNetworkFolderIsReadOnAWorkerAndPrintersStayRefused) {
  std::string error;
  ASSERT_TRUE(fList.SetSpecialFolder(TVellShellFolder::SF_NETWORK, &error)) << error;
  EXPECT_EQ(fPopulated, 0) << "the computer browse list was read on the GUI thread";
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fPopulated > 0 || !fErrors.empty(); }, cNetworkHangBound));
  // The browse list of a machine with no network neighbours may be empty.
  if (fPopulated > 0) {
    EXPECT_EQ(fList.Path(), cNetworkFolder);
    EXPECT_EQ(fList.SpecialFolder(), TVellShellFolder::SF_NETWORK);
    for (const std::string& path : fList.ItemPaths())
      EXPECT_TRUE(fList.EntryOf(fList.NodeOfPath(path))->IsFolder) << path;
  }
  EXPECT_FALSE(fList.SetSpecialFolder(TVellShellFolder::SF_PRINTERS, &error));
  EXPECT_NE(error.find("not available"), std::string::npos) << error;
}

TEST_F(ShellListNetwork, AServerListsTheSharesSmbclientListsTheDollarOnesHidden) {
  const std::set<std::string> reference = sSmbd->ReferenceShares();
  ASSERT_EQ(reference, (std::set<std::string>{"C$", "Data", "Work", "hidden$"}));
  fList.SetShowHidden(true);
  ASSERT_TRUE(ShowAndWait(sSmbd->Url())) << (fErrors.empty() ? "" : fErrors.back());
  EXPECT_EQ(fList.Path(), sSmbd->Url());
  EXPECT_EQ(Names(), reference);
  for (const std::string& path : fList.ItemPaths()) {
    const TVellShellFolderEntry* entry = fList.EntryOf(fList.NodeOfPath(path));
    EXPECT_EQ(path, sSmbd->Url() + "/" + entry->Name);
    EXPECT_TRUE(entry->IsFolder) << path;
    EXPECT_EQ(entry->IsHidden, entry->Name.ends_with("$")) << path;
  }
  // Hidden rows off: the refresh reads again on the worker, "$" shares go.
  const int before = fPopulated;
  fList.SetShowHidden(false);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fPopulated > before || !fErrors.empty(); }, cNetworkHangBound));
  EXPECT_EQ(Names(), (std::set<std::string>{"Data", "Work"}));
  EXPECT_TRUE(fErrors.empty()) << fErrors.front();
}

TEST_F(ShellListNetwork, AShareOpensToItsFolderAndGoesUpToItsServer) {
  ASSERT_TRUE(ShowAndWait(sSmbd->Url())) << (fErrors.empty() ? "" : fErrors.back());
  const std::string data = sSmbd->Url() + "/Data";
  fList.SetSelectedPaths({data});
  const int before = fPopulated;
  ASSERT_TRUE(fList.InvokeCommandOnSelected(TShellCommand(TShellAction::saOpen)));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return fPopulated > before || !fErrors.empty(); }, cNetworkHangBound));
  ASSERT_TRUE(fErrors.empty()) << fErrors.front();
  EXPECT_EQ(fList.Path(), data);

  smbtest::TListing reference;
  for (const auto& entry : sSmbd->ReferenceTree("Data"))
    if (std::get<0>(entry).find('/') == std::string::npos)
      reference.insert(entry);
  ASSERT_FALSE(reference.empty());
  smbtest::TListing shown;
  for (const std::string& path : fList.ItemPaths()) {
    const TVellShellFolderEntry* entry = fList.EntryOf(fList.NodeOfPath(path));
    EXPECT_EQ(path, data + "/" + entry->Name);
    shown.emplace(entry->Name, entry->IsFolder ? 0 : entry->Size, entry->IsFolder);
  }
  EXPECT_EQ(shown, reference);

  // A folder of the share opens the same way, and up leads back out.
  ASSERT_TRUE(ShowAndWait(data + "/sub")) << (fErrors.empty() ? "" : fErrors.back());
  EXPECT_EQ(Names(), (std::set<std::string>{"b.log", "c.txt"}));
  const int up = fPopulated;
  ASSERT_TRUE(fList.GoUp());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fPopulated > up; }, cNetworkHangBound));
  EXPECT_EQ(fList.Path(), data);
  ASSERT_TRUE(fList.GoUp());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fPopulated > up + 1; }, cNetworkHangBound));
  EXPECT_EQ(fList.Path(), sSmbd->Url());
}

TEST_F(ShellListNetwork, ARefusedPasswordAndAServerThatIsDownAreReported) {
  StorePassword("not-the-password");
  EXPECT_FALSE(ShowAndWait(sSmbd->Url()));
  ASSERT_EQ(fErrors.size(), 1u);
  EXPECT_NE(fErrors[0].find("user name or password is incorrect"), std::string::npos) << fErrors[0];
  EXPECT_EQ(fErrors[0].find("not-the-password"), std::string::npos) << fErrors[0];
  EXPECT_TRUE(fList.Path().empty()) << "a refused server was shown";
  EXPECT_EQ(fList.ItemPaths().size(), 0u);

  StorePassword(smbtest::cPassword);
  sSmbd->Stop();
  EXPECT_FALSE(ShowAndWait(sSmbd->Url() + "/Data"));
  ASSERT_EQ(fErrors.size(), 2u);
  EXPECT_NE(fErrors[1].find("cannot be reached"), std::string::npos) << fErrors[1];
  EXPECT_NE(fErrors[1].find(sSmbd->Url()), std::string::npos) << fErrors[1];
  EXPECT_EQ(fPopulated, 0);
  ASSERT_TRUE(sSmbd->Launch()) << sSmbd->Problem();
}

} // namespace
