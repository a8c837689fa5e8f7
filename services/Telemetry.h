// Anonymous usage statistics: the user identifier with its state, a cache of
// usage events, and their JSON posts to the configured endpoint ("/events/",
// "/metadata/"). Nothing is sent and no identifier exists until the user has
// agreed (opt-in); the settings layer persists id, state and consent.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Where the anonymous user identifier stands.
enum class TUserIDState : uint8_t {
  Unassigned = 0, ///< No identifier yet.
  Created = 1,    ///< Generated, the installation not yet reported.
  Completed = 2,  ///< The metadata post succeeded.
};
std::string_view EnumTypeName(TUserIDState);
std::string_view EnumIdentifier(TUserIDState pValue);

/// One usage event.
struct TTelemetryEvent {
  std::string EventName;
  int32_t Value = 0;
  /// Written in local time.
  std::chrono::system_clock::time_point Timestamp;
};

/// The telemetry of the process (static state). Thread-safe throughout.
///
/// Consent is the install point of the settings: SetEnabled is called with
/// the stored "send anonymous user statistics" choice when the settings are
/// read (off until then, and off by default), SetSettingsAvailable when the
/// common settings exist, and the endpoint comes from the settings as well.
class TTelemetry {
public:
  /// Whether the user agreed to send statistics. False until set.
  static bool Enabled();
  /// Sets the consent. Withdrawing it forgets the identifier (empty,
  /// Unassigned) and the cached events, so nothing identifying is kept or
  /// persisted any more.
  static void SetEnabled(bool pEnabled);

  /// Whether the common settings object exists (it persists the identifier);
  /// the new identifier is reported only then.
  static void SetSettingsAvailable(bool pAvailable);

  /// The base address ("https://host/path"); "/events/" and "/metadata/" are
  /// appended. Empty (the default): nothing is posted.
  static void SetEndpoint(std::string pBaseAddress);
  static std::string Endpoint();
  /// The product's short identifier and version ("major.minor") of the
  /// posts; by default the product information's short name and the
  /// program's version.
  static void SetProduct(std::string pProduct, std::string pVersion);
  /// Trusted certificates (PEM) for the endpoint in place of the system's.
  static void SetCaFile(std::string pCaFile);

  /// The identifier in the braced GUID form. With consent, an empty
  /// identifier or the state Unassigned makes a new one first (state
  /// Created). Without consent no identifier is made: the stored one, or
  /// empty text.
  static std::string GetUserID();
  /// Takes a stored identifier (braced GUID text). A text that is no GUID is
  /// written to the debug log and leaves the identifier empty.
  static void SetUserID(std::string_view pText);
  static TUserIDState UserIDState();
  static void SetUserIDState(TUserIDState pState);

  /// Adds an event to the cache (kept only with consent).
  static void AddEvent(std::string pEventName, int32_t pValue);

  /// With consent and cached events: takes the cache (a new empty one
  /// replaces it), reports the identifier (ReportNewUserID) and posts the
  /// events; synchronously with pSynchronous or at termination, else on the
  /// global worker pool. Failures are logged, never raised.
  static void ReportCachedEvents(bool pSynchronous);
  /// With consent and settings: Unassigned makes an identifier and posts the
  /// installation's metadata, Created posts it again, Completed does
  /// nothing. A status of 200 makes the state Completed. Posts never overlap
  /// (a concurrent one is dropped). Synchronous with pSynchronous or at
  /// termination, else on the worker pool.
  static void ReportNewUserID(bool pSynchronous = false);

  /// At program end: the cached events are reported synchronously.
  static void Finalize();

  /// The bodies as posted (tests and diagnostics).
  static std::string EventsJson(std::string_view pUserID,
                                const std::vector<TTelemetryEvent>& pEvents);
  static std::string MetadataJson(std::string_view pUserID);

  /// Back to the start state (tests).
  static void Reset();
};

} // namespace norvane
