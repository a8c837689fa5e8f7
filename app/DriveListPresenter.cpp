#include "app/DriveListPresenter.h"

#include "model/RemoteStorageInterfaces.h"
#include "app/ClipboardPathImport.h"
#include "app/MenuLookup.h"
#include "app/SearchBoxPresenter.h"
#include "app/StatusbarPresenter.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/GenericsObservable.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "ntfs/Roots.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/MountTable.h"
#include "presenters/SearchListPresenter.h"
#include "search/MftSearch.h"
#include "search/SearchOptions.h"
#include "searchui/DriveListPanel.h"
#include "searchui/ScanTargetBrowser.h"
#include "services/GlobalContainer.h"
#include "services/Localization.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"
#include "settings/Options.h"
#include "settings/PatternLists.h"
#include "shell/ItemIdListCollection.h"
#include "shellui/Dialogs.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/Translate.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QVBoxLayout>
#include <algorithm>
#include <fmt/format.h>
#include <thread>

namespace norvane {

namespace {

// A folder on a mount that may not answer (FUSE, network) is taken as there:
// asking it on the GUI thread could hold the window for good.
bool MayBeFolder(const std::string& pPath) {
  return IsOnUnansweredMount(pPath) || DirectoryExistsNT(pPath);
}

using TRootObservable = IObservable<std::shared_ptr<IHierarchicalRoot>>;

/// A location a search can run over: a native path ("/…" or "vdisk:…"),
/// a path of the path rules, or a URL.
bool HasLocationForm(const std::string& pText) {
  return IsNativePath(pText) || TPath::IsPath(pText) || TPathUtils::IsURL(pText);
}

bool ContainsPath(const std::vector<std::string>& pPaths, std::string_view pPath) {
  return std::any_of(pPaths.begin(), pPaths.end(),
                     [&](const std::string& pEntry) { return SamePath(pEntry, pPath); });
}

/// The settings' element of the location pop-up's column widths.
constexpr std::string_view cColumnLayoutIdentifier = "DriveList.Columns";

std::vector<std::string> SplitString(const std::string& pText, char pSeparator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find(pSeparator, start);
    if (end == std::string::npos)
      end = pText.size();
    if (end > start)
      parts.push_back(pText.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

void ErasePath(std::vector<std::string>& pPaths, std::string_view pPath) {
  std::erase_if(pPaths, [&](const std::string& pEntry) { return SamePath(pEntry, pPath); });
}

} // namespace

TDriveListPresenter::TDriveListPresenter(QWidget& pParent,
                                         std::shared_ptr<TManager> pPresenterManager,
                                         std::shared_ptr<IMftSearch> pSearch,
                                         std::shared_ptr<TGlobalOptions> pOptions)
    : fPresenterManager(std::move(pPresenterManager)),
      fSearch(pSearch ? std::move(pSearch) : TMftSearch::Instance()),
      fOptions(pOptions ? std::move(pOptions) : TGlobalOptions::GetInstance()) {
  CreatePanel(pParent);
}

TDriveListPresenter::~TDriveListPresenter() {
  if (fDriveListPanel) {
    // The panel lives on with its parent; it must not call back into a
    // presenter that is gone.
    fDriveListPanel->OnDriveListAddItem = nullptr;
    fDriveListPanel->OnDriveListDeletion = nullptr;
    fDriveListPanel->OnDriveListCheckStateChanged = nullptr;
    fDriveListPanel->OnDeletePathFromPanel = nullptr;
    fDriveListPanel->OnBeforeEdit = nullptr;
    fDriveListPanel->OnAfterEdit = nullptr;
    fDriveListPanel->OnPopupHide = nullptr;
    fDriveListPanel->OnPinPath = nullptr;
    fDriveListPanel->Popup()->ChooseLocation = nullptr;
    fDriveListPanel->Popup()->AddTypedPath = nullptr;
    fDriveListPanel->Popup()->OnListActivated = nullptr;
    fDriveListPanel->DriveList().OnAfterShellColumnChanged = nullptr;
  }
  if (fLanguageCookie != 0)
    TLocalization::UnsubscribeChange(fLanguageCookie);
  fAlive.reset();
  delete fMenuCommands.data();
}

std::shared_ptr<TDriveListPresenter>
TDriveListPresenter::Create(QWidget& pParent, std::shared_ptr<TManager> pPresenterManager,
                            std::shared_ptr<IMftSearch> pSearch,
                            std::shared_ptr<TGlobalOptions> pOptions, THooks pHooks) {
  auto presenter = std::make_shared<TDriveListPresenter>(pParent, std::move(pPresenterManager),
                                                         std::move(pSearch), std::move(pOptions));
  presenter->fHooks = std::move(pHooks);
  presenter->LoadLocations();
  presenter->fInitialized = true;
  presenter->UpdateSearchHint();
  presenter->ApplyCommandLinePaths();
  presenter->AddCheckedRootsLater();
  presenter->fDriveListPanel->AutoAdd = true;
  // Drives that arrive and leave while the program runs.
  presenter->fNotifier = std::make_unique<TVellShellChangeNotifier>();
  std::weak_ptr<TInterfacedObject> weak = presenter->weak_from_this();
  presenter->fNotifier->OnChange = [weak](TVellShellChangeNotifier&, TNotificationEvent pEvent,
                                          const std::string& pPath1, const std::string& pPath2) {
    if (auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock()))
      if (!self->fDisposed)
        self->ShellNotification(pEvent, pPath1, pPath2);
  };
  presenter->fNotifier->AddPath(TVellShellChangeNotifier::cComputerFolder, true,
                                {TNotificationEvent::neDriveAdd, TNotificationEvent::neDriveRemove,
                                 TNotificationEvent::neMediaInsert,
                                 TNotificationEvent::neMediaRemove});
  // A listed folder that is renamed: the strip moves it to its new name.
  presenter->fRenameNotifier = std::make_unique<TVellShellChangeNotifier>();
  presenter->fRenameNotifier->OnChange =
      [weak](TVellShellChangeNotifier&, TNotificationEvent pEvent, const std::string& pPath1,
             const std::string& pPath2) {
        if (auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock()))
          if (!self->fDisposed && self->fDriveListPanel) {
            // The locations at or below the renamed folder, which move.
            std::vector<std::string> moving;
            if (pEvent == TNotificationEvent::neFolderRename && !pPath2.empty())
              for (const std::string& path : self->fDriveListPanel->DriveList().ItemPaths())
                if (SamePath(path, pPath1) || TPath::IsSubPathOf(pPath1, path))
                  moving.push_back(path);
            self->fDriveListPanel->HandleShellNotification(pEvent, pPath1, pPath2);
            // The index of a location that moved describes a path that is
            // gone; its new place is indexed as a location of its own.
            for (const std::string& path : moving)
              if (!self->fDriveListPanel->DriveList().Find(path))
                self->RemoveSearchRoot(path, true);
            // A moved pin changes no check state: saved here.
            self->SaveLocations();
          }
      };
  presenter->WatchLocationFolders();
  return presenter;
}

// --- The strip -----------------------------------------------------------------------

void TDriveListPresenter::CreatePanel(QWidget& pParent) {
  fDriveListPanel = new TVellPinDriveListPanel(&pParent);
  fDriveListPanel->setObjectName(QStringLiteral("DriveListPanel"));
  fDriveListPanel->setToolTip(Tr("Click here to add additional search paths."));
  if (QLayout* layout = pParent.layout()) {
    layout->addWidget(fDriveListPanel);
  } else {
    auto* fill = new QVBoxLayout(&pParent);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(fDriveListPanel);
  }
  ApplyStyle();

  TVellPinDriveListPanel& panel = *fDriveListPanel;
  TVellDriveListPopup& popup = *panel.Popup();
  // The add button, the pop-up's browse button and its menu entry all end in
  // the pop-up's BrowseForFolder, which adds what ChooseLocation answers.
  popup.ChooseLocation = [this](QWidget* pOwner) {
    std::string path;
    if (fHooks.ChooseLocation) {
      path = fHooks.ChooseLocation();
    } else if (TVellGlobalContainer::Global().IsRegistered<IScanTargetBrowser>()) {
      // The scan-target chooser: the list's own command offers the file
      // system with WebDAV and SharePoint, the strip's pop-up every source.
      const TScanTargetBrowserProperties properties =
          fBrowsingFromList
              ? TScanTargetBrowserProperties::ForDriveListPresenter(
                    fOptions->GetLastSelectedPath(), fOptions->GetSharepointDefaultPath())
              : TScanTargetBrowserProperties::ForLocationPopup(fOptions->GetLastSelectedPath());
      path = ScanTargetToLocation(
          TVellGlobalContainer::Global().Resolve<IScanTargetBrowser>()->Browse(properties));
    } else {
      TVellBrowseForFolder dialog;
      dialog.WindowTitle = Translate("Select a search location");
      dialog.Title = Translate("Select a new path and add it to the list of available locations");
      dialog.SetPath(fOptions->GetLastSelectedPath());
      if (dialog.Execute(pOwner))
        path = dialog.Path();
    }
    if (!path.empty())
      fOptions->SetLastSelectedPath(path);
    return path;
  };
  panel.OnDriveListCheckStateChanged = [this](int, const std::string& pPath,
                                              TVellSelectionState pState) {
    CheckStateChanged(pPath, pState == TVellSelectionState::ssChecked);
  };
  panel.OnDriveListDeletion = [this](const std::string& pPath) {
    ClearLocationProblem(pPath);
    if (fInitialized)
      fPathsChanged = true;
    WatchLocationFoldersLater();
  };
  panel.OnDriveListAddItem = [this](TVellFileListItem& pItem, bool&) {
    WatchLocationFoldersLater();
    // A drive that arrives while the program runs is checked and searched.
    const std::string path = pItem.Path();
    if (fInitialized && !fPathsChanged && fOptions->GetAutoCheckDrives() && !fNewDrive.empty() &&
        SamePath(path, fNewDrive)) {
      fNewDrive.clear();
      pItem.SetCheckState(TVellSelectionState::ssChecked);
      ApplyCheckState(path, true);
    }
  };
  panel.OnDeletePathFromPanel = [this](const std::string& pPath) {
    if (fDriveListPanel->IsPinned(pPath))
      fDriveListPanel->PinItem(pPath, false, false);
  };
  panel.OnPinPath = [this](const std::string& pPath, bool& pDoPin) {
    // A pinned location keeps its root; an unpinned unchecked one loses it.
    if (!fInitialized)
      return;
    const TVellDriveListItem* item = fDriveListPanel->DriveList().Find(pPath);
    const bool checked = item && item->Checked();
    if (!pDoPin && !checked)
      RemoveSearchRoot(pPath, false);
  };
  panel.OnBeforeEdit = [this](const std::string&) { fPathLabelInEditMode = true; };
  panel.OnAfterEdit = [this](const std::string& pNewPath, const std::string& pOldPath) {
    fPathLabelInEditMode = false;
    if (!pOldPath.empty() && !SamePath(pNewPath, pOldPath))
      ApplyCheckState(pOldPath, false);
    if (!pNewPath.empty()) {
      fDriveListPanel->DriveList().ExcludeListRemove(pNewPath);
      fDriveListPanel->DriveList().Add(pNewPath, true);
      ApplyCheckState(pNewPath, true);
    }
  };
  panel.OnPopupHide = [this](TVellPopupPanelBase&) { PopupHidden(); };
  // The pin column shows as the user left it.
  panel.SetPinColumnVisible(fOptions->GetIsPinColumnVisible());
  popup.DriveList().OnAfterShellColumnChanged = [this](QObject*, const TShellColumnId& pId,
                                                       TVellShellColumnChangedEvent) {
    if (pId == TVellDriveList::PinColumnId())
      fOptions->SetIsPinColumnVisible(fDriveListPanel->PinColumnVisible());
  };
  // Stored locations carry "-" before an unchecked one.
  popup.DriveList().PrefixCheckStates = true;
  // The list's columns as wide as the user left them.
  popup.DriveList().SetColumnLayout(
      SplitString(fOptions->ReadString(cColumnLayoutIdentifier, ""), ';'));
  // The pop-up opens as high as the user left it.
  if (const int height = fOptions->GetDriveListPanelHeight(); height > 0)
    popup.resize(popup.width(), std::max(popup.minimumHeight(), height));

  // The commands the presenter adds to the pop-up's menu.
  QMenu* menu = panel.DriveListPopupContextMenu();
  // The commands and their connections live in a child of the menu that the
  // presenter deletes when it goes, so the menu never calls a presenter
  // that is gone.
  fMenuCommands = new QObject(menu);
  QObject* commands = fMenuCommands;
  QList<QAction*> own = menu->actions();
  QAction* first = own.isEmpty() ? nullptr : own.first();
  auto* open = new QAction(Tr("Open"), commands);
  open->setToolTip(Tr("Open the selected item with the default program."));
  QObject::connect(open, &QAction::triggered, commands, [this] { OpenSelectedLocations(); });
  menu->insertAction(first, open);
  menu->setDefaultAction(open);
  // A double click on a location, or Enter, opens it as the menu's default
  // item does; the window then gets out of the way when the user wants that.
  popup.OnListActivated = [this] {
    if (!OpenSelectedLocations())
      return;
    if (fOptions->GetMinimizeOnOpen() && fHooks.MinimizeMainWindow)
      fHooks.MinimizeMainWindow();
  };
  // The pop-up's manual entry adds through the presenter, which keeps a
  // URL's credentials out of the list.
  popup.AddTypedPath = [this](const std::string& pText) { AddTypedPath(pText); };
  auto* import = new QAction(Tr("Import paths from clipboard"), commands);
  QObject::connect(import, &QAction::triggered, commands, [this] { ImportPathsFromClipboard(); });
  menu->insertAction(popup.ImportPathsFromFileAction(), import);
  auto* cache = new QAction(Tr("Clear internal cache"), commands);
  cache->setToolTip(
      Tr("Removes the cached file and folder information of the selected paths from the internal "
         "cache. Ticking the checkbox of a path again, will trigger a new caching."));
  QObject::connect(cache, &QAction::triggered, commands, [this] { RemoveFromCache(); });
  menu->addAction(cache);
  auto* checkAll = new QAction(Tr("Check all paths"), commands);
  checkAll->setToolTip(Tr("Tick the checkbox of all drives and paths in the list"));
  QObject::connect(checkAll, &QAction::triggered, commands, [this] { CheckAllPaths(); });
  menu->addAction(checkAll);
  menu->addSeparator();
  auto* reset = new QAction(Tr("Reset to default"), commands);
  QObject::connect(reset, &QAction::triggered, commands, [this] { ResetToDefault(); });
  menu->addAction(reset);
  // Tagged, so that a new interface language finds them among the menu's own.
  SetMenuItemTag(open, cMenuTagOpen);
  SetMenuItemTag(cache, cMenuTagRemoveFromCache);
  SetMenuItemTag(checkAll, cMenuTagCheckAllPaths);
  SetMenuItemTag(reset, cMenuTagResetToDefault);
  Relocalize();
  std::weak_ptr<char> alive = fAlive;
  fLanguageCookie = TLocalization::SubscribeChange([this, alive](std::string_view) {
    auto changed = [this, alive] {
      if (!alive.expired())
        Relocalize();
    };
    if (TDispatcher::IsMainThread())
      changed();
    else
      TDispatcher::Queue(changed);
  });
  QObject::connect(menu, &QMenu::aboutToShow, commands, [this, cache, open] {
    bool anyChecked = false, anyExists = false;
    const TVellDriveList& list = fDriveListPanel->DriveList();
    for (const std::string& path : fDriveListPanel->Popup()->SelectedPaths()) {
      const TVellDriveListItem* item = list.Find(path);
      anyChecked = anyChecked || (item && item->Checked());
      anyExists = anyExists || (IsNativePath(path) && MayBeFolder(path));
    }
    // The index of a searched location cannot go while it is searched.
    cache->setEnabled(!anyChecked);
    open->setVisible(anyExists);
  });
}

void TDriveListPresenter::ApplyStyle() {
  if (!fDriveListPanel)
    return;
  QPalette palette = fDriveListPanel->palette();
  palette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
  fDriveListPanel->setPalette(palette);
  fDriveListPanel->setAutoFillBackground(true);
}

void TDriveListPresenter::LoadLocations() {
  TVellPinDriveListPanel& panel = *fDriveListPanel;
  TVellDriveList& list = panel.DriveList();
  for (const std::string& path : fOptions->GetDriveListExcludes())
    list.ExcludeListAdd(path);
  // The drives: the mount points of real file systems, unchecked.
  std::vector<TDriveMount> drives;
  if (ReadDriveMounts(drives).Code == ERROR_SUCCESS)
    for (const TDriveMount& drive : drives)
      list.Add(drive.Entry.MountPoint, false);
  panel.AddPaths(fOptions->GetSearchPaths(), false);
  for (const std::string& path : fOptions->GetPinnedPaths())
    panel.AddPath(path, false, false);
  // A new settings object pins "/" already; an empty list is the user's
  // own choice (everything unpinned) and stays so.
  panel.PinItems(fOptions->GetPinnedPaths(), true, false);
  list.FillFinished = true;
  StoreCheckedPaths();
}

void TDriveListPresenter::StoreCheckedPaths() {
  const std::vector<std::string> checked = fDriveListPanel->DriveList().CheckedDrives();
  fOptions->SetSearchPaths(checked);
  fOptions->SetPinnedPaths(fDriveListPanel->PinnedPaths());
  fOptions->SetDriveListPanelHeight(fDriveListPanel->Popup()->height());
  SaveColumnLayout();
  if (!fSearch)
    return;
  std::shared_ptr<IMftSearchOptions> options = fSearch->GetSearchOptions();
  std::shared_ptr<IPatterns> paths = options ? options->GetSearchPaths() : nullptr;
  if (!paths) {
    fSearch->SetSearchOptions(
        TMftSearchOptions::ForPaths(options ? options->GetSearchExpression() : nullptr, checked,
                                    options ? options->GetFlags() : TSearchFlags{}));
    return;
  }
  paths->Clear();
  for (const std::string& path : checked) {
    // Locations, not masks (a folder may be named "a*b").
    const std::string text = TPath::EndsWithPathDelimiter(path) ? path : path + '/';
    paths->Add(std::make_shared<TLocationPattern>(text, TPatternType::ptyInclude));
  }
}

void TDriveListPresenter::SaveColumnLayout() {
  // Stored beside the properties (as the list's columns are on Windows): the
  // element survives in the settings file and is saved with it.
  std::string layout;
  for (const std::string& entry : fDriveListPanel->DriveList().ColumnLayout())
    layout += (layout.empty() ? "" : ";") + entry;
  if (layout != fOptions->ReadString(cColumnLayoutIdentifier, ""))
    fOptions->WriteString(cColumnLayoutIdentifier, layout);
}

void TDriveListPresenter::SaveLocations() {
  if (!fInitialized)
    return;
  StoreCheckedPaths();
  const std::vector<std::string> excludes = fDriveListPanel->DriveList().ExcludedPaths();
  fOptions->SetDriveListExcludes(excludes);
  std::vector<std::string> pinned = fOptions->GetPinnedPaths();
  for (const std::string& path : excludes)
    ErasePath(pinned, path);
  fOptions->SetPinnedPaths(std::move(pinned));
}

std::vector<std::string> TDriveListPresenter::GetSearchPaths() {
  return fDriveListPanel ? fDriveListPanel->DriveList().CheckedDrives()
                         : std::vector<std::string>{};
}

bool TDriveListPresenter::IsSearchPath(const std::string& pPath) const {
  return ContainsPath(fOptions->GetSearchPaths(), pPath);
}

// --- Roots ---------------------------------------------------------------------------

void TDriveListPresenter::AddSearchRoot(const std::string& pPath) {
  if (!fSearch)
    return;
  std::shared_ptr<TMftRoots> registry = TMftRoots::Instance();
  if (std::shared_ptr<IHierarchicalRoot> existing = registry->FindRoot(pPath)) {
    // A search that started first made it: its fill's end is heard all the
    // same (a root above the path is the other location's to observe).
    if (SamePath(existing->GetPath(), pPath))
      ObserveRoot(existing, pPath);
    return;
  }
  // The location's file system is asked what it is (volume type, device,
  // whether the folder exists) on a thread of its own: a network or FUSE
  // mount that does not answer holds that thread, never the window, the
  // search of the other locations or the end of the program. Not the work
  // pool: a question that never returns would keep one of its threads.
  if (!fCheckingLocations.insert(pPath).second)
    return; // asked already; the answer decides
  fDriveListPanel->SetLocationChecking(pPath, true);
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  std::thread([weak, search = fSearch, path = pPath,
               askWhyWalked = !fReportedVolumes.contains(pPath)] {
    std::shared_ptr<IHierarchicalRoot> root;
    std::exception_ptr error;
    std::string whyWalked;
    try {
      if (askWhyWalked)
        whyWalked = TMftRoots::WhyVolumeIsWalked(path);
      root = search->AddIndexRoot(path);
    } catch (...) {
      error = std::current_exception();
    }
    TDispatcher::Queue([weak, search, path, root, error, whyWalked] {
      auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock());
      if (!self || self->fDisposed) {
        // Nobody searches it any more.
        if (root && SamePath(root->GetPath(), path))
          search->RemoveIndexRoot(path, true);
        return;
      }
      self->SearchRootKnown(path, root, error, whyWalked);
    });
  }).detach();
}

bool TDriveListPresenter::IsCheckingLocations() const {
  return !fCheckingLocations.empty();
}

void TDriveListPresenter::SearchRootKnown(const std::string& pPath,
                                          const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                          const std::exception_ptr& pError,
                                          const std::string& pWhyWalked) {
  fCheckingLocations.erase(pPath);
  if (fDriveListPanel)
    fDriveListPanel->SetLocationChecking(pPath, false);
  const TVellDriveListItem* item =
      fDriveListPanel ? fDriveListPanel->DriveList().Find(pPath) : nullptr;
  if (!item || (!item->Checked() && !fDriveListPanel->IsPinned(pPath))) {
    // Unchecked or removed while its file system was asked: a location
    // that is neither checked nor pinned has no root.
    if (pRoot && SamePath(pRoot->GetPath(), pPath))
      fSearch->RemoveIndexRoot(pPath, true);
    return;
  }
  if (pError) {
    try {
      std::rethrow_exception(pError);
    } catch (const EOSError& error) {
      RemoveUnsupportedPath(pPath, error.ErrorCode(), error.what());
    } catch (const ENotSupportedException& error) {
      // Its text says what was looked for ("No NTFS volume found in ...").
      RemoveUnsupportedPath(pPath, ERROR_NOT_SUPPORTED, error.what());
    } catch (const std::exception&) {
      HandleApplicationException(std::current_exception(),
                                 "TDriveListPresenter.AddSearchRoot(" + pPath + ")");
    }
    return;
  }
  if (!pWhyWalked.empty() && !fReportedVolumes.contains(pPath)) {
    fReportedVolumes.insert(pPath);
    ReportLocationProblem(pPath, pWhyWalked);
  }
  if (!pRoot)
    return;
  ObserveRoot(pRoot, pPath);
  // The fill started on the worker and may have ended before the root was
  // observed here: its end (a failure's report with it) is taken now.
  if (auto mft = std::dynamic_pointer_cast<IMftRoot>(pRoot); mft && mft->WaitForScan(0))
    RootChanged(pRoot, TElementOperation::tvoFinished, pPath);
  if (fInitialized)
    UpdateStatusBar();
  // A search that ran without the location runs again with it; none ran
  // yet, the first one (after the typing delay) finds the root. The state
  // alone cannot tell: an earlier answer's discard leaves a search that
  // never ran at rest too, and the typed text is already in the options.
  if (IsSearchPath(pPath) && SearchHasRun()) {
    fSearch->Discard();
    if (fInitialized && SearchHasQuery())
      StartSearch(true);
  }
}

void TDriveListPresenter::ObserveRoot(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                      const std::string& pLocation) {
  if (std::any_of(fObservedRoots.begin(), fObservedRoots.end(),
                  [&](const auto& pEntry) { return pEntry.first.lock() == pRoot; }))
    return;
  if (auto observable = std::dynamic_pointer_cast<TRootObservable>(pRoot)) {
    // The root holds only a forwarder that refers to the presenter weakly.
    std::weak_ptr<TInterfacedObject> weak = weak_from_this();
    auto forwarder = TFunctionObserver<std::shared_ptr<IHierarchicalRoot>>::Create(
        [weak, location = pLocation](const std::shared_ptr<IHierarchicalRoot>& pChanged,
                                     TElementOperation pOperation, uint64_t) {
          if (auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock()))
            self->RootChanged(pChanged, pOperation, location);
        });
    observable->Subscribe(forwarder);
    fObservedRoots.emplace_back(pRoot, forwarder);
  }
}

bool TDriveListPresenter::RemoveSearchRoot(const std::string& pPath, bool pForce) {
  if (!fSearch)
    return false;
  std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(pPath);
  if (root) {
    auto observable = std::dynamic_pointer_cast<TRootObservable>(root);
    std::erase_if(fObservedRoots, [&](const auto& pEntry) {
      std::shared_ptr<IHierarchicalRoot> observed = pEntry.first.lock();
      if (observed && observed != root)
        return false;
      if (observed && observable)
        observable->Unsubscribe(pEntry.second);
      return true;
    });
  }
  // A running search may be walking the root: it is cancelled. A search
  // that has ended keeps the rows of the other locations.
  bool discarded = false;
  if (IsSearchPath(pPath)) {
    const auto search = std::dynamic_pointer_cast<ISearch>(fSearch);
    const TSearchState state = search ? search->GetSearchState() : TSearchState::ssSearching;
    if (state == TSearchState::ssSearching || state == TSearchState::ssInitializing) {
      fSearch->Discard();
      discarded = SearchHasRun() && SearchHasQuery();
    }
  }
  fSearch->RemoveIndexRoot(pPath, pForce);
  fReportedVolumes.erase(pPath);
  if (fInitialized)
    UpdateStatusBar();
  return discarded;
}

namespace {

/// What the user can do about an image or device that cannot be searched.
std::string ImageAdvice(const std::string& pPath) {
  if (!pPath.starts_with("vdisk:"))
    return {};
  return " " + Translate("To search it, you need read rights on the image file or device (for a "
                         "device, membership in the \"disk\" group gives them), and it must "
                         "hold an NTFS volume; or mount it and add the mount's folder, which is "
                         "then searched by walking it.");
}

} // namespace

void TDriveListPresenter::AddCheckedRootsLater() {
  // Queued behind the window's start: the command line, applied after the
  // window is made, may check other locations than the stored ones, and
  // only the locations a search uses are filled. The window is then shown
  // before any location's file system is asked what it is.
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  TDispatcher::Queue([weak] {
    auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock());
    if (!self || self->fDisposed || !self->fDriveListPanel)
      return;
    bool added = false;
    for (const std::string& path : self->fDriveListPanel->DriveList().CheckedDrives())
      if (!path.empty() && !TMftRoots::Instance()->FindRoot(path)) {
        self->AddCheckedPath(path);
        added = true;
      }
    // A search started before (a query given with the start) found no root
    // to search and is started again; text typed meanwhile waits for the
    // field's delay.
    if (added && self->SearchHasQuery() && self->SearchHasRun())
      self->StartSearch();
  });
}

void TDriveListPresenter::AddCheckedPath(const std::string& pPath) {
  if (!fInitialized)
    return;
  ClearLocationProblem(pPath);
  try {
    if (!HasLocationForm(pPath))
      throw EOSErrorHelper::CreateFromCodeAndText(ERROR_PATH_NOT_FOUND, pPath);
    AddSearchRoot(pPath);
  } catch (const EOSError& error) {
    RemoveUnsupportedPath(pPath, error.ErrorCode(), error.what());
  } catch (const ENotSupportedException& error) {
    // Its text says what was looked for ("No NTFS volume found in ...").
    RemoveUnsupportedPath(pPath, ERROR_NOT_SUPPORTED, error.what());
  }
}

void TDriveListPresenter::RemoveUnsupportedPath(const std::string& pPath, uint32_t pCode,
                                                const std::string& pReason) {
  fPathLabelInEditMode = true;
  fDriveListPanel->DriveList().SetCheckState(pPath, TVellSelectionState::ssGrayed);
  fPathLabelInEditMode = false;
  RemoveSearchRoot(pPath, true);
  const std::string message =
      pReason.empty() ? std::string(EOSErrorHelper::CreateFromCodeAndText(pCode, pPath).what())
                      : pReason;
  ReportLocationProblem(pPath, message + ImageAdvice(pPath));
  // Shown once, a moment later on the GUI thread: the check box that caused
  // it has finished its own event by then.
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  auto report = [weak, message] {
    auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock());
    if (!self || self->fDisposed)
      return;
    if (self->fHooks.LocationError) {
      self->fHooks.LocationError(message);
      return;
    }
    EOSError error(message, 0);
    TExceptionHandler::DefaultExceptionHandler(error, {}, TMessageLevel::mlError);
  };
  fPendingReports.push_back(UiClock().CreateTimer(report));
  fPendingReports.back()->Start(300);
}

void TDriveListPresenter::ReportLocationProblem(const std::string& pPath,
                                                const std::string& pText) {
  DebugLog(fmt::format("TDriveListPresenter: {}: {}", TURL::StripCredentials(pPath), pText));
  std::erase_if(fLocationProblems,
                [&](const auto& pEntry) { return SamePath(pEntry.first, pPath); });
  fLocationProblems.emplace_back(pPath, pText);
  if (fDriveListPanel)
    fDriveListPanel->SetLocationProblem(pPath, pText);
  if (fHooks.StatusText)
    fHooks.StatusText(pText);
}

void TDriveListPresenter::ClearLocationProblem(const std::string& pPath) {
  const size_t before = fLocationProblems.size();
  std::erase_if(fLocationProblems,
                [&](const auto& pEntry) { return SamePath(pEntry.first, pPath); });
  fReportedVolumes.erase(pPath);
  if (before == fLocationProblems.size())
    return;
  if (fDriveListPanel)
    fDriveListPanel->SetLocationProblem(pPath, {});
  if (fHooks.StatusText)
    fHooks.StatusText(fLocationProblems.empty() ? std::string() : fLocationProblems.back().second);
}

void TDriveListPresenter::RootChanged(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                      TElementOperation pOperation, const std::string& pLocation) {
  if (pOperation != TElementOperation::tvoFinished)
    return;
  // A failed fill also ends with tvoFinished; the root keeps its error.
  std::string error;
  if (auto mft = std::dynamic_pointer_cast<IMftRoot>(pRoot))
    error = mft->GetLastFillError();
  while (!error.empty() && error.back() == '.')
    error.pop_back(); // the sentence ends below
  // A remote location whose server refused the sign-in (or whose sign-in
  // was cancelled) cannot be searched until the user says otherwise: it is
  // marked not available, and its service asks again the next time.
  bool refused = false;
  if (auto* provider = dynamic_cast<IRemoteStorageServiceProvider*>(pRoot.get()); provider && !error.empty())
    if (std::shared_ptr<IRemoteStorageService> service = provider->GetRemoteStorageService()) {
      const uint32_t failure = service->GetSignInFailure();
      refused = failure == 1244 || failure == 1223 || failure == ERROR_ACCESS_DENIED;
      if (refused)
        service->ResetAuthentication();
    }
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  auto update = [weak, error, refused, location = pLocation] {
    if (auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock()))
      if (!self->fDisposed) {
        if (!error.empty() && !location.empty())
          self->ReportLocationProblem(
              location,
              FormatPlaceholders(Translate("{0} cannot be searched: {1}."), location, error) +
                  ImageAdvice(location));
        if (refused && !location.empty())
          self->SetPathAvailable(location, false);
        self->UpdateStatusBar();
      }
  };
  if (TDispatcher::IsMainThread())
    update();
  else
    TDispatcher::Queue(update);
}

// --- Drives --------------------------------------------------------------------------

void TDriveListPresenter::ShellNotification(TNotificationEvent pEvent, const std::string& pPath1,
                                            const std::string&) {
  if (pPath1.empty() || !fInitialized)
    return;
  TVellDriveList& list = fDriveListPanel->DriveList();
  if (pEvent == TNotificationEvent::neDriveAdd || pEvent == TNotificationEvent::neMediaInsert) {
    if (list.IsExcluded(pPath1) && !fOptions->GetAutoCheckDrives())
      return;
    list.ExcludeListRemove(pPath1);
    // An index of the path from before the drive came is stale.
    RemoveSearchRoot(pPath1, true);
    // Checked, the check-state handler indexes it, saves and searches.
    list.Add(pPath1, fOptions->GetAutoCheckDrives());
    return;
  }
  if (pEvent != TNotificationEvent::neDriveRemove && pEvent != TNotificationEvent::neMediaRemove)
    return;
  // On Linux every drive that leaves is as gone as a removed stick: its
  // index describes nothing any more.
  const bool discarded = RemoveSearchRoot(pPath1, true);
  // Only a search over the drive (or a location on it) has to run again:
  // another program's mount going away leaves the shown results as they are.
  bool searched = false;
  for (const std::string& checked : list.CheckedPaths())
    if (SamePath(checked, pPath1) || TPath::IsSubPathOf(pPath1, checked))
      searched = true;
  const TVellDriveListItem* item = list.Find(pPath1);
  if (!item) {
    if (searched)
      StartSearch(discarded);
    return;
  }
  if (item->Checked()) {
    fPathLabelInEditMode = true;
    list.SetCheckState(pPath1, TVellSelectionState::ssGrayed);
    fPathLabelInEditMode = false;
  } else if (!fDriveListPanel->IsPinned(pPath1)) {
    list.Delete(pPath1);
  }
  SaveLocations();
  UpdateSearchHint();
  if (searched)
    StartSearch(discarded);
}

// --- Check states --------------------------------------------------------------------

void TDriveListPresenter::CheckStateChanged(const std::string& pPath, bool pChecked) {
  if (fPathLabelInEditMode)
    return;
  if (fDriveListPanel->IsPopupShowing()) {
    // The work happens once when the pop-up closes.
    fPathsChanged = true;
    return;
  }
  ApplyCheckState(pPath, pChecked);
}

void TDriveListPresenter::ApplyCheckState(const std::string& pPath, bool pChecked) {
  if (pChecked) {
    AddCheckedPath(pPath);
  } else {
    ClearLocationProblem(pPath); // not searched any more
    RemoveRowsOf(pPath);
  }
  const bool discarded = !pChecked && !fDriveListPanel->IsPinned(pPath) &&
                         RemoveSearchRoot(pPath, false);
  if (fInitialized) {
    SaveLocations();
    UpdateSearchHint();
    StartSearch(discarded);
  }
}

void TDriveListPresenter::PopupHidden() {
  if (IsApplicationTerminated() || fDisposed)
    return;
  // Only what is searched is filled: a pinned location that is not checked
  // keeps the index it has, and gets none.
  for (const std::string& path : fDriveListPanel->DriveList().CheckedDrives())
    if (!path.empty())
      AddCheckedPath(path);
  SaveLocations();
  UpdateSearchHint();
  if (fPathsChanged)
    StartSearch();
  fPathsChanged = false;
}

void TDriveListPresenter::SetPathAvailable(const std::string& pPath, bool pAvailable) {
  TVellDriveList& list = fDriveListPanel->DriveList();
  if (!list.Find(pPath))
    return;
  fPathLabelInEditMode = true;
  list.SetCheckState(pPath,
                     pAvailable ? TVellSelectionState::ssChecked : TVellSelectionState::ssGrayed);
  fPathLabelInEditMode = false;
  SaveLocations();
  UpdateSearchHint();
}

namespace {
std::string WithoutTrailingSlashes(std::string pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.pop_back();
  return pPath;
}
} // namespace

void TDriveListPresenter::RemoveRowsOf(const std::string& pPath) {
  if (!fPresenterManager)
    return;
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  if (!fPresenterManager->TryGetPresenter(TKnownPresenters::Results, presenter))
    return;
  auto* list = dynamic_cast<IVellBaseSearchListPresenter*>(presenter.get());
  if (!list)
    return;
  const std::string location = WithoutTrailingSlashes(pPath);
  const std::shared_ptr<IHierarchicalRoot> root = TMftRoots::Instance()->FindRoot(pPath);
  list->RemoveMatchingItems(
      [&](const std::shared_ptr<IHierarchicalObject>& pItem) {
        // A location may be a folder of a volume's index: its rows are those
        // below it; a root of its own (an image, a share) holds them all.
        if (root && pItem->GetRoot() == root && WithoutTrailingSlashes(root->GetPath()) == location)
          return true;
        const std::string path = pItem->GetFullPath();
        return path == location || (path.size() > location.size() && path.starts_with(location) &&
                                    (location == "/" || path[location.size()] == '/'));
      },
      TMarkState::ms_All);
}

// --- Commands --------------------------------------------------------------------------

void TDriveListPresenter::BrowseAndAddPath() {
  fBrowsingFromList = true;
  try {
    fDriveListPanel->Popup()->BrowseForFolder();
  } catch (...) {
    fBrowsingFromList = false;
    throw;
  }
  fBrowsingFromList = false;
}

namespace {

/// The location of a typed text: a URL with a password is listed (and so
/// stored in the settings) without its credentials, which the credential
/// store keeps for this run instead.
std::string TypedLocation(const std::string& pText) {
  if (!TURL::IsURL(pText) || pText.find('@') == std::string::npos)
    return pText;
  try {
    TURL url;
    if (!TURL::TryParse(pText, url))
      return TURL::StripCredentials(pText);
    if (url.Password.empty())
      return pText;
    TCredentialStore::Instance()->StoreCredentials(url, false);
    return ScanTargetToLocation(url);
  } catch (const Exception& error) {
    DebugLog(
        fmt::format("TDriveListPresenter: {}: {}", TURL::StripCredentials(pText), error.what()));
    return TURL::StripCredentials(pText);
  }
}

} // namespace

void TDriveListPresenter::AddTypedPath(const std::string& pTypedText) {
  if (pTypedText.empty())
    return;
  const std::string text = TypedLocation(pTypedText);
  TVellDriveList& list = fDriveListPanel->DriveList();
  list.ExcludeListRemove(text);
  if (TVellDriveListItem* item = list.Find(text); item && item->Checked()) {
    ApplyCheckState(item->Path(), true);
    return;
  }
  list.Add(text, true);
}

bool TDriveListPresenter::OpenSelectedLocations() {
  TItemIdListCollection locations;
  for (const std::string& path : fDriveListPanel->Popup()->SelectedPaths())
    // An image's volume has no folder of its own to show.
    if (IsNativePath(path) && !IsVDiskPath(path) && MayBeFolder(path))
      locations.Add(std::string_view(path));
  if (locations.Count() == 0)
    return false;
  try {
    locations.InvokeCommand(TShellAction::saDefault);
  } catch (const std::exception& error) {
    TDialog::Show(error.what(), TVellDialogType::dtError,
                  TVellDialogButtons{TVellDialogButton::dbOk}, TVellDialogResult::drOk);
  }
  return true;
}

void TDriveListPresenter::Relocalize() {
  if (!fDriveListPanel)
    return;
  struct TItemText {
    int Tag;
    const char* Caption;
    const char* Hint;
  };
  static constexpr TItemText texts[] = {
      {cMenuTagOpen, TrNoop("Open"), TrNoop("Open the selected item with the default program.")},
      {cMenuTagRemoveFromCache, TrNoop("Clear internal cache"),
       TrNoop(
           "Removes the cached file and folder information of the selected paths from the internal "
           "cache. Ticking the checkbox of a path again, will trigger a new caching.")},
      {cMenuTagCheckAllPaths, TrNoop("Check all paths"),
       TrNoop("Tick the checkbox of all drives and paths in the list")},
      {cMenuTagResetToDefault, TrNoop("Reset to default"), ""},
  };
  const QMenu* menu = fDriveListPanel->DriveListPopupContextMenu();
  for (const TItemText& text : texts)
    if (QAction* item = FindMenuItemByTag(menu, text.Tag)) {
      item->setText(QString::fromStdString(Translate(text.Caption)));
      item->setToolTip(*text.Hint ? QString::fromStdString(Translate(text.Hint)) : QString());
    }
}

int TDriveListPresenter::ImportPathsFromClipboard() {
  TClipboardImportServices services;
  services.Clipboard = fClipboard;
  services.Tell = fHooks.ClipboardImportMessage;
  return norvane::ImportPathsFromClipboard(fDriveListPanel->DriveList(), true, {}, services);
}

void TDriveListPresenter::RemovePath(const std::string& pPath) {
  TVellDriveList& list = fDriveListPanel->DriveList();
  const TVellDriveListItem* item = list.Find(pPath);
  if (!item)
    return;
  const std::string path = item->Path();
  if (fDriveListPanel->IsPinned(path))
    fDriveListPanel->PinItem(path, false, false);
  const bool wasChecked = item->Checked();
  // The entry goes unchecked; its root and the search are seen to below.
  fPathLabelInEditMode = true;
  list.ExcludeListAdd(path);
  fPathLabelInEditMode = false;
  // Gone for good: its rows and its index are of no further use.
  RemoveRowsOf(path);
  const bool discarded = RemoveSearchRoot(path, true);
  SaveLocations();
  UpdateSearchHint();
  if (wasChecked || discarded)
    StartSearch(discarded);
}

void TDriveListPresenter::PinPath(const std::string& pPath, bool pPin) {
  fDriveListPanel->PinItem(pPath, pPin, pPin);
  SaveLocations();
}

void TDriveListPresenter::RemoveFromCache() {
  if (!fSearch)
    return;
  fSearch->Discard();
  for (const std::string& path : fDriveListPanel->Popup()->SelectedPaths())
    fSearch->RemoveIndexRoot(path, true);
}

void TDriveListPresenter::CheckAllPaths() {
  for (const std::string& path : fDriveListPanel->DriveList().ItemPaths())
    fDriveListPanel->DriveList().SetChecked(path, true);
}

void TDriveListPresenter::ResetToDefault() {
  fInitialized = false;
  fDriveListPanel->AutoAdd = false;
  TVellDriveList& list = fDriveListPanel->DriveList();
  fDriveListPanel->PinItems(fDriveListPanel->PinnedPaths(), false, false);
  list.Clear();
  for (const std::string& path : list.ExcludedPaths())
    list.ExcludeListRemove(path);
  std::vector<TDriveMount> drives;
  if (ReadDriveMounts(drives).Code == ERROR_SUCCESS)
    for (const TDriveMount& drive : drives)
      list.Add(drive.Entry.MountPoint, false);
  fDriveListPanel->EnsurePathSelected();
  fDriveListPanel->PinItem(std::string(TGlobalOptions::cDefaultSearchPath), true, false);
  fDriveListPanel->AutoAdd = true;
  fInitialized = true;
  SaveLocations();
  UpdateSearchHint();
  StartSearch();
}

void TDriveListPresenter::SetCommandLinePaths(std::vector<std::string> pPaths) {
  fCommandLine = std::move(pPaths);
  if (fInitialized)
    ApplyCommandLinePaths();
}

void TDriveListPresenter::ApplyCommandLinePaths() {
  if (!fCommandLine.empty()) {
    TVellDriveList& list = fDriveListPanel->DriveList();
    std::vector<std::string> wanted;
    for (const std::string& path : fCommandLine) {
      const std::string withDelimiter = TPath::EndsWithPathDelimiter(path) ? path : path + '/';
      wanted.push_back(withDelimiter);
      list.ExcludeListRemove(path);
      if (HasLocationForm(path))
        list.Add(path, true);
    }
    const std::vector<std::string> listed = list.ItemPaths();
    std::vector<std::string> mounts;
    std::vector<TDriveMount> drives;
    if (ReadDriveMounts(drives).Code == ERROR_SUCCESS)
      for (const TDriveMount& drive : drives)
        mounts.push_back(drive.Entry.MountPoint);
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
      const std::string& path = *it;
      if (ContainsPath(wanted, path))
        continue;
      list.SetChecked(path, false);
      // Drives stay listed (unchecked); other unpinned folders leave.
      if (!ContainsPath(mounts, path) && !fDriveListPanel->IsPinned(path))
        list.Delete(path);
    }
  }
  fCommandLine.clear();
}

// --- Talking to the other presenters ---------------------------------------------------

std::shared_ptr<ISearchBoxPresenter> TDriveListPresenter::SearchBox() const {
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  if (fPresenterManager && fPresenterManager->TryGetPresenter(SearchBoxPresenterID, presenter))
    return std::dynamic_pointer_cast<ISearchBoxPresenter>(presenter);
  return nullptr;
}

void TDriveListPresenter::UpdateSearchHint() {
  if (fHooks.UpdateSearchHint)
    fHooks.UpdateSearchHint();
  else if (std::shared_ptr<ISearchBoxPresenter> searchBox = SearchBox())
    searchBox->UpdateSearchHint();
}

bool TDriveListPresenter::SearchHasRun() const {
  // The state alone cannot tell: a discard leaves a search that never ran
  // at rest too.
  if (auto run = std::dynamic_pointer_cast<TMftSearch>(fSearch))
    return run->GetStartCount() > 0;
  auto search = std::dynamic_pointer_cast<ISearch>(fSearch);
  return !search || search->GetSearchState() != TSearchState::ssInitializing;
}

bool TDriveListPresenter::SearchHasQuery() const {
  std::shared_ptr<IMftSearchOptions> options = fSearch ? fSearch->GetSearchOptions() : nullptr;
  std::shared_ptr<IExpression> expression = options ? options->GetSearchExpression() : nullptr;
  return expression && !Trim(expression->ToString()).empty();
}

void TDriveListPresenter::StartSearch(bool pAgain) {
  // Through the search box's timer: several changes in one event cycle
  // start one search. -1 starts it even where typing starts none.
  const int delay = pAgain ? -1 : 1;
  if (fHooks.StartSearchDelayed)
    fHooks.StartSearchDelayed(delay);
  else if (std::shared_ptr<ISearchBoxPresenter> searchBox = SearchBox())
    searchBox->StartSearchDelayed(delay);
}

void TDriveListPresenter::UpdateStatusBar() {
  std::shared_ptr<IPresenter<IHierarchicalObject>> presenter;
  if (fPresenterManager && fPresenterManager->TryGetPresenter(StatusbarPresenterID, presenter))
    presenter->Update(nullptr, TUpdateLevel::ualFull);
}

// --- IPresenter ------------------------------------------------------------------------

void TDriveListPresenter::Update(const std::shared_ptr<IHierarchicalObject>&, TUpdateLevel) {
  if (fDriveListPanel)
    fDriveListPanel->updateGeometry();
}

void TDriveListPresenter::WatchLocationFoldersLater() {
  if (fWatchPending || !fRenameNotifier)
    return;
  fWatchPending = true;
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  TDispatcher::Queue([weak] {
    if (auto self = std::dynamic_pointer_cast<TDriveListPresenter>(weak.lock())) {
      self->fWatchPending = false;
      if (!self->fDisposed)
        self->WatchLocationFolders();
    }
  });
}

void TDriveListPresenter::WatchLocationFolders() {
  if (!fRenameNotifier || !fDriveListPanel)
    return;
  // The folder that holds each listed folder location, watched on its own
  // (not its sub-tree): its renames name the location's old and new path.
  // Every folder above a location is watched too: renaming any of them
  // moves the location.
  std::set<std::string> wanted;
  const std::vector<std::string> paths = fDriveListPanel->DriveList().ItemPaths();
  for (const std::string& location : paths) {
    std::string_view path = location;
    while (path.size() > 1 && path.back() == '/')
      path.remove_suffix(1);
    if (path.size() < 2 || path.front() != '/')
      continue; // "/" itself, URLs and images
    for (size_t slash = path.rfind('/'); slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1)) {
      const std::string folder(slash == 0 ? std::string_view("/") : path.substr(0, slash));
      if (!wanted.insert(folder).second)
        break; // its ancestors are in already
    }
  }
  for (const std::string& watched : fRenameNotifier->Directories())
    if (!wanted.contains(watched))
      fRenameNotifier->RemovePath(watched);
  for (const std::string& folder : wanted)
    fRenameNotifier->AddPath(folder, false, {TNotificationEvent::neFolderRename});
}

void TDriveListPresenter::Dispose() {
  if (fDisposed)
    return;
  fNotifier.reset();
  fRenameNotifier.reset();
  for (auto& [weakRoot, forwarder] : fObservedRoots)
    if (auto observable = std::dynamic_pointer_cast<TRootObservable>(weakRoot.lock()))
      observable->Unsubscribe(forwarder);
  fObservedRoots.clear();
  SaveLocations();
  fPendingReports.clear();
  fDisposed = true;
}

} // namespace norvane
