/*
 * Obtains OAuth tokens through a browser redirect with PKCE or through a device code, and renews
 * them with a refresh token. Each of these ways builds a form, has Redeem exchange it at the token
 * URL and hands the result to Keep, which updates fTokens and the secret store. AccessToken serves
 * the token in memory while it is fresh and otherwise redeems the refresh token from memory or the
 * store. fLock guards fTokens and is released before network and store calls.
 */
#include "sources/OAuthSignIn.h"

#include "foundation/Exceptions.h"
#include "foundation/HashUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/LoopbackListener.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>

namespace norvane {
namespace {

constexpr uint32_t cNotAuthenticated = 1244;
// Carried by the EOSError when the user or caller ended the sign-in, access was denied or time ran
// out; the other failures raised here carry cNotAuthenticated.
constexpr uint32_t cCancelled = 1223;
/// An access token with less left than this is refreshed before use.
constexpr int64_t cExpiryMarginS = 60;
/// The device code flow's interval when the service names none (seconds).
constexpr int64_t cDefaultPollInterval = 5;

// Base64 with "-" and "_" and without "=" padding, the form PKCE asks for. Three bytes become four
// characters; a rest of one byte gives two, a rest of two gives three. The single byte 0xFF
// becomes "_w".
std::string Base64Url(std::span<const uint8_t> pBytes) {
  static constexpr char cAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < pBytes.size(); i += 3) {
    uint32_t n = (pBytes[i] << 16) | (pBytes[i + 1] << 8) | pBytes[i + 2];
    text += cAlphabet[(n >> 18) & 63];
    text += cAlphabet[(n >> 12) & 63];
    text += cAlphabet[(n >> 6) & 63];
    text += cAlphabet[n & 63];
  }
  if (i + 1 == pBytes.size()) {
    uint32_t n = pBytes[i] << 16;
    text += cAlphabet[(n >> 18) & 63];
    text += cAlphabet[(n >> 12) & 63];
  } else if (i + 2 == pBytes.size()) {
    uint32_t n = (pBytes[i] << 16) | (pBytes[i + 1] << 8);
    text += cAlphabet[(n >> 18) & 63];
    text += cAlphabet[(n >> 12) & 63];
    text += cAlphabet[(n >> 6) & 63];
  }
  return text;
}

// Draws from the system's random source directly, since the results serve as the PKCE verifier and
// the state. All 66 characters are unreserved in URLs, so FormValue passes them through unchanged.
std::string RandomText(size_t pLength) {
  static constexpr std::string_view cUnreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, cUnreserved.size() - 1);
  std::string text;
  for (size_t i = 0; i < pLength; ++i)
    text += cUnreserved[pick(random)];
  return text;
}

// Works on bytes, so a UTF-8 character becomes several escapes: "a b&c" gives "a+b%26c", and "é"
// gives "%C3%A9". The unsigned type keeps isalnum defined for bytes from 0x80 up.
std::string FormValue(std::string_view pText) {
  std::string encoded;
  for (unsigned char c : pText) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      encoded += static_cast<char>(c);
    else if (c == ' ')
      encoded += '+';
    else
      encoded += fmt::format("%{:02X}", c);
  }
  return encoded;
}

/// The value of one parameter of a query ("a=1&b=2"), form-decoded.
std::string QueryValue(std::string_view pQuery, std::string_view pName) {
  // The first parameter of that name wins. A missing parameter and one without a value both give
  // an empty string, so callers cannot tell them apart. Names are compared as they stand, without
  // decoding.
  size_t start = 0;
  while (start <= pQuery.size()) {
    size_t end = pQuery.find('&', start);
    std::string_view pair = pQuery.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t equals = pair.find('=');
    if (pair.substr(0, equals) == pName) {
      std::string value(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
      // Must come before the percent-decoding, or an escaped plus would turn into a space:
      // "a%2Bb+c" first becomes "a%2Bb c", then "a+b c".
      std::replace(value.begin(), value.end(), '+', ' ');
      return PercentDecode(value);
    }
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return {};
}

/// The page the browser shows after the redirect.
constexpr std::string_view cDonePage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Norvane</title></head>"
    "<body><p>The sign-in is complete. You can close this window.</p></body></html>";

} // namespace

// Serves both the request bodies and the query of the authorize URL. The views need to live just
// for the call, so temporaries may be passed.
std::string FormEncode(std::initializer_list<std::pair<std::string_view, std::string_view>> pPairs) {
  std::string text;
  for (const auto& [name, value] : pPairs) {
    if (!text.empty())
      text += '&';
    text += FormValue(name);
    text += '=';
    text += FormValue(value);
  }
  return text;
}

// pSecrets may be null: the refresh token then lives in memory alone. pTransport must be set, as
// the requests go straight through it.
TOAuthSignIn::TOAuthSignIn(TOAuthSettings pSettings, std::shared_ptr<ISharePointTransport> pTransport,
                           std::shared_ptr<ISecretStore> pSecrets, TSharePointClock pClock)
    : fSettings(std::move(pSettings)), fTransport(std::move(pTransport)), fSecrets(std::move(pSecrets)),
      fClock(std::move(pClock)) {}

// PKCE allows 43 to 128 characters.
std::string TOAuthSignIn::MakeCodeVerifier() { return RandomText(64); }

// The browser's URL carries just this digest; the verifier itself follows in the token request,
// where the service compares the two. The 32 digest bytes give 43 characters.
std::string TOAuthSignIn::CodeChallenge(const std::string& pVerifier) {
  const TSHA256Hash digest = TSHA256::CalculateText(pVerifier);
  return Base64Url(digest.HashByteArray);
}

// Storing, lookup and removal share this key, so a change to it leaves secrets stored earlier out
// of reach.
TSecretKey TOAuthSignIn::SecretKey() const { return {"oauth", fSettings.Account, fSettings.ClientId}; }

// The one exchange behind all three grants. It returns tokens with a non-empty access token or
// raises; it does not touch fTokens, which is left to Keep.
TOAuthTokens TOAuthSignIn::Redeem(const std::string& pForm) {
  TSharePointRequest request;
  request.Url = fSettings.TokenUrl;
  request.Post = true;
  request.Body = pForm;
  request.Headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  const TSharePointResponse response = fTransport->Send(request);
  // With exceptions switched off, text that is no JSON yields a discarded value, which fails the
  // object test below.
  nlohmann::json answer = nlohmann::json::parse(response.Body, nullptr, false);
  if (!answer.is_object())
    throw EOSError(
        FormatPlaceholders1(Translate("The sign-in service gave no readable answer (status {0})."),
                            std::to_string(response.Status)),
        cNotAuthenticated);
  if (response.Status != 200) {
    const std::string error = answer.value("error", "");
    // Only the error's name and description: never the code or a token.
    const std::string description = answer.value("error_description", "");
    // The service's error name must stay in this text unchanged: SignInWithDeviceCode searches the
    // message for it to decide whether to go on polling.
    throw EOSError(fmt::format("The sign-in was refused: {}{}{}", error, description.empty() ? "" : " - ",
                               description.substr(0, 300)),
                   error == "access_denied" ? cCancelled : cNotAuthenticated);
  }
  TOAuthTokens tokens;
  tokens.AccessToken = answer.value("access_token", "");
  tokens.RefreshToken = answer.value("refresh_token", "");
  // Used when the answer names no lifetime or one that cannot be read.
  int64_t lifetime = 3600;
  if (answer.contains("expires_in")) {
    const auto& value = answer["expires_in"];
    if (value.is_number_integer())
      lifetime = value.get<int64_t>();
    else if (value.is_string()) {
      const std::string text = value.get<std::string>();
      // Some answers give the number as a string. At most 11 digits are accepted, which std::stoll
      // can hold without overflow.
      if (!text.empty() && text.size() < 12 && std::all_of(text.begin(), text.end(), ::isdigit))
        lifetime = std::stoll(text);
    }
  }
  // Kept as an absolute time for AccessToken to compare with. A negative lifetime counts as 0, so
  // such a token is renewed at the next use.
  tokens.ExpiresAt = fClock.UnixNow() + std::max<int64_t>(0, lifetime);
  if (tokens.AccessToken.empty())
    throw EOSError(Translate("The sign-in service answered without an access token."),
                   cNotAuthenticated);
  return tokens;
}

void TOAuthSignIn::Keep(const TOAuthTokens& pTokens) {
  std::string refresh = pTokens.RefreshToken;
  {
    std::lock_guard lock(fLock);
    // A refresh that brings no new refresh token keeps the old one.
    if (refresh.empty())
      refresh = fTokens.RefreshToken;
    // Overwrites the old refresh token too, which is why it was read above and is put back below.
    fTokens = pTokens;
    fTokens.RefreshToken = refresh;
  }
  if (fSecrets && !refresh.empty())
    fSecrets->StoreSecret(SecretKey(), fmt::format("Norvane sign-in for {}", fSettings.Account), refresh);
}

TOAuthTokens TOAuthSignIn::SignInInBrowser(const std::function<void(const std::string&)>& pOpenBrowser,
                                           std::chrono::milliseconds pTimeout,
                                           const std::shared_ptr<ICancellationIndicator>& pCancel) {
  // The listener has to exist before the browser opens, because its port is part of the redirect
  // address.
  TLoopbackListener listener;
  const std::string redirect = fmt::format("http://127.0.0.1:{}/", listener.Port());
  const std::string verifier = MakeCodeVerifier();
  const std::string state = RandomText(32);
  // The configured URL may already carry a query; the parameters are then appended with "&".
  const std::string separator = fSettings.AuthorizeUrl.find('?') == std::string::npos ? "?" : "&";
  pOpenBrowser(fSettings.AuthorizeUrl + separator +
               FormEncode({{"client_id", fSettings.ClientId},
                           {"response_type", "code"},
                           {"redirect_uri", redirect},
                           {"scope", fSettings.Scope},
                           {"state", state},
                           {"code_challenge", CodeChallenge(verifier)},
                           {"code_challenge_method", "S256"}}));
  // One deadline for the whole wait, so ignored requests do not extend it; the steady clock is
  // unaffected by changes of the system time.
  const auto deadline = std::chrono::steady_clock::now() + pTimeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::optional<std::string> target = listener.WaitForRequest(
        std::max(left, std::chrono::milliseconds(0)),
        [&pCancel] { return pCancel && pCancel->IsCancellationRequested(); }, std::string(cDonePage));
    if (!target)
      throw EOSError(Translate("The sign-in was cancelled or took too long."), cCancelled);
    const size_t question = target->find('?');
    const std::string query = question == std::string::npos ? std::string() : target->substr(question + 1);
    // Another page's request to the port (or a forged one) carries no state
    // of ours: it is answered and ignored.
    if (QueryValue(query, "state") != state) {
      DebugLog("A request without this sign-in's state reached the sign-in's port; ignored.");
      continue;
    }
    // Looked at just after the state matched, so a stray request with an error cannot end the
    // sign-in.
    const std::string error = QueryValue(query, "error");
    if (!error.empty())
      throw EOSError(fmt::format("The sign-in was refused: {}", error.substr(0, 100)),
                     error == "access_denied" ? cCancelled : cNotAuthenticated);
    const std::string code = QueryValue(query, "code");
    if (code.empty())
      throw EOSError(Translate("The sign-in's answer holds no code."), cNotAuthenticated);
    // The redirect address must equal the one sent to the authorize URL, and the verifier must be
    // the one behind the challenge; otherwise the service refuses the code.
    TOAuthTokens tokens = Redeem(FormEncode({{"grant_type", "authorization_code"},
                                             {"client_id", fSettings.ClientId},
                                             {"code", code},
                                             {"redirect_uri", redirect},
                                             {"code_verifier", verifier}}));
    Keep(tokens);
    return tokens;
  }
}

// Asks for a code pair, lets pShow present the user's half and polls the token URL with the other
// half until the service grants, refuses or lets it expire. Blocks the calling thread meanwhile.
TOAuthTokens TOAuthSignIn::SignInWithDeviceCode(
    const std::function<void(const std::string&, const std::string&)>& pShow,
    const std::shared_ptr<ICancellationIndicator>& pCancel) {
  TSharePointRequest request;
  request.Url = fSettings.DeviceCodeUrl;
  request.Post = true;
  request.Body = FormEncode({{"client_id", fSettings.ClientId}, {"scope", fSettings.Scope}});
  request.Headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  const TSharePointResponse response = fTransport->Send(request);
  nlohmann::json answer = nlohmann::json::parse(response.Body, nullptr, false);
  if (response.Status != 200 || !answer.is_object() || !answer.contains("device_code"))
    throw EOSError(
        FormatPlaceholders1(Translate("The sign-in service gave no device code (status {0})."),
                            std::to_string(response.Status)),
        cNotAuthenticated);
  const std::string deviceCode = answer.value("device_code", "");
  int64_t interval = answer.value("interval", cDefaultPollInterval);
  const int64_t expiresAt = fClock.UnixNow() + answer.value("expires_in", int64_t{900});
  // Services differ in the name of the address field; "verification_url" is the fallback.
  pShow(answer.value("user_code", ""), answer.value("verification_uri", answer.value("verification_url", "")));
  for (;;) {
    if (fClock.UnixNow() >= expiresAt)
      throw EOSError(Translate("The sign-in code expired before it was used."), cCancelled);
    // Waits before the first poll as well, since the user needs time to enter the code. The clamp
    // holds the pause between 1 and 60 seconds whatever the service asks for; a Wait that returns
    // false counts as cancelled.
    if (!fClock.Wait(std::chrono::seconds(std::clamp<int64_t>(interval, 1, 60))) ||
        (pCancel && pCancel->IsCancellationRequested()))
      throw EOSError(Translate("The sign-in was cancelled."), cCancelled);
    try {
      TOAuthTokens tokens = Redeem(FormEncode({{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                               {"client_id", fSettings.ClientId},
                                               {"device_code", deviceCode}}));
      Keep(tokens);
      return tokens;
    } catch (const EOSError& error) {
      // Redeem reports "not yet" as an exception too, so the error name in its message separates
      // the answers that continue the loop from the final ones.
      const std::string text = error.what();
      if (text.find("authorization_pending") != std::string::npos)
        continue;
      if (text.find("slow_down") != std::string::npos) {
        // The longer pause stays for all later polls: from 5 seconds, two such answers lead to 15.
        interval += 5;
        continue;
      }
      if (text.find("expired_token") != std::string::npos)
        throw EOSError(Translate("The sign-in code expired before it was used."), cCancelled);
      throw;
    }
  }
}

std::string TOAuthSignIn::AccessToken() {
  std::string refresh;
  {
    std::lock_guard lock(fLock);
    // With an expiry at 1000 and the margin of 60, the token is served up to 939 and renewed from
    // 940 on, so it does not run out on its way to the server.
    if (!fTokens.AccessToken.empty() && fTokens.ExpiresAt - cExpiryMarginS > fClock.UnixNow())
      return fTokens.AccessToken;
    refresh = fTokens.RefreshToken;
  }
  // Memory holds no refresh token in a new process; the stored one then renews the session without
  // the user.
  if (refresh.empty() && fSecrets)
    refresh = fSecrets->LookupSecret(SecretKey()).value_or("");
  if (refresh.empty())
    throw EOSError(Translate("Not signed in."), cNotAuthenticated);
  TOAuthTokens tokens = Redeem(FormEncode({{"grant_type", "refresh_token"},
                                           {"client_id", fSettings.ClientId},
                                           {"refresh_token", refresh},
                                           {"scope", fSettings.Scope}}));
  // Keep can fall back just on the token in fTokens, which is empty when this one came from the
  // store; filling it in here preserves it for the next renewal.
  if (tokens.RefreshToken.empty())
    tokens.RefreshToken = refresh;
  Keep(tokens);
  return tokens.AccessToken;
}

// Both places must be cleared: with the stored secret left, the next AccessToken would sign in
// again. The service itself is not told.
void TOAuthSignIn::SignOut() {
  {
    std::lock_guard lock(fLock);
    fTokens = {};
  }
  if (fSecrets)
    fSecrets->RemoveSecret(SecretKey());
}

} // namespace norvane
