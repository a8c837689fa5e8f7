/*
 * Keeps credentials of remote targets in layers that a look-up asks in turn: passwords waiting for
 * a sign-in to test them, the store of this run, then the persistent store, first under the
 * current key and last under the earlier one. KeepUntilTested or TryGetEarlier remembers a
 * password; the caller then reports the sign-in through Accepted, which hands it to
 * StoreCredentials, or Refused, which drops it. KeyOf brings the spellings of one target to one
 * key, so that saving and looking up meet. fUntestedLock guards both maps of remembered passwords
 * and is not held while a secret store is called.
 */
#include "settings/CredentialStore.h"

#include "foundation/AsciiText.h"
#include "services/Debug.h"

#include <fmt/format.h>

namespace norvane {

namespace {

std::mutex gInstanceLock;
std::shared_ptr<TCredentialStore> gInstance; // Guarded by gInstanceLock.

/// The value of a default-user entry: user name, tab, password.
std::string DefaultUserValue(const TURL& pURL) {
  return pURL.Username + "\t" + pURL.Password;
}

// Cuts at the first tab, so a password may itself contain tabs: "bob\ta\tb" gives user "bob" and
// password "a\tb". Without a tab, or with an empty user name, it returns false and leaves pURL as
// it was.
bool SplitDefaultUserValue(const std::string& pValue, TURL& pURL) {
  const size_t tab = pValue.find('\t');
  if (tab == std::string::npos || tab == 0)
    return false;
  pURL.Username = pValue.substr(0, tab);
  pURL.Password = pValue.substr(tab + 1);
  return true;
}

} // namespace

TCredentialStore::TCredentialStore(std::shared_ptr<ISecretStore> pPersistent)
    : fPersistent(std::move(pPersistent)), fThisRun(std::make_shared<TMemorySecretStore>()) {}

std::shared_ptr<TCredentialStore> TCredentialStore::Instance() {
  // Held across the creation too, so that two first callers cannot each make a store.
  std::lock_guard lock(gInstanceLock);
  if (!gInstance)
    gInstance = std::make_shared<TCredentialStore>(std::make_shared<TSecretServiceStore>());
  return gInstance;
}

void TCredentialStore::SetInstance(std::shared_ptr<TCredentialStore> pStore) {
  std::lock_guard lock(gInstanceLock);
  gInstance = std::move(pStore);
}

namespace {

/// The port a protocol's URLs mean when they name none.
uint32_t StandardPortOf(const std::string& pProtocol) {
  static const std::map<std::string, uint32_t> ports{
      {"ssh", 22},    {"sftp", 22},  {"smb", 445},     {"http", 80},   {"https", 443},
      {"webdav", 80}, {"dav", 80},   {"davs", 443},    {"ftp", 21},    {"ftps", 990},
      {"sharepoint", 443}, {"smtp", 25},   {"smtps", 465}};
  // 0 for an unlisted protocol, which makes KeyOf keep whatever port such a URL names.
  const auto found = ports.find(pProtocol);
  return found == ports.end() ? 0 : found->second;
}

} // namespace

// The user name goes in unchanged; only protocol and host are lowered. "SFTP", "Files:22" and
// "sftp", "files" without a port both end as sftp, files, port 0.
TSecretKey TCredentialStore::KeyOf(const TURL& pURL, const std::string& pUser) {
  TSecretKey key{LowerAscii(pURL.Protocol), LowerAscii(pURL.Host), pUser, pURL.Port};
  // "host:2222" as a page or an older version wrote it.
  const size_t colon = key.Host.rfind(':');
  // A port is cut off only after a lone colon or a bracketed address, so "fe80::1" stays whole
  // while "[::1]:2222" is split. The length counts the colon, which allows at most five digits and
  // keeps stoul within range.
  if (colon != std::string::npos && colon + 1 < key.Host.size() &&
      (key.Host.find(':') == colon || key.Host.front() == '[') &&
      key.Host.find_first_not_of("0123456789", colon + 1) == std::string::npos &&
      key.Host.size() - colon <= 6) {
    const uint32_t port = static_cast<uint32_t>(std::stoul(key.Host.substr(colon + 1)));
    // A port set in the URL itself wins; the one in the host text is removed either way.
    if (key.Port == 0)
      key.Port = port;
    key.Host.erase(colon);
  }
  // Has to follow the splitting above, so that "host:443" under https also ends as port 0.
  if (key.Port == StandardPortOf(key.Protocol))
    key.Port = 0;
  return key;
}

TSecretKey TCredentialStore::EarlierKeyOf(const TURL& pURL, const std::string& pUser) {
  TSecretKey key{pURL.Protocol, pURL.Host, pUser};
  // KeyOf already uses port 0 for a standard port, so this flag is what marks a key that has no
  // port at all.
  key.WithoutPort = true;
  return key;
}

std::string TCredentialStore::LabelOf(const TURL& pURL, const std::string& pUser) {
  const TSecretKey key = KeyOf(pURL, pUser);
  const std::string target =
      key.Port == 0 ? key.Host : fmt::format("{}:{}", key.Host, key.Port);
  if (pUser == cDefaultLogonUser)
    return fmt::format("Norvane: default user of {}://{}", key.Protocol, target);
  return fmt::format("Norvane: {} at {}://{}", pUser, key.Protocol, target);
}

// Writes two entries, the user's password and the default-user value, which makes the user stored
// last the default. Only a complete save returns early; the other cases fall through to the memory
// store at the end.
TCredentialStoreResult TCredentialStore::StoreCredentials(const TURL& pURL, bool pPermanent) {
  if (pURL.Username.empty())
    throw EArgumentException("To store credentials, a username is required.");
  {
    // Stored now: no longer waiting for a test.
    std::lock_guard lock(fUntestedLock);
    fUntested.erase(KeyOf(pURL, pURL.Username));
  }
  const std::string defaultUser(cDefaultLogonUser);
  TCredentialStoreResult result;
  if (pPermanent && fPersistent) {
    try {
      fPersistent->StoreSecret(KeyOf(pURL, pURL.Username), LabelOf(pURL, pURL.Username),
                               pURL.Password);
      fPersistent->StoreSecret(KeyOf(pURL, defaultUser), LabelOf(pURL, defaultUser),
                               DefaultUserValue(pURL));
      // Reached only when both saves went through. This run's store is asked before the persistent
      // one, so a copy left here would hide the password just saved.
      fThisRun->RemoveSecret(KeyOf(pURL, pURL.Username));
      fThisRun->RemoveSecret(KeyOf(pURL, defaultUser));
      result.Keeping = TCredentialKeeping::ckSaved;
      return result;
    } catch (const ESecretStoreUnavailable& error) {
      result.Keeping = TCredentialKeeping::ckThisRunOnly;
      result.Problem =
          fmt::format("{} The credentials are kept until the program ends.", error.what());
    }
  } else if (pPermanent) {
    result.Keeping = TCredentialKeeping::ckThisRunOnly;
    result.Problem = "No secret service is set up. The credentials are kept until the program "
                     "ends.";
  }
  fThisRun->StoreSecret(KeyOf(pURL, pURL.Username), {}, pURL.Password);
  fThisRun->StoreSecret(KeyOf(pURL, defaultUser), {}, DefaultUserValue(pURL));
  return result;
}

std::string TCredentialStore::PersistentStoreProblem() {
  if (!fPersistent)
    return "No secret service is set up. The credentials are kept until the program ends.";
  try {
    // The answer does not matter, only whether the look-up raises.
    fPersistent->LookupSecret(TSecretKey{"norvane", "probe", std::string(cDefaultLogonUser)});
  } catch (const ESecretStoreUnavailable& error) {
    return fmt::format("{} The credentials are kept until the program ends.", error.what());
  }
  return {};
}

void TCredentialStore::KeepUntilTested(const TURL& pURL, bool pSaveOnceAccepted) {
  if (pURL.Username.empty())
    throw EArgumentException("To store credentials, a username is required.");
  std::lock_guard lock(fUntestedLock);
  // Keeping the same user again replaces the password and takes a new sequence number, which makes
  // that user the latest.
  fUntested[KeyOf(pURL, pURL.Username)] =
      TUntested{pURL.Password, pSaveOnceAccepted, ++fUntestedSequence};
}

bool TCredentialStore::TryGetUntested(TURL& pURL) {
  std::lock_guard lock(fUntestedLock);
  if (!pURL.Username.empty()) {
    const auto found = fUntested.find(KeyOf(pURL, pURL.Username));
    if (found == fUntested.end())
      return false;
    pURL.Password = found->second.Password;
    return true;
  }
  // Made without a user because only protocol, host and port are compared below.
  const TSecretKey target = KeyOf(pURL, {});
  const TUntested* last = nullptr;
  const std::string* user = nullptr;
  // The map is ordered by key, not by time, so every entry is looked at: with alice kept as 1, bob
  // as 2 and alice again as 3, alice is taken. The pointers lead into the map and hold only under
  // the lock.
  for (const auto& [key, untested] : fUntested)
    if (key.Protocol == target.Protocol && key.Host == target.Host && key.Port == target.Port &&
        (!last || untested.Sequence > last->Sequence)) {
      last = &untested;
      user = &key.UserName;
    }
  if (!last)
    return false;
  pURL.Username = *user;
  pURL.Password = last->Password;
  return true;
}

TCredentialStoreResult TCredentialStore::Accepted(const TURL& pURL) {
  TCredentialStoreResult result;
  if (pURL.Username.empty())
    return result;
  bool save = false;
  {
    std::lock_guard lock(fUntestedLock);
    // The password must match as well, since the server may have accepted a different one from the
    // one remembered here.
    if (const auto earlier = fEarlier.find(KeyOf(pURL, pURL.Username));
        earlier != fEarlier.end() && earlier->second == pURL.Password) {
      fEarlier.erase(earlier);
      save = true;
    }
  }
  if (save) {
    // An earlier version's entry the server took: kept under the new key,
    // and the old entries go (the default user's only when it is this one).
    result = StoreCredentials(pURL, true);
    // If the new entry is in memory only, the old ones are still the only lasting copy and must
    // stay.
    if (result.Keeping == TCredentialKeeping::ckSaved) {
      try {
        fPersistent->RemoveSecret(EarlierKeyOf(pURL, pURL.Username));
        const std::string defaultUser(cDefaultLogonUser);
        TURL holder;
        if (std::optional<std::string> value = fPersistent->LookupSecret(EarlierKeyOf(pURL, defaultUser));
            value && SplitDefaultUserValue(*value, holder) && holder.Username == pURL.Username)
          fPersistent->RemoveSecret(EarlierKeyOf(pURL, defaultUser));
      } catch (const ESecretStoreUnavailable& error) {
        // Only logged, because the credentials are already saved under the new key, which look-ups
        // ask first.
        TDebug::Log(fmt::format("TCredentialStore: {}", error.what()));
      }
    }
    return result;
  }
  {
    std::lock_guard lock(fUntestedLock);
    const auto found = fUntested.find(KeyOf(pURL, pURL.Username));
    // The user may have typed another password while this sign-in was running; that one goes on
    // waiting for its own test.
    if (found == fUntested.end() || found->second.Password != pURL.Password)
      return result;
    save = found->second.Save;
    fUntested.erase(found);
  }
  // Called after the lock is released: StoreCredentials takes fUntestedLock itself, and a
  // std::mutex cannot be locked twice by one thread.
  return StoreCredentials(pURL, save);
}

void TCredentialStore::Refused(const TURL& pURL) {
  if (pURL.Username.empty())
    return;
  std::lock_guard lock(fUntestedLock);
  // An earlier version's entry that was refused stays where it is.
  if (const auto earlier = fEarlier.find(KeyOf(pURL, pURL.Username));
      earlier != fEarlier.end() && earlier->second == pURL.Password)
    fEarlier.erase(earlier);
  // Comparing the password keeps a late refusal of an old one from dropping a newer one.
  const auto found = fUntested.find(KeyOf(pURL, pURL.Username));
  if (found != fUntested.end() && found->second.Password == pURL.Password)
    fUntested.erase(found);
}

bool TCredentialStore::TryGetPasswordAndUser(TURL& pURL) {
  const std::string defaultUser(cDefaultLogonUser);
  // With a user name this reads that user's entry; without one, the default-user entry supplies
  // both name and password.
  auto tryStore = [&](ISecretStore& pStore) {
    if (!pURL.Username.empty()) {
      if (std::optional<std::string> password = pStore.LookupSecret(KeyOf(pURL, pURL.Username))) {
        pURL.Password = *password;
        return true;
      }
      return false;
    }
    std::optional<std::string> value = pStore.LookupSecret(KeyOf(pURL, defaultUser));
    return value && SplitDefaultUserValue(*value, pURL);
  };
  if (TryGetUntested(pURL) || tryStore(*fThisRun))
    return true;
  if (!fPersistent)
    return false;
  try {
    // The earlier key is tried only when the current key has no usable entry.
    return tryStore(*fPersistent) || TryGetEarlier(pURL);
  } catch (const ESecretStoreUnavailable& error) {
    // Nothing can be read from a service that does not answer; the caller
    // then asks the user, as for an unknown target.
    TDebug::Log(fmt::format("TCredentialStore: {}", error.what()));
    return false;
  }
}

bool TCredentialStore::TryGetEarlier(TURL& pURL) {
  if (!pURL.Username.empty()) {
    std::optional<std::string> password = fPersistent->LookupSecret(EarlierKeyOf(pURL, pURL.Username));
    if (!password)
      return false;
    pURL.Password = *password;
  } else {
    std::optional<std::string> value =
        fPersistent->LookupSecret(EarlierKeyOf(pURL, std::string(cDefaultLogonUser)));
    if (!value || !SplitDefaultUserValue(*value, pURL))
      return false;
  }
  std::lock_guard lock(fUntestedLock);
  // The user name is filled in on both paths by now, so this is the key that Accepted and Refused
  // will compute from the same URL.
  fEarlier[KeyOf(pURL, pURL.Username)] = pURL.Password;
  return true;
}

bool TCredentialStore::ForgetCredentials(const TURL& pURL) {
  const std::string defaultUser(cDefaultLogonUser);
  {
    std::lock_guard lock(fUntestedLock);
    // The target key borrows each entry's own user name, so the comparison comes down to protocol,
    // host and port. Without a user in the URL, all untested entries of the target go.
    std::erase_if(fUntested, [&](const auto& pEntry) {
      const TSecretKey target = KeyOf(pURL, pEntry.first.UserName);
      return pEntry.first == target && (pURL.Username.empty() || pURL.Username == target.UserName);
    });
  }
  // Runs once per store and finds the default user in each separately, as the two stores may name
  // different ones.
  auto forget = [&](ISecretStore& pStore) {
    std::string user = pURL.Username;
    bool removeDefault = false;
    if (std::optional<std::string> value = pStore.LookupSecret(KeyOf(pURL, defaultUser))) {
      TURL holder;
      if (SplitDefaultUserValue(*value, holder)) {
        if (user.empty())
          user = holder.Username;
        removeDefault = holder.Username == user;
      } else {
        // An entry that cannot be split does not tell whose it is, so it goes only when the URL
        // names no user.
        removeDefault = user.empty();
      }
    }
    bool forgotten = false;
    if (!user.empty())
      forgotten = pStore.RemoveSecret(KeyOf(pURL, user));
    if (removeDefault)
      forgotten = pStore.RemoveSecret(KeyOf(pURL, defaultUser)) || forgotten;
    return forgotten;
  };
  // Memory comes first, so that an exception from the persistent store cannot prevent this part.
  bool forgotten = forget(*fThisRun);
  if (fPersistent)
    forgotten = forget(*fPersistent) || forgotten;
  return forgotten;
}

} // namespace norvane
