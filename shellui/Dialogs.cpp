/*
 * Provides two modal choosers: one for the columns of a folder, one for a folder or files. The
 * column dialog gathers its columns and their check states in fAllColumns; the visible rows are a
 * filtered, sorted view of that list, each carrying an index back into it, so that edits land
 * there and OK reads the result from there. SelectedColumns is both input and output, so it must
 * be set before each run. The browse dialog wraps QFileDialog, keeps the current item in
 * fItemIdList and, after a successful choice, stores it in a process-wide variable from which new
 * instances start.
 */
#include "shellui/Dialogs.h"

#include "foundation/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ShellTypes.h"
#include "shell/Vistrel.h"
#include "shellui/SearchEdit.h"
#include "shellui/detail/QtText.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <mutex>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

namespace {

// Holds a row's index into fAllColumns. The row's own position cannot serve, since filtering and
// sorting change it.
constexpr int kEntryRole = Qt::UserRole + 1;

// Goes through QString so that letters beyond ASCII change case too, which a bytewise conversion
// of the std::string would not do.
std::string Upper(const std::string& pText) {
  return FromQ(ToQ(pText).toUpper());
}

} // namespace

// ---------------------------------------------------------------------------
// Column selection

TVellShellColumnSelectionDialog::TVellShellColumnSelectionDialog(QObject* pOwner)
    : QObject(pOwner) {
  Title = Translate("Select columns...");
  Prompt = Title;
  // Centred over the form of the control that owns the dialog.
  auto* ownerWidget = qobject_cast<QWidget*>(pOwner);
  QWidget* parent = ownerWidget ? ownerWidget->window() : QApplication::activeWindow();
  fForm = new QDialog(parent);
  fForm->setObjectName("ColumnSelectionForm");
  fPromptLabel = new QLabel(fForm);
  fFilterEdit = new TVellSearchEdit(fForm);
  fFilterEdit->setObjectName("FilterEdit");
  fColumnsList = new QListWidget(fForm);
  fColumnsList->setObjectName("ColumnsList");
  fOkButton = new QPushButton(ToQ(Translate("OK")), fForm);
  fOkButton->setObjectName("OkButton");
  fOkButton->setDefault(true);
  fCancelButton = new QPushButton(ToQ(Translate("Cancel")), fForm);
  fCancelButton->setObjectName("CancelButton");
  connect(fOkButton, &QPushButton::clicked, this, [this] { Accept(); });
  connect(fCancelButton, &QPushButton::clicked, this, [this] { Cancel(); });
  // Escape and the window's close button end in rejected without passing through Cancel, so the
  // result is emptied here for them as well.
  connect(fForm, &QDialog::rejected, this, [this] { SelectedColumns.clear(); });
  connect(fColumnsList, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* pRow) { RowChanged(pRow); });
  fFilterEdit->OnInvokeSearch = [this](QObject*, const std::string& pQuery) { Filter(pQuery); };
  fFilterEdit->OnReset = [this](QObject*) {
    fFilterEdit->ClearText();
    Filter({});
  };
}

TVellShellColumnSelectionDialog::~TVellShellColumnSelectionDialog() {
  delete fForm;
}

// The index counts the caller's own columns only, not the position in the list. These columns stay
// for later runs, because FillList reads fCustomColumns without emptying it.
int TVellShellColumnSelectionDialog::AddCustomColumn(const TShellColumnId& pShColumnId,
                                                     const std::string& pCaption) {
  fCustomColumns.emplace_back(pShColumnId, pCaption);
  return static_cast<int>(fCustomColumns.size()) - 1;
}

void TVellShellColumnSelectionDialog::InitializeDialog() {
  // All sizes at 96 dpi, through the one dpi helper.
  auto scaled = [this](int pPixels) { return ScaleToControlDpi(fForm, pPixels); };
  fForm->setWindowTitle(ToQ(Title));
  const int left = scaled(16);
  // At 96 dpi this gives 343 - 2 * 16 = 311, so the right edge used for the buttons is 16 + 311 =
  // 327.
  const int width = scaled(343) - 2 * left;
  fPromptLabel->setText(ToQ(Prompt));
  fPromptLabel->setGeometry(left, scaled(16), width, fPromptLabel->sizeHint().height());
  // QRect::bottom() is top + height - 1, hence the + 1 here and below. A prompt at 16 with height
  // 15 has its bottom at 30, and the filter box starts at 30 + 1 + 6 = 37.
  const int filterTop = fPromptLabel->geometry().bottom() + 1 + scaled(6);
  fFilterEdit->setGeometry(left, filterTop, width, fFilterEdit->sizeHint().height());
  const int listTop = fFilterEdit->geometry().bottom() + 1 + scaled(10);
  fColumnsList->setGeometry(left, listTop, width, scaled(335));
  // The caption of Cancel can widen or heighten both buttons, which share one size. With the
  // minimum of 75 at 96 dpi, Cancel starts at 327 - 75 = 252 and OK at 327 - 150 - 10 = 167.
  const QSize button(std::max(scaled(75), fCancelButton->sizeHint().width()),
                     std::max(scaled(25), fCancelButton->sizeHint().height()));
  const int buttonTop = fColumnsList->geometry().bottom() + 1 + scaled(10);
  const int right = left + width;
  fCancelButton->setGeometry(right - button.width(), buttonTop, button.width(), button.height());
  fOkButton->setGeometry(right - 2 * button.width() - scaled(10), buttonTop, button.width(),
                         button.height());
  fForm->setFixedSize(scaled(343), buttonTop + button.height() + scaled(10));
  QWidget::setTabOrder(fFilterEdit, fColumnsList);
  QWidget::setTabOrder(fColumnsList, fOkButton);
  QWidget::setTabOrder(fOkButton, fCancelButton);
  FillList();
}

// Rebuilds fAllColumns from the folder's columns, then the custom ones, then those of
// OnAdditionalColumnsAdd. SelectedColumns is read while the entries are made and must keep its
// content until then. The home folder, when it is filled in as the default, stays in FolderIdList
// for later runs.
void TVellShellColumnSelectionDialog::FillList() {
  if (!FolderIdList)
    FolderIdList = TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_PROFILE);
  fAllColumns.clear();
  fFilter.clear();
  TVistrel engine;
  engine.ShowErrorMessages = false;
  if (FolderIdList && !FolderIdList->IsInvalid())
    engine.SetFolderIdList(FolderIdList);
  auto isSelected = [this](const TShellColumnId& pId) {
    // The name column counts as selected even when the caller did not list it; RowChanged relies
    // on this when it refuses to uncheck it.
    if (IsEqualShellColumnId(pId, TShellColumns::Name()))
      return true;
    for (const TShellColumnId& selected : SelectedColumns)
      if (IsEqualShellColumnId(selected, pId))
        return true;
    return false;
  };
  // An engine without a valid folder offers no columns, but the custom and additional ones below
  // are still listed.
  const int count = engine.CheckIfValid(true) ? engine.ColumnCount() : 0;
  for (int n = 0; n < count; ++n) {
    TColumnInfo info;
    engine.GetColumnInfo(n, info);
    if (info.fTitle.empty())
      continue;
    // The handler gets the caption by reference, so a changed one is what is listed and sorted.
    // Columns without a caption were skipped before and never reach it.
    bool hide = false;
    if (OnColumnsAdd)
      OnColumnsAdd(this, info.fShellColumn, info.fTitle, hide);
    if (!hide)
      fAllColumns.push_back({info, isSelected(info.fShellColumn)});
  }
  auto addDefault = [&](const TShellColumnId& pId, const std::string& pCaption) {
    TColumnInfo info;
    info.fShellIndex = -1;
    info.fShellColumn = pId;
    info.fTitle = pCaption;
    fAllColumns.push_back({info, isSelected(pId)});
  };
  for (const auto& [id, caption] : fCustomColumns)
    addDefault(id, caption);
  if (OnAdditionalColumnsAdd) {
    // The column is added before finished is tested again, so the call that ends the loop supplies
    // one too. A handler that sets finished on its third call yields three columns.
    for (bool finished = false; !finished;) {
      TShellColumnId id;
      std::string caption;
      OnAdditionalColumnsAdd(this, id, caption, finished);
      addDefault(id, caption);
    }
  }
  ShowRows();
  // The check states now live in fAllColumns. Emptying both lists means that only Accept can fill
  // them again.
  SelectedColumns.clear();
  DeselectedColumns.clear();
}

void TVellShellColumnSelectionDialog::Filter(const std::string& pText) {
  fFilter = FromQ(ToQ(pText).trimmed());
  ShowRows();
}

void TVellShellColumnSelectionDialog::ShowRows() {
  const std::string wanted = Upper(fFilter);
  // A text with a dot is also looked for in the textual column id: "item.size" can match an id,
  // while "size" is compared with captions only.
  const bool byName = wanted.find('.') != std::string::npos;
  fFilteredColumns.clear();
  for (size_t i = 0; i < fAllColumns.size(); ++i) {
    const TColumnInfo& info = fAllColumns[i].ColInfo;
    if (wanted.empty() || Upper(info.fTitle).find(wanted) != std::string::npos ||
        (byName &&
         Upper(TShellColumnIdText::ToString(info.fShellColumn)).find(wanted) != std::string::npos))
      fFilteredColumns.push_back(static_cast<int>(i));
  }
  // Checked rows first, then by caption without regard to case.
  std::stable_sort(fFilteredColumns.begin(), fFilteredColumns.end(), [this](int pA, int pB) {
    const TColInfoWithState& a = fAllColumns[static_cast<size_t>(pA)];
    const TColInfoWithState& b = fAllColumns[static_cast<size_t>(pB)];
    if (fMultiSelect && a.Checked != b.Checked)
      return a.Checked;
    // Two checked rows count as equal, so the stable sort leaves them in the order of fAllColumns.
    // Type (checked), Date, Size (checked), Author becomes Type, Size, Author, Date.
    if (fMultiSelect && a.Checked && b.Checked)
      return false;
    return ToQ(a.ColInfo.fTitle).compare(ToQ(b.ColInfo.fTitle), Qt::CaseInsensitive) < 0;
  });
  // Setting data on a row already in the list raises itemChanged. Without the flag, RowChanged
  // would run before the check state is set, read the row as unchecked and overwrite the entry's
  // stored state.
  fUpdating = true;
  fColumnsList->clear();
  for (int index : fFilteredColumns) {
    const TColInfoWithState& entry = fAllColumns[static_cast<size_t>(index)];
    auto* row = new QListWidgetItem(ToQ(entry.ColInfo.fTitle), fColumnsList);
    row->setData(kEntryRole, index);
    if (fMultiSelect) {
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(entry.Checked ? Qt::Checked : Qt::Unchecked);
    }
  }
  fUpdating = false;
}

void TVellShellColumnSelectionDialog::RowChanged(QListWidgetItem* pRow) {
  if (fUpdating || !pRow)
    return;
  TColInfoWithState& entry = fAllColumns[static_cast<size_t>(pRow->data(kEntryRole).toInt())];
  const bool checked = pRow->checkState() == Qt::Checked;
  if (IsEqualShellColumnId(entry.ColInfo.fShellColumn, TShellColumns::Name()) && !checked) {
    // The name column stays.
    fUpdating = true;
    // This raises itemChanged again; the flag makes the nested call return at once.
    pRow->setCheckState(Qt::Checked);
    fUpdating = false;
    return;
  }
  entry.Checked = checked;
}

// The list is filled and the column events are raised even in no-GUI mode; the answer is then that
// of a cancel.
bool TVellShellColumnSelectionDialog::Execute() {
  InitializeDialog();
  if (TProcessState::NoGui()) {
    SelectedColumns.clear();
    return false;
  }
  return fForm->exec() == QDialog::Accepted;
}

void TVellShellColumnSelectionDialog::Accept() {
  SelectedColumns.clear();
  DeselectedColumns.clear();
  if (fMultiSelect) {
    // Walks all columns rather than the visible rows, so a checked column that the filter hides is
    // still returned.
    for (const TColInfoWithState& entry : fAllColumns)
      (entry.Checked ? SelectedColumns : DeselectedColumns).push_back(entry.ColInfo.fShellColumn);
  } else if (QListWidgetItem* row = fColumnsList->currentItem(); row && row->isSelected()) {
    SelectedColumns.push_back(
        fAllColumns[static_cast<size_t>(row->data(kEntryRole).toInt())].ColInfo.fShellColumn);
  }
  fForm->done(QDialog::Accepted);
}

void TVellShellColumnSelectionDialog::Cancel() {
  SelectedColumns.clear();
  fForm->done(QDialog::Rejected);
}

// Only the rows go; fAllColumns keeps its entries, and the next Filter call shows them again.
void TVellShellColumnSelectionDialog::Clear() {
  fColumnsList->clear();
}

// ---------------------------------------------------------------------------
// Browse for folder

namespace {
std::mutex gLastFolderLock;
TItemIdListPtr gLastFolder; // Guarded by gLastFolderLock.
} // namespace

TItemIdListPtr TVellBrowseForFolder::LastFolder() {
  std::lock_guard lock(gLastFolderLock);
  return gLastFolder;
}

void TVellBrowseForFolder::ResetLastFolder() {
  std::lock_guard lock(gLastFolderLock);
  gLastFolder.reset();
}

TVellBrowseForFolder::TVellBrowseForFolder(QObject* pOwner) : QObject(pOwner) {
  fItemIdList = LastFolder();
  if (!fItemIdList)
    fItemIdList = TVellItemIdList::NullItemIdList();
}

void TVellBrowseForFolder::SetOptions(TVellBrowseFlags pValue) {
  using F = TVellBrowseFlag;
  // fOptions still holds the previous set here. From the default set, assigning only
  // bfNewDialogStyle drops the edit box and therefore the style, leaving an empty set; assigning
  // the same from an empty set adds bfEditBox instead.
  if (!pValue.Contains(F::bfEditBox) && pValue.Contains(F::bfNewDialogStyle)) {
    if (fOptions.Contains(F::bfEditBox))
      pValue.Exclude(F::bfNewDialogStyle);
    else
      pValue.Include(F::bfEditBox);
  }
  // Runs after the pairing above, so an edit box added there remains although the style goes.
  if (pValue.Contains(F::bfBrowseForComputer))
    pValue.Exclude(F::bfNewDialogStyle);
  fOptions = pValue;
}

bool TVellBrowseForFolder::UsesLegacyDialog() const {
  using F = TVellBrowseFlag;
  return RootedAt != TVellShellFolder::SF_DESKTOP || fOptions.Contains(F::bfBrowseForComputer) ||
         fOptions.Contains(F::bfBrowseIncludeFiles) || !fOptions.Contains(F::bfNewDialogStyle);
}

std::string TVellBrowseForFolder::Path() const {
  return fItemIdList ? fItemIdList->Path() : std::string();
}

void TVellBrowseForFolder::SetPath(std::string_view pPath) {
  fItemIdList = std::make_shared<TVellItemIdList>(pPath);
}

bool TVellBrowseForFolder::Execute(QWidget* pParent) {
  using F = TVellBrowseFlag;
  if (TProcessState::NoGui()) {
    fItemIdList = TVellItemIdList::NullItemIdList();
    return false;
  }
  QFileDialog dialog(pParent ? pParent : QApplication::activeWindow());
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setWindowTitle(ToQ(WindowTitle.empty() ? Title : WindowTitle));
  if (!DialogButtonCaption.empty())
    dialog.setLabelText(QFileDialog::Accept, ToQ(DialogButtonCaption));
  if (fOptions.Contains(F::bfBrowseIncludeFiles))
    dialog.setFileMode(fOptions.Contains(F::bfAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                                : QFileDialog::ExistingFile);
  else {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  }
  if (fOptions.Contains(F::bfForceHiddenFolders))
    dialog.setFilter(dialog.filter() | QDir::Hidden);
  std::string start = Path();
  // The file system root replaces the current path only for the legacy form; with the default
  // options and the desktop as root it has no effect.
  if (UsesLegacyDialog() && !RootedAtFileSystemFolder.empty())
    start = RootedAtFileSystemFolder;
  if (!start.empty())
    dialog.setDirectory(ToQ(start));
  // Both coordinates must be at least 1; the default of -1 leaves the placement to Qt.
  if (DialogLeft >= 1 && DialogTop >= 1)
    dialog.move(DialogLeft, DialogTop);
  // The item follows the highlighted entry while the dialog is open, so OnChange can already read
  // it through Path(). The end of the run replaces it by the final choice or by the null item.
  connect(&dialog, &QFileDialog::currentChanged, this, [this](const QString& pPath) {
    fItemIdList = TVellItemIdList::Parse(FromQ(pPath));
    if (OnChange)
      OnChange(this);
  });
  if (dialog.exec() != QDialog::Accepted) {
    // A cancel also discards an item set beforehand, so a caller that wants the same start folder
    // must call SetPath again.
    fItemIdList = TVellItemIdList::NullItemIdList();
    return false;
  }
  bool canClose = true;
  if (OnOkButtonClicked)
    OnOkButtonClicked(this, canClose);
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || !canClose) {
    fItemIdList = TVellItemIdList::NullItemIdList();
    return false;
  }
  fItemIdList = TVellItemIdList::Parse(FromQ(chosen.front()));
  // The collection holds every chosen path, including the first, which is also the single item
  // above.
  if (fOptions.Contains(F::bfAllowMultiSelect)) {
    fItemIdLists = std::make_shared<TItemIdListCollection>();
    for (const QString& path : chosen)
      fItemIdLists->Add(TVellItemIdList::Parse(FromQ(path)));
  }
  // A cancelled run or an invalid item leaves the remembered folder as it was.
  if (fItemIdList && !fItemIdList->IsInvalid()) {
    std::lock_guard lock(gLastFolderLock);
    gLastFolder = fItemIdList;
  }
  return fItemIdList && !fItemIdList->IsInvalid();
}

} // namespace norvane
