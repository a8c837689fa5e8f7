// TCredentialStore: where the credentials of remote locations live. The ones
// the user asked to keep go to the desktop's secret service (never into
// Settings.xml or a log); the others, and the ones the secret service could
// not take, are kept in memory for this run only. A target is its URL's
// protocol, host and port (the same key for saving and for looking up); one
// entry per user, and the last user stored is the target's default user.
//
// Credentials that no server has accepted yet (typed into a prompt or a
// location page) are kept for the run until a sign-in tests them: accepted,
// they are saved where the user asked; refused, they are forgotten, so that
// a wrong password never reaches the secret service nor hides the one kept
// there.
//
// Credentials that earlier versions kept (keyed without a port) are found
// when the new key has none, and moved under the new key once a server
// accepts them; a refused one stays where it was.
#pragma once

#include "platform/SecretStore.h"
#include "services/NetUrl.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace norvane {

/// How StoreCredentials kept the credentials.
enum class TCredentialKeeping : uint8_t {
  /// In the secret service, for later runs too.
  ckSaved,
  /// In memory for this run, as asked.
  ckThisRun,
  /// In memory for this run, because the secret service could not take them
  /// (TCredentialStoreResult::Problem says why).
  ckThisRunOnly,
};

struct TCredentialStoreResult {
  TCredentialKeeping Keeping = TCredentialKeeping::ckThisRun;
  /// For ckThisRunOnly: a text for the user that names the reason.
  std::string Problem;
};

/// The credentials of remote targets. Thread-safe.
class TCredentialStore {
public:
  /// pPersistent: where kept credentials go (nullptr: none, everything is
  /// kept for this run only).
  explicit TCredentialStore(std::shared_ptr<ISecretStore> pPersistent);

  /// The process's store, over the desktop's secret service; made on first
  /// use. Thread-safe.
  static std::shared_ptr<TCredentialStore> Instance();
  /// Puts pStore in its place (nullptr: the next Instance makes a new one).
  /// For tests.
  static void SetInstance(std::shared_ptr<TCredentialStore> pStore);

  /// Keeps the URL's user name and password for its protocol and host:
  /// with pPermanent in the persistent store (the copy kept for this run is
  /// dropped), else for this run. When the persistent store raises
  /// ESecretStoreUnavailable, the credentials are kept for this run and the
  /// result says why. Raises EArgumentException "To store credentials, a
  /// username is required." for an empty user name. Blocking (a round trip
  /// to the secret service).
  TCredentialStoreResult StoreCredentials(const TURL& pURL, bool pPermanent);
  /// Fills the URL's password (and, without user name, the default user and
  /// its password) from the untested credentials, this run's credentials,
  /// then the persistent store. False when neither knows the target; a persistent store that
  /// does not answer counts as knowing nothing (never raises for it).
  bool TryGetPasswordAndUser(TURL& pURL);

  /// Keeps credentials that no server has accepted yet, apart from the
  /// others: look-ups find them first (what was typed last for a target is
  /// what its next sign-in tries), and nothing kept before is replaced.
  /// With pSaveOnceAccepted, Accepted saves them in the persistent store.
  /// Raises as StoreCredentials for an empty user name.
  void KeepUntilTested(const TURL& pURL, bool pSaveOnceAccepted);
  /// The target accepted the URL's user and password: credentials kept
  /// until tested with those values are now stored, in the persistent store
  /// when that was asked (blocking then), else for the run; nothing else
  /// changes.
  TCredentialStoreResult Accepted(const TURL& pURL);
  /// The target refused the URL's user and password: credentials kept until
  /// tested with those values are forgotten, so that the next look-up finds
  /// what was kept before, if anything. Nothing stored is touched.
  void Refused(const TURL& pURL);

  /// Why credentials asked to be saved would be kept for this run only (no
  /// secret service, or one that does not answer a look-up), as a text for
  /// the user; empty when the persistent store answers. Blocking.
  std::string PersistentStoreProblem();

  /// The key of the URL's target and pUser: protocol and host in lower
  /// case, a port written into the host ("host:2222") taken apart, the
  /// protocol's standard port as 0. Pure.
  static TSecretKey KeyOf(const TURL& pURL, const std::string& pUser);
  /// The key earlier versions kept the URL's target and pUser under: its
  /// protocol and host as the URL writes them, without any port. Pure.
  static TSecretKey EarlierKeyOf(const TURL& pURL, const std::string& pUser);

  /// Forgets the URL's user's password for its protocol and host, in this
  /// run's credentials and in the persistent store, and the target's
  /// default user when it is that user (without user name in the URL: the
  /// default user and that user's password). True when anything was
  /// forgotten. Raises ESecretStoreUnavailable when the persistent store
  /// cannot be asked (this run's copy is forgotten all the same). Blocking.
  bool ForgetCredentials(const TURL& pURL);

  /// The run's own credentials (read by tests).
  TMemorySecretStore& ThisRun() { return *fThisRun; }

private:
  static std::string LabelOf(const TURL& pURL, const std::string& pUser);

  struct TUntested {
    std::string Password;
    bool Save = false;
    /// Order of keeping: without a user name the last one is taken.
    uint64_t Sequence = 0;
  };
  /// The untested credentials of the URL's target (its user, else the one
  /// kept last) into pURL; false when none.
  bool TryGetUntested(TURL& pURL);

  std::shared_ptr<ISecretStore> fPersistent;
  std::shared_ptr<TMemorySecretStore> fThisRun;
  std::mutex fUntestedLock;
  std::map<TSecretKey, TUntested> fUntested; // Guarded by fUntestedLock; by KeyOf(url, user).
  /// Passwords found only under an earlier version's key, by KeyOf(url,
  /// user): once a server accepts one it moves under the new key. Guarded
  /// by fUntestedLock.
  std::map<TSecretKey, std::string> fEarlier;
  /// The persistent store's credentials of the URL's target under the key
  /// of earlier versions into pURL (and remembered in fEarlier); false when
  /// none. May raise ESecretStoreUnavailable.
  bool TryGetEarlier(TURL& pURL);
  uint64_t fUntestedSequence = 0;            // Guarded by fUntestedLock.
};

/// The user name that marks a target's default user in the store's keys.
inline constexpr std::string_view cDefaultLogonUser = "%VELL_DEFAULT_LOGON_USER%";

} // namespace norvane
