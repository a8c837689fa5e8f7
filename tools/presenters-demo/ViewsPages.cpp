// The pages of norvane-presenters-demo beside the result list: the column
// chooser, the sortable list and string list of dialogs, and the thumbnail
// view over a list of pictures.
#include "ViewsPages.h"

#include "model/HierarchicalObject.h"
#include "model/metadata/MetaDataColumns.h"
#include "presenters/NodeMapper.h"
#include "presenters/columns/ColumnManager.h"
#include "presenters/columns/ColumnSelection.h"
#include "presenters/views/ItemDialogs.h"
#include "presenters/views/ListViewEx.h"
#include "presenters/views/StringListView.h"
#include "presenters/views/ThumbnailView.h"
#include "ui/Dialogs.h"
#include "ui/VirtualTree.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace norvane {

// The view holds the four columns already shown, and the manager gets four more to offer beside
// them. The view is declared first and so outlives the manager, which is given its address. The
// result becomes the program's exit code: 0 when the dialog ends with mrOk, 1 for anything else.
int ShowColumnChooserPage() {
  TViewTypeColumns view(TMediaTypes{TMediaType::cmScreen});
  for (TViewType shown : {TViewType::vt_Name, TViewType::vt_DisplayPathWithoutName,
                          TViewType::vt_Size, TViewType::vt_LastChange})
    view.AddColumn(MetaDataColumn(shown), {});
  TColumnManager manager({MetaDataColumn(TViewType::vt_MD5), MetaDataColumn(TViewType::vt_Owner),
                          MetaDataColumn(TViewType::vt_CreationDate),
                          MetaDataColumn(TViewType::vt_Extension)},
                         &view, TMediaType::cmScreen);
  TColumnSelectionDialog dialog;
  // The dialog gets its columns one type at a time, in the order the manager reports the types.
  // This has to be finished before ShowModal, which blocks until the dialog is closed.
  for (const TColumnType& type : manager.GetColumnTypes())
    dialog.RegisterColumns(manager.GetColumns(type), type);
  dialog.Form().resize(420, 560);
  return dialog.ShowModal() == mrOk ? 0 : 1;
}

// The left side stacks the filled list, the empty list and the copy button; the right side holds
// the string list. Each widget has the window as its parent, so all are deleted when the window on
// the stack goes, after the event loop has ended.
int ShowListViewPage() {
  QWidget window;
  window.setWindowTitle("Norvane list views");
  auto* layout = new QHBoxLayout(&window);
  auto* left = new QVBoxLayout();
  // Stretch 3 here against 2 for the string list: of 900 pixels the left side gets about 540, as
  // far as the widgets' minimum sizes allow.
  layout->addLayout(left, 3);
  auto* list = new TListViewEx(&window);
  list->setObjectName("DemoList");
  list->setColumnCount(3);
  list->setHeaderLabels({"Folder", "Size", "Modified"});
  const char* const rows[][3] = {
      {"/home/anna/Documents", "12 KB", "2024-05-12 10:15"},
      {"/home/anna/Pictures", "3.4 GB", "2024-06-01 08:02"},
      {"/srv/share/projects", "870 MB", "2023-11-30 17:45"},
      {"/data/archive/2023", "3 MB", "2023-01-09 09:30"},
      {"/home/anna/Music", "12 GB", "2024-02-14 21:00"},
      {"/tmp/build", "512 B", "2024-06-03 12:00"},
      {"/home/anna/Documents/Correspondence/Insurance/2024", "96 KB", "2024-04-22 16:40"}};
  list->SetColumnAlignment(1, Qt::AlignRight);
  for (const auto& row : rows) {
    // The flag comes from the first character of the size text: true for "12 KB" and "12 GB", the
    // rows 0 and 4, and false for the other five.
    QTreeWidgetItem* item = list->Add(row[0], row[1][0] == '1');
    item->setText(1, row[1]);
    item->setText(2, row[2]);
  }
  // A folder that cannot be used and one only partly taken: both grey.
  list->topLevelItem(3)->setFlags(list->topLevelItem(3)->flags() & ~Qt::ItemIsEnabled);
  // Rows 3 and 2 are picked by position, as /data/archive/2023 and /srv/share/projects. That holds
  // only while the rows stand in the order they were added, so it is done before the click on the
  // Size column below.
  list->topLevelItem(2)->setCheckState(0, Qt::PartiallyChecked);
  list->setColumnWidth(0, 220);
  list->setColumnWidth(1, 90);
  list->ColumnClick(1);
  left->addWidget(list);
  auto* empty = new TListViewEx(&window);
  empty->setHeaderLabels({"Excluded folders"});
  empty->SetEmptyListMessage("No folders are excluded. Add one with the button above.");
  left->addWidget(empty);
  auto* copy = new TListViewCopy(list, &window);
  // The '&' marks the action's access key. It is removed from a copy of the text, so the action
  // keeps its own, and the button shows the plain word without an Alt shortcut.
  auto* copyButton = new QPushButton(copy->text().remove('&'), &window);
  QObject::connect(copyButton, &QPushButton::clicked, copy, &QAction::trigger);
  left->addWidget(copyButton, 0, Qt::AlignLeft);

  auto* strings = new TVellStringListView(&window);
  strings->SetCaption("Saved searches");
  TVirtualStringTreeEx& tree = strings->ListView();
  // The data type is set before the first AddChild, because the loop below writes through
  // GetNodeData<int> as soon as a node exists.
  tree.SetNodeDataType<int>();
  static const char* const searches[] = {"Large videos", "Changed today", "Duplicates in Pictures",
                                         "Old logs"};
  // A node stores only an index, and its text is looked up whenever the tree asks: a node holding
  // 2 shows "Duplicates in Pictures". The array is static, so the lambda can read it without a
  // capture.
  tree.OnGetText = [](TVirtualStringTree& pTree, TVirtualNode* pNode, TColumnIndex, TVSTTextType,
                      std::string& pText) { pText = searches[*pTree.GetNodeData<int>(pNode)]; };
  // The count has to match the length of the searches array, since OnGetText uses the stored
  // number as an index without a range check.
  for (int i = 0; i < 4; ++i)
    *tree.GetNodeData<int>(tree.AddChild(nullptr)) = i;
  // The sibling after the first child is the second entry, "Changed today".
  tree.SetSelected(tree.GetNextSibling(tree.GetFirstChild(nullptr)), true);
  layout->addWidget(strings, 2);
  window.resize(900, 460);
  window.show();
  return QApplication::exec();
}

namespace {

/// An error entry without a root: no supplier gives its texts, it has them.
class TDemoErrorItem : public THierarchicalObject {
public:
  using THierarchicalObject::THierarchicalObject;
  // Filled in by GetScanErrors after the item is made, and handed out for the vt_Error column.
  std::string Error;
  // Two columns are answered from the item itself, the path and the error text; every other column
  // goes to the base class.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_DisplayPath))
      return GetFullPath();
    if (pColumn == MetaDataColumn(TViewType::vt_Error))
      return Error;
    return THierarchicalObject::GetFormattedString(pColumn);
  }
};

/// A root whose last scan could not read a few folders.
class TDemoScanErrors : public IScanErrorProvider {
public:
  // The list and its items are built anew on each call, so two calls give equal texts but
  // different objects.
  THierarchicalObjects GetScanErrors() override {
    THierarchicalObjects errors;
    const std::pair<const char*, const char*> failed[] = {
        {"/home/anna/.cache/private", "Permission denied"},
        {"/srv/share/projects/old", "No such file or directory"},
        {"/media/usb/DCIM", "Input/output error"}};
    for (const auto& [path, error] : failed) {
      auto item = MakeConstructed<TDemoErrorItem>(nullptr);
      item->SetFullPath(path);
      item->Error = error;
      errors.push_back(item);
    }
    return errors;
  }
};

} // namespace

// The root stays on the stack while the modal window is open. The page ends with 0 however the
// window is closed.
int ShowScanErrorsPage() {
  TDemoScanErrors root;
  TDSMDialog::ShowErrors(root);
  return 0;
}

// A hidden tree holds the nodes with their check marks and selection, and the thumbnail view shows
// them. Changes made in the view are written back to the tree through the two handlers below.
// pFolder has to exist already; a picture that cannot be saved there later loads as a null image
// and gets no thumbnail.
int ShowThumbnailPage(const std::string& pFolder) {
  QWidget window;
  window.setWindowTitle("Norvane thumbnails");
  auto* layout = new QVBoxLayout(&window);
  auto* tree = new TVirtualStringTreeEx(&window, "ResultList");
  tree->hide();
  tree->SetNodeDataType<TNodeItem>();
  // The options are read, extended and set again, so those already on stay on.
  TVTMiscOptions misc = tree->MiscOptions();
  misc.Include(TVTMiscOption::toCheckSupport);
  tree->SetMiscOptions(misc);
  TVTSelectionOptions selection = tree->SelectionOptions();
  selection.Include(TVTSelectionOption::toMultiSelect);
  tree->SetSelectionOptions(selection);
  // Pictures of both orientations, and two files that have none.
  const struct {
    const char* Name;
    // A width of 0 marks an entry without a picture: its node and item are made, but no file is
    // written.
    int Width, Height;
    QColor Color;
  } pictures[] = {{"sunset.png", 320, 200, QColor(230, 120, 60)},
                  {"portrait.png", 200, 320, QColor(70, 120, 200)},
                  {"square.png", 256, 256, QColor(90, 170, 90)},
                  {"panorama.png", 480, 120, QColor(180, 80, 160)},
                  {"notes.txt", 0, 0, {}},
                  {"report.pdf", 0, 0, {}}};
  for (const auto& picture : pictures) {
    const std::string path = pFolder + "/" + picture.Name;
    if (picture.Width > 0) {
      QImage image(picture.Width, picture.Height, QImage::Format_RGB32);
      image.fill(picture.Color);
      QPainter painter(&image);
      painter.setBrush(picture.Color.lighter(150));
      // The ellipse keeps 20 pixels from each edge: 280 by 160 in the 320 by 200 picture, 440 by
      // 80 in the panorama.
      painter.drawEllipse(image.rect().adjusted(20, 20, -20, -20));
      // The painter would otherwise stay active on the image until the end of the block, which is
      // after the save.
      painter.end();
      image.save(QString::fromStdString(path));
    }
    TVirtualNode* node = tree->AddChild(nullptr);
    tree->SetCheckType(node, TCheckType::ctCheckBox);
    auto item = THierarchicalObject::Create(nullptr);
    item->SetFullPath(path);
    tree->GetNodeData<TNodeItem>(node)->Item = item;
  }
  tree->SetCheckState(tree->GetFirst(), TCheckState::csCheckedNormal);
  tree->SetSelected(tree->GetNext(tree->GetFirst()), true);
  // Declared after the window, so the view is destroyed before the window and the tree it refers
  // to.
  TVirtualThumbnailView view(&window, *tree);
  view.OnRequestThumbnail = [&view](const TVirtualThumbnailView::TItem& pItem, int,
                                    std::shared_ptr<ICancellationToken>) {
    // The zero timer answers from the event loop, not from inside the request. The item is
    // captured by copy to last until then, and with the view as context a pending answer is
    // dropped when the view goes.
    QTimer::singleShot(0, &view, [&view, pItem] {
      QImage image(QString::fromStdString(
          pItem->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath))));
      // The two entries without a file give a null image and no answer. The others are fitted into
      // 96 by 96 with their proportions kept: 320 by 200 becomes 96 by 60, and 480 by 120 becomes
      // 96 by 24.
      if (!image.isNull())
        view.ThumbnailReady(pItem, image.scaled(96, 96, Qt::KeepAspectRatio));
    });
  };
  view.OnThumbnailChecked = [tree](TVirtualNode* pNode, bool pValue) {
    tree->SetCheckState(pNode,
                        pValue ? TCheckState::csCheckedNormal : TCheckState::csUncheckedNormal);
  };
  view.OnThumbnailSelected = [tree](TVirtualNode* pNode, bool pValue) {
    tree->SetSelected(pNode, pValue);
  };
  // The view is updated once the nodes, their states and the handlers are in place, so requests it
  // raises find a handler.
  view.Update();
  layout->addWidget(&view.View());
  window.resize(700, 420);
  window.show();
  return QApplication::exec();
}

} // namespace norvane
