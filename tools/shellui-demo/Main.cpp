// norvane-shellui-demo: a shell list of a real folder under the search field,
// for tools/screenshot and for people who check the look of the shell
// controls.
//
//   norvane-shellui-demo [FOLDER] [--dark] [--menu] [--columns] [--paths] [--drives [--image IMG]]
//   norvane-shellui-demo [FOLDER] --filelist
//   norvane-shellui-demo [FOLDER] --shelltree [--dark] [--menu | --chevron | --history | --places]
//   [--narrow] [--points N]
//   norvane-shellui-demo --fileops [--dark] [--drop] [--progress] [--conflict] [--delete]
//   [--errors]
//
// --menu opens the header menu, --columns the column selection dialog,
// --paths shows the path controls instead of the list (with --menu the
// folder combo's list open), --drives the page of the search locations
// (DrivesPage.cpp; --image adds an NTFS image as the index's vdisk: root);
// --fileops shows the drop-files target and the file operations instead
// (--drop drops files onto it, --progress starts a copy under the progress
// dialog, --conflict a copy onto taken names, --delete a permanent delete,
// --errors a delete that fails); --filelist fills a file list from a search
// of FOLDER for README files (FileListPage.cpp); --shelltree shows the
// breadcrumb bar over the shell tree with FOLDER located and checked (with
// --menu a drop-down open, --chevron the collapsed segments' drop-down,
// --history the recent locations menu, --places the desktop segment's list of
// places; --narrow makes the window narrow
// enough for segments to collapse; ShellTreePage.cpp). --points sets the
// font size.
#include "FileOperationsDemo.h"
#include "PathControlsDemo.h"
#include "shell/ItemIdList.h"
#include "shellui/BaseShellListView.h"
#include "shellui/SearchEdit.h"
#include "shellui/ShellPixels.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>

namespace norvane {
int RunDrivesPage(QApplication& pApplication, bool pMenu);
int RunFileListPage(QApplication& pApplication, const std::string& pFolder);
int RunShellTreePage(QApplication& pApplication, const std::string& pFolder, bool pMenu,
                     bool pChevron, bool pHistory, bool pNarrow, bool pPlaces);
} // namespace norvane

namespace {

using namespace norvane;

/// Lists one folder: name, size, type and date, folders first.
class TDemoFolderList : public TVellBaseShellListView {
public:
  explicit TDemoFolderList(QWidget* pParent) : TVellBaseShellListView(pParent) {
    ShellContextMenu = true;
    CustomCompareFunc = [this](TVellCheckableListItem& pA, TVellCheckableListItem& pB) {
      const int result = pA.Compare(pB);
      return ReverseSortOrder() ? -result : result;
    };
  }

  void Open(const std::string& pFolder) {
    Vistrel().SetFolder(pFolder);
    if (Columns().Count() == 0)
      CreateColumns();
    BeginItemsUpdate();
    ClearItems();
    while (Vistrel().Next()) {
      auto* item = static_cast<TVellFileListItem*>(AddItem());
      item->SetAbsoluteItemIdList(Vistrel().AbsoluteItemIdList());
      item->SetComputedCaption(Vistrel().ObjectName());
      item->IsFolder = Vistrel().IsFolder();
      item->ImageIndex = Vistrel().IconNumber();
    }
    EndItemsUpdate();
    Sort(TShellColumns::Name(), 1);
  }

  /// Shows only the items whose name holds the text.
  void Filter(const std::string& pText) {
    const QString text = QString::fromStdString(pText);
    for (int i = 0; i < ItemCount(); ++i)
      setRowHidden(i, {},
                   !QString::fromStdString(Item(i)->Caption()).contains(text, Qt::CaseInsensitive));
  }

  void CreateColumns() override {
    Columns().BeginUpdate();
    for (int n = 0; n < 4; ++n) {
      TColumnInfo info;
      Vistrel().GetColumnInfo(n, info);
      AddColumn(info);
    }
    Columns().EndUpdate();
    SetColumnsCreated(true);
  }

  void FillItemData(TVellCheckableListItem& pItem, int, bool) override {
    const TItemIdListPtr& item = pItem.AbsoluteItemIdList();
    if (!item)
      return;
    TVistrel engine;
    engine.SetAbsoluteItemIdList(item);
    pItem.RawSubItems().clear();
    for (int subItem = 0; subItem < Columns().Count() - 1; ++subItem)
      if (const TVellShellListColumn* column = Columns().GetColumnBySubItemIndex(subItem)) {
        TVariant value;
        const std::string text = engine.GetColumnText(column->ShColumnId(), false, value);
        pItem.SetColumnValue(column->ShColumnId(), text, value);
      }
    pItem.SubItemsFilled = true;
  }

  void InitializeItem(TVellCheckableListItem& pItem) override {
    if (!pItem.SubItemsFilled)
      FillItemData(pItem, -1, false);
    TVellBaseShellListView::InitializeItem(pItem);
  }

protected:
  std::unique_ptr<TVellCheckableListItem> CreateItem() override {
    return std::make_unique<TVellFileListItem>(this);
  }
};

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  std::string folder = "/usr/share";
  bool chevron = false, history = false, narrow = false, places = false;
  bool dark = false, menu = false, columns = false, paths = false, drives = false;
  bool fileOperations = false, drop = false, progress = false, fileList = false;
  bool shellTree = false;
  int points = 0;
  std::string question, image;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fileops") == 0)
      fileOperations = true;
    else if (std::strcmp(argv[i], "--drop") == 0)
      drop = true;
    else if (std::strcmp(argv[i], "--progress") == 0)
      progress = true;
    else if (std::strcmp(argv[i], "--conflict") == 0)
      question = "conflict";
    else if (std::strcmp(argv[i], "--delete") == 0)
      question = "delete";
    else if (std::strcmp(argv[i], "--errors") == 0)
      question = "errors";
    else if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc)
      image = argv[++i];
    else if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--menu") == 0)
      menu = true;
    else if (std::strcmp(argv[i], "--columns") == 0)
      columns = true;
    else if (std::strcmp(argv[i], "--paths") == 0)
      paths = true;
    else if (std::strcmp(argv[i], "--drives") == 0)
      drives = true;
    else if (std::strcmp(argv[i], "--filelist") == 0)
      fileList = true;
    else if (std::strcmp(argv[i], "--chevron") == 0)
      chevron = true;
    else if (std::strcmp(argv[i], "--history") == 0)
      history = true;
    else if (std::strcmp(argv[i], "--narrow") == 0)
      narrow = true;
    else if (std::strcmp(argv[i], "--places") == 0)
      places = true;
    else if (std::strcmp(argv[i], "--shelltree") == 0)
      shellTree = true;
    else if (std::strcmp(argv[i], "--points") == 0 && i + 1 < argc)
      points = std::atoi(argv[++i]);
    else
      folder = argv[i];
  }
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  RegisterShellUiPixels();
  if (points > 0) {
    QFont font = application.font();
    font.setPointSize(points);
    application.setFont(font);
  }
  if (shellTree)
    return RunShellTreePage(application, folder, menu, chevron, history, narrow, places);
  if (paths)
    return demo::RunPathControlsDemo(application, folder, menu);
  if (fileOperations)
    return demo::RunFileOperationsDemo(application, drop, progress, question);
  if (!image.empty()) // an NTFS image the index would hold, as a drive of its own
    SetComputerImageRootsQuery([image] { return std::vector<std::string>{"vdisk:" + image}; });
  if (drives)
    return RunDrivesPage(application, menu);
  if (fileList)
    return RunFileListPage(application, folder == "/usr/share" ? "/usr/share/doc" : folder);

  QWidget window;
  window.setWindowTitle(QString::fromStdString("Shell list - " + folder));
  auto* layout = new QVBoxLayout(&window);
  const int margin = ScaleToControlDpi(&window, 8);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(&window, 6));
  auto* search = new TVellSearchEdit(&window);
  search->setPlaceholderText("Filter names");
  auto* list = new TDemoFolderList(&window);
  auto* status = new QLabel(&window);
  layout->addWidget(search);
  layout->addWidget(list, 1);
  layout->addWidget(status);
  list->SetEmptyText("This folder is empty.");
  list->SetAutoSizeColumn(0);
  list->Open(folder);
  status->setText(QString("%1 items").arg(list->ItemCount()));
  search->OnInvokeSearch = [list](QObject*, const std::string& pQuery) { list->Filter(pQuery); };
  search->OnReset = [search](QObject*) { search->ClearText(); };
  list->OnSelectionChanged = [status, list](QObject*, const TItemIdListPtr& pItem) {
    status->setText(pItem ? QString::fromStdString(pItem->Path())
                          : QString("%1 items").arg(list->ItemCount()));
  };
  window.resize(ScaleToControlDpi(&window, 760), ScaleToControlDpi(&window, 480));
  window.show();
  if (list->ItemCount() > 2) {
    list->SetItemSelected(2, true);
    list->setCurrentIndex(list->model()->index(2, 0));
  }
  if (menu || columns)
    QTimer::singleShot(300, list, [list, columns] {
      if (columns) {
        list->ShowColumnSelectionDialog();
        return;
      }
      const QPoint at(ScaleToControlDpi(list, 40), list->header()->height() / 2);
      QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                              list->header()->viewport()->mapToGlobal(at));
      QApplication::sendEvent(list->header()->viewport(), &event);
    });
  return application.exec();
}
