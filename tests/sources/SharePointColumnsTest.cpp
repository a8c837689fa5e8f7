// The SharePoint service as the supplier of its items' columns: the server
// is asked only while the item's root queries metadata and the service is
// signed in (a column never starts a sign-in), an item of a disposed root
// has no value, and the list fields, free space and element type come back.
#include "sources/SharePointStorage.h"

#include "SharePointTestSupport.h"
#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "shell/ColumnCatalogue.h"
#include "sources/SharePointEnumerator.h"
#include "tests/model/RootTestSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace sptest;

// Properties uses the d: and m: prefixes, so its entry element has to declare them; without these
// declarations the prefixes would be unbound and the XML not namespace-well-formed.
constexpr const char* cAtom = "xmlns=\"http://www.w3.org/2005/Atom\" "
                              "xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\" "
                              "xmlns:m=\"http://schemas.microsoft.com/ado/2007/08/dataservices/metadata\"";

// Wraps ready-made d: elements in an Atom entry and returns them as a 200 answer. The text is
// inserted as is, so a caller must pass well-formed XML with any special characters already
// escaped.
TSharePointResponse Properties(const std::string& pInner) {
  return Answer(200, std::string("<entry ") + cAtom + "><content><m:properties>" + pInner +
                         "</m:properties></content></entry>");
}

// Joins a service to a scripted server and a test root. The tests vary two things, whether
// Authenticate has run and which states the root has, then read columns through Value and look at
// the server's Sent list.
class SharePointColumns : public ::testing::Test {
protected:
  void SetUp() override {
    Server->On("_api/contextinfo", ContextInfo("https://h/sites/t"));
    Server->On("_api/Web/?$select=Title", TitleAnswer());
    // Author and editor are given here only as ids; their names are in the two user answers below,
    // so 12 leads to Ann and 15 to Ed.
    Server->On("/ListItemAllFields?$select=Keywords",
               Properties("<d:AuthorId>12</d:AuthorId><d:EditorId>15</d:EditorId><d:Keywords>alpha</d:Keywords>"));
    Server->On("GetUserById(12)", Properties("<d:Title>Ann</d:Title>"));
    Server->On("GetUserById(15)", Properties("<d:Title>Ed</d:Title>"));
    // The used storage is a quarter of the whole: 1000000 / 0.25 gives a capacity of 4000000,
    // which leaves 3000000 free.
    Server->On("_api/site/usage",
               Answer(200, "<d:Usage xmlns:d=\"http://schemas.microsoft.com/ado/2007/08/dataservices\"><d:Storage>"
                           "1000000</d:Storage><d:StoragePercentageUsed>0.25</d:StoragePercentageUsed></d:Usage>"));
    Service = std::make_shared<TSharePointStorageService>(TURL::Create("https://h/sites/t/Docs"), Server,
                                                          InstantClock(), TSharePointLimits{},
                                                          [] { return std::string("t"); });
    Root = roottest::TTestRoot::Make("https://h/sites/t/Docs");
    // The root starts out ready for metadata queries; a test that needs another state replaces the
    // whole set.
    Root->SetRootState(TRootStates{TRootState::rsQueryMetaData});
  }
  std::shared_ptr<THierarchicalBaseDummy> Item(const std::string& pPath, bool pFolder) {
    auto item = THierarchicalBaseDummy::Create(pPath, "", Root);
    // Files and folders are built as the same dummy type, so the attributes value is what tells
    // them apart.
    item->SetValue(MetaDataColumn(TViewType::vt_Attributes), TVariant::FromInt(pFolder ? 0x10 : 0x20));
    return item;
  }
  TVariant Value(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn, bool& pFinal) {
    // Set before the call, so a false seen afterwards was put there by GetValue and is not left
    // from an earlier read.
    pFinal = true;
    return static_cast<TBaseMetaDataSupplier&>(*Service).GetValue(pItem, pColumn, pFinal);
  }

  std::shared_ptr<TScriptedServer> Server = std::make_shared<TScriptedServer>();
  std::shared_ptr<TSharePointStorageService> Service;
  std::shared_ptr<roottest::TTestRoot> Root;
};

// The root is ready during the first read, which leaves the missing sign-in as the only reason for
// an empty, non-final value.
TEST_F(SharePointColumns, NothingIsAskedBeforeTheSignInOrWhileTheRootIsNotReady) {
  auto file = Item("https://h/sites/t/Docs/a.txt", false);
  bool final = true;
  EXPECT_TRUE(Value(file, TShellColumns::Keywords(), final).IsEmptyOrNull());
  EXPECT_FALSE(final);
  EXPECT_TRUE(Server->Sent.empty()) << "a column must not start a sign-in";

  Service->Authenticate();
  // Drops whatever was recorded up to the sign-in, so the last check counts only requests caused
  // by the column reads below.
  Server->Sent.clear();
  // The first set lacks rsQueryMetaData; the second has it, but together with rsUninitialized,
  // which must still hold the query back.
  for (const TRootStates states : {TRootStates{}, TRootStates{TRootState::rsQueryMetaData, TRootState::rsUninitialized}}) {
    Root->SetRootState(states);
    EXPECT_TRUE(Value(file, TShellColumns::Keywords(), final).IsEmptyOrNull());
    EXPECT_FALSE(final);
  }
  // Disposal has to win even though rsQueryMetaData is still set.
  Root->SetRootState(TRootStates{TRootState::rsQueryMetaData, TRootState::rsDisposed});
  EXPECT_TRUE(Value(file, TShellColumns::Keywords(), final).IsEmptyOrNull());
  EXPECT_TRUE(Server->Sent.empty());
}

// Reads each value after the sign-in with the root left in its SetUp state, the case in which
// queries are allowed.
TEST_F(SharePointColumns, ListFieldsFreeSpaceAndTheElementTypeOfASignedInRoot) {
  Service->Authenticate();
  auto file = Item("https://h/sites/t/Docs/a.txt", false);
  auto folder = Item("https://h/sites/t/Docs/Sub", true);
  bool final = true;
  EXPECT_EQ(Value(file, TShellColumns::Keywords(), final).AsString(), "alpha");
  EXPECT_EQ(Value(file, MetaDataColumn(TViewType::vt_OfficeAuthor), final).AsString(), "Ann");
  EXPECT_EQ(Value(file, MetaDataColumn(TViewType::vt_Owner), final).AsString(), "Ann");
  EXPECT_EQ(Value(file, TShellColumns::LastSavedBy(), final).AsString(), "Ed");
  EXPECT_EQ(Value(folder, VolumeCapacityColumn, final).AsInt(), 4000000);
  EXPECT_EQ(Value(folder, VolumeFreeSpaceColumn, final).AsInt(), 3000000);
  EXPECT_EQ(Value(file, SharepointElementTypeColumn(), final).AsInt(), 3);

}

} // namespace
} // namespace norvane
