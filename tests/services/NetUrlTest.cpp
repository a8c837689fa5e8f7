#include "platform/Exceptions.h"
#include "services/Debug.h"
#include "services/MessageManager.h"
#include "services/NetUrl.h"
#include "tests/services/LogTestSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

/// Create refuses pText with EConvertError pMessage.
void ExpectCreateFails(const std::string& pText, const std::string& pMessage) {
  try {
    TURL::Create(pText);
    ADD_FAILURE() << "parsed";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), pMessage);
  }
}

TEST(NetUrlTest, IsUrlTellsUrlsFromPaths) {
  struct Case {
    std::string Text;
    bool IsUrl;
  } cases[] = {
      {"C:\\x", false},
      {"C:/x", false},
      {"\\\\server\\share", false},
      {"//server/share", false},
      {"/home/user", false},
      {"x:y", false},          // a one-letter scheme is a drive
      {"ab:", false},
      {"ab:c", true},
      {"https://example.com/a", true},
      {"HTTP://EXAMPLE.COM", true},
      {"file:\\\\host\\share", true},
      {"file:\\x", true},
      {"file:///tmp/x", true},
      {"s3://", true},
      {"mailto:me@example.com", true},
      {"ftp: x", false},       // blank after the colon
      {"ftp:\\x", false},      // backslash after the colon
      {"ftp:{x", false},
      {"ftp:%20", false},
      {"ftp:#x", false},
      {"ftp:\"x", false},
      {"ht-tp://x", false},    // the scheme is letters and digits only
      {"", false},
      {"ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TURL::IsURL(c.Text), c.IsUrl);
  }
}

TEST(NetUrlTest, CreateSplitsTheParts) {
  TURL url = TURL::Create("https://user:p%40ss@example.com:8443/dir/a%20b.txt?x=1&y=2");
  EXPECT_EQ(url.Protocol, "https");
  EXPECT_EQ(url.Username, "user");
  EXPECT_EQ(url.Password, "p@ss");
  EXPECT_EQ(url.Host, "example.com");
  EXPECT_EQ(url.Port, 8443u);
  EXPECT_EQ(url.Path, "/dir/a b.txt");
  EXPECT_EQ(url.Params, "?x=1&y=2");
  EXPECT_TRUE(url.UseSSL);
  EXPECT_EQ(url.GetParameterValueByName("y"), "2");

  TURL plain = TURL::Create("http://host");
  EXPECT_EQ(plain.Port, 80u);
  EXPECT_EQ(plain.Path, "");
  EXPECT_FALSE(plain.UseSSL);

  TURL plus = TURL::Create("http://host/a+b");
  EXPECT_EQ(plus.Path, "/a+b");

  TURL ipv6 = TURL::Create("http://[fe80::1]:8080/x");
  EXPECT_EQ(ipv6.Host, "[fe80::1]");
  EXPECT_EQ(ipv6.Port, 8080u);
  TURL ipv6Full = TURL::Create("http://[2001:db8:0:0:0:0:0:1]/");
  EXPECT_EQ(ipv6Full.Host, "[2001:db8:0:0:0:0:0:1]");

  TURL share = TURL::Create("file:\\\\server\\share\\x.txt");
  EXPECT_EQ(share.Protocol, "file");
  EXPECT_EQ(share.Host, "server");
  EXPECT_EQ(share.Path, "/share/x.txt");
}

TEST(NetUrlTest, S3AndOutlookForms) {
  TURL s3 = TURL::Create("s3://");
  EXPECT_EQ(s3.Protocol, "s3");
  EXPECT_EQ(s3.Host, "*");
  EXPECT_EQ(s3.Path, "");
  EXPECT_FALSE(s3.IsEmpty());

  TURL outlook = TURL::Create("outlook://me@host/Inbox/Sub");
  EXPECT_EQ(outlook.Host, "");
  EXPECT_EQ(outlook.Username, "");
  EXPECT_EQ(outlook.Path, "me@host\\Inbox\\Sub");
}

TEST(NetUrlTest, AsUrlBuildsTheTextBack) {
  TURL url = TURL::Create("https://h:443/a b");
  EXPECT_EQ(url.AsUrl(), "https://h/a%20b");
  url.Port = 8443;
  EXPECT_EQ(url.AsUrl(), "https://h:8443/a%20b");
  EXPECT_EQ(url.AsUrl(TURLCompareOption::IgnorePort), "https://h/a%20b");
  EXPECT_EQ(url.AsUrl({TURLCompareOption::IgnoreProtocol, TURLCompareOption::IgnorePort}),
            "h/a%20b");

  TURL secret = TURL::Create("ftp://me:p%40ss@h/x");
  EXPECT_EQ(secret.Password, "p@ss");
  EXPECT_EQ(secret.AsUrl({}), "ftp://me:p%40ss@h/x");
  // The default text is the one for display and logs: no credentials.
  EXPECT_EQ(secret.AsUrl(), "ftp://h/x");
  EXPECT_EQ(secret.AsUrl(TURLCompareOption::IgnoreCredentials), "ftp://h/x");

  TURL query = TURL::Create("http://h?x=1");
  EXPECT_EQ(query.AsUrl(), "http://h/?x=1");
  EXPECT_EQ(query.AsUrl(TURLCompareOption::IgnoreParams), "http://h");

  TURL percent = TURL::Create("http://h/100%25/%C3%A9");
  EXPECT_EQ(percent.Path, "/100%/\xC3\xA9");
  EXPECT_EQ(percent.AsUrl(), "http://h/100%25/%C3%A9"); // round-trips

  TURL file;
  file.Assign("/home/me/x.txt");
  EXPECT_EQ(file.AsUrl(), "file:///home/me/x.txt");
  EXPECT_TRUE(TURL::Empty().IsEmpty());
  // A disk image is named by its path, like a file target.
  TURL image = TURL::Create("vdisk:/data/disk.img");
  EXPECT_EQ(image.Protocol, "vdisk");
  EXPECT_EQ(image.Path, "/data/disk.img");
  EXPECT_FALSE(image.IsEmpty());
  image.Path.clear();
  EXPECT_TRUE(image.IsEmpty());
}

TEST(NetUrlTest, BadTextRaisesTheConversionError) {
  struct Case {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"C:\\x", "Failure parsing URL \"C:\\x\": Input has to be a URL"},
      {"ftp://a:b:c@host/",
       "Failure parsing URL \"ftp://host/\": Reserved characters in the username or "
       "password (\"@\", \":\") have to be encoded"},
      {"ftp://a@b@host/",
       "Failure parsing URL \"ftp://host/\": Reserved characters in the username or "
       "password (\"@\", \":\") have to be encoded"},
      {"http://[zz::1]/",
       "Failure parsing URL \"http://[zz::1]/\": Reserved characters in the username or "
       "password (\"@\", \":\") have to be encoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ExpectCreateFails(c.Text, c.Message);
    TURL untouched = TURL::Create("http://keep");
    EXPECT_FALSE(TURL::TryParse(c.Text, untouched));
    EXPECT_EQ(untouched.Host, "keep");
  }
  // A broken escape is no conversion error: it passes through TryParse.
  TURL url;
  EXPECT_THROW(TURL::TryParse("http://h/%zz", url), EEncodingError);
  EXPECT_THROW(TURL::TryParse("http://h/%4", url), EEncodingError);
}

TEST(NetUrlTest, PortThatIsNoNumberIsRetriedAsCredentials) {
  // The splitter's fallback: "host:abc" is read as user and password of an
  // empty host.
  TURL url = TURL::Create("http://host:abc/x");
  EXPECT_EQ(url.Username, "host");
  EXPECT_EQ(url.Password, "abc");
  EXPECT_EQ(url.Host, "");
  struct Case {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"file://host:abc/x", "Failure parsing URL \"file://host:abc/x\" (Origin: + "
                            "\"file://host:abc/x\")"},
      {"http://u@host:abc/x", "Failure parsing URL \"http://host:abc/x\" (Origin: + "
                              "\"http://host:abc/x\")"},
      {"http://u:s3cret@host:99999/x", "Failure parsing URL \"http://host:99999/x\" (Origin: + "
                                       "\"http://host:99999/x\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ExpectCreateFails(c.Text, c.Message);
  }
}

TEST(NetUrlTest, EncodersAndProtocolStripping) {
  EXPECT_EQ(TURL::EncodeAuth("a b@c:d%"), "a%20b%40c%3Ad%25");
  EXPECT_EQ(TURL::EncodePath("/a b/(1)/"), "/a%20b/%281%29/");
  EXPECT_EQ(TURL::EncodePath("x"), "/x");
  EXPECT_EQ(TURL::EncodePath("/a", "a"), "/%61");
  EXPECT_EQ(TURL::StripProtocol("https://h/x"), "h/x");
  EXPECT_EQ(TURL::StripProtocol("file://C:/x"), "C:/x");
  EXPECT_EQ(TURL::StripProtocol("file:////server/x"), "//server/x");
  EXPECT_EQ(TURL::StripProtocol("/plain/path"), "/plain/path");
  EXPECT_TRUE(TURL::IsDefaultPort("SSH", 22));
  EXPECT_TRUE(TURL::IsDefaultPort("https", 443));
  EXPECT_FALSE(TURL::IsDefaultPort("https", 80));
  EXPECT_FALSE(TURL::IsDefaultPort("s3", 0));
}

TEST(NetUrlTest, StripCredentialsNeverLeavesThePassword) {
  struct Case {
    std::string Text;
    std::string Stripped;
  } cases[] = {
      {"https://me:s3cret@h:8443/a%20b?x=1", "https://h:8443/a%20b?x=1"},
      {"ftp://me@h/x", "ftp://h/x"},
      {"http://h/x", "http://h/x"},
      // Does not parse (broken escape, reserved characters): still stripped.
      {"http://me:s3cret%zz@h/x", "http://h/x"},
      {"ftp://me:a:s3cret@h/x", "ftp://h/x"},
      {"/home/me/file.txt", "/home/me/file.txt"},
      {"ssh://me:s3cret@server/home/me", "ssh://server/home/me"},
      // Without an "@" nothing is stripped and nothing re-encoded.
      {"vdisk:/data/my disk.img", "vdisk:/data/my disk.img"},
      {"/home/me@work/file.txt", "/home/me@work/file.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TURL::StripCredentials(c.Text), c.Stripped);
  }
}

TEST(NetUrlTest, DecodeErrorIsLoggedAndRaisedWithoutThePassword) {
  logtest::TTempFolder folder;
  TDebug::Finalize();
  TDebug::SetDefaultLogFilePath(folder / "debug.txt");
  TDebug::SetActive(true);
  try {
    TURL::Create("http://me:s3cret%zz@host/x");
    ADD_FAILURE() << "parsed";
  } catch (const EEncodingError& e) {
    EXPECT_EQ(e.Message(), "Invalid percent escape in \"http://host/x\"");
  }
  TDebug::Finalize();
  TMessageManager::Clear();
  std::string log = logtest::ReadFile(folder / "debug.txt");
  EXPECT_NE(log.find("TURL.Create: Invalid percent escape in \"http://host/x\""),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST(NetUrlTest, WebDavUncForm) {
  EXPECT_EQ(TURL::Create("https://h:8080/dav").AsUnc(), "\\\\h@SSL@8080\\dav");
  EXPECT_EQ(TURL::Create("http://h").AsUnc(), "\\\\h\\DavWWWRoot\\");
  EXPECT_EQ(TURL::Create("http://h:80/a/b").AsUnc(), "\\\\h\\a\\b");
  EXPECT_EQ(TURL::Create("http://[fe80::1]/x").AsUnc(), "\\\\fe80--1.ipv6-literal.net\\x");

  struct Case {
    std::string Text;
    bool Looks;
  } cases[] = {
      {"https://h/x", true},
      {"http://h", true},
      {"ftp://h/x", false},
      {"\\\\h@SSL\\x", true},
      {"\\\\h@8080\\x", true},
      {"\\\\h\\davwwwroot\\x", true},
      {"\\\\h\\DavWWWRoot", true},
      {"\\\\h\\share\\x", false},
      {"/home/me", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TURL::LooksLikeWebDavOrHTTP(c.Text), c.Looks);
  }
}

TEST(NetUrlTest, WildcardsKeepQueriesOfPagesOnly) {
  TURL page = TURL::CreateWithWildcards("http://h/list.aspx?id=5");
  EXPECT_EQ(page.Path, "/list.aspx");
  EXPECT_EQ(page.Params, "?id=5");
  TURL mask = TURL::CreateWithWildcards("http://h/dir/*.txt?");
  EXPECT_EQ(mask.Path, "/dir/*.txt?");
  EXPECT_EQ(mask.Params, "");
  TURL notPage = TURL::CreateWithWildcards("http://h/dir/a?id=5");
  EXPECT_EQ(notPage.Path, "/dir/a?id=5");

  struct Case {
    std::string Text;
    std::string Fixed;
    std::string Mask;
  } cases[] = {
      {"http://me:pw@h/dir/*.txt", "http://me:pw@h/dir/", "*.txt"},
      {"http://h/a/b*/c.txt", "http://h/a/", "b*/c.txt"},
      {"http://h/dir/file.txt", "http://h/dir/file.txt", ""},
      {"http://h/list.aspx?id=5", "http://h/list.aspx?id=5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::string mask = "stale";
    EXPECT_EQ(TURL::SplitPathWithWildCards(c.Text, mask), c.Fixed);
    EXPECT_EQ(mask, c.Mask);
  }
}

TEST(NetUrlTest, EqualsHonoursTheOptions) {
  struct Case {
    std::string Left;
    std::string Right;
    TURLCompareOptions Options;
    bool Equal;
  } cases[] = {
      {"http://HOST/Dir/", "http://host/dir", {}, true},
      {"http://host/Dir", "http://host/dir", TURLCompareOption::ComparePathCaseSensitive, false},
      {"http://host:81/x", "http://host/x", {}, false},
      {"http://host:81/x", "http://host/x", TURLCompareOption::IgnorePort, true},
      {"http://a:b@host/x", "http://host/x", {}, false},
      {"http://a:b@host/x", "http://host/x", TURLCompareOption::IgnoreCredentials, true},
      {"http://host/x?a=1", "http://host/x", {}, false},
      {"http://host/x?a=1", "http://host/x", TURLCompareOption::IgnoreParams, true},
      {"https://host/x", "http://host/x",
       {TURLCompareOption::IgnoreSSL, TURLCompareOption::IgnorePort}, false},
      {"https://host/x", "http://host/x",
       {TURLCompareOption::IgnoreSSL, TURLCompareOption::IgnorePort,
        TURLCompareOption::IgnoreProtocol},
       true},
      {"http://host/x", "http://other/x", TURLCompareOption::IgnoreProtocol, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Left + " vs " + c.Right);
    EXPECT_EQ(TURL::Equals(c.Left, c.Right, c.Options), c.Equal);
  }
  EXPECT_THROW(TURL::Equals("C:\\x", "http://h", {}), EConvertError);
}

TEST(NetUrlTest, ComputerNameAndParentFolder) {
  EXPECT_EQ(TURL::Create("http://server.example.com/x").GetComputerName(), "server");
  EXPECT_EQ(TURL::Create("http://10.0.0.1/x").GetComputerName(), "");
  EXPECT_EQ(TURL::Create("http://[fe80::1]/x").GetComputerName(), "");
  EXPECT_EQ(TURL::Empty().GetComputerName(), "");
  TURL parent = TURL::Create("http://h/a/b/c.txt?x=1").GetParentFolderURL();
  EXPECT_EQ(parent.Path, "/a/b");
  EXPECT_EQ(parent.Params, "?x=1");
}

TEST(NetUrlTest, ParameterValuesByName) {
  TURL url = TURL::Create("http://h/p?id=5&x=1");
  EXPECT_EQ(url.GetParameterValueByName("id"), "5");
  EXPECT_EQ(url.GetParameterValueByName("x"), "1");
  EXPECT_EQ(url.GetParameterValueByName("ID"), "");
  EXPECT_EQ(url.GetParameterValueByName(""), "");
  EXPECT_EQ(TURL::Create("http://h/p?ID=5").GetParameterValueByName("id"), "");
}

TEST(NetUrlTest, ArbitraryTextEitherParsesOrRaisesTheParseErrors) {
  // Texts built from the characters the parser looks at; under the address
  // sanitizer this also shows that nothing is read outside the text.
  constexpr std::string_view alphabet = ":/\\@[]%?#+=&.ab1fF";
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::string prefixes[] = {"", "http://", "file:", "file:\\", "s3:", "outlook://"};
  for (int i = 0; i < 20000; ++i) {
    std::string text = prefixes[next() % std::size(prefixes)];
    size_t length = next() % 14;
    for (size_t j = 0; j < length; ++j)
      text += alphabet[next() % alphabet.size()];
    SCOPED_TRACE(text);
    TURL::IsURL(text);
    TURL::StripProtocol(text);
    try {
      TURL url = TURL::Create(text);
      TURL again;
      EXPECT_TRUE(TURL::TryParse(text, again));
      url.AsUrl();
      url.IsEmpty();
    } catch (const EConvertError&) {
      // Refused as no URL: an expected outcome for arbitrary text.
    } catch (const EEncodingError&) {
      // A broken percent escape: expected as well.
    }
  }
}

} // namespace
} // namespace norvane
