// Starting other programs and the program itself (through the desktop or
// directly, elevated or not), capturing a tool's output, waiting for and
// ending processes, and looking up running processes, their elevation and
// their accounts. Built on the process layer (platform/Process.h): programs
// get argument vectors, never a shell command line.
#pragma once

#include "foundation/StringUtils.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The window state asked for a new process. The order is fixed (the
/// ordinal is the platform's show command); on Linux only pwsHidden has an
/// effect: a hidden child's output that is not captured goes to /dev/null.
enum class TProcessWindowStyle {
  pwsHidden,
  pwsNormal,
  pwsMinimized,
  pwsMaximized,
  pwsShowNoActivate,
  pwsShow,
  pwsMinimize,
  vShowNoActive,
  pwsShowNa,
  pwsRestore,
  pwsShowDefault
};
inline std::string_view EnumTypeName(TProcessWindowStyle) {
  return "TProcessWindowStyle";
}
/// "pwsHidden" ...; empty outside the enumeration.
std::string_view EnumIdentifier(TProcessWindowStyle pValue);

/// The elevation of a process: elFull for one that runs as root, elDefault
/// for any other, elUnknown when it cannot be read. (elLimited, the filtered
/// half of a split administrator token, has no counterpart here.)
enum class TElevationType { elDefault, elFull, elLimited, elUnknown };
inline std::string_view EnumTypeName(TElevationType) {
  return "TElevationType";
}
std::string_view EnumIdentifier(TElevationType pValue);

/// The result of the waits.
enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };
inline std::string_view EnumTypeName(TWaitResult) {
  return "TWaitResult";
}
std::string_view EnumIdentifier(TWaitResult pValue);

/// A process handle: shared, released when the last holder goes; nullptr
/// stands for "no handle".
using TProcessHandlePtr = std::shared_ptr<TProcessHandle>;

/// One entry of a process list: the program's name (or full path) and id.
struct TProcessEntry {
  std::string Name;
  uint32_t ProcessID = 0;
};
using TProcessList = std::vector<TProcessEntry>;

/// The unknown exit code, and the result of GetPID for no process.
inline constexpr uint32_t PROCESS_NO_EXIT_CODE = 0xFFFFFFFFu;
inline constexpr uint32_t PROCESS_NO_ID = 0xFFFFFFFFu;

/// A program start, configured through its properties and started once. Not
/// thread-safe: an object belongs to one thread. The class functions keep no
/// state and may run on any thread. Every wait blocks the calling thread.
class TProcess {
public:
  /// Assigns the file name (EArgumentNilException "pFileName" when empty),
  /// then the defaults: pwsNormal, no wait, shell start, nothing redirected.
  explicit TProcess(std::string_view pFileName, std::string_view pArguments = {});
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  const std::string& FileName() const noexcept { return fFileName; }
  /// An empty value raises EArgumentNilException ("pFileName"); an existing
  /// folder is stored with a trailing "/"; a value with a blank is stored in
  /// double quotes; an empty working folder becomes the value's folder.
  void SetFileName(std::string_view pValue);
  const std::string& WorkingDirectory() const noexcept { return fWorkingDirectory; }
  void SetWorkingDirectory(std::string_view pValue) { fWorkingDirectory = pValue; }
  /// "" or "open": the default action; "runas": elevated (pkexec);
  /// "explore": the desktop's default application too.
  const std::string& Verb() const noexcept { return fVerb; }
  void SetVerb(std::string_view pValue) { fVerb = pValue; }
  /// The program's arguments as a command-line text; it is split into an
  /// argument vector by the quoting rules of SplitCommandLine, never by a shell.
  const std::string& Arguments() const noexcept { return fArguments; }
  void SetArguments(std::string_view pValue) { fArguments = pValue; }
  TProcessWindowStyle WindowStyle() const noexcept { return fWindowStyle; }
  void SetWindowStyle(TProcessWindowStyle pValue) { fWindowStyle = pValue; }
  bool Wait() const noexcept { return fWait; }
  void SetWait(bool pValue) { fWait = pValue; }
  /// The process after a start without wait; nullptr when none.
  const TProcessHandlePtr& Handle() const noexcept { return fHandle; }
  /// Kept for callers that set it; a handle is shared, so whoever copied
  /// Handle() keeps the process whatever this flag says.
  bool KeepHandle() const noexcept { return fKeepHandle; }
  void SetKeepHandle(bool pValue) { fKeepHandle = pValue; }
  /// -1: the process layer knows no windows (the user interface has its own).
  int64_t ParentWindowHandle() const noexcept { return fParentWindowHandle; }
  uint32_t ProcessID() const noexcept { return fProcessID; }
  /// The stored code when known or when Wait is set; else the code read
  /// from the handle (PROCESS_STILL_ACTIVE while it runs). Raises
  /// EInvalidOperation "TProcess Can only provide ExitCode with "Wait=True"."
  /// when it cannot be read.
  uint32_t ExitCode() const;
  bool UseShellExecute() const noexcept { return fUseShellExecute; }
  void SetUseShellExecute(bool pValue) { fUseShellExecute = pValue; }
  bool RedirectStandardInput() const noexcept { return fRedirectStandardInput; }
  void SetRedirectStandardInput(bool pValue) { fRedirectStandardInput = pValue; }
  bool RedirectStandardOutput() const noexcept { return fRedirectStandardOutput; }
  void SetRedirectStandardOutput(bool pValue) { fRedirectStandardOutput = pValue; }
  bool RedirectStandardError() const noexcept { return fRedirectStandardError; }
  void SetRedirectStandardError(bool pValue) { fRedirectStandardError = pValue; }
  /// What a redirected standard input gets; the input is closed after it,
  /// so the child always reads the end of its input.
  const std::string& StandardInputText() const noexcept { return fStandardInputText; }
  void SetStandardInputText(std::string_view pValue) { fStandardInputText = pValue; }
  /// The captured output, one entry a line.
  const TStringList& StandardOutput() const noexcept { return fStandardOutput; }
  const TStringList& StandardError() const noexcept { return fStandardError; }

  /// The shell start (UseShellExecute) or the process start. The shell start
  /// raises EFileNotFoundException for a path that does not exist, runs an
  /// executable program (ELF or "#!" script) or a program found on the search
  /// path directly, hands anything else (documents, folders, addresses) to
  /// the desktop (xdg-open), and reports other failures as false (logged).
  /// The process start raises EFileNotFoundException for a program that is
  /// neither a file nor on the search path; other failures give false.
  /// With Wait: blocking until the process ends.
  bool Start();
  /// The process start's result: 0 or the error code of the failure.
  uint32_t StartProcessGetError();
  /// Start, then WaitForTermination(Handle, pTimeout, 5000); wrError when the
  /// start failed. On wrSignaled the exit code is stored. Blocking.
  TWaitResult StartAndWaitFor(uint32_t pTimeout);
  /// TerminateByHandle(Handle); the handle is released.
  uint32_t Terminate();

  // --- Class functions -------------------------------------------------------

  static bool Start(std::string_view pFileName, std::string_view pParameters, bool pWait,
                    std::string_view pExecutingPath, bool pHideWindow, std::string_view pOperation);
  /// A shell start of pFileName with these properties.
  static bool Start(std::string_view pFileName, std::string_view pParameters, bool pWait,
                    std::string_view pExecutingPath, TProcessWindowStyle pWindowState,
                    std::string_view pOperation);
  /// Runs a tool hidden and waits for it: its standard output (or with
  /// pReturnErrors its error output), each line ended by CR LF; empty when
  /// it could not start (the failure is logged). Blocking.
  static std::string StartAndReturnOutput(std::string_view pFilePath, std::string_view pCommandLine,
                                          bool pReturnErrors);
  /// Starts a program with the rights of the logged-on user. When this
  /// process is not elevated that is an ordinary start; an elevated process
  /// would need the task service (platform/ScheduledTasks.h), which is not
  /// available here: false, logged. True when the program was started.
  static bool StartNonElevated(std::string_view pFileName, std::string_view pParameters,
                               std::string_view pWorkingDirectory);
  /// A download whose detached Ed25519 signature verified: a copy of it in
  /// the private folder for files to execute (Path), open read-only
  /// (Descriptor), whose content is the content that verified.
  struct TVerifiedDownload {
    std::string Path;
    TFileDescriptor Descriptor;
  };
  /// Copies pDownloadedFile into the private folder for files to execute
  /// (the copy named with pExtension, such as "deb", for programs that go
  /// by it), opens the copy read-only and verifies its content from that
  /// descriptor against pSignatureFile (64 bytes) and pPublicKey. False with
  /// the reason in pReason (the copy removed) when the signature is missing,
  /// cut, made with another key or for other bytes, or the file cannot be
  /// read; nothing of the download is trusted then. Blocking.
  static bool VerifyDownload(std::string_view pDownloadedFile, std::string_view pSignatureFile,
                             const std::array<uint8_t, 32>& pPublicKey, std::string_view pExtension,
                             TVerifiedDownload& pVerified, std::string& pReason);
  /// Runs a downloaded program only when its detached Ed25519 signature
  /// (pSignatureFile, 64 bytes) verifies with the key set by
  /// SetDownloadSigningKey (VerifyDownload): the descriptor whose content
  /// verified is executed with pParams, waiting for its end. False (logged)
  /// when no key is set or anything fails; nothing runs then. The download
  /// itself belongs to the download layer. Blocking.
  static bool DownloadAndExecute(std::string_view pDownloadedFile, std::string_view pSignatureFile,
                                 std::string_view pParams);
  /// The public key downloads must be signed with (the settings hold the
  /// program's release key); nullopt while none is set. Thread-safe.
  static std::optional<std::array<uint8_t, 32>> DownloadSigningKey();
  /// Sets the key from its hexadecimal text (64 digits; the setting's form);
  /// an empty text leaves no key, so that nothing verifies. Raises
  /// EInvalidArgumentValue for anything else. Thread-safe.
  static void SetDownloadSigningKey(std::string_view pHexKey);
  /// The key of its hexadecimal text (64 digits); nullopt for anything else.
  static std::optional<std::array<uint8_t, 32>> ParseSigningKey(std::string_view pHexKey);

  /// Whether a process runs as root; nullptr: this process. Raises EOSError
  /// when it cannot be read.
  static bool IsElevated(const TProcessHandlePtr& pProcessHandle = nullptr);
  /// elUnknown when it cannot be read; nullptr: this process.
  static TElevationType GetElevationType(const TProcessHandlePtr& pProcessHandle = nullptr);
  /// nullptr when no process has the id (the last error says why).
  static TProcessHandlePtr GetHandle(uint32_t pProcessID);
  static TProcessHandlePtr GetHandle(std::string_view pProcessName);
  /// The first process whose program name (or full path, when the text has a
  /// folder part) equals the text; names ignore case, paths do not.
  /// PROCESS_NO_ID when none.
  static uint32_t GetPID(std::string_view pProcessName);
  /// The program's file name of a process; empty when unknown.
  static std::string GetFileName(uint32_t pProcessID);
  /// Appends every running process; unless the filter is "*", then removes
  /// every entry of the list whose name is not the filter (ignoring case).
  /// False when the processes cannot be listed.
  static bool GetNameAndPIDList(TProcessList& pResultList, std::string_view pProcessNameFilter);
  /// The number of running processes whose name matches the wildcard mask.
  static int RunningCount(std::string_view pProcessName);
  static bool IsRunning(std::string_view pProcessName);
  /// False for nullptr; else whether the process still runs (waits 5 ms).
  static bool IsRunningByHandle(const TProcessHandlePtr& pProcessHandle);
  static bool IsRunningByProcessID(uint32_t pProcessID);
  /// IsElevated of the named process; without a handle true exactly when
  /// access was denied.
  static bool IsRunningElevated(std::string_view pProcessName);
  /// PROCESS_STILL_ACTIVE while it runs. Raises EOSError when the code
  /// cannot be read (nullptr, or a process that is not this one's child).
  static uint32_t GetExitCode(const TProcessHandlePtr& pHandle);
  /// The account a process runs as and its domain (this computer's host
  /// name). 0, or ERROR_INVALID_HANDLE, ERROR_NONE_MAPPED, or the error of
  /// reading the process.
  static uint32_t GetUserAndDomain(const TProcessHandlePtr& pHandle, std::string& pUserName,
                                   std::string& pDomain);
  /// The same for the first process with the name; 126 when none has it.
  static uint32_t GetUserAndDomain(std::string_view pProcessName, std::string& pUserName,
                                   std::string& pDomain);
  /// Ends the process (SIGTERM, after 2 s SIGKILL) and waits for its end: 0,
  /// else the error. The exit code is then 128 + the signal. Blocking.
  static uint32_t TerminateByHandle(const TProcessHandlePtr& pHandle);
  static uint32_t TerminateByID(uint32_t pProcessID);
  static uint32_t Terminate(std::string_view pProcessName);

private:
  bool ShellStart();
  uint32_t ProcessStart();
  void WaitForShellStart();

  std::string fFileName;
  std::string fWorkingDirectory;
  std::string fVerb;
  std::string fArguments;
  TProcessWindowStyle fWindowStyle = TProcessWindowStyle::pwsNormal;
  bool fWait = false;
  TProcessHandlePtr fHandle;
  bool fKeepHandle = false;
  int64_t fParentWindowHandle = -1;
  uint32_t fProcessID = 0;
  uint32_t fExitCode = PROCESS_NO_EXIT_CODE;
  bool fUseShellExecute = true;
  bool fRedirectStandardInput = false;
  bool fRedirectStandardOutput = false;
  bool fRedirectStandardError = false;
  std::string fStandardInputText;
  TStringList fStandardOutput;
  TStringList fStandardError;
};

/// Waits for a process in slices of pInterval ms until it ends or pTimeout
/// ms (PROCESS_INFINITE: none) have passed, logging each slice. wrError for
/// nullptr or a failed wait. Raises EOSError when the code of a process
/// cannot be read after a slice. Blocking.
TWaitResult WaitForTermination(const TProcessHandlePtr& pProcessHandle, uint32_t pTimeout,
                               uint32_t pInterval);
/// Starts the program itself again with these arguments, not waiting.
void StartSelf(std::string_view pParameters);
bool RunElevated(std::string_view pFileName, std::string_view pParameters, bool pNoWait,
                 bool pHideWindow);
/// Starts a program elevated (pkexec): with an empty file name the program
/// itself, with the program's own arguments when pParameters is empty too.
/// False (logged) when it cannot be started, for example without pkexec.
bool StartElevatedEx(std::string_view pFileName, std::string_view pParameters, bool pNoWait,
                     TProcessWindowStyle pWindowState);

/// The program's own arguments (without the program) as a command-line text.
std::string GetCommandLineWithoutExe();

/// Desktop actions on a path.
class TExecute {
public:
  /// Runs the verb on the path ("open"/"" and "explore": the desktop's
  /// default application; other verbs are not supported here). A failure
  /// (also a missing path) goes to the default exception handling at the
  /// error level and gives false.
  static bool InvokeShellCommand(std::string_view pPath, std::string_view pVerb);
};

} // namespace norvane
