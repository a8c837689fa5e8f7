// The search object (state machine, cancellation token, its own worker pool,
// scan errors, status text and root registry of one search) and the search
// container that registers searches per presenter, owns their result lists
// and follows their states. The index search derives from TBaseSearch.
#pragma once

#include "concurrency/GenericsDictionary.h"
#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "model/search/SearchInterfaces.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// Makes a new, empty root registry.
using TScanRootsFactory = std::function<std::shared_ptr<IScanRoots>()>;

/// The question dialog shown when Office documents cannot be read by a
/// content search.
struct TIFilterWarningDialog {
  static constexpr int kShowMoreInformation = 101;
  static constexpr int kContinue = 100;
  static constexpr int kAbort = 102;
  std::string Title = "No file content reader for Office files is installed on your system.";
  std::string Text = "Your search results could be incomplete. Please check our knowledge base "
                     "for further details.";
  std::string CheckBox = "&Do not show again";
  /// Button id, caption, description, in the order shown.
  struct TButton {
    int Id;
    std::string Caption;
    std::string Description;
  };
  std::vector<TButton> Buttons{
      {kShowMoreInformation, "Show more information",
       "Open the knowledge base and show how to install the missing file handler"},
      {kContinue, "Continue", "Ignore this error and continue the current operation"},
      {kAbort, "Abort", "Abort the current operation"}};
  int DefaultButton = kContinue;
};

/// What the check for missing content readers needs from the search engine
/// and the user interface; they register it in the global container.
class IIFilterWarningServices {
public:
  virtual ~IIFilterWarningServices() = default;
  /// Whether any expression of the tree searches file contents.
  virtual bool IsFileContentSearchActive(const std::shared_ptr<IExpression>& pExpression) = 0;
  /// Whether a content reader is installed for the extension ("docx").
  virtual bool IsIFilterRegistered(const std::string& pExtension) = 0;
  /// Shows the dialog (question icon, the program's title as caption);
  /// answers the button chosen, 0 when it was closed, and the check box.
  /// Blocking.
  virtual int ShowDialog(const TIFilterWarningDialog& pDialog, bool& pDoNotShowAgain) = 0;
  /// Opens an address in the browser.
  virtual void OpenUrl(const std::string& pUrl) = 0;
  /// The maker's knowledge-base address for the user's language.
  virtual std::string GetKnowledgeBaseUrl() = 0;
};

/// The base of every search. Its pool is never ended on one of the pool's
/// own threads (such a release is handed to a reaper thread), and no closure
/// it hands out holds it strongly. Create instances with std::make_shared.
/// Thread-safe.
class TBaseSearch : public TDisposableObject,
                    public ISearch,
                    public IHasStatusInformation,
                    public IProgressive {
public:
  TBaseSearch();
  ~TBaseSearch() override;

  /// Cancels the current token, if any. Tolerates repeated calls.
  void Dispose() override;

  void AssignErrorList(std::shared_ptr<TResultList> pList) override;
  std::shared_ptr<TResultList> GetErrorList() override;
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override;
  TSearchStateChangedEvent& GetOnStateChanged() override { return fOnStateChanged; }
  void SetSearchRoots(std::shared_ptr<IScanRoots> pRoots) override;
  /// Made by the registry factory on first request; two threads asking at
  /// once get the same registry.
  std::shared_ptr<IScanRoots> GetSearchRoots() override;
  void ChangeSearchState(TSearchState pState) override;
  TSearchState GetSearchState() const override {
    return static_cast<TSearchState>(fRunState.load() & 0xFF);
  }
  void Reset() override;
  void Restart(const TPresenterIDs& pPresenterIDs) override;
  void Stop() override;
  std::shared_ptr<TSearchCollection> QuerySearchContainer() override;
  std::vector<std::string> GetSearchPaths() override;

  void SetStatusInformation(const std::string& pText) override;
  std::string GetStatusInformation() override;

  /// The token of the current run; nullptr before the first Restart.
  std::shared_ptr<ICancellationToken> GetCancellationToken() const;
  /// Processed files and folders per root path.
  std::shared_ptr<ISimpleDictionary<std::string, TItemCount>> GetNumberOfProcessedItems() const {
    return fNumberOfProcessedItems;
  }
  /// Adds to the counts of a root path in one step, so that workers adding
  /// at once lose nothing.
  void AddProcessedItems(const std::string& pRootPath, int64_t pFiles, int64_t pFolders);

  /// The container whose result lists QuerySearchContainer answers (set by
  /// the container that registers the search).
  void SetSearchContainer(const std::weak_ptr<ISearchContainer>& pContainer);

  /// Called when the pool has run all its work items: ssFinished.
  virtual void ThreadsDone();

  /// The process-wide search: the ISearch of the global container, or
  /// nullptr when none is registered. Thread-safe.
  static std::shared_ptr<ISearch> Instance();
  static void DisposeInstance();

  /// Dialog result codes of CheckIfIFilterMissing.
  static constexpr int kResultContinue = 11;
  static constexpr int kResultAbort = 3;
  /// Warns when a content search over Office documents cannot read them:
  /// kResultContinue to go on, kResultAbort to abort. Uses the settings
  /// singleton's ShowIFilterNotRegisteredWarning and the registered
  /// IIFilterWarningServices (continue without either). GUI thread; blocking
  /// while the dialog shows.
  static int CheckIfIFilterMissing(const std::shared_ptr<IExpression>& pExpression,
                                   bool pCheckExpression);
  /// The same with the warning setting and the services given.
  static int CheckIfIFilterMissing(const std::shared_ptr<IExpression>& pExpression,
                                   bool pCheckExpression, bool& pShowWarning,
                                   IIFilterWarningServices& pServices);

  /// How registries of searches are made (by default the program's root
  /// registry class). Thread-safe.
  static void SetScanRootsFactory(TScanRootsFactory pFactory);
  static std::shared_ptr<IScanRoots> CreateScanRoots();

  /// The processor ceiling of a search pool, in percent.
  static constexpr int kMaxCpuUsage = 90;

protected:
  /// Cancels the run: the token, the cancellable expressions, and the pool
  /// (its workers are told to stop; it is ended here, or by the reaper when
  /// this is a pool thread). The next GetThreadPool makes a new pool.
  void CancelRun();
  void SetSearchPaths(std::vector<std::string> pPaths);

private:
  /// Ends a pool that was detached from the search.
  static void ReleasePool(std::shared_ptr<TWorkerThreadPool> pPool);
  /// The pool's done-callback: ThreadsDone when pRun is still the current
  /// run; the state it sets is dropped when a cancel started another run
  /// meanwhile.
  void PoolDone(uint64_t pRun);

  std::mutex fStatusLock;
  std::string fLastSeenPath; // Guarded by fStatusLock (try-lock only).
  mutable std::mutex fLock;  // Guards the fields marked so.
  std::shared_ptr<TResultList> fScanErrors;               // Guarded by fLock.
  std::shared_ptr<ICancellationToken> fCancellationToken; // Guarded by fLock.
  std::shared_ptr<TWorkerThreadPool> fSearchThreadPool;   // Guarded by fLock.
  std::shared_ptr<IScanRoots> fSearchRoots;               // Guarded by fLock.
  std::vector<std::string> fSearchPaths;                  // Guarded by fLock.
  std::weak_ptr<ISearchContainer> fSearchContainer;       // Guarded by fLock.
  TSearchStateChangedEvent fOnStateChanged;
  std::mutex fCountsLock;
  const std::shared_ptr<TConcurrentDictionary<std::string, TItemCount>> fNumberOfProcessedItems;
  /// The run number (bits 8 and up, counted by CancelRun) and the state (low
  /// byte) in one word, so that a finish can be tied to the run it belongs to.
  std::atomic<uint64_t> fRunState{static_cast<uint64_t>(TSearchState::ssInitializing)};
};

/// The registry of searches. Its state handler on each search holds the
/// container weakly, so searches never keep it alive. Create with Create.
/// Thread-safe.
class TSearchContainer : public TDisposableObject, public ISearchContainer {
public:
  using TSearchFactory = std::function<std::shared_ptr<ISearch>()>;
  using TResultListFactory =
      std::function<std::shared_ptr<TResultList>(const std::shared_ptr<IScanRoots>& pRoots)>;

  /// Use Create.
  TSearchContainer(std::shared_ptr<IScanRoots> pRoots, TSearchFactory pSearchFactory,
                   TResultListFactory pResultListFactory);
  ~TSearchContainer() override;

  /// A container over pRoots (a new registry when nullptr). pSearchFactory
  /// makes the searches of StartSearch (default: the global container's
  /// ISearch); pResultListFactory the result lists (default: the program's
  /// search result list following pRoots).
  static std::shared_ptr<TSearchContainer> Create(std::shared_ptr<IScanRoots> pRoots = nullptr,
                                                  TSearchFactory pSearchFactory = {},
                                                  TResultListFactory pResultListFactory = {});

  /// Unregisters every search, disposes the registry and lets it go.
  void Dispose() override;

  std::shared_ptr<IScanRoots> GetSearchRoots() override;
  void RegisterSearch(const std::shared_ptr<ISearch>& pSearch,
                      const TPresenterIDs& pPresenterIDs) override;
  void UnregisterSearches(const TPresenterIDs& pPresenterIDs) override;
  /// Raises EResolveException when no search can be made.
  std::shared_ptr<ISearch> StartSearch(const TPresenterIDs& pPresenterIDs,
                                       TSearchStateChangedHandler pHandler) override;
  std::shared_ptr<ISearch> GetSearch(const TPresenterID& pPresenterID) override;
  TSearchStateChangedEvent& GetOnStateChanged() override { return fOnStateChanged; }
  void ChangeContainerState(TSearchState pState) override;
  TSearchState GetContainerState() const override {
    return static_cast<TSearchState>(fStateWord.load() & 0xFF);
  }
  void StopAllSearches() override;
  std::shared_ptr<TSearchCollection> GetSearchCollection() override { return fSearchCollection; }

  /// The shared container: the global container's ISearchContainer, or a
  /// new TSearchContainer when none is registered. Thread-safe.
  static std::shared_ptr<ISearchContainer> Instance();
  static void DisposeInstance();
  /// Resets the sign-in of every root of pRoots whose storage service failed
  /// or was cancelled; None, Issued (a sign-in is running) and
  /// Authenticated are left alone.
  static void ResetRootAuthentication(const std::shared_ptr<IScanRoots>& pRoots);
  /// The same over the shared container's registry.
  static void ResetRootAuthentication();

private:
  using TCollection =
      TConcurrentObservableDictionary<TPresenterID, std::shared_ptr<TResultList>>;

  /// Follows a search's state into the container.
  void SearchStateChanged(TObject* pSender, TSearchState pState);

  mutable std::mutex fLock;
  std::shared_ptr<IScanRoots> fSearchRoots; // Guarded by fLock.
  const std::shared_ptr<TConcurrentDictionary<TPresenterID, std::shared_ptr<ISearch>>> fSearches;
  TSearchStateChangedEvent fOnStateChanged;
  const std::shared_ptr<TCollection> fSearchCollection;
  const TSearchFactory fSearchFactory;
  // The state (low byte) and a count of the changes made (the rest): a
  // search that decided "all finished" stores its decision only while no
  // other change came in between.
  std::atomic<uint64_t> fStateWord{static_cast<uint64_t>(TSearchState::ssInitializing)};
};

namespace detail {
/// Waits until every pool handed to the reaper has ended (tests, program
/// end); true when so within pTimeoutMs. Blocking.
bool WaitForSearchPoolReaper(uint64_t pTimeoutMs);
/// Search pools alive now (made and not yet ended).
int LiveSearchPools();
} // namespace detail

} // namespace norvane
