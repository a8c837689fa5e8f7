// The file operations of SharePoint roots against a scripted site: the
// commands offered, the browser addresses of open and explore, where a link
// may be pasted, delete to the recycle bin, rename by MERGE with the MoveTo
// fallback, new folders and their refusals, and a cancelled sign-in that
// stops the root's column queries.
#include "fileops/SharePointOperations.h"

#include "model/HierarchicalObject.h"
#include "platform/Exceptions.h"
#include "sources/SharePointStorage.h"
#include "tests/model/RootTestSupport.h"
#include "tests/sources/SharePointTestSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace sptest;

// Stands in for the document library's root: its only addition to the base test root is the
// storage service, which the operations can reach through the provider interface.
class TSharePointTestRoot : public roottest::TTestRoot, public IRemoteStorageServiceProvider {
public:
  // Both shared pointers are null on purpose: these tests scan nothing and enumerate nothing, so
  // the root gets by with the library's address alone.
  explicit TSharePointTestRoot(std::shared_ptr<IRemoteStorageService> pService)
      : TTestRoot(TResolveArgs{std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(),
                               std::string("https://h/sites/t/Docs")}),
        fService(std::move(pService)) {}
  std::shared_ptr<IRemoteStorageService> GetRemoteStorageService() override { return fService; }

private:
  std::shared_ptr<IRemoteStorageService> fService;
};

class SharePointOperations : public ::testing::Test {
protected:
  // The order matters: the server gets its answers first, the service is built on the server, the
  // root on the service and the operations on the root. The launcher is installed through a static
  // function, so it belongs to the whole process and not to this fixture's operations.
  void SetUp() override {
    Server->On("_api/contextinfo", ContextInfo("https://h/sites/t"));
    Server->On("_api/Web/?$select=Title", TitleAnswer());
    Service = std::make_shared<TSharePointStorageService>(TURL::Create("https://h/sites/t/Docs"), Server,
                                                          InstantClock(), TSharePointLimits{},
                                                          [] { return std::string("t"); });
    Root = std::make_shared<TSharePointTestRoot>(Service);
    Operations = std::make_shared<TSharepointOperations>(std::static_pointer_cast<IHierarchicalRoot>(Root));
    TSharepointOperations::SetBrowserLauncher([this](const std::string& pUrl) { Opened.push_back(pUrl); });
  }
  // The launcher captures the fixture, which is destroyed after this call; left installed, it
  // would push into a dead vector when a later test opens something.
  void TearDown() override { TSharepointOperations::SetBrowserLauncher({}); }

  // The attributes alone tell the two kinds apart: 0x10 makes the item a folder, 0x20 a file. The
  // item is attached to whatever Root holds at the time of the call, so a test that replaces Root
  // has to do so before making its items.
  std::shared_ptr<THierarchicalBaseDummy> Item(const std::string& pPath, bool pFolder) {
    auto item = THierarchicalBaseDummy::Create(pPath, "", Root);
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(pFolder ? 0x10 : 0x20));
    return item;
  }

  std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
  std::shared_ptr<TSharePointStorageService> Service;
  std::shared_ptr<TSharePointTestRoot> Root;
  std::shared_ptr<TSharepointOperations> Operations;
  std::vector<std::string> Opened;
};

TEST_F(SharePointOperations, TheCommandsOfferedAndTheirCaptions) {
  EXPECT_EQ(TSharepointOperations::GetActionCaption(TShellAction::saDefault), "&Open in browser");
  EXPECT_EQ(TSharepointOperations::GetActionCaption(TShellAction::saExplore), "&Navigate to here in browser");
  auto file = Item("https://h/sites/t/Docs/a.txt", false);
  auto folder = Item("https://h/sites/t/Docs/Sub", true);
  // File, Folder and None are the answers expected for a file, for a folder and for no item at all
  // (nullptr).
  struct TCase {
    TShellAction Action;
    bool File, Folder, None;
  };
  // Creating a folder tells the three targets apart: it is refused on a file but offered on a
  // folder and without an item. Properties is the counterexample that is refused everywhere.
  for (const TCase& test : {TCase{TShellAction::saDefault, true, true, true}, TCase{TShellAction::saDelete, true, true, true},
                            TCase{TShellAction::saCopy, true, true, true}, TCase{TShellAction::saRename, true, true, true},
                            TCase{TShellAction::saCreateNewFolder, false, true, true},
                            TCase{TShellAction::saProperties, false, false, false}}) {
    SCOPED_TRACE(std::string(EnumIdentifier(test.Action)));
    const TShellCommand command = TShellCommand::Create(test.Action, "");
    EXPECT_EQ(Operations->CanInvokeOperation(command, file), test.File);
    EXPECT_EQ(Operations->CanInvokeOperation(command, folder), test.Folder);
    EXPECT_EQ(Operations->CanInvokeOperation(command, nullptr), test.None);
  }
}

TEST_F(SharePointOperations, OpenAndExploreGiveTheBrowserTheWebAddresses) {
  // The address carries a user name and password and a space. The browser must get neither of the
  // credentials, and the space as %20; explore opens the folder that holds the file, so the file
  // name drops out.
  auto file = Item("https://alice:pw@h/sites/t/Docs/a b.docx", false);
  Operations->InvokeOperation({file}, TShellCommand::Create(TShellAction::saDefault, ""));
  Operations->InvokeOperation({file}, TShellCommand::Create(TShellAction::saExplore, ""));
  EXPECT_EQ(Opened, (std::vector<std::string>{"https://h/sites/t/Docs/a%20b.docx?web=1", "https://h/sites/t/Docs"}));
  // Opening signs in to nothing and sends nothing.
  EXPECT_TRUE(Server->Sent.empty());
}

TEST_F(SharePointOperations, ALinkPastesOnlyIntoAFolderOfItsHost) {
  auto folder = Item("https://h/sites/t/Docs/Sub", true);
  auto file = Item("https://h/sites/t/Docs/a.txt", false);
  auto elsewhere = Item("https://other/sites/t/Docs", true);
  // The link's own site does not matter, only its scheme and host: /sites/x fits a folder in
  // /sites/t. Another host, a longer host that merely begins with "h", and http in place of https
  // are each refused.
  EXPECT_TRUE(TSharepointOperations::CanPaste(folder, "https://h/sites/x/f.txt", false));
  EXPECT_FALSE(TSharepointOperations::CanPaste(elsewhere, "https://h/sites/x/f.txt", false));
  EXPECT_FALSE(TSharepointOperations::CanPaste(folder, "https://h.evil/sites/x/f.txt", false));
  EXPECT_FALSE(TSharepointOperations::CanPaste(folder, "http://h/sites/x/f.txt", false));
  // With the last argument true the empty text is no obstacle and only the target's kind decides:
  // a folder takes the paste, a file does not.
  EXPECT_TRUE(TSharepointOperations::CanPaste(elsewhere, "", true));
  EXPECT_FALSE(TSharepointOperations::CanPaste(file, "", true));
  // Without a target there is no host to compare, so an https address of any host passes, while
  // text that is no address still fails.
  EXPECT_TRUE(TSharepointOperations::CanPaste(nullptr, "https://anywhere/", false));
  EXPECT_FALSE(TSharepointOperations::CanPaste(nullptr, "plain text", false));
}

TEST_F(SharePointOperations, DeleteRenameAndNewFolderGoToTheSite) {
  Server->On("/recycle()", Answer(200, "{}"));
  // The term is the entity type of the list's items, which a MERGE in SharePoint's verbose JSON
  // has to name.
  Server->On("ListItemAllFields?$select=category",
             Answer(200, "<entry xmlns=\"http://www.w3.org/2005/Atom\"><category term=\"SP.Data.DocsItem\"/></entry>"));
  Server->On("/ListItemAllFields", [](const TSharePointRequest& pRequest) {
    // The list item refuses the MERGE of b.txt: the rename moves instead.
    return pRequest.Url.find("b.txt") != std::string::npos ? Answer(403) : Answer(204);
  });
  Server->On("MoveTo(newurl=", Answer(200, "{}"));
  Server->On("/Folders/add(", Answer(200, "{}"));
  Server->On("/folders/add(", Answer(200, "{}"));

  Operations->InvokeOperation({Item("https://h/sites/t/Docs/gone.txt", false)},
                              TShellCommand::Create(TShellAction::saDelete, ""));
  // An ASSERT, because the next line reads the last request sent, which is undefined for an empty
  // list. That line also relies on the recycle call being the final request of the delete.
  ASSERT_EQ(Server->Count("/recycle()"), 1u);
  EXPECT_NE(Server->Sent.back().Url.find("gone.txt"), std::string::npos) << Server->Sent.back().Url;

  // Kept in a variable because the rename must also update the item itself: its name column is
  // read afterwards.
  auto renamed = Item("https://h/sites/t/Docs/a.txt", false);
  Operations->InvokeOperation({renamed}, TShellCommand::Create(TShellAction::saRename, "new.txt"));
  EXPECT_TRUE(Server->SentHeader("/ListItemAllFields", "X-HTTP-Method: MERGE"));
  EXPECT_EQ(renamed->GetFormattedString(MetaDataColumn(TViewType::vt_Name)), "new.txt");
  Operations->InvokeOperation({Item("https://h/sites/t/Docs/b.txt", false)},
                              TShellCommand::Create(TShellAction::saRename, "c.txt"));
  // MoveTo takes a server-relative path: the folder /sites/t/Docs plus the new name, without
  // scheme and host.
  EXPECT_EQ(Server->Count("MoveTo(newurl='/sites/t/Docs/c.txt')"), 1u);
  // A new name that would lead out of the item's folder is refused with an exception.
  EXPECT_THROW(Operations->InvokeOperation({Item("https://h/sites/t/Docs/x.txt", false)},
                                           TShellCommand::Create(TShellAction::saRename, "../x.txt")),
               EOSError);

  auto folder = Item("https://h/sites/t/Docs/Sub", true);
  const auto newFolder = [&](const std::shared_ptr<THierarchicalBaseDummy>& pItem, const std::string& pName) {
    TShellCommand command = TShellCommand::Create(TShellAction::saCreateNewFolder, pName);
    Operations->InvokeOperation({pItem}, command);
  };
  // Caught by hand because the message is compared too. FAIL returns from the test, so a missing
  // exception ends it here.
  try {
    newFolder(folder, "");
    FAIL() << "no error";
  } catch (const EInvalidOperation& error) {
    EXPECT_STREQ(error.what(), "A folder needs a name.");
  }
  try {
    newFolder(Item("https://h/sites/t/Docs/a.txt", false), "x");
    FAIL() << "no error";
  } catch (const EInvalidOperation& error) {
    EXPECT_STREQ(error.what(), "Creating a subfolder of a file is not possible.");
  }
  EXPECT_THROW(newFolder(folder, ".."), EOSError);
}

TEST_F(SharePointOperations, ACancelledSignInStopsTheRootsColumnQueries) {
  // SetUp's server already answers the title request with success, so a fresh one is scripted.
  // Service, root and operations still hold the old objects and have to be rebuilt in the same
  // order.
  Server = std::make_shared<TScriptedServer>();
  Server->On("_api/contextinfo", ContextInfo("https://h/sites/t"));
  // The return type must be spelled out: a body that only throws would be deduced as void. 1223 is
  // the Windows code ERROR_CANCELLED.
  Server->On("_api/Web/?$select=Title", [](const TSharePointRequest&) -> TSharePointResponse {
    throw EOSError("The sign-in was cancelled.", 1223);
  });
  Service = std::make_shared<TSharePointStorageService>(TURL::Create("https://h/sites/t/Docs"), Server, InstantClock(),
                                                        TSharePointLimits{}, [] { return std::string("t"); });
  Root = std::make_shared<TSharePointTestRoot>(Service);
  Operations = std::make_shared<TSharepointOperations>(std::static_pointer_cast<IHierarchicalRoot>(Root));
  // Checked beforehand, since the flag's absence at the end proves something only if it was set at
  // the start.
  ASSERT_TRUE(Root->GetRootState().Contains(TRootState::rsQueryMetaData));
  try {
    Operations->InvokeOperation({Item("https://h/sites/t/Docs/a.txt", false)},
                                TShellCommand::Create(TShellAction::saDelete, ""));
    FAIL() << "no error";
  } catch (const EOSError& error) {
    // The code must come through the delete unchanged, so that a caller can tell a cancelled
    // sign-in from other errors.
    EXPECT_EQ(error.ErrorCode(), 1223u);
  }
  EXPECT_FALSE(Root->GetRootState().Contains(TRootState::rsQueryMetaData));
  EXPECT_EQ(Server->Count("/recycle()"), 0u);
}

TEST_F(SharePointOperations, OnlyFilesGiveStreamsAndLargeOnesOnlyWhenForced) {
  auto folder = Item("https://h/sites/t/Docs/Sub", true);
  // The second argument forces the stream, yet a folder gives none even then.
  EXPECT_EQ(Operations->OpenStream(folder, true), nullptr);
  auto large = Item("https://h/sites/t/Docs/big.bin", false);
  // 2 * 1048576 is 2097152 bytes, enough to count as large when unforced. The refusal rests on the
  // item's own size column, so no request is sent.
  large->SetValue(MetaDataColumn(TViewType::vt_Size), TVariant::FromInt(2 * 1048576));
  EXPECT_EQ(Operations->OpenStream(large, false), nullptr);
  EXPECT_TRUE(Server->Sent.empty());
}

} // namespace
} // namespace norvane
