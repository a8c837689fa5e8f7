// TVellStringListView: a captioned box for editing a short ordered list of
// named entries in a dialog (saved searches, renaming rules): a one-column
// virtual tree and five small buttons in the top right corner — add, delete,
// move up, move down, menu. It moves selected entries up and down (also by
// dragging within the list) and keeps the buttons' enabled states in step
// with the selection; adding and deleting is the owner's, told through the
// button events.
//
// GUI thread only.
#pragma once

#include "ui/Form.h"
#include "ui/Panel.h"

#include <QPoint>
#include <QWidget>
#include <functional>

class QMenu;

namespace norvane {

class TVellGroupBox;
class TVellSpeedButton;
class TVirtualStringTreeEx;
struct TVirtualNode;

class TVellStringListView : public QWidget {
  Q_OBJECT

public:
  explicit TVellStringListView(QWidget* pParent = nullptr);
  ~TVellStringListView() override;

  TVirtualStringTreeEx& ListView() const { return *fListView; }
  TVellSpeedButton& ButtonAdd() const { return *fButtonAdd; }
  TVellSpeedButton& ButtonDelete() const { return *fButtonDelete; }
  TVellSpeedButton& MoveUpButton() const { return *fMoveUpButton; }
  TVellSpeedButton& MoveDownButton() const { return *fMoveDownButton; }
  TVellSpeedButton& MenuButton() const { return *fMenuButton; }
  QWidget& ButtonPanel() const { return *fButtonPanel; }

  QString Caption() const;
  void SetCaption(const QString& pCaption);
  /// Every node gets a check box when it is initialised.
  bool ShowCheckboxes() const { return fShowCheckboxes; }
  void SetShowCheckboxes(bool pValue) { fShowCheckboxes = pValue; }
  /// Opened below the menu button.
  QMenu* PopupMenu() const { return fPopupMenu; }
  void SetPopupMenu(QMenu* pMenu) { fPopupMenu = pMenu; }
  TPanelStyle Style() const { return fStyle; }
  void SetStyle(TPanelStyle pStyle);

  /// The selected entries each before their previous sibling (in tree
  /// order), resp. after their next one (in reverse order).
  void MoveUp();
  void MoveDown();
  /// The selected nodes placed before pTarget (pBefore) or after it.
  void MoveSelectedTo(TVirtualNode* pTarget, bool pBefore);
  /// Delete follows the selection; the move buttons also need the first
  /// resp. last entry unselected.
  void UpdateButtons();
  /// Places the shown buttons at the top right (hiding some shrinks the
  /// row towards the right edge).
  void LayoutButtons();
  /// The delete button stands last in the row instead of after add (a host
  /// that only deletes and moves entries).
  void SetDeleteButtonLast(bool pValue) {
    fDeleteButtonLast = pValue;
    LayoutButtons();
  }

  std::function<void()> OnButtonAddClicked;
  std::function<void()> OnButtonDeleteClicked;
  std::function<void()> OnButtonUpClicked;
  std::function<void()> OnButtonDownClicked;
  std::function<void()> OnButtonMenuClicked;

  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  void SetButtonImages();
  /// The hand over an entry (it can be dragged or clicked), the arrow
  /// elsewhere.
  void UpdateCursor(QPoint pViewportPoint);

  TVellGroupBox* fGroupBox;
  TVellRoundablePanel* fContentPanel;
  QWidget* fButtonPanel;
  TVirtualStringTreeEx* fListView;
  TVellSpeedButton* fButtonAdd;
  TVellSpeedButton* fButtonDelete;
  TVellSpeedButton* fMoveUpButton;
  TVellSpeedButton* fMoveDownButton;
  TVellSpeedButton* fMenuButton;
  QMenu* fPopupMenu = nullptr; // Not owned.
  bool fShowCheckboxes = false;
  bool fDeleteButtonLast = false;
  TPanelStyle fStyle = TPanelStyle::Normal;
};

} // namespace norvane
