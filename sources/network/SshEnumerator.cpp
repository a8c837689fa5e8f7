#include "sources/network/SshEnumerator.h"

#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/ProgramModule.h"
#include "services/Progress.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"
#include "sources/detail/SshModule.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <strings.h>
#include <unistd.h>

namespace norvane {
namespace {

using detail::ISshModule;
using detail::TSshEntry;
using detail::TSshEntryType;
using detail::TSshFailure;
using detail::TSshFailureKind;
using detail::TSshTarget;

// Loads the module on first use; the static reference makes that happen once even when several
// threads arrive together. If loading throws, the static stays uninitialised and the next call
// tries again.
const ISshModule& SshModule() {
  static const ISshModule& sModule = ProgramModuleInterface<ISshModule>(
      detail::cSshModuleFile, detail::cSshModuleEntry, detail::cSshModuleVersion);
  return sModule;
}

constexpr std::string_view cScheme = "ssh://";

/// A path part with its %XX escapes decoded: the enumerator factory hands
/// URL paths on in their escaped form.
std::string Unescaped(std::string_view pPart) {
  std::string result;
  result.reserve(pPart.size());
  auto hex = [](char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
  };
  // Decodes once, from left to right: "a%20b" gives 2 * 16 + 0 = 32, a space, and "%2520" becomes
  // "%20", not a space. The result may hold a slash or a zero byte, so the caller has to check it
  // after decoding.
  for (size_t i = 0; i < pPart.size(); ++i) {
    // An escape counts only with two hex digits behind the percent sign; a cut or malformed one
    // such as "%2" or "%zz" is kept as it stands.
    if (pPart[i] == '%' && i + 2 < pPart.size() && hex(pPart[i + 1]) >= 0 &&
        hex(pPart[i + 2]) >= 0) {
      result += static_cast<char>(hex(pPart[i + 1]) * 16 + hex(pPart[i + 2]));
      i += 2;
    } else {
      result += pPart[i];
    }
  }
  return result;
}

// Judges a single name, both for parts of a parsed path and for the name of an upload. Refusing
// "." and ".." keeps a path from climbing out of the folder it names, and a zero byte would end
// the text early in a C interface. A slash is not looked for here; callers test for it themselves.
bool ValidPart(std::string_view pPart) {
  return !pPart.empty() && pPart != "." && pPart != ".." &&
         pPart.find('\0') == std::string_view::npos;
}

// For a bracketed address the first character outside the allowed set must be the closing bracket
// at the very end: in "[::1]" it is found at index 4 = 5 - 1, while "[::1]x]" stops at 4 instead
// of 6 and is refused. "[]" fails the size test.
bool ValidHost(std::string_view pHost) {
  if (pHost.empty() || pHost.front() == '-')
    return false;
  // An IPv6 address in brackets, or a name or IPv4 address.
  if (pHost.front() == '[')
    return pHost.size() > 2 && pHost.back() == ']' &&
           pHost.find_first_not_of("0123456789abcdefABCDEF:.", 1) == pHost.size() - 1;
  // The unsigned char keeps the argument of isalnum in its valid range and lets bytes from 0x80
  // up, as in UTF-8 names, pass the comparison. A colon is refused here, so an IPv6 address needs
  // its brackets.
  return std::all_of(pHost.begin(), pHost.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80;
  });
}

/// The keys the user accepted for this run, by "host:port".
std::mutex sAcceptedLock;
// The map is created on first use, inside the function. Callers must hold sAcceptedLock for as
// long as they use the reference or an iterator into the map.
std::map<std::string, std::string>& AcceptedKeys() { // Guarded by sAcceptedLock.
  static std::map<std::string, std::string> sKeys;
  return sKeys;
}

// Names the server in the key prompt and is the key of AcceptedKeys. The user is left out, so a
// host key accepted once for this run holds for other accounts on the same host and port.
std::string ServerName(const TSshLocation& pServer) {
  return pServer.Port && pServer.Port != 22 ? pServer.Host + ":" + std::to_string(pServer.Port)
                                            : pServer.Host;
}

/// The URL the credentials of a server are kept under.
TURL CredentialUrlOf(const TSshLocation& pServer) {
  // Lookup, Refused and Accepted all start from this URL, so they speak of the same server entry;
  // a default port stays 0 here as in the location.
  TURL url = TURL::Empty();
  url.Protocol = "ssh";
  url.Host = pServer.Host;
  url.Port = pServer.Port;
  url.Username = pServer.User;
  return url;
}

/// The user's ssh folder: $HOME/.ssh, as the desktop session sets it.
std::string SshFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/.ssh" : std::string();
}

// Without a registered prompt this gives nullptr, and OpenLocked then refuses an unknown host key
// instead of accepting it silently.
std::shared_ptr<ISshHostKeyPrompt> HostKeyPrompt() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<ISshHostKeyPrompt>())
    return nullptr;
  return container.Resolve<ISshHostKeyPrompt>();
}

/// The login helper's prompt, where the program has one: new credentials
/// into pURL. False when there is no helper; raises EOSError 1223 when the
/// user cancels.
bool AskForCredentials(TURL& pURL) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IUserLoginHelper>())
    return false;
  std::shared_ptr<IUserLoginHelper> helper = container.Resolve<IUserLoginHelper>();
  if (!helper)
    return false;
  helper->Authenticate(pURL, true);
  return true;
}

// Logs the failure and then throws in every case, so callers may end on it without a return value.
// pShownPath is the path as the user knows it, not the resolved path on the server.
[[noreturn]] void Raise(const TSshFailure& pFailure, const std::string& pShownPath) {
  TDebug::Log(fmt::format("SSH: \"{}\" failed: {} ({})", pShownPath, pFailure.Reason,
                          static_cast<int>(pFailure.Kind)));
  switch (pFailure.Kind) {
  case TSshFailureKind::Unreachable:
    throw EOSError(FormatPlaceholders2(Translate("The SSH server of \"{0}\" cannot be reached: {1}."),
                                       pShownPath, pFailure.Reason),
                   ERROR_BAD_NETPATH);
  case TSshFailureKind::HostKeyChanged:
    throw EOSError(
        FormatPlaceholders2(
            Translate("The SSH server of \"{0}\" shows another key than the one known_hosts holds "
                      "for it (now {1}). Someone may be listening in, or the server was set up "
                      "again: the connection was refused. Remove the old key from known_hosts "
                      "only when the server's administrator confirms the new one."),
            pShownPath, pFailure.Fingerprint),
        ERROR_ACCESS_DENIED);
  case TSshFailureKind::HostKeyUnknown:
    throw EOSError(FormatPlaceholders2(
                       Translate("The key of the SSH server of \"{0}\" is not known ({1}) and was "
                                 "not accepted: the connection was refused."),
                       pShownPath, pFailure.Fingerprint),
                   1223);
  case TSshFailureKind::SignInRefused:
    throw EOSError(FormatPlaceholders1(
                       Translate("The SSH server of \"{0}\" refused the sign-in: the user name or "
                                 "password is incorrect, or none of your keys is accepted."),
                       pShownPath),
                   1244);
  case TSshFailureKind::NotFound:
    throw EOSError(FormatPlaceholders1(Translate("\"{0}\" does not exist on its SSH server."),
                                       pShownPath),
                   ERROR_PATH_NOT_FOUND);
  case TSshFailureKind::AccessDenied:
    throw EOSError(FormatPlaceholders1(Translate("Access to \"{0}\" was denied by its SSH server."),
                                       pShownPath),
                   ERROR_ACCESS_DENIED);
  case TSshFailureKind::Cancelled:
    throw EOSError("Operation cancelled.", ERROR_CANCELLED);
  case TSshFailureKind::Exists:
    throw EOSError(
        FormatPlaceholders1(Translate("The destination already exists: \"{0}\"."), pShownPath),
        ERROR_FILE_EXISTS);
  // Takes the kinds without a case of their own; the module's reason goes into the message because
  // the kind says nothing more exact.
  default:
    throw EOSError(FormatPlaceholders2(Translate("\"{0}\" cannot be read: {1}."), pShownPath,
                                       pFailure.Reason),
                   ERROR_GEN_FAILURE);
  }
}

/// The path of an item on its server: its full path when it is an ssh one.
std::string FullPathOf(const std::shared_ptr<IHierarchicalBase>& pItem) {
  // A null item is refused here, before anything is asked of the server. Whether the path belongs
  // to an SSH server is checked later, by LocationOf.
  if (!pItem)
    throw EOSError(Translate("No item was given."), ERROR_INVALID_PARAMETER);
  return pItem->GetFullPath();
}

} // namespace

// --- Paths -------------------------------------------------------------------------

std::string TSshLocation::ServerPath() const {
  return std::string(cScheme) + (User.empty() ? "" : User + "@") + Host +
         (Port && Port != 22 ? ":" + std::to_string(Port) : "");
}

std::string TSshLocation::FullPath() const {
  return Path == "/" ? ServerPath() : ServerPath() + Path;
}

std::optional<TSshLocation> ParseSshPath(std::string_view pPath, bool pEscaped) {
  if (pPath.size() < cScheme.size() ||
      strncasecmp(pPath.data(), cScheme.data(), cScheme.size()) != 0)
    return std::nullopt;
  std::string_view rest = pPath.substr(cScheme.size());
  const size_t end = rest.find('/');
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  TSshLocation location;
  // The last '@' separates the user from the host, so a user name may itself contain one:
  // "a@b@box" is user "a@b" on host box.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    // A password written into the location is not taken: it would be kept
    // in the settings with the location.
    const std::string_view user = authority.substr(0, at);
    location.User = std::string(user.substr(0, user.find(':')));
    authority = authority.substr(at + 1);
    // The explicit length 3 makes the zero byte part of the searched set; without it the set would
    // end before that byte.
    if (location.User.empty() || location.User.find_first_of("/\\\0", 0, 3) != std::string::npos)
      return std::nullopt;
  }
  const size_t colon = authority.rfind(':');
  // A colon with a ']' somewhere after it belongs to a bracketed address and starts no port:
  // "[::1]" has none, while "[::1]:2222" has port 2222.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // At most five digits reach stoi, so the largest value is 99999 and cannot overflow; the range
    // test after it refuses 0 and anything above 65535.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const int number = std::stoi(std::string(port));
    if (number <= 0 || number > 65535)
      return std::nullopt;
    location.Port = number == 22 ? 0 : static_cast<uint16_t>(number);
    authority = authority.substr(0, colon);
  }
  if (!ValidHost(authority))
    return std::nullopt;
  location.Host = std::string(authority);
  std::string path;
  while (!rest.empty()) {
    while (rest.starts_with("/"))
      rest.remove_prefix(1);
    if (rest.empty())
      break;
    const size_t next = rest.find('/');
    const std::string part =
        pEscaped ? Unescaped(rest.substr(0, next)) : std::string(rest.substr(0, next));
    // Checked after decoding, so "%2E%2E" is refused as ".." and "%2F" cannot smuggle a separator
    // into a name.
    if (!ValidPart(part) || part.find('/') != std::string::npos)
      return std::nullopt;
    path += '/';
    path += part;
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
  }
  // The path begins with a slash and ends with one only when it is the root. Code that appends a
  // name or compares with "/" relies on this form.
  location.Path = path.empty() ? "/" : path;
  return location;
}

// --- TSshConnection ----------------------------------------------------------------

namespace {
std::mutex sConnectionsLock;
std::map<std::string, std::weak_ptr<TSshConnection>>& Connections() { // Guarded by sConnectionsLock.
  static std::map<std::string, std::weak_ptr<TSshConnection>> sConnections;
  return sConnections;
}
} // namespace

TSshConnection::TSshConnection(TSshLocation pServer)
    : fServer([&] {
        // A connection stands for a whole server, so the folder of the location it was first asked
        // for is dropped.
        pServer.Path = "/";
        return std::move(pServer);
      }()) {}

TSshConnection::~TSshConnection() = default;

// Connections are shared by user, host and port. The map holds weak pointers, so a connection
// lives as long as someone uses it, and an expired slot is filled again on the next request.
// Creating one does not contact the server, so sConnectionsLock is held only briefly.
std::shared_ptr<TSshConnection> TSshConnection::ForLocation(const TSshLocation& pLocation) {
  TSshLocation server = pLocation;
  server.Path = "/";
  const std::string key = server.ServerPath();
  std::lock_guard lock(sConnectionsLock);
  std::weak_ptr<TSshConnection>& slot = Connections()[key];
  std::shared_ptr<TSshConnection> connection = slot.lock();
  if (!connection) {
    connection = std::make_shared<TSshConnection>(server);
    slot = connection;
  }
  return connection;
}

// Clears the two maps one after the other, without ever holding both locks. Connections still in
// use keep their session with their holders; later calls of ForLocation create new ones, and keys
// accepted for this run are no longer known to them.
void TSshConnection::ForgetAll() {
  {
    std::lock_guard lock(sConnectionsLock);
    Connections().clear();
  }
  std::lock_guard lock(sAcceptedLock);
  AcceptedKeys().clear();
}

// Signs in and sets fSession. The caller must hold fLock through pLock and have no session; the
// lock is held again on return and when an exception leaves, but it is released while the user is
// asked. The loop tries again with what was learned from each failure, and asks for the host key
// and for credentials at most once each per call.
void TSshConnection::OpenLocked(std::unique_lock<std::mutex>& pLock, const std::string& pShownPath) {
  TSshTarget target;
  target.Host = fServer.Host;
  target.Port = fServer.Port;
  target.SshFolder = SshFolder();
  TURL credentials = CredentialUrlOf(fServer);
  // Stored credentials win over the user named in the location; with none stored, the sign-in is
  // tried with that user and no password.
  if (TCredentialStore::Instance()->TryGetPasswordAndUser(credentials)) {
    target.User = credentials.Username;
    target.Password = credentials.Password;
  } else {
    target.User = fServer.User;
  }
  const std::string server = ServerName(fServer);
  {
    // sAcceptedLock is taken while fLock is held. Keep to that order: taking fLock under
    // sAcceptedLock could deadlock with this.
    std::lock_guard lock(sAcceptedLock);
    if (auto it = AcceptedKeys().find(server); it != AcceptedKeys().end())
      target.AcceptedFingerprint = it->second;
  }
  bool askedKey = false, askedPassword = false;
  for (;;) {
    TSshFailure failure;
    fSession = SshModule().Open(target, failure);
    if (fSession)
      break;
    // The user is asked without the lock: the GUI thread that answers may
    // itself wait for this connection meanwhile.
    auto askUnlocked = [&](auto pAsk) {
      // The lock is taken back on both ways out, since the code after the question reads fSession
      // and the caller goes on under the lock. Another thread may have connected in between, so
      // fSession has to be looked at again after each question.
      pLock.unlock();
      try {
        auto answer = pAsk();
        pLock.lock();
        return answer;
      } catch (...) {
        pLock.lock();
        throw;
      }
    };
    // Applies only when the fingerprint differs from the one just tried; otherwise the same
    // refused key would be tried again without end. The block also releases sAcceptedLock before
    // the user is asked below.
    if (failure.Kind == TSshFailureKind::HostKeyUnknown &&
        target.AcceptedFingerprint != failure.Fingerprint) {
      // Accepted for this run on another thread while this one connected.
      std::lock_guard lock(sAcceptedLock);
      if (auto it = AcceptedKeys().find(server);
          it != AcceptedKeys().end() && it->second == failure.Fingerprint) {
        target.AcceptedFingerprint = failure.Fingerprint;
        continue;
      }
    }
    // A missing prompt, a Cancel answer or a second unknown key in the same call all fall through
    // to Raise, which reports the connection as refused.
    if (failure.Kind == TSshFailureKind::HostKeyUnknown && !askedKey) {
      askedKey = true;
      if (std::shared_ptr<ISshHostKeyPrompt> prompt = HostKeyPrompt()) {
        const TSshHostKeyAnswer answer = askUnlocked([&] {
          return prompt->AskUnknownHostKey(server, failure.KeyType, failure.Fingerprint);
        });
        if (fSession)
          break; // another thread connected meanwhile
        if (answer != TSshHostKeyAnswer::Cancel) {
          // Only this key: another one shown on the next connection is asked about again.
          target.AcceptedFingerprint = failure.Fingerprint;
          // AcceptAlways is left to the module through this flag, while AcceptOnce goes into
          // AcceptedKeys, where it lasts until ForgetAll or the end of the process.
          target.RememberAcceptedKey = answer == TSshHostKeyAnswer::AcceptAlways;
          if (answer == TSshHostKeyAnswer::AcceptOnce) {
            std::lock_guard lock(sAcceptedLock);
            AcceptedKeys()[server] = failure.Fingerprint;
          }
          continue;
        }
      }
    }
    if (failure.Kind == TSshFailureKind::SignInRefused) {
      // What the server refused, as the store knows it: typed and never
      // accepted, it is forgotten (a saved password stays).
      TURL refused = CredentialUrlOf(fServer);
      refused.Username = target.User;
      refused.Password = target.Password;
      TCredentialStore::Instance()->Refused(refused);
      // A second refusal passes through Refused above as well, so a mistyped password is reported
      // to the store before Raise ends the call. Without a login helper the first refusal already
      // ends it; a cancelled prompt leaves as an exception.
      if (!askedPassword) {
        askedPassword = true;
        TURL asked = refused;
        if (askUnlocked([&] { return AskForCredentials(asked); })) {
          if (fSession)
            break;
          target.User = asked.Username;
          target.Password = asked.Password;
          continue;
        }
      }
    }
    Raise(failure, pShownPath);
  }
  // A sign-in without a password, such as one by key, has nothing to save. A problem while saving
  // is only logged, because the session itself is usable.
  if (!target.Password.empty()) {
    // Typed into a page or the prompt and now accepted: saved as asked.
    TURL accepted = CredentialUrlOf(fServer);
    accepted.Username = target.User;
    accepted.Password = target.Password;
    const TCredentialStoreResult kept = TCredentialStore::Instance()->Accepted(accepted);
    if (!kept.Problem.empty())
      TDebug::Log("SSH: " + kept.Problem);
  }
  TSshFailure failure;
  // The start folder of the session is remembered for paths that begin with "/~". Failing to learn
  // it does not fail the connection; Resolve then falls back to ".".
  if (!fSession->Canonical(".", fHome, failure))
    fHome.clear();
}

// Runs one operation with fLock held, so operations of a connection follow one another. pOperation
// must not call back into a method that takes fLock, since the mutex is not recursive, and it may
// run twice, so it has to build its result anew each time.
template <typename F> auto TSshConnection::Run(const std::string& pShownPath, F pOperation) {
  std::unique_lock lock(fLock);
  for (int attempt = 0;; ++attempt) {
    if (!fSession)
      OpenLocked(lock, pShownPath);
    TSshFailure failure;
    auto result = pOperation(*fSession, failure);
    // The failure kind alone decides about success; a false result with kind None is returned as
    // it is. An operation that tolerates a failure therefore has to clear it.
    if (failure.Kind == TSshFailureKind::None)
      return result;
    // A server that dropped an idle connection gets one more.
    if (failure.Kind == TSshFailureKind::Unreachable && attempt == 0) {
      fSession.reset();
      continue;
    }
    Raise(failure, pShownPath);
  }
}

void TSshConnection::Connect(const std::string& pShownPath) {
  std::unique_lock lock(fLock);
  if (!fSession)
    OpenLocked(lock, pShownPath);
}

// Replaces a leading "/~" by the start folder of the session; other paths return unchanged without
// contacting the server. Call it before Run and not inside an operation, because it takes fLock
// itself.
std::string TSshConnection::Resolve(const std::string& pPath, const std::string& pShownPath) {
  if (pPath != "/~" && !pPath.starts_with("/~/"))
    return pPath;
  std::string home;
  {
    // Must come first, since signing in fills fHome. Connect has released fLock when it returns,
    // so the lock can be taken again here.
    Connect(pShownPath);
    std::lock_guard lock(fLock);
    home = fHome;
  }
  if (home.empty())
    home = ".";
  // With home "/home/ann", "/~/docs" becomes "/home/ann" + "/docs". With home "/" the home is left
  // out, giving "/docs" instead of "//docs", while a bare "/~" still gives "/".
  return home == "/" && pPath.size() > 2 ? pPath.substr(2) : home + pPath.substr(2);
}

std::vector<TSshEntry> TSshConnection::List(const std::string& pPath,
                                            const std::string& pShownPath) {
  const std::string path = Resolve(pPath, pShownPath);
  return Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    std::vector<TSshEntry> entries;
    pSession.List(path, entries, pFailure);
    return entries;
  });
}

std::optional<TSshEntry> TSshConnection::Stat(const std::string& pPath,
                                              const std::string& pShownPath) {
  const std::string path = Resolve(pPath, pShownPath);
  return Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    TSshEntry entry;
    if (pSession.Stat(path, entry, pFailure))
      return std::optional<TSshEntry>(entry);
    // A missing entry is an answer and not an error: clearing the failure makes Run return the
    // empty optional instead of raising. Other failures are still raised.
    if (pFailure.Kind == TSshFailureKind::NotFound)
      pFailure = {};
    return std::optional<TSshEntry>();
  });
}

void TSshConnection::Download(const std::string& pPath, const std::string& pLocalPath,
                              const std::string& pShownPath) {
  const std::string path = Resolve(pPath, pShownPath);
  // Whoever follows the download sees its pieces, and may stop it.
  const TContentTransfer::TMoved moved = TContentTransfer::Current();
  Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    return pSession.Download(path, pLocalPath, moved, pFailure);
  });
}

void TSshConnection::Upload(const std::string& pLocalPath, const std::string& pPath,
                            bool pReplace, const std::string& pShownPath) {
  const std::string path = Resolve(pPath, pShownPath);
  const TContentTransfer::TMoved moved = TContentTransfer::Current();
  Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    const bool sent = pSession.Upload(pLocalPath, path, pReplace, moved, pFailure);
    // A stopped upload leaves no part of the file on the server.
    if (pFailure.Kind == TSshFailureKind::Cancelled) {
      // The clean-up reports into a failure of its own, so Run still sees Cancelled and raises
      // that, whatever becomes of the removal.
      TSshFailure ignored;
      if (!pSession.Remove(path, ignored))
        TDebug::Log("SSH: the part of a cancelled upload stays: " + pShownPath + ": " +
                    ignored.Reason);
    }
    return sent;
  });
}

void TSshConnection::Remove(const std::string& pPath, const std::string& pShownPath) {
  const std::string path = Resolve(pPath, pShownPath);
  Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    return pSession.Remove(path, pFailure);
  });
}

void TSshConnection::Rename(const std::string& pFrom, const std::string& pTo,
                            const std::string& pShownPath) {
  // Both paths are resolved before Run takes the lock. A failure on either of them is reported
  // under the one pShownPath.
  const std::string from = Resolve(pFrom, pShownPath), to = Resolve(pTo, pShownPath);
  Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    return pSession.Rename(from, to, pFailure);
  });
}

// Creates the folder together with its missing parents: for "/srv/a/b" the parts are "/srv",
// "/srv/a" and "/srv/a/b", the last one when no further slash is found. The search starts at index
// 1 so that the leading slash yields no empty part.
void TSshConnection::MakeFolders(const std::string& pPath, const std::string& pShownPath) {
  const std::string path = Resolve(pPath, pShownPath);
  Run(pShownPath, [&](detail::ISshSession& pSession, TSshFailure& pFailure) {
    // From the top down; what exists already is fine when it is a folder.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
      const std::string part = path.substr(0, slash);
      if (!part.empty() && !pSession.MakeFolder(part, pFailure)) {
        if (pFailure.Kind != TSshFailureKind::Exists)
          return false;
        TSshEntry entry;
        TSshFailure statFailure;
        // If something other than a folder stands in the way, pFailure still says Exists and Run
        // raises it. The separate statFailure keeps that reason from being overwritten.
        if (!pSession.Stat(part, entry, statFailure) || entry.Type != TSshEntryType::Folder)
          return false;
        // Without this, an existing parent folder would count as a failure once the loop is
        // through.
        pFailure = {};
      }
      if (slash == std::string::npos)
        return true;
    }
  });
}

// --- TSshEnumerator ----------------------------------------------------------------

TSshEnumerator::TSshEnumerator(std::shared_ptr<TSshConnection> pConnection,
                               TSshLocation pLocation, THierarchicalEnumeratorOptions pOptions)
    : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fConnection(std::move(pConnection)),
      fLocation(std::move(pLocation)) {}

std::shared_ptr<TSshEnumerator>
TSshEnumerator::CreateForPath(const std::string& pPath,
                              const THierarchicalEnumeratorOptions& pOptions) {
  // The factory hands a URL on in its escaped form.
  std::optional<TSshLocation> location = ParseSshPath(pPath, true);
  if (!location)
    return nullptr;
  // The move is safe beside ForLocation in the same call: std::move is only a cast here, and the
  // location is emptied inside make_shared, after both arguments have been evaluated.
  return std::make_shared<TSshEnumerator>(TSshConnection::ForLocation(*location),
                                          std::move(*location), pOptions);
}

bool TSshEnumerator::Next() {
  // The cursor is given the way to fetch the list, so creating an enumerator does not contact the
  // server; connecting, prompts and their exceptions can come out of this call.
  return fCursor.Next([this] { return fConnection->List(fLocation.Path, fLocation.FullPath()); });
}

// Both have to be reset: the base takes the new flags, and the cursor gives up its position.
void TSshEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
  fCursor.Reset();
}

const TSshEntry* TSshEnumerator::Current() const {
  return fCursor.Current();
}

// Without a current entry the getters answer with an empty or zero value instead of failing.
std::string TSshEnumerator::GetObjectName() {
  const TSshEntry* entry = Current();
  return entry ? entry->Name : std::string();
}

// The flags add up: a file ".profile" with permissions 0444 gives 0x2 | 0x1 = 0x3. A link is
// marked as such and not as a folder, even if it leads to one.
TAttributes TSshEnumerator::GetAttributes() {
  const TSshEntry* entry = Current();
  if (!entry)
    return 0;
  TAttributes attributes = 0;
  if (entry->Type == TSshEntryType::Folder)
    attributes |= 0x10;
  else if (entry->Type == TSshEntryType::Link)
    attributes |= 0x400; // a reparse point, as links of the local file system
  if (!entry->Name.empty() && entry->Name.front() == '.')
    attributes |= 0x2;
  // True when no write bit is set for owner, group or others, which says nothing about the
  // signed-in user in particular. Permissions of 0 are left out of the test.
  if (entry->Permissions && (entry->Permissions & 0222) == 0)
    attributes |= 0x1;
  // 0x80 stands alone: it is returned only when no other flag applies.
  return attributes == 0 ? 0x80 : attributes;
}

int64_t TSshEnumerator::GetSize() {
  const TSshEntry* entry = Current();
  // Folders and links report 0, whatever size the server gave for them.
  return entry && entry->Type == TSshEntryType::File ? static_cast<int64_t>(entry->Size) : 0;
}

TVellFileTime TSshEnumerator::GetLastChangeDate() {
  const TSshEntry* entry = Current();
  // Zero seconds count as no time given, so the empty time is returned and not the start of 1970.
  return entry && entry->ModifiedSeconds
             ? TVellFileTime::FromUnixTime(entry->ModifiedSeconds, entry->ModifiedNanoseconds)
             : TVellFileTime();
}

TVellFileTime TSshEnumerator::GetLastAccessDate() {
  const TSshEntry* entry = Current();
  return entry && entry->AccessedSeconds
             ? TVellFileTime::FromUnixTime(entry->AccessedSeconds, entry->AccessedNanoseconds)
             : TVellFileTime();
}

std::string TSshEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_DisplayPath))
    return GetFullPath();
  return TBaseHierarchicalEnumeratorUnix::GetFormattedString(pColumn);
}

std::shared_ptr<IHierarchicalEnumerator> TSshEnumerator::GetChildHierarchicalEnumerator() {
  const TSshEntry* entry = Current();
  if (!entry || entry->Type != TSshEntryType::Folder)
    return nullptr;
  TSshLocation child = fLocation;
  // The root contributes nothing, so its child is "/srv" and not "//srv". The child enumerator
  // shares this connection, so going down a tree needs no new sign-in.
  child.Path = (child.Path == "/" ? "" : child.Path) + "/" + entry->Name;
  return std::make_shared<TSshEnumerator>(fConnection, std::move(child), GetChildOptions());
}

// --- TSshRemoteStorageService ------------------------------------------------------

TSshRemoteStorageService::TSshRemoteStorageService(const TSshLocation& pServer)
    : TBaseRemoteStorageService(CredentialUrlOf(pServer)), fServer([&] {
        TSshLocation server = pServer;
        server.Path = "/";
        return server;
      }()),
      fConnection(TSshConnection::ForLocation(pServer)) {}

std::shared_ptr<TSshRemoteStorageService>
TSshRemoteStorageService::ForLocation(const std::string& pPath) {
  std::optional<TSshLocation> location = ParseSshPath(pPath);
  if (!location)
    return nullptr;
  location->Path = "/";
  static std::mutex sLock;
  static std::map<std::string, std::weak_ptr<TSshRemoteStorageService>> sServices; // Guarded by sLock.
  std::lock_guard lock(sLock);
  // Kept like the connections: one service per user, host and port for as long as someone holds
  // it. The path was set to "/" above, so locations in different folders share it.
  std::weak_ptr<TSshRemoteStorageService>& slot = sServices[location->ServerPath()];
  std::shared_ptr<TSshRemoteStorageService> service = slot.lock();
  if (!service) {
    service = std::make_shared<TSshRemoteStorageService>(*location);
    slot = service;
  }
  return service;
}

void TSshRemoteStorageService::PerformAuthentication(TURL&) {
  // Does nothing when a session is already open. The URL is not used, as the connection takes its
  // credentials from the store or the prompt.
  fConnection->Connect(fServer.ServerPath());
}

std::shared_ptr<IUserLoginHelper> TSshRemoteStorageService::GetUserLoginHelper() {
  // The connection asks for a password itself, and only once the server
  // refused the keys, the agent and what is stored: a prompt before the
  // server is contacted would ask in vain where a key signs in.
  return nullptr;
}

TSshLocation TSshRemoteStorageService::LocationOf(const std::string& pFullPath) const {
  std::optional<TSshLocation> location = ParseSshPath(pFullPath);
  // Host and port decide, and the user in the path is not compared; the operation runs over this
  // service's own connection. The host is compared letter by letter, so "Box" and "box" count as
  // different servers.
  if (!location || location->Host != fServer.Host || location->Port != fServer.Port)
    throw EOSError(FormatPlaceholders1(Translate("\"{0}\" is not a path of this SSH server."),
                                       TURL::StripCredentials(pFullPath)),
                   ERROR_INVALID_PARAMETER);
  return *location;
}

std::string TSshRemoteStorageService::RemotePathOf(const std::string& pFullPath) {
  return LocationOf(pFullPath).Path;
}

void TSshRemoteStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) {
  const std::string path = FullPathOf(pItem);
  const std::string remote = RemotePathOf(path);
  if (remote == "/" || remote == "/~")
    throw EOSError(FormatPlaceholders1(Translate("\"{0}\" cannot be deleted."), path),
                   ERROR_ACCESS_DENIED);
  fConnection->Remove(remote, path);
}

void TSshRemoteStorageService::Upload(const std::string& pLocalFilePath,
                                      const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  UploadFile(pLocalFilePath, pTargetFolder, false);
}

bool TSshRemoteStorageService::UploadFile(const std::string& pLocalFilePath,
                                          const std::shared_ptr<IHierarchicalBase>& pTargetFolder,
                                          bool pReplace) {
  const std::string name = std::filesystem::path(pLocalFilePath).filename().string();
  // A local path that ends in a slash has an empty file name and is refused here, before the
  // server is contacted.
  if (!ValidPart(name) || name.find('/') != std::string::npos)
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."), name),
                   ERROR_INVALID_NAME);
  const std::string folder = FullPathOf(pTargetFolder);
  std::string remote = RemotePathOf(folder);
  // The root is left out so that the name does not follow two slashes. A folder "/~" gives
  // "/~/name", which the connection resolves.
  remote = (remote == "/" ? "" : remote) + "/" + name;
  fConnection->Upload(pLocalFilePath, remote, pReplace,
                      TBaseHierarchicalEnumerator::IncludeTrailingSlash(folder) + name);
  return true;
}

void TSshRemoteStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                        const std::string& pLocalFilePath) {
  const std::string path = FullPathOf(pItem);
  const std::string remote = RemotePathOf(path);
  const std::filesystem::path target(pLocalFilePath);
  std::error_code error;
  // The error is not looked at: if the folder could not be created, mkstemp below fails and
  // raises.
  if (target.has_parent_path())
    std::filesystem::create_directories(target.parent_path(), error);
  // Into a file beside the target, which takes its place only when whole.
  std::string temporary =
      (target.parent_path() / ("." + target.filename().string() + ".part-XXXXXX")).string();
  // mkstemp replaces the X characters in the string itself and creates the file, so the name is
  // unique and already taken when the descriptor is closed. The download then opens it by name.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."),
                                       pLocalFilePath),
                   ERROR_ACCESS_DENIED);
  ::close(fd);
  try {
    fConnection->Download(remote, temporary, path);
  } catch (...) {
    std::filesystem::remove(temporary, error);
    throw;
  }
  // Both names lie in the same folder, so this is a rename that replaces an existing target in one
  // step. Until then an older file at the target stays untouched, also when the download fails or
  // is cancelled.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."),
                                       pLocalFilePath),
                   ERROR_ACCESS_DENIED);
  }
}

// Copies through this machine: a file is downloaded to a temporary file and uploaded again, a
// folder is copied entry by entry. Each call on the connection takes and releases its lock, so the
// recursion does not block itself. A failure part-way ends the copy, and what was already copied
// stays.
void TSshRemoteStorageService::Copy(const std::string& pSource,
                                    const std::string& pTargetFullPath) {
  const std::string from = RemotePathOf(pSource), to = RemotePathOf(pTargetFullPath);
  std::optional<TSshEntry> entry = fConnection->Stat(from, pSource);
  // The connection reports a missing entry as an empty result; raising here gives it the same
  // message as other missing paths and ensures that entry is set below.
  if (!entry)
    Raise(TSshFailure{TSshFailureKind::NotFound, {}, {}, {}}, pSource);
  if (entry->Type == TSshEntryType::Folder) {
    // Accepts a target folder that exists already, so its contents are merged; files below it are
    // uploaded with pReplace false.
    fConnection->MakeFolders(to, pTargetFullPath);
    for (const TSshEntry& child : fConnection->List(from, pSource))
      Copy(TBaseHierarchicalEnumerator::IncludeTrailingSlash(pSource) + child.Name,
           TBaseHierarchicalEnumerator::IncludeTrailingSlash(pTargetFullPath) + child.Name);
    return;
  }
  std::string temporary = (std::filesystem::temp_directory_path() / "norvane-ssh-XXXXXX").string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    throw EOSError(FormatPlaceholders1(Translate("The name \"{0}\" cannot be written."), temporary),
                   ERROR_ACCESS_DENIED);
  ::close(fd);
  std::error_code error;
  try {
    fConnection->Download(from, temporary, pSource);
    fConnection->Upload(temporary, to, false, pTargetFullPath);
  } catch (...) {
    std::filesystem::remove(temporary, error);
    throw;
  }
  // Reached after a successful upload; the handler above removes the temporary file on failure. A
  // removal that fails is ignored, since the copy itself is done.
  std::filesystem::remove(temporary, error);
}

void TSshRemoteStorageService::Rename(const std::string& pSource,
                                      const std::string& pTargetFullPath) {
  // Both paths must belong to this server, or RemotePathOf raises before anything is renamed.
  // Failures are shown under the source path.
  fConnection->Rename(RemotePathOf(pSource), RemotePathOf(pTargetFullPath), pSource);
}

TRemoteItemState TSshRemoteStorageService::Stat(const std::string& pFullPath) {
  TRemoteItemState state;
  std::optional<TSshEntry> entry = fConnection->Stat(RemotePathOf(pFullPath), pFullPath);
  // A missing item is returned as the default state and raises nothing; other failures, such as
  // denied access, come out as EOSError.
  if (!entry)
    return state;
  state.Exists = true;
  state.Folder = entry->Type == TSshEntryType::Folder;
  // Only whole seconds are carried over, and a time of zero leaves ModificationTime as it was
  // constructed.
  if (entry->ModifiedSeconds)
    state.ModificationTime = std::chrono::system_clock::from_time_t(entry->ModifiedSeconds);
  return state;
}

void TSshRemoteStorageService::CreateFolder(const std::string& pFullPath) {
  // Creates missing parents too and succeeds when the folder exists already, as MakeFolders does.
  fConnection->MakeFolders(RemotePathOf(pFullPath), pFullPath);
}

// --- Registration ------------------------------------------------------------------

void RegisterSshEnumerator() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TSshEnumerator>("TSshEnumerator"), true);
}

} // namespace norvane
