// The file-operation component's questions as the program's task dialogs.
#include "shellui/FileOperationPrompts.h"

#include "foundation/DateUtils.h"
#include "foundation/DestructiveConfirmation.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "services/Console.h"
#include "settings/GlobalOptionsCommon.h"
#include "shell/ColumnCatalogue.h"

#include <fmt/format.h>

namespace norvane {
namespace {

// Read again for each question instead of kept in a variable, so the three prompt methods below
// take the console or the dialog path by the mode at the moment they are called.
bool NoGui() {
  return TVELLCommonGlobalOptions::NoGUIMode();
}

/// A text shown as it is: the dialogs refuse texts that read like a printf
/// template ("%s ", "%d "), which a file name may hold; a zero-width space
/// after the "%" keeps the name as the user sees it.
std::string Shown(std::string_view pText) {
  // Works byte by byte, which is safe for UTF-8 because a "%" byte never occurs inside a
  // multi-byte character. "50%done" gets the invisible character between "%" and "d", while "50%
  // off" stays as it is. The result is for display only: it may differ from the real name, so it
  // must not be used as a path.
  std::string text;
  text.reserve(pText.size());
  for (size_t i = 0; i < pText.size(); ++i) {
    text += pText[i];
    if (pText[i] == '%' && i + 1 < pText.size()) {
      const char next = pText[i + 1];
      if (next == 's' || next == 'S' || next == 'd' || next == 'D')
        text += "\u200B";
    }
  }
  return text;
}

// The last component, also of a folder written with a trailing slash: "/home/docs/" gives "docs".
// A path without a slash comes back whole, and "/" gives an empty name.
std::string NameOf(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  const size_t slash = pPath.rfind('/');
  return std::string(slash == std::string_view::npos ? pPath : pPath.substr(slash + 1));
}

// The counterpart of NameOf: "/home/docs/" gives "/home". A lone name has no folder and gives an
// empty text.
std::string FolderOf(std::string_view pPath) {
  while (pPath.size() > 1 && pPath.back() == '/')
    pPath.remove_suffix(1);
  const size_t slash = pPath.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  // For "/docs" the only slash is at position 0, where cutting before it would leave nothing, so
  // the root is returned by name.
  return std::string(slash == 0 ? std::string_view("/") : pPath.substr(0, slash));
}

/// "12.5 KB, modified 16.12.2026 14:03" of one side of a conflict.
std::string Details(uint64_t pSize, int64_t pLastWrite) {
  // When the time yields no text, only the size is shown, so the line never ends in an empty
  // "modified".
  const std::string size = FormatFileSize(static_cast<int64_t>(pSize), false);
  const std::string date = TVellFileTime::FromInt64(pLastWrite).ToString(true);
  return date.empty() ? size : FormatPlaceholders(Translate("{0}, modified {1}"), size, date);
}

} // namespace

TTaskDialogProperties
TVellFileOperationPrompts::DeleteConfirmation(const std::vector<std::string>& pItems) {
  TTaskDialogProperties properties;
  properties.IconType = TVellDialogIcon::diWarning;
  properties.CommonButtons = {TVellDialogButton::dbYes, TVellDialogButton::dbNo};
  // What cannot be undone is never one Enter away.
  properties.DefaultButton = mrNo;
  if (pItems.size() == 1) {
    properties.DialogCaption = Translate("Delete Item");
    properties.MessageTitle =
        FormatPlaceholders(Translate("Are you sure you want to permanently delete \"{0}\"?"),
                           Shown(NameOf(pItems[0])));
    properties.MessageText =
        FormatPlaceholders(Translate("In folder: {0}"), Shown(FolderOf(pItems[0])));
    return properties;
  }
  properties.DialogCaption = Translate("Delete Multiple Items");
  properties.MessageTitle =
      FormatPlaceholders(Translate("Are you sure you want to permanently delete these {0} items?"),
                         static_cast<int64_t>(pItems.size()));
  std::string list;
  // At most cMaxListedPaths entries are written out: for 12 items the text holds 10 paths and then
  // "and 2 more". Full paths are used because items of different folders can share a name.
  for (size_t i = 0; i < pItems.size() && i < cMaxListedPaths; ++i) {
    if (!list.empty())
      list += "\n";
    list += Shown(pItems[i]);
  }
  if (pItems.size() > cMaxListedPaths)
    list += "\n" + FormatPlaceholders(Translate("and {0} more"),
                                      static_cast<int64_t>(pItems.size() - cMaxListedPaths));
  properties.MessageText = list + "\n\n" + Translate("This cannot be undone.");
  return properties;
}

TTaskDialogProperties TVellFileOperationPrompts::ConflictQuestion(const TFileConflict& pConflict) {
  // Only a move gets the moving texts; any other operation that meets a taken name is worded as a
  // copy.
  const bool move = pConflict.Operation == TVellOperationType::otMove;
  TTaskDialogProperties properties;
  properties.DialogCaption = Translate("Replace or Skip Files");
  properties.IconType = TVellDialogIcon::diQuestion;
  properties.MessageTitle =
      FormatPlaceholders(Translate("The destination already has a file named \"{0}\"."),
                         Shown(NameOf(pConflict.Target)));
  properties.MessageText = FormatPlaceholders(
      move ? Translate("Moving from {0} to {1}") : Translate("Copying from {0} to {1}"),
      Shown(FolderOf(pConflict.Source)), Shown(FolderOf(pConflict.Target)));
  // Each button carries one of the class's result constants, which ConflictAnswer turns back into
  // a choice. A button added here needs a case there, or pressing it cancels the run.
  IVellDialogCustomButtons& buttons = properties.CustomButtons();
  buttons.Add(Translate("&Replace the file in the destination"),
              FormatPlaceholders(Translate("The file coming: {0}"),
                                 Details(pConflict.SourceSize, pConflict.SourceLastWrite)),
              cReplaceResult);
  // Skipping keeps the file already there, so this button describes the target, whereas the
  // replace button describes the source.
  buttons.Add(Translate("&Skip this file"),
              FormatPlaceholders(Translate("The file kept: {0}"),
                                 Details(pConflict.TargetSize, pConflict.TargetLastWrite)),
              cSkipResult);
  // The name is the one the run put into the conflict; nothing is worked out or checked here.
  buttons.Add(Translate("&Keep both files"),
              FormatPlaceholders(move ? Translate("The file being moved will be named \"{0}\".")
                                      : Translate("The file being copied will be named \"{0}\"."),
                                 Shown(pConflict.KeepBothName)),
              cKeepBothResult);
  properties.CommonButtons = {TVellDialogButton::dbCancel};
  properties.CheckBoxMessage = Translate("&Do this for all conflicts");
  properties.DefaultButton = cReplaceResult;
  return properties;
}

TTaskDialogProperties TVellFileOperationPrompts::ErrorList(const TFileOperationResult& pResult) {
  TTaskDialogProperties properties;
  properties.DialogCaption = Translate("File Operation");
  properties.IconType = TVellDialogIcon::diError;
  properties.CommonButtons = {TVellDialogButton::dbClose};
  properties.DefaultButton = mrClose;
  // The report's first line is the title, the failed paths its text.
  const std::string report = pResult.ErrorReport();
  const size_t end = report.find('\n');
  properties.MessageTitle = Shown(report.substr(0, end));
  // The test for npos matters: npos + 1 wraps to 0, so a report of a single line would otherwise
  // appear as title and again as text.
  properties.MessageText = end == std::string::npos ? std::string() : Shown(report.substr(end + 1));
  return properties;
}

TFileConflictAnswer TVellFileOperationPrompts::ConflictAnswer(int pModalResult, bool pForAll) {
  TFileConflictAnswer answer;
  answer.ForAll = pForAll;
  switch (pModalResult) {
  case cReplaceResult:
    answer.Choice = TFileConflictChoice::fcReplace;
    break;
  case cSkipResult:
    answer.Choice = TFileConflictChoice::fcSkip;
    break;
  case cKeepBothResult:
    answer.Choice = TFileConflictChoice::fcKeepBoth;
    break;
  // Cancel, Escape and any unknown result end here. The check box is ignored, since a stopped run
  // has no later conflicts to apply the answer to.
  default:
    answer.Choice = TFileConflictChoice::fcCancel;
    answer.ForAll = false;
    break;
  }
  return answer;
}

bool TVellFileOperationPrompts::ConfirmDelete(const std::vector<std::string>& pItems) {
  if (NoGui())
    return ConfirmDestructiveWithoutGui();
  TTaskDialogProperties properties = DeleteConfirmation(pItems);
  try {
    // Only an explicit Yes lets the delete go ahead; any other way of closing the dialog counts as
    // a refusal.
    return TDialog::ShowTaskDialog(properties) == mrYes;
  } catch (const Exception& error) {
    // A question that cannot be asked is a no.
    DebugLog(fmt::format("The delete confirmation could not be shown: {}", error.what()));
    return false;
  }
}

TFileConflictAnswer TVellFileOperationPrompts::ResolveConflict(const TFileConflict& pConflict) {
  if (NoGui()) {
    TFileConflictAnswer answer;
    // A refusal becomes fcFail and not fcSkip, so the item shows up among the failures. ForAll
    // stays false, so each further conflict comes back here.
    answer.Choice = ConfirmDestructiveWithoutGui() ? TFileConflictChoice::fcReplace
                                                   : TFileConflictChoice::fcFail;
    return answer;
  }
  TTaskDialogProperties properties = ConflictQuestion(pConflict);
  try {
    const int result = TDialog::ShowTaskDialog(properties);
    // The check box state is read from the same properties object that was passed to the dialog,
    // and so only after the dialog has closed.
    return ConflictAnswer(result, properties.CheckState);
  } catch (const Exception& error) {
    DebugLog(fmt::format("The conflict question could not be shown: {}", error.what()));
    // The default answer is fcFail without ForAll: the existing file is left untouched and the
    // item fails as already existing.
    return {};
  }
}

void TVellFileOperationPrompts::ShowErrors(const TFileOperationResult& pResult) {
  const std::string report = pResult.ErrorReport();
  if (report.empty())
    return;
  if (NoGui()) {
    // The console gets the report unaltered, because Shown is needed only for dialog texts.
    TConsole::WriteError(report);
    return;
  }
  TTaskDialogProperties properties = ErrorList(pResult);
  try {
    TDialog::ShowTaskDialog(properties);
  } catch (const Exception& error) {
    // The report goes into the log along with the dialog's error, so the list of failed paths is
    // not lost.
    DebugLog(fmt::format("The failures of a file operation could not be shown: {} ({})",
                         error.what(), report));
  }
}

TFileOperationPromptsPtr CreateProgramFileOperationPrompts() {
  // The class has no data members, so separate instances behave alike and share nothing between
  // threads.
  return std::make_shared<TVellFileOperationPrompts>();
}

} // namespace norvane
