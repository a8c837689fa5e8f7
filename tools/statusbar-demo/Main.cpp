// norvane-statusbar-demo: the main window's status bar as the status-bar presenter
// fills it, during a search (the running progress bar, "Searching...") and
// after it (the counts, the errors link, "Scanning" with the roots still
// being read), above a preview pane with its close button; for
// tools/screenshot and for people who check the look.
//
//   norvane-statusbar-demo [--dark] [--after]
#include "app/StatusBar.h"
#include "app/StatusbarPresenter.h"
#include "app/ToggleControlAction.h"
#include "concurrency/GenericsList.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "model/search/Search.h"
#include "platform/Registry.h"
#include "presenters/SearchListPresenter.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/OptionsFilters.h"
#include "ui/QtDispatcher.h"
#include "ui/Resources.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <cstring>

using namespace norvane;

namespace {

// Ties the parts together: the summary, the list's GetPresenterID(), the registration with the
// manager and the search's registration all use this same ID.
const TPresenterID cResults{"{38C7C5B9-D07F-40D1-94DB-A2AD8F05E91E}"};

// A result list without rows. It answers with its ID and its summary; the calls that would change
// or lock items do nothing, so the counts are just what main() puts into the summary.
class TDemoList : public TDisposableObject,
                  public IPresenter<IHierarchicalObject>,
                  public IVellBaseSearchListPresenter {
public:
  void Dispose() override {}
  void Update(const std::shared_ptr<IHierarchicalObject>&, TUpdateLevel) override {}
  std::shared_ptr<IPresenterManager<IHierarchicalObject>> GetPresenterManager() override {
    return nullptr;
  }
  std::shared_ptr<ISearchResultSummary> GetResultSummary() override { return fSummary; }
  void RemoveMatchingItems(const THierarchicalObjectPredicate&, TMarkState) override {}
  int32_t LockAllMatching(const std::shared_ptr<IExpression>&, TMarkState, bool) override {
    return 0;
  }
  TPresenterID GetPresenterID() override { return cResults; }
  // Public, because main() adjusts the counts and sizes directly instead of adding items.
  std::shared_ptr<TSearchResultSummary> fSummary = std::make_shared<TSearchResultSummary>(cResults);
};

// A search that finds nothing by itself: main() moves it from state to state, and each real change
// is announced through fEvent. The getters for containers, roots and expressions return null, so
// callers have to cope with that.
class TDemoSearch : public TDisposableObject, public ISearch, public IProgressive {
public:
  void Dispose() override {}
  void AssignErrorList(std::shared_ptr<TResultList>) override {}
  std::shared_ptr<TResultList> GetErrorList() override { return nullptr; }
  std::shared_ptr<TWorkerThreadPool> GetThreadPool() override { return nullptr; }
  TSearchStateChangedEvent& GetOnStateChanged() override { return fEvent; }
  void SetSearchRoots(std::shared_ptr<IScanRoots>) override {}
  std::shared_ptr<IScanRoots> GetSearchRoots() override { return nullptr; }
  void ChangeSearchState(TSearchState pState) override {
    // exchange() returns the old state, so the event fires only on a real change: ssInitializing
    // to ssSearching fires, a second ssSearching doesn't. Doing it in one atomic step also means
    // that of two threads setting the same state only one fires.
    if (fState.exchange(pState) != pState)
      fEvent.Invoke(this, pState);
  }
  TSearchState GetSearchState() const override { return fState.load(); }
  void Reset() override {}
  void Restart(const TPresenterIDs&) override {}
  void Stop() override {}
  std::shared_ptr<TSearchCollection> QuerySearchContainer() override { return nullptr; }
  std::vector<std::string> GetSearchPaths() override { return {}; }
  std::shared_ptr<TSearchExpressions> GetSearchExpressions() override { return nullptr; }
  // A fixed value, so the progress looks the same at each start; it doesn't depend on the state.
  int GetProgress() override { return 40; }

private:
  TSearchStateChangedEvent fEvent;
  std::atomic<TSearchState> fState{TSearchState::ssInitializing};
};

// A root that is only a path and a state. Fill() reports success without reading the disk, and
// there is no root element, so the paths given in main() needn't exist.
class TDemoRoot : public TBaseRoot {
public:
  explicit TDemoRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }

protected:
  bool Fill() override { return true; }
};

class TDemoRoots : public IScanRoots {
public:
  std::shared_ptr<IEnumerator<std::shared_ptr<IHierarchicalRoot>>> GetEnumerator() override {
    return TDeletionSafeEnumerator<std::shared_ptr<IHierarchicalRoot>>::Create(fRoots);
  }
  void Remove(const std::shared_ptr<IHierarchicalRoot>&) override {}
  std::shared_ptr<IHierarchicalRoot> CreateRootIfNotExists(const std::string&, bool) override {
    return nullptr;
  }
  std::shared_ptr<IHierarchicalRoot> FindRoot(const std::string&) override { return nullptr; }
  int GetCount() override { return static_cast<int>(fRoots.size()); }
  std::shared_ptr<IHierarchicalRoot> GetFirst() override {
    // front() on an empty vector is undefined, hence the check; without roots the result is null.
    return fRoots.empty() ? nullptr : fRoots.front();
  }
  void Add(const std::string& pPath, TRootStates pStates) {
    auto root = std::make_shared<TDemoRoot>(pPath);
    // The state is set before the root joins the list, so an enumeration doesn't meet it in its
    // default state.
    root->SetRootState(pStates);
    fRoots.push_back(root);
  }
  std::vector<std::shared_ptr<IHierarchicalRoot>> fRoots;
};

} // namespace

int main(int argc, char** argv) {
  bool dark = false;
  bool after = false;
  for (int i = 1; i < argc; ++i) {
    // Once found, a flag stays set, so the order of the arguments doesn't matter and unknown ones
    // are ignored.
    dark = dark || std::strcmp(argv[i], "--dark") == 0;
    after = after || std::strcmp(argv[i], "--after") == 0;
  }
  // Comes after the loop because QApplication removes the arguments it knows itself from argc and
  // argv.
  QApplication application(argc, argv);
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  // A writable array, not a pointer to a literal: mkdtemp() replaces the six X's in place, and the
  // paths below are built from the result.
  char folder[] = "/tmp/norvane-app-demo-XXXXXX";
  if (!::mkdtemp(folder))
    return 1;
  RegisterSettingsClasses();
  // Points the user and machine stores into the new folder before the options are created, so the
  // demo works on its own settings.
  TRegistry::SetStoreFolders(std::string(folder) + "/user", std::string(folder) + "/machine");
  auto options = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
      std::string(folder) + "/Settings.xml", TSaveBeforeDestroy::sbdNever, 0, false));
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();

  QWidget window;
  window.setWindowTitle("Norvane status bar demo");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* splitter = new QSplitter(Qt::Horizontal, &window);
  auto* list = new QLabel("Result list", splitter);
  list->setAlignment(Qt::AlignCenter);
  list->setAutoFillBackground(true);
  list->setBackgroundRole(QPalette::Base);
  auto* preview = new QLabel("Preview pane", splitter);
  preview->setAlignment(Qt::AlignCenter);
  splitter->addWidget(list);
  splitter->addWidget(preview);
  // The two widths add up to 1100, the width the window gets at the end.
  splitter->setSizes({800, 300});
  layout->addWidget(splitter, 1);
  auto* bar = new TVellStatusBar(&window);
  bar->SetImages(TVellResources::GetVirtualImageList(&window));
  layout->addWidget(bar);

  // A local declared after the window and the options, so it is destroyed before both of them.
  TToggleControlAction previewAction(&window, options.get());
  previewAction.SetName("ShowFilePreviewAction");
  previewAction.SetCaption("&Preview pane");
  previewAction.SetHint("Show the file preview on the right side.");
  previewAction.SetControl(preview);
  previewAction.Loaded();
  previewAction.SetShowCloseButton(true);

  auto searches = TSearchContainer::Create();
  auto manager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);
  auto results = std::make_shared<TDemoList>();
  manager->RegisterPresenter(cResults, results, true);
  auto search = std::make_shared<TDemoSearch>();
  searches->RegisterSearch(search, {cResults});
  auto roots = std::make_shared<TDemoRoots>();
  // Three roots in three conditions: one scanning, one updating and one with an empty state set,
  // so that busy and idle roots are mixed.
  roots->Add("/media/backup", TRootStates{TRootState::rsScanning});
  roots->Add("/home/user/Documents", TRootStates{TRootState::rsUpdating});
  roots->Add("/srv/archive", TRootStates{});
  auto filter = std::make_shared<TNRVFilterOptions>();
  auto errors = TObservableConcurrentList<std::shared_ptr<IHierarchicalObject>>::CreateList();
  // Takes the bar by reference. The bar belongs to the window, which is declared earlier and so
  // outlives this presenter.
  auto presenter =
      std::make_shared<TStatusbarPresenter>(*bar, manager, errors, search, roots, filter, searches);
  presenter->Initialize();

  // The summary is filled before the search changes state, so a presenter that reacts to the event
  // already finds the totals: 12,843 items with about 6.9 GiB (7,412,889,600 / 1024^3).
  results->fSummary->AdjustNumberOfItems(TMarkState::ms_All, 12843);
  results->fSummary->AdjustSizeOfItems(TMarkState::ms_All, 7'412'889'600);
  // Has to come after the presenter is set up: the event fires once, on leaving ssInitializing,
  // and nothing repeats it for a late listener.
  search->ChangeSearchState(TSearchState::ssSearching);
  if (after) {
    // The error entries are items with a path and nothing else; three of them give the errors link
    // its count.
    for (const char* path :
         {"/media/backup/lost+found", "/home/user/.cache/private", "/srv/archive/locked"}) {
      auto item = THierarchicalObject::Create(nullptr);
      item->SetFullPath(path);
      errors->Add(item);
    }
    results->fSummary->AdjustNumberOfItems(TMarkState::ms_Checked, 5);
    results->fSummary->AdjustSizeOfItems(TMarkState::ms_Checked, 23'500'000);
    // The search has already passed through ssSearching above, so this is a second change of state
    // and fires the event again, as at the end of a real search.
    search->ChangeSearchState(TSearchState::ssFinished);
    // The counts were changed directly in the summary, without going through the list, so the
    // presenter is told explicitly to take them in.
    presenter->Update(nullptr, TUpdateLevel::ualFull);
  } else {
    results->fSummary->AdjustNumberOfItems(TMarkState::ms_Selected, 2);
    // Exactly 1 MiB (1024 * 1024), shared by the two selected items.
    results->fSummary->AdjustSizeOfItems(TMarkState::ms_Selected, 1'048'576);
    presenter->Update(nullptr, TUpdateLevel::ualQuick);
  }

  window.resize(1100, 360);
  window.show();
  // Kept in a variable so that the disposals below can still run between the end of the event loop
  // and the return.
  const int result = application.exec();
  // The presenter goes first, since it was given the manager and the searches that are disposed of
  // after it.
  presenter->Dispose();
  manager->Dispose();
  searches->Dispose();
  return result;
}
