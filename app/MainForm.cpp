#include "app/MainForm.h"

#include "app/DriveListPresenter.h"
#include "app/HotkeyDialog.h"
#include "app/MainFormFilters.h"
#include "app/MainFormHotkey.h"
#include "app/MainFormRibbon.h"
#include "app/PreviewPresenter.h"
#include "app/ResultListCommands.h"
#include "app/ResultListPresenter.h"
#include "app/RibbonMarkup.h"
#include "app/SearchBoxDialogs.h"
#include "app/SearchBoxFilters.h"
#include "app/SearchBoxGalleries.h"
#include "app/SearchBoxPresenter.h"
#include "app/SearchBoxSavedSearches.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/StatusBar.h"
#include "app/StatusbarPresenter.h"
#include "app/TaskbarEntry.h"
#include "app/UpdateCheckCommand.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadUtils.h"
#include "fileops/FileOperationQuestions.h"
#include "fileops/FileOperations.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "model/UITypes.h"
#include "model/search/Search.h"
#include "ntfs/Roots.h"
#include "platform/Process.h"
#include "search/MftSearch.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "services/ExceptionReport.h"
#include "services/Localization.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "shell/VistrelCommands.h"
#include "ui/Dialogs.h"
#include "ui/ControlsCommon.h"
#include "ui/Panel.h"
#include "ui/QtTexts.h"
#include "ui/Ribbon.h"
#include "ui/Style.h"
#include "ui/StyleDesktop.h"
#include "ui/Translate.h"
#include "ui/VirtualTree.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fmt/format.h>

namespace norvane {
namespace {

/// The content field's hint (no widget property, so set again by hand).
constexpr const char* cContentFieldHint = TrNoop("File content");

/// The manager's view of the window: the preview presenter counts as shown
/// only while its pane is.
class TMainFormPresenterView : public IPresenterView {
public:
  explicit TMainFormPresenterView(TMainForm& pForm) : fForm(&pForm) {}
  bool IsPresenterVisible(const TPresenterID& pPresenterID) override {
    return !fForm || fForm->IsPresenterVisible(pPresenterID);
  }
  void NotifyView() override {}

private:
  QPointer<TMainForm> fForm;
};

/// The setting that keeps the preview pane's width (at 96 dpi).
constexpr std::string_view cPreviewWidthSetting = "MainFormPreviewPaneWidth";
/// The preview pane's width at 96 dpi before the user sized it.
constexpr int cDefaultPreviewWidth = 300;
/// The smallest width the preview pane keeps beside the list (96 dpi).
constexpr int cRightSplitterMinSize = 120;
/// How long the start waits for the desktop's colour scheme (the portal
/// answers in milliseconds; a missing one is reported at once).
constexpr int cDesktopSchemeWaitMs = 500;

} // namespace

// --- Creation ----------------------------------------------------------------------------

TMainForm::TMainForm(TMainFormServices pServices, QWidget* pParent)
    : TVELLForm(pParent, "MainForm"), fServices(std::move(pServices)) {
  fOptions = fServices.Options ? fServices.Options : TGlobalOptions::GetInstance();
  fSearch = fServices.Search ? fServices.Search : TMftSearch::Instance();
  setWindowIcon(QApplication::windowIcon());
  // Shortcuts in menus, tips and the hotkey's texts name the keys in the
  // program's language.
  InstallQtTextTranslations();
  // 1. Window-state tracking (changeEvent).
  fLastWindowState = Qt::WindowNoState;
  // 3. The presenter manager, with the window as its view.
  fPresenterView = std::make_shared<TMainFormPresenterView>(*this);
  auto manager =
      std::make_shared<TBaseZUVPresenterManager<IHierarchicalObject>>(fPresenterView, nullptr);
  manager->Initialize();
  fPresenterManager = manager;
  // 4. The index refresh: at most once per 500 ms however often asked.
  std::weak_ptr<IMftSearch> search = fSearch;
  fMftRefresh = std::make_shared<TUpdateAggregator>(
      [search] {
        if (std::shared_ptr<IMftSearch> running = search.lock())
          running->RefreshIndexRoots();
      },
      false, 500, true);
  CreateControls();
  // The place and size the user left, before anything of the start stores
  // the placement (the style, the start behaviour): storing the first size
  // of a window not yet placed would overwrite them.
  if (PreserveFormSettings())
    RestoreWindowPlacement();
  // The commands, reachable by their shortcuts from anywhere in the window;
  // they follow the searches of the window's container.
  if (fServices.Searches)
    fServices.Commands.IsSearching = [searches = std::weak_ptr<ISearchContainer>(
                                          fServices.Searches)] {
      const std::shared_ptr<ISearchContainer> container = searches.lock();
      return container && container->GetContainerState() == TSearchState::ssSearching;
    };
  fActions = new TMainFormActions(*this, fPresenterManager, fOptions, fServices.Commands, this);
  for (TVellCustomAction* action : fActions->Actions())
    addAction(action);
  // 6. and 12. The ribbon with its modes; its size editors.
  RegisterApplicationRibbon();
  // The galleries are actions of the window besides the command list.
  auto lookup = [this](const std::string& pName) -> QAction* {
    if (QAction* action = fActions->Find(pName))
      return action;
    return findChild<QAction*>(QString::fromStdString(pName), Qt::FindDirectChildrenOnly);
  };
  fRibbon->ActionLookup = lookup;
  fMainFormRibbon =
      std::make_unique<TMainFormRibbon>(*fRibbon, *fOptions, lookup, fServices.RibbonModes);
  if (!fMainFormRibbon->InitRibbon())
    TDebug::Log("TMainForm: the ribbon could not be loaded");
  // The result list's tab follows what the list shows, seen at its paint.
  fSearchResultList->OnAfterPaint = [this](TVirtualStringTreeEx&) { SearchResultListAfterPaint(); };
  // 8. and 9. The global hotkey and the tray icon with its hint.
  fHotkey = std::make_unique<TGlobalHotkey>();
  fHotkey->OnPressed = [this] { HotkeyPressed(); };
  RegisterHotkey();
  CreateTrayIcon();
  UpdateTrayIcon();
  SetCaptionText("");
  // 13. The size unit of the lists.
  SetSizeUnit(fOptions->GetSizeUnit());
  // 15. The presenters, each registered right after its creation.
  CreatePresenters();
  CreateSearchListPopupMenu();
  CreateHeaderPopupMenu();
  // 16. The content field as the settings say.
  ShowContentField();
  // 18. The tray icon follows the option.
  SetRunAsTrayIcon(fOptions->GetRunAsTrayIcon());
  // 20. and 21. The style, now and after every change of the settings.
  fOptionsChangeCookie = fOptions->AddChangeHandler([this](TVellGlobalOptions&, TUpdateLevel) {
    QMetaObject::invokeMethod(
        this, [this] { ApplyUIStyle(); }, Qt::QueuedConnection);
  });
  fOptionsSubscribed = true;
  // The Auto style follows the desktop's colour scheme, read now and
  // followed while the window lives.
  fColorScheme = new TDesktopColorScheme(this);
  fColorScheme->OnChanged = [this](bool) { ApplyUIStyle(); };
  fColorScheme->Start(cDesktopSchemeWaitMs);
  ApplyUIStyle();
  fActions->UpdateAll();
  // At most once an interval, after start-up; a start without user
  // interface or a restricted one does not check.
  fAutoUpdateCheck = StartAutomaticUpdateCheck(
      [shown = fShown] { return shown->load(); },
      TVELLCommonGlobalOptions::NoGUIMode() || HasCommandLineSwitch("RESTRICTED"));
}

TMainForm::~TMainForm() {
  Dispose();
}

void TMainForm::CreateControls() {
  auto scale = [this](int pPixels) { return ScaleToControlDpi(this, pPixels); };
  resize(scale(1100), scale(720));
  setMinimumSize(scale(560), scale(400));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  fRibbon = new TRibbon(this);
  fRibbon->setObjectName("Ribbon");
  root->addWidget(fRibbon);

  fMainPanel = new QWidget(this);
  fMainPanel->setObjectName("MainPanel");
  auto* main = new QVBoxLayout(fMainPanel);
  main->setContentsMargins(scale(8), scale(6), scale(8), scale(6));
  main->setSpacing(scale(6));
  root->addWidget(fMainPanel, 1);

  // The locations and, below them, the filter bar.
  fUpperPanel = new QWidget(fMainPanel);
  fUpperPanel->setObjectName("UpperPanel");
  auto* upper = new QVBoxLayout(fUpperPanel);
  upper->setContentsMargins(0, 0, 0, 0);
  upper->setSpacing(scale(4));
  fLocationPanel = new QWidget(fUpperPanel);
  fLocationPanel->setObjectName("LocationPanel");
  auto* locations = new QVBoxLayout(fLocationPanel);
  locations->setContentsMargins(0, 0, 0, 0);
  upper->addWidget(fLocationPanel);
  // The filter bar places its labels itself, in rows (app/MainFormFilters.h).
  fFilterPanel = new QWidget(fUpperPanel);
  fFilterPanel->setObjectName("FilterPanel");
  fFilterLabel = new QLabel(Tr("Filters: "), fFilterPanel);
  fFilterLabel->setObjectName("FilterLabel");
  QFont bold = fFilterLabel->font();
  bold.setBold(true);
  fFilterLabel->setFont(bold);
  fFilterLabel->setForegroundRole(QPalette::PlaceholderText);
  fFilterLabel->adjustSize();
  fFilterLabel->setFixedHeight(scale(24));
  fFilterLabel->move(scale(1), 0);
  fFilterPanel->setFixedHeight(scale(24));
  upper->addWidget(fFilterPanel);
  main->addWidget(fUpperPanel);

  fLowerPanel = new QWidget(fMainPanel);
  fLowerPanel->setObjectName("LowerPanel");
  auto* lower = new QVBoxLayout(fLowerPanel);
  lower->setContentsMargins(0, 0, 0, 0);
  lower->setSpacing(scale(6));
  main->addWidget(fLowerPanel, 1);

  // The search field with the input help, and the content field at its
  // right behind a splitter.
  fContentFieldSplitter = new QSplitter(Qt::Horizontal, fLowerPanel);
  fContentFieldSplitter->setObjectName("ContentFieldSplitter");
  fContentFieldSplitter->setChildrenCollapsible(false);
  fContentFieldSplitter->setHandleWidth(scale(6));
  fInputFieldPanel = new QWidget(fContentFieldSplitter);
  fInputFieldPanel->setObjectName("InputFieldPanel");
  auto* input = new QHBoxLayout(fInputFieldPanel);
  input->setContentsMargins(0, 0, 0, 0);
  input->setSpacing(scale(6));
  fSearchComboBox = new TVellCustomStyleDropdown(fInputFieldPanel);
  fSearchComboBox->setObjectName("SearchComboBox");
  // The field and its edit, which takes the focus, by the field's name.
  fSearchComboBox->setAccessibleName(Tr("Search field"));
  if (auto* edit = fSearchComboBox->findChild<QLineEdit*>())
    edit->setAccessibleName(Tr("Search field"));
  fSearchComboBox->setToolTip(Tr("Please enter a search pattern to start a search. Use F3 to "
                                 "switch focus between result list and input field."));
  input->addWidget(fSearchComboBox, 1);
  fQueryComposerBtn = new QToolButton(fInputFieldPanel);
  fQueryComposerBtn->setObjectName("QueryComposerBtn");
  fQueryComposerBtn->setText(Tr("Input help"));
  fQueryComposerBtn->setToolTip(Tr("Opens a dialog for assisted definition of the search "
                                   "criteria."));
  fQueryComposerBtn->setToolButtonStyle(Qt::ToolButtonTextOnly);
  fQueryComposerBtn->setAutoRaise(false);
  input->addWidget(fQueryComposerBtn);
  fContentField = new TVellCustomStyleDropdown(fContentFieldSplitter);
  fContentField->setObjectName("ContentField");
  fContentField->SetTextHint(Translate(cContentFieldHint));
  fContentField->setAccessibleName(Tr(cContentFieldHint));
  if (auto* edit = fContentField->findChild<QLineEdit*>())
    edit->setAccessibleName(Tr(cContentFieldHint));
  fContentField->SetShowBookmarkButton(false);
  fContentFieldSplitter->addWidget(fInputFieldPanel);
  fContentFieldSplitter->addWidget(fContentField);
  fContentFieldSplitter->setStretchFactor(0, 3);
  fContentFieldSplitter->setStretchFactor(1, 1);
  connect(fContentFieldSplitter, &QSplitter::splitterMoved, this, [this] { StorePanes(); });
  // The field's own height: the splitter must not stretch it.
  fContentFieldSplitter->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  lower->addWidget(fContentFieldSplitter);

  // The result list with the preview pane at its right.
  fRightSplitter = new TVellSplitter(Qt::Horizontal, fLowerPanel);
  fRightSplitter->setObjectName("RightSplitter");
  fRightSplitter->SetStyle(TSplitterStyle::Empty);
  fRightSplitter->setHandleWidth(scale(6));
  fRightSplitter->setChildrenCollapsible(false);
  fSearchResultListPanel = new TVellRoundablePanel(fRightSplitter);
  fSearchResultListPanel->setObjectName("SearchResultListPanel");
  auto* listLayout = new QVBoxLayout(fSearchResultListPanel);
  listLayout->setContentsMargins(1, 1, 1, 1);
  fSearchResultList = new TVirtualStringTreeEx(fSearchResultListPanel, "SearchResultList");
  fSearchResultList->setFrameShape(QFrame::NoFrame);
  listLayout->addWidget(fSearchResultList);
  fPreviewPane = new TVellRoundablePanel(fRightSplitter);
  fPreviewPane->setObjectName("PreviewPane");
  fPreviewPane->setMinimumWidth(scale(cRightSplitterMinSize));
  // Its frame shows that the preview has the focus.
  fPreviewPane->SetDrawFocusedState(true);
  auto* previewLayout = new QVBoxLayout(fPreviewPane);
  previewLayout->setContentsMargins(1, 1, 1, 1);
  fPreview = new TPreviewPane(fPreviewPane);
  previewLayout->addWidget(fPreview);
  fRightSplitter->addWidget(fSearchResultListPanel);
  fRightSplitter->addWidget(fPreviewPane);
  fRightSplitter->setStretchFactor(0, 1);
  fRightSplitter->setStretchFactor(1, 0);
  // The preview may be closed to nothing by its splitter; the next item it
  // shows opens it again (TPreviewPane::OpenIfCollapsed).
  fRightSplitter->setCollapsible(1, true);
  fRightSplitter->OnStopSizing = [this](TVellSplitter&) { StorePanes(); };
  lower->addWidget(fRightSplitter, 1);

  fStatusBar = new TVellStatusBar(this);
  fStatusBar->setObjectName("StatusBar");
  root->addWidget(fStatusBar);
}

void TMainForm::CreateTrayIcon() {
  fTrayIcon = new QSystemTrayIcon(this);
  fTrayIcon->setObjectName("TrayIcon");
  fTrayIconPopupMenu = new QMenu(this);
  fTrayIconPopupMenu->setObjectName("TrayIconPopupMenu");
  // The table's action, so that the tray's command is the window's own; the
  // item says what it does now: show the hidden window, or hide it.
  QAction* showHide = fActions->Find("TrayIconShowHideAction");
  fTrayIconPopupMenu->addAction(showHide);
  connect(fTrayIconPopupMenu, &QMenu::aboutToShow, this, [this, showHide] {
    showHide->setText(isVisible() && !isMinimized() ? Tr("Hide Norvane") : Tr("Show Norvane"));
  });
  if (QAction* about = fActions->Find("AboutAction"))
    fTrayIconPopupMenu->addAction(about);
  fTrayIconPopupMenu->addSeparator();
  QAction* exit = fTrayIconPopupMenu->addAction(Tr("E&xit"));
  exit->setObjectName("EndSessionMenuItem");
  exit->setToolTip(Tr("Closes the application."));
  connect(exit, &QAction::triggered, this, [this] { CloseMainWindow(); });
  fTrayIcon->setContextMenu(fTrayIconPopupMenu);
  connect(fTrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason pReason) {
            if (pReason == QSystemTrayIcon::Trigger || pReason == QSystemTrayIcon::DoubleClick)
              RestoreMainWindow();
          });
  connect(fTrayIcon, &QSystemTrayIcon::messageClicked, this, [this] { RestoreMainWindow(); });
}

void TMainForm::CreatePresenters() {
  // Result list.
  fResultList = TResultListPresenter::Create(*fSearchResultList, fPresenterManager, fSearch,
                                             fServices.Searches, fOptions);
  QPointer<TMainForm> self(this);
  TResultListPresenter::TWindowHooks windowHooks;
  windowHooks.MinimizeMainWindow = [self] {
    if (self)
      self->Minimize();
  };
  windowHooks.CloseMainWindow = [self] {
    if (self)
      self->CloseMainWindow();
  };
  windowHooks.ShowPopupMenu = [self](int pX, int pY) {
    if (self)
      self->ShowSearchListPopupMenu(QPoint(pX, pY));
  };
  fResultList->SetWindowHooks(std::move(windowHooks));
  // Open, copy, cut and delete run on the selected rows' files.
  TResultListCommandServices commandServices;
  std::weak_ptr<TResultListPresenter> list = fResultList;
  // A folder the list's commands made becomes the selected row once listed.
  commandServices.Created = [list](const std::string& pPath) {
    if (std::shared_ptr<TResultListPresenter> presenter = list.lock())
      presenter->SelectWhenListed(pPath);
  };
  fResultList->SetCommandRunner(ResultListCommandRunner(std::move(commandServices)));
  fPresenterManager->RegisterPresenter(TKnownPresenters::Results, fResultList, true);
  // Search box.
  TSearchBoxControls controls;
  controls.SearchCombobox = fSearchComboBox;
  controls.ContentField = fContentField;
  controls.UpperPanel = fUpperPanel;
  controls.LowerPanel = fLowerPanel;
  controls.View = fSearchResultList;
  TMainFormFilterControls filterControls;
  filterControls.Window = this;
  filterControls.FilterBar = fFilterPanel;
  filterControls.LowerPanel = fLowerPanel;
  filterControls.SearchField = fSearchComboBox;
  filterControls.ContentField = fContentField;
  filterControls.QueryComposerButton = fQueryComposerBtn;
  filterControls.Ribbon = fRibbon;
  filterControls.RibbonEdits = fMainFormRibbon.get();
  filterControls.ActionLookup = [this](const std::string& pName) -> QAction* {
    return fActions ? fActions->Find(pName) : nullptr;
  };
  fFilters = std::make_unique<TMainFormFilters>(std::move(filterControls), fOptions);
  TSearchBoxServices services;
  services.Options = fOptions;
  services.Search = fSearch;
  services.Filters = fFilters->Filters();
  fSearchBox = std::make_shared<TSearchBoxPresenter>(controls, services, fPresenterManager);
  fFilters->Attach(fSearchBox);
  fPresenterManager->RegisterPresenter(SearchBoxPresenterID, fSearchBox, true);
  CreateSavedSearches();
  CreateSearchBoxDialogs();
  // Status bar.
  std::shared_ptr<ISearch> indexSearch = fSearch ? fSearch->AsSearch() : nullptr;
  fStatusbar = std::make_shared<TStatusbarPresenter>(
      *fStatusBar, fPresenterManager, indexSearch ? indexSearch->GetErrorList() : nullptr,
      indexSearch, nullptr, fOptions->GetFilterOptions(), fServices.Searches);
  fStatusbar->Initialize();
  fPresenterManager->RegisterPresenter(StatusbarPresenterID, fStatusbar, true);
  // Location list.
  TDriveListPresenter::THooks hooks;
  std::weak_ptr<TSearchBoxPresenter> box = fSearchBox;
  hooks.UpdateSearchHint = [box] {
    if (std::shared_ptr<TSearchBoxPresenter> presenter = box.lock())
      presenter->UpdateSearchHint();
  };
  hooks.StartSearchDelayed = [box](int pDelayMs) {
    if (std::shared_ptr<TSearchBoxPresenter> presenter = box.lock())
      presenter->StartSearchDelayed(pDelayMs);
  };
  hooks.StatusText = [self](const std::string& pText) {
    if (self && self->fStatusbar)
      self->fStatusbar->SetLocationNotice(pText);
  };
  hooks.MinimizeMainWindow = [self] {
    if (self)
      self->Minimize();
  };
  fDriveList = TDriveListPresenter::Create(*fLocationPanel, fPresenterManager, fSearch, fOptions,
                                           std::move(hooks));
  fPresenterManager->RegisterPresenter(DriveListPresenterID, fDriveList, true);
  // Preview.
  // The preview marks the content conditions of the search that ran last.
  std::weak_ptr<IMftSearch> search = fSearch;
  auto searchTerms = [search] {
    std::shared_ptr<IMftSearch> running = search.lock();
    std::shared_ptr<IMftSearchOptions> options = running ? running->GetSearchOptions() : nullptr;
    return options ? ContentSearchTermsOf(options->GetSearchExpression())
                   : std::vector<TPreviewSearchTerm>();
  };
  // The details' folder row opens the folder in the file manager; the item
  // itself is never run from there.
  auto openFolder = [](const std::string& pFolder) {
    std::error_code error;
    if (!std::filesystem::is_directory(pFolder, error))
      return;
    try {
      OpenWithDesktop(pFolder);
    } catch (const std::exception& e) {
      TDebug::Log("TMainForm: the folder cannot be opened: " + std::string(e.what()));
    }
  };
  fPreviewPresenter = std::make_shared<TPreviewPresenter>(*fPreview, fPresenterManager,
                                                          std::move(searchTerms), std::move(openFolder));
  fPresenterManager->RegisterPresenter(PreviewPresenterID, fPreviewPresenter, true);
}

void TMainForm::CreateHeaderPopupMenu() {
  // The header's menu of columns opens with the chooser of more columns.
  fSearchResultList->Header().OnPopupMenu = [this](QMenu& pMenu) {
    QAction* more = fActions ? fActions->Find("SelectAdditionalColumnsAction") : nullptr;
    if (!more)
      return;
    more->setEnabled(true);
    QAction* first = pMenu.actions().isEmpty() ? nullptr : pMenu.actions().front();
    pMenu.insertAction(first, more);
    pMenu.insertSeparator(first);
  };
}

void TMainForm::CreateSearchListPopupMenu() {
  fSearchListPopupMenu = new QMenu(this);
  fSearchListPopupMenu->setObjectName("SearchListPopupMenu");
  // The result list's commands in the groups a file manager's menu has.
  static constexpr const char* cItems[] = {"OpenAction",
                                           "OpenInExplorerAction",
                                           nullptr,
                                           "CutSearchResultsAction",
                                           "CopySearchResultsAction",
                                           "PasteAction",
                                           "DeleteAction",
                                           "RenameAction",
                                           "NewFolderAction",
                                           nullptr,
                                           "MoveCheckedAction",
                                           "BulkRenameAction",
                                           nullptr,
                                           "CompressAction",
                                           "DecompressAction",
                                           nullptr,
                                           "CopyPathToClipboardAction",
                                           "CopyNameToClipboardAction",
                                           "CopyFolderPathToClipboardAction",
                                           nullptr,
                                           "SelectAllSearchResultsAction",
                                           "InvertSelectionAction",
                                           nullptr,
                                           "OpenPropertiesAction"};
  for (const char* name : cItems) {
    if (!name) {
      fSearchListPopupMenu->addSeparator();
      continue;
    }
    if (QAction* action = fActions->Find(name))
      fSearchListPopupMenu->addAction(action);
    if (std::string_view(name) == "OpenAction") {
      fOpenWithMenu = fSearchListPopupMenu->addMenu(Tr("Open &with"));
      fOpenWithMenu->setObjectName("OpenWithMenu");
      fOpenWithMenu->menuAction()->setObjectName("OpenWithMenu");
    }
  }
  connect(fSearchListPopupMenu, &QMenu::aboutToShow, this, [this] { FillOpenWithMenu(); });
  if (QAction* open = fActions->Find("OpenAction"))
    fSearchListPopupMenu->setDefaultAction(open);
  // The states are those of this moment, not of the last periodic update.
  connect(fSearchListPopupMenu, &QMenu::aboutToShow, this, [this] { fActions->UpdateAll(); });
}

void TMainForm::FillOpenWithMenu() {
  if (!fOpenWithMenu)
    return;
  fOpenWithMenu->clear();
  // The applications that open every selected file's type, in the
  // desktop's order; a large selection is judged by its first rows.
  std::vector<std::string> paths;
  TVirtualStringTreeEx& tree = *fSearchResultList;
  for (TVirtualNode* node = tree.GetFirstSelected();
       node && paths.size() < TShellContextMenu::cLargeSelectionSample;
       node = tree.GetNextSelected(node))
    if (auto item = fResultList ? fResultList->ItemOfNode(node) : nullptr)
      if (std::string path = item->GetFullPath(); !path.empty())
        paths.push_back(std::move(path));
  std::vector<TShellMenuItem> applications;
  if (!paths.empty()) {
    const TMimeApps apps(TMimeAppsFolders::FromEnvironment());
    const TShellContextMenu model = TShellContextMenu::Build(paths, apps, false);
    for (const TShellMenuItem& entry : model.Items())
      if (!entry.SubItems.empty())
        applications = entry.SubItems;
  }
  for (const TShellMenuItem& application : applications) {
    const std::string id = application.Verb.substr(cOpenWithVerbPrefix.size());
    QAction* action =
        fOpenWithMenu->addAction(QIcon::fromTheme(QString::fromStdString(application.Icon)),
                                 QString::fromStdString(application.Caption));
    action->setObjectName(QString::fromStdString(application.Verb));
    connect(action, &QAction::triggered, this, [this, id] {
      if (fResultList)
        fResultList->InvokeCommandOnSelected(TShellCommand::Create(TShellAction::saOpenWith, id));
    });
  }
  if (applications.empty())
    fOpenWithMenu->addAction(Tr("No application found"))->setEnabled(false);
  fOpenWithMenu->setEnabled(!paths.empty());
}

void TMainForm::ShowSearchListPopupMenu(const QPoint& pScreenPoint) {
  if (fSearchListPopupMenu)
    fSearchListPopupMenu->popup(pScreenPoint);
}

void TMainForm::CreateSavedSearches() {
  TSavedSearchControls controls;
  controls.SearchField = fSearchComboBox;
  controls.ContentField = fContentField;
  controls.FilterBar = fFilterPanel;
  controls.Owner = this;
  fSavedSearches = std::make_unique<TSearchBoxSavedSearches>(
      controls, fOptions, std::dynamic_pointer_cast<TSearchBoxFilters>(fSearchBox->FilterParts()));
  TSearchBoxSavedSearches& saved = *fSavedSearches;
  saved.SetPresenter(fSearchBox);
  saved.OnShowContentField = [this] { ShowContentField(); };
  saved.OnSizeFiltersChanged = [this] {
    const std::shared_ptr<TNRVFilterOptions> filter = fOptions->GetFilterOptions();
    if (!fMainFormRibbon || !filter)
      return;
    if (TRibbonSizeValueEdit* edit = fMainFormRibbon->MinSizeEdit())
      edit->SetValue(filter->GetMinSizeFilter());
    if (TRibbonSizeValueEdit* edit = fMainFormRibbon->MaxSizeEdit())
      edit->SetValue(filter->GetMaxSizeFilter());
  };
  std::weak_ptr<TResultListPresenter> results = fResultList;
  saved.RemoveResults = [results](const THierarchicalObjectPredicate& pPredicate) {
    if (std::shared_ptr<TResultListPresenter> list = results.lock())
      list->RemoveMatchingItems(pPredicate, TMarkState::ms_All);
  };
  fSearchBox->OnRefreshed = [&saved] { saved.Refresh(); };
  fGalleries = std::make_unique<TSearchBoxGalleries>(this, fOptions, fResultList);
  // The ribbon made its commands before the galleries existed.
  std::vector<TRibbonCollectionAction*> galleries{saved.SavedSearchesGallery(),
                                                  saved.FileGroupsGallery()};
  for (TRibbonCollectionAction* gallery : fGalleries->Galleries())
    galleries.push_back(gallery);
  for (TRibbonCollectionAction* gallery : galleries)
    if (auto* command = dynamic_cast<TUICommandCollection*>(
            fRibbon->CommandByName(gallery->objectName().toStdString())))
      gallery->SetUICommand(command);
  if (fMainFormRibbon)
    fMainFormRibbon->SetCollectionActions(std::move(galleries));
}

void TMainForm::CreateSearchBoxDialogs() {
  auto filters = std::dynamic_pointer_cast<TSearchBoxFilters>(fSearchBox->FilterParts());
  fSearchBoxDialogs = std::make_shared<TSearchBoxDialogs>(this, fOptions, filters);
  TSearchBoxDialogs& dialogs = *fSearchBoxDialogs;
  dialogs.SetPresenter(fSearchBox);
  TSearchBoxSavedSearches* saved = fSavedSearches.get();
  dialogs.OnFileGroupsChanged = [saved] {
    if (saved)
      saved->UpdateFileGroupsBox();
  };
  TSearchBoxGalleries* galleries = fGalleries.get();
  dialogs.OnRefreshColumnGalleries = [galleries] {
    if (galleries)
      galleries->RefreshColumnGalleries();
  };
  std::weak_ptr<TResultListPresenter> results = fResultList;
  dialogs.CollectFileOperationItems = [results](TMarkState& pMarkState) {
    THierarchicalObjects items;
    if (std::shared_ptr<TResultListPresenter> list = results.lock()) {
      items = list->GetAsArray(TMarkState::ms_Checked);
      pMarkState = TMarkState::ms_Checked;
      if (items.empty()) {
        items = list->GetAsArray(TMarkState::ms_Selected);
        pMarkState = TMarkState::ms_Selected;
      }
    }
    // The dialog acts on the files the rows are, never on the text a row
    // shows: a name that only looks escaped would name another file.
    std::vector<std::string> refused;
    items = TFileOperation::ItemsAtRealPaths(items, refused);
    if (!refused.empty())
      TDialog::Show(TFileOperation::RefusedNamesMessage(refused), TVellDialogType::dtInformation,
                    TVellDialogButtons{TVellDialogButton::dbOk}, TVellDialogResult::drOk);
    return items;
  };
  // The runs the dialog starts ask their questions in the program's dialogs.
  SetFileOperationQuestions(std::make_shared<TDialogFileOperationQuestions>());
  // The run ends on a worker, maybe after the window closed. The program's
  // dispatcher hands the call over, as every worker's call to the window:
  // what the worker wrote is then seen by the GUI thread.
  QPointer<TMainForm> self(this);
  dialogs.OnFileOperationFinished = [self](const TFileOperationOptions& pOptions,
                                           const THierarchicalObjects& pAffected,
                                           const THierarchicalObjects& pFailed, bool pCancelled) {
    TDispatcher::TryQueue([self, pOptions, pAffected, pFailed, pCancelled] {
      if (self && self->fSavedSearches)
        self->fSavedSearches->FileOperationFinished(pOptions, pAffected, pFailed, pCancelled);
    });
  };
  // The exclude filter's label and the file-group gallery's configure item
  // open their dialogs too.
  std::weak_ptr<TSearchBoxDialogs> weak = fSearchBoxDialogs;
  if (filters)
    filters->OnShowExcludeFilterDialog = [weak] {
      if (std::shared_ptr<TSearchBoxDialogs> box = weak.lock())
        box->ShowExcludeFilterDialog();
    };
  if (saved)
    saved->OnConfigureFileGroups = [weak] {
      if (std::shared_ptr<TSearchBoxDialogs> box = weak.lock())
        box->ShowFileGroupsDialog(nullptr);
    };
  fSearchBox->SetDialogs(fSearchBoxDialogs);
}

namespace {

/// Whether the Tab key may put the focus on pWidget of pWindow now.
bool TakesTab(const QWidget* pWidget, const QWidget* pWindow) {
  return pWidget->window() == pWindow && pWidget->isVisibleTo(pWindow) && pWidget->isEnabled() &&
         (pWidget->focusPolicy() & Qt::TabFocus) && !pWidget->focusProxy();
}

/// Puts controls in the order they stand on the screen: by rows, each from
/// the left.
void SortByPlace(std::vector<QWidget*>& pWidgets, QWidget* pWindow) {
  std::vector<std::pair<QPoint, QWidget*>> placed;
  for (QWidget* widget : pWidgets)
    placed.emplace_back(widget->mapTo(pWindow, QPoint(0, 0)), widget);
  std::stable_sort(placed.begin(), placed.end(), [](const auto& pA, const auto& pB) {
    return pA.first.y() != pB.first.y() ? pA.first.y() < pB.first.y()
                                        : pA.first.x() < pB.first.x();
  });
  for (size_t i = 0; i < placed.size(); ++i)
    pWidgets[i] = placed[i].second;
}

/// The controls of pGroup that take Tab: the group itself first, then the
/// others as they stand on the screen.
void AddStops(QWidget* pGroup, QWidget* pWindow, std::vector<QWidget*>& pStops) {
  if (!pGroup)
    return;
  if (TakesTab(pGroup, pWindow))
    pStops.push_back(pGroup);
  std::vector<QWidget*> inner;
  for (QWidget* child : pGroup->findChildren<QWidget*>())
    if (TakesTab(child, pWindow))
      inner.push_back(child);
  SortByPlace(inner, pWindow);
  pStops.insert(pStops.end(), inner.begin(), inner.end());
}

} // namespace

std::vector<QWidget*> TMainForm::TabStops() {
  // The order of the window's body, as the user meets it: the locations,
  // the search field with its input help, the content field, the result
  // list and the preview; then whatever else takes the focus outside the
  // ribbon (Alt and F10 reach the ribbon). Built for each press: labels come
  // and go, fields are shown and hidden.
  std::vector<QWidget*> stops;
  const std::vector<QWidget*> groups = {
      fDriveList ? static_cast<QWidget*>(&fDriveList->Panel()) : fLocationPanel,
      fSearchComboBox,
      fQueryComposerBtn,
      fContentField,
      fSearchResultList,
      fPreviewPane};
  for (QWidget* group : groups)
    AddStops(group, this, stops);
  std::vector<QWidget*> others;
  for (QWidget* widget : findChildren<QWidget*>()) {
    if (!TakesTab(widget, this) || (fRibbon && fRibbon->isAncestorOf(widget)) ||
        std::find(stops.begin(), stops.end(), widget) != stops.end())
      continue;
    const bool grouped = std::any_of(groups.begin(), groups.end(), [widget](QWidget* pGroup) {
      return pGroup && pGroup->isAncestorOf(widget);
    });
    if (!grouped)
      others.push_back(widget);
  }
  SortByPlace(others, this);
  stops.insert(stops.end(), others.begin(), others.end());
  return stops;
}

bool TMainForm::focusNextPrevChild(bool pNext) {
  QWidget* start = QApplication::focusWidget();
  // The ribbon keeps the Tab key among its own controls.
  if (!fRibbon || (start && fRibbon->isAncestorOf(start)))
    return TVELLForm::focusNextPrevChild(pNext);
  const std::vector<QWidget*> stops = TabStops();
  if (stops.empty())
    return TVELLForm::focusNextPrevChild(pNext);
  // The stop that holds the focus: the control itself, else the innermost
  // stop around it (a field's inner parts).
  qsizetype at = -1;
  for (qsizetype i = 0; i < static_cast<qsizetype>(stops.size()); ++i) {
    QWidget* stop = stops[static_cast<size_t>(i)];
    if (stop == start) {
      at = i;
      break;
    }
    if (start && stop->isAncestorOf(start) &&
        (at < 0 || stops[static_cast<size_t>(at)]->isAncestorOf(stop)))
      at = i;
  }
  const auto count = static_cast<qsizetype>(stops.size());
  const qsizetype next = at < 0 ? (pNext ? 0 : count - 1) : (at + (pNext ? 1 : -1) + count) % count;
  // Straight to the next stop: the controls between get no focus, and a
  // screen reader hears one change a press.
  stops[static_cast<size_t>(next)]->setFocus(pNext ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

QWidget* TMainForm::PreviewPane() const {
  return fPreviewPane;
}

QWidget* TMainForm::PreviewPaneControl() {
  return fPreviewPane;
}

QSplitter* TMainForm::PreviewPaneSplitter() {
  return fRightSplitter;
}

bool TMainForm::IsPresenterVisible(const TPresenterID& pPresenterID) const {
  if (pPresenterID == PreviewPresenterID)
    return fPreviewPane && !fPreviewPane->isHidden();
  return true;
}

// --- Panes at 96 dpi ---------------------------------------------------------------------

void TMainForm::LoadPanes() {
  fPanesLoaded = true;
  const int dpi = LogicalDpi(this);
  const int preview = ScaleToDpi(static_cast<int>(fOptions->ReadInteger(
                                     std::string(cPreviewWidthSetting), cDefaultPreviewWidth)),
                                 dpi);
  const int total = fRightSplitter->width();
  fRightSplitter->setSizes({std::max(total - preview, 1), preview});
  ShowContentField();
}

void TMainForm::StorePanes() {
  if (!fPanesLoaded)
    return;
  const int dpi = LogicalDpi(this);
  const QList<int> sizes = fRightSplitter->sizes();
  if (sizes.size() == 2 && !fPreviewPane->isHidden() && sizes[1] > 0)
    fOptions->WriteInteger(std::string(cPreviewWidthSetting), UnscaleFromDpi(sizes[1], dpi));
  if (!fContentField->isHidden()) {
    const QList<int> fields = fContentFieldSplitter->sizes();
    if (fields.size() == 2 && fields[1] > 0)
      fOptions->SetContentFieldWidth(UnscaleFromDpi(fields[1], dpi));
  }
}

// --- Command line ------------------------------------------------------------------------

bool TMainForm::HasCommandLineSwitch(std::string_view pSwitch) const {
  return TVellCommandLineParser::FindSwitch(pSwitch, TGlobalOptions::GetStoredCommandLine());
}

void TMainForm::HandleCommandLineParameters() {
  HandleCommandLine(EffectiveCommandLine());
}

void TMainForm::HandleCommandLine(const std::string& pCommandLine) {
  HandleStartBehavior(pCommandLine);
  if (!IsStartOnly(pCommandLine))
    ProcessCommandLineArguments(SplitStartCommandLine(pCommandLine));
}

void TMainForm::HandleStartBehavior(const std::string& pCommandLine) {
  switch (DecideStartBehavior(pCommandLine, fOptions->GetStartMaximized(),
                              fServices.StartedMinimized)) {
  case TStartBehavior::sbTray:
    HideToTray(true);
    return;
  case TStartBehavior::sbRestore:
    RestoreMainWindow();
    return;
  case TStartBehavior::sbMaximize:
    if (TVELLCommonGlobalOptions::NoGUIMode())
      return;
    Maximize();
    StoreWindowPlacement();
    show();
    return;
  case TStartBehavior::sbMinimize:
    if (TVELLCommonGlobalOptions::NoGUIMode())
      return;
    Minimize();
    StoreWindowPlacement();
    return;
  }
}

void TMainForm::ProcessCommandLineArguments(const std::vector<std::string>& pTokens) {
  ApplyStartArguments(norvane::ProcessCommandLineArguments(pTokens));
}

namespace {

/// The most characters a command line puts into the search field: what a
/// line edit takes. More is no query anyone types, and laying it out would
/// hold up the window.
constexpr size_t cMaxCommandLineSearchText = 32767;

} // namespace

void TMainForm::ApplyStartArguments(const TStartArguments& pArguments) {
  const TStartArguments& arguments = pArguments;
  if (!arguments.HasArguments)
    return;
  if (!arguments.Folders.empty() && fDriveList)
    fDriveList->SetCommandLinePaths(arguments.Folders);
  for (const std::string& missing : arguments.MissingPaths)
    ReportMissingArgument(missing);
  if (!fSearchBox)
    return;
  const size_t length = arguments.SearchText && arguments.Patterns.empty()
                            ? CharCount(*arguments.SearchText)
                            : CharCount(TSearchBoxPresenter::JoinPatterns(arguments.Patterns));
  if (length > cMaxCommandLineSearchText) {
    const std::string text = FormatPlaceholders(
        TLocalization::TranslateText("The command line holds a search text of {0} characters; "
                                     "the search field takes at most {1}. It is not used."),
        std::to_string(length), std::to_string(cMaxCommandLineSearchText));
    TDebug::Log("TMainForm: " + text);
    if (fStatusbar)
      fStatusbar->SetLocationNotice(text);
    return;
  }
  if (arguments.SearchText && arguments.Patterns.empty()) {
    fSearchComboBox->SetText(*arguments.SearchText);
    fSearchBox->StartSearchDelayed(500);
    return;
  }
  fSearchBox->SearchForPatterns(arguments.Patterns);
}

void TMainForm::ReportMissingArgument(const std::string& pPath) {
  const std::string folder = pPath.substr(0, pPath.rfind('/') + 1);
  const std::string text = FormatPlaceholders(
      TLocalization::TranslateText(
          "{0} does not exist: it is searched for as a file name in {1}. Check the path, or "
          "choose the folder with \"+\" in the location bar."),
      pPath, folder);
  TDebug::Log("TMainForm: " + text);
  if (fStatusbar)
    fStatusbar->SetLocationNotice(text);
  if (fDriveList)
    fDriveList->Panel().SetLocationProblem(folder, text);
}

void TMainForm::WMCopyData(const std::string& pText) {
  TDebug::Log("<TMainForm.WMCopyData: " + pText + ">");
  TGlobalOptions::SetCommandLine(pText);
  HandleCommandLine(pText);
  if (!TVELLCommonGlobalOptions::NoGUIMode() && isVisible())
    ForceForeground();
}

void TMainForm::ReceiveHandOver(const std::string& pText) {
  TDebug::Log(fmt::format("<TMainForm.ReceiveHandOver: {} bytes: {}>", pText.size(),
                          pText.substr(0, 256)));
  TGlobalOptions::SetCommandLine(pText);
  HandleStartBehavior(pText);
  if (!IsStartOnly(pText)) {
    const uint64_t handOver = ++fHandOvers;
    auto arguments = std::make_shared<TStartArguments>();
    TAsyncProcedure::CreateAndQueue(
        [arguments, pText] {
          *arguments = norvane::ProcessCommandLineArguments(SplitStartCommandLine(pText));
        },
        nullptr,
        [self = QPointer<TMainForm>(this), arguments, handOver] {
          if (self && !self->fDisposed && handOver == self->fHandOvers)
            self->ApplyStartArguments(*arguments);
        });
  }
  if (!TVELLCommonGlobalOptions::NoGUIMode() && isVisible())
    ForceForeground();
}

void TMainForm::AttachSingleInstance(TOneInstance& pInstance) {
  if (!pInstance.LockCreated())
    return;
  pInstance.OnCommandLine = [self = QPointer<TMainForm>(this)](const std::string& pText) {
    if (self)
      self->ReceiveHandOver(pText);
  };
  // The instance reads its peers on a thread of its own and hands what they
  // sent to this thread.
  if (!pInstance.DeliverThroughDispatcher())
    TDebug::Log("TMainForm.AttachSingleInstance: no dispatcher; later starts are not received");
}

// --- Closing, tray and hotkey -------------------------------------------------------------

void TMainForm::HandleSysCommand(int pCommand) {
  if (!TVELLCommonGlobalOptions::NoGUIMode()) {
    if (pCommand == cSysCommandClose && fOptions->GetRunAsTrayIcon() &&
        !HasCommandLineSwitch("NOTRAY")) {
      HideToTray(true);
      return;
    }
  }
  if (pCommand == cRealCloseCommand || pCommand == cSysCommandClose) {
    fRealClose = true;
    close();
  }
}

void TMainForm::closeEvent(QCloseEvent* pEvent) {
  if (!fRealClose && !TVELLCommonGlobalOptions::NoGUIMode() && fOptions->GetRunAsTrayIcon() &&
      !HasCommandLineSwitch("NOTRAY")) {
    // The close box goes to the tray; only the exit commands end the program.
    pEvent->ignore();
    HideToTray(true);
    return;
  }
  fRealClose = false;
  StorePanes();
  if (fHotkey)
    fHotkey->Unregister();
  TVELLForm::closeEvent(pEvent);
  if (!pEvent->isAccepted())
    return;
  StopAutomaticUpdateCheck();
  if (fTrayIcon)
    fTrayIcon->hide();
  if (OnClosed)
    OnClosed();
}

void TMainForm::CloseMainWindow() {
  HandleSysCommand(cRealCloseCommand);
}

void TMainForm::HotkeyPressed() {
  const bool inFront = isVisible() && isActiveWindow();
  if (!inFront && !isMinimized()) {
    RestoreMainWindow();
    return;
  }
  ToggleMainWindow();
}

void TMainForm::ToggleMainWindow() {
  if (isMinimized() || isHidden())
    RestoreMainWindow();
  else if (fOptions->GetRunAsTrayIcon())
    HideToTray(false);
  else
    Minimize();
}

void TMainForm::HideToTray(bool pShowBalloon) {
  SetRunAsTrayIcon(true);
  if (TVELLCommonGlobalOptions::NoGUIMode())
    return;
  // An icon shown only while the window is away appears now: a hidden
  // window must leave something to bring it back by.
  if (fOptions->GetShowTrayIconOnMinimizeOnly() && fTrayIcon && !HasCommandLineSwitch("NOTRAY") &&
      QSystemTrayIcon::isSystemTrayAvailable())
    fTrayIcon->show();
  Minimize();
  fOptions->WriteOptionsIfIntended();
  hide();
  if (pShowBalloon)
    ShowTrayBalloon();
}

void TMainForm::ShowTrayBalloon() {
  if (!fOptions->GetEnableNotifications() || fOptions->GetBalloonTipCount() >= 10)
    return;
  if (fTrayIcon && QSystemTrayIcon::supportsMessages())
    fTrayIcon->showMessage(QApplication::applicationDisplayName(), fBalloonText,
                           QSystemTrayIcon::Information);
  ++fBalloonsShown;
  fOptions->SetBalloonTipCount(fOptions->GetBalloonTipCount() + 1);
}

void TMainForm::SetRunAsTrayIcon(bool pValue) {
  fOptions->SetRunAsTrayIcon(pValue);
  if (fActions)
    if (TVellCustomAction* action = fActions->Find("RunAsTrayIconAction"))
      action->setChecked(pValue);
  if (fOptions->GetShowTrayIconOnMinimizeOnly() || !fTrayIcon)
    return;
  fTrayIcon->setVisible(pValue && !TVELLCommonGlobalOptions::NoGUIMode() &&
                        !HasCommandLineSwitch("NOTRAY") &&
                        QSystemTrayIcon::isSystemTrayAvailable());
  UpdateTaskbarEntry();
}

void TMainForm::UpdateTaskbarEntry() {
  // While the tray icon stands for the window, the window has no taskbar
  // entry of its own (as tray programs keep it).
  if (!TVELLCommonGlobalOptions::NoGUIMode())
    ShowInTaskbar(*this, !fTrayIcon || !fTrayIcon->isVisible());
}

void TMainForm::RestoreMainWindow() {
  if (TVELLCommonGlobalOptions::NoGUIMode())
    return;
  if (fOptions->GetShowTrayIconOnMinimizeOnly() && fTrayIcon)
    fTrayIcon->hide();
  UpdateTaskbarEntry();
  if (isVisible() || (!HasCommandLineSwitch("TASK") && !HasCommandLineSwitch("DO_NOT_ELEVATE"))) {
    if (fOptions->GetStartMaximized())
      Maximize();
    else
      Restore();
    StoreWindowPlacement();
    show();
    raise();
    activateWindow();
  } else {
    ForceForeground();
  }
  if (fSearchComboBox) {
    fSearchComboBox->SetEditFocus();
    fSearchComboBox->SelectAll();
  }
}

void TMainForm::ForceForeground() {
  // The window manager decides about the focus; showing, raising and
  // activating is the sanctioned request (no synthetic input).
  show();
  if (isMinimized())
    setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

std::string TMainForm::GetHotkeyAsText() const {
  const std::string text = ShortCutToText(fOptions->GetActivateShortcut());
  if (text.empty())
    return Tr("(None)").toStdString();
  return "(" + text + ")";
}

void TMainForm::SetTrayIconHint(const std::string& pCurrentHotkey) {
  const QString none = Tr("(None)");
  if (QString::fromStdString(pCurrentHotkey) != none) {
    fTrayHint = Tr("Norvane - Click to open") + "\n" +
                Tr("or use {0}").replace("{0}", QString::fromStdString(pCurrentHotkey));
    fBalloonText = Tr("Norvane has been minimized to the tray.") + "\n" +
                   Tr("Use hotkey {0} to bring it back to front.")
                       .replace("{0}", QString::fromStdString(GetHotkeyAsText()));
  } else {
    fTrayHint = Tr("Norvane - Click to open");
    fBalloonText = Tr("Norvane has been minimized to the tray.") + "\n" +
                   Tr("Click on the tray icon to bring it back to front.");
  }
  if (fTrayIcon)
    fTrayIcon->setToolTip(fTrayHint);
}

void TMainForm::ReTranslate() {
  TVELLForm::ReTranslate();
  if (fContentField)
    fContentField->SetTextHint(Translate(cContentFieldHint));
  UpdateTrayIcon();
}

void TMainForm::UpdateTrayIcon() {
  SetTrayIconHint(GetHotkeyAsText());
  if (fTrayIcon) {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
      icon = QIcon::fromTheme("system-search");
    fTrayIcon->setIcon(icon);
  }
}

bool TMainForm::HotkeyRegistered() const {
  return fHotkey && fHotkey->Registered() != 0;
}

bool TMainForm::HotkeyAvailable() {
  return TGlobalHotkey::Available();
}

void TMainForm::RegisterHotkey() {
  if (fHotkey && !TVELLCommonGlobalOptions::NoGUIMode())
    fHotkey->Register(fOptions->GetActivateShortcut());
}

void TMainForm::ShowHotkeyDialog() {
  // The dialog grabs the chosen hotkey itself (or grabs the stored one
  // again when closed); the tray hint then names it.
  TChooseHotkeyForm dialog(
      this, *fOptions,
      {.Register = [this](uint16_t pShortCut) { return fHotkey && fHotkey->Register(pShortCut); },
       .Unregister =
           [this] {
             if (fHotkey)
               fHotkey->Unregister();
           },
       .Available = [] { return TGlobalHotkey::Available(); }});
  dialog.ShowModal();
  SetTrayIconHint(GetHotkeyAsText());
}

std::string TMainForm::HotkeyText() {
  return ShortCutToText(fOptions->GetActivateShortcut());
}

// --- Window state and keys -----------------------------------------------------------

void TMainForm::changeEvent(QEvent* pEvent) {
  TVELLForm::changeEvent(pEvent);
  if (pEvent->type() == QEvent::WindowStateChange)
    WindowStateChanged();
  else if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::ThemeChange)
    QMetaObject::invokeMethod(
        this, [this] { ApplyUIStyle(); }, Qt::QueuedConnection);
}

void TMainForm::WindowStateChanged() {
  const Qt::WindowStates state = windowState();
  const auto kind = [](Qt::WindowStates pState) {
    if (pState & Qt::WindowMinimized)
      return Qt::WindowMinimized;
    if (pState & Qt::WindowMaximized)
      return Qt::WindowMaximized;
    return Qt::WindowNoState;
  };
  const Qt::WindowState now = kind(state);
  const Qt::WindowState before = kind(fLastWindowState);
  if (now != before) {
    if (now == Qt::WindowNoState && before != Qt::WindowMinimized)
      fOptions->SetStartMaximized(false);
    else if (now == Qt::WindowMaximized)
      fOptions->SetStartMaximized(true);
  }
  fLastWindowState = state;
}

void TMainForm::resizeEvent(QResizeEvent* pEvent) {
  TVELLForm::resizeEvent(pEvent);
  // Keep the preview pane inside the window.
  if (fRightSplitter && fPreviewPane && !fPreviewPane->isHidden()) {
    const int room = width() - ScaleToControlDpi(this, cRightSplitterMinSize);
    const QList<int> sizes = fRightSplitter->sizes();
    if (sizes.size() == 2 && room < sizes[1]) {
      const int preview = std::max(room - ScaleToControlDpi(this, 19), 1);
      fRightSplitter->setSizes({std::max(fRightSplitter->width() - preview, 1), preview});
    }
  }
}

void TMainForm::StopAutomaticUpdateCheck() {
  *fShown = false;
  if (fAutoUpdateCheck)
    fAutoUpdateCheck->Stop();
}

void TMainForm::showEvent(QShowEvent* pEvent) {
  TVELLForm::showEvent(pEvent);
  *fShown = isEnabled();
  if (!fPanesLoaded)
    LoadPanes();
  if (fSearchComboBox)
    fSearchComboBox->SetEditFocus();
}

void TMainForm::StartSearchCommand() {
  // Start follows the search only on the window's idle update: its state is
  // brought up to date first, or a search that ended since would swallow
  // the key. While a search still runs, the key starts it anew with what the
  // field holds.
  if (TVellCustomAction* start = fActions ? fActions->Find("StartSearchAction") : nullptr) {
    start->Update();
    if (start->isEnabled()) {
      start->trigger();
      return;
    }
  }
  if (fSearchBox)
    fSearchBox->StartSearchDelayed(-1);
}

bool TMainForm::HandleFormKey(int pKey, Qt::KeyboardModifiers pModifiers) {
  (void)pModifiers;
  switch (pKey) {
  case Qt::Key_F3: {
    if (!fSearchResultList || fSearchResultList->IsEmpty())
      return false;
    QWidget* focus = QApplication::focusWidget();
    const bool inSearchField =
        focus && (focus == fSearchComboBox || fSearchComboBox->isAncestorOf(focus));
    if (!inSearchField) {
      fSearchComboBox->SetEditFocus();
      fSearchComboBox->SelectAll();
    } else {
      fSearchResultList->setFocus(Qt::ShortcutFocusReason);
      if (fSearchResultList->SelectedCount() == 0)
        if (TVirtualNode* first = fSearchResultList->GetFirstVisible()) {
          fSearchResultList->SetFocusedNode(first);
          fSearchResultList->SetSelected(first, true);
        }
    }
    return true;
  }
  case Qt::Key_Escape:
    if (fSearchBox)
      fSearchBox->StopSearch();
    return true;
  case Qt::Key_Return:
  case Qt::Key_Enter: {
    QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == fSearchResultList || fSearchResultList->isAncestorOf(focus)))
      return false;
    StartSearchCommand();
    return true;
  }
  default:
    return false;
  }
}

void TMainForm::keyPressEvent(QKeyEvent* pEvent) {
  if (HandleFormKey(pEvent->key(), pEvent->modifiers())) {
    pEvent->accept();
    return;
  }
  TVELLForm::keyPressEvent(pEvent);
}

bool TMainForm::FilterControlEvent(QWidget& pControl, QEvent& pEvent) {
  // The form sees its keys before its controls, except where a control has
  // a use of its own for the key: the ribbon (Escape gives the keyboard
  // back, Enter goes into a tab's controls), an open list of the search or
  // content field (it picks or closes), the location strip (its path field
  // takes the typed path), an editor of its own (a name edited in the
  // result list). A key such a control passes on comes here again for its
  // parent, and the form takes it there.
  if (pEvent.type() == QEvent::KeyPress && pControl.window() == this) {
    auto& key = static_cast<QKeyEvent&>(pEvent);
    const int code = key.key();
    const bool enter = (code == Qt::Key_Return || code == Qt::Key_Enter) &&
                       (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((code == Qt::Key_F3 || code == Qt::Key_Escape || enter) &&
        !ControlKeepsKey(pControl, code) && HandleFormKey(code, key.modifiers())) {
      // Escape in the search or content field stops the search and then
      // goes on to the field, whose own Escape clears it.
      const bool searchField = (fSearchComboBox && fSearchComboBox->isAncestorOf(&pControl)) ||
                               (fContentField && fContentField->isAncestorOf(&pControl));
      return !(code == Qt::Key_Escape && searchField);
    }
  }
  return TVELLForm::FilterControlEvent(pControl, pEvent);
}

bool TMainForm::ControlKeepsKey(QWidget& pControl, int pKey) const {
  if (pKey == Qt::Key_F3)
    return false;
  auto within = [&pControl](const QWidget* pArea) {
    return pArea && (pArea == &pControl || pArea->isAncestorOf(&pControl));
  };
  if (within(fRibbon) || within(fLocationPanel))
    return true;
  if (fSearchResultList && &pControl != fSearchResultList && within(fSearchResultList))
    return true;
  if ((fSearchComboBox && fSearchComboBox->IsListOpen()) ||
      (fContentField && fContentField->IsListOpen()))
    return true;
  // A link reached by the keyboard opens with Enter.
  if (auto* label = qobject_cast<QLabel*>(&pControl);
      label && label->textInteractionFlags().testFlag(Qt::LinksAccessibleByKeyboard))
    return true;
  // Any other field than the two of the search.
  const bool field =
      qobject_cast<QLineEdit*>(&pControl) || qobject_cast<QAbstractSpinBox*>(&pControl) ||
      qobject_cast<QTextEdit*>(&pControl) || qobject_cast<QPlainTextEdit*>(&pControl);
  return field && !within(fSearchComboBox) && !within(fContentField);
}

// --- Style ----------------------------------------------------------------------------

void TMainForm::ApplyUIStyle() {
  if (fDisposed)
    return;
  const bool dark = TUIStyleHelper::IsDark();
  if (fStyleApplied && dark == fDark)
    return;
  fStyleApplied = true;
  fDark = dark;
  if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
    ApplyProgramStyle(*application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  if (fDriveList)
    fDriveList->ApplyStyle();
  StoreWindowPlacement();
}

// --- IMainFormCommandHost -----------------------------------------------------------------

QWidget* TMainForm::QueryComposerButton() {
  return fQueryComposerBtn;
}

bool TMainForm::SearchFieldHasFocus() {
  QWidget* focus = QApplication::focusWidget();
  return focus && (focus == fSearchComboBox || fSearchComboBox->isAncestorOf(focus));
}

std::string TMainForm::SearchFieldText() {
  return fSearchComboBox->Text();
}

void TMainForm::CopySearchFieldSelection(bool pCut) {
  if (auto* edit = fSearchComboBox->findChild<QLineEdit*>()) {
    if (pCut)
      edit->cut();
    else
      edit->copy();
  }
}

void TMainForm::FocusSearchField() {
  fSearchComboBox->SetEditFocus();
}

std::string TMainForm::ContentFieldText() {
  return fContentField->Text();
}

void TMainForm::FocusContentField() {
  if (!fContentField->isHidden())
    fContentField->SetEditFocus();
}

void TMainForm::ShowContentField() {
  const bool shown = fOptions->GetShowContentField();
  fContentField->setVisible(shown);
  if (shown) {
    const int width = ScaleToControlDpi(this, std::max(fOptions->GetContentFieldWidth(), 120));
    const int total = fContentFieldSplitter->width();
    fContentFieldSplitter->setSizes({std::max(total - width, 1), width});
  }
}

void TMainForm::SetRibbonApplicationModes() {
  if (!fMainFormRibbon)
    return;
  fMainFormRibbon->SetRibbonApplicationModes();
  // The start and stop buttons that the option has just shown are on the
  // Home tab: bring it forward, so that the buttons appear where the user
  // looks (the option itself is on another tab).
  if (fRibbon && fOptions->GetShowStartButton()) {
    const std::vector<int> groups = fRibbon->VisibleGroups();
    if (std::find(groups.begin(), groups.end(), ribbon_cmd::GrpStartStop) == groups.end())
      fRibbon->SetActiveTab(ribbon_cmd::TabHome);
  }
}

bool TMainForm::IsSearching() const {
  return fServices.Commands.IsSearching && fServices.Commands.IsSearching();
}

void TMainForm::SearchResultListAfterPaint() {
  if (!fMainFormRibbon || !fRibbon || fDisposed)
    return;
  const bool available = fSearchResultList->RootNodeCount() > 0 || IsSearching();
  const bool shown = fRibbon->ContextualTabAvailability(ribbon_cmd::ConTabResultList) !=
                     TContextAvailability::caNotAvailable;
  if (available == shown || fContextualTabPosted)
    return;
  // The ribbon rebuilds its tab bar: not inside the list's paint, right
  // after it.
  fContextualTabPosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        fContextualTabPosted = false;
        if (fMainFormRibbon && !fDisposed)
          fMainFormRibbon->SearchResultListAfterPaint(fSearchResultList->RootNodeCount() > 0,
                                                      IsSearching());
      },
      Qt::QueuedConnection);
}

void TMainForm::SetSizeUnit(TSizeUnit pUnit) {
  fOptions->SetSizeUnit(pUnit);
  if (fSearchResultList)
    fSearchResultList->viewport()->update();
}

void TMainForm::RequestIndexRefresh() {
  if (fMftRefresh)
    fMftRefresh->Execute();
}

void TMainForm::GetNormalPlacement(int& pLeft, int& pTop, int& pWidth, int& pHeight, int& pDpi) {
  const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
  pLeft = normal.left();
  pTop = normal.top();
  pWidth = normal.width();
  pHeight = normal.height();
  pDpi = LogicalDpi(this);
}

// --- Shutdown ------------------------------------------------------------------------------

void TMainForm::Dispose() {
  if (fDisposed)
    return;
  fDisposed = true;
  StopAutomaticUpdateCheck();
  if (fOptionsSubscribed) {
    fOptions->RemoveChangeHandler(fOptionsChangeCookie);
    fOptionsSubscribed = false;
  }
  if (fHotkey)
    fHotkey->Unregister();
  if (auto disposable = std::dynamic_pointer_cast<IDisposable>(fMftRefresh))
    disposable->Dispose();
  fMftRefresh.reset();
  if (auto disposable = std::dynamic_pointer_cast<IDisposable>(fPresenterManager))
    disposable->Dispose();
  if (fSearchBox)
    fSearchBox->OnRefreshed = nullptr;
  // The galleries go with the saved searches.
  if (fMainFormRibbon)
    fMainFormRibbon->SetCollectionActions({});
  if (fSearchBox)
    fSearchBox->SetDialogs({});
  fSearchBoxDialogs.reset();
  fSavedSearches.reset();
  fGalleries.reset();
  fResultList.reset();
  fSearchBox.reset();
  fFilters.reset();
  fStatusbar.reset();
  fDriveList.reset();
  fPreviewPresenter.reset();
  if (fMainFormRibbon)
    fMainFormRibbon->DoDestroy();
  // The end of the run: the presenters have put what the user left (the
  // locations, the columns) into the settings above, and the settings object
  // does not save itself when it goes (the program ends the main form's
  // time as the main form before freeing it).
  if (TVELLForm::MainForm() == this)
    fOptions->WriteOptionsIfIntended();
}

} // namespace norvane
