// norvane-lists-demo: the location strip and the result list of the main
// window over real data, for tools/screenshot and for people who check the
// look: the sample NTFS image (tests/data/small-1k) is unpacked, checked in
// the strip beside two pinned folders, indexed from its $MFT and searched
// for "*.txt"; the rows are the hits of that search.
//
//   norvane-lists-demo [--dark] [--popup] [--filters [VALUE]] [--columns] [QUERY]
//
// --popup opens the strip's location list once the search has finished.
// --filters puts the column filter row above the list and, with VALUE,
// chooses the first value offered (left to right) that holds VALUE;
// --columns opens the column chooser ("More Columns...") once the search
// has finished.
#include "app/DriveListPresenter.h"
#include "app/ResultListPresenter.h"
#include "foundation/LocalUNCPaths.h"
#include "model/HierarchicalObject.h"
#include "model/ModelServices.h"
#include "ntfs/NtfsServices.h"
#include "ntfs/Roots.h"
#include "platform/Registry.h"
#include "search/MftSearch.h"
#include "search/QueryParser.h"
#include "search/SearchOptions.h"
#include "search/SearchServices.h"
#include "searchui/DriveListPanel.h"
#include "searchui/MultiFilterPanel.h"
#include "settings/Options.h"
#include "sources/SourcesServices.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace norvane;

namespace {

/// The checkout: NORVANE_SOURCE_DIR, else three folders above the program
/// (build/<kind>/bin).
std::string SourceDir() {
  if (const char* dir = std::getenv("NORVANE_SOURCE_DIR"))
    return dir;
  return (std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / ".." /
          ".." / "..")
      .lexically_normal()
      .string();
}

} // namespace

int main(int argc, char** argv) {
  bool dark = false, popup = false, filters = false, columns = false;
  std::string query = "*.txt", filterValue;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--popup") == 0)
      popup = true;
    else if (std::strcmp(argv[i], "--columns") == 0)
      columns = true;
    else if (std::strcmp(argv[i], "--filters") == 0) {
      filters = true;
      if (i + 1 < argc && argv[i + 1][0] != '-' && argv[i + 1][0] != '*')
        filterValue = argv[++i];
    } else
      query = argv[i];
  }
  QApplication application(argc, argv);
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  char folder[] = "/tmp/norvane-app-demo-XXXXXX";
  if (!::mkdtemp(folder))
    return 1;
  const std::string root = folder;
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  TRegistry::SetStoreFolders(root + "/user", root + "/machine");
  TLocalUNCPaths::InvalidateCommonAppDataPath();
  RegisterSettingsClasses();
  std::shared_ptr<TGlobalOptions> options = TVellGlobalOptions::New<TGlobalOptions>();
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  RegisterModelServices(container);
  RegisterSourcesServices(container);
  RegisterNtfsServices(container);
  RegisterSearchServices(container);
  container.Build();

  const std::string image = root + "/small-1k.img";
  const std::string unpack =
      "gzip -d -c \"" + SourceDir() + "/tests/data/small-1k.ntfs.img.gz\" > \"" + image + "\"";
  if (std::system(unpack.c_str()) != 0)
    return 1;
  const std::string pinned1 = root + "/Folder 10", pinned2 = root + "/Folder 2";
  std::filesystem::create_directories(pinned1);
  std::filesystem::create_directories(pinned2);
  options->SetSearchPaths({"vdisk:" + image, "-" + pinned1, "-" + pinned2});
  options->SetPinnedPaths({pinned1, pinned2});
  options->SetDriveListExcludes({"/"});

  std::shared_ptr<TMftSearch> search = TMftSearch::Create();
  std::shared_ptr<TMftSearchContainer> searches = TMftSearchContainer::Create(search);
  auto manager = std::make_shared<TPresenterManager<IHierarchicalObject>>(nullptr);

  QWidget window;
  window.setWindowTitle("Norvane result list and locations");
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(8, 8, 8, 8);
  auto* strip = new QWidget(&window);
  layout->addWidget(strip);
  TMultiFilterPanel* row = nullptr;
  if (filters) {
    row = new TMultiFilterPanel(&window);
    layout->addWidget(row);
  }
  auto* tree = new TVirtualStringTreeEx(&window, "ResultList");
  layout->addWidget(tree, 1);

  std::shared_ptr<TResultListPresenter> results =
      TResultListPresenter::Create(*tree, manager, search, searches, options);
  manager->RegisterPresenter(TKnownPresenters::Results, results, true);
  if (row) {
    // The values a control offers are those of the list's current object's
    // children; the window's result list has none of its own yet.
    auto folder = THierarchicalObject::Create(nullptr);
    folder->SetFullPath("/");
    results->Update(folder, TUpdateLevel::ualFull);
    results->SetFilterPanel(row);
  }
  TDriveListPresenter::THooks hooks;
  std::shared_ptr<TDriveListPresenter> locations =
      TDriveListPresenter::Create(*strip, manager, search, options, hooks);
  manager->RegisterPresenter(DriveListPresenterID, locations, true);

  // The search waits for the image's index and starts again when it is
  // filled (as the search box's start does with WaitForMft).
  TDSMExpressionParser parser(TGrammarSettings::Default());
  TQueryParseResult parsed = parser.TryParse(query);
  if (parsed.Failed)
    return 2;
  search->Start(std::make_shared<TMftSearchOptions>(
      parsed.Expression, search->GetSearchOptions()->GetSearchPaths(),
      TSearchFlags{TSearchFlag::Includefiles, TSearchFlag::WaitForMft}));
  if (popup)
    QTimer::singleShot(1500, [&] { locations->Panel().DropDown(); });
  if (row && !filterValue.empty())
    QTimer::singleShot(3000, [&] {
      for (int i = 0; i < row->FilterPanelCount(); ++i)
        if (auto* box = dynamic_cast<QComboBox*>(row->GetFilterPanelFromIndex(i))) {
          box->showPopup();
          box->hidePopup();
          const int index = box->findText(QString::fromStdString(filterValue), Qt::MatchContains);
          if (index >= 0) {
            box->setCurrentIndex(index);
            break;
          }
        }
    });
  if (columns)
    QTimer::singleShot(1500, [&] { results->ShowAdditionalColumnsDialog(); });

  window.resize(1000, 560);
  window.show();
  const int result = application.exec();
  search->Discard();
  manager->Dispose();
  searches->Dispose();
  TMftRoots::FreeInstance();
  TDispatcher::Install(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
