// Secrets kept outside the settings file: the store interface, an in-memory
// store (the secrets of one run, and the stand-in of tests) and the store of
// the desktop's secret service (the freedesktop Secret Service over D-Bus,
// through libsecret: GNOME Keyring, KWallet and the like), where the
// passwords of remote locations that the user asked to keep are saved.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Guid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace norvane {

/// No secret service answered (no session bus, no service on it, a locked
/// or refused collection). The message names the reason for the user.
NORVANE_DECLARE_EXCEPTION(ESecretStoreUnavailable, Exception);

/// What names one secret: the target's protocol, host and port and the
/// user. Two servers on one host are two targets.
struct TSecretKey {
  std::string Protocol;
  std::string Host;
  std::string UserName;
  /// The port the target is reached on; 0 for the protocol's standard port
  /// and for a protocol without ports (a bucket, a container).
  uint32_t Port = 0;
  /// The key as earlier versions wrote it, without any port (Port unused):
  /// it names only a secret that has no port at all. Looked up and removed,
  /// never stored.
  bool WithoutPort = false;

  friend bool operator<(const TSecretKey& pLeft, const TSecretKey& pRight) {
    return std::tie(pLeft.Protocol, pLeft.Host, pLeft.Port, pLeft.UserName, pLeft.WithoutPort) <
           std::tie(pRight.Protocol, pRight.Host, pRight.Port, pRight.UserName, pRight.WithoutPort);
  }
  friend bool operator==(const TSecretKey&, const TSecretKey&) = default;
};

/// A store of secrets by key. Implementations are thread-safe.
class ISecretStore {
public:
  static constexpr TGuid IID{"{4B7F6E52-9C1D-4A83-B2E0-7D5A3C19F846}"};
  virtual ~ISecretStore() = default;
  /// Keeps pSecret under pKey (replacing what was there); pLabel is what the
  /// desktop's keyring shows for it (never the secret). Raises
  /// ESecretStoreUnavailable when the store cannot take it.
  virtual void StoreSecret(const TSecretKey& pKey, std::string_view pLabel,
                           const std::string& pSecret) = 0;
  /// The secret under pKey; nullopt when there is none. Raises
  /// ESecretStoreUnavailable when the store cannot be asked.
  virtual std::optional<std::string> LookupSecret(const TSecretKey& pKey) = 0;
  /// Forgets the secret under pKey; false when there was none. Raises
  /// ESecretStoreUnavailable when the store cannot be asked.
  virtual bool RemoveSecret(const TSecretKey& pKey) = 0;
};

/// Secrets in the process's memory only: gone when the program ends.
/// Thread-safe.
class TMemorySecretStore : public ISecretStore {
public:
  void StoreSecret(const TSecretKey& pKey, std::string_view pLabel,
                   const std::string& pSecret) override;
  std::optional<std::string> LookupSecret(const TSecretKey& pKey) override;
  bool RemoveSecret(const TSecretKey& pKey) override;
  /// How many secrets are kept.
  size_t Count() const;

private:
  mutable std::mutex fLock;
  std::map<TSecretKey, std::string> fSecrets; // Guarded by fLock.
};

/// The desktop's secret service (libsecret, its default collection). Each
/// secret carries the attributes "protocol", "host", "port" (decimal) and
/// "user" of its key
/// under the schema cSecretSchemaName. Every call is a synchronous D-Bus
/// round trip: blocking; thread-safe.
class TSecretServiceStore : public ISecretStore {
public:
  /// The schema name of the program's secrets (what `secret-tool` and the
  /// keyring list them under, with the key's attributes).
  static constexpr std::string_view cSecretSchemaName = "org.norvane.Credentials";

  /// The store of the session bus the environment names
  /// (DBUS_SESSION_BUS_ADDRESS). Nothing is contacted before the first call.
  TSecretServiceStore() = default;

  void StoreSecret(const TSecretKey& pKey, std::string_view pLabel,
                   const std::string& pSecret) override;
  std::optional<std::string> LookupSecret(const TSecretKey& pKey) override;
  bool RemoveSecret(const TSecretKey& pKey) override;
};

} // namespace norvane
