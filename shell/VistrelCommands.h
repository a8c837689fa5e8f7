// The command half of the shell layer on the Linux desktop: the context menu
// of selected files (the program's own verbs and "Open with" from the
// desktop's associations) as a menu model that the Qt controls show, and
// carrying out a verb on paths. Programs are started from argument vectors
// by absolute path (platform/Process.h), never through a shell line; nothing
// runs unless a user chose it. A chosen command is found again by its verb,
// never by its caption, so two entries of the same name cannot be mixed up;
// a read-only view allows only the verbs that change nothing.
#pragma once

#include "shell/MimeApps.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One entry of a context menu.
struct TShellMenuItem {
  /// What the entry does: a verb of TShellActionHelper ("open", "copypath",
  /// "cmd", ...) or "openwith:" and a desktop file id. Empty for a
  /// separator or a submenu.
  std::string Verb;
  /// The caption with its accelerator ("&Open").
  std::string Caption;
  /// The icon theme's name; may be empty.
  std::string Icon;
  bool IsDefault = false;
  bool IsSeparator = false;
  std::vector<TShellMenuItem> SubItems;
};

/// The verb prefix of "Open with" entries.
inline constexpr std::string_view cOpenWithVerbPrefix = "openwith:";

/// The context menu of a selection. A value type.
class TShellContextMenu {
public:
  /// Above this many items the menu is built from the first
  /// cLargeSelectionSample only (its look is all that is needed) and built
  /// again for the whole selection when a command is chosen.
  static constexpr size_t cLargeSelectionLimit = 160;
  static constexpr size_t cLargeSelectionSample = 16;

  /// The menu of the paths (absolute; folders and files): Open (default),
  /// Open with (the applications that open every selected file's type, in
  /// the desktop's order), Open containing folder, Cut, Copy, Paste (for
  /// one folder), Copy as path, Open terminal here, Rename (one item),
  /// Delete, Properties. With pReadOnly only the verbs that change nothing.
  static TShellContextMenu Build(const std::vector<std::string>& pPaths, const TMimeApps& pApps,
                                 bool pReadOnly);

  const std::vector<TShellMenuItem>& Items() const noexcept { return fItems; }
  /// Whether the menu was built from a sample of a large selection.
  bool IsLargeSelection() const noexcept { return fLarge; }

  /// The entry with the verb (letter case ignored), depth first; nullptr.
  const TShellMenuItem* FindByVerb(std::string_view pVerb) const;
  /// The entry at a menu path (indexes from the top level down); nullptr
  /// for a path that leads nowhere.
  const TShellMenuItem* FindByMenuPath(const std::vector<size_t>& pMenuPath) const;

  /// The entry to run for an entry chosen in this menu: itself, or, for a
  /// large selection, the entry of the same verb in the menu of the whole
  /// selection (nullptr when that menu has none: the command does not apply
  /// to every item).
  const TShellMenuItem* ResolveChoice(const TShellMenuItem& pChosen,
                                      const std::vector<std::string>& pPaths,
                                      const TMimeApps& pApps, TShellContextMenu& pFullMenu) const;

private:
  /// The menu of exactly these paths.
  static TShellContextMenu BuildFor(const std::vector<std::string>& pPaths, const TMimeApps& pApps,
                                    bool pReadOnly);

  std::vector<TShellMenuItem> fItems;
  bool fLarge = false;
  bool fReadOnly = false;
};

/// Whether a read-only view may run the verb: open, default, Open with,
/// open the containing folder, copy, copy as path, the terminal and
/// properties. Every other verb (delete, cut, paste, rename, new folder,
/// unknown ones) is refused. Letter case ignored. Pure.
bool IsVerbAllowedWhenReadOnly(std::string_view pVerb);

/// What carrying out a verb may use of its caller.
struct TShellCommandContext {
  bool ReadOnly = false;
  /// Asked before anything runs; false refuses the command. May be empty.
  std::function<bool(std::string_view pVerb, const std::vector<std::string>& pPaths)> BeforeCommand;
  /// Takes the text of "Copy as path" (the clipboard belongs to the UI).
  std::function<void(const std::string& pText)> SetClipboardText;
  /// Takes over "rename".
  std::function<void()> OnRename;
  /// The terminal program (absolute path); empty: x-terminal-emulator from
  /// the search path.
  std::string Terminal;
};

/// Carries out the verb on the paths: "default"/"open" start each file's
/// default application (grouped, so one application gets its files in one
/// start where it takes several) or, without one, xdg-open; "openwith:id"
/// starts that application; "explore" opens the folder (of a file: its
/// folder) with the desktop; "copypath" hands the paths, one per line, to
/// SetClipboardText; "cmd" starts the terminal with the folder (of a file:
/// its folder) as working folder and no arguments; "rename" calls OnRename.
/// False when the verb is refused (ReadOnly, BeforeCommand), not known here
/// (the file operations carry out delete, cut, copy and paste), or there is
/// nothing to run it on. Raises what starting a program raises (EOSError).
bool InvokeContextMenuCommand(std::string_view pVerb, const std::vector<std::string>& pPaths,
                              const TMimeApps& pApps, const TShellCommandContext& pContext);

} // namespace norvane
