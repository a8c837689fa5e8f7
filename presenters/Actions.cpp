/*
 * Implements an action that carries a column and one that creates a portable installation.
 * Triggering the latter leads through ExecuteTarget to Run, which picks a folder, creates the
 * installation there and reports the success in a dialog. Each of the three outside steps goes
 * through a callback when one is set, and otherwise through the built-in browser, settings or
 * process call.
 */
#include "presenters/Actions.h"

#include "foundation/StringUtils.h"
#include "foundation/SystemProcess.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "shellui/Dialogs.h"
#include "ui/Dialogs.h"

namespace norvane {

TVellMetaDataAction::TVellMetaDataAction(QObject* pOwner)
    : TVellCustomAction(pOwner), fValue(MetaDataColumn(TViewType::vt_Allocated)) {}

TVellPortableAction::TVellPortableAction(QObject* pOwner) : TVellCustomAction(pOwner) {
  SetCaption("&Portable installation");
  SetHint("Copy the program to a folder or drive to run it from there.");
}

void TVellPortableAction::ExecuteTarget(QObject* pTarget) {
  (void)pTarget;
  Run();
}

bool TVellPortableAction::Run() {
  std::optional<std::string> folder;
  if (OnChooseFolder) {
    folder = OnChooseFolder();
  } else {
    TVellBrowseForFolder browser;
    browser.Title = TLocalization::TranslateText("Select removable device for portable installation ...");
    TVellBrowseFlags options = browser.Options();
    options.Include(TVellBrowseFlag::bfNewDialogStyle);
    options.Include(TVellBrowseFlag::bfFileSystemOnly);
    browser.SetOptions(options);
    if (browser.Execute())
      folder = browser.Path();
  }
  // An empty path counts as a cancel, so OnCreate never sees one.
  if (!folder || folder->empty())
    return false;
  const bool created = OnCreate ? OnCreate(*folder)
                                : TVELLDiskSpaceGlobalOptions::Instance().CreatePortableInstance(*folder);
  // Nothing is shown from here on failure; the caller learns of it only through the result.
  if (!created)
    return false;
  TTaskDialogProperties dialog = TTaskDialogProperties::Minimal(
      TLocalization::TranslateText("Created Portable Installation"),
      FormatPlaceholders1(
          TLocalization::TranslateText("Successfully created Portable Installation at \"{0}\"."),
          *folder));
  dialog.IconType = TVellDialogIcon::diInformation;
  dialog.CustomButtons().Add(TLocalization::TranslateText("Continue"), cContinue);
  dialog.CustomButtons().Add(
      TLocalization::TranslateText("Open"),
      TLocalization::TranslateText("Opens the location of the Portable Installation in File Explorer"),
      cOpen);
  dialog.DefaultButton = cContinue;
  // Any answer but cOpen, closing the dialog included, just skips the opening. The installation
  // exists by now, so the result stays true either way.
  if (TDialog::ShowTaskDialog(dialog) == cOpen) {
    if (OnOpenFolder)
      OnOpenFolder(*folder);
    else
      TProcess::Start(*folder, {}, false, {}, false, "open");
  }
  return true;
}

} // namespace norvane
