// Accounts for the rest of the program: security identifiers (SIDs) and their
// texts, account names and the SIDs they stand for, a user's full name,
// comment and groups, and acting as a supplied run-as account on one thread.
//
// On Linux every account is a POSIX user (S-1-22-1-<uid>) or group
// (S-1-22-2-<gid>) of this computer, named "<host>\<name>"; Everyone keeps
// S-1-1-0, CREATOR OWNER S-1-3-0 and CREATOR GROUP S-1-3-1. There is no
// directory (LDAP/Active Directory): lookups in another domain report that no
// directory is reachable. Expensive answers are kept in process-wide caches.
#pragma once

#include "concurrency/GenericsCache.h"
#include "foundation/StringUtils.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A directory search that could not be made (no directory, bad filter ...).
NORVANE_DECLARE_EXCEPTION(EADSISearchException, Exception);

// ---------------------------------------------------------------------------
// SIDs

/// A security identifier by value: revision 1, a 48-bit identifier authority
/// and up to 15 sub-authorities. Whoever holds one owns it; copies are cheap.
struct TSid {
  static constexpr size_t kMaxSubAuthorities = 15;
  static constexpr uint64_t kMaxAuthority = 0xFFFF'FFFF'FFFFull;
  static constexpr uint64_t kWorldAuthority = 1;
  static constexpr uint64_t kCreatorAuthority = 3;
  static constexpr uint64_t kUnixAuthority = 22;

  uint8_t Revision = 1;
  uint64_t Authority = 0;
  std::vector<uint32_t> SubAuthorities;

  /// The SID of a text "S-1-<authority>-<sub>..." (the S in either case; the
  /// authority in decimal below 2^32 or as "0x" and up to 12 hex digits; every
  /// sub-authority a decimal 32-bit number; at most 15). nullopt for any other
  /// text: blanks, signs, empty parts, other revisions, overflow. Pure.
  static std::optional<TSid> TryParse(std::string_view pText);
  /// "S-1-5-18"; an authority of 2^32 or more is written as 0x and 12 hex
  /// digits, as the system does. Pure.
  std::string ToString() const;

  /// S-1-22-1-<uid> and S-1-22-2-<gid>.
  static TSid ForUser(uint32_t pUid);
  static TSid ForGroup(uint32_t pGid);
  static TSid Everyone();
  /// True and the id when this is an S-1-22-1 (user) or S-1-22-2 (group) SID.
  bool IsUnixUser(uint32_t& pUid) const noexcept;
  bool IsUnixGroup(uint32_t& pGid) const noexcept;
  /// Whether this is the SID of pAuthority with one sub-authority 0 (with the
  /// world authority: Everyone).
  bool EqualsAuthority(uint64_t pAuthority) const noexcept;

  bool operator==(const TSid&) const = default;
};

/// A hash that agrees with TSid's ==.
struct TSidHash {
  size_t operator()(const TSid& pSid) const noexcept;
};

/// Whether a text looks like a SID: starts with "S-1" (any case), is longer
/// than 4 characters and its fifth character is a decimal digit. Pure.
bool IsSidText(std::string_view pText) noexcept;

/// The SID of a text (TSid::TryParse); false and pSid unchanged for a bad text.
bool StringToSid(std::optional<TSid>& pSid, std::string_view pText);
/// The text of a SID; empty for none.
std::string SidToString(const TSid* pSid);
/// The account name of a SID (TSID2Username::GetLogonName(...).ToString());
/// EArgumentNilException "The given SID must not be nil." for none.
std::string SidToUserName(const TSid* pSid);
/// The SID of an account name (see TSID2Username); EOSError with the lookup's
/// code (ERROR_NONE_MAPPED for an unknown account) when it cannot be resolved.
TSid UserNameToSid(std::string_view pUserName);
/// The SID of the account the calling thread acts as; nullopt when unknown.
std::optional<TSid> GetCurrentUserSID();

// ---------------------------------------------------------------------------
// Account names

/// How a TLogonName is written.
enum class TUsernameFormat {
  unfUsernameOnly,
  unfUserAndDomainName,
  unfFullName,
  unfUserAndFullName
};
inline std::string_view EnumTypeName(TUsernameFormat) {
  return "TUsernameFormat";
}
std::string_view EnumIdentifier(TUsernameFormat pFormat);

/// Which account property to fetch.
enum class TExtendedUserInfo { uiFullName, uiComment };
inline std::string_view EnumTypeName(TExtendedUserInfo) {
  return "TExtendedUserInfo";
}
std::string_view EnumIdentifier(TExtendedUserInfo pInfo);

/// An account's full name and comment.
struct TUserInfoRecord {
  std::string fFullName;
  std::string fComment;
  void Reset() {
    fFullName.clear();
    fComment.clear();
  }
  bool operator==(const TUserInfoRecord&) const = default;
};

/// An account as name, domain and group flag.
struct TLogonName {
  std::string Name;
  std::string Domain;
  /// True for every kind of SID other than a user.
  bool IsGroup = false;

  /// "domain\name" splits at the first backslash; a text without one is a
  /// bare name with an empty domain.
  static TLogonName Create(std::string_view pText, bool pIsGroup);
  /// The name in that format; EUnknownEnumException outside the enumeration.
  /// unfFullName and unfUserAndFullName look the full name up (cached).
  std::string ToString(TUsernameFormat pFormat) const;
  std::string ToString() const { return ToString(TUsernameFormat::unfUsernameOnly); }
  /// Names compare as the system does (case-sensitive), domains ignoring case.
  bool operator==(const TLogonName& pOther) const;
};

/// A SID with its account name, resolved on first use.
class TSIDEx {
public:
  TSIDEx() = default;
  TSIDEx(TSid pSid, std::string_view pName);
  TSIDEx(TSid pSid, TLogonName pLogonName);
  /// Implicit from a SID, with an empty name.
  TSIDEx(TSid pSid);

  const TSid* Sid() const noexcept { return fSID ? &*fSID : nullptr; }
  /// Drops the SID.
  void Free() noexcept { fSID.reset(); }
  bool Equals(const TSid& pSid) const noexcept { return fSID && *fSID == pSid; }
  /// The account name: on first use (empty name and a SID), asked of
  /// TSID2Username::GetLogonName with "\\" + pServerName as path (an empty path
  /// without a server) and kept. Not thread-safe (a record of one owner).
  const TLogonName& LogonName(std::string_view pServerName = {});

private:
  std::optional<TSid> fSID;
  TLogonName fLogonName;
};

/// SID to account name and back, with a cache of every SID met.
class TSID2Username {
public:
  /// The SID cache: SID to account name, entries that never expire. Only
  /// answers that last are kept (a name found); an unknown SID and a failure
  /// to read the account databases are asked again next time.
  using TSidCache = TConcurrentCache<TSid, TLogonName, TSidHash>;

  /// Uncached lookup. Never raises: an unmapped SID gives its text as Name and
  /// last error ERROR_NONE_MAPPED; a SID of another domain the same (no
  /// directory answers for it); a failure to read the databases gives the
  /// error's text as Name and leaves its code as the thread's last error.
  /// On success the last error is ERROR_SUCCESS. Thread-safe.
  static TLogonName GetUserNameFromSystem(const TSid& pSid, std::string_view pSystemName);
  /// Cached lookup; pFilePath names the server to ask (ignored: every account
  /// is local). The thread's last error is that of the lookup. Thread-safe.
  static TLogonName GetLogonName(const TSid& pSid, std::string_view pFilePath);
  /// GetLogonName(...).ToString(); EArgumentNilException "The given SID must
  /// not be nil." for none.
  static std::string GetUserNameFromCache(const TSid* pSid, std::string_view pFilePath);
  /// A copy of the cached SID of the account name; nullopt when not cached.
  static std::optional<TSid> GetSidForUserNameFromCache(std::string_view pUserName);
  /// The text of the account's SID; empty when it cannot be resolved.
  static std::string GetSidAsStringFromUsername(std::string_view pUserName);
  /// The process-wide SID cache. Thread-safe.
  static std::shared_ptr<TSidCache> GetCache();
};

// ---------------------------------------------------------------------------
// Secrets and supplied accounts

/// A secret text (a password) in memory of its own: locked against swapping,
/// unreadable between uses, wiped when released. Taking it from a string
/// wipes that string. Thread-safe.
class TProtectedSecret {
public:
  TProtectedSecret() = default;
  /// Copies the text in and wipes pSource (its whole buffer), so the clear
  /// text stays nowhere else. EOSError ERROR_NOT_ENOUGH_MEMORY when locked
  /// memory cannot be had.
  static std::shared_ptr<TProtectedSecret> TakeFrom(std::string& pSource);
  ~TProtectedSecret();
  TProtectedSecret(const TProtectedSecret&) = delete;
  TProtectedSecret& operator=(const TProtectedSecret&) = delete;

  bool Empty() const;
  /// Whether Wipe has run (or there never was a secret).
  bool Wiped() const;
  /// Calls pUse with the clear text; it must not keep it. Empty after Wipe.
  template <typename F> auto Use(F&& pUse) const {
    std::lock_guard lock(fLock);
    Unlock();
    struct TRelock {
      const TProtectedSecret* Owner;
      ~TRelock() { Owner->Relock(); }
    } relock{this};
    return pUse(std::string_view(static_cast<const char*>(fMemory), fSize));
  }
  /// Overwrites and releases the memory now.
  void Wipe();

  /// Overwrites a string's whole buffer with zeros and empties it.
  static void WipeString(std::string& pText) noexcept;

private:
  void Unlock() const; // under fLock
  void Relock() const; // under fLock
  mutable std::mutex fLock;
  void* fMemory = nullptr; // Guarded by fLock; sodium_malloc memory, no access between uses
  size_t fSize = 0;        // Guarded by fLock.
};

/// What a log-on gave: the identity a thread takes on to act as an account,
/// and the privileges to enable in it. Shared: the token cache and every
/// thread acting with it hold it, so it lives until the last lets go.
/// Thread-safe.
class TUserToken {
public:
  TUserToken(std::string pName, uint32_t pUid, uint32_t pGid, std::vector<uint32_t> pGroups)
      : fName(std::move(pName)), fUid(pUid), fGid(pGid), fGroups(std::move(pGroups)) {}
  const std::string& Name() const noexcept { return fName; }
  uint32_t Uid() const noexcept { return fUid; }
  uint32_t Gid() const noexcept { return fGid; }
  const std::vector<uint32_t>& Groups() const noexcept { return fGroups; }
  /// The capabilities (platform/Capabilities.h values) raised whenever a
  /// thread acts with this token, as a bit set.
  uint32_t EnabledCapabilities() const noexcept { return fEnabled.load(); }
  void EnableCapabilities(uint32_t pBits) noexcept { fEnabled.fetch_or(pBits); }

private:
  const std::string fName;
  const uint32_t fUid;
  const uint32_t fGid;
  const std::vector<uint32_t> fGroups;
  std::atomic<uint32_t> fEnabled{0};
};

/// The calling thread acting as a supplied account, for as long as this
/// object lives (one work item): the thread's own identity comes back when it
/// ends or when LogOff runs. Not movable between threads: create, end and
/// destroy on the thread that logged on. Threads started while it is active
/// inherit the identity (as they inherit their creator's), but not the scope.
class TImpersonation {
public:
  TImpersonation();
  ~TImpersonation();
  TImpersonation(const TImpersonation&) = delete;
  TImpersonation& operator=(const TImpersonation&) = delete;

  /// Whether the thread acts as another account through this object now.
  bool Active() const noexcept;
  /// The account acted as; empty when not active.
  std::string AccountName() const;
  /// The token acted with; nullptr when not active.
  std::shared_ptr<TUserToken> Token() const;
  /// Ends it now. ERROR_SUCCESS, or the code of a step that failed.
  uint32_t End() noexcept;

  /// The innermost active impersonation of the calling thread, or nullptr.
  static TImpersonation* Current() noexcept;

private:
  friend class TUser;
  uint32_t Begin(std::shared_ptr<TUserToken> pToken);
  struct TState;
  std::unique_ptr<TState> fState;
};

/// Connects network paths with supplied credentials; installed by the network
/// layer. Without one, no connection is made (ERROR_NOT_SUPPORTED).
class INetworkCredentialConnector {
public:
  virtual ~INetworkCredentialConnector() = default;
  /// 0 when pPath could be connected as pUserName with pPassword; else a code.
  virtual uint32_t Connect(std::string_view pPath, std::string_view pUserName,
                           std::string_view pPassword) = 0;
  virtual void Disconnect(std::string_view pPath) = 0;
};

/// The run-as accounts supplied at start-up.
class IUserTokenCache {
public:
  static constexpr TGuid IID{"{F39EEE36-664C-4E9E-B499-09013615977C}"};
  virtual ~IUserTokenCache() = default;
  /// 0 and the token of a supplied account, logging on when it has none yet
  /// (two threads asking at once log on once); ERROR_LOGON_FAILURE and nullptr
  /// for an account never supplied; else the log-on's code and nullptr (the
  /// next call tries again).
  virtual uint32_t GetUserToken(std::string_view pUserName,
                                std::shared_ptr<TUserToken>& pToken) = 0;
  /// Remembers a network path to disconnect when the cache goes away.
  virtual void AddPathToDisconnect(std::string_view pPath) = 0;
  /// Whether the account's password is still kept: from its supply until its
  /// first successful log-on, after which it is wiped.
  virtual bool HoldsPassword(std::string_view pUserName) = 0;
};

/// The user groups of accounts, kept one hour.
class IUserGroupCache {
public:
  static constexpr TGuid IID{"{A8F02482-519C-4AB3-A22D-C84DA7B8DAEE}"};
  using TGroupList = std::shared_ptr<const std::vector<std::string>>;
  virtual ~IUserGroupCache() = default;
  /// The group names of the account (shared: it stays valid however long the
  /// caller holds it); nullptr when the account is unknown or lives in a
  /// domain no directory answers for (neither is cached).
  virtual TGroupList GetGroups(std::string_view pUserName) = 0;
  /// Whether a group name matches the pattern (* and ?, case ignored).
  virtual bool IsInGroup(std::string_view pUserName, std::string_view pGroupPattern) = 0;
  /// Whether any pattern matches, tried in order.
  virtual bool IsInGroup(std::string_view pUserName,
                         const std::vector<std::string>& pGroupPatterns) = 0;
};

/// Searches a directory (LDAP): base path, filter, one attribute; rows of
/// values read "attribute=value". Raises EADSISearchException on failure.
class IDirectorySearch {
public:
  virtual ~IDirectorySearch() = default;
  virtual std::vector<std::vector<std::string>>
  Search(std::string_view pBasePath, std::string_view pFilter, std::string_view pAttribute) = 0;
};

/// A value escaped for an LDAP search filter (RFC 4515): "*", "(", ")", "\"
/// and NUL become "\2a", "\28", "\29", "\5c" and "\00". Pure.
std::string EscapeLdapFilterValue(std::string_view pValue);
/// The filter template with each "%s" replaced by the escaped value. Pure.
std::string FormatLdapFilter(std::string_view pTemplate, std::string_view pValue);

/// Questions about accounts. Thread-safe throughout.
class TUser {
public:
  using TUserInfoCache =
      TConcurrentCache<std::string, TUserInfoRecord, TIStringHash, TIStringEqual>;

  /// The account the calling thread acts as (no domain); empty when unknown.
  static std::string GetLoggedOnUser();
  /// The domain of the process's account: this computer's host name.
  static std::string GetLoggedOnUserDomainName();
  /// Full name (the GECOS field up to its first comma) and comment (the rest
  /// of it) of the account named by the text after the last backslash. False
  /// and an empty record on failure, the code left as the thread's last error.
  static bool GetUserInfoFromSystem(std::string_view pUserName, TUserInfoRecord& pUserInfo);
  /// Cached for five minutes (an unknown account too; a failure to read the
  /// databases is not cached). The name itself when the full name is empty.
  static std::string GetUserFullName(std::string_view pUserName);
  /// Cached as GetUserFullName; empty when unknown.
  static std::string GetUserComment(std::string_view pUserName);
  /// Uncached; empty on failure; EInvalidArgumentValue outside the enumeration.
  static std::string GetUserExtendedInfo(std::string_view pUserName, TExtendedUserInfo pInfo);
  /// Replaces pGroups with the user's groups; untouched when there are none.
  static void GetAllGroups(std::string_view pUserName, std::vector<std::string>& pGroups);
  static bool IsInGroup(std::string_view pUserName, std::string_view pGroupName);
  static bool IsInGroup(std::string_view pUserName, const std::vector<std::string>& pGroupNames);
  static bool IsLoggedOnInGroup(std::string_view pGroupName);
  static bool IsLoggedOnInGroup(const std::vector<std::string>& pGroupNames);
  /// Whether the directory lists the user among the domain's administrators;
  /// false whenever no directory answers.
  static bool IsDomainAdmin(std::string_view pUserName);
  static bool IsSID(std::string_view pString) noexcept { return IsSidText(pString); }

  /// Registers run-as credentials. The password is taken into protected memory
  /// and pPassword wiped. pServers lists the only servers network paths may be
  /// connected to with them (none: never sent anywhere). A second supply of
  /// the same account keeps the first. Returns 0.
  static uint32_t SupplyUser(std::string_view pUserName, std::string& pPassword,
                             const std::vector<std::string>& pServers = {});
  /// The same, then GetUserToken of the account.
  static uint32_t SupplyUser(std::string_view pUserName, std::string& pPassword,
                             const std::vector<std::string>& pServers,
                             std::shared_ptr<TUserToken>& pUserToken);
  /// Makes the calling thread act with the token through pScope until it ends.
  /// With pRequestBackupPrivilege the backup privilege is enabled in the token
  /// (a refusal is logged and the log-on goes on). 0; ERROR_PRIVILEGE_NOT_HELD
  /// when this process may not change a thread's identity;
  /// ERROR_INVALID_PARAMETER without token; ERROR_INVALID_FUNCTION when pScope
  /// is already active.
  static uint32_t LogOn(const std::shared_ptr<TUserToken>& pUserToken, bool pRequestBackupPrivilege,
                        TImpersonation& pScope);
  /// Makes the calling thread act as one of the supplied accounts, through
  /// pScope, or connects pPath with an account's credentials when pPath names
  /// one of that account's servers. 0 when the thread already acts as a
  /// supplied account or now does (or the path is connected); else the last
  /// code (ERROR_LOGON_FAILURE when no account was supplied).
  static uint32_t LogOn(bool pRequestBackupPrivilege, std::string_view pPath,
                        TImpersonation& pScope);
  /// Ends the calling thread's innermost impersonation. 0, or the code of a
  /// step that failed.
  static uint32_t LogOff();

  static std::shared_ptr<IUserTokenCache> GetLogonUserTokenCache();
  static std::shared_ptr<IUserGroupCache> GetUserGroupCache();
  static std::shared_ptr<TUserInfoCache> GetUserCache();

  /// Installs the network connector and the directory search (nullptr: none).
  static void SetNetworkConnector(std::shared_ptr<INetworkCredentialConnector> pConnector);
  static void SetDirectorySearch(std::shared_ptr<IDirectorySearch> pSearch);
  /// Drops the supplied accounts and every cache, wiping passwords and
  /// disconnecting remembered paths. For the program's end and for tests.
  static void ResetForTesting();
};

} // namespace norvane
