// The questions a file-operation run asks while it is prepared: an item that
// cannot go where it is sent (its own place, or a folder into itself), a log
// or undo script that cannot be created, a log or undo script that another
// process holds ("File in use"), an undo script that already exists
// (append, replace or cancel), and, for the collision rule AskIfExisting, a
// file whose name is taken at the destination (replace, skip, keep both,
// with "for all"; the conflict question of shellui's prompts).
//
// The engine asks through the installed questions. Until the program
// installs its dialogs (TDialogFileOperationQuestions, which the main window
// installs), the answers are those of a run without user interface: skip the
// item, go on without the file, append to an existing script, skip a file
// whose name is taken, delete for good nothing that could not go to a trash
// unless destructive runs were switched on. Thread-safe;
// the dialogs are shown on the GUI thread while the run's worker waits.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/ModelRecords.h"
#include "shellui/FileOperation.h"

#include <memory>
#include <string>
#include <string_view>

namespace norvane {

class IFileOperationQuestions {
public:
  /// The answer to "Ignore this file?".
  enum class TIgnoreAnswer : uint8_t { iaIgnore, iaIgnoreAll, iaCancel };
  /// The answer to an existing undo script.
  enum class TUndoScriptAnswer : uint8_t { uaAppend, uaReplace, uaCancel };

  virtual ~IFileOperationQuestions() = default;
  /// pReason is the first line ("Source and destination file are equal."),
  /// pTarget the item's target path.
  virtual TIgnoreAnswer IgnoreItem(std::string_view pReason, std::string_view pTarget) = 0;
  /// The log or undo script could not be made (pMessage says which and
  /// why); true: the run goes on without it, false: the run stops.
  virtual bool ContinueWithoutFile(std::string_view pMessage) = 0;
  /// The log (pLogFile) or undo script at pInitialName is used by another
  /// process, so the run writes pCandidate instead. Only informs.
  virtual void FileInUse(bool pLogFile, std::string_view pInitialName,
                         std::string_view pCandidate) = 0;
  /// An undo script already exists at pName.
  virtual TUndoScriptAnswer UndoScriptExists(std::string_view pName) = 0;
  /// A file's name is taken at the destination and the collision rule is
  /// AskIfExisting. Asked while the run holds the target, so the answer is
  /// carried out before anyone else writes there. fcCancel (and fcFail)
  /// stop the run.
  virtual TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) = 0;
  /// A delete to the trash holds pItems of pRoot, whose operations have no
  /// trash: whether they are removed from the disk for good. false stops
  /// the run before anything is deleted. Asked once per such root. The
  /// default is the no-GUI answer: only when destructive runs were switched
  /// on (SetConfirmDestructiveWithoutGui).
  virtual bool DeletePermanently(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                 const THierarchicalObjects& pItems);
};

/// The answers of a run without user interface (see above).
class TNoGuiFileOperationQuestions : public IFileOperationQuestions {
public:
  TIgnoreAnswer IgnoreItem(std::string_view pReason, std::string_view pTarget) override;
  bool ContinueWithoutFile(std::string_view pMessage) override;
  void FileInUse(bool pLogFile, std::string_view pInitialName,
                 std::string_view pCandidate) override;
  TUndoScriptAnswer UndoScriptExists(std::string_view pName) override;
  /// fcSkip: nothing is overwritten without a user.
  TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) override;
};

/// The program's dialogs (ui/Dialogs.h). Without a user interface each
/// dialog gives its default answer, which is the no-GUI answer above.
class TDialogFileOperationQuestions : public IFileOperationQuestions {
public:
  /// The modal results of the undo-script question's buttons.
  static constexpr int cReplaceResult = 100;
  static constexpr int cAppendResult = 101;
  static constexpr int cCancelResult = 102;

  TIgnoreAnswer IgnoreItem(std::string_view pReason, std::string_view pTarget) override;
  bool ContinueWithoutFile(std::string_view pMessage) override;
  void FileInUse(bool pLogFile, std::string_view pInitialName,
                 std::string_view pCandidate) override;
  TUndoScriptAnswer UndoScriptExists(std::string_view pName) override;
  /// The conflict question of TVellFileOperationPrompts; in no-GUI mode the
  /// no-GUI answer without a dialog.
  TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) override;
  /// TDSMDialog::ShowForceDeleteConfirmation for the root.
  bool DeletePermanently(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                         const THierarchicalObjects& pItems) override;
};

/// The installed questions (never null). Thread-safe.
std::shared_ptr<IFileOperationQuestions> GetFileOperationQuestions();
/// Installs pQuestions (nullptr: the no-GUI answers again). Thread-safe.
void SetFileOperationQuestions(std::shared_ptr<IFileOperationQuestions> pQuestions);

} // namespace norvane
