/*
 * Shows a window that builds an ordered set of renaming rules, previews the resulting names for a
 * list of files and folders, then renames them or undoes that. Any edit to rules or items goes
 * through RequestPreview, which marks the shown names stale and starts a short timer; a worker
 * computes on copies and PreviewArrived takes the result back on the GUI thread. Execute is open
 * only while that result is complete and current. Row n of the rule list stands for fRules[n], and
 * fEditorUpdating keeps changes made by the program from being taken for user input.
 */
#include "fileops/BulkRenameDialog.h"

#include "concurrency/Validators.h"

#include "foundation/NaturalOrder.h"
#include "foundation/StringUtils.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "services/CommandLineParser.h"
#include "services/Debug.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/ExportTypes.h"
#include "settings/FileManagerMenus.h"
#include "ui/Clipboard.h"
#include "ui/DialogHeader.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <fstream>
#include <numeric>
#include <sstream>

namespace norvane {

namespace {

// The length is passed along, so the view needs no terminating null character.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}
std::string S(const QString& pText) { return pText.toUtf8().toStdString(); }

/// The local paths among the URLs of a drop (a file manager's
/// text/uri-list); other URLs name nothing that can be renamed here.
std::vector<std::string> DroppedPaths(const QMimeData* pData) {
  std::vector<std::string> paths;
  // Drag events call this too, so a null or URL-free payload gives an empty list, which the event
  // filter takes as a reason to refuse the drag.
  if (pData == nullptr || !pData->hasUrls())
    return paths;
  for (const QUrl& url : pData->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
      paths.push_back(S(url.toLocalFile()));
  return paths;
}

constexpr const char* kCalculating = "calculating...";

// A QPointer turns null by itself when the dialog is destroyed, for instance together with its
// parent window, so the next ShowRenameDialog builds a new one instead of using a dead pointer.
// The stand-alone window of HandleCommandLineParameters is not registered here.
QPointer<TRenamerDialog> gDialog;

/// The text of a result code for the status column.
std::string StatusText(uint32_t pCode) {
  // Code 0 means success; other values are turned into the message of that error code.
  return pCode == 0 ? "Renamed" : TLastError::FromCode(pCode).Message();
}

std::string StateText(TNewNameState pState) {
  // The switch has no default, so a compiler can warn when a state is added to the enum without a
  // text here; the return after it covers values outside the enum.
  switch (pState) {
  case TNewNameState::nsChanged:
    return Translate("Changed");
  case TNewNameState::nsUnchanged:
    return Translate("Unchanged");
  case TNewNameState::nsInvalid:
    return Translate("Invalid name");
  case TNewNameState::nsDuplicate:
    return Translate("Duplicate");
  case TNewNameState::nsExists:
    return Translate("Name taken");
  case TNewNameState::nsNone: return {};
  }
  return {};
}

// These are the states the preview paints red: the new name cannot be used or collides with
// another one.
bool IsConflict(TNewNameState pState) {
  return pState == TNewNameState::nsInvalid || pState == TNewNameState::nsDuplicate ||
         pState == TNewNameState::nsExists;
}

} // namespace

namespace detail {

/// The preview's rows: the dialog's items with their new names; texts are
/// asked when a row is painted.
class TRenamePreviewModel : public QAbstractTableModel {
public:
  // The dialog is both the QObject parent, which owns the model, and the source of the data. The
  // model keeps no copy, so whoever changes the dialog's items must call Refresh, and whoever
  // changes just names or states must call RepaintAll.
  explicit TRenamePreviewModel(TRenamerDialog& pDialog)
      : QAbstractTableModel(&pDialog), fDialog(pDialog) {}

  int rowCount(const QModelIndex& pParent) const override {
    // A valid parent is a row, and rows have no children here; answering with the item count for
    // them would present a flat list to the tree view as an endless tree.
    return pParent.isValid() ? 0 : static_cast<int>(fDialog.Items().Size());
  }
  int columnCount(const QModelIndex& pParent) const override { return pParent.isValid() ? 0 : 4; }

  QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole) const override {
    if (pOrientation != Qt::Horizontal)
      return {};
    if (pRole == Qt::DisplayRole) {
      // TrNoop just marks the texts for translation and Tr translates them when asked. The order
      // must match the column numbers used in Text, data and the dialog's header setup.
      static const char* const captions[4] = {TrNoop("Name"), TrNoop("Change"), TrNoop("New Name"),
                                              TrNoop("Last operation status")};
      return pSection >= 0 && pSection < 4 ? Tr(captions[pSection]) : QVariant();
    }
    if (pRole == Qt::TextAlignmentRole && pSection == 1)
      return int(Qt::AlignCenter);
    return {};
  }

  /// The text a column shows for a row (also the sort key).
  std::string Text(int pRow, int pColumn) const {
    // The row is not checked here: data tests it first and SortByColumn counts up to the item
    // total.
    const TBulkRenameItem& item = fDialog.Items().Items()[static_cast<size_t>(pRow)];
    const bool hasRules = !fDialog.Rules().empty();
    const size_t row = static_cast<size_t>(pRow);
    // The state list can be shorter than the item list, since it is cleared when items are
    // replaced or sorted and new items have no entry until a preview arrives. Within it, nsNone
    // marks a row that has no current result. This test therefore also guards the index into
    // NewNames, which is filled and cleared together with the states.
    const bool computed = row < fDialog.NewNameStates().size() &&
                          fDialog.NewNameStates()[row] != TNewNameState::nsNone;
    switch (pColumn) {
    case 0: return item.Name();
    case 1:
      return hasRules && computed ? StateText(fDialog.NewNameStates()[row]) : std::string();
    case 2:
      // Without rules nothing will be computed into a useful name, so the column stays empty
      // instead of showing the waiting text.
      if (!hasRules)
        return {};
      return computed ? fDialog.NewNames()[row] : kCalculating;
    case 3: return item.RenameError ? StatusText(*item.RenameError) : std::string();
    default: return {};
    }
  }

  QVariant data(const QModelIndex& pIndex, int pRole) const override {
    if (!pIndex.isValid())
      return {};
    const size_t row = static_cast<size_t>(pIndex.row());
    if (row >= fDialog.Items().Size())
      return {};
    // The tooltip describes the whole row, so it is the same in each column.
    if (pRole == Qt::DisplayRole || pRole == Qt::ToolTipRole) {
      if (pRole == Qt::ToolTipRole)
        return Q(Hint(row));
      return Q(Text(pIndex.row(), pIndex.column()));
    }
    if (pRole == Qt::TextAlignmentRole && pIndex.column() == 1)
      return int(Qt::AlignCenter);
    if (pRole == Qt::ForegroundRole && (pIndex.column() == 2 || pIndex.column() == 1) &&
        row < fDialog.NewNameStates().size()) {
      const TNewNameState state = fDialog.NewNameStates()[row];
      // The palette's base colour decides which set of text colours is readable: a lightness below
      // 128 counts as a dark theme. A changed name is then drawn in (128, 181, 235) instead of
      // pure blue.
      const bool dark = fDialog.palette().color(QPalette::Base).lightness() < 128;
      if (IsConflict(state))
        return dark ? QColor(255, 110, 110) : QColor(200, 0, 0);
      if (state == TNewNameState::nsChanged && pIndex.column() == 2)
        return dark ? QColor(77 + 51, 130 + 51, 184 + 51) : QColor(0, 0, 255);
    }
    if (pRole == Qt::DecorationRole && pIndex.column() == 0) {
      static const QIcon file = QIcon::fromTheme("text-x-generic");
      return file;
    }
    if (pRole == Qt::DecorationRole && pIndex.column() == 3) {
      const auto& error = fDialog.Items().Items()[row].RenameError;
      // RenameError is empty until a rename was tried on the item, so an untouched row shows no
      // icon, 0 shows the success icon and another code the error icon.
      if (error) {
        static const QIcon failed = QIcon::fromTheme("dialog-error");
        static const QIcon ok = QIcon::fromTheme("emblem-default");
        return *error == 0 ? ok : failed;
      }
    }
    return {};
  }

  // The last operation's outcome wins over the preview: first a failure with its reason, then a
  // success as old name to current name. Items without such an outcome show the current name, the
  // computed new name if there is one, and the path.
  std::string Hint(size_t pRow) const {
    const TBulkRenameItem& item = fDialog.Items().Items()[pRow];
    if (item.RenameError && *item.RenameError != 0)
      return FormatPlaceholders1(Translate("\"{0}\" could not be renamed."), item.Name()) + "\n" +
             StatusText(*item.RenameError);
    if (item.RenameError && item.OriginalName)
      return "Rename successful:\n" + *item.OriginalName + " -> " + item.Name();
    std::string hint = "Original Name: " + item.Name();
    if (pRow < fDialog.NewNames().size() && pRow < fDialog.NewNameStates().size() &&
        fDialog.NewNameStates()[pRow] != TNewNameState::nsNone)
      hint += "\nNew Name: " + fDialog.NewNames()[pRow];
    hint += "\n\n" + item.Path;
    return hint;
  }

  // A full reset is needed when rows appear, vanish or change place. It also makes the view drop
  // its selection, so plain text changes go through RepaintAll instead.
  void Refresh() {
    beginResetModel();
    endResetModel();
  }
  void RepaintAll() {
    // With an empty list there is no last row to name, so nothing is emitted. Selection and scroll
    // position survive this signal, which matters because it is sent on each edit of a rule.
    if (rowCount({}) > 0)
      emit dataChanged(index(0, 0), index(rowCount({}) - 1, 3));
  }

private:
  TRenamerDialog& fDialog;
};

} // namespace detail

// --- Construction ---------------------------------------------------------------------

TRenamerDialog::TRenamerDialog(QWidget* pParent) : QDialog(pParent) {
  setObjectName("RenamerDialog");
  setWindowTitle(Tr("Bulk Rename"));
  setSizeGripEnabled(true);
  // The order of these steps matters. BuildControls hands the model to the preview, BuildMenus
  // fills the menu and uses the lists that BuildControls made, and SetRules below starts the timer
  // and refreshes the buttons, so all of those must exist by then.
  fModel = new detail::TRenamePreviewModel(*this);
  BuildControls();
  BuildMenus();
  fPreviewTimer = new QTimer(this);
  // Single shot with 100 ms: each RequestPreview starts the wait anew, so fast typing leads to one
  // computation after the last key instead of one per key.
  fPreviewTimer->setSingleShot(true);
  fPreviewTimer->setInterval(100);
  connect(fPreviewTimer, &QTimer::timeout, this, [this] { StartPreview(); });
  // The worker hands each preview to the GUI thread; one queued to a window
  // that is gone by then is dropped with it.
  fPreviewer = std::make_unique<TBulkRenamePreviewer>([this](TBulkRenamePreview pPreview) {
    QMetaObject::invokeMethod(
        this, [this, preview = std::move(pPreview)]() mutable { PreviewArrived(std::move(preview)); },
        Qt::QueuedConnection);
  });
  ResetEditor();
  // The rules of the last window in this run of the program.
  if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance()))
    SetRules(options->GetRenamingRules());
  UpdateButtons();
}

TRenamerDialog::~TRenamerDialog() {
  // Joined before the controls go: the worker never waits for this thread.
  fPreviewer.reset();
  // The model reads this object's fields, which go before the children.
  fPreview->setModel(nullptr);
}

void TRenamerDialog::BuildControls() {
  // Sizes are written in unscaled pixels and converted to the DPI of this control.
  auto px = [this](int pPixels) { return ScaleToControlDpi(this, pPixels); };
  resize(px(1065), px(659));
  setMinimumSize(px(700), px(580));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, px(8));
  fHeader = new TDialogHeaderFrame(this);
  fHeader->SetTitle(Translate("Rename multiple elements at once"));
  fHeader->SetDescription(
      Translate("Create new renaming rules, modify existing ones, or reorder the list of available "
                "rules. You can combine multiple rules to create a custom ruleset for renaming "
                "target file or folder names."));
  layout->addWidget(fHeader);

  auto* splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setChildrenCollapsible(false);
  layout->addWidget(splitter, 1);

  // The rule side: the rule list over the editor.
  auto* ruleSide = new QWidget(splitter);
  ruleSide->setMinimumWidth(px(300));
  auto* ruleLayout = new QVBoxLayout(ruleSide);
  ruleLayout->setContentsMargins(px(8), px(4), px(4), 0);
  auto* rulesGroup = new QGroupBox(Tr("A&vailable Rules"), ruleSide);
  auto* rulesLayout = new QVBoxLayout(rulesGroup);
  fRuleList = new QListWidget(rulesGroup);
  fRuleList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fRuleList->setToolTip(
      Tr("This list contains all previously created rules. Each rule can each be "
         "activated or deactivated separately. Only active rules will be applied."));
  fRuleList->setContextMenuPolicy(Qt::CustomContextMenu);
  // Rows are dragged to reorder the rules; the list moves its rows and
  // RuleRowsMoved makes the rules follow.
  fRuleList->setDragDropMode(QAbstractItemView::InternalMove);
  fRuleList->setDefaultDropAction(Qt::MoveAction);
  rulesLayout->addWidget(fRuleList, 1);
  auto* ruleButtons = new QHBoxLayout;
  auto* addButton = new QToolButton(rulesGroup);
  addButton->setObjectName("AddRuleButton");
  addButton->setText("+");
  addButton->setToolTip(
      Tr("Add a new rule. Select from of a range of different available rule types."));
  // The button opens its menu at once on a click; the menu is created below and filled by
  // BuildMenus.
  addButton->setPopupMode(QToolButton::InstantPopup);
  auto* deleteButton = new QToolButton(rulesGroup);
  deleteButton->setText("-");
  deleteButton->setToolTip(Tr("Delete the currently selected rules."));
  auto* upButton = new QToolButton(rulesGroup);
  upButton->setArrowType(Qt::UpArrow);
  upButton->setToolTip(
      Tr("Move the selected rules up in the list. Rules are applied in order, top to bottom."));
  auto* downButton = new QToolButton(rulesGroup);
  downButton->setArrowType(Qt::DownArrow);
  downButton->setToolTip(
      Tr("Move the selected rules down in the list. Rules are applied in order, top to bottom."));
  for (QToolButton* b : {addButton, deleteButton, upButton, downButton})
    ruleButtons->addWidget(b);
  ruleButtons->addStretch();
  rulesLayout->addLayout(ruleButtons);
  ruleLayout->addWidget(rulesGroup, 1);
  fAddMenu = new QMenu(this);
  addButton->setMenu(fAddMenu);
  connect(deleteButton, &QToolButton::clicked, this, [this] { DeleteSelectedRules(); });
  connect(upButton, &QToolButton::clicked, this, [this] { MoveSelectedRule(-1); });
  connect(downButton, &QToolButton::clicked, this, [this] { MoveSelectedRule(1); });
  // This signal comes for any change to a row, including text, font and colour set by
  // RefreshRuleRows, so RuleRowChanged has to pick out real clicks on the check box.
  connect(fRuleList, &QListWidget::itemChanged, this, [this](QListWidgetItem* i) { RuleRowChanged(i); });
  connect(fRuleList, &QListWidget::itemClicked, this, [this](QListWidgetItem* i) { RuleRowClicked(i); });
  connect(fRuleList->model(), &QAbstractItemModel::rowsMoved, this,
          [this](const QModelIndex&, int pFirst, int pLast, const QModelIndex&, int pDestination) {
            RuleRowsMoved(pFirst, pLast, pDestination);
          });

  fConfiguration = new QGroupBox(Tr("Con&figuration"), ruleSide);
  fConfiguration->setMinimumHeight(px(325));
  auto* configLayout = new QVBoxLayout(fConfiguration);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(new QLabel(Tr("Rule type:"), fConfiguration));
  fRuleType = new QComboBox(fConfiguration);
  fRuleType->setToolTip(Tr("Select between different types of renaming rules"));
  // The position of a type in this box is used as a card index, as the number of the Add menu
  // entries and as the numeric value of TRenamingType. The entries here, the cards added below,
  // the menu captions and the cases of CreateRuleFromEditor must therefore keep one common order.
  fRuleType->addItems(
      {Tr("Replace"), Tr("Insert"), Tr("Serialize"), Tr("Delete"), Tr("Uppercase/Lowercase")});
  typeRow->addWidget(fRuleType, 1);
  configLayout->addLayout(typeRow);
  fCards = new QStackedWidget(fConfiguration);
  fCards->addWidget(BuildReplaceCard());
  fCards->addWidget(BuildInsertCard());
  fCards->addWidget(BuildSerializeCard());
  fCards->addWidget(BuildDeleteCard());
  fCards->addWidget(BuildCaseCard());
  configLayout->addWidget(fCards, 1);
  auto* scopeRow = new QHBoxLayout;
  fScopeName = new QRadioButton(Q(RenamingScopeToText(TRenamingScope::FileNameOnly)), fConfiguration);
  fScopeName->setToolTip(
      Tr("Apply renaming rule to the file name only. The file extension will be ignored."));
  fScopeExtension = new QRadioButton(Q(RenamingScopeToText(TRenamingScope::ExtensionOnly)), fConfiguration);
  fScopeExtension->setToolTip(
      Tr("Apply renaming rule to the file extension only. The file name will be ignored."));
  fScopeFull = new QRadioButton(Q(RenamingScopeToText(TRenamingScope::FileNameAndExtension)), fConfiguration);
  fScopeFull->setToolTip(
      Tr("Apply renaming rule to the full name, including file name and extension."));
  auto* scopeGroup = new QButtonGroup(this);
  for (QRadioButton* b : {fScopeName, fScopeExtension, fScopeFull}) {
    scopeGroup->addButton(b);
    scopeRow->addWidget(b);
    // Changing the choice fires toggled twice, once for the button going off and once for the one
    // going on. Reacting to the second alone rebuilds the rule once.
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on)
        UserInputChanged();
    });
  }
  scopeRow->addStretch();
  configLayout->addLayout(scopeRow);
  ruleLayout->addWidget(fConfiguration);
  // Connected after the entries are added and the cards exist: filling an empty combo box selects
  // its first entry, and that signal would otherwise reach RuleTypeChanged too early.
  connect(fRuleType, &QComboBox::currentIndexChanged, this, [this](int i) { RuleTypeChanged(i); });

  // The preview side.
  auto* previewSide = new QWidget(splitter);
  auto* previewLayout = new QVBoxLayout(previewSide);
  previewLayout->setContentsMargins(px(4), px(4), px(8), 0);
  auto* previewGroup = new QGroupBox(Tr("&Preview"), previewSide);
  auto* groupLayout = new QVBoxLayout(previewGroup);
  fPreview = new QTreeView(previewGroup);
  fPreview->setModel(fModel);
  fPreview->setRootIsDecorated(false);
  fPreview->setUniformRowHeights(true);
  fPreview->setAllColumnsShowFocus(true);
  fPreview->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fPreview->setSelectionBehavior(QAbstractItemView::SelectRows);
  fPreview->setContextMenuPolicy(Qt::CustomContextMenu);
  fPreview->setToolTip(
      Tr("This list contains all files and folders that will be renamed, using the "
         "current ruleset. Right click for more options."));
  fPreview->header()->setSectionsClickable(true);
  fPreview->header()->setSortIndicatorShown(true);
  // Unsorted until a header is clicked: the order the items came in.
  fPreview->header()->setSortIndicator(-1, Qt::AscendingOrder);
  fPreview->header()->setStretchLastSection(false);
  // "New Name" takes the spare width; the others leave it enough to read.
  fPreview->header()->resizeSection(0, px(210));
  fPreview->header()->resizeSection(1, px(110));
  fPreview->header()->setSectionResizeMode(2, QHeaderView::Stretch);
  fPreview->header()->resizeSection(3, px(140));
  fPreview->header()->setMinimumSectionSize(px(60));
  connect(fPreview->header(), &QHeaderView::sectionClicked, this, [this](int pColumn) {
    const bool descending = fPreview->header()->sortIndicatorSection() == pColumn &&
                            fPreview->header()->sortIndicatorOrder() == Qt::DescendingOrder;
    // The indicator has already flipped with the click.
    SortByColumn(pColumn, descending);
  });
  // Files and folders dropped from a file manager are added.
  fPreview->setAcceptDrops(true);
  // Drag and drop events of a scroll area arrive at its viewport, so the filter is installed there
  // and eventFilter compares against the viewport, not the tree view.
  fPreview->viewport()->setAcceptDrops(true);
  fPreview->viewport()->installEventFilter(this);
  groupLayout->addWidget(fPreview, 1);
  auto* addRow = new QHBoxLayout;
  auto* addFiles = new QPushButton(Tr("Add files"), previewGroup);
  auto* addFolders = new QPushButton(Tr("Add folders"), previewGroup);
  addRow->addStretch();
  addRow->addWidget(addFiles);
  addRow->addWidget(addFolders);
  groupLayout->addLayout(addRow);
  previewLayout->addWidget(previewGroup, 1);
  connect(addFiles, &QPushButton::clicked, this, [this] { AddFilesOrFolders(false); });
  connect(addFolders, &QPushButton::clicked, this, [this] { AddFilesOrFolders(true); });

  splitter->addWidget(ruleSide);
  splitter->addWidget(previewSide);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // The rule side as wide as its longest row needs (a longer translation or
  // a large font), the dialog widened by what that adds.
  const int ruleWidth = std::max(px(430), ruleSide->sizeHint().width());
  splitter->setSizes({ruleWidth, px(635)});
  if (ruleWidth > px(430))
    resize(width() + ruleWidth - px(430), height());

  // The button row.
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(px(8), 0, px(8), 0);
  buttons->addStretch();
  fUndoButton = new QPushButton(Tr("&Undo"), this);
  fUndoButton->setToolTip(
      Tr("Undo the last renaming operation and restore the filenames to their previous state."));
  fExecuteButton = new QPushButton(Tr("E&xecute"), this);
  fExecuteButton->setToolTip(
      Tr("Run the rename operation and apply the current ruleset to the selected list of files."));
  fCloseButton = new QPushButton(Tr("&Close"), this);
  fCloseButton->setToolTip(Tr("Save the current ruleset and close this dialog."));
  for (QPushButton* b : {fUndoButton, fExecuteButton, fCloseButton}) {
    // QDialog would otherwise let one of these act as its default button, and Enter pressed in a
    // text field could start a rename or an undo.
    b->setAutoDefault(false);
    b->setMinimumWidth(px(90));
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  connect(fUndoButton, &QPushButton::clicked, this, [this] { Undo(); });
  connect(fExecuteButton, &QPushButton::clicked, this, [this] { Execute(); });
  connect(fCloseButton, &QPushButton::clicked, this, [this] { close(); });
}

namespace {

// Positions and lengths count from 1, which is the usual minimum; the start value of a numbering
// passes 0 instead. The value is set before the caller connects any signal, so building the cards
// creates no rule.
QSpinBox* NumberBox(QWidget* pParent, int pMinimum = 1) {
  auto* box = new QSpinBox(pParent);
  box->setRange(pMinimum, INT_MAX);
  box->setValue(1);
  return box;
}

} // namespace

QWidget* TRenamerDialog::BuildReplaceCard() {
  auto* card = new QWidget;
  auto* grid = new QGridLayout(card);
  fSearchLabel = new QLabel(Tr("Search for:"), card);
  fSearchFor = new TRegExEdit(card);
  fSearchFor->setObjectName("EditSearchFor");
  fSearchFor->setToolTip(Tr("Enter the text that should be replaced within the file names."));
  fReplaceWith = new QLineEdit(card);
  fReplaceWith->setObjectName("EditReplaceWith");
  fReplaceWith->setToolTip(Tr("Enter the new text that replaces the old one."));
  fReplaceRegex = new QCheckBox(Tr("Use Regular Expression"), card);
  fReplaceRegex->setObjectName("CheckBoxUseRegExReplace");
  fReplaceRegex->setToolTip(Tr("Check this option to search the file names for a certain pattern, "
                               "using regular expressions."));
  grid->addWidget(fSearchLabel, 0, 0);
  grid->addWidget(fSearchFor, 0, 1);
  grid->addWidget(new QLabel(Tr("Replace with:"), card), 1, 0);
  grid->addWidget(fReplaceWith, 1, 1);
  grid->addWidget(fReplaceRegex, 2, 1);
  grid->setRowStretch(3, 1);
  // textEdited comes for typing but not for setText, so loading or clearing these fields makes no
  // signal. Check boxes, radio buttons and spin boxes have no such distinction, and for them
  // fEditorUpdating has to do that job.
  connect(fSearchFor, &QLineEdit::textEdited, this, [this] { UserInputChanged(); });
  connect(fReplaceWith, &QLineEdit::textEdited, this, [this] { UserInputChanged(); });
  connect(fReplaceRegex, &QCheckBox::toggled, this, [this](bool on) {
    // The label and the pattern check follow the box even when the program sets it, so a loaded
    // rule shows the right caption. UserInputChanged does its own test and ignores such a change.
    fSearchLabel->setText(on ? Tr("Expression:") : Tr("Search for:"));
    fSearchFor->SetAutoValidateRegEx(on);
    UserInputChanged();
  });
  return card;
}

QWidget* TRenamerDialog::BuildInsertCard() {
  auto* card = new QWidget;
  auto* grid = new QGridLayout(card);
  fInsertText = new QLineEdit(card);
  fInsertText->setToolTip(
      Tr("This text becomes inserted into the filenames at the position that is specified below."));
  fInsertPrefix = new QRadioButton(Tr("Prefix"), card);
  fInsertPrefix->setToolTip(Tr("Prepend the specified text."));
  fInsertSuffix = new QRadioButton(Tr("Suffix"), card);
  fInsertSuffix->setToolTip(Tr("Append the specified text."));
  fInsertAt = new QRadioButton(Tr("At position:"), card);
  fInsertAt->setToolTip(
      Tr("Insert the specified text at a specific position within the filename."));
  fInsertPosition = NumberBox(card);
  fInsertFromRight = new QCheckBox(Tr("from the right"), card);
  grid->addWidget(new QLabel(Tr("Insert text:"), card), 0, 0);
  grid->addWidget(fInsertText, 0, 1, 1, 3);
  grid->addWidget(fInsertPrefix, 1, 1);
  grid->addWidget(fInsertSuffix, 2, 1);
  grid->addWidget(fInsertAt, 3, 1);
  grid->addWidget(fInsertPosition, 3, 2);
  grid->addWidget(fInsertFromRight, 3, 3);
  grid->setRowStretch(4, 1);
  auto* group = new QButtonGroup(card);
  for (QRadioButton* b : {fInsertPrefix, fInsertSuffix, fInsertAt}) {
    group->addButton(b);
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on)
        UserInputChanged();
    });
  }
  connect(fInsertText, &QLineEdit::textEdited, this, [this] { UserInputChanged(); });
  connect(fInsertPosition, &QSpinBox::valueChanged, this, [this] {
    // Choosing a number implies the choice of "At position". The test is needed here as well as in
    // UserInputChanged, because selecting the radio button comes first: a value filled in by the
    // program would switch the mode. If the button was not yet on, the rule is built twice, and
    // the second build just replaces the first in its place.
    if (fEditorUpdating)
      return;
    fInsertAt->setChecked(true);
    UserInputChanged();
  });
  connect(fInsertFromRight, &QCheckBox::toggled, this, [this] { UserInputChanged(); });
  return card;
}

QWidget* TRenamerDialog::BuildSerializeCard() {
  auto* card = new QWidget;
  auto* grid = new QGridLayout(card);
  // Numbering may start at 0, unlike the positions and the pad length.
  fStartValue = NumberBox(card, 0);
  fStartValue->setToolTip(Tr("Select a start value for numbering the file names."));
  fSerialPrefix = new QRadioButton(Tr("Prefix"), card);
  fSerialPrefix->setToolTip(Tr("Numbers are prepended."));
  fSerialSuffix = new QRadioButton(Tr("Suffix"), card);
  fSerialSuffix->setToolTip(Tr("Numbers are appended."));
  fSerialAt = new QRadioButton(Tr("At position:"), card);
  fSerialAt->setToolTip(Tr("Numbers are inserted at the specified position within the file name."));
  fSerialPosition = NumberBox(card);
  fSerialFromRight = new QCheckBox(Tr("from the right"), card);
  fPadTo = new QCheckBox(Tr("Pad to length:"), card);
  fPadTo->setToolTip(Tr("Add leading zeros up to the given length. Ensures that all inserted "
                        "numbers have the same length."));
  fPadLength = NumberBox(card);
  grid->addWidget(new QLabel(Tr("Start value:"), card), 0, 0);
  grid->addWidget(fStartValue, 0, 1);
  grid->addWidget(fSerialPrefix, 1, 1);
  grid->addWidget(fSerialSuffix, 2, 1);
  grid->addWidget(fSerialAt, 3, 1);
  grid->addWidget(fSerialPosition, 3, 2);
  grid->addWidget(fSerialFromRight, 3, 3);
  grid->addWidget(fPadTo, 4, 1);
  grid->addWidget(fPadLength, 4, 2);
  grid->setRowStretch(5, 1);
  auto* group = new QButtonGroup(card);
  for (QRadioButton* b : {fSerialPrefix, fSerialSuffix, fSerialAt}) {
    group->addButton(b);
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on)
        UserInputChanged();
    });
  }
  connect(fStartValue, &QSpinBox::valueChanged, this, [this] { UserInputChanged(); });
  connect(fSerialPosition, &QSpinBox::valueChanged, this, [this] {
    if (fEditorUpdating)
      return;
    fSerialAt->setChecked(true);
    UserInputChanged();
  });
  connect(fSerialFromRight, &QCheckBox::toggled, this, [this] { UserInputChanged(); });
  connect(fPadTo, &QCheckBox::toggled, this, [this] { UserInputChanged(); });
  connect(fPadLength, &QSpinBox::valueChanged, this, [this] {
    // As with the position, entering a length by hand ticks the option it belongs to, while a
    // value set by ResetEditor or EditRule must leave the option alone.
    if (fEditorUpdating)
      return;
    fPadTo->setChecked(true);
    UserInputChanged();
  });
  return card;
}

QWidget* TRenamerDialog::BuildDeleteCard() {
  auto* card = new QWidget;
  auto* grid = new QGridLayout(card);
  fDeleteText = new QRadioButton(Tr("Text:"), card);
  fDeleteEdit = new TRegExEdit(card);
  fDeleteEdit->setObjectName("EditDeleteText");
  fDeleteEdit->setToolTip(Tr("Delete any occurence of the given text from the file name."));
  fDeleteRange = new QRadioButton(Tr("From position: "), card);
  fDeleteRange->setToolTip(Tr("Delete any text from the file name at a certain position. Specify "
                              "the position and how many characters should be removed."));
  fDeletePosition = NumberBox(card);
  fDeleteLength = NumberBox(card);
  fDeleteFromRight = new QCheckBox(Tr("from the right"), card);
  fDeleteRegex = new QCheckBox(Tr("Use Regular Expression"), card);
  fDeleteRegex->setObjectName("CheckBoxUseRegExDelete");
  fDeleteRegex->setToolTip(Tr("Check this option to search the file names for a certain pattern, "
                              "using regular expressions."));
  grid->addWidget(fDeleteText, 0, 0);
  grid->addWidget(fDeleteEdit, 0, 1, 1, 4);
  grid->addWidget(fDeleteRange, 1, 0);
  grid->addWidget(fDeletePosition, 1, 1);
  grid->addWidget(new QLabel(Tr("to"), card), 1, 2);
  grid->addWidget(fDeleteLength, 1, 3);
  grid->addWidget(fDeleteFromRight, 1, 4);
  grid->addWidget(fDeleteRegex, 2, 1, 1, 4);
  grid->setRowStretch(3, 1);
  auto* group = new QButtonGroup(card);
  group->addButton(fDeleteText);
  group->addButton(fDeleteRange);
  for (QRadioButton* b : {fDeleteText, fDeleteRange})
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on)
        UserInputChanged();
    });
  connect(fDeleteEdit, &QLineEdit::textEdited, this, [this] {
    // No test for program updates is needed, since textEdited is not sent for them. Typing a text
    // moves the rule from range mode to text mode.
    fDeleteText->setChecked(true);
    UserInputChanged();
  });
  for (QSpinBox* box : {fDeletePosition, fDeleteLength})
    connect(box, &QSpinBox::valueChanged, this, [this] {
      if (fEditorUpdating)
        return;
      fDeleteRange->setChecked(true);
      UserInputChanged();
    });
  connect(fDeleteFromRight, &QCheckBox::toggled, this, [this] { UserInputChanged(); });
  connect(fDeleteRegex, &QCheckBox::toggled, this, [this](bool on) {
    fDeleteText->setText(on ? "Expression:" : "Text:");
    fDeleteEdit->SetAutoValidateRegEx(on);
    // The option concerns the text search, so a user who sets it also gets text mode. While a rule
    // is being loaded the mode is set by EditRule itself.
    if (!fEditorUpdating)
      fDeleteText->setChecked(true);
    UserInputChanged();
  });
  return card;
}

QWidget* TRenamerDialog::BuildCaseCard() {
  auto* card = new QWidget;
  auto* layout = new QVBoxLayout(card);
  fToUpper = new QRadioButton(Tr("To Uppercase"), card);
  fToLower = new QRadioButton(Tr("To Lowercase"), card);
  fFirstUpper = new QRadioButton(Tr("First letter Uppercase"), card);
  auto* group = new QButtonGroup(card);
  for (QRadioButton* b : {fToUpper, fToLower, fFirstUpper}) {
    group->addButton(b);
    layout->addWidget(b);
    connect(b, &QRadioButton::toggled, this, [this](bool on) {
      if (on)
        UserInputChanged();
    });
  }
  layout->addStretch();
  return card;
}

void TRenamerDialog::BuildMenus() {
  static const char* const addCaptions[5] = {
      TrNoop("New \"&Replace\" rule"), TrNoop("New \"&Insert\" rule"),
      TrNoop("New \"&Serialize\" rule"), TrNoop("New \"&Delete\" rule"),
      TrNoop("New \"&Uppercase/Lowercase\" rule")};
  static const char* const addHints[5] = {
      TrNoop("Add a new rule that replaces specific characters."),
      TrNoop("Add a new rule that inserts characters at a specific position."),
      TrNoop("Add a new rule that allows inserting numbers at a specified position."),
      TrNoop("Add a new rule that deletes specific characters."),
      TrNoop("Add a new rule that converts file or folder names to uppercase, to lowercase, or "
             "only the first letter to uppercase.")};
  for (int tag = 0; tag < 5; ++tag) {
    QAction* action = fAddMenu->addAction(Tr(addCaptions[tag]));
    action->setToolTip(Tr(addHints[tag]));
    // The tag is captured by value; it is the rule type that AddRule selects, so the captions must
    // stand in the order of the rule type box.
    connect(action, &QAction::triggered, this, [this, tag] { AddRule(tag); });
  }
  // The rule list's keys: Ctrl with the keypad's plus and minus adds and
  // deletes, Ctrl+Up and Ctrl+Down move.
  auto shortcut = [this](QKeyCombination pKey, std::function<void()> pAction) {
    auto* action = new QAction(this);
    action->setShortcut(QKeySequence(pKey));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(pAction));
    addAction(action);
  };
  shortcut(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Plus,
           [this] { fAddMenu->popup(fRuleList->mapToGlobal(QPoint(0, fRuleList->height()))); });
  shortcut(Qt::ControlModifier | Qt::KeypadModifier | Qt::Key_Minus, [this] { DeleteSelectedRules(); });
  shortcut(Qt::ControlModifier | Qt::Key_Up, [this] { MoveSelectedRule(-1); });
  shortcut(Qt::ControlModifier | Qt::Key_Down, [this] { MoveSelectedRule(1); });
  connect(fRuleList, &QListWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    QMenu menu(this);
    QMenu* add = menu.addMenu("&Add Rule");
    // The submenu shows the same action objects as the plus button, so both run the same handlers
    // and need no second set.
    add->addActions(fAddMenu->actions());
    menu.addAction(Tr("Move &Up"), this, [this] { MoveSelectedRule(-1); });
    menu.addAction(Tr("Move &Down"), this, [this] { MoveSelectedRule(1); });
    menu.addAction(Tr("&Delete Rule"), this, [this] { DeleteSelectedRules(); });
    menu.addSeparator();
    menu.addAction(Tr("&Save ruleset..."), this, [this] {
      const QString file = QFileDialog::getSaveFileName(this, Tr("Save ruleset to file"), {},
                                                        "XML files (*.xml);;All files (*)");
      if (!file.isEmpty())
        SaveRulesToFile(S(file));
    });
    menu.addAction(Tr("&Load ruleset..."), this, [this] {
      const QString file = QFileDialog::getOpenFileName(this, Tr("Load ruleset from file"), {},
                                                        "XML files (*.xml);;All files (*)");
      if (!file.isEmpty())
        LoadRulesFromFile(S(file));
    });
    menu.exec(fRuleList->viewport()->mapToGlobal(p));
  });
  connect(fPreview, &QTreeView::customContextMenuRequested, this, [this](const QPoint& p) {
    // Taken once as the menu opens. Entries that work on selected rows are disabled without a
    // selection; the full report stays enabled because FullReport then covers the whole list.
    const bool selected = !SelectedRows().empty();
    QMenu menu(this);
    menu.addAction(Tr("&Remove selected item(s) from list"), this,
                   [this] { RemoveSelectedItems(); })
        ->setEnabled(selected);
    menu.addSeparator();
    // Both submenus have the same entries and differ in where the text goes. The handlers capture
    // by value, because they run from menu.exec below, after this loop and its variables have
    // ended.
    for (const bool exportToFile : {false, true}) {
      QMenu* sub = menu.addMenu(exportToFile ? "&Export to file" : "&Copy to clipboard");
      auto deliver = [this, exportToFile](std::string pText, bool pFull) {
        if (exportToFile)
          ExportText(pText, pFull);
        else
          CopyToClipboard(pText);
      };
      // For the clipboard the report is made here. For a file an empty text is passed, since
      // ExportText builds the report itself once the chosen file name tells whether it is CSV.
      sub->addAction(Tr("&Full report"), this, [this, exportToFile, deliver] {
        if (!exportToFile)
          deliver(FullReport("  ", false), true);
        else
          deliver({}, true);
      });
      sub->addSeparator();
      struct TEntry {
        const char* Caption;
        bool New;
        bool Full;
      };
      // An entry without a caption stands for a separator between the original names and the new
      // ones.
      for (const TEntry& e : {TEntry{"&Original Name", false, false},
                              TEntry{"Original &full path", false, true}, TEntry{nullptr, false, false},
                              TEntry{"&New Name", true, false}, TEntry{"New full &path", true, true}}) {
        if (!e.Caption) {
          sub->addSeparator();
          continue;
        }
        sub->addAction(e.Caption, this, [this, e, deliver] {
          deliver(JoinNameList(SelectedNameList(e.New, e.Full)), false);
        })->setEnabled(selected);
      }
    }
    menu.exec(fPreview->viewport()->mapToGlobal(p));
  });
}

// --- The one window and the stand-alone start ---------------------------------------------

TRenamerDialog& TRenamerDialog::ShowRenameDialog(QWidget* pOwner,
                                                 const THierarchicalObjects& pItems) {
  // One window is reused for the whole run, so its rules remain when it is opened again. The owner
  // of the first call stays the parent; a later pOwner has no effect while the window exists. The
  // items are always replaced by the new ones.
  if (!gDialog) {
    gDialog = new TRenamerDialog(pOwner);
    gDialog->setAttribute(Qt::WA_DeleteOnClose, false);
  } else if (gDialog->isVisible()) {
    // A closed window has stored its rules in closeEvent; one that is still open has not, so they
    // are stored here before it takes over new items.
    gDialog->SaveRulesToOptions();
  }
  gDialog->SetItems(pItems);
  gDialog->show();
  gDialog->raise();
  gDialog->activateWindow();
  return *gDialog;
}

TRenamerDialog* TRenamerDialog::Instance() { return gDialog.data(); }

bool TRenamerDialog::HandleCommandLineParameters(const std::vector<std::string>& pArguments) {
  // False tells the caller that the switch is absent and nothing was done. True comes after the
  // window has been closed, since the local event loop blocks until then.
  if (!TVellCommandLineParser::FindSwitch("RENAMER", pArguments))
    return false;
  TRenamerDialog dialog;
  const std::string list = TVellCommandLineParser::FindPathAfterSwitch("IMPORT", pArguments);
  // A given list file takes precedence over paths on the command line. If it cannot be read,
  // ImportPathList reports that and the window still opens, with no items.
  if (!list.empty()) {
    dialog.ImportPathList(list);
    // A list a file manager's verb handed over is read once: it goes now.
    RemoveHandedOverPathList(list, PathListFolder());
  } else
    dialog.LoadPaths(TVellCommandLineParser::FindPathsAfterSwitch("RENAMER", pArguments));
  QEventLoop loop;
  // Connected before the window is shown, so the end of the dialog cannot be missed. Closing the
  // window reaches QDialog::closeEvent, which finishes the dialog and thereby ends the loop.
  connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.show();
  loop.exec();
  // The settings stay with their owner, the program, which frees them at
  // its end.
  return true;
}

// --- Items ----------------------------------------------------------------------------

void TRenamerDialog::SetItems(const THierarchicalObjects& pItems) {
  fItems.Clear();
  for (const auto& item : pItems)
    if (item)
      fItems.Add(item->GetFullPath(), item);
  // Cleared before the refresh: results are looked up by row number, and the view would otherwise
  // paint new items with names computed for the old list.
  fNewNames.clear();
  fStates.clear();
  fModel->Refresh();
  RequestPreview();
}

void TRenamerDialog::LoadPaths(const std::vector<std::string>& pPaths) {
  bool added = false;
  // Add must stand on the left. With the operands swapped, the first success would short-circuit
  // the expression and the remaining paths would not be added at all.
  for (const std::string& path : pPaths)
    added = fItems.Add(path) || added;
  // If no path was taken, the list is unchanged, so the preview and the user's selection are left
  // as they are.
  if (added) {
    fModel->Refresh();
    RequestPreview();
  }
}

bool TRenamerDialog::ImportPathList(const std::string& pFile) {
  std::ifstream in(pFile, std::ios::binary);
  std::ostringstream text;
  if (in)
    text << in.rdbuf();
  // An empty file still counts as read: copying nothing sets the fail bit on the output stream and
  // not on the input. It then adds no items and returns true.
  if (!in || in.bad()) {
    ShowMessage(Translate("Import failed."),
                FormatPlaceholders1(Translate("The file cannot be read: \"{0}\""), pFile), true);
    return false;
  }
  LoadPaths(ReadPathListText(text.str()));
  return true;
}

// --- Rules ------------------------------------------------------------------------------

void TRenamerDialog::SetRules(const TRenamingConfigurations& pConfigurations) {
  // Every rule is made before the list changes: a record that makes no rule
  // leaves the list as it was.
  TRenamingRules rules;
  for (const auto& configuration : pConfigurations)
    rules.push_back(CreateRule(configuration));
  fRules = std::move(rules);
  // The edited rule belongs to the old set, so it is let go; the next input would otherwise look
  // for a rule that is no longer in the list. The list widget still has its old rows at this
  // moment, which RefreshRuleRows allows for by stopping at the shorter of the two.
  ResetEditor();
  fRuleList->clear();
  for (const auto& rule : fRules)
    AppendRuleRow(rule);
  RequestPreview();
}

TRenamingConfigurations TRenamerDialog::RuleConfigurations() const {
  TRenamingConfigurations configurations;
  // The order is kept, as rules are applied from top to bottom and the order is part of the set.
  for (const auto& rule : fRules)
    configurations.push_back(rule->GetConfiguration());
  return configurations;
}

bool TRenamerDialog::SaveRulesToFile(const std::string& pFile) {
  std::ofstream out(pFile, std::ios::binary | std::ios::trunc);
  out << WriteRenamingConfigurationsXml(RuleConfigurations());
  // Closing writes out what is still buffered, so a full disk may show up as an error only now.
  // The stream is therefore tested after this call.
  out.close();
  if (!out) {
    ShowMessage(Translate("Save ruleset to file"),
                FormatPlaceholders1(Translate("The file cannot be written: \"{0}\""), pFile), true);
    return false;
  }
  return true;
}

int TRenamerDialog::LoadRulesFromFile(const std::string& pFile) {
  std::ifstream in(pFile, std::ios::binary);
  std::ostringstream text;
  if (in)
    text << in.rdbuf();
  // A file that cannot be opened is passed on as empty text. The rules that are read replace the
  // present ones; with none read, the present ones stay.
  TRenamingConfigurations configurations = ReadRenamingConfigurationsXml(text.str());
  int count = static_cast<int>(configurations.size());
  if (count > 0) {
    // SetRules creates all rules before it touches the list, so if one record is refused the old
    // rules remain, and the message reports 0 imported rules.
    try {
      SetRules(configurations);
    } catch (const std::exception& e) {
      TDebug::LogException(e);
      count = 0;
    }
  }
  ShowMessage(FormatPlaceholders2(Translate("{0} rules were imported from file: \"{1}\"."),
                                  std::to_string(count), pFile),
              {}, false);
  return count;
}

// Adds just the visible row, so the caller must put the rule at the same place in fRules. A
// negative row appends. The list widget owns the item from then on.
void TRenamerDialog::AppendRuleRow(const std::shared_ptr<IRenamingRule>& pRule, int pRow) {
  auto* item = new QListWidgetItem(Q(pRule->ToString()));
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  ++fEditorUpdating;
  item->setCheckState(pRule->IsActive() ? Qt::Checked : Qt::Unchecked);
  if (pRow < 0)
    fRuleList->addItem(item);
  else
    fRuleList->insertItem(pRow, item);
  --fEditorUpdating;
}

void TRenamerDialog::RefreshRuleRows() {
  // A counter and not a flag, so one guarded stretch may lie within another. Without it each
  // setter below would send itemChanged, and RuleRowChanged would treat the program's own update
  // as a click.
  ++fEditorUpdating;
  // Rewrites the rows from fRules instead of moving them, which lets MoveSelectedRule reorder just
  // the rules. It stops at the shorter side because SetRules gets here while the widget still
  // shows the old rows.
  for (int row = 0; row < fRuleList->count() && row < static_cast<int>(fRules.size()); ++row) {
    QListWidgetItem* item = fRuleList->item(row);
    const auto& rule = fRules[static_cast<size_t>(row)];
    item->setText(Q(rule->ToString()));
    QFont font = item->font();
    // The rule open in the editor is shown in italics; inactive rules below get the palette's
    // disabled text colour.
    font.setItalic(rule == fRuleBeingEdited);
    item->setFont(font);
    item->setForeground(rule->IsActive() ? palette().color(QPalette::Text)
                                         : palette().color(QPalette::Disabled, QPalette::Text));
    item->setCheckState(rule->IsActive() ? Qt::Checked : Qt::Unchecked);
  }
  --fEditorUpdating;
  UpdateButtons();
}

void TRenamerDialog::RuleRowChanged(QListWidgetItem* pItem) {
  if (fEditorUpdating)
    return;
  const int row = fRuleList->row(pItem);
  if (row < 0 || row >= static_cast<int>(fRules.size()))
    return;
  const bool active = pItem->checkState() == Qt::Checked;
  // itemChanged does not say what changed, so an unchanged check state means there is nothing to
  // do and no preview is requested.
  if (fRules[static_cast<size_t>(row)]->IsActive() == active)
    return;
  fRules[static_cast<size_t>(row)]->SetActive(active);
  RefreshRuleRows();
  RequestPreview();
}

void TRenamerDialog::RuleRowClicked(QListWidgetItem* pItem) {
  const int row = fRuleList->row(pItem);
  if (row < 0 || row >= static_cast<int>(fRules.size())) {
    ResetEditor();
    return;
  }
  const auto& rule = fRules[static_cast<size_t>(row)];
  // EditRule fills just the fields that the rule's kind uses. Without the reset the other cards
  // would keep values of the rule edited before, and these would slip in as soon as the user
  // switched the rule type.
  if (rule != fRuleBeingEdited)
    ResetEditor();
  EditRule(rule);
}

// Builds a rule from the visible card and the scope buttons without changing any state. The rule
// is made active; UserInputChanged then copies the state of the rule it replaces.
std::shared_ptr<IRenamingRule> TRenamerDialog::CreateRuleFromEditor() const {
  const TRenamingScope scope = fScopeExtension->isChecked() ? TRenamingScope::ExtensionOnly
                               : fScopeFull->isChecked()    ? TRenamingScope::FileNameAndExtension
                                                            : TRenamingScope::FileNameOnly;
  using C = TRenamingConfiguration;
  switch (fCards->currentIndex()) {
  case 0:
    return CreateRule(C::CreateReplaceRuleConfiguration(S(fSearchFor->text()), S(fReplaceWith->text()),
                                                        scope, fReplaceRegex->isChecked(), true));
  case 1: {
    const bool at = fInsertAt->isChecked();
    // Prefix and Suffix are expressed as position 1 counted from the left or from the right.
    // Suffix thus gives position 1 with fromLeft false, while "At position" 3 with "from the
    // right" ticked gives position 3 with fromLeft false.
    const bool fromLeft = at ? !fInsertFromRight->isChecked() : !fInsertSuffix->isChecked();
    return CreateRule(C::CreateInsertRuleConfiguration(S(fInsertText->text()),
                                                       at ? fInsertPosition->value() : 1, fromLeft,
                                                       scope, true));
  }
  case 2: {
    const bool at = fSerialAt->isChecked();
    const bool fromLeft = at ? !fSerialFromRight->isChecked() : !fSerialSuffix->isChecked();
    return CreateRule(C::CreateSequenceRuleConfiguration(
        fStartValue->value(), at ? fSerialPosition->value() : 1,
        fPadTo->isChecked() ? fPadLength->value() : 0, fromLeft, scope, true));
  }
  case 3:
    // The two modes are told apart by the text: text mode passes position and length 0, range mode
    // passes an empty text.
    if (fDeleteText->isChecked())
      return CreateRule(C::CreateDeletionRuleConfiguration(S(fDeleteEdit->text()), 0, 0, true, scope,
                                                           fDeleteRegex->isChecked(), true));
    return CreateRule(C::CreateDeletionRuleConfiguration("", fDeletePosition->value(),
                                                         fDeleteLength->value(),
                                                         !fDeleteFromRight->isChecked(), scope,
                                                         fDeleteRegex->isChecked(), true));
  case 4:
    return CreateRule(C::CreateUpperLowercaseRuleConfiguration(
        fToLower->isChecked() ? TCaseMode::ToLower
        : fFirstUpper->isChecked() ? TCaseMode::FirstLetterToUpper
                                   : TCaseMode::ToUpper,
        scope, true));
  default:
    throw EUnknownEnumException("Unknown page selected. Cannot create rule from current UI set.");
  }
}

void TRenamerDialog::EditRule(const std::shared_ptr<IRenamingRule>& pRule) {
  // Set first, so that RefreshRuleRows at the end marks the right row and later input replaces
  // this rule.
  fRuleBeingEdited = pRule;
  const TRenamingConfiguration c = pRule->GetConfiguration();
  // Most setters below send signals. Without the guard the first of them would make
  // UserInputChanged build a rule from half-loaded fields and put it in place of the one being
  // loaded.
  ++fEditorUpdating;
  (c.Scope == TRenamingScope::ExtensionOnly          ? fScopeExtension
   : c.Scope == TRenamingScope::FileNameAndExtension ? fScopeFull
                                                     : fScopeName)
      ->setChecked(true);
  fRuleType->setCurrentIndex(static_cast<int>(c.RenamingType));
  fCards->setCurrentIndex(static_cast<int>(c.RenamingType));
  switch (c.RenamingType) {
  case TRenamingType::ReplaceRule:
    fSearchFor->setText(Q(c.RemoveString));
    fReplaceWith->setText(Q(c.InsertString));
    fReplaceRegex->setChecked(c.UseRegex);
    break;
  case TRenamingType::InsertRule:
  case TRenamingType::SequenceRule: {
    const bool insert = c.RenamingType == TRenamingType::InsertRule;
    QRadioButton* prefix = insert ? fInsertPrefix : fSerialPrefix;
    QRadioButton* suffix = insert ? fInsertSuffix : fSerialSuffix;
    QRadioButton* at = insert ? fInsertAt : fSerialAt;
    QSpinBox* position = insert ? fInsertPosition : fSerialPosition;
    QCheckBox* fromRight = insert ? fInsertFromRight : fSerialFromRight;
    // Position 1 has no separate form: it is shown as Prefix when counted from the left and as
    // Suffix when counted from the right. A configuration with position 4 from the right selects
    // "At position", sets 4 and ticks "from the right".
    if (c.Position >= 2) {
      at->setChecked(true);
      position->setValue(c.Position);
      fromRight->setChecked(!c.UsePositionFromLeft);
    } else {
      (c.UsePositionFromLeft ? prefix : suffix)->setChecked(true);
    }
    if (insert) {
      fInsertText->setText(Q(c.InsertString));
    } else {
      // A numbering rule carries its start value as digits in InsertString, the field that holds
      // the text in an insert rule.
      fStartValue->setValue(std::stoi(c.InsertString));
      fPadTo->setChecked(c.Length > 0);
      if (c.Length > 0)
        fPadLength->setValue(c.Length);
    }
    break;
  }
  case TRenamingType::DeleteRule:
    fDeleteRegex->setChecked(c.UseRegex);
    // An empty text means range mode here. Values below 1 are raised to 1, the lowest number the
    // boxes accept.
    if (!c.RemoveString.empty()) {
      fDeleteText->setChecked(true);
      fDeleteEdit->setText(Q(c.RemoveString));
    } else {
      fDeleteRange->setChecked(true);
      fDeletePosition->setValue(std::max(c.Position, 1));
      fDeleteLength->setValue(std::max(c.Length, 1));
      fDeleteFromRight->setChecked(!c.UsePositionFromLeft);
    }
    break;
  // Mode 1 is lowercase and 2 is first letter uppercase; other values select uppercase.
  case TRenamingType::UpperLowerCaseRule:
    (c.Mode == 1 ? fToLower : c.Mode == 2 ? fFirstUpper : fToUpper)->setChecked(true);
    break;
  }
  --fEditorUpdating;
  RefreshRuleRows();
}

void TRenamerDialog::ResetEditor() {
  // With no rule being edited, the next input adds a new rule instead of changing an existing one.
  // The rule type and the visible card stay as they are, but the fields of all cards return to
  // their defaults.
  fRuleBeingEdited.reset();
  ++fEditorUpdating;
  for (QLineEdit* edit : {static_cast<QLineEdit*>(fSearchFor), fReplaceWith, fInsertText,
                          static_cast<QLineEdit*>(fDeleteEdit)})
    edit->clear();
  for (QSpinBox* box : {fInsertPosition, fDeletePosition, fDeleteLength, fStartValue,
                        fSerialPosition, fPadLength})
    box->setValue(1);
  for (QCheckBox* box : {fReplaceRegex, fDeleteRegex, fPadTo, fInsertFromRight, fSerialFromRight,
                         fDeleteFromRight})
    box->setChecked(false);
  fScopeName->setChecked(true);
  fInsertPrefix->setChecked(true);
  fSerialPrefix->setChecked(true);
  fDeleteText->setChecked(true);
  fToUpper->setChecked(true);
  --fEditorUpdating;
  RefreshRuleRows();
}

// The one place where editor input becomes a rule. Typing "abc" into an empty editor appends a
// rule at "a" and replaces it in place at "b" and "c", so a single row results.
void TRenamerDialog::UserInputChanged() {
  if (fEditorUpdating)
    return;
  std::shared_ptr<IRenamingRule> rule = CreateRuleFromEditor();
  auto edited = std::find(fRules.begin(), fRules.end(), fRuleBeingEdited);
  // The rule may be set but no longer be in the list, so both are tested; otherwise the iterator
  // would point past the end when it is written through.
  if (fRuleBeingEdited && edited != fRules.end()) {
    // A new object in the rule's place: the preview computes on copies, so
    // nothing else holds the old one, and a change of kind needs a new class.
    rule->SetActive(fRuleBeingEdited->IsActive());
    *edited = rule;
    fRuleBeingEdited = rule;
  } else {
    fRules.push_back(rule);
    AppendRuleRow(rule);
    // From here on this rule is the edited one, which makes the next keystroke replace it rather
    // than add another.
    fRuleBeingEdited = rule;
    ++fEditorUpdating;
    fRuleList->setCurrentRow(fRuleList->count() - 1);
    --fEditorUpdating;
  }
  RefreshRuleRows();
  RequestPreview();
}

void TRenamerDialog::RuleTypeChanged(int pIndex) {
  // The card has to change first, because CreateRuleFromEditor picks the kind of rule by the
  // visible card. With a rule open in the editor, choosing another type turns that same rule into
  // the new kind.
  fCards->setCurrentIndex(pIndex);
  if (!fEditorUpdating)
    UserInputChanged();
}

void TRenamerDialog::AddRule(int pType) {
  ResetEditor();
  fRuleList->clearSelection();
  // The combo box sends no signal if the type is already selected, so creation cannot depend on
  // it. The signal is suppressed, and the call at the end makes the rule once in either case.
  ++fEditorUpdating;
  fRuleType->setCurrentIndex(pType);
  fCards->setCurrentIndex(pType);
  --fEditorUpdating;
  UserInputChanged();
}

void TRenamerDialog::DeleteSelectedRules() {
  std::vector<int> rows;
  for (QListWidgetItem* item : fRuleList->selectedItems())
    rows.push_back(fRuleList->row(item));
  // From the highest row down, so that a removal does not shift the rows still to come. With rows
  // 1 and 3 selected, removing 1 first would make the old row 4 stand at 3.
  std::sort(rows.rbegin(), rows.rend());
  for (int row : rows) {
    if (row < 0 || row >= static_cast<int>(fRules.size()))
      continue;
    // The editor must let go of a deleted rule, or it would go on showing values that belong to
    // nothing in the list.
    if (fRules[static_cast<size_t>(row)] == fRuleBeingEdited)
      ResetEditor();
    fRules.erase(fRules.begin() + row);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete fRuleList->takeItem(row);
  }
  RefreshRuleRows();
  RequestPreview();
}

void TRenamerDialog::MoveSelectedRule(int pDelta) {
  const int row = fRuleList->currentRow();
  const int target = row + pDelta;
  if (row < 0 || target < 0 || target >= static_cast<int>(fRules.size()))
    return;
  // The rule objects change places while the rows stay; RefreshRuleRows then rewrites their texts
  // and check marks, and the current row follows the rule. Moves past either end are refused
  // above, so the ends do not wrap around. The edited rule is held by pointer and stays the edited
  // one.
  std::swap(fRules[static_cast<size_t>(row)], fRules[static_cast<size_t>(target)]);
  RefreshRuleRows();
  fRuleList->setCurrentRow(target);
  RequestPreview();
}

void TRenamerDialog::RuleRowsMoved(int pFirst, int pLast, int pDestination) {
  const int count = static_cast<int>(fRules.size());
  // A destination from pFirst to pLast + 1 leaves the rows where they are. With row 1 dragged,
  // both 1 and 2 mean "before itself" or "right after itself".
  if (pFirst < 0 || pLast < pFirst || pLast >= count || pDestination < 0 || pDestination > count ||
      (pDestination >= pFirst && pDestination <= pLast + 1))
    return;
  // The rows [pFirst, pLast] now stand before the old row pDestination.
  TRenamingRules moved(fRules.begin() + pFirst, fRules.begin() + pLast + 1);
  fRules.erase(fRules.begin() + pFirst, fRules.begin() + pLast + 1);
  // The destination counts rows as they were before the move, so for a move down the removed rows
  // are subtracted. With A B C D and row 1 dropped before row 3, B is taken out, 3 becomes 2 and
  // the result is A C B D. For a move up the number is still right.
  const int at = pDestination > pLast ? pDestination - (pLast - pFirst + 1) : pDestination;
  fRules.insert(fRules.begin() + at, moved.begin(), moved.end());
  RefreshRuleRows();
  RequestPreview();
}

// --- Preview ------------------------------------------------------------------------------

void TRenamerDialog::RequestPreview() {
  // The names shown are not those of the current rules until the next
  // preview arrives: "E&xecute" waits for it.
  fComputing = true;
  std::fill(fStates.begin(), fStates.end(), TNewNameState::nsNone);
  fComputed = 0;
  // Starting a running timer begins the wait again.
  fPreviewTimer->start();
  UpdateButtons();
  fModel->RepaintAll();
}

// The generation returned by the request is the one PreviewArrived will accept. Results are
// delivered through this thread's event loop, so the number is stored before even a very quick
// result can be looked at.
void TRenamerDialog::StartPreview() {
  // Copies made here, on the GUI thread: the worker owns them alone.
  fAwaitedGeneration = fPreviewer->Request(CopyRules(fRules), fItems.Paths());
}

void TRenamerDialog::PreviewArrived(TBulkRenamePreview pPreview) {
  // A result is dropped if it answers an earlier request, or if the timer is running, which means
  // something changed after the request but no newer one has gone out yet. The size test keeps the
  // row numbers valid for both lists.
  if (pPreview.Generation != fAwaitedGeneration || fPreviewTimer->isActive() ||
      pPreview.NewNames.size() != fItems.Size())
    return;
  fNewNames = std::move(pPreview.NewNames);
  fStates = std::move(pPreview.States);
  // This may be less than the item count, and CanExecute then keeps "Execute" disabled.
  fComputed = pPreview.Computed;
  fComputing = false;
  UpdateButtons();
  fModel->RepaintAll();
  if (OnPreviewUpdated)
    OnPreviewUpdated();
}

void TRenamerDialog::SortByColumn(int pColumn, bool pDescending) {
  const int count = static_cast<int>(fItems.Size());
  std::vector<std::string> keys(static_cast<size_t>(count));
  // The keys are the shown texts, fetched once before sorting. While a preview is pending, the
  // "Change" and "New Name" columns hold the same text in each row, so sorting by them leaves the
  // order unchanged.
  for (int row = 0; row < count; ++row)
    keys[static_cast<size_t>(row)] = fModel->Text(row, pColumn);
  std::vector<size_t> order(static_cast<size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  auto compare = [&](size_t pA, size_t pB) {
    int result = 0;
    if (pColumn == 0 || pColumn == 2)
      result = CompareTextNatural(keys[pA], keys[pB]);
    else
      result = keys[pA].compare(keys[pB]);
    // Descending order uses a strict "greater" and not the negation of "less", which would call
    // equal keys smaller than each other and break the sort's requirements. Rows with equal keys
    // keep their order in both directions.
    return pDescending ? result > 0 : result < 0;
  };
  std::stable_sort(order.begin(), order.end(), compare);
  fItems.SetOrder(order);
  // The results belong to the old row order, so they are dropped rather than shown beside the
  // wrong items.
  fNewNames.clear();
  fStates.clear();
  fPreview->header()->setSortIndicator(pColumn, pDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
  fModel->Refresh();
  // Serial numbers and the rename order follow the shown order.
  RequestPreview();
}

namespace {

/// A rule whose pattern the engine refuses: it would leave every name as it
/// is, so a run with it renames nothing the user asked for.
bool HasInvalidPattern(const TRenamingConfiguration& pConfiguration) {
  // An empty pattern is not put to the validator and does not block a run.
  if (!pConfiguration.UseRegex || pConfiguration.RemoveString.empty())
    return false;
  TRegExSyntaxValidator validator(pConfiguration.RemoveString);
  return !validator.IsValid();
}

} // namespace

bool TRenamerDialog::CanExecute() const {
  bool anyActive = false;
  for (const auto& rule : fRules) {
    // A switched-off rule takes no part, so an unfinished pattern in it does not block the run.
    if (!rule->IsActive())
      continue;
    if (HasInvalidPattern(rule->GetConfiguration()))
      return false;
    anyActive = true;
  }
  // The run needs an active rule, at least one item and a finished preview that covers every item,
  // since Execute renames to exactly the names in fNewNames.
  return anyActive && fItems.Size() > 0 && !fComputing && fComputed == fItems.Size();
}

void TRenamerDialog::UpdateButtons() {
  fExecuteButton->setEnabled(CanExecute());
  fUndoButton->setEnabled(CanUndo());
}

void TRenamerDialog::ShowMessage(const std::string& pUpper, const std::string& pLower,
                                 bool pError) {
  // A handler set by the owner replaces the message boxes altogether, so nothing waits for a click
  // then.
  if (OnShowMessage) {
    OnShowMessage(pUpper, pLower, pError);
    return;
  }
  // File names may hold what the program's dialog takes for a format.
  if (IsFormatTemplate(pUpper) || IsFormatTemplate(pLower)) {
    if (pError)
      QMessageBox::warning(this, windowTitle(), Q(pUpper + "\n\n" + pLower));
    else
      QMessageBox::information(this, windowTitle(), Q(pUpper + "\n\n" + pLower));
    return;
  }
  if (pError)
    TDialog::ShowError(pUpper, pLower, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                       TVellDialogResult::drClose, {});
  else if (pLower.empty())
    TDialog::Show(pUpper, TVellDialogType::dtInformation, {TVellDialogButton::dbOk},
                  TVellDialogResult::drOk);
  else
    TDialog::Show(pUpper, pLower, TVellDialogType::dtInformation, {TVellDialogButton::dbOk},
                  TVellDialogResult::drOk);
}

// --- Run ------------------------------------------------------------------------------------

void TRenamerDialog::Execute() {
  // Tested again because the method can be reached without the button, and the names must match
  // the current rules and items.
  if (!CanExecute())
    return;
  QProgressDialog progress("Renaming", "Cancel", 0, static_cast<int>(fItems.Size()), this);
  progress.setWindowModality(Qt::WindowModal);
  // A run shorter than half a second shows no progress window.
  progress.setMinimumDuration(500);
  int done = 0;
  const TBulkRenameRunResult result = fItems.Execute(
      fNewNames, fComputed, [&] { return progress.wasCanceled(); },
      [&](const std::string& pName) {
        // The value is the number of names reported before this one, so it starts at 0. For a
        // window-modal progress dialog setValue also processes pending events, which is how a
        // click on Cancel comes to be seen by wasCanceled.
        progress.setValue(done++);
        progress.setLabelText(Q("Renaming: " + pName));
      });
  progress.reset();
  if (result.Refused) {
    std::string list;
    // At most ten names are listed, so the message stays readable: with 12 conflicts it shows ten
    // names and an ellipsis, while the count above says 12.
    for (size_t i = 0; i < result.Conflicts.size() && i < 10; ++i)
      list += "\n" + result.Conflicts[i];
    if (result.Conflicts.size() > 10)
      list += "\n...";
    ShowMessage(Translate("Nothing was renamed"),
                FormatPlaceholdersInt1(Translate("{0} items would get the same name as another "
                                                 "item or a name that is already taken:"),
                                       static_cast<int64_t>(result.Conflicts.size())) +
                    list,
                true);
    fModel->RepaintAll();
    return;
  }
  std::string lower =
      FormatPlaceholders2(Translate("{0} out of {1} items were renamed"),
                          std::to_string(result.Renamed), std::to_string(fItems.Size()));
  if (result.Failed > 0)
    lower += "\n\n" + FormatPlaceholders2(Translate("{0} items could not be renamed. The column "
                                                    "\"{1}\" indicates which items have failed"),
                                          std::to_string(result.Failed),
                                          Translate("Last operation status"));
  ShowMessage(Translate("Rename operation finished"), lower, false);
  // The items now carry other names, and the rules apply to those, so the old preview no longer
  // fits.
  fModel->Refresh();
  RequestPreview();
}

void TRenamerDialog::Undo() {
  if (!CanUndo())
    return;
  const bool ok = fItems.Undo();
  // Refreshed before a failure is reported and whatever the outcome, because some items may have
  // their old names back even if others do not.
  fModel->Refresh();
  RequestPreview();
  if (!ok)
    ShowMessage("An error occurred during the last \"Undo\" operation. One or more files could "
                "not be named back to their original name.",
                {}, true);
}

// --- Lists and reports --------------------------------------------------------------------

std::vector<int> TRenamerDialog::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : fPreview->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // The selection model does not promise list order. Reports and copied names should follow the
  // list, and RemoveSelectedItems walks the result backwards, which requires it to be sorted.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TRenamerDialog::RemoveSelectedItems() {
  std::vector<int> rows = SelectedRows();
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const size_t row = static_cast<size_t>(*it);
    fItems.Remove(row);
    // The other rows keep their new names.
    if (row < fNewNames.size())
      fNewNames.erase(fNewNames.begin() + static_cast<ptrdiff_t>(row));
    if (row < fStates.size())
      fStates.erase(fStates.begin() + static_cast<ptrdiff_t>(row));
    // Keeps the computed count in step with the item count: after removing two of five computed
    // items both are 3, so "Execute" stays available without a new preview.
    if (row < fComputed)
      --fComputed;
  }
  fModel->Refresh();
  // A computation under way answers for the old list.
  if (fComputing)
    RequestPreview();
  UpdateButtons();
}

std::vector<std::string> TRenamerDialog::SelectedNameList(bool pNew, bool pFullPath) const {
  std::vector<std::string> lines;
  for (int row : SelectedRows()) {
    const TBulkRenameItem& item = fItems.Items()[static_cast<size_t>(row)];
    std::string name = item.Name();
    // A row without a current result gives an empty name but still a line, so the lines stay
    // matched to the selected rows. With full paths such a line is the folder and a slash.
    if (pNew)
      name = static_cast<size_t>(row) < fStates.size() &&
                     fStates[static_cast<size_t>(row)] != TNewNameState::nsNone
                 ? fNewNames[static_cast<size_t>(row)]
                 : std::string();
    lines.push_back(pFullPath ? item.Folder() + "/" + name : name);
  }
  return lines;
}

std::string TRenamerDialog::FullReport(std::string_view pSeparator, bool pCsv) const {
  std::vector<int> rows = SelectedRows();
  // A selection of one row counts as no choice, since clicking anywhere in the list already makes
  // one. With 1 of 50 rows selected the report has 50 lines, with 2 selected it has 2.
  if (rows.size() < 2) {
    rows.resize(fItems.Size());
    std::iota(rows.begin(), rows.end(), 0);
  }
  std::vector<TRenameReportLine> lines;
  for (int row : rows) {
    const size_t r = static_cast<size_t>(row);
    const TBulkRenameItem& item = fItems.Items()[r];
    const bool computed = r < fStates.size() && fStates[r] != TNewNameState::nsNone;
    lines.push_back({item.Path, computed ? item.Folder() + "/" + fNewNames[r] : std::string()});
  }
  return FormatRenameReport(lines, pSeparator, pCsv);
}

void TRenamerDialog::CopyToClipboard(const std::string& pText) {
  // Without a clipboard nothing is copied and no message appears.
  if (auto clipboard = GetClipboardWithRetry())
    CopyToClipboardWithRetry(clipboard.get(), pText);
}

void TRenamerDialog::ExportText(const std::string& pText, bool pFullReport) {
  const QString file = QFileDialog::getSaveFileName(this, Tr("Save to file"), "Norvane Export",
                                                    "Text files (*.txt);;CSV files (*.csv)");
  if (file.isEmpty())
    return;
  std::string text = pText;
  // A full report ignores pText and is built now, because its form depends on the file's
  // extension, compared without regard to case. CSV uses the list separator from the export
  // options, or a semicolon if these are not available; other files get two spaces.
  if (pFullReport) {
    const bool csv = QFileInfo(file).suffix().compare("csv", Qt::CaseInsensitive) == 0;
    std::string separator = "  ";
    if (csv) {
      separator = ";";
      if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance()))
        if (auto media = options->GetMedia())
          separator = media->GetItem(TMediaType::cmCSV)->GetListSeparator();
    }
    text = FullReport(separator, csv);
  }
  // A new file is simply written. For an existing one the user chooses, and appending swaps
  // truncation for append mode; Cancel or closing the question leaves the file untouched.
  std::ios::openmode mode = std::ios::binary | std::ios::trunc;
  if (QFileInfo::exists(file)) {
    QMessageBox question(QMessageBox::Question, windowTitle(),
                         "The file exists already. Append the text or overwrite the file?",
                         QMessageBox::Cancel, this);
    QPushButton* append = question.addButton("&Append", QMessageBox::AcceptRole);
    QPushButton* overwrite = question.addButton("&Overwrite", QMessageBox::DestructiveRole);
    question.exec();
    if (question.clickedButton() == append)
      mode = std::ios::binary | std::ios::app;
    else if (question.clickedButton() != overwrite)
      return;
  }
  std::ofstream out(S(file), mode);
  out << text;
  // Closed before the test, so that errors in writing the last buffered part are reported too.
  out.close();
  if (!out)
    ShowMessage(Translate("Save to file"),
                FormatPlaceholders1(Translate("The file cannot be written: \"{0}\""), S(file)),
                true);
}

void TRenamerDialog::AddFilesOrFolders(bool pFolders) {
  QFileDialog dialog(this, pFolders ? Tr("Add folders") : Tr("Add files"));
  dialog.setNameFilter("All files (*)");
  if (pFolders) {
    // The platform's folder chooser takes one folder; Qt's own dialog lets
    // its lists select several.
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // These views exist as widgets because the native dialog was turned off above. Both kinds are
    // changed, since Qt's dialog can show its entries as a list or as a detailed tree.
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>())
      if (qobject_cast<QListView*>(view) != nullptr || qobject_cast<QTreeView*>(view) != nullptr)
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFiles);
  }
  if (dialog.exec() != QDialog::Accepted)
    return;
  std::vector<std::string> paths;
  for (const QString& path : dialog.selectedFiles())
    paths.push_back(S(path));
  LoadPaths(paths);
}

bool TRenamerDialog::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // Events of other objects go to the base class. For the viewport, returning true ends the
  // handling, so the tree view does not process the drag a second time.
  if (fPreview == nullptr || pWatched != fPreview->viewport())
    return QDialog::eventFilter(pWatched, pEvent);
  switch (pEvent->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    auto* drag = static_cast<QDragMoveEvent*>(pEvent);
    // A drag without local paths is refused while it hovers, so the pointer already shows that a
    // drop would do nothing.
    if (DroppedPaths(drag->mimeData()).empty()) {
      drag->ignore();
      return true;
    }
    // Shown as a move: the items are taken over into the list.
    if (drag->possibleActions() & Qt::MoveAction)
      drag->setDropAction(Qt::MoveAction);
    drag->accept();
    return true;
  }
  case QEvent::Drop: {
    auto* drop = static_cast<QDropEvent*>(pEvent);
    const std::vector<std::string> paths = DroppedPaths(drop->mimeData());
    if (paths.empty()) {
      drop->ignore();
      return true;
    }
    // Reported to the source as a copy: a source told of a finished move
    // may delete its files, and nothing was moved.
    drop->setDropAction(drop->possibleActions() & Qt::CopyAction ? Qt::CopyAction
                                                                 : Qt::IgnoreAction);
    drop->accept();
    LoadPaths(paths);
    return true;
  }
  default:
    return QDialog::eventFilter(pWatched, pEvent);
  }
}

void TRenamerDialog::SaveRulesToOptions() {
  // Without options of this type the rules are not kept. The constructor reads them from the same
  // place when a new window is made.
  if (auto* options = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance()))
    options->SetRenamingRules(RuleConfigurations());
}

void TRenamerDialog::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  // Typing into the editor makes the first rule.
  if (fRules.empty())
    fSearchFor->setFocus();
  RequestPreview();
}

void TRenamerDialog::closeEvent(QCloseEvent* pEvent) {
  // Stored before the base class runs, because that finishes the dialog and, for the stand-alone
  // window, ends the event loop its caller waits in.
  SaveRulesToOptions();
  QDialog::closeEvent(pEvent);
}

} // namespace norvane
