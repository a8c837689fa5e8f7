// Queries about the running program that the lower layers need: its command
// line without the program path and its bitness. Message pumping, restart and
// termination belong to the application shell and come with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// Static queries about the running process. Thread-safe.
class TApplicationHelper {
public:
  /// The process's arguments without the program path, as the kernel keeps
  /// them (/proc/self/cmdline). Empty when there are none or they cannot be
  /// read.
  static std::vector<std::string> GetCommandLineArguments();

  /// The command line without the program path: the arguments joined with
  /// blanks, an argument that holds a blank or a double quote, or is empty,
  /// in double quotes (inner quotes doubled), so it splits back the same.
  /// Trimmed; empty when the program has no arguments.
  static std::string GetCommandLineWithoutExe();

  /// The rule for a command line in one text: when it starts with a double
  /// quote, the text after the closing quote, else the text from the first
  /// blank; trimmed before and after. Empty for a program path alone.
  static std::string CommandLineWithoutExe(std::string_view pCommandLine);

  /// Joins arguments as GetCommandLineWithoutExe does.
  static std::string JoinArguments(const std::vector<std::string>& pArguments);

  /// True in this 64-bit program.
  static constexpr bool Is64Bit() noexcept { return sizeof(void*) == 8; }
};

} // namespace norvane
