// The search-location strip: one path label per shown location with its
// check box, an add button, a "..." mark when the labels overflow, and the
// drop-down button that opens the location pop-up with the full location
// list. The list is the model (its checked items are the search's
// locations); the strip is a second view kept in step both ways. Labels can
// be selected (click, Ctrl, Shift, Ctrl+A), checked together (Space),
// removed (Delete, the remove button over the hovered label) and edited in
// place (F2, a click on the selected label). Files and folders dropped onto
// the strip become locations; a renamed folder takes its label and location
// along. The pinned variant keeps pinned locations in the strip even while
// unchecked.
//
// GUI thread only.
#pragma once

#include "platform/MountTable.h"
#include "services/Localization.h"
#include "shell/ShellChangeNotifier.h"
#include "shellui/DriveList.h"
#include "shellui/PathLabel.h"
#include "ui/Form.h"
#include "ui/Panel.h"

#include <QWidget>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

namespace norvane {

class TListViewCopy;
class TVellDropFiles;

/// A label of the strip: the location's path label (its check box, icon and
/// path, the item's menu, a double click opens the folder), and the strip's
/// own selection mark (apart from the box).
class TPathLabelEx : public TVellPathLabel {
  Q_OBJECT

public:
  TPathLabelEx(const std::string& pPath, QWidget* pParent);
  bool Selected() const { return fSelected; }
  void SetSelected(bool pValue);
  /// The box at the label's start (the right in a right-to-left strip).
  QCheckBox* CheckBox() const { return Checkbox(); }
  /// The width that shows the whole path at a height of pHeight; narrower,
  /// the path is shortened in the middle.
  int FullWidth(int pHeight) const;
  /// The text the label shows now.
  QString ShownText() const;

  /// The box changed, by a click or by SetChecked.
  std::function<void(TPathLabelEx& pSender)> OnLabelCheckStateChanged;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void keyReleaseEvent(QKeyEvent* pEvent) override;

private:
  bool fSelected = false;
};

/// The pop-up: the full location list, a drive list the owner fills (each
/// location with its check box, a pin column, its drive's size, free space
/// and free-space bar), a bar with "Browse and add path" and the manual
/// entry, and a context menu.
class TVellDriveListPopup : public TVellAutoHideForm {
  Q_OBJECT

public:
  explicit TVellDriveListPopup(QWidget* pOwner = nullptr);
  /// The location list: the model of the strip, whose checked entries are
  /// the search's locations.
  TVellDriveList& DriveList() const { return *fDriveList; }
  QMenu* ContextMenu() const { return fContextMenu; }
  QAction* RemoveFromDriveListAction() const { return fRemoveAction; }
  QAction* BrowseAndAddPathAction() const { return fBrowseAction; }
  /// Manual entry of a location ("&Add path"); its caption and hint
  /// follow the strip's LocalDrivesOnly.
  QAction* AddUNCPathAction() const { return fAddUNCPathAction; }
  /// "Import paths from file...".
  QAction* ImportPathsFromFileAction() const { return fImportFileAction; }
  /// "&Copy list to clipboard".
  /// "&Copy list to clipboard" (a list action over the location list).
  TListViewCopy* CopyListAction() const { return fCopyAction; }

  /// Lets the user choose a folder and adds it checked (removing it from
  /// the exclusion list first). A cancelled choice adds nothing.
  void BrowseForFolder();
  /// The chooser; by default the browse-for-folder dialog. Empty: cancelled.
  std::function<std::string(QWidget* pParent)> ChooseLocation;
  /// Puts the selected rows' paths on the exclusion list (deleting them).
  void RemoveSelected();
  /// The paths of the selected rows, top to bottom.
  std::vector<std::string> SelectedPaths() const;

  /// The text a manually entered location starts with ("//host/share", or
  /// "/" while only local drives are allowed).
  std::string NewItemCaption;
  /// Asks for a location, starting with NewItemCaption; empty: cancelled.
  /// By default an input dialog.
  std::function<std::string(QWidget* pParent, const std::string& pInitialText)> EnterPath;
  /// Adds a typed location; by default it is added checked (removed from
  /// the exclusion list first). The owner may take the text over (URLs).
  std::function<void(const std::string& pText)> AddTypedPath;
  /// The manual entry: EnterPath, then AddTypedPath for a text that is not
  /// empty and not the untouched NewItemCaption.
  void AddUNCPath();

  /// The file the import reads; empty: cancelled. By default the open
  /// dialog with all files, text and CSV (text preselected).
  std::function<std::string(QWidget* pParent)> ChooseImportFile;
  /// Adds every non-empty line of the text file unchecked (a leading "-"
  /// dropped), each taken off the exclusion list first, with the list's
  /// sorting off meanwhile. Answers how many locations the list gained; a
  /// file that cannot be read adds nothing (-1).
  int ImportPathsFromFile(const std::string& pFileName);
  /// Asks for a file (ChooseImportFile) and imports it.
  void ImportPathsFromChosenFile();

  /// The rows as the list shows them, its cells joined by pSeparator (and
  /// quoted as ListTextCell does), with a header line of the shown columns'
  /// captions: "Pinned" in the pin column, the entry's name, its figures.
  std::string ListAsText(std::string_view pSeparator = "\t", std::string_view pQuote = {},
                         bool pIncludeHeader = true) const;
  /// Puts the list on the clipboard (the copy action).
  void CopyListToClipboard();
  /// Sorts and repaints the list (after a change of the pins).
  void RefreshView();
  /// A double click on a row or Enter (the list's default command). Empty:
  /// the list opens the entries itself.
  std::function<void()> OnListActivated;

  bool Restricted() const { return fRestricted; }
  void SetRestricted(bool pValue);

protected:
  void showEvent(QShowEvent* pEvent) override;

private:
  /// Runs a dialog of the pop-up's commands with the pop-up out of its way
  /// (a pop-up that stays on top covers a dialog stacked below it), then
  /// opens the pop-up again, active, so that Escape closes it.
  std::string AsideForDialog(const std::function<std::string()>& pDialog);

  TVellDriveList* fDriveList = nullptr;
  QWidget* fBar = nullptr;
  QMenu* fContextMenu = nullptr;
  QAction* fRemoveAction = nullptr;
  QAction* fBrowseAction = nullptr;
  QAction* fAddUNCPathAction = nullptr;
  QAction* fImportFileAction = nullptr;
  TListViewCopy* fCopyAction = nullptr;
  bool fRestricted = false;
};

class TVellDriveListPanel : public TVellPopupPanel<TVellDriveListPopup> {
  Q_OBJECT

public:
  explicit TVellDriveListPanel(QWidget* pParent = nullptr);
  ~TVellDriveListPanel() override;

  /// The pop-up's location list, the model the strip follows.
  TVellDriveList& DriveList() const { return Popup()->DriveList(); }
  QMenu* DriveListPopupContextMenu() const { return Popup()->ContextMenu(); }
  /// Every added item gets a label, not only checked ones. Default false.
  bool AutoAdd = false;
  bool IsPopupShowing() const { return IsDroppedDown(); }

  /// Brings the labels in line with the list: every checked item has one,
  /// labels of vanished items go, unchecked items keep theirs.
  void RefreshPathLabels();
  /// Removes every label (each through DeletePathFromPanel).
  void Clear();
  /// Adds one location to the list (removed from the exclusion list first);
  /// with pShowUncheckedPathInPanel an unchecked one gets a label too.
  void AddPath(const std::string& pPath, bool pChecked, bool pShowUncheckedPathInPanel);
  /// Several locations in one batch: a leading "-" (one) adds unchecked;
  /// the labels are refreshed once at the end.
  void AddPaths(const std::vector<std::string>& pPaths, bool pAddUncheckedPathsToPanel);
  /// The paths whose label's box equals pChecked, in path order.
  std::vector<std::string> GetPathsInPanel(bool pChecked) const;
  /// Checks the file system root "/" when it can be read.
  void EnsurePathSelected();

  /// Only locations on local drives (local disks, removable and optical
  /// drives; not network mounts, RAM disks, bind mounts of a folder, URLs)
  /// may be added. Default false. Also sets the pop-up's manual entry.
  bool LocalDrivesOnly() const { return fLocalDrivesOnly; }
  void SetLocalDrivesOnly(bool pValue);
  /// Whether pPath lies on a local drive; by default IsLocalDrivePath over
  /// the machine's mount table. Tests give their own.
  std::function<bool(const std::string& pPath)> IsLocalDrive;
  /// A location refused by LocalDrivesOnly, once the list is initialised.
  std::function<void(const std::string& pPath)> OnLocalDrivesOnlyError;
  /// Removes the label of the same path (unchecking its location) and
  /// raises OnDeletePathFromPanel with the stored path.
  virtual void DeletePathFromPanel(const std::string& pPath);
  QToolButton* GetAddNewButton() const { return fAddNewButton; }

  /// The small remove button over the hovered label.
  QToolButton* RemovePathLabelButton() const { return fRemovePathLabelButton; }
  /// Shows the remove button at the right edge of the visible label whose
  /// hot area holds pCursor (panel coordinates), or hides it. The hot area
  /// leaves out the check box (the label's left 20 px) and reaches 10 px
  /// beyond the right edge, where the button stands. Called as the mouse
  /// moves over the strip.
  void UpdateRemoveButton(const QPoint& pCursor);
  /// The label the remove button would remove; nullptr while it is hidden.
  TPathLabelEx* RemoveButtonLabel() const;
  /// The remove button's click: unchecks the label's location and removes
  /// the label (DeletePathFromPanel).
  void RemoveHoveredLabel();

  /// The drop target of the strip: dropped files and folders are added
  /// checked (AddPaths). Only real paths count; items of the desktop's
  /// virtual folders are not copied anywhere to become locations.
  TVellDropFiles& DropFiles() const { return *fDropFiles; }

  /// A change the change notifier reports for a listed location. Ignored
  /// while a label is edited. A renamed folder (neFolderRename, pPath1 the
  /// old and pPath2 the new path) moves its location and label to the new
  /// path with its check state; drive and media changes refresh the label.
  /// OnDriveListShellNotification hears every change that is not ignored.
  void HandleShellNotification(TNotificationEvent pEvent, const std::string& pPath1,
                               const std::string& pPath2);

  void BeginUpdate() { ++fUpdateCount; }
  void EndUpdate();
  bool IsUpdating() const { return fUpdateCount > 0; }

  /// The label of a path; nullptr for none.
  TPathLabelEx* LabelOf(std::string_view pPath) const;
  /// What is wrong with a location and what to do, shown in its label's
  /// tip under the path (also for a label made later); "" clears it.
  void SetLocationProblem(const std::string& pPath, const std::string& pText);
  /// Marks a location whose file system is still being asked what it is
  /// (its label in italics, "Checking the location..." in its tip); false
  /// clears the mark.
  void SetLocationChecking(const std::string& pPath, bool pChecking);
  /// The location is marked as being checked.
  bool IsLocationChecking(const std::string& pPath) const;
  /// The labels in strip order.
  std::vector<TPathLabelEx*> Labels() const { return fFlow; }
  bool EllipsisVisible() const;
  /// The hint "<Click here to expand the list>" while the strip shows it
  /// (until the pop-up is first opened, where it fits beside the add
  /// button); empty otherwise.
  QString ExpandHint() const;
  QRect ExpandHintRect() const { return fExpandHintRect; }
  QLabel* Ellipsis() const { return fEllipsis; }
  /// How often the labels were refreshed (tests count batches).
  int RefreshCount() const { return fRefreshCount; }

  /// Starts the in-place edit of a label (F2, click on the selected label).
  void StartEdit(TPathLabelEx& pLabel);
  /// Commits an open edit with the editor's text (loss of focus, Enter,
  /// Escape).
  void CommitEdit();
  QLineEdit* PathEdit() const { return fPathEdit; }
  bool PathEditShowing() const { return fPathEditShowing; }

  std::function<void(TVellFileListItem& pItem, bool& pCanAdd)> OnDriveListAddItem;
  std::function<void(const std::string& pPath)> OnDriveListDeletion;
  std::function<void(int pItemIndex, const std::string& pPath, TVellSelectionState pState)>
      OnDriveListCheckStateChanged;
  std::function<void(const std::string& pPath)> OnDeletePathFromPanel;
  std::function<void(TNotificationEvent pEvent, const std::string& pPath1,
                     const std::string& pPath2)>
      OnDriveListShellNotification;
  std::function<void(const std::string& pPath)> OnBeforeEdit;
  /// Ends every edit that OnBeforeEdit began; pNewPath is empty when the
  /// edit removed the location.
  std::function<void(const std::string& pNewPath, const std::string& pOldPath)> OnAfterEdit;

protected:
  /// A new label, or nullptr when the path has one.
  TPathLabelEx* AddPathLabel(const std::string& pPath, bool pChecked);
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void leaveEvent(QEvent* pEvent) override;
  void Relayout();
  void PopupShowing() override;
  void DeselectAll();
  /// Moves the location and label of a renamed folder to pNewPath, in the
  /// check state they had; the pinned strip moves the pin along.
  virtual void RenameLocation(const std::string& pOldPath, const std::string& pNewPath);
  bool fDestroying = false;

private:
  void ListAddItem(TVellFileListItem& pItem, bool& pCanAdd);
  void ListCheckStateChanged(int pIndex, const std::string& pPath, TVellSelectionState pState);
  void LabelCheckStateChanged(TPathLabelEx& pLabel);
  /// A press at pPosition (label coordinates): true when it selected the
  /// label, false for one on the check box, which toggles it.
  bool LabelPressed(TPathLabelEx& pLabel, const QPoint& pPosition,
                    Qt::KeyboardModifiers pModifiers);
  void LabelClicked(TPathLabelEx& pLabel, Qt::KeyboardModifiers pModifiers);
  void LabelFocused(TPathLabelEx& pLabel, Qt::FocusReason pReason);
  /// Selects the labels from the one focused last to pLabel, both included.
  void SelectRange(TPathLabelEx& pLabel);
  bool LabelKeyPress(TPathLabelEx& pLabel, QKeyEvent* pEvent);
  int InsertionIndex(const std::string& pPath) const;

  std::map<std::string, TPathLabelEx*> fDriveListMapper;
  std::map<std::string, std::string> fLocationProblems;
  /// The locations SetLocationChecking marked.
  std::set<std::string> fCheckingLocations;
  void ApplyLocationTip(TPathLabelEx& pLabel) const;
  std::vector<TPathLabelEx*> fFlow;
  TPathLabelEx* fLastFocused = nullptr;
  QWidget* fContentPanel = nullptr;
  QToolButton* fAddNewButton = nullptr;
  QToolButton* fRemovePathLabelButton = nullptr;
  /// The label the remove button stands over; nullptr while it is hidden.
  TPathLabelEx* fRemoveButtonLabel = nullptr;
  TVellDropFiles* fDropFiles = nullptr; // A QObject child of the panel.
  QLabel* fEllipsis = nullptr;
  QLineEdit* fPathEdit = nullptr;
  bool fPathEditShowing = false;
  bool fLocalDrivesOnly = false;
  std::string fPathBeforeEdit;
  int fEditPosition = 0;
  bool fPopupHasBeenShown = false;
  QRect fExpandHintRect;
  /// The expand hint placed again for its text in a new language.
  std::unique_ptr<TLanguageChangeSubscription> fLanguageChange;
  int fUpdateCount = 0;
  int fRefreshCount = 0;
};

/// Whether pPath lies on a local drive among pDrives (the machine's real
/// mounts): the mount holding it (the longest mount point above it) is a
/// local disk, a removable or an optical drive and no bind mount of a
/// folder of a file system mounted elsewhere (the counterpart of a
/// substituted drive); a path under no listed mount counts as local, as a
/// drive without a root does. "vdisk:" images are judged by their file.
/// URLs, "//host/share" and other non-native texts are not local. Pure.
bool IsLocalDrivePath(std::string_view pPath, const std::vector<TDriveMount>& pDrives);

/// The strip the program creates: pinned locations keep their label while
/// unchecked, and sort first in the pop-up.
class TVellPinDriveListPanel : public TVellDriveListPanel {
  Q_OBJECT

public:
  explicit TVellPinDriveListPanel(QWidget* pParent = nullptr);

  /// The pinned paths, one entry per path, in case-insensitive order.
  const std::vector<std::string>& PinnedPaths() const { return fPinnedPaths; }
  bool IsPinned(std::string_view pPath) const;
  /// Pins or unpins the row of pPath (added unchecked first with
  /// pCreateIfNotExist); nothing without a row.
  void PinItem(const std::string& pPath, bool pDoPin, bool pCreateIfNotExist);
  /// PinItem for each path; pPaths may be PinnedPaths() itself.
  void PinItems(std::vector<std::string> pPaths, bool pDoPin, bool pCreateIfNotExist);
  void DeletePathFromPanel(const std::string& pPath) override;

  /// Whether the list shows its pin column (the first). Hidden, no pin
  /// marks show and clicks there pin nothing.
  bool PinColumnVisible() const;
  void SetPinColumnVisible(bool pValue);

  /// Before a pin or unpin; the handler may turn a pin into an unpin.
  std::function<void(const std::string& pPath, bool& pDoPin)> OnPinPath;

protected:
  void RenameLocation(const std::string& pOldPath, const std::string& pNewPath) override;

private:
  void PinRow(TVellFileListItem& pItem, bool pDoPin);
  void PinSelected(bool pDoPin);
  std::vector<std::string> fPinnedPaths;
};

} // namespace norvane
