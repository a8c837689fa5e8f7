/*
 * Takes a list of names from the clipboard, filters it against the location list and the disk, and
 * adds what is left, with messages going to the caller's function or to modal dialogs.
 */
#include "app/ClipboardPathImport.h"

#include "shellui/DriveList.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"

#include <filesystem>
#include <fmt/printf.h>

namespace norvane {
namespace {

/// A file, folder, link (also a dangling one) or device of that name.
bool ObjectExists(const std::string& pPath) {
  // Passing an error code makes a failed query come back as a status instead of an exception, so
  // one bad name cannot end the import.
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(pPath, error));
}

void DefaultTell(TVellDialogType pType, const std::string& pText) {
  if (pType == TVellDialogType::dtError)
    TDialog::ShowError(pText, pType, TVellDialogButtons{TVellDialogButton::dbClose},
                       TVellDialogResult::drClose);
  else
    TDialog::Show(pText, pType, TVellDialogButtons{TVellDialogButton::dbOk},
                  TVellDialogResult::drOk);
}

} // namespace

int ImportPathsFromClipboard(TVellDriveList& pList, bool pChecked,
                             const std::function<void(const std::string& pPath)>& pOnPathAdded,
                             const TClipboardImportServices& pServices) {
  const auto tell = pServices.Tell ? pServices.Tell : DefaultTell;
  std::shared_ptr<IVellClipboard> clipboard =
      pServices.Clipboard ? pServices.Clipboard : GetClipboardWithRetry();
  if (!clipboard)
    return -1; // GetClipboardWithRetry told the user why.
  const std::vector<std::string> names = GetFileNamesFromClipboard(*clipboard);
  // Names that all turn out to be listed or missing do not end here; they reach the closing
  // message with 0.
  if (names.empty()) {
    tell(TVellDialogType::dtError, Translate(cNoClipboardPaths));
    return -1;
  }
  const int before = pList.ItemCount();
  for (const std::string& name : names) {
    // Looked up afresh for each name, so a path that is on the clipboard twice is skipped the
    // second time once it has been added.
    if (pList.Find(name) || !ObjectExists(name))
      continue;
    pList.ExcludeListRemove(name);
    if (pList.Add(name, pChecked) && pOnPathAdded)
      pOnPathAdded(name);
  }
  // Measured by list size, not by names read: three names, one already listed and one missing,
  // take a list of 4 to 5 and report 1.
  const int gained = pList.ItemCount() - before;
  tell(TVellDialogType::dtInformation, fmt::sprintf(Translate(cClipboardPathsImported), gained));
  return gained;
}

} // namespace norvane
