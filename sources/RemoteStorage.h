// The base of every storage service: the target URL, the column values every
// service answers, and the sign-in state machine that signs in to a target
// once, asks again only when the target refused the credentials, and remembers
// a failure or a cancellation so that later operations fail at once.
#pragma once

#include "concurrency/ThreadUtils.h"
#include "model/RemoteStorageInterfaces.h"
#include "model/metadata/MetaDataSupplierBase.h"
#include "services/NetUrl.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace norvane {

/// Error code of a target that did not accept the credentials.
inline constexpr uint32_t cNotAuthenticatedCode = 1244;
/// Error code of a sign-in the user cancelled.
inline constexpr uint32_t cCancelledCode = 1223;

/// Where the credentials of a target are kept.
enum class TStoredLoginKind : uint8_t {
  None = 0,
  Saved = 1,     ///< In the settings' saved logins.
  Temporary = 2, ///< In the logins kept for the life of the process.
};

/// The credentials of sign-ins: stored values, command-line values and the
/// prompt. Registered in the container as the unnamed "IUserLoginHelper";
/// without one a service signs in with the credentials its URL carries.
/// Implementations are thread-safe.
class IUserLoginHelper {
public:
  static constexpr TGuid IID{"{6C2E1F4A-3B7D-4E58-9A61-0D2F5B8C7E13}"};
  virtual ~IUserLoginHelper() = default;
  /// Puts user name and password into pURL: stored or command-line values
  /// unless pIgnoreStoredValues, else asks the user. With
  /// pIgnoreStoredValues pURL holds what the target refused (a user and
  /// password, or none when it asked for them). What the user types is kept
  /// for this run until a sign-in tests it (CredentialsAccepted saves it
  /// where the user asked). Raises EOSError 1223 when the user cancels and
  /// another EOSError when there are none.
  virtual void Authenticate(TURL& pURL, bool pIgnoreStoredValues) = 0;
  /// Where the target's credentials are kept, if anywhere.
  virtual TStoredLoginKind FindStoredLogin(const TURL& pURL) = 0;
  /// Stores the URL's credentials: in the saved logins when pPersistent,
  /// else in the temporary ones.
  virtual void StoreCredentials(const TURL& pURL, bool pPersistent) = 0;
  /// The target accepted the URL's credentials: what was typed for it is
  /// saved as the user asked. Blocking (the secret service).
  virtual void CredentialsAccepted(const TURL& pURL) { (void)pURL; }
  /// The target refused the URL's credentials: what was typed for it and
  /// not tested before is forgotten; what was saved stays.
  virtual void CredentialsRefused(const TURL& pURL) { (void)pURL; }
};

/// The common part of the storage services: the target URL, the sign-in
/// state machine and the derived column values. Derived classes give the
/// four data operations and PerformAuthentication. All members may be called
/// from any thread: sign-ins are serialised per object, the URL is guarded
/// by its own lock, the state is atomic.
class TBaseRemoteStorageService : public TBaseMetaDataSupplier, public IRemoteStorageService {
public:
  /// The target: its protocol and host identify it, its user name and
  /// password carry the credentials once known. The state starts at None.
  explicit TBaseRemoteStorageService(const TURL& pBaseURL);
  /// A URL text is parsed (raising what TURL::Create raises); any other text
  /// is a file-system path: a "file" URL with that path.
  explicit TBaseRemoteStorageService(const std::string& pBasePath);

  /// Signs in once. Authenticated returns at once; after Failed raises
  /// EOSError 1244 and after Cancelled EOSError 1223 without asking again,
  /// until ResetAuthentication. A second thread waits for a running sign-in
  /// and shares its outcome. A sign-in started again from inside the running
  /// one (same thread) raises EInvalidOperation "A target should not have to
  /// be authenticated twice at the same time.". Whatever a sign-in raises,
  /// it ends Failed or Cancelled, never left running. Blocking: may prompt.
  void Authenticate() override;
  TAuthenticationState GetAuthenticationState() override;
  /// Back to None without waiting for a running sign-in.
  void ResetAuthentication() override;
  uint32_t GetSignInFailure() override { return fFailure.load(); }

  /// A copy of the target URL; services put their live credentials in.
  virtual TURL GetBaseURL();
  /// Replaces the target URL.
  virtual void SetBaseURL(const TURL& pURL);

protected:
  /// One sign-in attempt with the credentials in pURL, which it may change
  /// (the caller stores the changed URL). Raises EOSError 1244 when the
  /// target refused the credentials, 1223 when the user cancelled.
  virtual void PerformAuthentication(TURL& pURL) = 0;
  /// The credentials helper of the sign-in; by default the container's
  /// unnamed "IUserLoginHelper", nullptr when none is registered.
  virtual std::shared_ptr<IUserLoginHelper> GetUserLoginHelper();

private:
  /// Returns true for Authenticated, raises for Failed and Cancelled.
  static bool CheckFinalState(TAuthenticationState pState);
  void RunSignIn();

  std::mutex fURLLock;
  TURL fBaseURL; // Guarded by fURLLock.
  std::atomic<TAuthenticationState> fAuthState{TAuthenticationState::None};
  TSlimReaderWriterLock fAuthLock;              // Serialises sign-ins; taken exclusively.
  std::atomic<std::thread::id> fSignInThread{}; // The thread running a sign-in.
  std::atomic<uint32_t> fFailure{0};            // The code that ended the last sign-in.
};

} // namespace norvane
