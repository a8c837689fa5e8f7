// The SharePoint enumerator and storage operations against a scripted site:
// the phases of a folder level (folders, files, webs), the list fallback of
// a folder above the list view threshold, a folder of no list, refused
// webs, versions, exact UTC dates, and the operations' requests: delete to
// the recycle bin, rename by MERGE or MoveTo, existence, user names per
// site collection, the site's free space.
#include "sources/SharePointEnumerator.h"
#include "sources/SharePointStorage.h"

#include "SharePointTestSupport.h"

#include "foundation/DateUtils.h"
#include "model/HierarchicalObject.h"
#include "platform/Exceptions.h"
#include "platform/PositionalFile.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace norvane {
namespace {

// The namespaces behind the d: and m: prefixes of the builders below. Only an outermost element
// carries them: Feed adds them itself, and a test that answers with a lone entry writes them into
// its tag.
constexpr const char* cNs = R"(xmlns="http://www.w3.org/2005/Atom" xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices" xmlns:m="http://schemas.microsoft.com/ado/2007/08/dataservices/metadata")";

// Values go in as they are, so a test must pass text that is already valid XML. The map orders the
// properties by name, whatever order the test lists them in.
std::string Props(const std::map<std::string, std::string>& pValues) {
  std::string text = "<m:properties>";
  for (const auto& [name, value] : pValues)
    text += "<d:" + name + ">" + value + "</d:" + name + ">";
  return text + "</m:properties>";
}

// One entry for use inside Feed, since it declares no namespaces of its own. pLinks is finished
// XML, such as the result of Inline, and stands beside the content.
std::string Entry(const std::map<std::string, std::string>& pValues, const std::string& pLinks = {}) {
  return "<entry><content type=\"application/xml\">" + Props(pValues) + "</content>" + pLinks + "</entry>";
}

// A page of results. pNext is the address of the page after it; when empty, the link is left out
// and the page is the last.
std::string Feed(const std::vector<std::string>& pEntries, const std::string& pNext = {}) {
  std::string text = std::string("<feed ") + cNs + ">";
  for (const auto& entry : pEntries)
    text += entry;
  if (!pNext.empty())
    text += "<link rel=\"next\" href=\"" + pNext + "\"/>";
  return text + "</feed>";
}

// A related object expanded into its parent's entry: the link's title names the relation
// (Properties, File or Folder in these tests) and the nested entry holds its values. Pass the
// result as pLinks of Entry.
std::string Inline(const std::string& pTitle, const std::map<std::string, std::string>& pValues) {
  return "<link title=\"" + pTitle + "\"><m:inline><entry><content>" + Props(pValues) +
         "</content></entry></m:inline></link>";
}

TSharePointResponse Ok(std::string pBody) {
  TSharePointResponse response;
  response.Status = 200;
  response.StatusText = "OK";
  response.Body = std::move(pBody);
  return response;
}

// The status text is "Error" for any code, even for the 204 that the rename test uses as a
// success, so the number alone must decide.
TSharePointResponse Status(long pStatus, std::string pBody = {}) {
  TSharePointResponse response;
  response.Status = pStatus;
  response.StatusText = "Error";
  response.Body = std::move(pBody);
  return response;
}

/// A site answering by the request's text; records every request.
class TScriptedSite : public ISharePointTransport {
public:
  // Tried in the order they were added, and the first that returns an answer wins. A narrow URL
  // part must therefore be added before a broader one that it contains.
  std::vector<std::function<std::optional<TSharePointResponse>(const TSharePointRequest&)>> Routes;
  // In the order sent, with context requests and requests that no route answers included; back()
  // is the latest.
  std::vector<TSharePointRequest> Sent;

  // The context request is answered before the routes are asked, so a test cannot replace that
  // answer. The title request of the sign-in comes after them, so there a route takes precedence.
  TSharePointResponse Send(const TSharePointRequest& pRequest) override {
    Sent.push_back(pRequest);
    if (pRequest.Url.find("_api/contextinfo") != std::string::npos) {
      const bool sub = pRequest.Url.find("/sites/team/Team") != std::string::npos;
      return Ok(std::string(R"(<d:GetContextWebInformation xmlns:d="http://schemas.microsoft.com/ado/2007/08/dataservices"><d:FormDigestValue>x</d:FormDigestValue><d:WebFullUrl>)") +
                (sub ? "https://h/sites/team/Team" : "https://h/sites/team") + "</d:WebFullUrl></d:GetContextWebInformation>");
    }
    for (auto& route : Routes)
      if (auto answer = route(pRequest))
        return *answer;
    // The sign-in's check.
    if (pRequest.Url.find("_api/Web/?$select=Title") != std::string::npos)
      return Ok(std::string("<entry ") + cNs + "><content><m:properties><d:Title>Team</d:Title></m:properties></content></entry>");
    // Tests rely on this default: a folder, file or list item without a route does not exist.
    return Status(404);
  }
  /// Adds a route: requests whose URL holds pPart get pAnswer.
  void On(std::string pPart, std::function<TSharePointResponse(const TSharePointRequest&)> pAnswer) {
    // Captured by value, because the route is called long after On has returned.
    Routes.push_back([pPart, pAnswer](const TSharePointRequest& pRequest) -> std::optional<TSharePointResponse> {
      if (pRequest.Url.find(pPart) == std::string::npos)
        return std::nullopt;
      return pAnswer(pRequest);
    });
  }
  // The same answer for each matching request; the response is copied each time, so it can be used
  // repeatedly.
  void On(std::string pPart, TSharePointResponse pAnswer) {
    On(std::move(pPart), [pAnswer](const TSharePointRequest&) { return pAnswer; });
  }
  // Counts matching requests whether or not a route answered them.
  size_t Count(const std::string& pPart) const {
    return std::count_if(Sent.begin(), Sent.end(), [&](const auto& r) { return r.Url.find(pPart) != std::string::npos; });
  }
};

using sptest::InstantClock;

struct TSiteFixture {
  // Must stay declared before Service, whose initializer uses it: members are initialized in the
  // order of declaration.
  std::shared_ptr<TScriptedSite> Site = std::make_shared<TScriptedSite>();
  std::shared_ptr<TSharePointStorageService> Service = std::make_shared<TSharePointStorageService>(
      TURL::Create("https://h/sites/team"), Site, InstantClock(), TSharePointLimits{}, [] { return "t"; });

  // Each call makes a new enumerator on the same service, so the requests of several enumerators
  // add up in one Sent.
  std::shared_ptr<TSharepointEnumerator> Enumerator(const std::string& pPath,
                                                    THierarchicalEnumeratorFlags pFlags = {}) {
    return std::make_shared<TSharepointEnumerator>(Service, TURL::Create("https://h" + pPath),
                                                   THierarchicalEnumeratorOptions::Create(pFlags, nullptr));
  }
};

// The defaulted comparison lets EXPECT_EQ check whole listings, order included.
struct TItem {
  std::string Name;
  TAttributes Attributes;
  int64_t Size;
  bool operator==(const TItem&) const = default;
};

// Leaves the enumerator at its end; it needs a Reset before it can be walked again.
std::vector<TItem> Walk(TSharepointEnumerator& pEnumerator) {
  std::vector<TItem> items;
  while (pEnumerator.Next())
    items.push_back({pEnumerator.GetObjectName(), pEnumerator.GetAttributes(), pEnumerator.GetSize()});
  return items;
}

// A folder with one sub-folder and two files. The routes ignore which folder is asked for, so any
// path of the site lists the same three objects. Webs have no route here; a test adds its own.
void PlainSite(TScriptedSite& pSite) {
  pSite.On("(@v)/Folders", Ok(Feed({Entry({{"Name", "Sub"}, {"ServerRelativeUrl", "/sites/team/Sub"}})})));
  // The attribute text is hexadecimal: 20 becomes 0x20 for a.txt. b.txt has no such property and
  // must come out with attributes 0.
  pSite.On("(@v)/Files",
           Ok(Feed({Entry({{"Name", "a.txt"}, {"Length", "10"}, {"TimeLastModified", "2024-03-31T01:30:00Z"}},
                          Inline("Properties", {{"vti_x005f_winfileattribs", "20"}})),
                    Entry({{"Name", "b.txt"}, {"Length", "20"}})})));
  // The folder itself, which must exist before its content is listed. The part does not match the
  // two requests above, where a slash follows (@v).
  pSite.On("(@v)?@v=", Ok(Feed({})));
}

TEST(SharePointEnumeratorTest, AFolderLevelListsFoldersFilesAndWebsWithTheirValues) {
  TSiteFixture fixture;
  PlainSite(*fixture.Site);
  // Two rules for a web's name: the title TEAM differs from the address part Team only in case and
  // is taken, while "Operations site" is another text than Ops, so the address part is taken,
  // without its trailing slash.
  fixture.Site->On("webs?", Ok(Feed({Entry({{"ServerRelativeUrl", "/sites/team/Team"}, {"Title", "TEAM"}}),
                                     Entry({{"ServerRelativeUrl", "/sites/team/Ops/"}, {"Title", "Operations site"}})})));
  auto enumerator = fixture.Enumerator("/sites/team");
  std::vector<TItem> items;
  std::string date;
  while (enumerator->Next()) {
    items.push_back({enumerator->GetObjectName(), enumerator->GetAttributes(), enumerator->GetSize()});
    if (enumerator->GetObjectName() == "a.txt")
      date = FormatIsoUtc(enumerator->GetLastChangeDate());
  }
  // Folders come first, then files, then webs, each in the order of its feed.
  EXPECT_EQ(items, (std::vector<TItem>{{"Sub", 0x10, 0}, {"a.txt", 0x20, 10}, {"b.txt", 0, 20}, {"TEAM", 0x10, 0},
                                       {"Ops", 0x10, 0}}));
  // British clocks jumped from 01:00 to 02:00 on this day, so 01:30 did not exist there as local
  // time. A conversion that took the UTC text for local time would show up in such a zone.
  EXPECT_EQ(date, "2024-03-31T01:30:00Z");

  // Below a web's root no webs are asked for.
  auto below = fixture.Enumerator("/sites/team/Sub");
  // The first walk has asked for webs already, so the count is taken here and must not grow.
  const size_t webs = fixture.Site->Count("webs?");
  EXPECT_EQ(Walk(*below).size(), 3u);
  EXPECT_EQ(fixture.Site->Count("webs?"), webs);
}

TEST(SharePointEnumeratorTest, AFolderAboveTheThresholdIsReadFromItsListOnceForAllItsFolders) {
  TSiteFixture fixture;
  // A plain 500 would be a server failure; the code and exception name in the body mark it as the
  // list view threshold, which is what sends the enumerator to the list.
  const TSharePointResponse threshold =
      Status(500, "<m:error xmlns:m=\"x\"><m:code>-2147024860, "
                  "Microsoft.SharePoint.SPQueryThrottledException</m:code><m:message>The attempted "
                  "operation is prohibited because it exceeds the list view threshold.</m:message></m:error>");
  fixture.Site->On("(@v)?@v=", Ok(Feed({})));
  fixture.Site->On("(@v)/Folders", threshold);
  fixture.Site->On("(@v)/Files", threshold);
  // The folder's own list item. Its edit link holds the list's guid, which leads from a folder
  // path to the list whose items are read next.
  fixture.Site->On("(@v)/ListItemAllFields",
                   Ok(std::string("<entry ") + cNs +
                      "><link rel=\"edit\" href=\"Web/Lists(guid'0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0')/Items(3)\"/></entry>"));
  // A file as the list reports it: type 0, the folder it lies in as FileDirRef, and the file's own
  // values in the expanded File.
  auto item = [](const std::string& pName, const std::string& pFolder) {
    return Entry({{"FileSystemObjectType", "0"}, {"FileDirRef", pFolder}, {"Modified", "2024-01-02T03:04:05Z"}},
                 Inline("File", {{"Name", pName}, {"Length", "5"}, {"ServerRelativeUrl", pFolder + "/" + pName}}));
  };
  // The same for a folder: type 1, with its values in the expanded Folder.
  auto folder = [](const std::string& pName, const std::string& pParent) {
    return Entry({{"FileSystemObjectType", "1"}, {"FileDirRef", pParent}},
                 Inline("Folder", {{"Name", pName}, {"ServerRelativeUrl", pParent + "/" + pName}}));
  };
  // Two pages of one list: the folder's own entries, a folder of the same
  // name with a suffix (never taken for it) and a sub-folder's file.
  fixture.Site->On("Items?$orderby",
                   Ok(Feed({item("x1.txt", "/sites/team/Lib's"), item("decoy.txt", "/sites/team/Lib's2"),
                            folder("Deep", "/sites/team/Lib's")},
                           "https://h/sites/team/_api/Web/Lists/page2")));
  // The second page still belongs to both levels: x2.txt lies in the folder itself, y.txt in Deep.
  fixture.Site->On("Lists/page2", Ok(Feed({item("x2.txt", "/sites/team/Lib's"), item("y.txt", "/sites/team/Lib's/Deep")})));
  // The apostrophe has to be escaped in request URLs, yet the path must still equal the plain
  // FileDirRef of the items.
  auto enumerator = fixture.Enumerator("/sites/team/Lib's");
  std::vector<std::string> names;
  std::shared_ptr<IHierarchicalEnumerator> deep;
  while (enumerator->Next()) {
    names.push_back(enumerator->GetObjectName());
    if (enumerator->GetObjectName() == "Deep") {
      EXPECT_EQ(enumerator->CurrentType(), TSharepointEnumerationType::FoldersFromList);
      // Taken while Deep is the current object, and walked only after the parent has reached its
      // end.
      deep = enumerator->GetChildHierarchicalEnumerator();
    } else {
      EXPECT_EQ(enumerator->CurrentType(), TSharepointEnumerationType::FilesFromList);
    }
  }
  // Deep comes first although x1.txt precedes it in the page, since folders are listed before
  // files here too. decoy.txt and y.txt have another FileDirRef and are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Deep", "x1.txt", "x2.txt"}));
  // The sub-folder of the same list takes its entries from the list read
  // once, without reading it again.
  ASSERT_TRUE(deep);
  std::vector<std::string> below;
  while (deep->Next())
    below.push_back(deep->GetObjectName());
  EXPECT_EQ(below, (std::vector<std::string>{"y.txt"}));
  // Counted after both walks: the parent and the sub-folder together caused one read of each page.
  EXPECT_EQ(fixture.Site->Count("Items?$orderby"), 1u);
  EXPECT_EQ(fixture.Site->Count("Lists/page2"), 1u);
}

TEST(SharePointEnumeratorTest, FailuresOfAPhaseEndTheLevelAsTheServerMeansThem) {
  // Webs that may not be listed: one pseudo-folder whose listing says why.
  TSiteFixture refused;
  PlainSite(*refused.Site);
  refused.Site->On("webs?", Status(401));
  auto enumerator = refused.Enumerator("/sites/team");
  std::vector<TItem> items = Walk(*enumerator);
  // Sub, a.txt and b.txt are still listed; the refusal adds a fourth object instead of ending the
  // walk with an error.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items.back(), (TItem{"Webs", 0x10, 0}));
  // Walk has used up the enumerator, so it starts over to reach the pseudo-folder as the current
  // object.
  enumerator->Reset({});
  std::shared_ptr<IHierarchicalEnumerator> child;
  while (enumerator->Next())
    if (enumerator->GetObjectName() == "Webs")
      child = enumerator->GetChildHierarchicalEnumerator();
  ASSERT_TRUE(child);
  try {
    // The error belongs to the listing of the pseudo-folder: making the child succeeds, and its
    // first Next throws.
    child->Next();
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 1u);
    EXPECT_NE(std::string(error.what()).find("\"Browse Directory\""), std::string::npos);
  }

  // A folder that does not exist.
  TSiteFixture missing;
  // No route at all, so the request for the folder gets the default 404, which must become error
  // 3, the system's code for a path not found.
  try {
    missing.Enumerator("/sites/team/Gone")->Next();
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), 3u);
  }

  // A folder of no list: its files without list fields.
  TSiteFixture noList;
  noList.Site->On("(@v)?@v=", Ok(Feed({})));
  noList.Site->On("(@v)/Folders", Ok(Feed({})));
  // Added before the files route on purpose: a request that holds both texts meets this 404 first,
  // and only a files request without the list fields reaches the feed below.
  noList.Site->On("ListItemAllFields", Status(404));
  noList.Site->On("(@v)/Files", Ok(Feed({Entry({{"Name", "n.txt"}, {"Length", "1"}})})));
  auto plain = noList.Enumerator("/sites/team/Plain");
  ASSERT_TRUE(plain->Next());
  EXPECT_EQ(plain->CurrentType(), TSharepointEnumerationType::FilesNoList);
  EXPECT_EQ(plain->GetObjectName(), "n.txt");
}

TEST(SharePointEnumeratorTest, VersionsAddToTheAllocatedSizeOnlyWhenAsked) {
  for (bool track : {false, true}) {
    TSiteFixture fixture;
    fixture.Site->On("(@v)?@v=", Ok(Feed({})));
    fixture.Site->On("(@v)/Folders", Ok(Feed({})));
    // The label 4.0 stands for four versions: the current one of 1000 bytes and the three older
    // ones of the next route.
    fixture.Site->On("(@v)/Files", Ok(Feed({Entry({{"Name", "v.doc"}, {"Length", "1000"}, {"UIVersionLabel", "4.0"}})})));
    fixture.Site->On("(@v)/Versions", Ok(Feed({Entry({{"Length", "100"}}), Entry({{"Length", "200"}}),
                                               Entry({{"Length", "300"}})})));
    THierarchicalEnumeratorFlags flags;
    if (track)
      flags.Include(THierarchicalEnumeratorFlag::heoTrackSharepointFileVersions);
    auto enumerator = fixture.Enumerator("/sites/team/Lib", flags);
    ASSERT_TRUE(enumerator->Next());
    // Expected with and without the flag, so the count has to come from the label and not from a
    // listing of the versions.
    EXPECT_EQ(enumerator->GetPlainValue(MetaDataColumn(TViewType::vt_VersionCount)), 4);
    EXPECT_EQ(enumerator->GetFormattedString(MetaDataColumn(TViewType::vt_Version)), "4.0");
    // With the flag 1000 + 100 + 200 + 300 = 1600. Without it the older versions stay out,
    // although the site would answer for them.
    EXPECT_EQ(enumerator->GetAllocated(), track ? 1600 : 1000);
  }
}

TEST(SharePointStorageTest, DeleteAndRenameSendWhatTheServerExpects) {
  TSiteFixture fixture;
  fixture.Site->On("recycle()", Ok(""));
  fixture.Site->On("(@v)?@v=", Ok(""));
  auto item = THierarchicalBaseDummy::Create("https://h/sites/team/Lib/a b.txt", "", nullptr);
  // false sends the item to the recycle bin, true below deletes it for good. The path travels as
  // the parameter @v, in quotes and with the space as %20.
  fixture.Service->Delete(item, false);
  EXPECT_NE(fixture.Site->Sent.back().Url.find("GetFileByServerRelativeUrl(@v)/recycle()?@v='/sites/team/Lib/a%20b.txt'"),
            std::string::npos)
      << fixture.Site->Sent.back().Url;
  fixture.Service->Delete(item, true);
  EXPECT_EQ(fixture.Site->Sent.back().Url.find("recycle()"), std::string::npos);
  // Compares whole header lines, so the spelling, the colon and the single space after it must
  // match.
  auto has = [](const TSharePointRequest& pRequest, const std::string& pHeader) {
    return std::find(pRequest.Headers.begin(), pRequest.Headers.end(), pHeader) != pRequest.Headers.end();
  };
  EXPECT_TRUE(has(fixture.Site->Sent.back(), "X-HTTP-Method: DELETE"));

  // Nothing to delete is an error, and nothing is sent.
  const size_t sent = fixture.Site->Sent.size();
  EXPECT_THROW(fixture.Service->Delete(THierarchicalBaseDummy::Create("", "", nullptr), true), EOSError);
  EXPECT_EQ(fixture.Site->Sent.size(), sent);

  // A list item: MERGE; an item of no list: MoveTo.
  TSiteFixture list;
  // Has to precede the next route, whose text it contains; otherwise the question for the item's
  // type would get the empty 204.
  list.Site->On("ListItemAllFields?$select=category",
                Ok(std::string("<entry ") + cNs + "><category term=\"SP.Data.LibItem\"/></entry>"));
  list.Site->On("ListItemAllFields", Status(204));
  list.Service->Rename("https://h/sites/team/Lib/a.txt", false, "b.txt");
  EXPECT_TRUE(has(list.Site->Sent.back(), "X-HTTP-Method: MERGE"));
  EXPECT_NE(list.Site->Sent.back().Body.find("\"FileLeafRef\":\"b.txt\""), std::string::npos) << list.Site->Sent.back().Body;
  // Without a ListItemAllFields route the item's fields get a 404: the file belongs to no list and
  // is renamed by MoveTo.
  TSiteFixture loose;
  loose.Site->On("MoveTo(newurl=", Ok(""));
  loose.Service->Rename("https://h/sites/team/Lib/a.txt", false, "it's.txt");
  // The quote in it's.txt is doubled, as a quoted literal in the URL requires, and then each one
  // is encoded: it''s.txt becomes it%27%27s.txt.
  EXPECT_NE(loose.Site->Sent.back().Url.find("MoveTo(newurl='/sites/team/Lib/it%27%27s.txt')"), std::string::npos)
      << loose.Site->Sent.back().Url;
  // The same name: no request; a name that leaves the folder: refused first.
  const size_t before = loose.Site->Sent.size();
  loose.Service->Rename("https://h/sites/team/Lib/a.txt", false, "a.txt");
  EXPECT_THROW(loose.Service->Rename("https://h/sites/team/Lib/a.txt", false, "../a.txt"), EOSError);
  EXPECT_EQ(loose.Site->Sent.size(), before);
}

TEST(SharePointStorageTest, ExistenceUsersAndFreeSpace) {
  TSiteFixture fixture;
  fixture.Site->On("Exists1", Ok(std::string("<entry ") + cNs + "><content><m:properties><d:Exists>true</d:Exists>"
                                                                "</m:properties></content></entry>"));
  fixture.Site->On("Busy", Status(403));
  EXPECT_TRUE(fixture.Service->Exists("https://h/sites/team/Lib/Exists1", false));
  // No route matches, so the 404 says the file is gone. The 403 of the next line only says that it
  // may not be seen, and so must not count as missing.
  EXPECT_FALSE(fixture.Service->Exists("https://h/sites/team/Lib/Missing", false));
  EXPECT_TRUE(fixture.Service->Exists("https://h/sites/team/Lib/Busy", false)); // Kept, and logged.

  // User 7 of two site collections: two names.
  fixture.Site->On("sites/team/_api/Web/GetUserById(7)",
                   Ok(std::string("<entry ") + cNs + "><content><m:properties><d:Title>Ann</d:Title></m:properties></content></entry>"));
  fixture.Site->On("sites/other/_api/Web/GetUserById(7)",
                   Ok(std::string("<entry ") + cNs + "><content><m:properties><d:Title>Bob</d:Title></m:properties></content></entry>"));
  EXPECT_EQ(fixture.Service->GetUserName("https://h/sites/team", "7"), "Ann");
  EXPECT_EQ(fixture.Service->GetUserName("https://h/sites/other", "7"), "Bob");
  // Asked a second time and answered from memory, as the count of two requests for three calls
  // shows. The site has to be part of the key: by the number alone, the other site would have
  // returned Ann.
  EXPECT_EQ(fixture.Service->GetUserName("https://h/sites/team", "7"), "Ann");
  EXPECT_EQ(fixture.Site->Count("GetUserById"), 2u);
  const size_t sent = fixture.Site->Sent.size();
  // The id becomes part of the request's address, so text that is no number gives an empty name
  // before anything is sent.
  EXPECT_EQ(fixture.Service->GetUserName("https://h/sites/team", "7) or (1"), "");
  EXPECT_EQ(fixture.Site->Sent.size(), sent);

  // The capacity follows from the used bytes and their share: 1000000 / 0.25 = 4000000, of which
  // 3000000 are free. A share of 0 cannot be divided by and an empty one is no number, so both
  // give no result, marked here by -1.
  for (auto [fraction, capacity, free] : {std::tuple<const char*, int64_t, int64_t>{"0.25", 4000000, 3000000},
                                          {"0", -1, -1}, {"", -1, -1}}) {
    // A fixture for each case, because in a shared one the route added first would go on
    // answering.
    TSiteFixture usage;
    usage.Site->On("_api/site/usage", Ok(std::string("<entry ") + cNs + "><content><m:properties><d:Storage>1000000"
                                                                        "</d:Storage><d:StoragePercentageUsed>" +
                                         fraction + "</d:StoragePercentageUsed></m:properties></content></entry>"));
    auto result = usage.Service->GetSiteUsage("https://h/sites/team/Lib");
    if (capacity < 0) {
      EXPECT_FALSE(result) << fraction;
    } else {
      ASSERT_TRUE(result) << fraction;
      EXPECT_EQ(result->Capacity, capacity);
      EXPECT_EQ(result->Free, free);
    }
  }
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(SharePointEnumeratorTest, TheCurrentFilesContentComesAsAReaderAndFoldersHaveNone) {
  TSiteFixture fixture;
  PlainSite(*fixture.Site);
  // Tells the answers apart: the first download delivers "partial", later ones the whole text.
  int downloads = 0;
  fixture.Site->On("/$value", [&](const TSharePointRequest& pRequest) {
    ++downloads;
    // A first answer cut off, then the whole file: the reader holds only the second.
    if (pRequest.Rewind)
      pRequest.Rewind();
    // The content goes to the caller through Sink, piece by piece, which is why the response
    // returned below has an empty body.
    pRequest.Sink(downloads == 1 ? "partial" : "the whole file");
    return Ok("");
  });
  auto enumerator = fixture.Enumerator("/sites/team/Sub");
  bool sawFolder = false, sawFile = false;
  while (enumerator->Next()) {
    // Called for folders too, which must give null instead of an error.
    auto reader = enumerator->OpenContent({});
    if (enumerator->IsFolder()) {
      EXPECT_EQ(reader, nullptr);
      sawFolder = true;
      continue;
    }
    if (enumerator->GetObjectName() != "a.txt")
      continue;
    sawFile = true;
    ASSERT_TRUE(reader);
    // Opening the same file again must fetch it afresh: this reader holds the 14 bytes of the
    // later answer and nothing of the first.
    reader = enumerator->OpenContent({});
    ASSERT_TRUE(reader);
    int64_t size = 0;
    TLastError error;
    ASSERT_TRUE(reader->GetSize(size, error));
    std::string bytes(static_cast<size_t>(size), '\0');
    EXPECT_EQ(reader->ReadAt(0, bytes.data(), bytes.size(), error), size);
    EXPECT_EQ(bytes, "the whole file");
    EXPECT_EQ(reader->Path(), "a.txt");
    // A named stream is not the file's main content, and there is none to read here.
    EXPECT_EQ(enumerator->OpenContent("stream"), nullptr);
  }
  // The checks above sit inside the loop and would pass unnoticed if the walk never met a folder
  // or a.txt.
  EXPECT_TRUE(sawFolder && sawFile);
  auto provider = std::dynamic_pointer_cast<IRemoteStorageServiceProvider>(enumerator);
  ASSERT_TRUE(provider);
  // The same object, not an equal one: callers that reach the storage through the enumerator share
  // its service.
  EXPECT_EQ(provider->GetRemoteStorageService(), fixture.Service);
}

} // namespace
} // namespace norvane
