// The join query over the system's configuration files: SSSD, Samba and
// Kerberos, read as the INI-like files they are.
#include "foundation/WinApi.h"

#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

namespace norvane {

namespace {

// Works out this computer's domain membership, and the servers of a domain, from configuration
// files. ReadSections turns a file into a map of lower-case sections and keys, from which Value,
// Split and DirectoryDomains pick the settings; the public queries combine these, with SSSD ahead
// of the other sources. Files are read again on each query, so edits show at once and no parsed
// data is shared. The only shared state is the root folder, which SystemConfigurationFile copies
// under the lock.
std::mutex gRootLock;
std::string gRoot = "/"; // Guarded by gRootLock.

/// Sections of an INI-like file: names and keys in lower case, values
/// trimmed; "#" and ";" start comments. A krb5.conf realm block
/// ("REALM = { kdc = host }") becomes the section "realm/<realm>".
using TSections = std::map<std::string, std::multimap<std::string, std::string>>;

std::string Lower(std::string_view pText) {
  std::string text(pText);
  // tolower is undefined for negative values, which a plain char above 127 can have, hence the
  // cast.
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TSections ReadSections(const std::string& pPath) {
  TSections sections;
  // A file that can't be opened yields no lines and so an empty map, the same as an empty file.
  std::ifstream file(pPath);
  std::string section;
  std::string block; // a krb5.conf "{ ... }" group inside [realms]
  for (std::string line; std::getline(file, line);) {
    std::string_view text = Trim(line);
    // Comments are recognised at the start of a line only; a "#" behind a value stays part of it.
    if (text.empty() || text.front() == '#' || text.front() == ';')
      continue;
    if (text.front() == '[') {
      const size_t end = text.find(']');
      // A header without its "]" takes the rest of the line as the name.
      section = Lower(Trim(text.substr(1, end == std::string_view::npos ? text.size() - 1 : end - 1)));
      // A new header also ends a block left open, so its keys can't land under the old block's
      // name.
      block.clear();
      continue;
    }
    if (text == "}") {
      block.clear();
      continue;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
      continue;
    // Only names are lowered. Values keep their case, and callers lower them where they compare.
    const std::string key = Lower(Trim(text.substr(0, equals)));
    std::string_view value = Trim(text.substr(equals + 1));
    if (value == "{") {
      // The lines up to "}" belong to this block: after "CORP.EXAMPLE = {" under [realms], "kdc =
      // dc1:88" is stored in section "realms/corp.example".
      block = key;
      continue;
    }
    const std::string owner = block.empty() ? section : section + "/" + block;
    // A repeated key adds an entry behind the earlier ones, so several kdc lines keep their file
    // order.
    sections[owner].emplace(key, std::string(value));
  }
  return sections;
}

// Section and key must be passed in lower case, as ReadSections stores them. A missing section, a
// missing key and an empty value all give an empty text.
std::string Value(const TSections& pSections, const std::string& pSection, const std::string& pKey) {
  const auto section = pSections.find(pSection);
  if (section == pSections.end())
    return {};
  const auto value = section->second.find(pKey);
  return value == section->second.end() ? std::string() : value->second;
}

std::vector<std::string> Split(std::string_view pList, char pSeparator) {
  std::vector<std::string> parts;
  while (!pList.empty()) {
    const size_t end = pList.find(pSeparator);
    const std::string_view part = Trim(pList.substr(0, end));
    // Blank pieces are dropped: "a, ,b," gives "a" and "b".
    if (!part.empty())
      parts.emplace_back(part);
    if (end == std::string_view::npos)
      break;
    pList.remove_prefix(end + 1);
  }
  return parts;
}

/// The SSSD domains whose identities come from a directory, by domain name
/// (lower case) with their section.
std::vector<std::pair<std::string, std::string>> DirectoryDomains(const TSections& pSssd) {
  std::vector<std::string> names = Split(Value(pSssd, "sssd", "domains"), ',');
  // Without a list every domain section counts, in the map's sorted order. With a list its order
  // holds and sections it doesn't name are ignored. The order matters, as NetGetJoinInformation
  // reports the first domain.
  if (names.empty())
    for (const auto& [section, values] : pSssd)
      if (section.starts_with("domain/"))
        names.push_back(section.substr(7));
  std::vector<std::pair<std::string, std::string>> domains;
  for (const std::string& name : names) {
    const std::string section = "domain/" + Lower(name);
    const std::string provider = Lower(Value(pSssd, section, "id_provider"));
    const std::string ad = Value(pSssd, section, "ad_domain");
    const std::string ipa = Value(pSssd, section, "ipa_domain");
    // Also drops a listed name that has no section, since all its values are empty.
    if (provider != "ad" && provider != "ipa" && ad.empty() && ipa.empty())
      continue;
    // The section travels along because its name can differ from the domain's: [domain/corp] with
    // ad_domain = corp.example gives "corp.example" with "domain/corp".
    domains.emplace_back(Lower(!ad.empty() ? ad : !ipa.empty() ? ipa : name), section);
  }
  return domains;
}

/// A host without its port ("dc1.corp:88" gives "dc1.corp", "[fe80::1]:88"
/// gives "fe80::1").
std::string HostOf(std::string_view pServer) {
  if (pServer.starts_with('[')) {
    const size_t end = pServer.find(']');
    // Without a "]" the length is too large on purpose; substr cuts it at the end of the text.
    return std::string(pServer.substr(1, end == std::string_view::npos ? pServer.size() : end - 1));
  }
  // Exactly one colon marks a port. More than one means a bare IPv6 address such as "fe80::1",
  // which is returned whole.
  if (std::count(pServer.begin(), pServer.end(), ':') == 1)
    return std::string(pServer.substr(0, pServer.find(':')));
  return std::string(pServer);
}

} // namespace

std::string_view EnumIdentifier(TNetSetupJoinStatus pStatus) {
  switch (pStatus) {
  case TNetSetupJoinStatus::jsNetSetupUnknownStatus:
    return "jsNetSetupUnknownStatus";
  case TNetSetupJoinStatus::jsNetSetupUnjoined:
    return "jsNetSetupUnjoined";
  case TNetSetupJoinStatus::jsNetSetupWorkgroupName:
    return "jsNetSetupWorkgroupName";
  case TNetSetupJoinStatus::jsNetSetupDomainName:
    return "jsNetSetupDomainName";
  }
  return {};
}

void SetSystemConfigurationRoot(std::string pRoot) {
  std::lock_guard lock(gRootLock);
  gRoot = pRoot.empty() ? std::string("/") : std::move(pRoot);
}

std::string SystemConfigurationFile(std::string_view pRelativePath) {
  std::string root;
  {
    // Held only for the copy, so files are never read under the lock.
    std::lock_guard lock(gRootLock);
    root = gRoot;
  }
  // Lets the root be given with or without its slash: "/tmp/root" and "etc/krb5.conf" give
  // "/tmp/root/etc/krb5.conf".
  if (!root.ends_with('/'))
    root += '/';
  return root + std::string(pRelativePath);
}

std::string KerberosDefaultRealm() {
  // The realm comes back in the case the file uses, unlike the domain names of the join query.
  return Value(ReadSections(SystemConfigurationFile("etc/krb5.conf")), "libdefaults",
               "default_realm");
}

uint32_t NetGetJoinInformation(std::string_view pServer, TNetJoinInformation& pInfo) {
  // Reset before the first return, so a refused query leaves the unknown status and no name from
  // an earlier call.
  pInfo = TNetJoinInformation{};
  if (!pServer.empty())
    return ERROR_NOT_SUPPORTED;
  const TSections sssd = ReadSections(SystemConfigurationFile("etc/sssd/sssd.conf"));
  if (const auto domains = DirectoryDomains(sssd); !domains.empty()) {
    pInfo.JoinStatus = TNetSetupJoinStatus::jsNetSetupDomainName;
    pInfo.DomainOrWorkgroupName = domains.front().first;
    return ERROR_SUCCESS;
  }
  const TSections samba = ReadSections(SystemConfigurationFile("etc/samba/smb.conf"));
  const std::string security = Lower(Value(samba, "global", "security"));
  const std::string realm = Value(samba, "global", "realm");
  const std::string workgroup = Value(samba, "global", "workgroup");
  // "ads" with neither realm nor workgroup names no domain and ends as unjoined below.
  if (security == "ads" && !(realm.empty() && workgroup.empty())) {
    pInfo.JoinStatus = TNetSetupJoinStatus::jsNetSetupDomainName;
    pInfo.DomainOrWorkgroupName = Lower(realm.empty() ? workgroup : realm);
  } else if (!workgroup.empty()) {
    pInfo.JoinStatus = TNetSetupJoinStatus::jsNetSetupWorkgroupName;
    // A workgroup keeps the file's case; only domain names are lowered.
    pInfo.DomainOrWorkgroupName = workgroup;
  } else {
    pInfo.JoinStatus = TNetSetupJoinStatus::jsNetSetupUnjoined;
  }
  return ERROR_SUCCESS;
}

std::vector<std::string> ConfiguredDirectoryServers(std::string_view pDomain) {
  std::vector<std::string> servers;
  const std::string domain = Lower(pDomain);
  const TSections sssd = ReadSections(SystemConfigurationFile("etc/sssd/sssd.conf"));
  // Several sections can name the same domain; the servers of each are added.
  for (const auto& [name, section] : DirectoryDomains(sssd)) {
    if (name != domain)
      continue;
    for (const char* key : {"ad_server", "ipa_server"})
      for (const std::string& server : Split(Value(sssd, section, key), ','))
        if (server != "_srv_")
          servers.push_back(HostOf(server));
  }
  const TSections krb5 = ReadSections(SystemConfigurationFile("etc/krb5.conf"));
  // Block names are stored in lower case, so the lowered domain finds its realm by name:
  // "corp.example" finds CORP.EXAMPLE.
  const auto realm = krb5.find("realms/" + domain);
  if (realm != krb5.end()) {
    const auto [first, last] = realm->second.equal_range("kdc");
    // Servers already named by SSSD are added again; the list isn't freed of duplicates.
    for (auto it = first; it != last; ++it)
      servers.push_back(HostOf(it->second));
  }
  return servers;
}

} // namespace norvane
