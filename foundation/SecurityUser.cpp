// SIDs, account names, user properties and groups, supplied accounts and
// impersonation on the POSIX account layer.
#include "foundation/SecurityUser.h"

#include "foundation/Exceptions.h"
#include "foundation/SecurityPrivileges.h"
#include "foundation/SysUtils.h"
#include "platform/Accounts.h"
#include "platform/Capabilities.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"

#include <charconv>
#include <fmt/format.h>
#include <set>
#include <sodium.h>
#include <thread>

namespace norvane {

namespace {

/// ConvertStringSidToSid's code for a text that is no SID.
constexpr uint32_t ERROR_INVALID_SID = 1337;

// Both lifetimes are in milliseconds: 3'600'000 is one hour and 300'000 is the five minutes
// CachedUserInfo speaks of. A changed group membership or GECOS field can stay unseen for that
// long.
constexpr uint64_t kGroupListLifetime = 3'600'000;
constexpr uint64_t kUserInfoLifetime = 300'000;

// --- SID text ---------------------------------------------------------------

bool ParseDecimal(std::string_view pText, uint64_t pMax, uint64_t& pValue) {
  // Twenty digits are enough for the largest uint64_t; leading zeros count towards the limit too.
  // pValue is written only after the whole text has passed, so on false the caller's value is as
  // it was.
  if (pText.empty() || pText.size() > 20)
    return false;
  uint64_t value = 0;
  for (char c : pText) {
    if (c < '0' || c > '9')
      return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. With pMax 4294967295 and value 429496729, the digit 5
    // gives a limit of 429496729 and passes, while the digit 6 gives 429496728 and is refused.
    // pMax must be at least 9, or the subtraction could wrap.
    if (value > (pMax - digit) / 10)
      return false;
    value = value * 10 + digit;
  }
  pValue = value;
  return true;
}

bool ParseHexAuthority(std::string_view pText, uint64_t& pValue) {
  // A SID's authority is 48 bits wide, which is 12 hexadecimal digits. The bound also keeps the
  // sum below far inside 64 bits, so the loop needs no overflow test.
  if (pText.empty() || pText.size() > 12)
    return false;
  uint64_t value = 0;
  for (char c : pText) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    value = value * 16 + static_cast<uint64_t>(digit);
  }
  pValue = value;
  return true;
}

// --- Accounts ---------------------------------------------------------------

std::string LocalDomain() {
  return TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname);
}

// An empty domain counts as local, so "name" and "host\name" take the same way through the
// lookups. The comparison ignores case, as host names do.
bool IsLocalDomain(std::string_view pDomain) {
  return pDomain.empty() || SameText(pDomain, LocalDomain());
}

TSid WellKnownSid(uint64_t pAuthority, uint32_t pSub) {
  return TSid{1, pAuthority, {pSub}};
}

/// The account of a SID: ERROR_SUCCESS, ERROR_NONE_MAPPED, or a code of the
/// account databases.
uint32_t ResolveSid(const TSid& pSid, TLogonName& pName) {
  // The well-known SIDs come first because no account database is asked about them. They get an
  // empty domain, so that ToString yields the bare "Everyone", and are marked as groups.
  if (pSid == WellKnownSid(TSid::kWorldAuthority, 0)) {
    pName = {"Everyone", "", true};
    return ERROR_SUCCESS;
  }
  if (pSid == WellKnownSid(TSid::kCreatorAuthority, 0)) {
    pName = {"CREATOR OWNER", "", true};
    return ERROR_SUCCESS;
  }
  if (pSid == WellKnownSid(TSid::kCreatorAuthority, 1)) {
    pName = {"CREATOR GROUP", "", true};
    return ERROR_SUCCESS;
  }
  uint32_t id = 0;
  // The user and group tests exclude each other, because they look for a different first
  // sub-authority (1 or 2). Sharing id between them is therefore harmless: it is filled only by
  // the test that succeeds.
  if (pSid.IsUnixUser(id)) {
    TPosixUser user;
    uint32_t code = LookupUserById(id, user);
    if (code == ERROR_SUCCESS)
      pName = {user.Name, LocalDomain(), false};
    return code;
  }
  if (pSid.IsUnixGroup(id)) {
    TPosixGroup group;
    uint32_t code = LookupGroupById(id, group);
    if (code == ERROR_SUCCESS)
      pName = {group.Name, LocalDomain(), true};
    return code;
  }
  return ERROR_NONE_MAPPED;
}

/// The SID and account of a name ("name" or "domain\name"): users before
/// groups, as a name lookup finds one account. A domain other than this
/// computer has no directory to answer for it: ERROR_NONE_MAPPED.
uint32_t ResolveName(std::string_view pText, TSid& pSid, TLogonName& pName) {
  // The well-known names are recognised only without a domain. "host\Everyone" goes on to the
  // account databases like any other local name.
  TLogonName given = TLogonName::Create(pText, false);
  if (given.Domain.empty()) {
    if (SameText(given.Name, "Everyone")) {
      pSid = TSid::Everyone();
      pName = {"Everyone", "", true};
      return ERROR_SUCCESS;
    }
    if (SameText(given.Name, "CREATOR OWNER") || SameText(given.Name, "CREATOR GROUP")) {
      bool owner = SameText(given.Name, "CREATOR OWNER");
      pSid = WellKnownSid(TSid::kCreatorAuthority, owner ? 0 : 1);
      pName = {owner ? "CREATOR OWNER" : "CREATOR GROUP", "", true};
      return ERROR_SUCCESS;
    }
  } else if (!IsLocalDomain(given.Domain)) {
    return ERROR_NONE_MAPPED;
  }
  TPosixUser user;
  uint32_t code = LookupUserByName(given.Name, user);
  // When a user and a group share a name, which is common on Linux, the user wins and the group is
  // not looked up. The name is taken from the database entry, not from the caller's text.
  if (code == ERROR_SUCCESS) {
    pSid = TSid::ForUser(user.Uid);
    pName = {user.Name, LocalDomain(), false};
    return code;
  }
  // Only a definite "no such user" leads on to the groups. After a failed read of the user
  // database a group of the same name might be the wrong answer, so the failure is passed on
  // instead.
  if (code != ERROR_NONE_MAPPED)
    return code;
  TPosixGroup group;
  code = LookupGroupByName(given.Name, group);
  if (code == ERROR_SUCCESS) {
    pSid = TSid::ForGroup(group.Gid);
    pName = {group.Name, LocalDomain(), true};
  }
  return code;
}

// --- Wildcards --------------------------------------------------------------

/// "*" and "?" over code points, case ignored (the shell's file-name match).
bool MatchesSpec(std::string_view pText, std::string_view pPattern) {
  // Both texts are decoded to code points first, so that "?" stands for one character and not for
  // one byte of a UTF-8 sequence. Without this, "?" would not match a two-byte letter.
  std::u32string text, pattern;
  auto decode = [](std::string_view pIn, std::u32string& pOut) {
    std::string folded = LowerCase(pIn);
    for (size_t i = 0; i < folded.size();) {
      unsigned char c = static_cast<unsigned char>(folded[i]);
      // The lead byte gives the length of the sequence: 110xxxxx is 2 bytes, 1110xxxx is 3,
      // 11110xxx is 4. A stray continuation byte counts as a character of its own, so that
      // malformed input still moves the loop forward.
      int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      // The mask keeps the payload bits of the lead byte: for length 2 it is 0x1F, for 3 it is
      // 0x0F, for 4 it is 0x07. The loop below adds six bits per continuation byte and stops at
      // the end of a truncated text.
      char32_t code = length == 1 ? c : c & (0x7F >> length);
      for (int k = 1; k < length && i + static_cast<size_t>(k) < folded.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(folded[i + k]) & 0x3F);
      pOut.push_back(code);
      i += static_cast<size_t>(length);
    }
  };
  decode(pText, text);
  decode(pPattern, pattern);
  // Greedy matching with one point of return: starP is the last "*" seen and starT the place in
  // the text up to which it has swallowed characters. Remembering the last star is enough, since
  // an earlier one never has to take more once a later one is reached.
  size_t t = 0, p = 0, starP = std::u32string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == U'*') {
      // The star first matches nothing. For "abc" against "*c", starT is 0, and each mismatch lets
      // the star take one more character: "a", then "ab", until "c" meets "c".
      starP = p++;
      starT = t;
    } else if (starP != std::u32string::npos) {
      // A mismatch after a star: go back to the pattern just behind it and let it swallow one more
      // character. starT grows each time, so the loop ends.
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  // The text is used up, so what is left of the pattern may consist of stars only: "ab*" matches
  // "ab", but "ab?" does not.
  while (p < pattern.size() && pattern[p] == U'*')
    ++p;
  return p == pattern.size();
}

/// The server a path names ("\\srv\share", "//srv/share", "smb://srv/..."); empty for a local path.
std::string ServerOfPath(std::string_view pPath) {
  size_t start = std::string_view::npos;
  // Both leading separators must be the same character. A text such as "\/srv" is not taken for a
  // network path by this test.
  if (pPath.size() > 2 && (pPath[0] == '\\' || pPath[0] == '/') && pPath[0] == pPath[1])
    start = 2;
  else if (size_t scheme = pPath.find("://"); scheme != std::string_view::npos)
    start = scheme + 3;
  if (start == std::string_view::npos)
    return {};
  std::string_view rest = pPath.substr(start);
  // The long form "\\?\UNC\srv\share" names a server too: after the two backslashes, six more
  // characters are dropped and "srv" remains. Other "\\?\" and "\\.\" paths name something on this
  // computer and yield an empty text.
  if (rest.starts_with("?\\UNC\\"))
    rest.remove_prefix(6);
  else if (rest.starts_with("?\\") || rest.starts_with(".\\"))
    return {};
  // Without a further separator find_first_of gives npos, and substr then takes the whole rest, so
  // "\\srv" yields "srv".
  size_t end = rest.find_first_of("\\/");
  return std::string(rest.substr(0, end));
}

// --- Process-wide state ------------------------------------------------------

std::mutex gStateLock;
std::shared_ptr<INetworkCredentialConnector> gConnector; // Guarded by gStateLock.
std::shared_ptr<IDirectorySearch> gDirectory;            // Guarded by gStateLock.
std::shared_ptr<TSID2Username::TSidCache> gSidCache;     // Guarded by gStateLock.
std::shared_ptr<TUser::TUserInfoCache> gUserInfoCache;   // Guarded by gStateLock.
std::shared_ptr<IUserGroupCache> gGroupCache;            // Guarded by gStateLock.
std::shared_ptr<IUserTokenCache> gTokenCache;            // Guarded by gStateLock.

// Hands out a shared pointer of its own, so that callers can use the connector with gStateLock
// already released, and the object stays alive if SetNetworkConnector replaces it meanwhile.
std::shared_ptr<INetworkCredentialConnector> Connector() {
  std::lock_guard lock(gStateLock);
  return gConnector;
}

std::shared_ptr<IDirectorySearch> Directory() {
  std::lock_guard lock(gStateLock);
  return gDirectory;
}

/// The directory search when none is installed: there is no directory here.
std::vector<std::vector<std::string>>
SearchDirectory(std::string_view pBasePath, std::string_view pFilter, std::string_view pAttribute) {
  if (auto directory = Directory())
    return directory->Search(pBasePath, pFilter, pAttribute);
  throw EADSISearchException(
      fmt::format("No directory is reachable from this computer ({}).", pBasePath));
}

/// The text after the first "=" of a directory value, trimmed.
std::string AfterFirstEquals(std::string_view pValue) {
  // Only the first "=" separates: "a=b=c" gives "b=c". A value without "=" gives an empty text,
  // not the value itself.
  std::string_view value = Trim(pValue);
  size_t equals = value.find('=');
  return std::string(equals == std::string_view::npos ? std::string_view{}
                                                      : value.substr(equals + 1));
}

// --- Caches -------------------------------------------------------------------

/// One supplied account.
struct TUserTokenCacheItem {
  // Held during the whole log-on of this account, so that threads asking for it at the same time
  // share one log-on, while other accounts are not held up.
  std::mutex Lock;
  std::shared_ptr<TProtectedSecret> Password; // Guarded by Lock; wiped after a log-on.
  std::vector<std::string> Servers;           // Set once when supplied.
  std::shared_ptr<TUserToken> Token;          // Guarded by Lock.
};
using TTokenItemPtr = std::shared_ptr<TUserTokenCacheItem>;

// The supplied accounts by name. An entry starts with a password and no token; the first
// successful GetUserToken stores the token and wipes the password. A failed log-on keeps the
// password, which TUser::LogOn may then offer to the network connector.
class TUserTokenCache : public TConcurrentCache<std::string, TTokenItemPtr>,
                        public IUserTokenCache {
public:
  TUserTokenCache() : TConcurrentCache(kNeverExpire, 1) {}

  // Breaks the connections made with supplied credentials. Connector() takes gStateLock, which is
  // not recursive, so the last reference to this cache must not be dropped while that lock is
  // held. The list is swapped out first, so that fPathsLock is not held during the calls to the
  // connector.
  ~TUserTokenCache() override {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(fPathsLock);
      paths.swap(fPathsToDisconnect);
    }
    if (auto connector = Connector())
      for (const auto& path : paths)
        connector->Disconnect(path);
    ReleaseEntries();
  }

  uint32_t GetUserToken(std::string_view pUserName, std::shared_ptr<TUserToken>& pToken) override {
    pToken.reset();
    TTokenItemPtr item;
    if (!TryGetValue(std::string(pUserName), item) || !item)
      return ERROR_LOGON_FAILURE;
    // The lock is taken before the token is tested. A second thread waits here during a log-on and
    // then finds the finished token, instead of logging on again.
    std::lock_guard lock(item->Lock);
    if (item->Token) {
      pToken = item->Token;
      return ERROR_SUCCESS;
    }
    std::shared_ptr<TUserToken> token;
    uint32_t code = LogOnAccount(pUserName, token);
    // Nothing is stored for a failure, so the next call tries again, for example after the account
    // has been created.
    if (code != ERROR_SUCCESS)
      return code;
    // The token is stored before the password is wiped, so an entry whose password is gone through
    // this method does have a token to answer with.
    item->Token = token;
    // From now on the token stands for the account; the password is not
    // needed any more.
    if (item->Password)
      item->Password->Wipe();
    pToken = std::move(token);
    return ERROR_SUCCESS;
  }

  void AddPathToDisconnect(std::string_view pPath) override {
    std::lock_guard lock(fPathsLock);
    fPathsToDisconnect.emplace_back(pPath);
  }

  bool HoldsPassword(std::string_view pUserName) override {
    TTokenItemPtr item;
    // False for an account never supplied as well as for one whose password was wiped after its
    // log-on.
    if (!TryGetValue(std::string(pUserName), item) || !item)
      return false;
    std::lock_guard lock(item->Lock);
    return item->Password && !item->Password->Wiped();
  }

  std::vector<std::string> Names() {
    // A copy of the names, so that TUser::LogOn can walk through them while it calls back into the
    // cache.
    std::vector<std::string> names;
    auto enumerator = GetEnumerator();
    while (enumerator->MoveNext())
      names.push_back(enumerator->Current());
    return names;
  }

private:
  /// The log-on: the account must exist on this computer, and this process
  /// must be able to give a thread another identity. The password is not
  /// checked: checking it needs the system's authentication stack, and a
  /// process that may act as any account gains no right through it.
  static uint32_t LogOnAccount(std::string_view pUserName, std::shared_ptr<TUserToken>& pToken) {
    // A name without a backslash is used as it stands. Otherwise it is split with quotes
    // respected, so "host\agent" gives the domain "host" and the name "agent".
    std::vector<std::string> parts;
    if (pUserName.find('\\') != std::string_view::npos)
      for (const auto& part : SplitQuoted(pUserName, U'\\', U'"', 0))
        parts.emplace_back(part);
    std::string domain = parts.size() >= 2 ? parts[0] : std::string();
    std::string name = parts.size() >= 2 ? parts[1] : std::string(pUserName);
    if (!IsLocalDomain(domain)) {
      WriteMessage(fmt::format("Log-on of {} failed: no directory is reachable for domain {}.",
                               pUserName, domain),
                   TMessageLevel::mlWarning);
      return ERROR_LOGON_FAILURE;
    }
    TPosixUser user;
    // An unknown account is reported as a failed log-on, the same code as for an unreachable
    // domain. Other codes mean that the database could not be read, and they are passed on as they
    // are.
    uint32_t code = LookupUserByName(name, user);
    if (code == ERROR_NONE_MAPPED)
      return ERROR_LOGON_FAILURE;
    if (code != ERROR_SUCCESS)
      return code;
    // The permitted set decides, because a permitted capability can still be raised when the
    // identity changes; the effective state is read but plays no part. Asking here makes the lack
    // known at log-on, with a message, rather than at the later change of identity.
    bool setuidPermitted = false, setgidPermitted = false, effective = false;
    if (QueryCapability(TCapability::capSetuid, setuidPermitted, effective) != ERROR_SUCCESS ||
        QueryCapability(TCapability::capSetgid, setgidPermitted, effective) != ERROR_SUCCESS ||
        !setuidPermitted || !setgidPermitted) {
      WriteMessage(fmt::format("Log-on of {} failed: acting as another account needs the "
                               "capabilities cap_setuid and cap_setgid, which this process "
                               "does not hold.",
                               pUserName),
                   TMessageLevel::mlWarning);
      return ERROR_PRIVILEGE_NOT_HELD;
    }
    std::vector<uint32_t> groups;
    // The supplementary groups are read once, here, and kept in the token. As the cache keeps the
    // token, later changes of membership do not reach an account already logged on.
    code = GetUserGroupIds(user.Name, groups);
    if (code != ERROR_SUCCESS)
      return code;
    pToken = std::make_shared<TUserToken>(user.Name, user.Uid, user.PrimaryGid, std::move(groups));
    return ERROR_SUCCESS;
  }

  std::mutex fPathsLock;
  std::vector<std::string> fPathsToDisconnect; // Guarded by fPathsLock.
};

using TGroupListCache = TConcurrentCache<std::string, IUserGroupCache::TGroupList>;

// Group lists by the user name as the caller wrote it, filled on demand by GetGroups. The lists
// are shared with callers, not copied for them.
class TUserGroupCache : public TGroupListCache, public IUserGroupCache {
public:
  TUserGroupCache() : TGroupListCache(kGroupListLifetime, 0) {}

  TGroupList GetGroups(std::string_view pUserName) override {
    TGroupList list;
    if (TryGetValue(std::string(pUserName), list) && list)
      return list;
    std::string domain, name(pUserName);
    if (size_t slash = pUserName.find('\\'); slash != std::string_view::npos) {
      domain = pUserName.substr(0, slash);
      name = pUserName.substr(slash + 1);
    }
    // The domain decides who is asked: an empty one or this computer's name goes to the local
    // databases, any other to the directory search.
    list = IsLocalDomain(domain) ? LocalGroups(name) : DirectoryGroups(name, domain);
    // A null list means that nobody could answer, so it is not cached and the next call asks
    // again. An empty list is a valid answer and is kept.
    if (list)
      Add(std::string(pUserName), list);
    return list;
  }

  bool IsInGroup(std::string_view pUserName, std::string_view pGroupPattern) override {
    return IsInGroup(pUserName, std::vector<std::string>{std::string(pGroupPattern)});
  }

  bool IsInGroup(std::string_view pUserName,
                 const std::vector<std::string>& pGroupPatterns) override {
    TGroupList list = GetGroups(pUserName);
    // When the groups cannot be determined, the user counts as being in none of them. Callers
    // cannot tell this from a true "no".
    if (!list)
      return false;
    for (const auto& pattern : pGroupPatterns)
      for (const auto& group : *list)
        if (MatchesSpec(group, pattern))
          return true;
    return false;
  }

private:
  /// The groups of a local user; nullptr when unknown or unreadable.
  static TGroupList LocalGroups(const std::string& pName) {
    std::vector<uint32_t> ids;
    if (GetUserGroupIds(pName, ids) != ERROR_SUCCESS)
      return nullptr;
    auto names = std::make_shared<std::vector<std::string>>();
    for (uint32_t id : ids) {
      TPosixGroup group;
      // A group id without a name is still a membership: it is kept as its SID text.
      std::string groupName =
          LookupGroupById(id, group) == ERROR_SUCCESS ? group.Name : TSid::ForGroup(id).ToString();
      // Two ids can lead to names that differ at most in case. The list keeps the first one, as
      // group names are compared without case in this class.
      bool known = false;
      for (const auto& existing : *names)
        known = known || SameText(existing, groupName);
      if (!known)
        names->push_back(std::move(groupName));
    }
    return names;
  }

  /// The groups the directory lists for a domain user, nested ones included
  /// (each group once, so cycles end); nullptr when the directory cannot answer.
  static TGroupList DirectoryGroups(const std::string& pName, const std::string& pDomain) {
    // A walk through the membership graph: pending holds the accounts still to be asked about,
    // names the groups found so far. The user is looked up with the user filter, each group found
    // after that with the group filter.
    auto names = std::make_shared<std::vector<std::string>>();
    try {
      std::string base = "LDAP://" + pDomain;
      std::vector<std::pair<std::string, const char*>> pending{
          {pName, "(&(objectClass=user)(sAMAccountName=%s))"}};
      while (!pending.empty()) {
        // The entry is copied out before pop_back destroys it; a reference here would dangle.
        auto [account, filterTemplate] = pending.back();
        pending.pop_back();
        std::set<std::string> found;
        for (const auto& row :
             SearchDirectory(base, FormatLdapFilter(filterTemplate, account), "memberof"))
          for (const auto& value : row) {
            // Picks the common name out of a value such as "memberof=CN=Staff,OU=Units", which
            // gives "Staff". Without a comma the length becomes very large and substr cuts it at
            // the end of the text.
            size_t cn = FindText(value, "=CN=");
            if (cn == std::string::npos)
              continue;
            std::string common = value.substr(cn + 4, value.find(',', cn + 4) - (cn + 4));
            found.insert(common);
          }
        for (const auto& group : found) {
          bool known = false;
          for (const auto& existing : *names)
            known = known || SameText(existing, group);
          if (known)
            continue;
          // A group is queued only when it first enters names. If Staff contains Crew and Crew
          // contains Staff, each is asked about once and pending runs empty.
          names->push_back(group);
          pending.emplace_back(group, "(&(objectClass=group)(sAMAccountName=%s))");
        }
      }
    } catch (const EADSISearchException& e) {
      WriteMessage(fmt::format("Unable to get user groups because this machine is not part of "
                               "the domain {}: {}",
                               pDomain, e.Message()),
                   TMessageLevel::mlDebug);
      // The groups found before the failure are dropped: a partial list would be cached as the
      // full answer for an hour.
      return nullptr;
    }
    return names;
  }
};

template <typename T, typename Make>
std::shared_ptr<T> GetOrCreate(std::shared_ptr<T>& pSlot, Make pMake) {
  // pMake runs with gStateLock held, so that two threads cannot both create the object. It must
  // therefore not call anything that takes the lock, such as Connector() or another GetOrCreate.
  std::lock_guard lock(gStateLock);
  if (!pSlot)
    pSlot = pMake();
  return pSlot;
}

// Unlike GetLogonUserTokenCache this creates nothing: without a cache no account was ever
// supplied. The static cast holds because that method is the one place that fills gTokenCache,
// always with a TUserTokenCache.
std::shared_ptr<TUserTokenCache> ExistingTokenCache() {
  std::lock_guard lock(gStateLock);
  return std::static_pointer_cast<TUserTokenCache>(gTokenCache);
}

// The innermost impersonation of this thread. The outer ones hang on it through TState::Previous,
// which makes a stack that Begin pushes to and End pops from.
thread_local TImpersonation* tCurrentImpersonation = nullptr;

} // namespace

// ---------------------------------------------------------------------------
// TSid

std::optional<TSid> TSid::TryParse(std::string_view pText) {
  if (pText.size() < 4 || (pText[0] != 'S' && pText[0] != 's') || pText[1] != '-')
    return std::nullopt;
  // The parts are views into pText. For "S-1-1-0" they are "1", "1" and "0": revision, authority
  // and one sub-authority.
  std::vector<std::string_view> parts;
  std::string_view rest = pText.substr(2);
  for (;;) {
    size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos)
      break;
    rest.remove_prefix(dash + 1);
  }
  // The first test protects the second: with fewer than two parts, size() - 2 would wrap round. A
  // SID without sub-authorities, such as "S-1-5", is accepted.
  if (parts.size() < 2 || parts.size() - 2 > kMaxSubAuthorities || parts[0] != "1")
    return std::nullopt;
  TSid sid;
  std::string_view authority = parts[1];
  // "0x" without digits is too short for this branch and goes to ParseDecimal, which refuses the
  // "x".
  if (authority.size() > 2 && authority[0] == '0' && (authority[1] == 'x' || authority[1] == 'X')) {
    if (!ParseHexAuthority(authority.substr(2), sid.Authority))
      return std::nullopt;
  } else if (!ParseDecimal(authority, UINT32_MAX, sid.Authority)) {
    return std::nullopt;
  }
  // Empty parts, as in "S-1-5-" or "S-1--5", fail in ParseDecimal, so stray dashes are not skipped
  // over.
  for (size_t i = 2; i < parts.size(); ++i) {
    uint64_t value = 0;
    if (!ParseDecimal(parts[i], UINT32_MAX, value))
      return std::nullopt;
    sid.SubAuthorities.push_back(static_cast<uint32_t>(value));
  }
  return sid;
}

std::string TSid::ToString() const {
  // Authorities above 32 bits are written in hexadecimal, padded to 12 digits: 4294967296 becomes
  // 0x000100000000. TryParse takes decimal authorities only up to UINT32_MAX, so this form is
  // needed for the text to be read back.
  std::string text = Authority <= UINT32_MAX ? fmt::format("S-{}-{}", Revision, Authority)
                                             : fmt::format("S-{}-0x{:012X}", Revision, Authority);
  for (uint32_t sub : SubAuthorities)
    fmt::format_to(std::back_inserter(text), "-{}", sub);
  return text;
}

// The first sub-authority tells users (1) from groups (2), so that uid 100 and gid 100 give
// different SIDs. IsUnixUser and IsUnixGroup rely on the same layout and have to change with it.
TSid TSid::ForUser(uint32_t pUid) {
  return TSid{1, kUnixAuthority, {1, pUid}};
}
TSid TSid::ForGroup(uint32_t pGid) {
  return TSid{1, kUnixAuthority, {2, pGid}};
}
TSid TSid::Everyone() {
  return WellKnownSid(kWorldAuthority, 0);
}

// pUid is written only on true; on false it keeps the caller's value.
bool TSid::IsUnixUser(uint32_t& pUid) const noexcept {
  if (Revision != 1 || Authority != kUnixAuthority || SubAuthorities.size() != 2 ||
      SubAuthorities[0] != 1)
    return false;
  pUid = SubAuthorities[1];
  return true;
}

bool TSid::IsUnixGroup(uint32_t& pGid) const noexcept {
  if (Revision != 1 || Authority != kUnixAuthority || SubAuthorities.size() != 2 ||
      SubAuthorities[0] != 2)
    return false;
  pGid = SubAuthorities[1];
  return true;
}

bool TSid::EqualsAuthority(uint64_t pAuthority) const noexcept {
  return Revision == 1 && Authority == pAuthority && SubAuthorities.size() == 1 &&
         SubAuthorities[0] == 0;
}

size_t TSidHash::operator()(const TSid& pSid) const noexcept {
  size_t hash = std::hash<uint64_t>()(pSid.Authority * 31 + pSid.Revision);
  // Multiplying before mixing in each part makes the order count, so that the sub-authorities 1, 2
  // and 2, 1 generally get different hashes.
  for (uint32_t sub : pSid.SubAuthorities)
    hash = hash * 1099511628211ull ^ sub;
  return hash;
}

bool IsSidText(std::string_view pText) noexcept {
  return pText.size() > 4 && (pText[0] == 'S' || pText[0] == 's') && pText[1] == '-' &&
         pText[2] == '1' && pText[4] >= '0' && pText[4] <= '9';
}

bool StringToSid(std::optional<TSid>& pSid, std::string_view pText) {
  std::optional<TSid> sid = TSid::TryParse(pText);
  if (!sid)
    return false;
  // pSid is changed only on success; an unreadable text leaves the earlier SID in place.
  pSid = std::move(sid);
  return true;
}

std::string SidToString(const TSid* pSid) {
  return pSid ? pSid->ToString() : std::string();
}

std::string SidToUserName(const TSid* pSid) {
  if (pSid == nullptr)
    throw EArgumentNilException("The given SID must not be nil.");
  return TSID2Username::GetLogonName(*pSid, {}).ToString();
}

TSid UserNameToSid(std::string_view pUserName) {
  // Tries the cache first and then the account databases; what is found goes into the same cache
  // that serves the opposite direction. When both fail, a text beginning with "S-1" is read as a
  // SID. Raises an EOSError with the code of the lookup otherwise.
  if (auto cached = TSID2Username::GetSidForUserNameFromCache(pUserName))
    return *cached;
  std::string account = SameText(pUserName, "TrustedInstaller") ? "NT SERVICE\\TrustedInstaller"
                                                                : std::string(pUserName);
  TSid sid;
  TLogonName name;
  uint32_t code = ResolveName(account, sid, name);
  if (code == ERROR_SUCCESS) {
    TSID2Username::GetCache()->Add(sid, name);
    return sid;
  }
  // Reached only after the name lookup, so an account whose name looks like a SID would win. A
  // failure to read the databases does not come here and is raised with its own code.
  if (code == ERROR_NONE_MAPPED && StartsWithText(pUserName, "S-1")) {
    // A SID text that no account stands for is still that SID; it is not
    // cached, since its text is no account name.
    if (auto parsed = TSid::TryParse(pUserName))
      return *parsed;
    code = ERROR_INVALID_SID;
  }
  SetLastError(code);
  throw EOSErrorHelper::CreateFromCodeAndText(code, account);
}

std::optional<TSid> GetCurrentUserSID() {
  // The impersonated account goes before the process's own, so that the answer names the identity
  // the calling thread acts under.
  if (TImpersonation* current = TImpersonation::Current())
    if (auto token = current->Token())
      return TSid::ForUser(token->Uid());
  return TSid::ForUser(CurrentUserId());
}

std::string_view EnumIdentifier(TUsernameFormat pFormat) {
  switch (pFormat) {
  case TUsernameFormat::unfUsernameOnly:
    return "unfUsernameOnly";
  case TUsernameFormat::unfUserAndDomainName:
    return "unfUserAndDomainName";
  case TUsernameFormat::unfFullName:
    return "unfFullName";
  case TUsernameFormat::unfUserAndFullName:
    return "unfUserAndFullName";
  }
  return {};
}

// The empty result for a value outside the enumeration is part of the contract:
// GetUserExtendedInfo uses it to refuse such values.
std::string_view EnumIdentifier(TExtendedUserInfo pInfo) {
  switch (pInfo) {
  case TExtendedUserInfo::uiFullName:
    return "uiFullName";
  case TExtendedUserInfo::uiComment:
    return "uiComment";
  }
  return {};
}

// ---------------------------------------------------------------------------
// TLogonName, TSIDEx

TLogonName TLogonName::Create(std::string_view pText, bool pIsGroup) {
  TLogonName name;
  name.IsGroup = pIsGroup;
  // Splits at the first backslash: "host\agent" gives the domain "host" and the name "agent".
  // Without one the domain stays empty, which the lookups treat as this computer.
  if (size_t slash = pText.find('\\'); slash != std::string_view::npos) {
    name.Domain = pText.substr(0, slash);
    name.Name = pText.substr(slash + 1);
  } else {
    name.Name = pText;
  }
  return name;
}

std::string TLogonName::ToString(TUsernameFormat pFormat) const {
  switch (pFormat) {
  case TUsernameFormat::unfUsernameOnly:
    return Name;
  case TUsernameFormat::unfUserAndDomainName:
    return Domain.empty() ? Name : Domain + "\\" + Name;
  case TUsernameFormat::unfFullName:
    return TUser::GetUserFullName(ToString(TUsernameFormat::unfUserAndDomainName));
  case TUsernameFormat::unfUserAndFullName: {
    std::string full = ToString(TUsernameFormat::unfFullName);
    return full.empty() ? Name : Name + " (" + full + ")";
  }
  }
  throw UnknownEnum(pFormat);
}

bool TLogonName::operator==(const TLogonName& pOther) const {
  // The name is compared exactly, since Linux account names are case-sensitive, while the domain
  // is a host name and ignores case. A user and a group of the same name are not equal.
  return Name == pOther.Name && SameText(Domain, pOther.Domain) && IsGroup == pOther.IsGroup;
}

TSIDEx::TSIDEx(TSid pSid, std::string_view pName)
    : fSID(std::move(pSid)), fLogonName(TLogonName::Create(pName, false)) {}
TSIDEx::TSIDEx(TSid pSid, TLogonName pLogonName)
    : fSID(std::move(pSid)), fLogonName(std::move(pLogonName)) {}
TSIDEx::TSIDEx(TSid pSid) : fSID(std::move(pSid)) {}

const TLogonName& TSIDEx::LogonName(std::string_view pServerName) {
  // Looked up on first use and then kept. For a SID without an account the name becomes the SID
  // text, which is not empty, so later calls do not ask again.
  if (fLogonName.Name.empty() && fSID) {
    std::string path = pServerName.empty() ? std::string() : "\\\\" + std::string(pServerName);
    fLogonName = TSID2Username::GetLogonName(*fSID, path);
  }
  return fLogonName;
}

// ---------------------------------------------------------------------------
// TSID2Username

TLogonName TSID2Username::GetUserNameFromSystem(const TSid& pSid, std::string_view pSystemName) {
  (void)pSystemName; // every account is local; no other system answers here
  TLogonName name;
  // The outcome travels in two ways: the name is always filled with something to show (account,
  // SID text or error message), and the last-error code says which. GetLogonName depends on that
  // code.
  uint32_t code = ResolveSid(pSid, name);
  if (code == ERROR_NONE_MAPPED)
    name = {pSid.ToString(), "", false};
  else if (code != ERROR_SUCCESS)
    name = {GetSystemErrorMessage(code), "", false};
  SetLastError(code);
  return name;
}

TLogonName TSID2Username::GetLogonName(const TSid& pSid, std::string_view pFilePath) {
  auto cache = GetCache();
  TLogonName name;
  if (cache->TryGetValue(pSid, name)) {
    // A hit clears the last error, so that a caller testing it does not see a code left by
    // something earlier.
    SetLastError(ERROR_SUCCESS);
    return name;
  }
  name = GetUserNameFromSystem(pSid, ServerOfPath(pFilePath));
  // Saved at once and set again before returning, so that the work on the cache in between cannot
  // change the code the caller reads.
  uint32_t code = GetLastError();
  // Only a found name lasts: an unknown SID may become an account, and a
  // failure to read the databases may pass.
  if (code == ERROR_SUCCESS)
    cache->Add(pSid, name);
  SetLastError(code);
  return name;
}

std::string TSID2Username::GetUserNameFromCache(const TSid* pSid, std::string_view pFilePath) {
  if (pSid == nullptr)
    throw EArgumentNilException("The given SID must not be nil.");
  return GetLogonName(*pSid, pFilePath).ToString();
}

std::optional<TSid> TSID2Username::GetSidForUserNameFromCache(std::string_view pUserName) {
  TLogonName wanted = TLogonName::Create(pUserName, false);
  // ResolveSid and ResolveName store local users with this computer's name as domain. A bare name
  // needs the same domain filled in, or it would never equal a stored entry.
  if (wanted.Domain.empty())
    wanted.Domain = LocalDomain();
  TSid sid;
  if (GetCache()->LookupKeyForValue(wanted, sid))
    return sid;
  return std::nullopt;
}

std::string TSID2Username::GetSidAsStringFromUsername(std::string_view pUserName) {
  try {
    // Turns the error for an unknown or unreadable account into an empty text. Exceptions of other
    // types still reach the caller.
    return UserNameToSid(pUserName).ToString();
  } catch (const EOSError&) {
    return {};
  }
}

std::shared_ptr<TSID2Username::TSidCache> TSID2Username::GetCache() {
  return GetOrCreate(gSidCache,
                     [] { return std::make_shared<TSidCache>(TSidCache::kNeverExpire, 0); });
}

// ---------------------------------------------------------------------------
// TProtectedSecret

std::shared_ptr<TProtectedSecret> TProtectedSecret::TakeFrom(std::string& pSource) {
  // Initialised once, on the first call; sodium_init returns a negative number on failure. The
  // caller's text is wiped on the failure paths here too, so that after an error the password is
  // not left in it.
  static const int initialized = sodium_init();
  if (initialized < 0) {
    WipeString(pSource);
    throw EOSErrorHelper::CreateFromCode(ERROR_NOT_ENOUGH_MEMORY);
  }
  auto secret = std::make_shared<TProtectedSecret>();
  // sodium_malloc: guard pages, locked against swapping, wiped when freed.
  void* memory = sodium_malloc(pSource.size() + 1);
  if (memory == nullptr) {
    WipeString(pSource);
    throw EOSErrorHelper::CreateFromCode(ERROR_NOT_ENOUGH_MEMORY);
  }
  std::memcpy(memory, pSource.data(), pSource.size());
  static_cast<char*>(memory)[pSource.size()] = '\0';
  secret->fMemory = memory;
  secret->fSize = pSource.size();
  // From here on the pages can be neither read nor written. Access needs Unlock before and Relock
  // after it, or the process faults.
  sodium_mprotect_noaccess(memory);
  WipeString(pSource);
  return secret;
}

TProtectedSecret::~TProtectedSecret() {
  Wipe();
}

bool TProtectedSecret::Empty() const {
  std::lock_guard lock(fLock);
  return fSize == 0;
}

bool TProtectedSecret::Wiped() const {
  std::lock_guard lock(fLock);
  return fMemory == nullptr;
}

void TProtectedSecret::Wipe() {
  std::lock_guard lock(fLock);
  if (fMemory != nullptr) {
    // The pages are normally closed to access, so they must be opened for writing before they are
    // overwritten. Clearing the pointer afterwards makes a second call, such as the one from the
    // destructor, do nothing.
    sodium_mprotect_readwrite(fMemory);
    sodium_memzero(fMemory, fSize);
    sodium_free(fMemory);
  }
  fMemory = nullptr;
  fSize = 0;
}

void TProtectedSecret::WipeString(std::string& pText) noexcept {
  // The whole buffer, not only the text: a shorter text may have left an
  // older, longer one behind in it.
  pText.resize(pText.capacity());
  sodium_memzero(pText.data(), pText.size());
  pText.clear();
}

void TProtectedSecret::Unlock() const {
  // Opens the block for reading only, so that a stray write to the password still faults. After
  // Wipe there is no block and both methods do nothing.
  if (fMemory != nullptr)
    sodium_mprotect_readonly(fMemory);
}

void TProtectedSecret::Relock() const {
  if (fMemory != nullptr)
    sodium_mprotect_noaccess(fMemory);
}

// ---------------------------------------------------------------------------
// TImpersonation

struct TImpersonation::TState {
  std::shared_ptr<TUserToken> Token;
  TThreadFsIdentity Identity;
  // The impersonation that was current when this one began; End makes it current again.
  TImpersonation* Previous = nullptr;
  std::thread::id Thread;
};

TImpersonation::TImpersonation() = default;

TImpersonation::~TImpersonation() {
  if (fState && fState->Thread != std::this_thread::get_id()) {
    // Reverting here would change this thread, not the one acting as the
    // account; the state is left to that thread's end instead.
    WriteMessage("An impersonation was destroyed on a thread other than the one that began it; "
                 "that thread keeps acting as " +
                     fState->Token->Name() + ".",
                 TMessageLevel::mlError);
    (void)fState.release();
    return;
  }
  End();
}

bool TImpersonation::Active() const noexcept {
  return fState != nullptr;
}

std::string TImpersonation::AccountName() const {
  return fState ? fState->Token->Name() : std::string();
}

std::shared_ptr<TUserToken> TImpersonation::Token() const {
  return fState ? fState->Token : nullptr;
}

TImpersonation* TImpersonation::Current() noexcept {
  return tCurrentImpersonation;
}

uint32_t TImpersonation::Begin(std::shared_ptr<TUserToken> pToken) {
  if (fState)
    return ERROR_INVALID_FUNCTION;
  auto state = std::make_unique<TState>();
  // The identity changes before anything is recorded. If that fails, fState stays empty, the scope
  // is inactive and End has nothing to do.
  uint32_t code = state->Identity.Assume(pToken->Uid(), pToken->Gid(), pToken->Groups());
  if (code != ERROR_SUCCESS)
    return code;
  // Leaving uid 0 lowered the file capabilities; raise those enabled in the token.
  for (int bit = 0; bit < 32; ++bit)
    if (pToken->EnabledCapabilities() & (1u << bit)) {
      auto capability = static_cast<TCapability>(bit);
      if (uint32_t raised = EnableCapability(capability); raised != ERROR_SUCCESS)
        WriteMessage(fmt::format("Capability {} could not be raised for {}: {}",
                                 CapabilitySystemName(capability), pToken->Name(),
                                 GetSystemErrorMessage(raised)),
                     TMessageLevel::mlDebug);
    }
  state->Token = std::move(pToken);
  state->Thread = std::this_thread::get_id();
  state->Previous = tCurrentImpersonation;
  fState = std::move(state);
  tCurrentImpersonation = this;
  return ERROR_SUCCESS;
}

uint32_t TImpersonation::End() noexcept {
  if (!fState)
    return ERROR_SUCCESS;
  if (fState->Thread != std::this_thread::get_id()) {
    // The identity belongs to the thread that logged on; it cannot be put
    // back from here. Leaving it is a fault of the caller: say so loudly.
    WriteMessage("An impersonation was ended on a thread other than the one that began it.",
                 TMessageLevel::mlError);
    return ERROR_INVALID_FUNCTION;
  }
  // Inner scopes end first, so each puts back the identity it found.
  while (tCurrentImpersonation != nullptr && tCurrentImpersonation != this)
    tCurrentImpersonation->End();
  // The scope is closed even when Revert fails. The code is the one sign of that, and a second End
  // would return ERROR_SUCCESS.
  uint32_t code = fState->Identity.Revert();
  tCurrentImpersonation = fState->Previous;
  fState.reset();
  return code;
}

// ---------------------------------------------------------------------------
// LDAP filters

std::string EscapeLdapFilterValue(std::string_view pValue) {
  std::string escaped;
  escaped.reserve(pValue.size());
  // Replaces the characters that have a meaning in an LDAP filter by a backslash and two
  // hexadecimal digits: "a*(b)" becomes "a\2a\28b\29". Going through the value once keeps the
  // added backslashes from being escaped again.
  for (char c : pValue) {
    switch (c) {
    case '*':
      escaped += "\\2a";
      break;
    case '(':
      escaped += "\\28";
      break;
    case ')':
      escaped += "\\29";
      break;
    case '\\':
      escaped += "\\5c";
      break;
    case '\0':
      escaped += "\\00";
      break;
    default:
      escaped += c;
    }
  }
  return escaped;
}

std::string FormatLdapFilter(std::string_view pTemplate, std::string_view pValue) {
  std::string escaped = EscapeLdapFilterValue(pValue);
  std::string filter;
  for (size_t i = 0; i < pTemplate.size(); ++i) {
    // Puts the escaped value in place of each "%s" of the template. What is inserted is not
    // searched again, so a value that itself contains "%s" stays as it is. A "%" before any other
    // character is copied.
    if (pTemplate[i] == '%' && i + 1 < pTemplate.size() && pTemplate[i + 1] == 's') {
      filter += escaped;
      ++i;
    } else {
      filter += pTemplate[i];
    }
  }
  return filter;
}

// ---------------------------------------------------------------------------
// TUser

std::string TUser::GetLoggedOnUser() {
  // The impersonated account if there is one on this thread, else the account of the current uid.
  // Empty when that uid has no entry or the database cannot be read.
  if (TImpersonation* current = TImpersonation::Current())
    return current->AccountName();
  TPosixUser user;
  return LookupUserById(CurrentUserId(), user) == ERROR_SUCCESS ? user.Name : std::string();
}

std::string TUser::GetLoggedOnUserDomainName() {
  return LocalDomain();
}

bool TUser::GetUserInfoFromSystem(std::string_view pUserName, TUserInfoRecord& pUserInfo) {
  pUserInfo.Reset();
  // Without a backslash rfind gives npos, and npos + 1 is 0, so the whole text is taken. The
  // domain is dropped without being compared with this computer's name.
  std::string_view account = pUserName.substr(pUserName.rfind('\\') + 1);
  TPosixUser user;
  uint32_t code = LookupUserByName(account, user);
  SetLastError(code);
  if (code != ERROR_SUCCESS)
    return false;
  // The GECOS field holds the full name up to the first comma. "Build Agent,Room 5" gives the full
  // name "Build Agent" and the comment "Room 5"; without a comma the whole field is the name.
  size_t comma = user.Gecos.find(',');
  pUserInfo.fFullName = Trim(std::string_view(user.Gecos).substr(0, comma));
  if (comma != std::string::npos) {
    std::string_view rest = std::string_view(user.Gecos).substr(comma + 1);
    // Empty GECOS fields (",,,") are no comment.
    if (rest.find_first_not_of(", ") != std::string_view::npos)
      pUserInfo.fComment = Trim(rest);
  }
  return true;
}

namespace {
TUserInfoRecord CachedUserInfo(std::string_view pUserName) {
  auto cache = TUser::GetUserCache();
  TUserInfoRecord info;
  if (cache->TryGetValue(std::string(pUserName), info))
    return info;
  // GetUserInfoFromSystem empties the record first and leaves its code in the last error, which
  // the test below reads. Nothing that could change the last error may come between the two.
  bool found = TUser::GetUserInfoFromSystem(pUserName, info);
  // An unknown account is a lasting answer for five minutes; a failure to
  // read the databases is asked again.
  if (found || GetLastError() == ERROR_NONE_MAPPED)
    cache->Add(std::string(pUserName), info);
  return info;
}
} // namespace

std::string TUser::GetUserFullName(std::string_view pUserName) {
  TUserInfoRecord info = CachedUserInfo(pUserName);
  // Falls back to the name as it was given, so callers have something to show for an unknown
  // account or one without a full name.
  return info.fFullName.empty() ? std::string(pUserName) : info.fFullName;
}

std::string TUser::GetUserComment(std::string_view pUserName) {
  return CachedUserInfo(pUserName).fComment;
}

std::string TUser::GetUserExtendedInfo(std::string_view pUserName, TExtendedUserInfo pInfo) {
  if (EnumIdentifier(pInfo).empty())
    throw EInvalidArgumentValue("GetUserExtendedInfo(TExtendedUserInfo)",
                                std::to_string(static_cast<int>(pInfo)), "");
  TUserInfoRecord info;
  // Asks the system directly, past the five-minute cache, so the answer is current and the last
  // error tells why it is empty.
  if (!GetUserInfoFromSystem(pUserName, info))
    return {};
  return pInfo == TExtendedUserInfo::uiFullName ? info.fFullName : info.fComment;
}

void TUser::GetAllGroups(std::string_view pUserName, std::vector<std::string>& pGroups) {
  // When the groups cannot be determined, pGroups keeps what it held before; it is not emptied.
  if (auto list = GetUserGroupCache()->GetGroups(pUserName))
    pGroups = *list;
}

bool TUser::IsInGroup(std::string_view pUserName, std::string_view pGroupName) {
  return GetUserGroupCache()->IsInGroup(pUserName, pGroupName);
}

bool TUser::IsInGroup(std::string_view pUserName, const std::vector<std::string>& pGroupNames) {
  return GetUserGroupCache()->IsInGroup(pUserName, pGroupNames);
}

bool TUser::IsLoggedOnInGroup(std::string_view pGroupName) {
  return IsInGroup(GetLoggedOnUser(), pGroupName);
}

bool TUser::IsLoggedOnInGroup(const std::vector<std::string>& pGroupNames) {
  return IsInGroup(GetLoggedOnUser(), pGroupNames);
}

bool TUser::IsDomainAdmin(std::string_view pUserName) {
  // This computer is joined to no domain; its host name is the domain asked.
  std::string domain = LocalDomain();
  if (domain.empty())
    return false;
  std::string base = "LDAP://" + domain;
  try {
    auto rows = SearchDirectory(
        base, FormatLdapFilter("(&(objectSID=%s)(objectclass=group))", "S-1-5-32-544"),
        "distinguishedName");
    if (rows.empty() || rows.front().empty())
      return false;
    std::string groupName = AfterFirstEquals(rows.front().front());
    rows = SearchDirectory(base, FormatLdapFilter("(&(memberOf=%s)(objectclass=user))", groupName),
                           "sAMAccountName");
    for (const auto& row : rows)
      for (const auto& value : row)
        if (SameText(AfterFirstEquals(value), pUserName))
          return true;
  } catch (const EADSISearchException& e) {
    WriteMessage(fmt::format("IsDomainAdmin: {}", e.Message()), TMessageLevel::mlDebug);
  }
  return false;
}

uint32_t TUser::SupplyUser(std::string_view pUserName, std::string& pPassword,
                           const std::vector<std::string>& pServers) {
  // The password leaves the caller's string before anything else happens, so pPassword is empty on
  // return whether or not the account was already known.
  auto secret = TProtectedSecret::TakeFrom(pPassword);
  auto cache = std::static_pointer_cast<TUserTokenCache>(GetLogonUserTokenCache());
  TTokenItemPtr existing;
  if (cache->TryGetValue(std::string(pUserName), existing))
    return 0; // the first supply stays; the new password is wiped with secret
  auto item = std::make_shared<TUserTokenCacheItem>();
  item->Password = std::move(secret);
  // The servers are set before the item enters the cache and are not changed afterwards, which is
  // why LogOn can read them without the item's lock.
  item->Servers = pServers;
  cache->Add(std::string(pUserName), std::move(item));
  return 0;
}

uint32_t TUser::SupplyUser(std::string_view pUserName, std::string& pPassword,
                           const std::vector<std::string>& pServers,
                           std::shared_ptr<TUserToken>& pUserToken) {
  SupplyUser(pUserName, pPassword, pServers);
  // Returns the outcome of the log-on, not of the supply. If the account had been supplied
  // earlier, the log-on uses that entry and its list of servers.
  return GetLogonUserTokenCache()->GetUserToken(pUserName, pUserToken);
}

uint32_t TUser::LogOn(const std::shared_ptr<TUserToken>& pUserToken, bool pRequestBackupPrivilege,
                      TImpersonation& pScope) {
  if (!pUserToken)
    return ERROR_INVALID_PARAMETER;
  if (pScope.Active())
    return ERROR_INVALID_FUNCTION;
  // Must come before Begin, which raises on the thread the capabilities enabled in the token by
  // then. A refusal is only logged, and the log-on goes on without the privilege.
  if (pRequestBackupPrivilege && !TPrivilege::GetPrivilege("SeBackupPrivilege", pUserToken))
    DebugLog("Backup-Privilege denied for user");
  return pScope.Begin(pUserToken);
}

uint32_t TUser::LogOn(bool pRequestBackupPrivilege, std::string_view pPath,
                      TImpersonation& pScope) {
  // The answer when no account was supplied. Otherwise the supplied accounts are tried in turn
  // until one succeeds, and if none does, the code of the last one is returned.
  uint32_t result = ERROR_LOGON_FAILURE;
  // Only an impersonation alive on this thread counts: it ends with its
  // scope, so a reused thread id or a finished work item never answers 0.
  if (TImpersonation::Current() != nullptr)
    return ERROR_SUCCESS;
  auto cache = ExistingTokenCache();
  if (!cache)
    return result;
  std::string server = ServerOfPath(pPath);
  for (const auto& name : cache->Names()) {
    std::shared_ptr<TUserToken> token;
    // A successful log-on here leaves the account's token in the cache and its password wiped. If
    // taking on the identity then fails, the password is gone and the connector below is not tried
    // for this account.
    result = cache->GetUserToken(name, token);
    if (token)
      result = LogOn(token, pRequestBackupPrivilege, pScope);
    if (result != ERROR_SUCCESS && !server.empty()) {
      TTokenItemPtr item;
      auto connector = Connector();
      if (connector && cache->TryGetValue(name, item) && item) {
        bool listed = false;
        for (const auto& allowed : item->Servers)
          listed = listed || SameText(allowed, server);
        // GetUserToken has released this lock by now, so taking it again does not block. It is
        // held during Connect, so a connector must not ask the cache for the same account's token,
        // as the mutex is not recursive.
        std::lock_guard lock(item->Lock);
        // Credentials go only to the servers they were supplied for.
        if (listed && item->Password && !item->Password->Empty()) {
          uint32_t connected = item->Password->Use([&](std::string_view pPassword) {
            return connector->Connect(pPath, name, pPassword);
          });
          if (connected == ERROR_SUCCESS) {
            // Noted for the cache's destructor, which disconnects the path. Success by this way
            // gives access to the path only: the thread keeps its identity and pScope stays
            // inactive.
            cache->AddPathToDisconnect(pPath);
            result = ERROR_SUCCESS;
          }
        }
      }
    }
    if (result == ERROR_SUCCESS)
      break;
  }
  return result;
}

uint32_t TUser::LogOff() {
  // Ends the innermost impersonation only; an outer one becomes current again. The TImpersonation
  // object stays with its owner, whose destructor then finds nothing left to end.
  if (TImpersonation* current = TImpersonation::Current())
    return current->End();
  return ERROR_SUCCESS;
}

std::shared_ptr<IUserTokenCache> TUser::GetLogonUserTokenCache() {
  return GetOrCreate(gTokenCache, []() -> std::shared_ptr<IUserTokenCache> {
    return std::make_shared<TUserTokenCache>();
  });
}

std::shared_ptr<IUserGroupCache> TUser::GetUserGroupCache() {
  return GetOrCreate(gGroupCache, []() -> std::shared_ptr<IUserGroupCache> {
    return std::make_shared<TUserGroupCache>();
  });
}

std::shared_ptr<TUser::TUserInfoCache> TUser::GetUserCache() {
  return GetOrCreate(gUserInfoCache,
                     [] { return std::make_shared<TUserInfoCache>(kUserInfoLifetime, 0); });
}

void TUser::SetNetworkConnector(std::shared_ptr<INetworkCredentialConnector> pConnector) {
  std::lock_guard lock(gStateLock);
  gConnector = std::move(pConnector);
}

void TUser::SetDirectorySearch(std::shared_ptr<IDirectorySearch> pSearch) {
  std::lock_guard lock(gStateLock);
  gDirectory = std::move(pSearch);
}

void TUser::ResetForTesting() {
  // Destroyed in reverse order at the end of the method, after the inner block has released
  // gStateLock. The connector and the directory search stay installed, so the token cache can
  // still disconnect its paths.
  std::shared_ptr<IUserTokenCache> tokens;
  std::shared_ptr<IUserGroupCache> groups;
  std::shared_ptr<TUserInfoCache> infos;
  std::shared_ptr<TSID2Username::TSidCache> sids;
  {
    std::lock_guard lock(gStateLock);
    tokens.swap(gTokenCache);
    groups.swap(gGroupCache);
    infos.swap(gUserInfoCache);
    sids.swap(gSidCache);
  }
  // Released outside the lock: the token cache's end disconnects paths
  // through the connector, which takes the lock.
}

} // namespace norvane
