// TDriveListPresenter: the presenter of the strip of search locations at the
// top of the main window (the pin location panel with its pop-up list of
// drives and paths). The user checks the locations that searches run over,
// pins locations so that they stay in the strip, adds paths by a dialog, by
// typing or from the clipboard, and removes them again. The presenter keeps
// three things in step: the list in the panel (listed, checked, pinned,
// excluded); the settings SearchPaths, PinnedPaths and DriveListExcludes;
// and the roots of the search: every checked or pinned location has an index
// root that fills as soon as it is added, and a location that is neither
// checked nor pinned loses its root. The checked locations are the path list
// of the search's options, with which the search-box presenter starts every
// search.
//
// Roots: an NTFS volume whose block device the program may read is indexed
// from its $MFT; every other location is walked and followed live. A volume
// that may not be read raw is walked too, and the status-text hook says why, once
// per location (no dialog).
//
// The main window creates it with the panel that hosts the strip and the
// presenter manager and registers it under DriveListPresenterID; it reaches
// the search box and the status bar through the presenter manager by their
// ids. GUI thread only.
#pragma once

#include "app/ResultListPresenter.h"
#include "app/SearchBoxPresenter.h" // SearchBoxPresenterID
#include "presenters/Presenter.h"
#include "presenters/PresenterManager.h"
#include "shell/ShellChangeNotifier.h"

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace norvane {

class IMftSearch;
class IOneShotTimer;
class ISearchBoxPresenter;
class TVellShellChangeNotifier;
class IVellClipboard;
enum class TVellDialogType : uint8_t;
class TGlobalOptions;
class TVellPinDriveListPanel;

/// The location list as the main window and the other presenters see it.
class IDriveListPresenter {
public:
  static constexpr TGuid IID{"{2AB46FE7-18E8-447D-B69A-EEB80BFF3741}"};
  virtual ~IDriveListPresenter() = default;
  /// The folders of the command line: checked, and every other location
  /// unchecked (unpinned folders that are no mount point leave the strip).
  /// Applied at once when the presenter is set up, else at its end.
  virtual void SetCommandLinePaths(std::vector<std::string> pPaths) = 0;
  /// Marks the location of pPath available (checked) or not (partial, not
  /// searched) without reacting to it as a user's change; saves the
  /// locations. A path that is not listed is ignored.
  virtual void SetPathAvailable(const std::string& pPath, bool pAvailable) = 0;
  /// Lets the user choose a folder and adds it checked; a cancelled dialog
  /// changes nothing.
  virtual void BrowseAndAddPath() = 0;
  /// The panel's colours follow the current UI style.
  virtual void ApplyStyle() = 0;
  /// The checked locations (the drive list's CheckedDrives, sorted): the search
  /// paths.
  virtual std::vector<std::string> GetSearchPaths() = 0;
};

class TDriveListPresenter : public TDisposableObject,
                            public IPresenter<IHierarchicalObject>,
                            public IDriveListPresenter {
public:
  using TManager = IPresenterManager<IHierarchicalObject>;

  /// What the presenter asks of the main window and the other presenters.
  struct THooks {
    /// The search box's side: the search field's hint names the current
    /// locations; a search starts pDelayMs from now, so several changes in
    /// one event cycle start one. Empty: the ISearchBoxPresenter registered
    /// under SearchBoxPresenterID with the presenter manager is asked.
    std::function<void()> UpdateSearchHint;
    std::function<void(int pDelayMs)> StartSearchDelayed;
    /// The status bar's notice on the locations: what is wrong with one
    /// and what to do (why a volume is walked, not indexed; why an image
    /// cannot be searched); "" when no location has a problem.
    std::function<void(const std::string& pText)> StatusText;
    /// The error of a location that cannot be used, 300 ms after it
    /// happened. Empty: the default exception handler shows it.
    std::function<void(const std::string& pMessage)> LocationError;
    /// The folder chooser of BrowseAndAddPath; empty: the IScanTargetBrowser
    /// of the global container (the browse-for-folder dialog without one).
    /// Answers "" when cancelled.
    std::function<std::string()> ChooseLocation;
    /// The messages of the clipboard import (an error without paths, the
    /// count at the end). Empty: the program's dialogs.
    std::function<void(TVellDialogType pType, const std::string& pText)> ClipboardImportMessage;
    /// Minimises the main window (MinimizeOnOpen after a location was
    /// opened by a double click or Enter).
    std::function<void()> MinimizeMainWindow;
  };

  /// Builds the strip inside pParent (filling it) and indexes the stored
  /// locations. pSearch: the search whose roots and options it keeps
  /// (nullptr: TMftSearch::Instance()); pOptions: the settings (nullptr:
  /// TGlobalOptions::GetInstance()). Use Create.
  TDriveListPresenter(QWidget& pParent, std::shared_ptr<TManager> pPresenterManager,
                      std::shared_ptr<IMftSearch> pSearch = nullptr,
                      std::shared_ptr<TGlobalOptions> pOptions = nullptr);
  ~TDriveListPresenter() override;

  /// A new presenter with its strip, set up: the stored locations listed
  /// and indexed, the search's options given the checked ones.
  static std::shared_ptr<TDriveListPresenter>
  Create(QWidget& pParent, std::shared_ptr<TManager> pPresenterManager,
         std::shared_ptr<IMftSearch> pSearch = nullptr,
         std::shared_ptr<TGlobalOptions> pOptions = nullptr, THooks pHooks = {});

  TVellPinDriveListPanel& Panel() const { return *fDriveListPanel; }

  // --- IDriveListPresenter ---------------------------------------------------------------

  void SetCommandLinePaths(std::vector<std::string> pPaths) override;
  void SetPathAvailable(const std::string& pPath, bool pAvailable) override;
  void BrowseAndAddPath() override;
  void ApplyStyle() override;
  std::vector<std::string> GetSearchPaths() override;

  // --- IPresenter ------------------------------------------------------------------------

  /// Lays the strip out again; the arguments are not used.
  void Update(const std::shared_ptr<IHierarchicalObject>& pObject,
              TUpdateLevel pUpdateLevel) override;
  std::shared_ptr<TManager> GetPresenterManager() override { return nullptr; }
  /// Stops observing the roots and saves the locations.
  void Dispose() override;

  // --- The roots' observer -------------------------------------------------------------

  /// A drive that arrives or leaves (the mount table's changes, on the GUI
  /// thread): with AutoCheckDrives an arriving one is checked and searched
  /// at once, else listed unchecked; a leaving one loses its index, a
  /// checked one stays listed as not available, others leave the list.
  void ShellNotification(TNotificationEvent pEvent, const std::string& pPath1,
                         const std::string& pPath2);
  /// A filled root (tvoFinished) makes the status bar show the roots
  /// again; a fill that failed is reported as the problem of pLocation.
  /// Any thread: the work moves to the GUI thread.
  void RootChanged(const std::shared_ptr<IHierarchicalRoot>& pRoot, TElementOperation pOperation,
                   const std::string& pLocation = {});

  // --- Commands of the strip's pop-up ----------------------------------------------------

  /// Adds a typed path (or URL) checked; a text that is neither is marked
  /// not available with the system message of error 3 and the text. A URL's
  /// password is not listed: the location is the URL without user name and
  /// password, and the credential store keeps them for this run.
  void AddTypedPath(const std::string& pTypedText);
  /// The tags of the items the presenter adds to the location pop-up's menu
  /// (FindMenuItemByTag finds them there).
  static constexpr int cMenuTagOpen = 100;
  static constexpr int cMenuTagRemoveFromCache = 106;
  static constexpr int cMenuTagCheckAllPaths = 109;
  static constexpr int cMenuTagResetToDefault = 110;
  /// The captions and hints of those items in the current interface
  /// language (after every change of it).
  void Relocalize();
  /// Adds every existing path the clipboard holds (its file list, else its
  /// lines) that the list lacks, checked, and tells how many. Answers how
  /// many the list gained (-1: none on the clipboard).
  int ImportPathsFromClipboard();
  /// Removes the location from the list for good (on the exclude list).
  void RemovePath(const std::string& pPath);
  /// Pins or unpins a location.
  void PinPath(const std::string& pPath, bool pPin);
  /// Drops the index of the selected locations (none of them may be checked:
  /// the command is disabled then).
  void RemoveFromCache();
  /// Every drive listed, "/" checked and pinned, the rest forgotten.
  void ResetToDefault();
  /// Checks every location.
  void CheckAllPaths();
  /// Opens the selected locations that exist as folders with the desktop's
  /// file manager ("Open"); false when none of them does.
  bool OpenSelectedLocations();

  /// What the main window connects (given to Create, so that the stored
  /// locations indexed at set-up reach them too); every member may be empty.
  THooks& Hooks() { return fHooks; }

  bool IsInitialized() const { return fInitialized; }
  /// Some checked location's file system has not answered yet (its root is
  /// still being made on a worker).
  bool IsCheckingLocations() const;
  /// The clipboard ImportPathsFromClipboard reads (nullptr: the system's).
  /// For tests.
  void SetClipboard(std::shared_ptr<IVellClipboard> pClipboard) {
    fClipboard = std::move(pClipboard);
  }

private:
  void CreatePanel(QWidget& pParent);
  void LoadLocations();
  void StoreCheckedPaths();
  void SaveLocations();
  void SaveColumnLayout();
  /// Gives a checked location its root: at once when the registry has one,
  /// else the location is marked as being checked and its file system is
  /// asked on a thread of its own; SearchRootKnown takes the answer.
  void AddSearchRoot(const std::string& pPath);
  /// The answer for pPath (its root, or why it has none, and why its NTFS
  /// volume is walked): observed and searched when the location is still
  /// checked, dropped otherwise. GUI thread.
  void SearchRootKnown(const std::string& pPath, const std::shared_ptr<IHierarchicalRoot>& pRoot,
                       const std::exception_ptr& pError, const std::string& pWhyWalked);
  /// Hears pRoot's fill end (once per root; nothing for nullptr); a failed
  /// fill is reported as the problem of pLocation.
  void ObserveRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot, const std::string& pLocation);
  /// True when a running search had to be cancelled for it (it must then
  /// run again: see StartSearch).
  bool RemoveSearchRoot(const std::string& pPath, bool pForce);
  /// Takes the rows of the location pPath out of the open result list (a
  /// location unticked or removed is no longer shown, whether a search
  /// follows or not).
  void RemoveRowsOf(const std::string& pPath);
  void AddCheckedPath(const std::string& pPath);
  /// Gives every checked location its root, queued to the GUI thread.
  void AddCheckedRootsLater();
  /// pReason: the refusal's own text (empty: the system text of pCode).
  void RemoveUnsupportedPath(const std::string& pPath, uint32_t pCode,
                             const std::string& pReason = {});
  /// Says what is wrong with a location and what to do: the status bar's
  /// notice, the label's tip and a debug log line. GUI thread.
  void ReportLocationProblem(const std::string& pPath, const std::string& pText);
  void ClearLocationProblem(const std::string& pPath);
  void ApplyCheckState(const std::string& pPath, bool pChecked);
  void CheckStateChanged(const std::string& pPath, bool pChecked);
  void PopupHidden();
  void ApplyCommandLinePaths();
  void UpdateSearchHint();
  /// Whether a search was started since the window began.
  bool SearchHasRun() const;
  /// Whether the search's options hold a condition (the last one started).
  bool SearchHasQuery() const;
  /// pAgain: this presenter discarded the search's results, so it runs
  /// again even where only the Start command starts searches (else the
  /// list would stay empty until the user pressed Start once more).
  void StartSearch(bool pAgain = false);
  std::shared_ptr<ISearchBoxPresenter> SearchBox() const;
  void UpdateStatusBar();
  bool IsSearchPath(const std::string& pPath) const;
  /// Watches the folders that hold listed locations, so that a renamed
  /// location's folder reaches the strip; once per burst of list changes
  /// (queued to the GUI thread).
  void WatchLocationFoldersLater();
  void WatchLocationFolders();

  bool fInitialized = false;
  std::vector<std::string> fCommandLine;
  bool fPathLabelInEditMode = false;
  /// BrowseAndAddPath (the list's own command) is choosing a location.
  bool fBrowsingFromList = false;
  bool fPathsChanged = false;
  std::string fNewDrive;
  TVellPinDriveListPanel* fDriveListPanel = nullptr; // Owned by its parent widget.
  std::shared_ptr<TManager> fPresenterManager;
  std::shared_ptr<IMftSearch> fSearch;
  std::shared_ptr<TGlobalOptions> fOptions;
  /// The roots this presenter observes, with the forwarder each holds
  /// (unsubscribed at Dispose).
  std::vector<std::pair<std::weak_ptr<IHierarchicalRoot>,
                        std::shared_ptr<IObserver<std::shared_ptr<IHierarchicalRoot>>>>>
      fObservedRoots;
  /// The locations whose file system is being asked on a worker.
  std::set<std::string> fCheckingLocations;
  /// Locations whose unreadable volume was reported already.
  std::set<std::string> fReportedVolumes;
  /// The locations' problems in the order reported; the bar shows the last.
  std::vector<std::pair<std::string, std::string>> fLocationProblems;
  std::shared_ptr<IVellClipboard> fClipboard;
  THooks fHooks;
  /// The commands the presenter put into the pop-up's menu (a child of it).
  QPointer<QObject> fMenuCommands;
  size_t fLanguageCookie = 0;
  /// Expires with the presenter: a language change queued to the GUI thread
  /// finds it gone.
  std::shared_ptr<char> fAlive = std::make_shared<char>(0);
  /// Follows the mounts ("This PC").
  std::unique_ptr<TVellShellChangeNotifier> fNotifier;
  /// Follows renames in the folders that hold listed locations.
  std::unique_ptr<TVellShellChangeNotifier> fRenameNotifier;
  bool fWatchPending = false;
  /// The delayed reports of unusable locations (timers of the UI clock).
  std::vector<std::unique_ptr<IOneShotTimer>> fPendingReports;
  bool fDisposed = false;
};

} // namespace norvane
