#pragma once
// The file-group editor: the groups as a tree with a field to add and
// buttons to remove them, in-place renaming (F2), a description per group
// and a reset to the standard groups, and below the extensions of the
// selected group in a pattern list editor, each checked and brought to its
// normal form as it is added. An extension dragged from the list onto
// another group moves there. It edits its own copy of the groups; the
// catch-all group (mask "*") is not shown but kept.
//
// GUI thread only.
#include "foundation/Exceptions.h"

#include <QIcon>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace norvane {

class IFileTypeGroups;
class IFileTypeGroup;
class TVellBalloonHint;
class TVellPatternManager;

/// The picture of a file group: the desktop's icon of its icon extension,
/// else of its first mask's; null when neither gives one.
QIcon FileGroupIcon(IFileTypeGroup* pGroup);

class TFileGroupsEditFrame : public QWidget {
  Q_OBJECT
public:
  static constexpr std::string_view cSemicolonHint =
      TranslateNoop("A file group definition may not contain a semicolon.");
  /// The identifier under which "Do not show again" keeps the answer to the
  /// question about an extension of another group.
  static constexpr std::string_view cAssociationQuestionId =
      "{68971D89-2395-4531-A4E2-DA3875DFF9C5}";

  explicit TFileGroupsEditFrame(QWidget* pParent);
  ~TFileGroupsEditFrame() override;

  /// Replaces the frame's groups by copies of pGroups and shows them.
  void Assign(const IFileTypeGroups& pGroups);
  /// The frame's own list.
  IFileTypeGroups& FileTypeGroups() { return *fGroups; }

  /// The tree row selected when the tree is rebuilt (past the end: the
  /// first).
  int SelectedFileGroup() const { return fSelectedFileGroup; }
  void SetSelectedFileGroup(int pIndex) { fSelectedFileGroup = pIndex; }
  /// Ask before a group is removed (default true).
  bool ConfirmDelete = true;

  /// "Add Group": a new group named pCaption (refused with a message when
  /// a group of that name exists in any letter case).
  void AddGroup(const std::string& pCaption);
  /// "Remove": the selected group, after the question while ConfirmDelete.
  void RemoveSelectedGroup();
  /// What in-place renaming does when the editor closes with pNewText;
  /// false (and a message) when a group of that name exists, the renamed
  /// one included.
  bool RenameSelectedGroup(const std::string& pNewText);
  /// "Edit Description": asks for the selected group's description.
  void EditSelectedDescription();
  /// "Edit Caption": opens the in-place editor of the selected row.
  void EditSelectedCaption();
  /// "Reset to default": after the question, the standard groups without
  /// the catch-all one; false when the user declined.
  bool ResetToDefault();
  /// Moves the current extension of the list from the selected group to
  /// pTarget's group (a drop on that row); false when nothing moved (no
  /// current extension, the same group, or the target has it already).
  bool MoveCurrentPatternTo(QTreeWidgetItem* pTarget);

  void SelectGroup(const std::string& pCaption);
  std::shared_ptr<IFileTypeGroup> SelectedGroup() const;

  QLineEdit* CaptionEdit() const { return fCaptionEdit; }
  QPushButton* AddButton() const { return fAddButton; }
  QPushButton* RemoveButton() const { return fRemoveButton; }
  QTreeWidget* Tree() const { return fTree; }
  TVellPatternManager* Extensions() const { return fExtensions; }
  /// The tree's context menu: "Edit Caption", "Edit Description", "Remove",
  /// "Reset to default".
  QMenu* TreeMenu() const { return fTreeMenu; }
  QAction* ResetToDefaultAction() const { return fResetAction; }
  TVellBalloonHint* SemicolonHint() const { return fSemicolonHint; }

  /// After every change of a group.
  std::function<void()> OnChange;
  /// Around in-place renaming (the dialog gives Enter and Escape to the
  /// editor meanwhile).
  std::function<void()> OnStartEditNode;
  std::function<void()> OnEndEditNode;
  /// Replaces the reset; empty: ResetToDefault (the dialog's own button and
  /// the menu item share the dialog's handler).
  std::function<void()> OnResetToDefault;

  // --- The questions and messages (tests answer them) ------------------------------
  /// Shows a message (information or error); default: a message dialog.
  std::function<void(const std::string& pMessage)> OnMessage;
  /// Asks whether an extension of another group goes into the selected one;
  /// default: the question with "Do not show again".
  std::function<bool(const std::string& pQuestion)> OnAskAssociation;
  /// Asks an OK / Cancel question (removing, resetting); default: a message
  /// dialog.
  std::function<bool(const std::string& pTitle, const std::string& pText)> OnConfirm;
  /// Asks for a text (the description); false: cancelled. Default: an input
  /// query titled with the application title.
  std::function<bool(const std::string& pPrompt, std::string& pValue)> OnQueryText;

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  class TCaptionDelegate;

  void Refresh(bool pRebuildTree);
  void LoadPatterns();
  void Message(const std::string& pText);
  bool Confirm(const std::string& pTitle, const std::string& pText);
  QTreeWidgetItem* AddNode(const std::shared_ptr<IFileTypeGroup>& pGroup);
  std::shared_ptr<IFileTypeGroup> GroupOf(const QTreeWidgetItem* pItem) const;
  void UpdateNodeIcon(QTreeWidgetItem* pItem);
  void UpdatePatternIcons();
  void UpdateActions();
  void ShowTreeMenu(const QPoint& pAt);

  std::unique_ptr<IFileTypeGroups> fGroups;
  QLineEdit* fCaptionEdit = nullptr;
  QPushButton* fAddButton = nullptr;
  QPushButton* fRemoveButton = nullptr;
  QTreeWidget* fTree = nullptr;
  QWidget* fButtonColumn = nullptr;
  TVellPatternManager* fExtensions = nullptr;
  TVellBalloonHint* fSemicolonHint = nullptr;
  QMenu* fTreeMenu = nullptr;
  QAction* fEditCaptionAction = nullptr;
  QAction* fEditDescriptionAction = nullptr;
  QAction* fRemoveAction = nullptr;
  QAction* fResetAction = nullptr;
  int fSelectedFileGroup = 0;
  bool fIsUpdating = false;
};

} // namespace norvane
