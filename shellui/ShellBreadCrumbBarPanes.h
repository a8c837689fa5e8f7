// The panes that share the breadcrumb bar's row, each a member of the bar's
// shell link: the history pane at the left (back, forward, the recent
// locations menu and up), and at the right a refresh button and a search
// field that turns a query into a search-results folder of the current
// folder.
//
// GUI thread only.
#pragma once

#include "shell/ShellLink.h"
#include "shellui/SearchEdit.h"

#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>

class QMenu;

namespace norvane {

/// Moves pControl from the link in pField to pValue (either may be
/// nullptr); false, changing nothing, when they are the same.
bool ReplaceShellLink(IVellShellControl& pControl, TVellShellLink*& pField, TVellShellLink* pValue);

/// Back, forward, recent locations and up, over the link's history.
class TVellShellHistoryPane : public QWidget, public IVellShellControl {
public:
  explicit TVellShellHistoryPane(QWidget* pParent = nullptr);
  ~TVellShellHistoryPane() override;

  QToolButton* BackwardButton() const { return fBack; }
  QToolButton* ForwardButton() const { return fForward; }
  QToolButton* UpwardButton() const { return fUp; }
  QToolButton* DropDownButton() const { return fDropDown; }
  /// The recent locations menu (filled by ShowHistoryMenu).
  QMenu* HistoryMenu() const { return fHistoryMenu; }

  /// The pane's height (25 for a new pane); the back button is 10 wider
  /// than high, the others square.
  void SetPaneHeight(int pHeight);
  int PaneHeight() const { return fPaneHeight; }
  /// Glyph characters instead of the style's arrows: a pane taller than 28
  /// pixels draws its own.
  bool CustomDraw() const { return fPaneHeight > 28; }

  void MoveBack();
  void MoveForward();
  /// The first other member of the link that can goes up; when none does,
  /// the link moves to the parent folder itself.
  void MoveUp();
  /// Forgets the history but the current folder.
  void Clear();
  /// Fills the recent locations menu, newest first, the current entry bold,
  /// and opens it under the pane.
  void ShowHistoryMenu();
  void FillHistoryMenu();
  /// Moves to history entry pIndex, however far it is, in one move.
  void MoveToEntry(int pIndex);
  void UpdateButtons();

  std::function<void()> OnMoveBackward;
  std::function<void()> OnMoveForward;
  std::function<void()> OnMoveUp;

  // IVellShellControl
  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  void NotifyPathChanged(const TItemIdListPtr&) override { UpdateButtons(); }
  void NotifyFileChanged(const TItemIdListPtr&, const TItemIdListPtr&) override {}
  void SelectAll() override {}
  void Refresh(TRefreshLevel, const TItemIdListPtr&) override {}
  bool GoUp() override { return false; }

  QSize sizeHint() const override;

protected:
  void changeEvent(QEvent* pEvent) override;

private:
  void UpdateImages();
  void MoveOneStep(int pDelta);

  QToolButton* fBack = nullptr;
  QToolButton* fForward = nullptr;
  QToolButton* fDropDown = nullptr;
  QToolButton* fUp = nullptr;
  QMenu* fHistoryMenu = nullptr;
  TVellShellLink* fShellLink = nullptr;
  int fPaneHeight = 25;
};

/// A square button that refreshes the other members of the link (or raises
/// OnClick when the bar has a handler).
class TVellShellBreadCrumbBarRefreshButton : public QToolButton, public IVellShellControl {
public:
  explicit TVellShellBreadCrumbBarRefreshButton(QWidget* pParent = nullptr);
  ~TVellShellBreadCrumbBarRefreshButton() override;

  std::function<void()> OnClick;

  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  void NotifyPathChanged(const TItemIdListPtr& pPidl) override;
  void NotifyFileChanged(const TItemIdListPtr&, const TItemIdListPtr&) override {}
  void SelectAll() override {}
  void Refresh(TRefreshLevel, const TItemIdListPtr&) override {}
  bool GoUp() override { return false; }

protected:
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  TVellShellLink* fShellLink = nullptr;
};

/// The search field: a query becomes a search-results folder inside the
/// current folder, and the link moves there; clearing it moves back.
class TVellShellSearchEdit : public TVellSearchEdit, public IVellShellControl {
public:
  explicit TVellShellSearchEdit(QWidget* pParent = nullptr);
  ~TVellShellSearchEdit() override;

  /// The folder a new search covers (nullptr before the first navigation).
  const TItemIdListPtr& CurrentFolder() const { return fCurrentFolder; }
  /// The search-results folder made or shown last.
  const TItemIdListPtr& SearchFolder() const { return fSearchFolder; }
  /// Searches the scope for pQuery (nothing for a blank query or without a
  /// scope).
  void Search(const std::string& pQuery);
  /// Empties the text and ends the search.
  void ClearSearch();

  std::function<void(const std::string& pQuery, const std::string& pFolderPath)>
      OnSearchFolderCreate;
  std::function<void()> OnSearchFolderDestroy;

  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  void NotifyPathChanged(const TItemIdListPtr& pPidl) override;
  void NotifyFileChanged(const TItemIdListPtr&, const TItemIdListPtr&) override {}
  void SelectAll() override {}
  void Refresh(TRefreshLevel, const TItemIdListPtr&) override {}
  bool GoUp() override;

private:
  void EndSearch();

  TItemIdListPtr fCurrentFolder;
  TItemIdListPtr fSearchScope;
  TItemIdListPtr fSearchFolder;
  TVellShellLink* fShellLink = nullptr;
  bool fUpdating = false;
};

/// The handle at the search field's left edge: dragging it widens the field.
class TBreadCrumbSplitter : public QWidget {
public:
  TBreadCrumbSplitter(QWidget* pParent, std::function<void(int pDelta)> pMoved);

protected:
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;

private:
  std::function<void(int)> fMoved;
  int fPressX = 0;
};

} // namespace norvane
