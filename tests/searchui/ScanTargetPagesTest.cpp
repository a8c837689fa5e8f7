// The scan-target chooser's pages without a window: each page's fields to
// its target URL and to the location text the strip adds, URLs back to the
// page that shows them, the cloud host tests by whole labels, and the
// clipboard and start texts.
#include "searchui/ScanTargetPages.h"

#include "searchui/ScanTargetBrowser.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using P = TScanTargetPage;

// Leaves every field but the page at the default that TScanTargetFields gives it. The tests lean
// on those defaults, for instance the SharePoint login and the visible SharePoint path row, so a
// changed default shows up here as a failing row.
TScanTargetFields On(P pPage) {
  TScanTargetFields fields;
  fields.Page = pPage;
  return fields;
}

// Each row fills one page's fields and runs them through ScanTargetFromFields, then feeds the
// resulting URL to ScanTargetToLocation. Both steps are checked from the same row, so a wrong
// location can be told from a wrong target.
TEST(ScanTargetPagesTest, EachPageMakesItsTargetAndLocationText) {
  struct TCase {
    const char* Name;
    TScanTargetFields Fields;
    // User and Password are expected in the target itself. Port has no column because every row
    // must give 0.
    std::string Protocol, Host, Path, User, Password, Location;
  };
  std::vector<TCase> cases;
  {
    TScanTargetFields f = On(P::stpDrives);
    f.DrivePath = "/mnt/data";
    cases.push_back({"drive", f, "file", "", "/mnt/data", "", "", "/mnt/data"});
  }
  {
    TScanTargetFields f = On(P::stpDirectory);
    f.DirectoryPath = "/home/me/My Work";
    cases.push_back({"folder", f, "file", "", "/home/me/My Work", "", "", "/home/me/My Work"});
  }
  {
    TScanTargetFields f = On(P::stpDirectory);
    f.DirectoryPath = "/data/my disk.img";
    // The flag alone turns the protocol from file into vdisk; the path stays as typed. The blank
    // is not escaped in the location either, which has no slashes after "vdisk:" beyond the path's
    // own.
    f.DirectoryIsImage = true;
    cases.push_back(
        {"disk image", f, "vdisk", "", "/data/my disk.img", "", "", "vdisk:/data/my disk.img"});
  }
  {
    TScanTargetFields f = On(P::stpOutlook);
    // The constant for all mailboxes has to come out as the path "*", not as its own text.
    f.Mailbox = std::string(cAllMailboxes);
    cases.push_back({"all mailboxes", f, "outlook", "", "*", "", "", "outlook://*"});
  }
  {
    TScanTargetFields f = On(P::stpOutlook);
    f.Mailbox = "Team";
    // Mailbox and subpath are joined with one backslash into the path, and the host stays empty.
    // "Team" and "Inbox" give "Team\Inbox".
    f.MailSubpath = "Inbox";
    cases.push_back({"mailbox", f, "outlook", "", "Team\\Inbox", "", "", "outlook://Team\\Inbox"});
  }
  {
    TScanTargetFields f = On(P::stpWebdav);
    // A scheme typed into the server field decides the protocol whatever its case, and is cut off
    // the host. The next row types no scheme and gets https.
    f.WebdavServer = "HTTP://dav.example.com";
    f.WebdavPath = "/files";
    cases.push_back({"webdav http", f, "http", "dav.example.com", "/files", "", "",
                     "http://dav.example.com/files"});
  }
  {
    TScanTargetFields f = On(P::stpWebdav);
    f.WebdavServer = "dav.example.com";
    cases.push_back(
        {"webdav https", f, "https", "dav.example.com", "", "", "", "https://dav.example.com"});
  }
  {
    TScanTargetFields f = On(P::stpSharepoint);
    // With the path row hidden, the server field carries the path too: it is split into the host
    // "contoso.sharepoint.com" and the path "/sites/Team". The login is left at its default, which
    // puts "auth:MSAL" into the user name.
    f.SharepointPathRowVisible = false;
    f.SharepointServer = "https://contoso.sharepoint.com/sites/Team";
    cases.push_back({"sharepoint path in the server field", f, "https", "contoso.sharepoint.com",
                     "/sites/Team", "auth:MSAL", "", "https://contoso.sharepoint.com/sites/Team"});
  }
  {
    TScanTargetFields f = On(P::stpSharepoint);
    f.SharepointPathRowVisible = false;
    f.SharepointServer = "contoso.sharepoint.com";
    // Asking for site collections on a host without a path changes the protocol from https to
    // sharepoint. The certificate login travels in the user name as "certificate:" plus the file's
    // path, with the certificate's password in the password.
    f.SharepointSiteCollections = true;
    f.SharepointLogin = TSharepointLogin::slCertificate;
    f.SharepointCertificatePath = "/keys/me.pfx";
    f.SharepointPassword = "pfx-pass";
    cases.push_back({"sharepoint host alone", f, "sharepoint", "contoso.sharepoint.com", "",
                     "certificate:/keys/me.pfx", "pfx-pass",
                     "sharepoint://contoso.sharepoint.com"});
  }
  {
    TScanTargetFields f = On(P::stpSharepoint);
    f.SharepointServer = "contoso.sharepoint.com";
    f.SharepointPath = "/sites/x";
    f.SharepointLogin = TSharepointLogin::slUserName;
    f.SharepointUserName = "me@contoso.com";
    f.SharepointPassword = "pw";
    cases.push_back({"sharepoint user", f, "https", "contoso.sharepoint.com", "/sites/x",
                     "me@contoso.com", "pw", "https://contoso.sharepoint.com/sites/x"});
  }
  {
    TScanTargetFields f = On(P::stpSharepoint);
    f.SharepointPathRowVisible = false;
    // A written http is kept rather than raised to https, and its capitals are lowered.
    f.SharepointServer = "HTTP://intranet.example/sites/team";
    cases.push_back({"sharepoint on-premises over http as written", f, "http", "intranet.example", "/sites/team",
                     "auth:MSAL", "", "http://intranet.example/sites/team"});
  }
  {
    TScanTargetFields f = On(P::stpSSH);
    // The values are positional: host, path, user, password, then the save flag. A member inserted
    // earlier in the struct would shift them without a compile error wherever the types still fit.
    f.SSH = {"files.example.com", "/srv", "me", "s3cret", false};
    cases.push_back({"ssh", f, "ssh", "files.example.com", "/srv", "me", "s3cret",
                     "ssh://files.example.com/srv"});
  }
  {
    TScanTargetFields f = On(P::stpS3);
    f.S3 = {"bucket", "/logs", "AKIA", "secret-key", true};
    cases.push_back({"s3", f, "s3", "bucket", "/logs", "AKIA", "secret-key", "s3://bucket/logs"});
  }
  {
    TScanTargetFields f = On(P::stpAzure);
    // The container becomes the host and the account the user name. The path stays "dir" without a
    // slash, and the location text puts the slash in. The account is part of that text, unlike the
    // user names of the other rows.
    f.Azure = {"container", "dir", "account", "access-key", true};
    cases.push_back({"azure", f, "azureblob", "container", "dir", "account", "access-key",
                     "azureblob://account@container/dir"});
  }
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TURL target = ScanTargetFromFields(test.Fields);
    EXPECT_EQ(target.Protocol, test.Protocol);
    EXPECT_EQ(target.Host, test.Host);
    EXPECT_EQ(target.Path, test.Path);
    EXPECT_EQ(target.Username, test.User);
    EXPECT_EQ(target.Password, test.Password);
    EXPECT_EQ(target.Port, 0u);
    EXPECT_FALSE(target.IsEmpty());
    // The strip's location never carries the credentials.
    const std::string location = ScanTargetToLocation(target);
    EXPECT_EQ(location, test.Location);
    // The guard is needed because find("") returns 0, not npos, so each row without a password
    // would fail the check.
    if (!test.Password.empty()) {
      EXPECT_EQ(location.find(test.Password), std::string::npos);
    }
  }
}

TEST(ScanTargetPagesTest, APageWithoutItsChoiceNamesNoTarget) {
  // These pages are left untouched after On(), so their main field still has its default. An empty
  // target must also give an empty location, not a bare scheme.
  for (P page : {P::stpDrives, P::stpDirectory, P::stpWebdav, P::stpSSH, P::stpAzure}) {
    SCOPED_TRACE(static_cast<int>(page));
    EXPECT_TRUE(ScanTargetFromFields(On(page)).IsEmpty());
    EXPECT_EQ(ScanTargetToLocation(ScanTargetFromFields(On(page))), "");
  }
  TScanTargetFields outlook = On(P::stpOutlook);
  // The mailbox field can hold a notice instead of a mailbox name. That text must not end up as a
  // path, so the page counts as having no choice.
  outlook.Mailbox = std::string(cOutlookNotRunning);
  EXPECT_TRUE(ScanTargetFromFields(outlook).IsEmpty());
}

// The opposite direction: ShowScanTargetInFields picks the page and fills it, then the two
// functions of the first test turn the fields back into a location.
TEST(ScanTargetPagesTest, ATargetShowsOnThePageOfItsSourceAndReadsBackTheSame) {
  TScanTargetProtocols all;
  all.Supported = {
      "file:", "vdisk:", "ssh:", "s3:", "azureblob:", "outlook:", "webdav:", "sharepoint:"};
  // Stands in for the real drive list. Both "/mnt/usb" and "/home/me/Work" are file targets, and
  // this answer alone sends the first to the Drives page and the second to the Directory page.
  auto isDrive = [](const std::string& pPath) { return pPath == "/" || pPath == "/mnt/usb"; };
  struct TCase {
    std::string Text;
    P Page;
    // This may differ from Text: file URLs come back as plain paths, the ssh row loses "me:pw@",
    // and the https address of a blob container comes back in its azureblob form.
    std::string BackAgain; // the location the page gives back
  };
  const std::vector<TCase> cases{
      {"file:///mnt/usb", P::stpDrives, "/mnt/usb"},
      {"file:///home/me/Work", P::stpDirectory, "/home/me/Work"},
      {"vdisk:/data/disk.img", P::stpDirectory, "vdisk:/data/disk.img"},
      {"ssh://me:pw@files.example.com/srv", P::stpSSH, "ssh://files.example.com/srv"},
      {"s3://bucket/logs", P::stpS3, "s3://bucket/logs"},
      {"https://acct.blob.core.windows.net/cont/dir/sub", P::stpAzure, "azureblob://acct@cont/dir/sub"},
      {"https://contoso.sharepoint.com/sites/x", P::stpSharepoint,
       "https://contoso.sharepoint.com/sites/x"},
      // Not below sharepoint.com by its labels: a WebDAV server.
      {"https://evilsharepoint.com/x", P::stpWebdav, "https://evilsharepoint.com/x"},
      {"http://dav.example.com/files", P::stpWebdav, "http://dav.example.com/files"},
      // A share is a folder path of the Directory page; its password stays out.
      {"smb://me:pw@127.0.0.1:4450/Data/sub dir", P::stpDirectory,
       "smb://127.0.0.1:4450/Data/sub dir"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Text);
    TScanTargetFields fields;
    ASSERT_TRUE(ShowScanTargetInFields(TURL::Create(test.Text), all, isDrive, fields));
    EXPECT_EQ(fields.Page, test.Page);
    EXPECT_EQ(ScanTargetToLocation(ScanTargetFromFields(fields)), test.BackAgain);
  }
  // An Outlook path with more than one "\" keeps its rest in the subpath.
  TScanTargetFields outlook;
  // Built from parts instead of parsed text, so the backslashes reach the path unchanged. The
  // split is at the first one: "Team" is the mailbox and "Inbox\2024" the subpath, and joining
  // them restores the path.
  TURL deep = TURL::Construct({}, "Team\\Inbox\\2024", 0, "outlook", {}, {}, {});
  ASSERT_TRUE(ShowScanTargetInFields(deep, all, isDrive, outlook));
  EXPECT_EQ(outlook.Mailbox, "Team");
  EXPECT_EQ(outlook.MailSubpath, "Inbox\\2024");
  EXPECT_EQ(ScanTargetFromFields(outlook).Path, "Team\\Inbox\\2024");
}

TEST(ScanTargetPagesTest, ATargetWhoseSourceIsNotAvailableChangesNothing) {
  TScanTargetProtocols here;
  here.Supported = {"file:"};
  TScanTargetFields fields = On(P::stpDrives);
  fields.DrivePath = "/";
  // None of these is a file target, the one source available here. The https row would need the
  // WebDAV source, which is not listed. Since no row is a file, the drive test can be passed
  // empty.
  for (const char* text : {"ssh://h/p", "vdisk:/x.img", "https://example.com/", "gopher://h/"}) {
    SCOPED_TRACE(text);
    // A fresh copy for each row, so that a change made by one refused target cannot hide in or
    // spill into the next.
    TScanTargetFields copy = fields;
    EXPECT_FALSE(ShowScanTargetInFields(TURL::Create(text), here, {}, copy));
    EXPECT_EQ(copy.Page, P::stpDrives);
    EXPECT_EQ(copy.DrivePath, "/");
  }
  // A source that is built but not among the visible ones is not used either.
  here.Supported = {"file:", "ssh:"};
  // Once this list is filled, a source must be in both lists to be available: webdav is visible
  // but not supported, ssh the other way round. The tests above leave the list alone and have
  // every supported source at hand.
  here.Visible = {"webdav:"};
  EXPECT_TRUE(here.IsVisible("webdav:"));
  EXPECT_FALSE(here.IsAvailable("webdav:")) << "visible, not built";
  EXPECT_FALSE(here.IsAvailable("ssh:")) << "built, not visible";
  EXPECT_FALSE(ShowScanTargetInFields(TURL::Create("ssh://h/p"), here, {}, fields));
}

// Both tests run on every host, so a name of one cloud must also be refused by the other.
// "evilsharepoint.com" ends in the right letters, but its label is "evilsharepoint", so comparing
// the end of the string would not do. Case and one closing dot are ignored.
TEST(ScanTargetPagesTest, CloudHostsAreRecognisedByWholeLabels) {
  struct TCase {
    const char* Host;
    bool SharePoint;
    bool Azure;
  };
  const TCase cases[] = {
      {"contoso.sharepoint.com", true, false},
      {"sharepoint.com", true, false},
      {"CONTOSO.SharePoint.COM", true, false},
      {"contoso.sharepoint.com.", true, false},
      {"evilsharepoint.com", false, false},
      {"sharepoint.com.evil.net", false, false},
      {"xsharepoint.com", false, false},
      {"account.blob.core.windows.net", false, true},
      {"xblob.core.windows.net", false, false},
      {"blob.core.windows.net.example.org", false, false},
      {"", false, false},
      {".", false, false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Host);
    EXPECT_EQ(IsSharepointOnlineHost(test.Host), test.SharePoint);
    EXPECT_EQ(IsAzureBlobHost(test.Host), test.Azure);
  }
}

// An ssh URL is taken by its scheme, while an https URL needs a host that the cloud tests accept.
// Local paths and file URLs are left alone. Only whether a target comes back is checked, not what
// is in it.
TEST(ScanTargetPagesTest, TheClipboardPreselectsOnlyRemoteTargetsOfKnownClouds) {
  struct TCase {
    const char* Text;
    bool Taken;
  };
  const TCase cases[] = {
      {"https://contoso.sharepoint.com/sites/a", true},
      {"https://acct.blob.core.windows.net/c", true},
      {"ssh://files.example.com/srv", true},
      {"https://example.com/x", false},
      {"https://evilsharepoint.com/x", false},
      {"http://sharepoint.com.evil.net/x", false},
      {"file:///home/me", false},
      {"/home/me", false},
      {"", false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Text);
    EXPECT_EQ(ScanTargetFromClipboardText(test.Text).has_value(), test.Taken);
  }
}

TEST(ScanTargetPagesTest, StartAndURLFieldTextsAreURLsOrPaths) {
  std::optional<TURL> path = ScanTargetFromInitialURL("/home/me/My Work");
  // Must be an ASSERT: the lines below dereference the optional, which is undefined when it is
  // empty. The same holds for image.
  ASSERT_TRUE(path);
  EXPECT_EQ(path->Protocol, "file");
  EXPECT_EQ(path->Path, "/home/me/My Work");
  std::optional<TURL> image = ScanTargetFromInitialURL("vdisk:/data/disk.img");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->Protocol, "vdisk");
  EXPECT_FALSE(ScanTargetFromInitialURL(""));

  // Unlike the start text, the URL field's text gives a plain TURL, not an optional.
  const TURL typed = ScanTargetFromURLFieldText("/srv/share");
  EXPECT_EQ(typed.Protocol, "file");
  EXPECT_EQ(typed.Path, "/srv/share");
  // The URL field shows no credentials and no escapes.
  EXPECT_EQ(ScanTargetURLFieldText(TURL::Create("ssh://me:pw@h/my%20dir")), "ssh://h/my dir");
  EXPECT_EQ(ScanTargetURLFieldText(*image), "vdisk:/data/disk.img");
  EXPECT_EQ(ScanTargetURLFieldText(*path), "/home/me/My Work");
}

TEST(ScanTargetPagesTest, TheWebdavPageTakesAPortAFolderAndCredentials) {
  struct TCase {
    const char* Server;
    const char* Path;
    const char* Protocol;
    const char* Host;
    // 0 stands for the scheme's own port. An explicit 443 with https therefore becomes 0 and drops
    // out of the location, while 8080 and 8443 stay.
    uint32_t Port;
    const char* TargetPath;
    const char* Location;
  };
  const TCase cases[] = {
      {"http://127.0.0.1:8080", "dav", "http", "127.0.0.1", 8080, "/dav", "http://127.0.0.1:8080/dav"},
      {"dav.example.com:8443/remote.php/dav/", "/files/me", "https", "dav.example.com", 8443,
       "/remote.php/dav/files/me", "https://dav.example.com:8443/remote.php/dav/files/me"},
      {"https://dav.example.com:443/x", "", "https", "dav.example.com", 0, "/x",
       "https://dav.example.com/x"},
      {"dav.example.com/my files", "", "https", "dav.example.com", 0, "/my files",
       "https://dav.example.com/my%20files"},
  };
  // The path in the server field and the folder field are joined with exactly one slash:
  // "/remote.php/dav/" and "/files/me" give "/remote.php/dav/files/me", and a bare "dav" becomes
  // "/dav". A blank stays raw in the target's path and is escaped as %20 only in the location.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Server);
    TScanTargetFields fields = On(P::stpWebdav);
    fields.WebdavServer = c.Server;
    fields.WebdavPath = c.Path;
    fields.WebdavUserName = "alice";
    fields.WebdavPassword = "wonder land";
    const TURL target = ScanTargetFromFields(fields);
    EXPECT_EQ(target.Protocol, c.Protocol);
    EXPECT_EQ(target.Host, c.Host);
    EXPECT_EQ(target.Port, c.Port);
    EXPECT_EQ(target.Path, c.TargetPath);
    EXPECT_EQ(target.Username, "alice");
    EXPECT_EQ(target.Password, "wonder land");
    EXPECT_TRUE(HasCredentialsToStore(target));
    EXPECT_EQ(ScanTargetToLocation(target), c.Location);
    // Shown again, the page gives the same target back.
    TScanTargetProtocols all;
    // The targets are http and https URLs, yet the source that has to be available for them is
    // "webdav:".
    all.Supported = {"webdav:"};
    TScanTargetFields shown;
    ASSERT_TRUE(ShowScanTargetInFields(
        target, all, [](const std::string&) { return false; }, shown));
    EXPECT_EQ(shown.Page, P::stpWebdav);
    EXPECT_EQ(shown.WebdavUserName, "alice");
    EXPECT_EQ(shown.WebdavPassword, "wonder land");
    const TURL again = ScanTargetFromFields(shown);
    // Compares whole targets, since the location text leaves out the credentials and could not
    // show their loss.
    EXPECT_TRUE(again.Equals(target)) << again.AsUrl({});
  }
}

TEST(ScanTargetPagesTest, OnlyTheRemotePagesWithTheirBoxCheckedKeepCredentials) {
  TScanTargetFields fields = On(P::stpSSH);
  EXPECT_FALSE(ShouldSaveCredentials(fields));
  fields.SSH.SaveCredentials = true;
  EXPECT_TRUE(ShouldSaveCredentials(fields));
  // The SSH box is still checked here. The answer follows the box of the page that is shown, so
  // switching pages turns it to false.
  fields.Page = P::stpWebdav;
  EXPECT_FALSE(ShouldSaveCredentials(fields)) << "another page is shown";
  fields.WebdavSaveCredentials = true;
  EXPECT_TRUE(ShouldSaveCredentials(fields));
  // The SharePoint box is not touched in this test, so its default decides.
  fields.Page = P::stpSharepoint;
  EXPECT_TRUE(ShouldSaveCredentials(fields)) << "SharePoint's box starts checked";

  EXPECT_TRUE(HasCredentialsToStore(TURL::Create("ssh://me:pw@h/")));
  EXPECT_FALSE(HasCredentialsToStore(TURL::Create("ssh://me@h/")));
  TURL certificate = TURL::Create("https://contoso.sharepoint.com/");
  // A user name alone is not worth storing, as the ssh row above shows, but a certificate's path
  // is, even with no password beside it.
  certificate.Username = "certificate:/keys/me.pfx";
  EXPECT_TRUE(HasCredentialsToStore(certificate));
}

TEST(ScanTargetPagesTest, TheCallersRecordsAsTheLocationListUsesThem) {
  // Checks the presets that callers get from the factory functions, so that a changed default in
  // the shared record does not silently alter either dialog.
  const auto popup = TScanTargetBrowserProperties::ForLocationPopup("/home/me");
  EXPECT_EQ(popup.DialogTitle, "Select a search location");
  EXPECT_TRUE(popup.DetailedMode);
  EXPECT_TRUE(popup.VisibleProtocols.empty()) << "every source, disk images too";
  EXPECT_FALSE(popup.ShowURLInputField);
  EXPECT_EQ(popup.InitialURL, "/home/me");
  const auto list = TScanTargetBrowserProperties::ForDriveListPresenter("/x", "https://c/s");
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(list.VisibleProtocols, (std::vector<std::string>{"webdav:", "sharepoint:"}));
  EXPECT_TRUE(list.HideOptionalSharepointPathEdit);
  EXPECT_TRUE(list.HideScanSharepointSiteCollections);
  EXPECT_EQ(list.SharepointDefaultPath, "https://c/s");
}

} // namespace
} // namespace norvane
