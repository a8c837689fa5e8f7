// The work items that search roots through a remote service instead of the
// in-memory index: the index server named in the settings, and the search of
// a SharePoint library. They hand the query to an enumerator of the sources
// and turn the hits it yields into result items; a failed remote search is a
// scan error of its root, never an empty result.
#pragma once

#include "search/SearchWorkItems.h"
#include "sources/IndexServerEnumerator.h"

#include <functional>
#include <memory>
#include <string>

namespace norvane {

/// The base of the remote work items: DoWork walks the enumerator that
/// CreateEnumerator makes and adds one THierarchicalObject per hit to the
/// search's main result list. The server has evaluated the query: hits are
/// not evaluated again, but the cancellation token is tested per hit (a
/// cancelled search adds nothing more). Runs on the search's pool.
class TJSONSearchWorkItem : public TBaseSearchWorkItem {
public:
  using TBaseSearchWorkItem::TBaseSearchWorkItem;
  void DoWork() override;

protected:
  /// The enumerator over the remote hits; nullptr when there is none (the
  /// descendant has then reported why).
  virtual std::shared_ptr<IHierarchicalEnumerator> CreateEnumerator() = 0;
  /// Adds a placeholder with the root's path and pMessage to the search's
  /// scan errors. Thread-safe.
  void AddScanError(const std::string& pMessage);
};

/// The search of one root by the index server of the settings.
///
/// CreateWorkItem only reads the settings; the request runs in DoWork on the
/// search's pool (never on the thread that starts the search), cancellable
/// by the search's token. When the request fails (transport, status other
/// than 2xx, an answer that is not the expected JSON, a query without JSON
/// form) the root gets one scan error with the reason, and the work item
/// queues the local work item of the root (TBaseSearchWorkItem::
/// CreateLocalForSearch) on the search's pool, so an index root is still
/// searched locally.
class TIndexServerSearchWorkItem : public TJSONSearchWorkItem {
public:
  /// pEnumerator: an answer already at hand (nullptr: DoWork sends the
  /// request with pSettings).
  TIndexServerSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                             std::shared_ptr<IHierarchicalRoot> pRoot,
                             TIndexServerSettings pSettings,
                             std::shared_ptr<IHierarchicalEnumerator> pEnumerator = nullptr);

  /// A work item for pRoot when the settings singleton enables an index
  /// server (UseIndexServer, a name, a port other than 0); nullptr
  /// otherwise. Sends nothing. Call on the thread that starts the search.
  static std::shared_ptr<IWorkItem> CreateWorkItem(const std::shared_ptr<IMftSearch>& pSearch,
                                                   const std::shared_ptr<IHierarchicalRoot>& pRoot);
  /// The same with settings given.
  static std::shared_ptr<IWorkItem> CreateWorkItem(const std::shared_ptr<IMftSearch>& pSearch,
                                                   const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                                   const TIndexServerSettings& pSettings);

  void DoWork() override;

protected:
  /// The stored answer, else the request (see the class comment); nullptr
  /// after a failure (reported) or a cancellation.
  std::shared_ptr<IHierarchicalEnumerator> CreateEnumerator() override;

private:
  /// Queues the root's local work item on the search's pool.
  void QueueLocalSearch();

  TIndexServerSettings fSettings;
  std::shared_ptr<IHierarchicalEnumerator> fEnumerator;
  bool fRequestFailed = false;
};

/// The search of a SharePoint root through the library's search service.
/// DoWork: the estimate from the enumerator's vt_Files, a local filter (the
/// query with content conditions inactive, flattened) on each hit that lies
/// in its reported folder, a scan error with a shortened text on an
/// operating-system error, and a scan error "no search available" when no
/// search source yields an enumerator.
class TSharepointSearchWorkItem : public TJSONSearchWorkItem {
public:
  /// Reads the settings' enumerator flags here, on the thread that starts
  /// the search, so the worker never reads the settings.
  TSharepointSearchWorkItem(std::shared_ptr<IMftSearch> pSearch,
                            std::shared_ptr<IHierarchicalRoot> pRoot);

  /// Makes the enumerator of a SharePoint search: the service's hits below
  /// pPath for pExpression; nullptr when it offers no search.
  using TEnumeratorFactory = std::function<std::shared_ptr<IHierarchicalEnumerator>(
      const std::shared_ptr<IExpression>& pExpression, const std::string& pPath,
      const THierarchicalEnumeratorOptions& pOptions)>;
  /// Installs the process-wide factory (the SharePoint search source at
  /// start-up, tests) and answers the one it replaced. None is installed by
  /// default. Thread-safe.
  static TEnumeratorFactory ExchangeEnumeratorFactory(TEnumeratorFactory pFactory);

  /// The text of the scan error when no SharePoint search is available.
  static std::string NoSearchAvailableText();

  void DoWork() override;

protected:
  /// The root path with every "%20" as a blank, the settings' enumerator
  /// flags with the root's own enumerator as root, the query (a deep copy)
  /// AND a directory condition when files and folders are not both wanted
  /// (negated with files only), through the installed factory.
  std::shared_ptr<IHierarchicalEnumerator> CreateEnumerator() override;

private:
  /// Without an installed factory: the root's own search (IHasSearchEnumerator)
  /// for the query's remote text; nullptr when the root has none.
  std::shared_ptr<IHierarchicalEnumerator> RootSearchEnumerator(const std::string& pPath);

  THierarchicalEnumeratorFlags fEnumeratorFlags;
};

} // namespace norvane
