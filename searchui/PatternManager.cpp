#include "searchui/PatternManager.h"

#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvane {
namespace {
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}
} // namespace

TVellPatternManager::TVellPatternManager(QWidget* pParent) : QWidget(pParent) {
  resize(250, 150);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  fList = new QListWidget(this);
  fList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  layout->addWidget(fList, 1);
  auto* pane = new QWidget(this);
  pane->setFixedWidth(145);
  auto* right = new QVBoxLayout(pane);
  right->setContentsMargins(5, 0, 0, 0);
  fEdit = new QLineEdit(pane);
  fEdit->setToolTip("Enter a pattern");
  fAddButton = new QPushButton("Add &Pattern", pane);
  fAddButton->setToolTip("Add the entered pattern");
  fRemoveButton = new QPushButton("Re&move", pane);
  fRemoveButton->setToolTip("Removes the selected pattern(s) from the list.");
  right->addWidget(fEdit);
  right->addSpacing(10);
  right->addWidget(fAddButton);
  right->addWidget(fRemoveButton);
  right->addStretch(1);
  layout->addWidget(pane);

  connect(fEdit, &QLineEdit::textChanged, this, [this] { UpdateButtons(); });
  connect(fEdit, &QLineEdit::returnPressed, this, [this] { fAddButton->click(); });
  connect(fAddButton, &QPushButton::clicked, this, [this] {
    if (!fEdit->text().isEmpty()) {
      AddString(fEdit->text().toStdString(), true);
      fEdit->selectAll();
    }
    fEdit->setFocus();
    UpdateButtons();
  });
  connect(fRemoveButton, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  connect(fList, &QListWidget::itemChanged, this, [this] {
    UpdateButtons();
    if (!fBatch && OnChange)
      OnChange();
  });
  connect(fList, &QListWidget::currentRowChanged, this, [this] {
    if (QListWidgetItem* item = fList->currentItem(); item && fEdit->text().isEmpty())
      fEdit->setText(item->text());
    UpdateButtons();
  });
  UpdateButtons();
}

void TVellPatternManager::UpdateButtons() {
  fAddButton->setEnabled(!fEdit->text().isEmpty());
  fRemoveButton->setEnabled(fList->currentItem() != nullptr);
}

void TVellPatternManager::Clear() {
  fList->clear();
  UpdateButtons();
}

void TVellPatternManager::Assign(const std::vector<std::string>& pStrings,
                                 bool pCheckForDuplicates) {
  Clear();
  AddStrings(pStrings, pCheckForDuplicates);
}

void TVellPatternManager::AddStrings(const std::vector<std::string>& pStrings,
                                     bool pCheckForDuplicates) {
  const bool allowed = AllowDuplicates;
  if (!pCheckForDuplicates)
    AllowDuplicates = true;
  fBatch = true;
  try {
    for (const std::string& text : pStrings) {
      const bool unchecked =
          text.size() >= cUncheckedPrefix.size() &&
          SameText(std::string_view(text).substr(0, cUncheckedPrefix.size()), cUncheckedPrefix);
      AddString(unchecked ? text.substr(cUncheckedPrefix.size()) : text, !unchecked);
    }
  } catch (...) {
    AllowDuplicates = allowed;
    fBatch = false;
    throw;
  }
  AllowDuplicates = allowed;
  fBatch = false;
  if (fSorted)
    fList->sortItems();
  UpdateButtons();
}

void TVellPatternManager::AddString(std::string pString, bool pAutoCheck) {
  if (AutoFormatForPaths && pString.find('\\') != std::string::npos) {
    if (pString.find_first_of("*?") == std::string::npos)
      pString += '*';
    if (!TPath::IsRooted(pString) && pString[0] != '*' && pString[0] != '?')
      pString.insert(0, "*");
  }
  if (!AllowDuplicates) {
    const int existing = IndexOf(pString);
    if (existing >= 0) {
      if (pAutoCheck)
        SetChecked(existing, true);
      return;
    }
  }
  if (UpperCaseOnly)
    pString = UpperCase(pString);
  bool reject = false;
  if (OnBeforeInsertNewPattern)
    OnBeforeInsertNewPattern(pString, reject);
  if (reject)
    return;
  // The rule may have rewritten the text into one that is already there
  // ("jpg" -> "*.jpg").
  if (!AllowDuplicates) {
    const int existing = IndexOf(pString);
    if (existing >= 0) {
      if (pAutoCheck)
        SetChecked(existing, true);
      return;
    }
  }
  auto* item = new QListWidgetItem(Q(pString));
  const bool batch = fBatch;
  fBatch = true; // the item's first state is no change of the user's
  if (ShowCheckBoxes) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
    item->setCheckState(pAutoCheck ? Qt::Checked : Qt::Unchecked);
  }
  fList->addItem(item);
  fBatch = batch;
  if (OnAfterInsertNewPattern)
    OnAfterInsertNewPattern(pString);
  if (fSorted && !fBatch)
    fList->sortItems();
  if (!fBatch && OnChange)
    OnChange();
  UpdateButtons();
}

std::vector<std::string> TVellPatternManager::GetStrings(bool pCheckedOnly,
                                                         bool pAddUncheckedPrefix) const {
  std::vector<std::string> result;
  for (int i = 0; i < fList->count(); ++i) {
    std::string text(Trim(fList->item(i)->text().toStdString()));
    if (GetChecked(i))
      result.push_back(text);
    else if (!pCheckedOnly)
      result.push_back(pAddUncheckedPrefix ? std::string(cUncheckedPrefix) + text : text);
  }
  return result;
}

int TVellPatternManager::IndexOf(std::string_view pPattern) const {
  for (int i = 0; i < fList->count(); ++i)
    if (SameText(fList->item(i)->text().toStdString(), pPattern))
      return i;
  return -1;
}

int TVellPatternManager::Count() const {
  return fList->count();
}
int TVellPatternManager::CheckedCount() const {
  int count = 0;
  for (int i = 0; i < fList->count(); ++i)
    count += GetChecked(i) ? 1 : 0;
  return count;
}
bool TVellPatternManager::GetChecked(int pIndex) const {
  return !ShowCheckBoxes || fList->item(pIndex)->checkState() == Qt::Checked;
}
void TVellPatternManager::SetChecked(int pIndex, bool pValue) {
  if (!ShowCheckBoxes)
    return;
  fList->item(pIndex)->setCheckState(pValue ? Qt::Checked : Qt::Unchecked);
}
void TVellPatternManager::CheckAll(bool pValue) {
  for (int i = 0; i < fList->count(); ++i)
    SetChecked(i, pValue);
}

void TVellPatternManager::RemoveSelected() {
  const int current = fList->currentRow();
  if (current < 0)
    return;
  for (QListWidgetItem* item : fList->selectedItems())
    delete item;
  fList->setCurrentRow(std::min(current, fList->count() - 1));
  if (OnChange)
    OnChange();
  UpdateButtons();
}

void TVellPatternManager::SetSorted(bool pValue) {
  fSorted = pValue;
  if (fSorted)
    fList->sortItems();
}

void TVellPatternManager::SetAddButtonCaption(const QString& pCaption) {
  fAddButton->setText(pCaption);
  QWidget* pane = fAddButton->parentWidget();
  pane->setFixedWidth(std::max(pane->width(), fAddButton->sizeHint().width() + 10));
}

} // namespace norvane
