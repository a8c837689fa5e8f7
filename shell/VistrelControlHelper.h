// What the shell controls share of the file manager's behaviour without
// drawing anything: the file manager's settings (info tips, single click,
// extensions, navigation pane), the rename rules with hidden extensions,
// attribute letters, the text of property values, drop effects, the
// auto-completion options and the scaling of pixel sizes. The parts that
// touch widgets (fonts, themes, drag images, menus) live with the Qt controls.
//
// The settings live where the program's other registry-shaped settings live
// (platform/Registry, the user's hive), under the file manager's own key
// names; where nothing is stored the Linux desktop's usual behaviour holds:
// info tips on, double click, extensions shown.
#pragma once

#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "platform/Registry.h"
#include "shell/ShellTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Whether a control shows file-name extensions.
enum class TVellFileNameFormat : uint8_t {
  Auto,              ///< As the file manager's setting says.
  IncludeExtensions, ///< Always.
  ExcludeExtensions  ///< Never.
};
std::string_view EnumTypeName(TVellFileNameFormat);
std::string_view EnumIdentifier(TVellFileNameFormat pValue);

/// What a drop does.
enum class TVellDropEffect : uint8_t { deDefault, deCopy, deMove, deLink, deNone };
std::string_view EnumTypeName(TVellDropEffect);
std::string_view EnumIdentifier(TVellDropEffect pValue);
using TVellDropEffects = TEnumSet<TVellDropEffect>;

/// The drop-effect bits (1 copy, 2 move, 4 link) as an effect: 0 deNone, 1
/// deCopy, 2 deMove, 4 deLink, anything else deDefault. Pure.
TVellDropEffect DropEffectFromIndex(uint32_t pEffect);
/// deDefault and deCopy 1, deMove 2, deLink 4, deNone 0. Pure.
uint32_t DropEffectToDropEffectMask(TVellDropEffect pEffect);
/// The bits of a set: deDefault anywhere gives 7 at once (checked from the
/// lowest member up), deNone gives 0, otherwise the OR of the members. Pure.
uint32_t DropEffectsToMask(TVellDropEffects pEffects);
/// The set a drop-effect property takes when pNew is written over
/// pCurrent: deNone, then deDefault, stand alone: one that pNew brings in
/// replaces everything; one that both hold is dropped from pNew, unless it
/// is all pNew holds (writing the same value again changes nothing). Pure.
void NormalizeDropEffects(TVellDropEffects& pCurrent, TVellDropEffects pNew);

/// What auto-completion of a path field offers.
enum class TVellShellAutoCompleteOption : uint8_t {
  acoFileSystem,
  acoFolderOnly,
  acoURL,
  acoVirtualNameSpace
};
std::string_view EnumTypeName(TVellShellAutoCompleteOption);
std::string_view EnumIdentifier(TVellShellAutoCompleteOption pValue);
using TVellShellAutoCompleteOptions = TEnumSet<TVellShellAutoCompleteOption>;

class IItemIdList;
class IItemIdListCollection;
class ICancellationIndicator;

/// Where a shell command came from.
enum class TCommandSource : uint8_t { Call, Keyboard, ContextMenu };
std::string_view EnumTypeName(TCommandSource);
std::string_view EnumIdentifier(TCommandSource pValue);

/// What a handler learns before a shell command runs, and its veto.
struct TBeforeCommandEventArgs {
  TShellCommand fCommand;
  std::shared_ptr<IItemIdListCollection> fItems;
  TCommandSource fCommandSource = TCommandSource::Call;
  /// Set by the handler to refuse the command.
  bool fCancel = false;

  static TBeforeCommandEventArgs Create(TShellCommand pCommand,
                                        std::shared_ptr<IItemIdListCollection> pItems,
                                        TCommandSource pCommandSource) {
    return {std::move(pCommand), std::move(pItems), pCommandSource, false};
  }
};

/// Asked before a shell command runs; may set fCancel.
using TBeforeCommandFunc = std::function<bool(TBeforeCommandEventArgs& pArgs)>;

/// The file manager's navigation-pane setting "show all folders"; a program
/// may install another rule (TShellControlHelper::SetExplorerSettings).
class TExplorerSettings {
public:
  virtual ~TExplorerSettings() = default;
  /// HKCU ...\Explorer\Advanced\NavPaneShowAllFolders = 1.
  virtual bool ShellShowAllFolders() const;
};

/// The shared helpers. Stateless apart from the installed settings rule;
/// thread-safe.
struct TShellControlHelper {
  /// The key of the file manager's own settings.
  static constexpr std::string_view cAdvancedKey =
      "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

  /// Installs the settings rule (nullptr: TExplorerSettings again).
  static void SetExplorerSettings(std::shared_ptr<const TExplorerSettings> pSettings);

  /// A registry value by "key\value name": a string as text, a 32-bit number
  /// as integer, Null for a missing key or value, empty for another type.
  static TVariant GetRegistryValue(std::string_view pRegistryPath,
                                   HKEY pRootKey = HKEY_CURRENT_USER);
  /// True unless the value is Null, empty, a number 0 or an empty text.
  static bool VarNotNull(const TVariant& pValue);

  /// Info tips over items: ShowInfoTip (default on).
  static bool ShellShowInfoTip();
  /// Items open with one click: SingleClick = 1 (default: double click).
  static bool ShellSingleClickActivate();
  /// Extensions of known file types are shown: unless HideFileExt = 1.
  static bool ShellShowExtensions();
  /// The installed rule's answer.
  static bool ShellShowAllFolders();
  /// NavPaneExpandToCurrentFolder = 1.
  static bool ShellExpandToCurrentFolder();
  /// The system-version branches of the file manager: here, a system older
  /// than Windows 8 (no Windows version applies), favourites and libraries
  /// are shown and no pinned name-space folder exists.
  static bool ShellShowFavorites();
  static bool ShellShowLibraries();
  static bool ShellShowNamespace(const TGuid& pFolderClassGuid);
  static bool ShellShowOneDrive();

  /// IncludeExtensions true, ExcludeExtensions false, Auto the file
  /// manager's setting.
  static bool ControlShowsExtensions(TVellFileNameFormat pFormat);
  /// The name to give an item renamed from pOldName to pNewName in a
  /// control that shows (or hides) extensions: a hidden extension is kept
  /// when the new name has none, and a ".lnk" or ".desktop" link keeps its
  /// extension whatever the user typed.
  static std::string PrepareForRename(std::string_view pOldName, std::string_view pNewName,
                                      bool pControlShowsExtensions);
  /// The attribute letters R H S D A C L O I of the bits present (0x1, 0x2,
  /// 0x4, 0x10, 0x20, 0x800, 0x400, 0x1000, 0x2000), empty for 0xFFFFFFFF.
  static std::string AttributesToString(uint32_t pAttributes);
  /// A value as column text: empty for Null and empty; the dates of
  /// WriteTime, CreateTime, AccessTime and ItemDate as plain text, every
  /// other column as its display text; empty when it does not convert.
  static std::string VariantToString(const TVariant& pValue, const TShellColumnId& pColumnId);
  /// pPixels at 96 dpi scaled to pDpi (MulDiv rounding), never below pPixels.
  static int ScaledPixels(int pPixels, int pDpi);
  /// The completion flags of the options: without options completion is
  /// switched off (0xA0000047); otherwise 0x8 (tab) and per option 0x1, 0x20,
  /// 0x6, 0x40. The path field applies them.
  static uint32_t AutoCompleteFlags(TVellShellAutoCompleteOptions pOptions);

  /// The name a control shows for an item. With pShellNames: the in-folder
  /// display name for Auto and for folders that are no files, else the
  /// address-bar name, without its extension for ExcludeExtensions;
  /// EInvalidArgumentValue "pItemIdList is nil or invalid" for no item or an
  /// invalid one. Without: the item's Name, or its in-folder display name
  /// when that is empty.
  static std::string GetDisplayName(const std::shared_ptr<IItemIdList>& pItemIdList,
                                    TVellFileNameFormat pFileNameFormat, bool pShellNames);
  /// Whether the command may run on the items: true without a handler;
  /// else the handler sees the command, the items (relative items made
  /// absolute against the collection's base folder) and the source, and
  /// the command runs unless it set fCancel.
  static bool DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand,
                                   const TShellCommand& pCommand,
                                   const std::shared_ptr<IItemIdListCollection>& pItems,
                                   TCommandSource pSource);
  static bool DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand, std::string_view pVerb,
                                   const std::shared_ptr<IItemIdListCollection>& pItems,
                                   TCommandSource pSource);
  static bool DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand,
                                   const TShellCommand& pCommand,
                                   const std::shared_ptr<IItemIdList>& pItem,
                                   TCommandSource pSource);
  static bool DoBeforeShellCommand(const TBeforeCommandFunc& pBeforeCommand, std::string_view pVerb,
                                   const std::shared_ptr<IItemIdList>& pItem,
                                   TCommandSource pSource);

  /// Opens the folder and asks for its first item, so that a location that
  /// needs a log-on asks for it: 0 when that works, 3 (ERROR_PATH_NOT_FOUND)
  /// when the folder cannot be listed; other failures pass through. With
  /// pInteractive the engine shows its error messages. Blocking.
  static int32_t Authenticate(std::string_view pPath, bool pInteractive);
  /// Whether a control lists the folder in the background: never for no
  /// item or an invalid one; always for a "search-ms:" folder; otherwise
  /// for a slow item (IItemIdList::IsSlow) whose probe says so: a worker
  /// lists up to 101 items of it and answers true when they took more than
  /// 9 ms each on average (false for an empty folder or one that cannot be
  /// listed). A probe that has not answered within pProbeWaitMs (or was
  /// cancelled through pCancellationToken) counts as slow. Blocking for up
  /// to pProbeWaitMs.
  static bool
  ShouldEnumerateAsync(const std::shared_ptr<IItemIdList>& pFolderIdList,
                       const std::shared_ptr<ICancellationIndicator>& pCancellationToken,
                       uint64_t pProbeWaitMs = 1000);
};

} // namespace norvane
