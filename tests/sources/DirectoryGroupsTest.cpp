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
#include "sources/network/NetworkWindows.h"
#include "tests/sources/SlapdSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using ldaptest::cBase;
using ldaptest::cReaderDn;
using ldaptest::cReaderPassword;
using ldaptest::TSlapd;
using nettest::Quoted;
using nettest::RunTool;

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
    // The machine's join comes from configuration files below a root of the
    // test's own: none, unless a test writes them.
    fSystem = (std::filesystem::temp_directory_path() / "norvane-groups-XXXXXX").string();
    ASSERT_NE(::mkdtemp(fSystem.data()), nullptr);
    SetSystemConfigurationRoot(fSystem);
    TNetwork::ClearCaches();
  }
  void TearDown() override {
    if (fSystem.empty())
      return;
    SetSystemConfigurationRoot({});
    TNetwork::ClearCaches();
    std::error_code ignored;
    std::filesystem::remove_all(fSystem, ignored);
  }
  /// Joins the machine to pDomain as realmd's SSSD configuration does.
  void JoinDomain(const std::string& pDomain) {
    std::filesystem::create_directories(fSystem + "/etc/sssd");
    std::ofstream(fSystem + "/etc/sssd/sssd.conf")
        << "[sssd]\ndomains = " << pDomain << "\n\n[domain/" << pDomain
        << "]\nid_provider = ad\nad_domain = " << pDomain << "\n";
    TNetwork::ClearCaches();
  }
  std::string fSystem;
  static void StorePassword(const std::string& pPassword) {
    TURL url = TURL::Create(sServer->Uri());
    url.Username = cReaderDn;
    url.Password = pPassword;
    sStore->StoreCredentials(url, false);
  }

  static std::string Search(const std::string& pBase, const std::string& pScope,
                            const std::string& pFilter) {
    return RunTool("ldapsearch -x -LLL -o ldif-wrap=no -H " + sServer->Uri() + " -D " +
                   Quoted(cReaderDn) + " -w " + cReaderPassword + " -b " + Quoted(pBase) + " -s " +
                   pScope + " " + Quoted(pFilter) + " sAMAccountName memberOf")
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
    std::sort(names.begin(), names.end(), [](const std::string& pA, const std::string& pB) {
      return strcasecmp(pA.c_str(), pB.c_str()) < 0;
    });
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
  ASSERT_EQ(expected, (std::vector<std::string>{"All Staff", "Domain Users", "Sales", "Sales, EMEA",
                                                "staff"}));
  EXPECT_EQ(GetDirectoryUserGroups("jdoe", ""), expected);
  EXPECT_EQ(GetDirectoryUserGroups("jdoe", "corp.example"), expected);
  // A user in no group has none; the same CN in another OU is not his.
  EXPECT_EQ(GetDirectoryUserGroups("nobody-here", ""), std::vector<std::string>{});
  EXPECT_EQ(GetDirectoryUserGroups("loner", ""), std::vector<std::string>{"Staff Users"});
  // In no domain, the enumerators search below the LDAP client's base.
  EXPECT_EQ(TUserGroupsEnumerator("jdoe", "").GetDomain(), "");
}

TEST_F(DirectoryGroupsTest, WithoutADomainGivenTheEnumeratorsSearchTheDomainTheMachineIsJoinedTo) {
  JoinDomain("corp.example");
  EXPECT_EQ(TNetwork::GetMachineDomainName({}), "corp.example");
  TUserGroupsEnumerator user("jdoe", "");
  EXPECT_EQ(user.GetDomain(), "corp.example");
  EXPECT_EQ(GetDirectoryUserGroups("jdoe", ""), ReferenceGroups("jdoe", "Domain Users"));
  // Joined to another domain, the user is searched there: this directory
  // holds no such domain, so no groups of his are found.
  JoinDomain("other.example");
  EXPECT_EQ(TUserGroupsEnumerator("jdoe", "").GetDomain(), "other.example");
  EXPECT_EQ(GetDirectoryUserGroups("jdoe", ""), std::vector<std::string>{});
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
  EXPECT_EQ(
      SidWithRelativeId(std::string("\x01\x01\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00", 12), 513),
      std::string("\x01\x01\x00\x00\x00\x00\x00\x05\x01\x02\x00\x00", 12));
  EXPECT_EQ(SidWithRelativeId("short", 513), std::nullopt);
}

} // namespace
} // namespace norvane
