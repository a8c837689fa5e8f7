// TMoveOptionsFrame: every option control of the file-operation dialog
// (fileops/MoveDialog.h) in one frame: the operation type, the destination
// with its browser, the collision rule and the other options, the log file
// and the undo script. The frame shows, hides, enables and fills its
// controls per operation type and converts them to and from a
// TFileOperationOptions record (Apply, AssignTo).
//
// Only shown and enabled option boxes count: a box that the operation type
// hides or that a rule disabled (keep the originals of a ZIP, a user without
// administrator rights) never adds its flag, whatever its check state.
//
// GUI thread only.
#pragma once

#include "foundation/IOFilesCopy.h"
#include "services/NetUrl.h"
#include "settings/FileOperationTypes.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

namespace norvane {

class TVellPathEdit;

class TMoveOptionsFrame : public QWidget {
  Q_OBJECT

public:
  explicit TMoveOptionsFrame(QWidget* pParent = nullptr);
  ~TMoveOptionsFrame() override;

  // --- Properties (read from and written to the controls) -------------------
  /// Raises EUnknownEnumException for compress, decompress and paste, and
  /// when reading finds no radio button checked.
  TFileOperationType MoveType() const;
  void SetMoveType(TFileOperationType pValue);
  std::string MovePath() const;
  void SetMovePath(std::string_view pValue);
  /// Built from the shown and enabled option boxes and the link type.
  TFileOperationFlags MoveFlags() const;
  /// ltNone while the shortcut box is unchecked, else ltShortCut (combo 0)
  /// or ltAuto (combo 1).
  TLinkType MoveLeaveLinkType() const;
  void SetMoveLeaveLinkType(TLinkType pValue);
  /// The combo's entries: Skip, Rename, Replace, Replace only older (the
  /// first four values) and Ask (AskIfExisting). A value the combo does not
  /// offer (RenameNewIfExisting, a damaged stored value) is shown as
  /// KeepExisting.
  TFileCollisionBehavior FileCollisionBehavior() const;
  void SetFileCollisionBehavior(TFileCollisionBehavior pValue);
  bool DeleteEmptyFoldersAfterMove() const;
  void SetDeleteEmptyFoldersAfterMove(bool pValue);
  bool KeepOriginalItemsAfterZip() const;
  void SetKeepOriginalItemsAfterZip(bool pValue);
  /// Only for a user with administrator rights.
  bool PreservePermissions() const;
  void SetPreservePermissions(bool pValue);
  bool PreserveTimestamps() const;
  void SetPreserveTimestamps(bool pValue);
  /// -1 while the structure box is unchecked.
  int PreserveDirectoryLevel() const;
  void SetPreserveDirectoryLevel(int pValue);
  std::string LogFile() const;
  void SetLogFile(std::string_view pValue);
  std::string UndoScript() const;
  void SetUndoScript(std::string_view pValue);

  /// Fills the controls from the record (the destination root and the
  /// original destination are not read).
  void Apply(const TFileOperationOptions& pFileOperationOptions);
  /// Writes the controls into the record. The destination keeps its user
  /// name and password (the run needs them); callers that store or log the
  /// record strip them (StripStoredCredentials).
  void AssignTo(TFileOperationOptions& pFileOperationOptions) const;
  /// False for "Delete items" and "No operation".
  bool DestinationPathNeeded() const;
  /// The caption (without "&") of a shown log or undo box that is checked
  /// while its file name is empty; empty when there is none.
  std::string CheckedBoxWithoutFileName() const;
  /// The options in effect that a remote source or target cannot honour,
  /// one caption each (without "&").
  std::vector<std::string> UnsupportedRemoteOptions() const;
  /// The destination as a URL record (credentials included).
  const TURL& DestinationURL() const { return fDestinationURL; }

  /// The default destination of a type before anything was stored: a folder
  /// (or archive) in the user's home, never in a shared temporary folder.
  static std::string DefaultDestination(TFileOperationType pType);

  // --- Hooks -----------------------------------------------------------------
  /// Whether the user may preserve permissions; default: the process's
  /// administrator rights.
  std::function<bool()> IsUserAnAdmin;
  /// The destination browser for Move, Copy and Zip; default: the
  /// registered IScanTargetBrowser, else a folder or file dialog. Returns
  /// an empty URL when cancelled.
  std::function<TURL(const TURL& pInitialURL)> BrowseDestination;

  // --- Controls (for the dialog and the tests) ---------------------------------
  QRadioButton* DeleteRadioButton() const { return fDelete; }
  QRadioButton* CopyRadioButton() const { return fCopy; }
  QRadioButton* MoveRadioButton() const { return fMove; }
  QRadioButton* ZipRadioButton() const { return fZip; }
  QRadioButton* ExecRadioButton() const { return fExec; }
  TVellPathEdit* PathEdit() const { return fPathEdit; }
  QComboBox* HandleExistingFilesComboBox() const { return fExisting; }
  QCheckBox* LeaveShortcutCheckbox() const { return fLeaveShortcut; }
  QComboBox* LeaveShortcutComboBox() const { return fLeaveShortcutKind; }
  QCheckBox* ZipKeepCheckBox() const { return fZipKeep; }
  QCheckBox* RecycleCheckBox() const { return fRecycle; }
  QCheckBox* DeleteEmptyFoldersCheckBox() const { return fDeleteEmpty; }
  QCheckBox* PreservePermissionsCheckBox() const { return fPermissions; }
  QCheckBox* PreserveTimeStampsCheckbox() const { return fTimestamps; }
  QCheckBox* PreserveDirStructureCheckBox() const { return fDirStructure; }
  QSpinBox* PreserveDirLevelSpinEdit() const { return fDirLevel; }
  QCheckBox* LogOperationsCheckBox() const { return fLog; }
  TVellPathEdit* LogFilePathEdit() const { return fLogPath; }
  QCheckBox* UndoScriptCheckBox() const { return fUndo; }
  TVellPathEdit* UndoScriptPathEdit() const { return fUndoPath; }
  QWidget* HandleExistingPanel() const { return fExistingRow; }
  QWidget* LeaveShortcutPanel() const { return fShortcutRow; }
  QWidget* PreserveDirLevelPanel() const { return fDirLevelRow; }
  QWidget* DestinationPanel() const { return fDestinationRow; }
  QWidget* UndoScriptPanel() const { return fUndoRow; }
  QGroupBox* MoveOptionsPanel() const { return fOptionsGroup; }
  QGroupBox* LoggingPanel() const { return fLoggingGroup; }

private:
  void MoveTypeRadioButtonClick();
  void UpdateControls();
  void LeaveShortcutRule();
  void DirectoryStructureRule();
  void DestinationChanged();
  void DestinationLeft();
  void Browse(bool& pAllowOpen);
  bool Admin() const;
  /// "MovePath", "ZipPath" or "ExecPath" of the checked type; empty for the
  /// others (Copy shares "MovePath" on reading only).
  std::string DestinationKey(bool pForWriting) const;

  QRadioButton *fDelete, *fCopy, *fMove, *fZip, *fExec, *fNoOperation;
  QWidget* fDestinationRow;
  TVellPathEdit* fPathEdit;
  QGroupBox* fOptionsGroup;
  QWidget* fExistingRow;
  QComboBox* fExisting;
  QWidget* fShortcutRow;
  QCheckBox* fLeaveShortcut;
  QComboBox* fLeaveShortcutKind;
  QCheckBox *fZipKeep, *fRecycle, *fDeleteEmpty, *fPermissions, *fTimestamps;
  QWidget* fDirLevelRow;
  QCheckBox* fDirStructure;
  QSpinBox* fDirLevel;
  QGroupBox* fLoggingGroup;
  QCheckBox* fLog;
  TVellPathEdit* fLogPath;
  QWidget* fUndoRow;
  QCheckBox* fUndo;
  TVellPathEdit* fUndoPath;
  TURL fDestinationURL;
};

/// pDestination without the user name and password of a URL (a plain path
/// unchanged): what the settings and logs may keep.
std::string StripStoredCredentials(std::string_view pDestination);

} // namespace norvane
