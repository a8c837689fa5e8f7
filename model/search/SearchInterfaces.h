// The interfaces of a search and of the container of searches: the search
// state with its change event, ISearch, the status text and progress of a
// running search, and ISearchContainer with its result lists per presenter.
// The search engine and the views work against these.
#pragma once

#include "concurrency/Core.h"
#include "concurrency/GenericsDictionary.h"
#include "concurrency/GenericsList.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Enums.h"
#include "platform/Guid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

class IExpression;       // a node of the search engine's expression tree (settings/PatternLists.h)
class TWorkerThreadPool; // concurrency/ThreadingPool.h

using TPresenterIDs = std::vector<TPresenterID>;

/// The state of a search (and the combined state of the search container).
enum class TSearchState : uint8_t {
  ssInitializing = 0,
  ssSearching = 1,
  ssDiscarded = 2,
  ssFinished = 3,
};

std::string_view EnumTypeName(TSearchState);
std::string_view EnumIdentifier(TSearchState pValue);

/// Called with the object whose state changed (a search or the container)
/// and the new state, on the thread that changed it.
using TSearchStateChangedHandler = std::function<void(TObject* pSender, TSearchState pState)>;

/// A multicast event of state changes. Handlers are called over a snapshot
/// taken at the call, with no lock held, in the order they were added; a
/// handler may add or remove handlers meanwhile. Thread-safe.
class TSearchStateChangedEvent {
public:
  using TToken = uint64_t;

  /// Adds a handler; the token removes it again. An empty handler is ignored
  /// (token 0).
  TToken Add(TSearchStateChangedHandler pHandler);
  /// True when the handler was there.
  bool Remove(TToken pToken);
  /// Calls every handler. An exception of a handler reaches the caller; the
  /// later handlers are then not called.
  void Invoke(TObject* pSender, TSearchState pState) const;
  size_t Count() const;
  void Clear();

private:
  mutable std::mutex fLock;
  std::vector<std::pair<TToken, std::shared_ptr<const TSearchStateChangedHandler>>>
      fHandlers; // Guarded by fLock.
  TToken fNextToken = 1; // Guarded by fLock.
};

/// A list of items: the result list of one presenter, the scan errors.
using TResultList = IConcurrentList<std::shared_ptr<IHierarchicalObject>>;
/// The result lists by presenter id; asking for an id without list creates
/// an empty one.
using TSearchCollection = ISimpleReadOnlyDictionary<TPresenterID, std::shared_ptr<TResultList>>;
/// The search expressions of a run by presenter id.
using TSearchExpressions = ISimpleReadOnlyDictionary<TPresenterID, std::shared_ptr<IExpression>>;

/// The progress of an operation.
class IProgressive {
public:
  virtual ~IProgressive() = default;
  /// Percent done, 0..100.
  virtual int GetProgress() = 0;
};

/// The status text of a running search (the path it looked at last).
class IHasStatusInformation {
public:
  static constexpr TGuid IID{"{1FD02628-34D6-47B4-8D78-CE36870D0DBF}"};
  virtual ~IHasStatusInformation() = default;
  /// Never blocks: a text arriving while another thread holds the text is
  /// dropped. Thread-safe.
  virtual void SetStatusInformation(const std::string& pText) = 0;
  /// Never blocks: empty while another thread holds the text. Thread-safe.
  virtual std::string GetStatusInformation() = 0;
};

class ISearchContainer;

/// One running or finished search over the scan roots. Thread-safe.
class ISearch {
public:
  static constexpr TGuid IID{"{69102A62-C647-4601-99DE-9B10935B585F}"};
  virtual ~ISearch() = default;

  /// Replaces the scan-error list.
  virtual void AssignErrorList(std::shared_ptr<TResultList> pList) = 0;
  /// The items that could not be read during the search.
  virtual std::shared_ptr<TResultList> GetErrorList() = 0;
  /// The search's own worker pool (90 % processor ceiling), made on first
  /// request. Hold the reference only for the call that uses it: the search
  /// owns the pool and ends it when the run is cancelled.
  virtual std::shared_ptr<TWorkerThreadPool> GetThreadPool() = 0;
  /// The state-changed event; subscribers add themselves through it.
  virtual TSearchStateChangedEvent& GetOnStateChanged() = 0;
  virtual void SetSearchRoots(std::shared_ptr<IScanRoots> pRoots) = 0;
  /// The root registry, made on first request.
  virtual std::shared_ptr<IScanRoots> GetSearchRoots() = 0;
  /// Sets the state; the event fires once per actual change, never for a
  /// repeated state, also when several threads change it at once.
  virtual void ChangeSearchState(TSearchState pState) = 0;
  virtual TSearchState GetSearchState() const = 0;
  /// Stops a running search, empties the error list and the status text.
  /// Blocking: see Stop.
  virtual void Reset() = 0;
  /// Starts a new run: fresh token, failed sign-ins of remote roots reset,
  /// state ssSearching.
  virtual void Restart(const TPresenterIDs& pPresenterIDs) = 0;
  /// Cancels the run (its workers are told to stop and the pool ends) and
  /// finishes it. Blocking: waits for the workers, unless called on a pool
  /// thread; the pool is then ended by a reaper thread.
  virtual void Stop() = 0;
  /// The result lists of the container the search is registered with (the
  /// shared container when none).
  virtual std::shared_ptr<TSearchCollection> QuerySearchContainer() = 0;
  virtual std::vector<std::string> GetSearchPaths() = 0;
  /// The search expressions of the run by presenter id; may be nullptr.
  virtual std::shared_ptr<TSearchExpressions> GetSearchExpressions() = 0;
};

/// The registry of searches: presenter ids to searches, one result list per
/// presenter id, one root registry shared by every search, and the combined
/// state of the searches. Thread-safe.
class ISearchContainer {
public:
  static constexpr TGuid IID{"{C45BC4E4-FA6F-4F68-AF2C-9E9EB96819F3}"};
  virtual ~ISearchContainer() = default;

  virtual std::shared_ptr<IScanRoots> GetSearchRoots() = 0;
  /// Unregisters the ids first (their searches are stopped and disposed,
  /// their lists dropped), gives the search the shared registry, follows its
  /// state and registers it under every id.
  virtual void RegisterSearch(const std::shared_ptr<ISearch>& pSearch,
                              const TPresenterIDs& pPresenterIDs) = 0;
  /// Stops and disposes the searches of the ids, drops their result lists.
  virtual void UnregisterSearches(const TPresenterIDs& pPresenterIDs) = 0;
  /// A new search (from the container's search factory), with pHandler
  /// subscribed, registered under the ids and restarted.
  virtual std::shared_ptr<ISearch> StartSearch(const TPresenterIDs& pPresenterIDs,
                                               TSearchStateChangedHandler pHandler) = 0;
  /// The search under the id; nullptr when none.
  virtual std::shared_ptr<ISearch> GetSearch(const TPresenterID& pPresenterID) = 0;
  virtual TSearchStateChangedEvent& GetOnStateChanged() = 0;
  /// Stores the state; the event fires only on an actual change (one
  /// atomic exchange decides), with the container as sender.
  virtual void ChangeContainerState(TSearchState pState) = 0;
  virtual TSearchState GetContainerState() const = 0;
  /// Stops every registered search that is searching.
  virtual void StopAllSearches() = 0;
  virtual std::shared_ptr<TSearchCollection> GetSearchCollection() = 0;
};

} // namespace norvane
