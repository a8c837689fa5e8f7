// The sign-in state machine of the storage services.
#include "sources/RemoteStorage.h"

#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"

namespace norvane {

namespace {

TURL URLOfBasePath(const std::string& pBasePath) {
  if (TURL::IsURL(pBasePath))
    return TURL::Create(pBasePath);
  TURL url;
  url.Path = pBasePath;
  url.Protocol = "file";
  return url;
}

constexpr const char* cSignInRunningText =
    "A target should not have to be authenticated twice at the same time.";

} // namespace

TBaseRemoteStorageService::TBaseRemoteStorageService(const TURL& pBaseURL) : fBaseURL(pBaseURL) {}

TBaseRemoteStorageService::TBaseRemoteStorageService(const std::string& pBasePath)
    : TBaseRemoteStorageService(URLOfBasePath(pBasePath)) {}

TURL TBaseRemoteStorageService::GetBaseURL() {
  std::lock_guard lock(fURLLock);
  return fBaseURL;
}

void TBaseRemoteStorageService::SetBaseURL(const TURL& pURL) {
  std::lock_guard lock(fURLLock);
  fBaseURL = pURL;
}

TAuthenticationState TBaseRemoteStorageService::GetAuthenticationState() {
  return fAuthState.load();
}

void TBaseRemoteStorageService::ResetAuthentication() {
  fAuthState.store(TAuthenticationState::None);
  fFailure.store(0);
}

std::shared_ptr<IUserLoginHelper> TBaseRemoteStorageService::GetUserLoginHelper() {
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IUserLoginHelper>())
    return nullptr;
  return container.Resolve<IUserLoginHelper>();
}

bool TBaseRemoteStorageService::CheckFinalState(TAuthenticationState pState) {
  switch (pState) {
  case TAuthenticationState::Authenticated:
    return true;
  case TAuthenticationState::Failed:
    throw EOSErrorHelper::CreateFromCode(cNotAuthenticatedCode);
  case TAuthenticationState::Cancelled:
    throw EOSErrorHelper::CreateFromCode(cCancelledCode);
  case TAuthenticationState::None:
  case TAuthenticationState::Issued:
    break;
  }
  return false;
}

void TBaseRemoteStorageService::Authenticate() {
  if (CheckFinalState(fAuthState.load()))
    return;
  // The lock is not recursive: a sign-in that signs in again would wait for
  // itself for ever.
  if (fSignInThread.load() == std::this_thread::get_id())
    throw EInvalidOperation(cSignInRunningText);
  std::unique_lock lock(fAuthLock);
  const TAuthenticationState state = fAuthState.load();
  if (CheckFinalState(state))
    return;
  if (state == TAuthenticationState::Issued)
    throw EInvalidOperation(cSignInRunningText);
  fAuthState.store(TAuthenticationState::Issued);
  fSignInThread.store(std::this_thread::get_id());
  try {
    RunSignIn();
    fFailure.store(0);
  } catch (const EOSError& error) {
    fFailure.store(error.ErrorCode() ? error.ErrorCode() : 1);
    TAuthenticationState expected = TAuthenticationState::Issued;
    fAuthState.compare_exchange_strong(expected, TAuthenticationState::Failed);
    fSignInThread.store(std::thread::id{});
    throw;
  } catch (...) {
    fFailure.store(1);
    // Whatever ended the sign-in, it must not stay Issued: that would make
    // every later sign-in raise until the program restarts.
    TAuthenticationState expected = TAuthenticationState::Issued;
    fAuthState.compare_exchange_strong(expected, TAuthenticationState::Failed);
    fSignInThread.store(std::thread::id{});
    throw;
  }
  fSignInThread.store(std::thread::id{});
}

void TBaseRemoteStorageService::RunSignIn() {
  const std::shared_ptr<IUserLoginHelper> helper = GetUserLoginHelper();
  // The state stays Issued between passes, so that a thread waiting for this
  // sign-in sees its outcome and not the refusal of an earlier pass.
  bool firstPass = true;
  TURL refused;
  for (;;) {
    // A later pass shows the prompt what the target refused.
    TURL url = firstPass ? GetBaseURL() : refused;
    DebugLog("RemoteStorageservice: Query credentials");
    if (helper) {
      try {
        helper->Authenticate(url, !firstPass);
      } catch (const EOSError& error) {
        fAuthState.store(error.ErrorCode() == cCancelledCode ? TAuthenticationState::Cancelled
                                                             : TAuthenticationState::Failed);
        throw;
      }
    }
    DebugLog("RemoteStorageservice: Perform auth attempt");
    try {
      PerformAuthentication(url);
    } catch (const EOSError& error) {
      if (error.ErrorCode() == cCancelledCode) {
        fAuthState.store(TAuthenticationState::Cancelled);
        throw;
      }
      // Other credentials are worth a try only when someone can be asked
      // for them; without a helper the same URL would be refused for ever.
      if (helper && error.ErrorCode() == cNotAuthenticatedCode)
        helper->CredentialsRefused(url);
      if (error.ErrorCode() != cNotAuthenticatedCode || !helper) {
        fAuthState.store(TAuthenticationState::Failed);
        throw;
      }
      firstPass = false;
      refused = url;
      continue;
    }
    SetBaseURL(url);
    if (helper) {
      helper->CredentialsAccepted(url);
      // Rewrites stored credentials with what the sign-in left in the URL.
      switch (helper->FindStoredLogin(url)) {
      case TStoredLoginKind::Saved:
        helper->StoreCredentials(GetBaseURL(), true);
        break;
      case TStoredLoginKind::Temporary:
        helper->StoreCredentials(GetBaseURL(), false);
        break;
      case TStoredLoginKind::None:
        break;
      }
    }
    fAuthState.store(TAuthenticationState::Authenticated);
    return;
  }
}

} // namespace norvane
