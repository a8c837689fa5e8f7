/*
 * Lists servers, shares and folders of an SMB network as items, and carries the sign-in and error
 * handling that share access needs. ParseSmbPath turns a path text into a TSmbLocation, which the
 * share enumerators keep and hand to List; List runs the module call inside RunOnShare, where
 * stored or typed credentials are tried and a lasting failure becomes an EOSError. The network
 * level works differently: BrowseListComputers calls the module directly and only logs failures,
 * and the address range is counted out without asking anyone. Each level builds the enumerator of
 * the next one, from computer to shares to folders. Callers advance with Next before they read an
 * item.
 */
#include "sources/network/NetworkEnumerators.h"

#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/FileMask.h"
#include "foundation/RegExMatcher.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/ProgramModule.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"
#include "sources/RemoteStorage.h"
#include "sources/detail/SmbAccess.h"
#include "sources/detail/SmbModule.h"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <optional>
#include <random>
#include <set>
#include <strings.h>

namespace norvane {
namespace {

using detail::ISmbModule;
using detail::TSmbEntry;
using detail::TSmbEntryType;
using detail::TSmbFailure;
using detail::TSmbTarget;

// The size test comes first because a string_view need not end in a zero byte: strncasecmp must
// not read past its end. An empty prefix matches any text.
bool StartsWithNoCase(std::string_view pText, std::string_view pPrefix) {
  return pText.size() >= pPrefix.size() &&
         strncasecmp(pText.data(), pPrefix.data(), pPrefix.size()) == 0;
}

// The set of forbidden characters is given with its length, 3, because it begins with a zero byte:
// taken as a plain C string it would be empty and forbid nothing. Both delimiters are refused
// whatever the form of the path, so a part can never turn into two when the path is put together
// again.
bool ValidPart(std::string_view pPart) {
  return !pPart.empty() && pPart != "." && pPart != ".." &&
         pPart.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

// Wildcards are refused so that a range or the whole network is never taken for one server. The
// ":" also turns down what is left after a port was cut off, so "a:b:445" fails, and so does an
// IPv6 address.
bool ValidHost(std::string_view pHost) {
  return ValidPart(pHost) && pHost.find_first_of("*?@:") == std::string_view::npos;
}

/// The URL the credentials of a server are kept under: protocol "smb" and
/// the host and port, the user when the location names one.
TURL CredentialUrlOf(const TSmbLocation& pLocation) {
  TURL url = TURL::Empty();
  url.Protocol = "smb";
  url.Host = pLocation.Host;
  url.Port = pLocation.Port;
  url.Username = pLocation.User;
  return url;
}

/// The credentials pTarget signs in with, as a URL of its server.
TURL CredentialUrlOf(const TSmbLocation& pLocation, const TSmbTarget& pTarget) {
  TURL url = CredentialUrlOf(pLocation);
  url.Username = pTarget.User;
  url.Password = pTarget.Password;
  return url;
}

// The lookup works on the URL in place: on success the user and password are read back from it, so
// the store may supply a user the location does not name. Without a stored entry the location's
// user goes out with the password left unset.
TSmbTarget TargetOf(const TSmbLocation& pLocation) {
  TSmbTarget target;
  target.Host = pLocation.Host;
  target.Port = pLocation.Port;
  TURL url = CredentialUrlOf(pLocation);
  if (TCredentialStore::Instance()->TryGetPasswordAndUser(url)) {
    target.User = url.Username;
    target.Password = url.Password;
  } else {
    target.User = pLocation.User;
  }
  return target;
}

// Decides two things: whether RunOnShare tries other credentials, and whether RaiseSmbFailure
// reports 1244. The same errno values can mean that a valid account may not open this one folder,
// so a refusal does not prove a wrong password.
bool IsSignInRefusal(int pErrno) {
  return pErrno == EPERM || pErrno == EACCES;
}

// These failures are about the connection, not the account, so RunOnShare gives up on them at once
// instead of asking for a password.
bool IsUnreachable(int pErrno) {
  return pErrno == ECONNREFUSED || pErrno == EHOSTUNREACH || pErrno == ENETUNREACH ||
         pErrno == ETIMEDOUT || pErrno == EHOSTDOWN || pErrno == ECONNRESET ||
         pErrno == ECONNABORTED || pErrno == EPIPE;
}

/// How often a refused sign-in tries other credentials before the refusal
/// stands: a prompt that keeps answering what is refused (a script, a stuck
/// key) must not hold the listing for ever.
constexpr int cMaxSignInRetries = 5;

/// The login helper's prompt, where the program has one, told what the
/// server refused (pRefused: the user and password tried, or none): the
/// credentials typed, which the helper keeps for this run until a sign-in
/// accepts them. Nothing when there is no helper, no one to ask or the user
/// cancelled (the refusal then stands).
std::optional<TURL> AskForCredentials(const TURL& pRefused) {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IUserLoginHelper>())
    return std::nullopt;
  std::shared_ptr<IUserLoginHelper> helper = container.Resolve<IUserLoginHelper>();
  if (!helper)
    return std::nullopt;
  TURL url = pRefused;
  try {
    // The helper writes the answer into url. Only an EOSError counts as "no answer"; an exception
    // of another type passes through to the caller of the listing.
    helper->Authenticate(url, true);
  } catch (const EOSError& error) {
    TDebug::Log(fmt::format("Sign-in to {} not retried: {}", url.Host, error.what()));
    return std::nullopt;
  }
  // An answer without a user name is treated like a cancelled prompt.
  if (url.Username.empty())
    return std::nullopt;
  // A helper that keeps nothing itself: the listings of this run still use
  // them, untested until the share accepts them.
  TURL known = url;
  // The lookup is made without the typed password, so that the comparison below sees what the
  // store holds and not what was just put into the URL. The credentials are kept only when the
  // store has none for this server or a different password.
  known.Password.clear();
  if (!TCredentialStore::Instance()->TryGetPasswordAndUser(known) || known.Password != url.Password)
    TCredentialStore::Instance()->KeepUntilTested(url, false);
  return url;
}

} // namespace

namespace detail {

// The module is loaded by the first call, and the local static makes that happen once even when
// several threads arrive together. If loading throws, the static stays uninitialised and the next
// call tries again.
const ISmbModule& SmbModule() {
  static const ISmbModule& sModule = ProgramModuleInterface<ISmbModule>(
      detail::cSmbModuleFile, detail::cSmbModuleEntry, detail::cSmbModuleVersion);
  return sModule;
}

// Runs pOperation until it succeeds, fails for a reason other than the sign-in, or no further
// credentials are to be had. It returns only after a success; every other way out ends in
// RaiseSmbFailure with the last failure. With cMaxSignInRetries at 5 the operation runs at most 6
// times (tries 0 to 5), so it must bear being repeated. pShownPath serves only log lines and
// messages.
void RunOnShare(const TSmbLocation& pLocation, const std::string& pShownPath,
                const TSmbOperation& pOperation) {
  TSmbFailure failure;
  TSmbTarget target = TargetOf(pLocation);
  std::shared_ptr<TCredentialStore> store = TCredentialStore::Instance();
  // What the server refused in this call: never tried twice.
  std::set<std::pair<std::string, std::string>> refused;
  for (int tries = 0;; ++tries) {
    if (pOperation(SmbModule(), target, failure)) {
      // Typed into a prompt or a page and now accepted: saved as asked.
      if (!target.Password.empty()) {
        const TCredentialStoreResult kept = store->Accepted(CredentialUrlOf(pLocation, target));
        // Trouble with saving the password is only logged: the operation itself has succeeded, and
        // its result must not be lost over it.
        if (!kept.Problem.empty())
          TDebug::Log("Share sign-in: " + kept.Problem);
      }
      return;
    }
    // The limit counts every further attempt, those with credentials found in the store as well as
    // those typed.
    if (!IsSignInRefusal(failure.Errno) || tries >= cMaxSignInRetries)
      break;
    TDebug::Log(fmt::format("\"{}\": the sign-in as \"{}\" was refused ({})", pShownPath,
                            target.User, failure.Reason));
    // A password that was typed and never accepted is forgotten; one saved
    // before stays (it may be right again once the server's trouble ends).
    store->Refused(CredentialUrlOf(pLocation, target));
    // Needed because a saved password stays in the store after a refusal: the lookup below would
    // return the same pair again and again until the tries are used up. The user belongs to the
    // key, so the same password under another user still gets its turn.
    refused.emplace(target.User, target.Password);
    // Typed meanwhile for another listing of the server: those first.
    const TSmbTarget kept = TargetOf(pLocation);
    // This lookup must come after the store was told of the refusal, or it would find the typed
    // password that has just failed. Only when it yields nothing new is the user asked.
    if (!refused.contains({kept.User, kept.Password})) {
      target = kept;
      continue;
    }
    std::optional<TURL> typed = AskForCredentials(CredentialUrlOf(pLocation, target));
    if (!typed)
      break;
    // A typed answer is not compared with the refused pairs. Typing the same password again costs
    // one more attempt, which the limit on tries bounds.
    target.User = typed->Username;
    target.Password = typed->Password;
  }
  RaiseSmbFailure(failure, pShownPath);
}

// Never returns: every path ends in a throw. The tested errno groups do not overlap, so the order
// of the tests does not decide the result. The log line is written first and holds the errno and
// the reason for all cases; the messages for EEXIST and ENOTEMPTY leave the reason out.
void RaiseSmbFailure(const TSmbFailure& pFailure, const std::string& pShownPath) {
  TDebug::Log(fmt::format("\"{}\" failed: {} (errno {})", pShownPath, pFailure.Reason,
                          pFailure.Errno));
  if (IsSignInRefusal(pFailure.Errno))
    throw EOSError(fmt::format("Access to \"{}\" was refused: the user name or password is "
                               "incorrect, or the account may not open it ({}).",
                               pShownPath, pFailure.Reason),
                   1244);
  if (IsUnreachable(pFailure.Errno))
    throw EOSError(
        fmt::format("The server of \"{}\" cannot be reached: {}.", pShownPath, pFailure.Reason),
        ERROR_BAD_NETPATH);
  if (pFailure.Errno == ENOENT || pFailure.Errno == ENODEV || pFailure.Errno == ENOTDIR)
    throw EOSError(fmt::format("\"{}\" does not exist (any more) on its server: {}.", pShownPath,
                               pFailure.Reason),
                   ERROR_PATH_NOT_FOUND);
  if (pFailure.Errno == EEXIST)
    throw EOSError(fmt::format("\"{}\" exists already.", pShownPath), ERROR_ALREADY_EXISTS);
  if (pFailure.Errno == EOPNOTSUPP || pFailure.Errno == ENOSYS)
    throw EOSError(fmt::format("The server of \"{}\" does not offer this: {}.", pShownPath,
                               pFailure.Reason),
                   ERROR_NOT_SUPPORTED);
  if (pFailure.Errno == ENOTEMPTY)
    throw EOSError(fmt::format("\"{}\" is not empty.", pShownPath), ERROR_DIR_NOT_EMPTY);
  // Whatever errno no group above claims ends here with the general code 1, so a new case has to
  // be added before this line.
  throw EOSError(fmt::format("\"{}\" cannot be read: {}.", pShownPath, pFailure.Reason), 1);
}

} // namespace detail

namespace {

/// Lists pPath of the location's server (see detail::RunOnShare).
std::vector<TSmbEntry> List(const TSmbLocation& pLocation, const std::string& pPath,
                            const std::string& pShownPath) {
  // Filled by the lambda through a reference, which is sound because RunOnShare calls it before
  // returning. A failure leaves by exception, so an empty result means that the server reported no
  // entries.
  std::vector<TSmbEntry> entries;
  detail::RunOnShare(pLocation, pShownPath,
                     [&](const ISmbModule& pModule, const TSmbTarget& pTarget, TSmbFailure& pFailure) {
                       return pModule.List(pTarget, pPath, entries, pFailure);
                     });
  return entries;
}

} // namespace

// --- Paths -------------------------------------------------------------------------

std::string TSmbLocation::ServerPath() const {
  if (!IsUrl)
    return "\\\\" + Host;
  return "smb://" + (User.empty() ? "" : User + "@") + Host +
         (Port ? ":" + std::to_string(Port) : "");
}

std::string TSmbLocation::FullPath() const {
  std::string path = ServerPath();
  const char delimiter = IsUrl ? '/' : '\\';
  if (!Share.empty())
    path += delimiter + Share;
  if (!Folder.empty()) {
    // Folder always keeps "/" inside the location, so a copy is converted for the UNC form: Host
    // "nas", Share "docs" and Folder "a/b" give "\\nas\docs\a\b".
    std::string folder = Folder;
    if (!IsUrl)
      std::replace(folder.begin(), folder.end(), '/', '\\');
    path += delimiter + folder;
  }
  return path;
}

// Uses "/" for both forms. Without a share the result is empty, the same path TShareEnumerator
// passes to read the list of shares.
std::string TSmbLocation::ModulePath() const {
  if (Share.empty())
    return {};
  return Folder.empty() ? Share : Share + "/" + Folder;
}

std::optional<TSmbLocation> ParseSmbPath(std::string_view pPath) {
  TSmbLocation location;
  std::string_view rest;
  char delimiter = '\\';
  if (StartsWithNoCase(pPath, "smb://")) {
    location.IsUrl = true;
    delimiter = '/';
    rest = pPath.substr(6);
    const size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The last "@" ends the user part, so a user name may itself contain one: "user@dom@nas" gives
    // User "user@dom".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      // A password written into the location is not taken: it would be
      // kept in the settings with the location.
      std::string_view user = authority.substr(0, at);
      location.User = std::string(user.substr(0, user.find(':')));
      authority = authority.substr(at + 1);
    }
    // Looked for only after the user part is gone, otherwise the colon before a password could be
    // taken for the one before the port.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      const std::string_view port = authority.substr(colon + 1);
      // At most five characters, all digits, so std::stoi can neither throw nor overflow: the
      // largest value that reaches it is 99999.
      if (port.empty() || port.size() > 5 ||
          !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      const int number = std::stoi(std::string(port));
      // Port 0 is refused because the location uses 0 for "no port named".
      if (number <= 0 || number > 65535)
        return std::nullopt;
      location.Port = static_cast<uint16_t>(number);
      authority = authority.substr(0, colon);
    }
    location.Host = std::string(authority);
  } else if (pPath.starts_with("\\\\")) {
    rest = pPath.substr(2);
    const size_t end = rest.find('\\');
    location.Host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  } else {
    return std::nullopt;
  }
  if (!ValidHost(location.Host))
    return std::nullopt;
  // Removes any number of trailing delimiters, so "\\nas\" still names a server without a share. A
  // doubled delimiter further inside leaves an empty part, which ValidPart turns down.
  while (!rest.empty() && rest.back() == delimiter)
    rest.remove_suffix(1);
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find(delimiter);
    const std::string_view part = rest.substr(0, end);
    if (!ValidPart(part))
      return std::nullopt;
    if (first) {
      location.Share = std::string(part);
    } else {
      // Joined with "/" whatever delimiter the text used; FullPath and ModulePath rely on it.
      if (!location.Folder.empty())
        location.Folder += '/';
      location.Folder += part;
    }
    first = false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return location;
}

// --- TShareEnumerator --------------------------------------------------------------

TShareEnumerator::TShareEnumerator(std::string pServerName, THierarchicalEnumeratorOptions pOptions)
    : TBaseNetworkEnumerator(std::move(pOptions)) {
  if (pServerName.empty())
    throw EInvalidArgumentValue(
        "TShareEnumerator.Create: Parameter \"aServerName\" must not be empty");
  // One leading backslash is enough to leave the text as it is, so "\nas" is not completed and
  // then fails to parse.
  if (!pServerName.starts_with("\\") && !StartsWithNoCase(pServerName, "smb://"))
    pServerName = "\\\\" + pServerName;
  std::optional<TSmbLocation> location = ParseSmbPath(pServerName);
  // A path that goes on to a share is refused as well: this class lists a server, not a folder.
  // Credentials are stripped before the text enters the exception.
  if (!location || !location->Share.empty())
    throw EInvalidArgumentValue("pServerName", TURL::StripCredentials(pServerName),
                                "The text names no server.");
  fLocation = *location;
  // Built again from the parsed parts, so a trailing delimiter or a password in the given text
  // does not reach the enumerated path or the log.
  fServerName = fLocation.ServerPath();
  TDebug::Log("TShareEnumerator created for path: " + fServerName);
}

std::shared_ptr<IHierarchicalEnumerator>
TShareEnumerator::CreateForPath(const std::string& pPath,
                                const THierarchicalEnumeratorOptions& pOptions) {
  // Returns nullptr for any path that is not exactly one server. Paths with a share belong to
  // TShareFolderEnumerator, those with wildcards to the range and network enumerators.
  if (pPath.size() <= 2 || pPath.find_first_of("*?") != std::string::npos)
    return nullptr;
  std::optional<TSmbLocation> location = ParseSmbPath(pPath);
  if (!location || !location->Share.empty())
    return nullptr;
  return std::make_shared<TShareEnumerator>(location->ServerPath(), pOptions);
}

// Reads the list on the first call and then only moves the index. An empty list is not remembered
// as an answer: a server that showed no shares is asked again by the next call. If List throws,
// fQueried is still false, so the next call asks again too.
bool TShareEnumerator::Next() {
  if (!fQueried || fShares.empty()) {
    fIterator = -1;
    fShares.clear();
    for (const TSmbEntry& entry : List(fLocation, "", fServerName)) {
      // IPC$ is the server's channel for its services, never a folder.
      if (entry.Type == TSmbEntryType::IpcShare ||
          (entry.Name.size() >= 4 &&
           strcasecmp(entry.Name.c_str() + entry.Name.size() - 4, "IPC$") == 0))
        continue;
      if (entry.Type == TSmbEntryType::Workgroup || entry.Type == TSmbEntryType::Server)
        continue;
      fShares.push_back(entry.Name);
    }
    fQueried = true;
    TDebug::Log(fmt::format("TShareEnumerator.QueryShares() was successful. Entires Read: {}",
                            fShares.size()));
  }
  ++fIterator;
  // The size is cast to int because an unsigned comparison would misread the -1 that fIterator
  // holds before the first item.
  return fIterator < static_cast<int>(fShares.size());
}

void TShareEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseNetworkEnumerator::Reset(pFlags);
  fIterator = -1;
}

// Empty before the first Next and after the last item; GetAttributes then falls back to 16.
std::string TShareEnumerator::GetObjectName() {
  if (fIterator < 0 || fIterator >= static_cast<int>(fShares.size()))
    return {};
  return fShares[static_cast<size_t>(fIterator)];
}

// 18 is 16 (folder) plus 2 (hidden).
TAttributes TShareEnumerator::GetAttributes() {
  const std::string name = GetObjectName();
  return !name.empty() && name.back() == '$' ? 18 : 16;
}

std::string TShareEnumerator::IncludeTrailingPathDelimiter(std::string_view pPath) const {
  return fLocation.IsUrl ? IncludeTrailingSlash(pPath) : IncludeTrailingBackslash(pPath);
}

std::shared_ptr<IHierarchicalEnumerator> TShareEnumerator::GetChildHierarchicalEnumerator() {
  return THierarchicalEnumeratorFactory::CreateForPath(GetFullPath(), GetChildOptions(), true);
}

std::string TShareEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  if (pColumn == MetaDataColumn(TViewType::vt_LocalPathOnRemoteSystem))
    return {};
  return TBaseNetworkEnumerator::GetFormattedString(pColumn);
}

// --- TShareFolderEnumerator --------------------------------------------------------

TShareFolderEnumerator::TShareFolderEnumerator(TSmbLocation pLocation,
                                               THierarchicalEnumeratorOptions pOptions)
    : TBaseNetworkEnumerator(std::move(pOptions)), fLocation(std::move(pLocation)) {}

// The counterpart of TShareEnumerator::CreateForPath: both parse the same way, and the presence of
// a share decides which one takes the path.
std::shared_ptr<IHierarchicalEnumerator>
TShareFolderEnumerator::CreateForPath(const std::string& pPath,
                                      const THierarchicalEnumeratorOptions& pOptions) {
  std::optional<TSmbLocation> location = ParseSmbPath(pPath);
  if (!location || location->Share.empty())
    return nullptr;
  return std::make_shared<TShareFolderEnumerator>(std::move(*location), pOptions);
}

// The cursor holds the entries and the position; the lambda is its way to read the folder.
// ModulePath is what the module receives, FullPath appears only in log lines and messages.
bool TShareFolderEnumerator::Next() {
  return fCursor.Next(
      [this] { return List(fLocation, fLocation.ModulePath(), fLocation.FullPath()); });
}

void TShareFolderEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseNetworkEnumerator::Reset(pFlags);
  fCursor.Reset();
}

const TSmbEntry* TShareFolderEnumerator::Current() const {
  return fCursor.Current();
}

std::string TShareFolderEnumerator::GetObjectName() {
  const TSmbEntry* entry = Current();
  return entry ? entry->Name : std::string();
}

TAttributes TShareFolderEnumerator::GetAttributes() {
  const TSmbEntry* entry = Current();
  // 0 means that there is no current entry. An existing entry never yields 0, because a plain file
  // becomes 0x80 below.
  if (!entry)
    return 0;
  TAttributes attributes = entry->Attributes;
  // The folder bit comes from the entry's type, so it is set even when the attributes lack it: a
  // folder with 2 gives 18, while a file with 32 stays 32.
  if (entry->Type == TSmbEntryType::Folder)
    attributes |= 16;
  // A plain file without other bits is "normal" (0x80).
  return attributes == 0 ? 0x80 : attributes;
}

// Folders, and the state without a current entry, report 0.
int64_t TShareFolderEnumerator::GetSize() {
  const TSmbEntry* entry = Current();
  return entry && entry->Type == TSmbEntryType::File ? static_cast<int64_t>(entry->Size) : 0;
}

// Zero seconds count as "time not known" and give a default TVellFileTime instead of the start of
// 1970. The change and creation dates follow the same rule.
TVellFileTime TShareFolderEnumerator::GetLastAccessDate() {
  const TSmbEntry* entry = Current();
  return entry && entry->AccessedSeconds
             ? TVellFileTime::FromUnixTime(entry->AccessedSeconds, entry->AccessedNanoseconds)
             : TVellFileTime();
}

TVellFileTime TShareFolderEnumerator::GetLastChangeDate() {
  const TSmbEntry* entry = Current();
  return entry && entry->ModifiedSeconds
             ? TVellFileTime::FromUnixTime(entry->ModifiedSeconds, entry->ModifiedNanoseconds)
             : TVellFileTime();
}

TVellFileTime TShareFolderEnumerator::GetCreationDate() {
  const TSmbEntry* entry = Current();
  return entry && entry->CreatedSeconds
             ? TVellFileTime::FromUnixTime(entry->CreatedSeconds, entry->CreatedNanoseconds)
             : TVellFileTime();
}

std::string TShareFolderEnumerator::IncludeTrailingPathDelimiter(std::string_view pPath) const {
  return fLocation.IsUrl ? IncludeTrailingSlash(pPath) : IncludeTrailingBackslash(pPath);
}

std::shared_ptr<IHierarchicalEnumerator> TShareFolderEnumerator::GetChildHierarchicalEnumerator() {
  const TSmbEntry* entry = Current();
  if (!entry || entry->Type != TSmbEntryType::Folder)
    return nullptr;
  // The child starts from a copy of the location, not from a path text, so the form, port and user
  // stay with it all the way down. Folder "a" and the entry "b" give "a/b"; directly under the
  // share the folder is the entry's name alone.
  TSmbLocation child = fLocation;
  child.Folder = child.Folder.empty() ? entry->Name : child.Folder + "/" + entry->Name;
  return std::make_shared<TShareFolderEnumerator>(std::move(child), GetChildOptions());
}

// --- TIpV4ClassCNetEnumerator ------------------------------------------------------

TIpV4ClassCNetEnumerator::TIpV4ClassCNetEnumerator(std::string pNetwork,
                                                   THierarchicalEnumeratorOptions pOptions)
    : TBaseNetworkEnumerator(std::move(pOptions)) {
  // Splits at the last dot and keeps the dot with the prefix: "a.b.c.1?" becomes "a.b.c." and
  // "1?". Next tests only the last part, GetObjectName puts the two together.
  const size_t dot = pNetwork.rfind('.');
  fLastPart = dot == std::string::npos ? pNetwork : pNetwork.substr(dot + 1);
  fNetworkPrefix = dot == std::string::npos ? std::string() : pNetwork.substr(0, dot + 1);
  // One below the first address tried, because Next counts up before it looks.
  fCounter = 1;
}

std::shared_ptr<IHierarchicalEnumerator>
TIpV4ClassCNetEnumerator::CreateForPath(const std::string& pPath,
                                        const THierarchicalEnumeratorOptions& pOptions) {
  std::string_view rest = pPath;
  while (!rest.empty() && rest.front() == '\\')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\')
    rest.remove_suffix(1);
  // The pattern below would also accept an exact last number or an empty one, so this test is what
  // keeps single hosts out.
  if (rest.find_first_of("*?") == std::string_view::npos)
    return nullptr;
  static const std::shared_ptr<const TRegExMatcher> sPattern = [] {
    std::string error;
    return TRegExMatcher::Compile(
        "^(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}"
        "(?:25[0-5\\?\\*]|2[0-4\\?][0-9\\?\\*]|[01\\?]?[0-9\\?][0-9\\?\\*]|[012]\\*|\\*?|\\?)$",
        false, error);
  }();
  if (!sPattern || !sPattern->Matches(rest))
    return nullptr;
  return std::make_shared<TIpV4ClassCNetEnumerator>(std::string(rest), pOptions);
}

// Counts up to the next number whose text fits the mask. With "1?" the first call passes over 2 to
// 9 and stops at 10; after 19 nothing fits and the count runs to 255. That value ends the loop
// whether or not it fits, so .255 is never delivered, and neither are .0 and .1.
bool TIpV4ClassCNetEnumerator::Next() {
  const TFileMask mask(fLastPart);
  do {
    ++fCounter;
  } while (!mask.Matches(std::to_string(fCounter)) && fCounter < 255);
  if (fCounter > 254) {
    // Back at the starting value, so a further Next begins the range anew even without Reset.
    fCounter = 1;
    return false;
  }
  return true;
}

void TIpV4ClassCNetEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseNetworkEnumerator::Reset(pFlags);
  fCounter = 1;
}

// Reads the bare counter, so the result names a listed host only after Next has returned true.
std::string TIpV4ClassCNetEnumerator::GetObjectName() {
  return fNetworkPrefix + std::to_string(fCounter);
}

// An address stands directly under the network and not under the range, so the path is the
// server's own and can be given to TShareEnumerator as it is.
std::string TIpV4ClassCNetEnumerator::GetFullPath() {
  return "\\\\" + GetObjectName();
}

std::string TIpV4ClassCNetEnumerator::GetEnumeratedPath() {
  return "\\\\" + fNetworkPrefix + fLastPart;
}

std::shared_ptr<IHierarchicalEnumerator>
TIpV4ClassCNetEnumerator::GetChildHierarchicalEnumerator() {
  return std::make_shared<TShareEnumerator>(GetFullPath(), GetChildOptions());
}

// --- Clock -------------------------------------------------------------------------

std::chrono::milliseconds TSteadyNetworkScanClock::Now() {
  // Taken from the steady clock, so setting the system time does not shorten or stretch a scan.
  // Only the difference of two values has a meaning.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// The stop condition is tested before the deadline in each round, so an earlier stop returns true
// at once, and a stop wins when both hold. Waiting goes in slices: 120 ms become about 50, 50 and
// 20. A spurious wake-up only leads to another look.
bool TSteadyNetworkScanClock::Wait(std::chrono::milliseconds pDuration,
                                   const std::function<bool()>& pStopped) {
  const auto deadline = std::chrono::steady_clock::now() + pDuration;
  // Held while pStopped runs, so pStopped must not call Wake on this clock: the mutex is not
  // recursive.
  std::unique_lock lock(fLock);
  while (!pStopped()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return false;
    fWake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                             deadline - now, std::chrono::milliseconds(50)));
  }
  return true;
}

// Taking the lock keeps the notification from falling between a waiter's look at its condition and
// the start of its wait, where it would be lost until the slice ends. The caller must make the
// condition true before calling.
void TSteadyNetworkScanClock::Wake() {
  std::lock_guard lock(fLock);
  fWake.notify_all();
}

// --- TNetworkComputerEnumerator ----------------------------------------------------

namespace {

/// The computers of the network's browse list: the servers of each
/// workgroup, or of pDomain alone. A network without a browse master lists
/// nothing.
std::vector<std::string> BrowseListComputers(const std::string& pDomain) {
  std::vector<std::string> result;
  std::vector<std::string> workgroups;
  if (!pDomain.empty()) {
    workgroups.push_back(pDomain);
  } else {
    std::vector<TSmbEntry> entries;
    TSmbFailure failure;
    // Called with an empty target and outside RunOnShare: browsing uses no stored credentials,
    // never prompts and never throws for a failed listing.
    if (!detail::SmbModule().List(TSmbTarget{}, "", entries, failure))
      TDebug::Log("The network's workgroups cannot be listed: " + failure.Reason);
    for (const TSmbEntry& entry : entries)
      if (entry.Type == TSmbEntryType::Workgroup)
        workgroups.push_back(entry.Name);
  }
  for (const std::string& workgroup : workgroups) {
    std::vector<TSmbEntry> entries;
    TSmbFailure failure;
    TSmbTarget target;
    // The workgroup's name takes the place of the host; the module then lists its servers. A
    // workgroup that fails is logged and the others are still read. A server found twice stays in
    // the result twice, as TakeNew sorts that out.
    target.Host = workgroup;
    if (!detail::SmbModule().List(target, "", entries, failure))
      TDebug::Log("The servers of workgroup " + workgroup + " cannot be listed: " + failure.Reason);
    for (const TSmbEntry& entry : entries)
      if (entry.Type == TSmbEntryType::Server)
        result.push_back(entry.Name);
  }
  return result;
}

} // namespace

// Makes "NAS" and "nas" one key of fSeenServers.
bool TNetworkComputerEnumerator::TIgnoreCaseLess::operator()(const std::string& pA,
                                                             const std::string& pB) const {
  return CompareText(pA, pB) < 0;
}

TNetworkComputerEnumerator::TNetworkComputerEnumerator(std::string pDomain,
                                                       THierarchicalEnumeratorOptions pOptions)
    : TNetworkComputerEnumerator(std::move(pDomain), std::move(pOptions), BrowseListComputers,
                                 BrowseListComputers, std::make_shared<TSteadyNetworkScanClock>()) {
}

TNetworkComputerEnumerator::TNetworkComputerEnumerator(std::string pDomain,
                                                       THierarchicalEnumeratorOptions pOptions,
                                                       TComputerSource pPrimary,
                                                       TComputerSource pFallback,
                                                       std::shared_ptr<INetworkScanClock> pClock)
    : TBaseNetworkEnumerator(std::move(pOptions)), fDomain(std::move(pDomain)),
      fPrimary(std::move(pPrimary)), fFallback(std::move(pFallback)), fClock(std::move(pClock)) {
  // Leaves the bare name for the sources; GetEnumeratedPath puts the two backslashes back.
  while (fDomain.starts_with("\\"))
    fDomain.erase(0, 1);
}

std::shared_ptr<IHierarchicalEnumerator>
TNetworkComputerEnumerator::CreateForPath(const std::string& pPath,
                                          const THierarchicalEnumeratorOptions& pOptions) {
  if (pPath == "\\\\" || pPath == "\\\\*" || strcasecmp(pPath.c_str(), "smb://") == 0)
    return std::make_shared<TNetworkComputerEnumerator>("", pOptions);
  return nullptr;
}

// The flag is set before the wake-up, so the woken Wait finds it. Nothing clears it, not even
// Reset: a stopped enumerator hands out the names it already holds and then ends.
void TNetworkComputerEnumerator::Stop() {
  fStopRequested = true;
  fClock->Wake();
}

// Unlike Stop this is not guarded: Stopped reads the pointer without a lock, so set the token
// before Next runs on another thread.
void TNetworkComputerEnumerator::SetCancellationToken(
    std::shared_ptr<ICancellationIndicator> pToken) {
  fToken = std::move(pToken);
}

bool TNetworkComputerEnumerator::Stopped() const {
  return fStopRequested || (fToken && fToken->IsCancellationRequested()) ||
         IsCurrentThreadTerminated();
}

bool TNetworkComputerEnumerator::Wait(std::chrono::milliseconds pDuration) {
  return fClock->Wait(pDuration, [this] { return Stopped(); });
}

// Leading backslashes are dropped before the comparison, so "\\NAS" and a later "nas" are one
// computer, delivered in the spelling that came first.
void TNetworkComputerEnumerator::TakeNew(const std::vector<std::string>& pNames) {
  for (const std::string& name : pNames) {
    std::string bare = name;
    while (bare.starts_with("\\"))
      bare.erase(0, 1);
    if (!bare.empty() && fSeenServers.insert(bare).second)
      fPending.push_back(std::move(bare));
  }
}

// Hands out names in the order they were found. fCurrent changes only when there is a name, so
// after the end it still holds the last computer until Reset.
bool TNetworkComputerEnumerator::Deliver() {
  if (fPending.empty())
    return false;
  fCurrent = std::move(fPending.front());
  fPending.erase(fPending.begin());
  return true;
}

// Each call first empties fPending, even after a stop, and asks the network only when nothing is
// left. fStarted then tells the first pass, with its retries and fallback, from the later ones.
bool TNetworkComputerEnumerator::Next() {
  if (Deliver())
    return true;
  if (Stopped())
    return false;
  if (!fStarted) {
    // The first pass: the primary source until it answers or the limit.
    fStarted = true;
    fSeenServers.clear();
    // Taken before the first question, so the time a slow source needs counts against the limit. A
    // source that at once returns nothing is asked at 0, 1000, 2000 and so on up to 15000 ms,
    // about sixteen times.
    const std::chrono::milliseconds start = fClock->Now();
    int tries = 1;
    TakeNew(fPrimary(fDomain));
    while (fPending.empty() && fClock->Now() - start < cFirstAttemptLimit) {
      TDebug::Log(fmt::format("TNetworkComputerEnumerator.Next: no computers found ({} try), "
                              "trying again",
                              tries++));
      if (Wait(cRetryWait))
        return false;
      TakeNew(fPrimary(fDomain));
    }
    // Stopped is tested again because a stop may have come while the primary source was running;
    // the fallback is then spared.
    if (fPending.empty() && !Stopped()) {
      TDebug::Log("TNetworkComputerEnumerator.Next: no computers found, falling back");
      TakeNew(fFallback(fDomain));
    }
    return Deliver();
  }
  // Later passes catch computers that answer late, until one brings none.
  static thread_local std::minstd_rand sRandom{std::random_device{}()};
  if (Wait(cRetryWait + std::chrono::milliseconds(sRandom() % 1000)))
    return false;
  // fSeenServers still holds the names of the earlier passes, so only computers not seen before
  // get into fPending.
  TakeNew(fPrimary(fDomain));
  if (Deliver())
    return true;
  // A pass without news ends the listing and restores the starting state: a further Next scans
  // from the beginning and delivers known computers again.
  fStarted = false;
  fSeenServers.clear();
  return false;
}

void TNetworkComputerEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  TBaseNetworkEnumerator::Reset(pFlags);
  fStarted = false;
  fSeenServers.clear();
  fPending.clear();
  fCurrent.clear();
}

std::string TNetworkComputerEnumerator::GetObjectName() {
  return fCurrent;
}

std::string TNetworkComputerEnumerator::GetFullPath() {
  return fCurrent.empty() ? std::string() : "\\\\" + fCurrent;
}

std::string TNetworkComputerEnumerator::GetEnumeratedPath() {
  return fDomain.empty() ? "\\\\*" : "\\\\" + fDomain;
}

std::shared_ptr<IHierarchicalEnumerator>
TNetworkComputerEnumerator::GetChildHierarchicalEnumerator() {
  // Needed because GetFullPath is "" without a current computer, and TShareEnumerator raises an
  // exception for an empty name.
  if (fCurrent.empty())
    return nullptr;
  return std::make_shared<TShareEnumerator>(GetFullPath(), GetChildOptions());
}

// --- Registration ------------------------------------------------------------------

void RegisterNetworkEnumerators() {
  // No path is taken by two of these four: a range needs a wildcard after three exact numbers, the
  // network has its few fixed spellings, a server must have no share and a tree must have one.
  // Their order among themselves therefore does not matter; a changed CreateForPath has to keep
  // this so.
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TIpV4ClassCNetEnumerator>("TIpV4ClassCNetEnumerator"), true);
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TNetworkComputerEnumerator>("TNetworkComputerEnumerator"),
      true);
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TShareEnumerator>("TShareEnumerator"), false);
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TShareFolderEnumerator>("TShareFolderEnumerator"), false);
}

} // namespace norvane
