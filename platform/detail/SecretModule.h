// What platform/SecretStore.cpp asks of the secret module
// (libnorvane-secret.so, built from platform/module/), the one part of the
// program that links libsecret and, through it, glib, gio and libgcrypt: the
// program loads it on its first call to the desktop's secret service, so a
// start that never asks for a kept password does not load and relocate them.
// The module links none of the program's libraries, raises nothing but
// std::bad_alloc, and hands failures back as data.
#pragma once

#include <optional>
#include <string_view>
#include <string>

namespace norvane::detail {

/// The module's file and its entry: `ISecretModule* NorvaneSecretModule(int
/// pVersion)`, null when pVersion is not cSecretModuleVersion.
inline constexpr std::string_view cSecretModuleFile = "libnorvane-secret.so";
inline constexpr std::string_view cSecretModuleEntry = "NorvaneSecretModule";
/// Changes with every change of this header's types.
inline constexpr int cSecretModuleVersion = 3;

/// The attributes of one secret under the program's schema.
struct TSecretAttributes {
  std::string Protocol;
  std::string Host;
  std::string UserName;
  /// The port in decimal; empty for the secrets earlier versions kept
  /// without any port (looked up and removed only).
  std::string Port;
};

class ISecretModule {
public:
  virtual ~ISecretModule() = default;
  /// Each call is a synchronous round trip to the service (thread-safe). A
  /// failure returns false with the service's own message in pFailure (empty
  /// when it said nothing); the connection is then dropped so that the next
  /// call reaches the service afresh.
  virtual bool Store(const std::string& pSchemaName, const TSecretAttributes& pKey,
                     const std::string& pLabel, const std::string& pSecret,
                     std::string& pFailure) const = 0;
  /// pSecret is nullopt when there is no such secret.
  virtual bool Lookup(const std::string& pSchemaName, const TSecretAttributes& pKey,
                      std::optional<std::string>& pSecret, std::string& pFailure) const = 0;
  /// pRemoved tells whether there was such a secret.
  virtual bool Remove(const std::string& pSchemaName, const TSecretAttributes& pKey,
                      bool& pRemoved, std::string& pFailure) const = 0;
};

} // namespace norvane::detail
