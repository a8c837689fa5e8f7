// A real slapd for the directory-group tests: started from a private
// slapd.conf on 127.0.0.1 and a free unprivileged port, with the memberof
// overlay, a small AD-like schema of ours (sAMAccountName, objectSid,
// primaryGroupID, the classes "user" and "group") and a test tree: "jdoe" in
// "Sales" and "Sales, EMEA" (an escaped comma in its DN), "Sales" in the
// group of CN "Staff" whose account name is "All Staff", that in "staff",
// the primary group "Domain Users" by SID; a reader account whose password
// the program gets through its credential store.
#pragma once

#include "tests/sources/NetworkServerSupport.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace norvane::ldaptest {

namespace fs = std::filesystem;
using nettest::Quoted;
using nettest::RunTool;

// Sets up and runs an LDAP server whose users and nested groups the tests can query. TSlapd::Start
// writes the schema and configuration to a private folder, launches slapd and then loads Tree
// through the running server, so that the memberof overlay sees the groups being added and fills
// in memberOf. Base64 and DomainSid serve the tree, whose SIDs are binary. Folder and port stay
// the same until the next Start, so Launch after Stop brings back the same server with its data.
// Problem tells why a start failed.
inline constexpr const char* cBase = "dc=corp,dc=example";
// The one identity the access rules let read the tree; a search under another name finds nothing,
// apart from the rootdn, which access rules do not bind.
inline constexpr const char* cReaderDn = "cn=reader,dc=corp,dc=example";
inline constexpr const char* cReaderPassword = "reader-secret";

// Reads three bytes as one 24-bit number and writes it as four digits of six bits. Missing bytes
// at the end count as zero and their digits become "=": the single byte 0x01 gives the digits 0
// and 16, so "AQ==".
inline std::string Base64(const std::string& pBytes) {
  static const char* cDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string result;
  for (size_t i = 0; i < pBytes.size(); i += 3) {
    // Without the cast to unsigned char, a byte of 0x80 or more could be negative and spill set
    // bits over the rest of the chunk.
    uint32_t chunk = static_cast<unsigned char>(pBytes[i]) << 16;
    if (i + 1 < pBytes.size())
      chunk |= static_cast<unsigned char>(pBytes[i + 1]) << 8;
    if (i + 2 < pBytes.size())
      chunk |= static_cast<unsigned char>(pBytes[i + 2]);
    result += cDigits[(chunk >> 18) & 63];
    result += cDigits[(chunk >> 12) & 63];
    // With two bytes left, 0x01 0x05, the third digit is 20 and just the last one is padding:
    // "AQU=".
    result += i + 1 < pBytes.size() ? cDigits[(chunk >> 6) & 63] : '=';
    result += i + 2 < pBytes.size() ? cDigits[chunk & 63] : '=';
  }
  return result;
}

/// S-1-5-21-1-2-3-pRid as a binary SID.
inline std::string DomainSid(uint32_t pRid) {
  // The length 8 is needed because the bytes contain zeros, at which a plain C string would end.
  // The second byte, 5, counts the parts appended below and must change with them.
  std::string sid("\x01\x05\x00\x00\x00\x00\x00\x05", 8);
  // Each part goes in as four bytes, lowest first: 1105 is 0x451 and becomes 51 04 00 00. The
  // whole SID has 8 + 20 = 28 bytes.
  for (uint32_t part : {21u, 1u, 2u, 3u, pRid})
    for (int i = 0; i < 4; ++i)
      sid += static_cast<char>((part >> (8 * i)) & 0xFF);
  return sid;
}

// The group class uses member from core.schema, so slapd.conf has to include that file before this
// one. member is optional here, as "Domain Users" lists none.
inline const char* cSchema = R"(attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'sAMAccountName'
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

// The order of entries matters. A parent must exist before what lies below it, and a member before
// its group, because the overlay writes memberOf into the member's entry when the group is added.
inline std::string Tree() {
  std::string users = "ou=Users," + std::string(cBase);
  std::string groups = "ou=Groups," + std::string(cBase);
  std::ostringstream ldif;
  ldif << "dn: " << cBase
       << "\nobjectClass: dcObject\nobjectClass: organization\no: corp\ndc: corp\n\n"
       << "dn: " << groups << "\nobjectClass: organizationalUnit\nou: Groups\n\n"
       << "dn: " << users << "\nobjectClass: organizationalUnit\nou: Users\n\n"
       << "dn: " << cReaderDn << "\nobjectClass: user\ncn: reader\nsAMAccountName: reader\n"
       << "userPassword: " << cReaderPassword << "\n\n"
       << "dn: cn=jdoe," << users << "\nobjectClass: user\ncn: jdoe\nsAMAccountName: jdoe\n"
       << "objectSid:: " << Base64(DomainSid(1105)) << "\nprimaryGroupID: 513\n\n"
       << "dn: cn=loner," << users << "\nobjectClass: user\ncn: loner\nsAMAccountName: loner\n\n"
       << "dn: cn=a*(b)\\\\," << users
       << "\nobjectClass: user\ncn: a*(b)\\\nsAMAccountName: a*(b)\\\n\n"
       << "dn: cn=aZ(b)\\\\," << users
       << "\nobjectClass: user\ncn: aZ(b)\\\nsAMAccountName: aZ(b)\\\n\n"
       << "dn: cn=Domain Users," << groups << "\nobjectClass: group\ncn: Domain Users\n"
       << "sAMAccountName: Domain Users\nobjectSid:: " << Base64(DomainSid(513)) << "\n\n"
       << "dn: cn=Sales\\, EMEA," << groups << "\nobjectClass: group\ncn: Sales, EMEA\n"
       << "sAMAccountName: Sales, EMEA\nmember: cn=jdoe," << users << "\n\n"
       << "dn: cn=Sales," << groups << "\nobjectClass: group\ncn: Sales\nsAMAccountName: Sales\n"
       << "member: cn=jdoe," << users
       << "\n\n"
       // CN and account name differ, and another OU holds a group of the same CN.
       << "dn: cn=Staff," << groups
       << "\nobjectClass: group\ncn: Staff\nsAMAccountName: All Staff\n"
       << "member: cn=Sales," << groups << "\n\n"
       << "dn: cn=Staff," << users
       << "\nobjectClass: group\ncn: Staff\nsAMAccountName: Staff Users\n"
       << "member: cn=loner," << users << "\n\n"
       << "dn: cn=Operators," << groups << "\nobjectClass: group\ncn: Operators\n"
       << "sAMAccountName: staff\nmember: cn=Staff," << groups << "\n\n"
       << "dn: cn=Escaped," << groups
       << "\nobjectClass: group\ncn: Escaped\nsAMAccountName: Escaped\n"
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
    // slapd does not create its database directory itself.
    fs::create_directories(fFolder / "db");
    nettest::WriteText(fFolder / "ad.schema", cSchema);
    // The order of lines counts: modules load before the database that uses them, and the overlay
    // lines apply to the database above them. The first matching access rule decides, so
    // userPassword serves for signing in but cannot be read, even by the reader.
    nettest::WriteText(fFolder / "slapd.conf",
                       "include /etc/ldap/schema/core.schema\n"
                       "include " +
                           (fFolder / "ad.schema").string() +
                           "\n"
                           "modulepath /usr/lib/ldap\nmoduleload back_mdb\nmoduleload memberof\n"
                           "pidfile " +
                           (fFolder / "slapd.pid").string() +
                           "\n"
                           "loglevel stats\n"
                           "database mdb\nsuffix \"" +
                           cBase +
                           "\"\n"
                           "rootdn \"cn=admin," +
                           cBase +
                           "\"\nrootpw admin-secret\n"
                           "directory " +
                           (fFolder / "db").string() +
                           "\n"
                           "access to attrs=userPassword by anonymous auth by * none\n"
                           "access to * by dn.exact=\"" +
                           cReaderDn +
                           "\" read by * none\n"
                           "overlay memberof\nmemberof-group-oc group\nmemberof-member-ad member\n"
                           "memberof-memberof-ad memberOf\nmemberof-refint true\n");
    fPort = test::FreeLoopbackPort();
    if (!Launch())
      return false;
    nettest::WriteText(fFolder / "tree.ldif", Tree());
    // Signs in as the rootdn, because the access rules give nobody the right to write.
    const nettest::TToolRun add =
        RunTool("ldapadd -x -H " + Uri() + " -D cn=admin," + cBase + " -w admin-secret -f " +
                Quoted((fFolder / "tree.ldif").string()));
    fProblem = add.ExitCode == 0 ? "" : add.Output;
    return add.ExitCode == 0;
  }
  bool Launch() {
    // -d keeps slapd in the foreground, so that fProcess holds the server itself, and sends its
    // messages to the log.
    const bool started = fProcess.Start(
        {"slapd", "-d", "stats", "-f", (fFolder / "slapd.conf").string(), "-h", Uri() + "/"},
        fFolder / "slapd.log", fPort);
    if (!started)
      fProblem = "slapd did not start: " + Log();
    return started;
  }
  void Stop() { fProcess.Stop(); }
  std::string Uri() const { return "ldap://127.0.0.1:" + std::to_string(fPort); }
  // Reads the file afresh on each call, so later calls also see what slapd has logged since; empty
  // when there is no log.
  std::string Log() const {
    std::ifstream in(fFolder / "slapd.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  const std::string& Problem() const { return fProblem; }
  // The server stops before its files go. The error_code form keeps a failed removal from throwing
  // out of the destructor.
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

} // namespace norvane::ldaptest
