// The groups of a directory against a real slapd (started once for the
// suite on 127.0.0.1, with the memberof overlay and a small AD-like schema of
// ours): a user's groups, nested ones and the primary group included, equal
// what ldapsearch finds walking the same directory; names with an escaped
// comma in their DN, groups whose CN is not their account name, filter values
// that would change the filter, and a search that fails (a wrong bind
// password, a stopped server) reported as an error, never as "no groups".
#include "platform/Exceptions.h"
#include "settings/CredentialStore.h"
#include "sources/network/DirectoryGroupsEnumerator.h"
#include "sources/network/DirectoryNames.h"
#include "tests/sources/NetworkServerSupport.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using nettest::Quoted;
using nettest::RunTool;

constexpr const char* cBase = "dc=corp,dc=example";
constexpr const char* cReaderDn = "cn=reader,dc=corp,dc=example";
constexpr const char* cReaderPassword = "reader-secret";

std::string Base64(const std::string& pBytes) {
  static const char* cDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  for (size_t i = 0; i < pBytes.size(); i += 3) {
    uint32_t chunk = static_cast<unsigned char>(pBytes[i]) << 16;
    if (i + 1 < pBytes.size())
      chunk |= static_cast<unsigned char>(pBytes[i + 1]) << 8;
    if (i + 2 < pBytes.size())
      chunk |= static_cast<unsigned char>(pBytes[i + 2]);
    result += cDigits[(chunk >> 18) & 63];
    result += cDigits[(chunk >> 12) & 63];
    result += i + 1 < pBytes.size() ? cDigits[(chunk >> 6) & 63] : '=';
    result += i + 2 < pBytes.size() ? cDigits[chunk & 63] : '=';
  }
  return result;
}

/// S-1-5-21-1-2-3-pRid as a binary SID.
std::string DomainSid(uint32_t pRid) {
  std::string sid("\x01\x05\x00\x00\x00\x00\x00\x05", 8);
  for (uint32_t part : {21u, 1u, 2u, 3u, pRid})
    for (int i = 0; i < 4; ++i)
      sid += static_cast<char>((part >> (8 * i)) & 0xFF);
  return sid;
}

const char* cSchema = R"(attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'sAMAccountName'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.2 NAME 'primaryGroupID'
  EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.55555.1.3 NAME 'objectSid'
  EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )
objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'user' SUP top STRUCTURAL
  MUST ( cn $ sAMAccountName ) MAY ( objectSid $ primaryGroupID $ userPassword ) )
objectclass ( 1.3.6.1.4.1.55555.2.2 NAME 'group' SUP top STRUCTURAL
  MUST ( cn $ sAMAccountName ) MAY ( member $ objectSid ) )
)";

std::string Tree() {
  std::string users = "ou=Users," + std::string(cBase);
  std::string groups = "ou=Groups," + std::string(cBase);
  std::ostringstream ldif;
  ldif << "dn: " << cBase << "\nobjectClass: dcObject\nobjectClass: organization\no: corp\ndc: corp\n\n"
       << "dn: " << groups << "\nobjectClass: organizationalUnit\nou: Groups\n\n"
       << "dn: " << users << "\nobjectClass: organizationalUnit\nou: Users\n\n"
       << "dn: " << cReaderDn << "\nobjectClass: user\ncn: reader\nsAMAccountName: reader\n"
       << "userPassword: " << cReaderPassword << "\n\n"
       << "dn: cn=jdoe," << users << "\nobjectClass: user\ncn: jdoe\nsAMAccountName: jdoe\n"
       << "objectSid:: " << Base64(DomainSid(1105)) << "\nprimaryGroupID: 513\n\n"
       << "dn: cn=loner," << users << "\nobjectClass: user\ncn: loner\nsAMAccountName: loner\n\n"
       << "dn: cn=a*(b)\\\\," << users << "\nobjectClass: user\ncn: a*(b)\\\nsAMAccountName: a*(b)\\\n\n"
       << "dn: cn=aZ(b)\\\\," << users << "\nobjectClass: user\ncn: aZ(b)\\\nsAMAccountName: aZ(b)\\\n\n"
       << "dn: cn=Domain Users," << groups << "\nobjectClass: group\ncn: Domain Users\n"
       << "sAMAccountName: Domain Users\nobjectSid:: " << Base64(DomainSid(513)) << "\n\n"
       << "dn: cn=Sales\\, EMEA," << groups << "\nobjectClass: group\ncn: Sales, EMEA\n"
       << "sAMAccountName: Sales, EMEA\nmember: cn=jdoe," << users << "\n\n"
       << "dn: cn=Sales," << groups << "\nobjectClass: group\ncn: Sales\nsAMAccountName: Sales\n"
       << "member: cn=jdoe," << users << "\n\n"
       // CN and account name differ, and another OU holds a group of the same CN.
       << "dn: cn=Staff," << groups << "\nobjectClass: group\ncn: Staff\nsAMAccountName: All Staff\n"
       << "member: cn=Sales," << groups << "\n\n"
       << "dn: cn=Staff," << users << "\nobjectClass: group\ncn: Staff\nsAMAccountName: Staff Users\n"
       << "member: cn=loner," << users << "\n\n"
       << "dn: cn=Operators," << groups << "\nobjectClass: group\ncn: Operators\n"
       << "sAMAccountName: staff\nmember: cn=Staff," << groups << "\n\n"
       << "dn: cn=Escaped," << groups << "\nobjectClass: group\ncn: Escaped\nsAMAccountName: Escaped\n"
       << "member: cn=a*(b)\\\\," << users << "\n\n"
       << "dn: cn=Other," << groups << "\nobjectClass: group\ncn: Other\nsAMAccountName: Other\n"
       << "member: cn=aZ(b)\\\\," << users << "\n\n";
  return ldif.str();
}

/// One slapd for the suite; the environment points the LDAP client at it.
class TSlapd {
public:
  bool Start() {
    fFolder = nettest::PrivateFolder("slapd");
    fs::create_directories(fFolder / "db");
    nettest::WriteText(fFolder / "ad.schema", cSchema);
    nettest::WriteText(fFolder / "slapd.conf",
                       "include /etc/ldap/schema/core.schema\n"
                       "include " + (fFolder / "ad.schema").string() + "\n"
                       "modulepath /usr/lib/ldap\nmoduleload back_mdb\nmoduleload memberof\n"
                       "pidfile " + (fFolder / "slapd.pid").string() + "\n"
                       "loglevel stats\n"
                       "database mdb\nsuffix \"" + cBase + "\"\n"
                       "rootdn \"cn=admin," + cBase + "\"\nrootpw admin-secret\n"
                       "directory " + (fFolder / "db").string() + "\n"
                       "access to attrs=userPassword by anonymous auth by * none\n"
                       "access to * by dn.exact=\"" + cReaderDn + "\" read by * none\n"
                       "overlay memberof\nmemberof-group-oc group\nmemberof-member-ad member\n"
                       "memberof-memberof-ad memberOf\nmemberof-refint true\n");
    fPort = nettest::FreePort();
    if (!Launch())
      return false;
    nettest::WriteText(fFolder / "tree.ldif", Tree());
    const nettest::TToolRun add =
        RunTool("ldapadd -x -H " + Uri() + " -D cn=admin," + cBase + " -w admin-secret -f " +
                Quoted((fFolder / "tree.ldif").string()));
    fProblem = add.ExitCode == 0 ? "" : add.Output;
    return add.ExitCode == 0;
  }
  bool Launch() {
    const bool started =
        fProcess.Start({"slapd", "-d", "stats", "-f", (fFolder / "slapd.conf").string(), "-h",
                        Uri() + "/"},
                       fFolder / "slapd.log", fPort);
    if (!started)
      fProblem = "slapd did not start: " + Log();
    return started;
  }
  void Stop() { fProcess.Stop(); }
  std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(fPort); }
  std::string Log() const {
    std::ifstream in(fFolder / "slapd.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& Problem() const { return fProblem; }
  ~TSlapd() {
    fProcess.Stop();
    std::error_code error;
    fs::remove_all(fFolder, error);
  }

private:
  fs::path fFolder;
  int fPort = 0;
  nettest::TServerProcess fProcess;
  std::string fProblem;
};

/// Unfolds an LDIF answer into (attribute, value) lines, base64 values decoded
/// only as far as the test needs (memberOf and sAMAccountName are text).
std::vector<std::pair<std::string, std::string>> LdifLines(const std::string& pOutput) {
  std::vector<std::string> lines;
  std::istringstream in(pOutput);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == ' ' && !lines.empty())
      lines.back() += line.substr(1);
    else
      lines.push_back(line);
  }
  std::vector<std::pair<std::string, std::string>> result;
  for (const std::string& line : lines)
    if (size_t colon = line.find(": "); colon != std::string::npos && line[colon - 1] != ':')
      result.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  return result;
}

class DirectoryGroupsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sServer = new TSlapd;
    if (!sServer->Start())
      return;
    // The LDAP client's configuration, read once by libldap.
    ::setenv("LDAPURI", sServer->Uri().c_str(), 1);
    ::setenv("LDAPBASE", cBase, 1);
    ::setenv("LDAPBINDDN", cReaderDn, 1);
    sStore = std::make_shared<TCredentialStore>(nullptr);
    TCredentialStore::SetInstance(sStore);
    StorePassword(cReaderPassword);
  }
  static void TearDownTestSuite() {
    TCredentialStore::SetInstance(nullptr);
    sStore.reset();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "slapd cannot run here: " << sServer->Problem();
  }
  static void StorePassword(const std::string& pPassword) {
    TURL url = TURL::Create(sServer->Uri());
    url.Username = cReaderDn;
    url.Password = pPassword;
    sStore->StoreCredentials(url, false);
  }

  static std::string Search(const std::string& pBase, const std::string& pScope,
                            const std::string& pFilter) {
    return RunTool("ldapsearch -x -LLL -o ldif-wrap=no -H " + sServer->Uri() + " -D " +
                   Quoted(cReaderDn) + " -w " + cReaderPassword + " -b " + Quoted(pBase) +
                   " -s " + pScope + " " + Quoted(pFilter) + " sAMAccountName memberOf")
        .Output;
  }

  /// The user's groups as ldapsearch finds them: memberOf of the user, then
  /// of each group by its DN, and the group whose SID ends in the user's
  /// primaryGroupID; account names, sorted ignoring case.
  static std::vector<std::string> ReferenceGroups(const std::string& pUser,
                                                  const std::string& pPrimaryGroup) {
    std::vector<std::string> pending, names;
    for (const auto& [key, value] :
         LdifLines(Search(cBase, "sub", "(&(objectClass=user)(sAMAccountName=" + pUser + "))")))
      if (key == "memberOf")
        pending.push_back(value);
    if (!pPrimaryGroup.empty())
      for (const auto& [key, value] :
           LdifLines(Search(cBase, "sub", "(sAMAccountName=" + pPrimaryGroup + ")")))
        if (key == "dn")
          pending.push_back(value);
    std::set<std::string> seen;
    while (!pending.empty()) {
      const std::string dn = pending.back();
      pending.pop_back();
      if (!seen.insert(dn).second)
        continue;
      for (const auto& [key, value] : LdifLines(Search(dn, "base", "(objectClass=*)"))) {
        if (key == "sAMAccountName")
          names.push_back(value);
        if (key == "memberOf")
          pending.push_back(value);
      }
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& pA, const std::string& pB) { return strcasecmp(pA.c_str(), pB.c_str()) < 0; });
    return names;
  }

  static std::vector<std::string> Names(IHierarchicalEnumerator& pEnumerator) {
    std::vector<std::string> names;
    while (pEnumerator.Next())
      names.push_back(pEnumerator.GetObjectName());
    return names;
  }

  static inline TSlapd* sServer = nullptr;
  static inline std::shared_ptr<TCredentialStore> sStore;
};

TEST_F(DirectoryGroupsTest, AUsersGroupsEqualWhatLdapsearchFindsNestedAndPrimaryIncluded) {
  const std::vector<std::string> expected = ReferenceGroups("jdoe", "Domain Users");
  ASSERT_EQ(expected, (std::vector<std::string>{"All Staff", "Domain Users", "Sales",
                                                "Sales, EMEA", "staff"}));
  EXPECT_EQ(GetDirectoryUserGroups("jdoe", ""), expected);
  EXPECT_EQ(GetDirectoryUserGroups("jdoe", "corp.example"), expected);
  // A user in no group has none; the same CN in another OU is not his.
  EXPECT_EQ(GetDirectoryUserGroups("nobody-here", ""), std::vector<std::string>{});
  EXPECT_EQ(GetDirectoryUserGroups("loner", ""), std::vector<std::string>{"Staff Users"});
  EXPECT_EQ(TBaseGroupsEnumerator::GetMachineDomainName(), "corp.example");
}

TEST_F(DirectoryGroupsTest, TheEnumeratorsListDirectGroupsByAccountNameAndWalkUpByDn) {
  TUserGroupsEnumerator user("jdoe", "");
  EXPECT_EQ(Names(user), (std::vector<std::string>{"Domain Users", "Sales", "Sales, EMEA"}));
  EXPECT_FALSE(user.Next()); // and stays at its end
  user.Reset({});
  ASSERT_TRUE(user.Next());
  ASSERT_TRUE(user.Next());
  EXPECT_EQ(user.GetObjectName(), "Sales");
  EXPECT_TRUE(user.IsFolder());
  std::shared_ptr<IHierarchicalEnumerator> parents = user.GetChildHierarchicalEnumerator();
  ASSERT_TRUE(parents);
  EXPECT_EQ(Names(*parents), std::vector<std::string>{"All Staff"});
  // By account name, not by CN.
  TADGroupGroupsEnumerator allStaff("All Staff", "");
  EXPECT_EQ(Names(allStaff), std::vector<std::string>{"staff"});
  TADGroupGroupsEnumerator top("staff", "");
  EXPECT_EQ(Names(top), std::vector<std::string>{});
}

TEST_F(DirectoryGroupsTest, FilterValuesAreEscapedAndANulIsRefused) {
  TUserGroupsEnumerator odd("a*(b)\\", "");
  EXPECT_EQ(Names(odd), std::vector<std::string>{"Escaped"});
  std::string log = sServer->Log();
  std::transform(log.begin(), log.end(), log.begin(), ::tolower);
  EXPECT_NE(log.find("samaccountname=a\\2a\\28b\\29\\5c"), std::string::npos);
  EXPECT_THROW(TUserGroupsEnumerator(std::string("jdoe\0x", 6), ""), EInvalidArgumentValue);
}

TEST_F(DirectoryGroupsTest, AFailedSearchIsAnErrorNeverNoGroups) {
  StorePassword("wrong");
  try {
    GetDirectoryUserGroups("jdoe", "");
    ADD_FAILURE() << "a refused bind gave groups";
  } catch (const EDirectorySearchError& e) {
    EXPECT_EQ(e.ErrorCode(), 1244u);
    EXPECT_NE(std::string(e.what()).find("the user \"jdoe\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Invalid credentials"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos) << e.what();
  }
  StorePassword(cReaderPassword);
  sServer->Stop();
  try {
    TUserGroupsEnumerator user("jdoe", "");
    user.Next();
    ADD_FAILURE() << "a stopped server gave an answer";
  } catch (const EDirectorySearchError& e) {
    EXPECT_EQ(e.ErrorCode(), 1u);
    EXPECT_NE(std::string(e.what()).find("Can't contact LDAP server"), std::string::npos)
        << e.what();
  }
  ASSERT_TRUE(sServer->Launch()) << sServer->Problem();
  EXPECT_EQ(GetDirectoryUserGroups("loner", ""), std::vector<std::string>{"Staff Users"});
}

} // namespace
} // namespace norvane

namespace norvane {
namespace {

TEST(DirectoryNames, TheFirstValueOfADnHasItsEscapesUndone) {
  struct TCase {
    const char* Dn;
    std::optional<std::string> Value;
  };
  const TCase cases[] = {
      {"CN=Sales\\, EMEA,OU=Groups,DC=corp", "Sales, EMEA"},
      {"cn=Sales\\2C EMEA,ou=Groups,dc=corp", "Sales, EMEA"},
      {"CN=a\\2a\\28b\\29\\5c,OU=x", "a*(b)\\"},
      {"CN=Caf\\C3\\A9,DC=x", "Caf\xC3\xA9"},
      {"CN=One+UID=two,DC=x", "One"},
      {"2.5.4.3=Numeric,DC=x", "Numeric"},
      {"CN=#04024869,DC=x", "#04024869"},
      {"CN=,DC=x", ""},
      {"", std::nullopt},
      {"Sales", std::nullopt},
      {"=Sales,DC=x", std::nullopt},
      {"CN=Bad\\", std::nullopt},
      {"CN=Bad\\zz,DC=x", std::nullopt},
      {"CN=Bad\\4", std::nullopt},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FirstRdnValue(c.Dn), c.Value) << c.Dn;
  const auto rdns = ParseDistinguishedName("CN=Sales\\, EMEA,OU=Groups,DC=corp");
  ASSERT_TRUE(rdns);
  ASSERT_EQ(rdns->size(), 3u);
  EXPECT_EQ((*rdns)[1].front().Type, "OU");
  EXPECT_EQ((*rdns)[2].front().Value, "corp");
  EXPECT_EQ(DomainToSearchBase("corp.example"), "DC=corp,DC=example");
  EXPECT_EQ(SidWithRelativeId(std::string("\x01\x01\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00", 12), 513),
            std::string("\x01\x01\x00\x00\x00\x00\x00\x05\x01\x02\x00\x00", 12));
  EXPECT_EQ(SidWithRelativeId("short", 513), std::nullopt);
}

} // namespace
} // namespace norvane
