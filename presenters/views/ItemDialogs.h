// TDSMDialog: the dialogs the result views show around items — the
// confirmations before deleting, the warning before touching system folders,
// a window that lists items (scan and file-operation errors), error messages
// about paths, and the export settings carried into and out of the save
// dialog. Class operations only.
//
// Without a user interface (no-GUI mode) nothing destructive is confirmed by
// itself: a script or test that means to delete says so with
// SetConfirmDestructiveWithoutGui.
#pragma once

#include "model/ModelRecords.h"
#include "settings/FileOperationTypes.h"
#include "shell/ShellTypes.h"
#include "ui/Dialogs.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Whether a root can run a shell command on its items (a root without it
/// counts as able to). Roots offer it when some command is not theirs,
/// such as deleting to the trash.
class IRootCommandSupport {
public:
  static constexpr TGuid IID{"{5E0C7C0E-3C79-4B8D-9C1B-1E44B4A5C1D2}"};
  virtual ~IRootCommandSupport() = default;
  virtual bool SupportsCommand(TShellAction pAction) = 0;
};

/// What keeps the items that its last scan could not process, each with
/// its error (an index root does). ScanErrorsOf finds it for a root.
class IScanErrorProvider {
public:
  static constexpr TGuid IID{"{D8D66525-D4DC-4327-8842-396649577BBD}"};
  virtual ~IScanErrorProvider() = default;
  /// A copy of the errors of the last scan. Thread-safe.
  virtual THierarchicalObjects GetScanErrors() = 0;
};

/// Whether pPath or a folder above it is one the system needs: the folders
/// of the operating system's programs, libraries and configuration, the
/// top folders of the file system themselves, and what
/// TPath::IsSystemCriticalFolder names. Pure.
bool IsInSystemCriticalFolder(std::string_view pPath);

class TDSMDialog {
public:
  TDSMDialog() = delete;

  /// Remembered do-not-ask-again answer of the system-folder warning.
  static constexpr std::string_view cSystemFolderWarningID =
      "{EC4BDF42-95FE-4833-ADB0-2586A0918E1B}";
  /// Presenter id of the list in the item-list window.
  static constexpr TGuid cItemListPresenterID{"{0317B356-D0A6-4EED-9BDA-DC2C92DDE950}"};
  /// Most critical paths named in the system-folder warning.
  static constexpr int cMaxCriticalPathsListed = 10;

  /// What the confirmations answer without a user interface (false unless
  /// set: nothing is deleted or overwritten unasked). Thread-safe.
  static void SetConfirmDestructiveWithoutGui(bool pValue);
  static bool ConfirmDestructiveWithoutGui();

  /// The questions before a shell command on items: for a deletion the
  /// system-folder warning, then the delete question; true to go on.
  /// Other commands ask nothing here. GUI thread.
  static bool ConfirmShellCommand(const THierarchicalObjects& pItems,
                                  const TShellCommand& pCommand);

  /// "Are you sure you want to Delete "name"?" and its forms, with the note
  /// of DeleteConfirmationNote below; true only for Yes. The permanent form
  /// has "No" as its default button, so a stray Enter deletes nothing. GUI
  /// thread.
  static bool ShowDeleteConfirmation(const THierarchicalObjects& pSource, bool pNoUndo);
  /// The question of ShowDeleteConfirmation. Pure apart from translation.
  static std::string DeleteConfirmationText(const THierarchicalObjects& pSource, bool pNoUndo);
  /// What the plain delete does with the items: they go to the trash (a
  /// location without one is asked about before anything is deleted for
  /// good); empty for the permanent one, whose question says it. Pure apart
  /// from translation.
  static std::string DeleteConfirmationNote(const THierarchicalObjects& pSource, bool pNoUndo);

  using TItemsByRoot = std::map<std::shared_ptr<IHierarchicalRoot>, THierarchicalObjects>;
  /// Asks once whether to remove items from the disk when one of their
  /// roots cannot delete to the trash (pCanRecycle false for it; by default
  /// the root's IRootCommandSupport tells); true without a dialog when all
  /// can. Cancel is the default button. GUI thread.
  using TCanRecycle = std::function<bool(const std::shared_ptr<IHierarchicalRoot>& pRoot)>;
  static bool ShowForceDeleteConfirmation(const TItemsByRoot& pSource,
                                          const TCanRecycle& pCanRecycle = {});

  /// Warns before pOperation touches items (of local roots) in or below a
  /// system-critical folder; true without a dialog when none is. GUI
  /// thread.
  static bool WarnForSystemFolders(const THierarchicalObjects& pHierarchicalObjects,
                                   TFileOperationType pOperation);
  /// The message and title of that warning; empty message when no item is
  /// critical. Pure apart from translation.
  struct TSystemFolderWarning {
    std::string Message;
    std::string Title;
    int CriticalCount = 0;
  };
  static TSystemFolderWarning SystemFolderWarning(const THierarchicalObjects& pHierarchicalObjects,
                                                  TFileOperationType pOperation);

  /// Shows the paths that could not be accessed; drNone without a dialog
  /// for no paths. GUI thread.
  static TVellDialogResult ShowPathsNotFoundError(const std::vector<std::string>& pPaths);
  /// An error about a path: "Path "p": message" unless the message names
  /// the path already. GUI thread.
  static TVellDialogResult ShowErrorMessage(std::string_view pMessage, std::string_view pPath,
                                            TVellDialogButtons pDialogButtons);
  static std::string ErrorMessageText(std::string_view pMessage, std::string_view pPath);

  /// Shows the errors of a file operation or scan (path and error columns).
  /// Any thread: off the GUI thread the window is queued there and the
  /// caller goes on; the items stay referenced until it has closed.
  static void ShowErrors(const THierarchicalObjects& pPathErrors, std::string_view pMessageText,
                         std::string_view pTitle = {});
  /// The errors of pRoot's last scan, under "Errors detected within the
  /// last scan.". Any thread, as the form above.
  static void ShowErrors(IScanErrorProvider& pRoot);
  /// The scan errors of a root: the root itself when it keeps them, the
  /// fill errors of an index root; nullptr for a root without either.
  static std::shared_ptr<IScanErrorProvider>
  ScanErrorsOf(const std::shared_ptr<IHierarchicalRoot>& pRoot);
  /// Where ShowErrors and ShowHierarchicalObjects show their window (tests
  /// install a recorder; empty restores the window). Any thread.
  using TItemListShower = std::function<void(
      const THierarchicalObjects& pItems, const std::vector<TShellColumnId>& pColumns,
      const std::string& pMessageText, const std::string& pTitle)>;
  static void SetItemListShower(TItemListShower pShower);
  /// The item-list window. Any thread, as ShowErrors.
  static void ShowHierarchicalObjects(const THierarchicalObjects& pHierarchicalObjects,
                                      const std::vector<TShellColumnId>& pColumns,
                                      std::string_view pMessageText, std::string_view pTitle);

  /// Prepares the save dialog of an export for pMediaTypes from the
  /// settings; ExtractGlobalSettings stores the user's choices back.
  static void AssignGlobalSettings(TVellSaveDialogProperties& pDialogProperties,
                                   TMediaTypes pMediaTypes);
  static void ExtractGlobalSettings(const TVellSaveDialogProperties& pDialogProperties,
                                    TMediaTypes pMediaTypes);
};

} // namespace norvane
