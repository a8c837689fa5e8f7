// norvane-presenters-demo: the result list of a search as the search list
// presenter shows it — rows arriving from a worker thread in batches, the
// check boxes, the summary line — for tools/screenshot and for people who
// check the look.
//
//   norvane-presenters-demo [--dark] [--sorted] [--rows N]
//                           [--page columns|lists|errors|thumbnails]
//
// --sorted sorts the rows by size (as a header click would, after its delay).
// --rows lists N hits instead of 48, for looking at a long sort and its
// "List is being sorted..." dialog (a header click sorts after its delay).
// --page shows the column chooser, the list views of dialogs, the window of
// a root's scan errors or the thumbnail view instead.
#include "ViewsPages.h"
#include "model/HierarchicalObject.h"
#include "model/search/Lists.h"
#include "model/search/Search.h"
#include "platform/Registry.h"
#include "presenters/SearchListPresenter.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/ProgressDialog.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace norvane;

namespace {

/// An item without a root: the folder text, which a root's supplier gives
/// a real hit, is its own folder here.
class TDemoItem : public THierarchicalObject {
public:
  using THierarchicalObject::THierarchicalObject;
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_DisplayPathWithoutName))
      return GetPath();
    return THierarchicalObject::GetFormattedString(pColumn);
  }
};

std::shared_ptr<IHierarchicalObject> Item(const std::string& pFolder, const std::string& pName,
                                          int64_t pSize, TDateTime pChanged) {
  auto item = MakeConstructed<TDemoItem>(nullptr);
  item->SetFullPath(pFolder + "/" + pName);
  item->SetSize(pSize);
  item->SetAllocated(pSize);
  item->SetValue(MetaDataColumn(TViewType::vt_LastChange), TVariant::FromDate(pChanged));
  return item;
}

} // namespace

int main(int argc, char** argv) {
  bool dark = false;
  bool sorted = false;
  int rows = 48;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    dark = dark || std::strcmp(argv[i], "--dark") == 0;
    sorted = sorted || std::strcmp(argv[i], "--sorted") == 0;
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc)
      page = argv[++i];
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc)
      rows = std::max(1, std::atoi(argv[++i]));
  }
  QApplication application(argc, argv);
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  char folder[] = "/tmp/norvane-presenters-demo-XXXXXX";
  if (!::mkdtemp(folder))
    return 1;
  RegisterSettingsClasses();
  TRegistry::SetStoreFolders(std::string(folder) + "/user", std::string(folder) + "/machine");
  auto options = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
      std::string(folder) + "/Settings.xml", TSaveBeforeDestroy::sbdNever, 0, false));
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  SetProgressDialogFactory(&CreateProgressDialog);
  if (page == "columns")
    return ShowColumnChooserPage();
  if (page == "lists")
    return ShowListViewPage();
  if (page == "errors")
    return ShowScanErrorsPage();
  if (page == "thumbnails")
    return ShowThumbnailPage(folder);

  QWidget window;
  window.setWindowTitle("Norvane presenters demo");
  auto* layout = new QVBoxLayout(&window);
  auto* tree = new TVirtualStringTreeEx(&window, "ResultList");
  auto* summary = new QLabel(&window);
  layout->addWidget(tree);
  layout->addWidget(summary);

  auto searches = TSearchContainer::Create();
  auto presenter = TVellBaseListPresenter::Create<TVellBaseSearchListPresenter>(
      *tree, nullptr, TKnownPresenters::Results, searches);
  presenter->SetCaption("Search");
  std::shared_ptr<TSearchResultList> list = TSearchResultList::Create(nullptr);
  presenter->SetResultList(list);

  // A search thread delivers the hits.
  std::thread search([list, rows] {
    const char* const names[] = {"Annual report 2024.pdf",
                                 "budget.xlsx",
                                 "IMG_20240512_101512.jpg",
                                 "notes.txt",
                                 "Übersicht.docx",
                                 "photo10.png",
                                 "photo2.png",
                                 "setup.exe",
                                 "readme.md",
                                 "meeting minutes.txt",
                                 "Résumé.pdf",
                                 "holiday.mov"};
    const char* const folders[] = {"/home/anna/Documents", "/home/anna/Pictures",
                                   "/srv/share/projects/norvane", "/data/archive/2023"};
    std::mt19937 random(7);
    if (rows <= 48) {
      for (int i = 0; i < rows; ++i)
        list->Add(Item(folders[i % 4], names[(i * 5) % 12],
                       static_cast<int64_t>(random() % 50'000'000),
                       45200.0 + static_cast<double>(random() % 600) + 0.37));
      return;
    }
    // Many hits: numbered names in folders of a thousand, in batches as a
    // search delivers them.
    std::vector<std::shared_ptr<IHierarchicalObject>> batch;
    for (int i = 0; i < rows; ++i) {
      const int number = static_cast<int>(random() % static_cast<uint32_t>(rows));
      std::string name = names[(i * 5) % 12];
      name.insert(name.find_last_of('.'), " " + std::to_string(number));
      batch.push_back(Item(std::string(folders[i % 4]) + "/" + std::to_string(i / 1000), name,
                           static_cast<int64_t>(random() % 50'000'000),
                           45200.0 + static_cast<double>(random() % 600) + 0.37));
      if (batch.size() == 4096) {
        list->AddBatch(std::move(batch));
        batch.clear();
      }
    }
    list->AddBatch(std::move(batch));
  });
  search.join();

  QTimer::singleShot(700, [&] {
    if (sorted) {
      presenter->SetNoSortDelay(true);
      TVTHeaderHitInfo click;
      click.Column = 2;
      click.HitPosition.Include(TVTHeaderHitPosition::hhiOnColumn);
      presenter->HeaderClick(click);
    }
    int row = 0;
    for (TVirtualNode* node = tree->GetFirst(); node && row < 48;
         node = tree->GetNext(node), ++row) {
      if (row % 5 == 1)
        tree->SetCheckState(node, TCheckState::csCheckedNormal);
      if (row == 3 || row == 4)
        tree->SetSelected(node, true);
    }
    summary->setText(QString::fromStdString(
        presenter->GetResultSummary()->FormatSummary(
            TSummaryFormatOptions::Create(TMarkState::ms_All, TFilesFolders::ffFilesAndFolders,
                                          true, options->GetSizeFormat(), "Search")) +
        "    " +
        presenter->GetResultSummary()->FormatSummary(
            TSummaryFormatOptions::Create(TMarkState::ms_Checked, TFilesFolders::ffFilesAndFolders,
                                          true, options->GetSizeFormat(), ""))));
  });
  window.resize(1000, 560);
  window.show();
  const int result = application.exec();
  presenter->Dispose();
  searches->Dispose();
  TDispatcher::Install(nullptr);
  return result;
}
