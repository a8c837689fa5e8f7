// The run's questions: the no-GUI answers and the program's dialogs.
#include "fileops/FileOperationQuestions.h"
#include "foundation/DestructiveConfirmation.h"
#include "presenters/views/ItemDialogs.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "services/Debug.h"
#include "settings/GlobalOptionsCommon.h"
#include "shellui/FileOperationPrompts.h"
#include "ui/Dialogs.h"

#include <mutex>

namespace norvane {
namespace {

// Guards the pointer only. Callers use the object after the lock is released, so calls into one
// questions object may overlap.
std::mutex gQuestionsLock;
std::shared_ptr<IFileOperationQuestions> gQuestions; // Guarded by gQuestionsLock.

/// A text shown as it is: the dialogs refuse texts that read like a printf
/// template ("%s "), which a file name may hold; a zero-width space after
/// the "%" keeps the name as the user sees it.
std::string Shown(std::string_view pText) {
  // "50%sale" gets the invisible character between "%" and "s", whereas "100% sure" and a "%" at
  // the end stay unchanged. The result is for display only: it may no longer equal the name on
  // disk and must not be used as a path.
  std::string text;
  for (size_t i = 0; i < pText.size(); ++i) {
    text += pText[i];
    if (pText[i] == '%' && i + 1 < pText.size() &&
        std::string_view("sSdD").find(pText[i + 1]) != std::string_view::npos)
      text += "\u200B";
  }
  return text;
}

} // namespace

// The answer an implementation gives unless it overrides this method; it opens no dialog and
// leaves the decision to the shared confirmation rule.
bool IFileOperationQuestions::DeletePermanently(const std::shared_ptr<IHierarchicalRoot>&,
                                                const THierarchicalObjects&) {
  return ConfirmDestructiveWithoutGui();
}

// All items go to the confirmation as one group under their root, and its answer holds for the
// whole group.
bool TDialogFileOperationQuestions::DeletePermanently(const std::shared_ptr<IHierarchicalRoot>& pRoot,
                                                      const THierarchicalObjects& pItems) {
  // The run asks only for roots without a trash.
  return TDSMDialog::ShowForceDeleteConfirmation(
      {{pRoot, pItems}}, [](const std::shared_ptr<IHierarchicalRoot>&) { return false; });
}

IFileOperationQuestions::TIgnoreAnswer TNoGuiFileOperationQuestions::IgnoreItem(std::string_view,
                                                                                std::string_view) {
  // Ignores this one item and not all, so the run goes on and later items are asked about again,
  // with the same answer.
  return TIgnoreAnswer::iaIgnore;
}
bool TNoGuiFileOperationQuestions::ContinueWithoutFile(std::string_view) {
  return true;
}
void TNoGuiFileOperationQuestions::FileInUse(bool, std::string_view, std::string_view) {}
IFileOperationQuestions::TUndoScriptAnswer
TNoGuiFileOperationQuestions::UndoScriptExists(std::string_view) {
  // Appending keeps the undo steps of earlier runs, which nobody is there to agree to lose.
  return TUndoScriptAnswer::uaAppend;
}

// Skipping leaves the existing file alone. TDialogFileOperationQuestions uses this same answer
// whenever it cannot ask, so a change here changes that class too.
TFileConflictAnswer TNoGuiFileOperationQuestions::ResolveConflict(const TFileConflict&) {
  TFileConflictAnswer answer;
  answer.Choice = TFileConflictChoice::fcSkip;
  return answer;
}

IFileOperationQuestions::TIgnoreAnswer
TDialogFileOperationQuestions::IgnoreItem(std::string_view pReason, std::string_view pTarget) {
  const std::string text =
      std::string(pReason) + "\r\n\"" + Shown(pTarget) + "\"\r\n\r\n" + "Ignore this file?";
  try {
    // Only the two Yes buttons ignore the file. Cancel, and any other result the dialog may
    // return, falls to the default label and cancels.
    switch (TDialog::Show(
        text, TVellDialogType::dtConfirmation,
        {TVellDialogButton::dbCancel, TVellDialogButton::dbYes, TVellDialogButton::dbYesToAll},
        TVellDialogResult::drYes)) {
    case TVellDialogResult::drYes:
      return TIgnoreAnswer::iaIgnore;
    case TVellDialogResult::drYesToAll:
      return TIgnoreAnswer::iaIgnoreAll;
    default:
      return TIgnoreAnswer::iaCancel;
    }
  } catch (const std::exception& e) {
    TDebug::Log(std::string("The file-operation question could not be shown: ") + e.what());
    // An exception must not stop the run, so the item is ignored as it would be without a GUI. It
    // is not iaIgnoreAll, so the next item tries the dialog again.
    return TIgnoreAnswer::iaIgnore;
  }
}

bool TDialogFileOperationQuestions::ContinueWithoutFile(std::string_view pMessage) {
  try {
    return TDialog::Show(Shown(pMessage) + "\r\n\r\nPress \"OK\" to continue.",
                         TVellDialogType::dtError,
                         {TVellDialogButton::dbOk, TVellDialogButton::dbCancel},
                         TVellDialogResult::drOk) == TVellDialogResult::drOk;
  } catch (const std::exception& e) {
    TDebug::Log(std::string("The file-operation question could not be shown: ") + e.what());
    // Same outcome as TNoGuiFileOperationQuestions: a failed dialog counts as consent to continue,
    // and the log keeps the reason.
    return true;
  }
}

void TDialogFileOperationQuestions::FileInUse(bool pLogFile, std::string_view pInitialName,
                                              std::string_view pCandidate) {
  try {
    // One whole text per kind of file, so that a translation can inflect it.
    const std::string text =
        pLogFile ? Translate("The log file \"{0}\" is being used by another process.\r\n"
                             "Information is written to \"{1}\"")
                 : Translate("The undo script file \"{0}\" is being used by another process.\r\n"
                             "Information is written to \"{1}\"");
    // The names are filled in after the translation, so the text that is looked up stays constant.
    // The result is not used, as this is a notice without a choice.
    TDialog::Show(
        Translate("File in use"), FormatPlaceholders(text, Shown(pInitialName), Shown(pCandidate)),
        TVellDialogType::dtInformation, {TVellDialogButton::dbOk}, TVellDialogResult::drOk);
  } catch (const std::exception& e) {
    TDebug::Log(std::string("The file-operation notice could not be shown: ") + e.what());
  }
}

IFileOperationQuestions::TUndoScriptAnswer
TDialogFileOperationQuestions::UndoScriptExists(std::string_view pName) {
  TTaskDialogProperties properties;
  properties.MessageTitle =
      FormatPlaceholders(Translate("A file named \"{0}\" already exists."), Shown(pName));
  properties.MessageText = Translate("Would you like to replace this file or append to it?");
  properties.IconType = TVellDialogIcon::diWarning;
  properties.CustomButtons().Add(Translate("Append"), Translate("Append to this file"),
                                 cAppendResult);
  properties.CustomButtons().Add(Translate("Replace"), Translate("Replace the existing file"),
                                 cReplaceResult);
  properties.CustomButtons().Add(Translate("&Cancel"), Translate("Cancel the current operation"),
                                 cCancelResult);
  // The default is the choice that loses nothing: appending keeps what the script already holds.
  properties.DefaultButton = cAppendResult;
  try {
    switch (TDialog::ShowTaskDialog(properties)) {
    case cAppendResult:
      return TUndoScriptAnswer::uaAppend;
    case cReplaceResult:
      return TUndoScriptAnswer::uaReplace;
    // Covers the Cancel button and every result that is neither Append nor Replace, so an
    // unexpected result never replaces the file.
    default:
      return TUndoScriptAnswer::uaCancel;
    }
  } catch (const std::exception& e) {
    TDebug::Log(std::string("The undo-script question could not be shown: ") + e.what());
    return TUndoScriptAnswer::uaAppend;
  }
}

TFileConflictAnswer TDialogFileOperationQuestions::ResolveConflict(const TFileConflict& pConflict) {
  // Without a user the dialog would give its default (replace): skip.
  if (TVELLCommonGlobalOptions::NoGUIMode())
    return TNoGuiFileOperationQuestions().ResolveConflict(pConflict);
  // The properties must stay in one local object: the check box state is read from it after the
  // dialog returns, together with the button result.
  TTaskDialogProperties properties = TVellFileOperationPrompts::ConflictQuestion(pConflict);
  try {
    const int result = TDialog::ShowTaskDialog(properties);
    return TVellFileOperationPrompts::ConflictAnswer(result, properties.CheckState);
  } catch (const std::exception& e) {
    // A question that cannot be asked overwrites nothing.
    TDebug::Log(std::string("The conflict question could not be shown: ") + e.what());
    return TNoGuiFileOperationQuestions().ResolveConflict(pConflict);
  }
}

std::shared_ptr<IFileOperationQuestions> GetFileOperationQuestions() {
  std::lock_guard lock(gQuestionsLock);
  // Created on first use, so a caller gets a working object even when none was set. The returned
  // shared pointer keeps that object alive if another thread sets a new one meanwhile.
  if (!gQuestions)
    gQuestions = std::make_shared<TNoGuiFileOperationQuestions>();
  return gQuestions;
}

void SetFileOperationQuestions(std::shared_ptr<IFileOperationQuestions> pQuestions) {
  std::lock_guard lock(gQuestionsLock);
  // A null pointer brings back the no-GUI answers at the next Get call. If this drops the last
  // reference to the previous object, its destructor runs under the lock and must not call Get or
  // Set, since the mutex is not recursive.
  gQuestions = std::move(pQuestions);
}

} // namespace norvane
