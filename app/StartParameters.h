// How a command line turns into the first view of the main window: how the
// window is shown (normal, maximised, minimised, in the tray) and which
// folders and patterns are searched. The main window applies it once after
// its creation and again for every command line a later start hands over.
// Pure functions over the text; the main window carries them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The main program's own switch names (no indicator), declared to the
/// command-line parser so that "/START" and the like are switches while any
/// other token beginning with "/" is a path.
const std::vector<std::string>& MainProgramSwitchNames();
/// Declares MainProgramSwitchNames as known switches. Start-up and tests.
void DeclareMainProgramSwitches();

/// How the window is shown at a start.
enum class TStartBehavior : uint8_t {
  /// Hidden to the tray ("/TRAY").
  sbTray,
  /// Shown normally (restored).
  sbRestore,
  /// Maximised ("/MAXIMIZED" or the option StartMaximized).
  sbMaximize,
  /// Minimised ("/MINIMIZED" or a start asked to be minimised).
  sbMinimize
};

/// The start behaviour of the command line pCommandLine.
TStartBehavior DecideStartBehavior(std::string_view pCommandLine, bool pStartMaximized,
                                   bool pStartedMinimized);

/// What the arguments of a command line ask to search.
struct TStartArguments {
  /// The search locations to select (folders, mount points, "vdisk:"
  /// images and devices), each with a trailing "/", each once (compared as
  /// paths), in order.
  std::vector<std::string> Folders;
  /// Patterns for the search field, each once (compared trimmed and without
  /// regard to case), in order.
  std::vector<std::string> Patterns;
  /// Some token was not a switch: the folders and patterns are handed over
  /// (also when both are empty).
  bool HasArguments = false;
  /// The absolute paths among the tokens that name nothing that exists
  /// (also in Folders and Patterns as a file would be): the window says so.
  std::vector<std::string> MissingPaths;
  /// The value of "-SEARCHTEXT": the search field's text as it was when the
  /// program restarted itself, taken as it stands (not as patterns).
  std::optional<std::string> SearchText;
};

/// The arguments of pTokens (the command line split and unquoted): a token
/// that is a switch by the program's token rule is skipped (a "-" token, or
/// "/" followed by a known switch name; any other "/..." token is a path);
/// a "vdisk:" path is a location as it stands; an absolute path naming an
/// existing folder adds the folder, one naming a file that holds an NTFS
/// volume (whole or in a partition) adds it as "vdisk:" path, one naming a
/// block device adds its mount point (its "vdisk:" path when it is not
/// mounted); any other absolute path adds its folder and becomes a pattern
/// itself; everything else is a pattern. The token after "-SEARCHTEXT" is
/// the search text. Blocking: reads the first sectors of a named file.
TStartArguments ProcessCommandLineArguments(const std::vector<std::string>& pTokens);

/// The command line split into tokens with their quotes removed, empty ones
/// dropped.
std::vector<std::string> SplitStartCommandLine(std::string_view pCommandLine);

/// Whether pCommandLine asks only to start ("/START"): its arguments are
/// not applied.
bool IsStartOnly(std::string_view pCommandLine);

/// The switch that lets a start without a user interface (NOGUI,
/// EMBEDDING) delete, overwrite and move without being asked: without it
/// every such confirmation answers no, as nobody is there to answer it.
inline constexpr std::string_view cConfirmDestructiveSwitch = "CONFIRM_DESTRUCTIVE";
/// Sets what the confirmations answer without a user interface from
/// pCommandLine (TDSMDialog::SetConfirmDestructiveWithoutGui); true when
/// the switch is given. A window shown asks as always.
bool ApplyDestructiveSwitch(std::string_view pCommandLine);

} // namespace norvane
