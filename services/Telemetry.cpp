/*
 * Collects named events in memory while enabled and posts them as JSON to a configured endpoint,
 * together with a separate metadata record for the user identifier. Settings, identifier and cache
 * live in one state behind a reader/writer lock, and each post works on copies taken under it, so
 * no network call holds that lock. ReportCachedEvents takes the cache, has the metadata reported
 * if that is still due, then posts the events. Posts run on the worker pool unless the caller asks
 * for synchronous work or Finalize has begun. The endpoint must be set before a report, otherwise
 * events stay cached.
 */
#include "services/Telemetry.h"

#include "foundation/WinApi.h"

#include "concurrency/ThreadUtils.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Product.h"
#include "foundation/Version.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Guid.h"
#include "services/Debug.h"
#include "services/Curl.h"
#include "services/detail/JsonWriter.h"

#include <atomic>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <mutex>

namespace norvane {
namespace {

// Where both locks are needed, MetadataPost is taken before Lock, as in PostMetadata and Reset.
// The opposite order could deadlock.
struct TState {
  TSlimReaderWriterLock Lock;
  // Guarded by Lock.
  bool Enabled = false;
  // Required by ReportNewUserID only; events are posted without it.
  bool SettingsAvailable = false;
  // Set by Finalize. From then on reports run on the calling thread.
  bool Terminating = false;
  std::string Endpoint;
  std::string Product;
  std::string Version;
  // Tells values given through SetProduct, even empty ones, from the defaults that ProductOf looks
  // up.
  bool ProductSet = false;
  std::string CaFile;
  TGuid UserID;
  TUserIDState State = TUserIDState::Unassigned;
  // Replaced by a new vector rather than cleared, so a report can keep the old one and read it
  // without the lock.
  std::shared_ptr<std::vector<TTelemetryEvent>> Cache =
      std::make_shared<std::vector<TTelemetryEvent>>();

  /// Serialises the metadata posts; a post that finds it taken is dropped.
  std::mutex MetadataPost;
};

TState& State() {
  // Created on first use; the language makes this initialisation thread-safe.
  static TState state;
  return state;
}

/// The identifier without braces and hyphens: 32 upper-case hex digits.
std::string CompactId(std::string_view pBraced) {
  std::string id;
  for (char c : pBraced)
    if (c != '{' && c != '}' && c != '-')
      id += c;
  return id;
}

std::string LocalIsoTime(std::chrono::system_clock::time_point pTime) {
  // Local time without an offset. tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are
  // written as "2024-03". localtime_r fills the caller's structure, so concurrent calls do not
  // share a buffer.
  std::time_t seconds = std::chrono::system_clock::to_time_t(pTime);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string TimeZoneAbbreviation() {
  // The abbreviation depends on the current date, because daylight saving time has its own: a
  // machine on Central European time gives CET in winter and CEST in summer.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64] = {};
  std::strftime(buffer, sizeof buffer, "%Z", &local);
  return buffer;
}

/// "major.minor" of a version text "1.2.3.4".
std::string MajorMinor(std::string_view pVersion) {
  size_t first = pVersion.find('.');
  if (first == std::string_view::npos)
    return std::string(pVersion);
  size_t second = pVersion.find('.', first + 1);
  return std::string(pVersion.substr(0, second));
}

void ProductOf(std::string& pProduct, std::string& pVersion) {
  TState& state = State();
  {
    // Product and version are copied under one lock, so they always come from the same SetProduct
    // call. The lock is released before the defaults are looked up.
    TReadLock lock(state.Lock);
    if (state.ProductSet) {
      pProduct = state.Product;
      pVersion = state.Version;
      return;
    }
  }
  pProduct = ProductInfo().fMatomoShortName;
  pVersion = MajorMinor(TVersion::ProgramVersionText());
}

/// Posts pJson to endpoint + pPath; the status, 0 when the post failed
/// (logged, not raised).
long Post(const std::string& pEndpoint, std::string_view pPath, const std::string& pJson,
          const std::string& pCaFile) {
  std::string url = pEndpoint;
  // Trailing slashes are removed because pPath brings its own: "base//" and "/events/" give
  // "base/events/".
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  url += pPath;
  try {
    detail::TCurlRequest request;
    request.Url = url;
    request.Post = true;
    request.PostBody = pJson;
    request.PostContentType = "application/json";
    request.CaFile = pCaFile;
    request.MaxRedirects = 0;
    request.UserAgent = fmt::format("Norvane/{}", TVersion::ProgramVersionText());
    return detail::PerformCurl("TTelemetry.Post", request).Status;
  } catch (const std::exception& e) {
    TDebug::Log(fmt::format("TTelemetry.Post: {}", e.what()));
    return 0;
  }
}

/// Runs pWork now, or on the global worker pool.
void Dispatch(bool pSynchronous, std::function<void()> pWork) {
  // Synchronous work runs on the calling thread and its exceptions reach the caller. If queuing
  // fails, the error is logged and the work is dropped.
  if (pSynchronous) {
    pWork();
    return;
  }
  try {
    TAsyncProcedure::CreateAndQueue(std::move(pWork));
  } catch (const std::exception& e) {
    TDebug::Log(fmt::format("TTelemetry.Dispatch: {}", e.what()));
  }
}

/// The metadata post of pUserID; the state becomes Completed on status 200
/// while the identifier is still the same.
void PostMetadata(TGuid pUserID, std::string pJson, std::string pEndpoint, std::string pCaFile) {
  TState& state = State();
  // The state stays Created until a post succeeds, so several reports can start a metadata post
  // for the same identifier. Only one runs at a time, and the others return without waiting.
  std::unique_lock<std::mutex> posting(state.MetadataPost, std::try_to_lock);
  if (!posting.owns_lock())
    return;
  // Any other status, including 0 for a failed post, leaves the state at Created, so a later
  // report tries again.
  if (Post(pEndpoint, "/metadata/", pJson, pCaFile) != 200)
    return;
  TWriteLock lock(state.Lock);
  // Checked again because Lock was not held during the post. Telemetry may have been disabled or
  // the identifier replaced meanwhile, and the success must not be credited to a different
  // identifier.
  if (state.Enabled && state.UserID == pUserID && state.State == TUserIDState::Created)
    state.State = TUserIDState::Completed;
}

/// Makes an identifier when there is none (or the state is Unassigned).
/// Caller holds the write lock.
void EnsureUserIDLocked(TState& pState) {
  if (pState.UserID.IsEmpty() || pState.State == TUserIDState::Unassigned) {
    pState.UserID = TGuid::NewGuid();
    pState.State = TUserIDState::Created;
  }
}

} // namespace

std::string_view EnumTypeName(TUserIDState) { return "TUserIDState"; }

// A value outside the enumeration gives an empty text, not an exception.
std::string_view EnumIdentifier(TUserIDState pValue) {
  switch (pValue) {
  case TUserIDState::Unassigned:
    return "Unassigned";
  case TUserIDState::Created:
    return "Created";
  case TUserIDState::Completed:
    return "Completed";
  }
  return {};
}

bool TTelemetry::Enabled() {
  TReadLock lock(State().Lock);
  return State().Enabled;
}

void TTelemetry::SetEnabled(bool pEnabled) {
  TState& state = State();
  TWriteLock lock(state.Lock);
  state.Enabled = pEnabled;
  // Disabling discards the identifier and the unsent events, so enabling again leads to a new
  // identifier. Events a report has already taken are not affected.
  if (!pEnabled) {
    state.UserID = TGuid();
    state.State = TUserIDState::Unassigned;
    state.Cache = std::make_shared<std::vector<TTelemetryEvent>>();
  }
}

void TTelemetry::SetSettingsAvailable(bool pAvailable) {
  TWriteLock lock(State().Lock);
  State().SettingsAvailable = pAvailable;
}

void TTelemetry::SetEndpoint(std::string pBaseAddress) {
  TWriteLock lock(State().Lock);
  State().Endpoint = std::move(pBaseAddress);
}

std::string TTelemetry::Endpoint() {
  TReadLock lock(State().Lock);
  return State().Endpoint;
}

void TTelemetry::SetProduct(std::string pProduct, std::string pVersion) {
  TWriteLock lock(State().Lock);
  State().Product = std::move(pProduct);
  State().Version = std::move(pVersion);
  State().ProductSet = true;
}

void TTelemetry::SetCaFile(std::string pCaFile) {
  TWriteLock lock(State().Lock);
  State().CaFile = std::move(pCaFile);
}

// Takes the write lock because it may create the identifier. While disabled it creates nothing and
// returns the stored identifier, or an empty text if there is none.
std::string TTelemetry::GetUserID() {
  TState& state = State();
  TWriteLock lock(state.Lock);
  if (!state.Enabled)
    return state.UserID.IsEmpty() ? std::string() : state.UserID.ToString();
  EnsureUserIDLocked(state);
  return state.UserID.ToString();
}

// Text that does not parse clears the identifier, and EnsureUserIDLocked then makes a new one when
// needed. The state is not changed here: to restore a saved identifier, also set its state with
// SetUserIDState, because one left at Unassigned is replaced.
void TTelemetry::SetUserID(std::string_view pText) {
  std::optional<TGuid> id = TGuid::TryParse(pText);
  if (!id)
    TDebug::Log(fmt::format("TTelemetry.SetUserID: \"{}\" is no valid user id", pText));
  TWriteLock lock(State().Lock);
  State().UserID = id ? *id : TGuid();
}

TUserIDState TTelemetry::UserIDState() {
  TReadLock lock(State().Lock);
  return State().State;
}

void TTelemetry::SetUserIDState(TUserIDState pState) {
  TWriteLock lock(State().Lock);
  State().State = pState;
}

void TTelemetry::AddEvent(std::string pEventName, int32_t pValue) {
  TState& state = State();
  TWriteLock lock(state.Lock);
  if (!state.Enabled)
    return;
  // The time is taken when the event is added, so a late report still carries the moment it
  // happened.
  state.Cache->push_back({std::move(pEventName), pValue, std::chrono::system_clock::now()});
}

void TTelemetry::ReportCachedEvents(bool pSynchronous) {
  TState& state = State();
  std::shared_ptr<std::vector<TTelemetryEvent>> events;
  std::string endpoint, caFile;
  bool terminating = false;
  {
    TReadLock lock(state.Lock);
    // A cheap check under the read lock, which lets calls with nothing to send leave without
    // blocking others. Without an endpoint the events remain in the cache.
    if (!state.Enabled || state.Endpoint.empty() || state.Cache->empty())
      return;
  }
  {
    TWriteLock lock(state.Lock);
    // The state may have changed between the two locks, for example when another report took the
    // cache.
    if (!state.Enabled || state.Cache->empty())
      return;
    // Swapping in an empty vector gives each event to one report only, while AddEvent goes on
    // filling the new one. The events are not put back if the post fails.
    events = std::exchange(state.Cache, std::make_shared<std::vector<TTelemetryEvent>>());
    endpoint = state.Endpoint;
    caFile = state.CaFile;
    terminating = state.Terminating;
  }
  const bool synchronous = pSynchronous || terminating;
  // Called after the lock is released, since this method and GetUserID take it themselves. It may
  // create the identifier that the events are sent under.
  ReportNewUserID(synchronous);
  std::string json = EventsJson(CompactId(GetUserID()), *events);
  // The work captures copies because it may run after this method has returned.
  Dispatch(synchronous, [endpoint, json = std::move(json), caFile] {
    Post(endpoint, "/events/", json, caFile);
  });
}

void TTelemetry::ReportNewUserID(bool pSynchronous) {
  TState& state = State();
  TGuid id;
  std::string endpoint, caFile;
  bool terminating = false;
  {
    TWriteLock lock(state.Lock);
    // Once the state is Completed the metadata is not sent again until the identifier or its state
    // is reset.
    if (!state.Enabled || !state.SettingsAvailable || state.Endpoint.empty() ||
        state.State == TUserIDState::Completed)
      return;
    EnsureUserIDLocked(state);
    id = state.UserID;
    endpoint = state.Endpoint;
    caFile = state.CaFile;
    terminating = state.Terminating;
  }
  std::string json = MetadataJson(CompactId(id.ToString()));
  Dispatch(pSynchronous || terminating,
           [id, json = std::move(json), endpoint, caFile] { PostMetadata(id, json, endpoint, caFile); });
}

void TTelemetry::Finalize() {
  {
    TWriteLock lock(State().Lock);
    // Set before the report so that it runs synchronously although false is passed; queued work
    // might not run before the process ends. The inner block releases the lock first. With an
    // empty cache nothing is posted.
    State().Terminating = true;
  }
  ReportCachedEvents(false);
}

std::string TTelemetry::EventsJson(std::string_view pUserID,
                                   const std::vector<TTelemetryEvent>& pEvents) {
  std::string product, version;
  ProductOf(product, version);
  detail::TJsonWriter json;
  // The writer emits members in call order:
  // {"ID":…,"Product":…,"Version":…,"Events":[{"Time":…,"EventName":…,"Value":…}]}. An empty list
  // gives an empty array.
  json.BeginObject().Key("ID").String(pUserID).Key("Product").String(product);
  json.Key("Version").String(version).Key("Events").BeginArray();
  for (const TTelemetryEvent& event : pEvents) {
    json.BeginObject().Key("Time").String(LocalIsoTime(event.Timestamp));
    json.Key("EventName").String(event.EventName).Key("Value").Integer(event.Value).EndObject();
  }
  json.EndArray().EndObject();
  return json.Text();
}

std::string TTelemetry::MetadataJson(std::string_view pUserID) {
  // The membership in a directory domain comes from the system's own
  // configuration (SSSD, Samba); Linux has no server edition in the sense of
  // the second member, which is reported as false.
  TNetJoinInformation join;
  // JoinStatus is read only when the query succeeded. A failed query counts as not being part of a
  // domain.
  const bool joined = NetGetJoinInformation({}, join) == ERROR_SUCCESS &&
                      join.JoinStatus == TNetSetupJoinStatus::jsNetSetupDomainName;
  detail::TJsonWriter json;
  json.BeginObject().Key("ID").String(pUserID).Key("IsPartOfDomain").Boolean(joined);
  json.Key("IsWindowsServer").Boolean(false).Key("TimeZone").String(TimeZoneAbbreviation());
  json.EndObject();
  return json.Text();
}

void TTelemetry::Reset() {
  TState& state = State();
  // Waits for a running metadata post to finish, so it cannot change the state after the reset.
  // Event posts under way are not waited for.
  std::lock_guard<std::mutex> posting(state.MetadataPost);
  TWriteLock lock(state.Lock);
  state.Enabled = false;
  state.SettingsAvailable = false;
  state.Terminating = false;
  state.Endpoint.clear();
  state.Product.clear();
  state.Version.clear();
  state.ProductSet = false;
  state.CaFile.clear();
  state.UserID = TGuid();
  state.State = TUserIDState::Unassigned;
  state.Cache = std::make_shared<std::vector<TTelemetryEvent>>();
}

} // namespace norvane
