// The search field: a styled search edit with a combo button that opens a
// list of earlier entries below it, a bookmark button that shows whether the
// current search is a saved one, and, with AutoSuggest, a list filtered to
// the entries that begin with the typed text. The field keeps no history of
// its own: its owner fills Items.
//
// GUI thread only.
#pragma once

#include "searchui/CustomStyleEdit.h"
#include "ui/Form.h"
#include "ui/Panel.h"

#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

class QKeyEvent;
class QListWidget;
class QListWidgetItem;

namespace norvane {

/// The pop-up window of the list; it never takes the focus from the edit.
/// Since it is never activated, it cannot close on losing the activation:
/// a mouse press anywhere outside it and its owner closes it instead,
/// without choosing an entry, and the press goes on to where it was aimed.
class TVellListBoxPopup : public TVellAutoHideForm {
  Q_OBJECT

public:
  explicit TVellListBoxPopup(QWidget* pOwner = nullptr);
  /// The list (item height 15 at 96 dpi); the entry under the mouse becomes
  /// its selection.
  QListWidget* Dropdown() const { return fDropdown; }

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;

private:
  QListWidget* fDropdown = nullptr;
  QPoint fOldPosition;
};

/// The star button: empty while the search is not a saved one, filled when
/// it is.
class TVellBookmarkButton : public QToolButton {
  Q_OBJECT

public:
  explicit TVellBookmarkButton(QWidget* pParent = nullptr);
  bool IsBookmark() const { return fIsBookmark; }
  void SetIsBookmark(bool pValue);

protected:
  void paintEvent(QPaintEvent* pEvent) override;

private:
  bool fIsBookmark = false;
};

class TVellCustomStyleDropdown : public TVellPopupPanel<TVellListBoxPopup> {
  Q_OBJECT

public:
  explicit TVellCustomStyleDropdown(QWidget* pParent = nullptr);
  ~TVellCustomStyleDropdown() override;

  /// The remembered entries in the order the list shows them.
  std::vector<std::string> Items;
  /// Appends pText to Items; its index.
  int Add(std::string pText);
  /// How many entries the list holds at most (at least one is copied, so
  /// 0 or -1 shows one). Default 5.
  int DropDownCount = 5;
  /// Typing filters Items to those that begin with the text. Default false.
  bool AutoSuggest = false;

  TVellCustomStyleSearchEdit* EditField() const { return fEdit; }
  TVellBookmarkButton* BookmarkButton() const { return fBookmarkButton; }
  /// The list of the pop-up.
  QListWidget* List() const;
  /// The selected index of the list, -1 for none.
  int ItemIndex() const;
  /// The entries the list holds now (as a pick puts them into the field).
  std::vector<std::string> ListEntries() const;
  /// An entry is put into the list: the owner may show it in other words
  /// or another look (the history's command to clear itself, say); a pick
  /// still puts the entry itself into the field.
  std::function<void(const std::string& pEntry, QListWidgetItem& pShown)> OnShowEntry;
  bool IsListOpen() const;

  std::string Text() const { return fEdit->TextUtf8(); }
  void SetText(const std::string& pText);
  void SetTextHint(const std::string& pHint);
  std::string TextHint() const { return fEdit->TextHint().toStdString(); }
  bool ShowComboButton() const { return fShowComboButton; }
  void SetShowComboButton(bool pValue);
  bool ShowBookmarkButton() const { return fShowBookmarkButton; }
  void SetShowBookmarkButton(bool pValue);
  void SetCustomStyleMapping(TStringCustomStyleMappingFunction pMapping) {
    fEdit->SetCustomStyleMapping(std::move(pMapping));
  }
  void SelectAll();
  /// Moves the focus into the edit.
  void SetEditFocus();

  /// An entry was accepted: a click or Enter in the list, Enter without
  /// modifiers in the edit (also with no entry selected).
  std::function<void(QObject* pSender)> OnClick;
  /// The combo button, or Up/Down in the edit while the list is closed;
  /// before the list is filled, so the handler may change Items.
  std::function<void(QObject* pSender)> OnComboButtonClick;
  /// Every key-down in the edit, after the field's own handling, which may
  /// have consumed the key (pKey set to 0).
  std::function<void(QObject* pSender, int& pKey, Qt::KeyboardModifiers pShift)> OnKeyDown;
  /// Every key release in the edit, after the edit took the key (the text
  /// is the changed one). Releases of auto-repeat are left out, so holding a
  /// key down ends in one key-up.
  std::function<void(QObject* pSender, int pKey, Qt::KeyboardModifiers pShift)> OnKeyUp;
  /// The focus left the edit for another control of the window; not when
  /// the window itself loses the focus or a pop-up takes it for a moment.
  std::function<void(QObject* pSender)> OnExit;
  /// The edit's right button, after the text was cleared.
  std::function<void(QObject* pSender)> OnMagnifierButtonClick;
  /// Every text change, after the list selection followed the text.
  std::function<void(QObject* pSender)> OnTextChange;
  std::function<void(QObject* pSender)> OnBookmarkButtonClick;

  /// The entry an item of the list stands for.
  static QString EntryOf(const QListWidgetItem& pItem);
  /// Fills the list from Items and opens it, or closes it when open.
  void ComboButtonClick();
  /// Closes the list; an entry equal to the text apart from case gives the
  /// text its letter case first.
  void AcceptTypedText();

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;

private:
  void UpdateLayout();
  void ShowDropDownList();
  void HideDropDownList();
  /// True when the key was consumed.
  bool EditKeyDown(QKeyEvent* pEvent);
  /// Auto-suggest on a character key; true when consumed.
  bool EditKeyPress(QKeyEvent* pEvent);
  void EditTextChange();
  void ListClick(QObject* pSender);
  void FillList(const QString& pPrefixUpper, bool pFilter);

  TVellCustomStyleSearchEdit* fEdit = nullptr;
  TVellBookmarkButton* fBookmarkButton = nullptr;
  TVellListBoxPopup* fListPopup = nullptr;
  bool fShowComboButton = true;
  bool fShowBookmarkButton = true;
};

} // namespace norvane
