#include "shellui/ShellBreadCrumbBarEditor.h"

#include "foundation/PathRules.h"
#include "platform/Registry.h"
#include "shell/SystemImageList.h"
#include "shellui/ShellBreadCrumbBar.h"
#include "ui/Translate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace norvane {

TBreadCrumbComboBox::TBreadCrumbComboBox(QWidget* pParent) : TVellCustomFolderCombo(pParent) {
  setObjectName(QStringLiteral("BreadCrumbEditor"));
  setAccessibleName(Tr("Address"));
  // The typed paths keep their order; typing completes nothing by itself.
  Sorted = false;
  setMaxVisibleItems(13);
  setFrame(false);
  lineEdit()->setAccessibleName(Tr("Address"));
  lineEdit()->installEventFilter(this);
}

TBreadCrumbComboBox::~TBreadCrumbComboBox() = default;

void TBreadCrumbComboBox::SetHost(TVellShellBreadCrumbBar* pHost) {
  fHost = pHost;
}

TVellShellBreadCrumbBar* TBreadCrumbComboBox::Host() const {
  return fHost;
}

void TBreadCrumbComboBox::ShowEditor() {
  if (count() == 0)
    LoadTypedPaths();
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
  lineEdit()->selectAll();
}

void TBreadCrumbComboBox::HideEditor() {
  hidePopup();
  hide();
}

void TBreadCrumbComboBox::SetText(const std::string& pText) {
  setCurrentIndex(-1);
  SetEditText(pText);
}

void TBreadCrumbComboBox::LoadTypedPaths() {
  // Read only, in the order the key lists them; the texts stay as typed.
  TRegKey key;
  if (TRegistry::OpenKey(HKEY_CURRENT_USER, kTypedPathsKey, KEY_READ, key) != ERROR_SUCCESS)
    return;
  std::vector<std::string> names;
  if (TRegistry::EnumValueNames(key, names) != ERROR_SUCCESS)
    return;
  for (const std::string& name : names) {
    TRegistryValue value;
    if (TRegistry::QueryValue(key, name, value) == ERROR_SUCCESS &&
        (value.Type == TRegDataType::rdString || value.Type == TRegDataType::rdExpandString) &&
        !value.Text.empty())
      AddEntry(value.Text, -1);
  }
}

void TBreadCrumbComboBox::AddEntry(const std::string& pText, int pIndex) {
  // Shown with the folder icon: an entry's text is never looked up or
  // opened before the user applies it.
  AddComboItem(std::make_unique<TVellComboItem>(std::make_shared<TVellItemIdList>(pText)), pIndex,
               0, TVellSystemImageList::GetFolderIconNumber(false), pText);
}

void TBreadCrumbComboBox::SetCustomList(const std::vector<std::string>& pFolders, bool pClear) {
  if (pClear)
    Clear();
  for (size_t i = 0; i < pFolders.size(); ++i) {
    std::string text = ExpandPathVariables(pFolders[i]);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
      text = text.substr(1, text.size() - 2);
    AddEntry(text, static_cast<int>(i));
  }
}

std::vector<std::string> TBreadCrumbComboBox::Entries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < count(); ++i)
    entries.push_back(itemText(i).toStdString());
  return entries;
}

std::string TBreadCrumbComboBox::GetPath() {
  return fHost ? fHost->Path() : std::string();
}

void TBreadCrumbComboBox::NavigateTo(const std::string& pPath) {
  if (fHost && isVisible()) {
    SetEditText(pPath);
    fHost->EndEdit(true);
  }
}

void TBreadCrumbComboBox::Select(int pIndex) {
  TVellCustomFolderCombo::Select(pIndex);
  // A chosen entry applies at once, through the same rules as a typed text.
  if (pIndex >= 0 && pIndex < count() && fHost && isVisible()) {
    SetEditText(itemText(pIndex).toStdString());
    fHost->EndEdit(true);
  }
}

void TBreadCrumbComboBox::DeferEndEdit(bool pApply) {
  ++fPendingEndEdits;
  // The combo is the call's context: when it goes first, the call is
  // dropped with it, and a bar that went is not reached either.
  QTimer::singleShot(0, this, [this, pApply] {
    --fPendingEndEdits;
    if (fHost && isVisible())
      fHost->EndEdit(pApply);
  });
}

void TBreadCrumbComboBox::focusOutEvent(QFocusEvent* pEvent) {
  TVellCustomFolderCombo::focusOutEvent(pEvent);
  // Focus moving to the list of the combo itself is no leaving.
  const bool toOwnList = view() && view()->isVisible();
  if (!toOwnList && pEvent->reason() != Qt::PopupFocusReason && fHost && isVisible())
    DeferEndEdit(true);
}

bool TBreadCrumbComboBox::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == lineEdit() && pEvent->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(pEvent)->key();
    const bool listOpen = view() && view()->isVisible();
    if (!listOpen && fHost && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      fHost->EndEdit(true);
      return true;
    }
    if (!listOpen && fHost && key == Qt::Key_Escape) {
      fHost->EndEdit(false);
      return true;
    }
  }
  return TVellCustomFolderCombo::eventFilter(pWatched, pEvent);
}

} // namespace norvane
