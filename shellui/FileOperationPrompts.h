// The program's own questions of the file-operation component: the
// confirmation before a permanent delete, the question when a name is taken
// at the destination (replace, skip, keep both, with "for all"), and the list
// of failures at the end. They are task dialogs of ui/ (TDialog), shown on
// the GUI thread also for a run on a worker, which waits for the answer.
//
// Without a user interface nothing is shown and nothing destructive happens
// by itself: a permanent delete goes ahead and a taken name is replaced only
// when the start switch CONFIRM_DESTRUCTIVE says so
// (foundation/DestructiveConfirmation.h); otherwise the delete is cancelled
// and the taken name is reported as a failure. The failures are written to
// the error output.
#pragma once

#include "shellui/FileOperation.h"
#include "ui/Dialogs.h"

#include <string>
#include <vector>

namespace norvane {

class TVellFileOperationPrompts : public IFileOperationPrompts {
public:
  /// The modal results of the conflict question's three choices.
  static constexpr int cReplaceResult = 100;
  static constexpr int cSkipResult = 101;
  static constexpr int cKeepBothResult = 102;
  /// Most paths a delete confirmation names; the rest are counted.
  static constexpr size_t cMaxListedPaths = 10;

  bool ConfirmDelete(const std::vector<std::string>& pItems) override;
  TFileConflictAnswer ResolveConflict(const TFileConflict& pConflict) override;
  void ShowErrors(const TFileOperationResult& pResult) override;

  /// The dialogs as they are shown (for the tests and the demo). Pure apart
  /// from translation and reading the locale's formats.
  static TTaskDialogProperties DeleteConfirmation(const std::vector<std::string>& pItems);
  static TTaskDialogProperties ConflictQuestion(const TFileConflict& pConflict);
  static TTaskDialogProperties ErrorList(const TFileOperationResult& pResult);
  /// The answer of a conflict question closed with pModalResult (Escape and
  /// Cancel: fcCancel).
  static TFileConflictAnswer ConflictAnswer(int pModalResult, bool pForAll);
};

/// A new instance of the program's prompts (what GetFileOperationPrompts
/// gives when none is installed). Thread-safe.
TFileOperationPromptsPtr CreateProgramFileOperationPrompts();

} // namespace norvane
