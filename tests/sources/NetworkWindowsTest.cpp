// The computer in its network, from configuration files under a root of the
// test's own and a resolver of its own: an SSSD domain as realmd writes it,
// one of FreeIPA, Samba's ads and workgroup forms, nothing at all; the
// controller from the domain's SRV records (lowest priority, then highest
// weight), else from SSSD's servers or the realm's KDCs; and the address
// tests of the program's rules.
#include "sources/network/NetworkWindows.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder as configuration root and a scripted resolver. Tests put
// files there through Write, fill fRecords with DNS answers and read fAsked to see which names
// were looked up. Both settings outlive the test object, so TearDown has to undo them.
class NetworkWindowsTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a modifiable
    // string and holds the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "norvane-network-XXXXXX").string();
    // A fatal failure here leaves fRoot empty, and googletest then skips the test body; otherwise
    // Write would build paths such as /etc/sssd/sssd.conf on the real system.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    SetSystemConfigurationRoot(fRoot);
    // Every query is logged, also one without records. An unknown name gives an empty list, as a
    // domain without service records would.
    TNetwork::SetServiceRecordResolver([this](const std::string& pName) {
      fAsked.push_back(pName);
      const auto found = fRecords.find(pName);
      return found == fRecords.end() ? std::vector<TDnsServiceRecord>() : found->second;
    });
  }
  void TearDown() override {
    // The resolver captured this fixture's pointer, so it must be gone before the object is
    // destroyed.
    TNetwork::SetServiceRecordResolver({});
    SetSystemConfigurationRoot({});
    // With an error code remove_all doesn't throw for a file it can't delete.
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }
  // Replaces the whole file, creating its folders first. The path is relative, without a leading
  // slash. The caches are cleared because TNetwork would otherwise keep answering from what it
  // read before.
  void Write(const std::string& pRelative, const std::string& pText) {
    fs::create_directories(fs::path(fRoot + "/" + pRelative).parent_path());
    std::ofstream(fRoot + "/" + pRelative) << pText;
    TNetwork::ClearCaches();
  }

  std::string fRoot;
  // Keyed by the full query name, such as _ldap._tcp.dc._msdcs.corp.example.com.
  std::map<std::string, std::vector<TDnsServiceRecord>> fRecords;
  // One entry per query in the order asked, so an unchanged size shows that an answer came from
  // the cache.
  std::vector<std::string> fAsked;
};

// What realmd writes when it joins a machine to an Active Directory domain.
constexpr const char* kRealmdSssd = R"(
[sssd]
domains = corp.example.com
config_file_version = 2
services = nss, pam

[domain/corp.example.com]
default_shell = /bin/bash
krb5_store_password_if_offline = True
cache_credentials = True
krb5_realm = CORP.EXAMPLE.COM
realmd_tags = manages-system joined-with-adcli
id_provider = ad
fallback_homedir = /home/%u@%d
ad_domain = corp.example.com
use_fully_qualified_names = True
ldap_id_mapping = True
access_provider = ad
)";

TEST_F(NetworkWindowsTest, MembershipComesFromTheSystemsOwnConfiguration) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;
    TNetSetupJoinStatus Status;
    const char* JoinName;
  };
  // Domain names are expected in lower case (IPA.Example.ORG gives ipa.example.org), while the
  // workgroup OFFICE keeps its case. An SSSD domain whose id_provider is files counts as no join,
  // so there smb.conf decides.
  const std::vector<TCase> cases = {
      {"nothing set up", {}, TNetSetupJoinStatus::jsNetSetupUnjoined, ""},
      {"realmd's Active Directory join", {{"etc/sssd/sssd.conf", kRealmdSssd}},
       TNetSetupJoinStatus::jsNetSetupDomainName, "corp.example.com"},
      {"FreeIPA", {{"etc/sssd/sssd.conf", "[domain/IPA.Example.ORG]\nid_provider = ipa\n"}},
       TNetSetupJoinStatus::jsNetSetupDomainName, "ipa.example.org"},
      {"SSSD with local users only",
       {{"etc/sssd/sssd.conf", "[sssd]\ndomains = local\n[domain/local]\nid_provider = files\n"},
        {"etc/samba/smb.conf", "[global]\n   workgroup = OFFICE\n   security = user\n"}},
       TNetSetupJoinStatus::jsNetSetupWorkgroupName, "OFFICE"},
      {"Samba joined by winbind",
       {{"etc/samba/smb.conf",
         "# joined\n[global]\n\tworkgroup = CORP\n\tsecurity = ADS\n\trealm = CORP.EXAMPLE.COM\n"}},
       TNetSetupJoinStatus::jsNetSetupDomainName, "corp.example.com"},
      {"a Kerberos realm alone joins nothing",
       {{"etc/krb5.conf", "[libdefaults]\n default_realm = CORP.EXAMPLE.COM\n"}},
       TNetSetupJoinStatus::jsNetSetupUnjoined, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::error_code ignored;
    // A file left by the case before would still count: realmd's sssd.conf, for one, would join
    // the later cases to corp.example.com.
    fs::remove_all(fRoot + "/etc", ignored);
    for (const auto& [file, text] : c.Files)
      Write(file, text);
    // A case without files never calls Write, so nothing else would drop an answer cached earlier.
    TNetwork::ClearCaches();
    const TNetJoinInformation information = TNetwork::GetJoinInformation({});
    EXPECT_EQ(information.JoinStatus, c.Status);
    EXPECT_EQ(information.DomainOrWorkgroupName, c.JoinName);
    const bool domain = c.Status == TNetSetupJoinStatus::jsNetSetupDomainName;
    EXPECT_EQ(TNetwork::IsPartOfDomain({}), domain);
    EXPECT_EQ(TNetwork::GetMachineDomainName({}), domain ? c.JoinName : "")
        << "a workgroup is no domain";
  }
  // The last case left a configuration that means unjoined, so the unknown status can only come
  // from naming another computer.
  EXPECT_EQ(TNetwork::GetJoinStatus("another-computer"),
            TNetSetupJoinStatus::jsNetSetupUnknownStatus);
}

TEST_F(NetworkWindowsTest, TheAnswerIsAskedOnceAndServedFromTheCache) {
  Write("etc/sssd/sssd.conf", kRealmdSssd);
  EXPECT_EQ(TNetwork::GetMachineDomainName({}), "corp.example.com");
  std::error_code ignored;
  // Removed directly and not through Write, so the caches stay filled and the next answer can't
  // come from the file.
  fs::remove_all(fRoot + "/etc", ignored);
  EXPECT_EQ(TNetwork::GetMachineDomainName({}), "corp.example.com")
      << "a change is seen after a restart only";
}

TEST_F(NetworkWindowsTest, TheControllerComesFromTheDomainsServiceRecords) {
  Write("etc/sssd/sssd.conf", kRealmdSssd);
  // Priority 10 rules out dc2 despite its weight of 50; of the two with priority 0, weight 90
  // beats 10, so dc1 wins. It stands last, so taking the first record would fail. The answer drops
  // the final dot and gains two leading backslashes.
  fRecords["_ldap._tcp.dc._msdcs.corp.example.com"] = {
      {10, 50, 389, "dc2.corp.example.com."},
      {0, 10, 389, "dc3.corp.example.com."},
      {0, 90, 389, "dc1.corp.example.com."},
  };
  EXPECT_EQ(TNetwork::GetDomainController({}), "\\\\dc1.corp.example.com");
  EXPECT_EQ(fAsked, std::vector<std::string>{"_ldap._tcp.dc._msdcs.corp.example.com"});
  EXPECT_EQ(TNetwork::GetDomainController({}), "\\\\dc1.corp.example.com");
  EXPECT_EQ(fAsked.size(), 1u) << "the own domain's controller is asked once";
  // Another domain is asked, and its answer is what the cache holds then.
  fRecords["_ldap._tcp.dc._msdcs.other.example"] = {{0, 0, 389, "ldap.other.example."}};
  EXPECT_EQ(TNetwork::GetDomainController("other.example"), "\\\\ldap.other.example");
  EXPECT_EQ(TNetwork::GetDomainController({}), "\\\\ldap.other.example");
}

TEST_F(NetworkWindowsTest, WithoutServiceRecordsTheConfiguredServersAnswer) {
  // The text ends inside the domain section, so the appended line belongs to that domain. _srv_ is
  // SSSD's word for service discovery and no host, so the second entry is used, without its port.
  Write("etc/sssd/sssd.conf",
        std::string(kRealmdSssd) + "ad_server = _srv_, dc9.corp.example.com:389\n");
  EXPECT_EQ(TNetwork::GetDomainController({}), "\\\\dc9.corp.example.com");
  // Writing the file again without ad_server leaves the realm's KDC as the next source.
  Write("etc/sssd/sssd.conf", kRealmdSssd);
  Write("etc/krb5.conf", "[libdefaults]\n default_realm = CORP.EXAMPLE.COM\n[realms]\n"
                         " CORP.EXAMPLE.COM = {\n  kdc = kdc1.corp.example.com:88\n"
                         "  admin_server = kdc1.corp.example.com\n }\n");
  EXPECT_EQ(KerberosDefaultRealm(), "CORP.EXAMPLE.COM");
  EXPECT_EQ(TNetwork::GetDomainController({}), "\\\\kdc1.corp.example.com");
  // Deleting a file doesn't clear the caches as Write does; without the call below, kdc1 would
  // still be the answer.
  fs::remove(fRoot + "/etc/krb5.conf");
  TNetwork::ClearCaches();
  EXPECT_EQ(TNetwork::GetDomainController({}), "") << "a domain no server is known for";
  fs::remove(fRoot + "/etc/sssd/sssd.conf");
  TNetwork::ClearCaches();
  EXPECT_EQ(TNetwork::GetDomainController({}), "") << "no domain";
}

TEST(NetworkAddressTest, LiteralAddressesAsTheProgramsRulesWriteThem) {
  struct TCase {
    const char* Text;
    bool V4;
    bool V6;
  };
  for (const TCase& c : {TCase{"192.168.0.1", true, false}, TCase{"256.1.1.1", false, false},
                         TCase{"1.2.3", false, false}, TCase{"1.2.3.4.5", false, false},
                         TCase{"::1", false, true}, TCase{"fe80::1%12", false, true},
                         TCase{"fe80::1%eth0", false, true}, TCase{"::ffff:10.0.0.1", false, true},
                         TCase{"1::2::3", false, false}, TCase{" 2001:DB8::A ", false, true},
                         TCase{"2001:db8:0:0:0:0:0:1", false, true}, TCase{"example.org", false, false},
                         TCase{"", false, false}, TCase{"fe80::1%", false, false}}) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(IsIPv4Address(c.Text), c.V4);
    EXPECT_EQ(IsIPv6Address(c.Text), c.V6);
    EXPECT_EQ(IsIPAddress(c.Text), c.V4 || c.V6);
  }
}

} // namespace
} // namespace norvane
