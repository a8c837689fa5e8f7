// The text forms of a file operation's options record (TFileOperationOptions,
// settings/FileOperationTypes.h): the one-line summary the dialog shows, the
// switch form ("/MOVE "..." /IFEXISTS "KeepExisting"") with its parser, and
// the small conversions the engine takes from the record (copy options,
// folder-creation flags, flag-set texts). Pure functions of their
// arguments; the parser's overload without those arguments reads the process
// command line and the stored last-used options. Thread-safe.
#pragma once

#include "services/CommandLineParser.h"
#include "settings/FileOperationTypes.h"
#include "shell/ShellTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

/// The record operations that are not value plumbing.
class TFileOperationOptionsText {
public:
  TFileOperationOptionsText() = delete;

  /// The record of the shell command "compress" or "decompress" (letter case
  /// ignored): its destination, no flags, KeepExisting, level 0. Any other
  /// command raises EInvalidOperation "Unsuppoorted command: " + the
  /// command's text.
  static TFileOperationOptions CreateFromShellCommand(const TShellCommand& pShellCommand);

  /// The display text of a flag ("Preserve timestamps").
  static std::string FlagDisplayText(TFileOperationFlag pFlag);
  /// The display text of a collision behaviour ("Keep existing files").
  static std::string CollisionDisplayText(TFileCollisionBehavior pValue);
  /// The identifier of a collision behaviour ("RenameExisting").
  static std::string GetCollisionBehaviorName(TFileCollisionBehavior pValue);

  /// "[" + identifiers of the members in value order, "," between, "]".
  static std::string FlagsToString(TFileOperationFlags pFlags);
  /// Adds to pFlags every part of pText (split at ",", brackets and blanks
  /// dropped) that names a flag, ignoring case; other parts are ignored.
  static void StringToFlags(TFileOperationFlags& pFlags, std::string_view pText);

  /// The copy options of a move with these flags: security and times as
  /// asked, the link kind, delete-empty-source-folder for DeleteEmptyFolders,
  /// the target folder created.
  static TFileCopyOptions GetFileCopyOptions(TFileOperationFlags pFlags);
  /// Bit 0 PreservePermissions, bit 1 PreserveTimestamps.
  static uint8_t GetFolderCopyFlags(TFileOperationFlags pFlags);

  /// The one-line summary: 'Move to: "/dst", [Keep existing files, ...]';
  /// empty for NoOperation.
  static std::string ToHumanReadableString(const TFileOperationOptions& pOptions);
  /// The switch form; empty for NoOperation.
  static std::string ToCommandLineString(const TFileOperationOptions& pOptions);

  /// Parses the switch form. pLastUsed is the record that COPYTO and MOVETO
  /// start from; pDateSwitch tells whether the process was started with
  /// DATE (a ZIP destination then gets the current time before its
  /// extension). A MOVETO value that names an existing file is a move like
  /// any other: only EXECUTE starts a program.
  static TFileOperationOptions AssignFromCommandLineString(std::string_view pCommandLine,
                                                          const TFileOperationOptions& pLastUsed,
                                                          bool pDateSwitch);
  /// The same with the stored last-used options and the process command
  /// line's DATE switch.
  static TFileOperationOptions AssignFromCommandLineString(std::string_view pCommandLine);

  /// True when pParameter is "/" + one of the thirteen switch names
  /// (ignoring case); pValueExpected is veNo for DELETE and RECYCLE, else
  /// veYes.
  static bool HandlesCmdParameter(std::string_view pParameter, TValueExpected& pValueExpected);

  /// pPath without extension + the date text + its extension (an extension
  /// over 32 characters counts as none).
  static std::string AddDateSuffix(std::string_view pPath, std::string_view pDateText);
};

} // namespace norvane
