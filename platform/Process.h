// Child processes without a shell: programs are started from argument vectors
// (posix_spawn), every descriptor but the child's three standard streams is
// closed in the child, captured output pipes are drained together, and a
// process is held as a process descriptor (pidfd), the counterpart of a
// process handle, so waits take a time-out and signals reach the right process.
//
// Also here: the command-line quoting rules (a command-line text is split
// into an argument vector, never handed to a shell), the search path, the
// start through the desktop (xdg-open), elevation through pkexec and the
// facts about running processes that /proc gives.
#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace norvane {

/// The exit code of a process that has not ended yet (STILL_ACTIVE).
inline constexpr uint32_t PROCESS_STILL_ACTIVE = 259;
/// A time-out that never ends.
inline constexpr uint32_t PROCESS_INFINITE = 0xFFFFFFFFu;

/// The outcome of waiting for a process.
enum class TProcessWaitStatus { Ended, TimedOut, Failed };

/// A running or ended process, held through a process descriptor. A process
/// the program started itself (an own child) also gives its exit code; of
/// another process only whether it still runs is known. The last holder of
/// an own child that has not been reaped yet hands it to a reaper, so an
/// ended child never stays a zombie beyond the next start or close.
/// Thread-safe.
class TProcessHandle {
public:
  ~TProcessHandle();
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;

  /// The process with this id: for an own child the very object its start
  /// returned, else a new descriptor. nullptr when no such process exists or
  /// it cannot be opened (the thread's last error says why).
  static std::shared_ptr<TProcessHandle> Open(uint32_t pProcessId);

  uint32_t ProcessId() const noexcept { return static_cast<uint32_t>(fPid); }
  bool IsOwnChild() const noexcept { return fOwnChild; }

  /// Blocking: waits until the process ends or pTimeoutMs milliseconds have
  /// passed (PROCESS_INFINITE: no limit). Failed sets the last error.
  TProcessWaitStatus Wait(uint32_t pTimeoutMs);
  /// True while the process runs (never blocks).
  bool IsRunning();
  /// PROCESS_STILL_ACTIVE while the process runs; the exit code of an ended
  /// own child (128 + the signal number when a signal ended it). nullopt
  /// with the last error set when the code cannot be read (another
  /// process's code, or a child that someone else reaped).
  std::optional<uint32_t> ExitCode();
  /// Sends a signal. False with the last error set when it cannot.
  bool SendSignal(int pSignal);
  /// Ends the process: SIGTERM, up to pGraceMs for it to end, then SIGKILL
  /// and a wait for the end. ERROR_SUCCESS when it has ended, else the error.
  /// Blocking.
  uint32_t Terminate(uint32_t pGraceMs = 2000);

  /// For the start routines only: takes a just-started own child.
  static std::shared_ptr<TProcessHandle> AdoptChild(pid_t pPid);

private:
  TProcessHandle(pid_t pPid, TFileDescriptor pPidFd, bool pOwnChild) noexcept;

  const pid_t fPid;
  const TFileDescriptor fPidFd;
  const bool fOwnChild;
  std::mutex fLock;
  // Guarded by fLock.
  std::optional<uint32_t> fExitCode;
};

/// What happens to one standard stream of a child.
enum class TStdioMode {
  /// The child shares the caller's stream.
  Inherit,
  /// /dev/null (for input: the child reads end of file at once).
  Null,
  /// A pipe whose other end the caller gets.
  Pipe
};

/// What to start. The program is Arguments[0] unless Program is given; a
/// program without a "/" is looked up on the search path.
struct TSpawnRequest {
  std::vector<std::string> Arguments;
  std::string Program;
  /// Empty: the caller's current folder.
  std::string WorkingDirectory;
  TStdioMode StandardInput = TStdioMode::Null;
  TStdioMode StandardOutput = TStdioMode::Inherit;
  TStdioMode StandardError = TStdioMode::Inherit;
  /// When set, the program is this open file itself (executed through the
  /// descriptor, so the file that runs is the one the caller checked);
  /// Program is then only used for messages.
  int ExecutableFd = -1;
};

/// A started child and the caller's ends of its pipes (invalid where the
/// stream was not a pipe). All of them are close-on-exec.
struct TSpawnedProcess {
  std::shared_ptr<TProcessHandle> Handle;
  TFileDescriptor Input;
  TFileDescriptor Output;
  TFileDescriptor Error;
};

/// Starts a child. The child gets its three standard streams as requested
/// and no other descriptor of this process; its signal mask is empty and its
/// signal actions are the defaults. Raises EOSError with the mapped code and
/// the program in the message: ERROR_FILE_NOT_FOUND for a missing program,
/// ERROR_ACCESS_DENIED for one that may not be run, ERROR_DIRECTORY for a
/// missing working folder, EArgumentException for empty arguments. Thread-safe.
TSpawnedProcess SpawnProcess(const TSpawnRequest& pRequest);

/// What a child wrote, as far as it was read.
struct TCapturedOutput {
  std::string Output;
  std::string Error;
  /// The time-out ended the reading before both streams reached their end.
  bool TimedOut = false;
};

/// Writes pInput to the child's input pipe (then closes it, so the child
/// sees the end of its input) while reading its output and error pipes
/// together until both end or pTimeoutMs passes; a child that fills one pipe
/// never blocks while the other is read. The pipes are closed afterwards.
/// Raises EOSError when polling fails. Blocking.
TCapturedOutput CommunicateWithChild(TSpawnedProcess& pChild, std::string_view pInput,
                                     uint32_t pTimeoutMs);

/// The result of running a program to its end.
struct TRunResult {
  uint32_t ExitCode = PROCESS_STILL_ACTIVE;
  std::string Output;
  std::string Error;
  /// The child did not end in time and was terminated (SIGTERM, then SIGKILL).
  bool TimedOut = false;
};

/// Starts the program with both outputs captured, feeds pInput, waits up to
/// pTimeoutMs for its end (terminating it after that) and returns its code
/// and output. Raises as SpawnProcess. Blocking; thread-safe.
TRunResult RunProcess(TSpawnRequest pRequest, std::string_view pInput = {},
                      uint32_t pTimeoutMs = PROCESS_INFINITE);

// ---------------------------------------------------------------------------
// Command lines

/// Splits a command-line text into arguments by the platform's quoting
/// rules: blanks and tabs separate arguments; double quotes group (a quote
/// pair inside a quoted part gives one quote); 2n backslashes before a quote
/// give n backslashes and the quote groups, 2n+1 give n backslashes and a
/// literal quote; other backslashes are literal. Nothing else is special
/// ("$(...)", ";", "|" stay text). Pure; thread-safe.
std::vector<std::string> SplitCommandLine(std::string_view pCommandLine);
/// One argument in the form SplitCommandLine reads back unchanged: as it is
/// when it has no blank, tab or quote and is not empty, else quoted.
std::string QuoteCommandLineArgument(std::string_view pArgument);
/// The arguments quoted and joined by blanks.
std::string JoinCommandLine(const std::vector<std::string>& pArguments);

/// The program a name stands for: a name with a "/" when it is an
/// executable file; else the first executable file of that name in the
/// folders of pSearchPath (":"-separated; empty entries are skipped, so the
/// current folder is never searched by accident). Empty when none is found.
std::string FindProgram(std::string_view pName, std::string_view pSearchPath);
/// FindProgram with the PATH of the environment.
std::string FindProgram(std::string_view pName);

// ---------------------------------------------------------------------------
// The desktop and elevation

/// Opens a file, folder or address with the desktop's default application:
/// xdg-open with the path as its one argument. Raises EOSError with
/// ERROR_FILE_NOT_FOUND ("xdg-open is not available ...") when xdg-open is
/// missing. The returned child is xdg-open itself.
TSpawnedProcess OpenWithDesktop(std::string_view pPath, std::string_view pWorkingDirectory = {});

/// Starts the request elevated: pkexec with the program's full path and the
/// same arguments. Raises EOSError with ERROR_FILE_NOT_FOUND ("pkexec is
/// not available ...") when pkexec is missing, else as SpawnProcess.
TSpawnedProcess SpawnElevated(const TSpawnRequest& pRequest);

// ---------------------------------------------------------------------------
// Running processes (/proc)

/// One running process.
struct TProcessInfo {
  uint32_t ProcessId = 0;
  /// The name of its program: the file name of ExecutablePath, else the
  /// kernel's short command name.
  std::string Name;
  /// The full path of its program; empty when it cannot be read.
  std::string ExecutablePath;
};

/// The running processes in ascending id order; false when /proc cannot be
/// listed. Processes that end while listed are left out. Thread-safe.
bool ListProcesses(std::vector<TProcessInfo>& pProcesses);
/// The full program path of a process; empty when it cannot be read.
std::string ProcessExecutablePath(uint32_t pProcessId);
/// The real (pEffective false) or effective user id of a process; nullopt
/// with the last error set when it cannot be read.
std::optional<uid_t> ProcessUserId(uint32_t pProcessId, bool pEffective);

} // namespace norvane
