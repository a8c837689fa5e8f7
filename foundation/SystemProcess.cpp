// Program starts, waits and process lookups; see SystemProcess.h.
#include "foundation/SystemProcess.h"

#include "foundation/Exceptions.h"
#include "foundation/FileTypeMasks.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFiles.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "foundation/SysUtils.h"
#include "platform/Accounts.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/ScheduledTasks.h"
#include "platform/SystemInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

namespace {

// Starts programs, waits for them, and looks up or ends running ones. A TProcess collects file
// name, arguments, verb and redirections; Start then takes one of two routes: ShellStart, which
// can also elevate or hand a document to the desktop, or ProcessStart, which spawns directly and
// can capture output. Both obtain a process handle, which WaitForTermination polls, and both set
// the last error when spawning fails. IsRunning, for one, resolves a name through GetPID and
// GetHandle and passes the handle on. DownloadAndExecute starts a file only after VerifyDownload
// has checked a copy of it against the shared signing key.
constexpr uint32_t kPollingInterval = 5000;
// The largest program DownloadAndExecute reads into memory to verify.
constexpr off_t kMaxVerifiedSize = off_t(1) << 30;

// DownloadSigningKey and SetDownloadSigningKey hold this for their whole access, so a reader sees
// either the old key or the new one and not a mixture.
std::mutex gSigningKeyLock;
std::optional<std::array<uint8_t, 32>> gSigningKey; // Guarded by gSigningKeyLock.

void Log(std::string_view pText) {
  WriteMessage(pText, TMessageLevel::mlDebug);
}

// Two digits make a byte, the high one first: "1f" gives 1 * 16 + 15 = 31. A bad digit ends the
// loop with the earlier bytes already written to pKey, so callers may use the key only when this
// returns true.
bool ParseHexKey(std::string_view pHex, std::array<uint8_t, 32>& pKey) {
  if (pHex.size() != 64)
    return false;
  for (size_t index = 0; index < 32; ++index) {
    const int high = HexDigitValue(pHex[2 * index]);
    const int low = HexDigitValue(pHex[2 * index + 1]);
    if (high < 0 || low < 0)
      return false;
    pKey[index] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

[[noreturn]] void RaiseFileNotFound(std::string_view pFileName) {
  throw EFileNotFoundException(GetSystemErrorMessage(ERROR_FILE_NOT_FOUND) + " " +
                               Translate("Path") + ": " + std::string(pFileName));
}

// The captured bytes of one stream as lines: a UTF-8 byte-order mark goes,
// trailing blanks and control characters go, lines end at LF or CR LF.
TStringList OutputLines(std::string pText) {
  if (pText.size() > 2 && pText.compare(0, 3, "\xEF\xBB\xBF") == 0)
    pText.erase(0, 3);
  // The unsigned cast matters where char is signed: bytes of UTF-8 sequences, 0x80 and up, would
  // otherwise compare as negative and be cut off.
  while (!pText.empty() && static_cast<unsigned char>(pText.back()) <= ' ')
    pText.pop_back();
  TStringList lines;
  if (pText.empty())
    return lines;
  size_t start = 0;
  for (;;) {
    const size_t end = pText.find('\n', start);
    // The text no longer ends in a line break at this point, so the last piece is a real line.
    // Empty lines inside the text stay: "a\r\n\r\nb\r\n" gives "a", "" and "b".
    std::string line = pText.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

// A file the default action runs instead of opening: an executable file that
// is a program (ELF) or a script ("#!"). A document that merely carries the
// execute bit (as every file of some mounted file systems does) is opened.
bool IsRunnableProgram(const std::string& pPath) {
  struct stat status {};
  if (::stat(pPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  if (::access(pPath.c_str(), X_OK) != 0)
    return false;
  TFileDescriptor file(::open(pPath.c_str(), O_RDONLY | O_CLOEXEC));
  // Zero-filled so that the four-character comparison below is valid even for a file of two or
  // three bytes.
  char head[4] = {};
  if (!file.IsValid() || ::read(file.Get(), head, sizeof head) < 2)
    return false;
  // The literal is split because \x takes in every hexadecimal digit after it; written in one
  // piece, the E would become part of the number.
  return std::string_view(head, 4) == "\x7F"
                                      "ELF" ||
         std::string_view(head, 2) == "#!";
}

// Keeps the final slash: "/opt/app/run" gives "/opt/app/" and "/run" gives "/". A name without a
// slash gives an empty text, which callers treat as no folder.
std::string FolderOf(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(pPath.substr(0, slash + 1));
}

// The program becomes argument 0 in one piece, so a path with spaces must arrive here without
// quotes. Only the command line is split.
std::vector<std::string> WithArguments(std::string pProgram, std::string_view pCommandLine) {
  std::vector<std::string> arguments{std::move(pProgram)};
  for (auto& argument : SplitCommandLine(pCommandLine))
    arguments.push_back(std::move(argument));
  return arguments;
}

void CopyFileContent(const std::string& pSource, const std::string& pTarget) {
  TFileDescriptor source(::open(pSource.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.IsValid())
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), pSource);
  // Without O_CREAT the target must already exist, so VerifyDownload relies on
  // TTemporaryFiles::Get to have made it. O_NOFOLLOW makes the open fail when the last part of the
  // path is a symbolic link.
  TFileDescriptor target(::open(pTarget.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  if (!target.IsValid())
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), pTarget);
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), pSource);
    if (got == 0)
      break;
    // write may accept fewer bytes than it was given, so the loop goes on from done until the
    // block is out. An interrupted call is repeated without advancing.
    for (ssize_t done = 0; done < got;) {
      const ssize_t written = ::write(target.Get(), buffer + done, static_cast<size_t>(got - done));
      if (written < 0 && errno == EINTR)
        continue;
      if (written < 0)
        throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), pTarget);
      done += written;
    }
  }
  // The mode is set through the open descriptor, so it applies to the very file just written, and
  // it makes the copy executable for its owner alone. fsync brings out write errors that would
  // otherwise surface later.
  if (::fchmod(target.Get(), 0700) != 0 || ::fsync(target.Get()) != 0)
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), pTarget);
}

std::string ReadDescriptor(int pFd, const std::string& pPath) {
  struct stat status {};
  if (::fstat(pFd, &status) != 0)
    throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), pPath);
  // Tested before the buffer is allocated, since the content is held in memory as a whole. A file
  // of exactly 1 GiB still passes.
  if (status.st_size > kMaxVerifiedSize)
    throw EOSError("The file is too large to be verified: " + pPath, ERROR_FILE_TOO_LARGE);
  std::string content(static_cast<size_t>(status.st_size), '\0');
  size_t done = 0;
  TLastError error = ReadAt(pFd, 0, content.data(), content.size(), done);
  // A file that shrank while it was read is not the file that was checked.
  if (!error.Failed() && done < content.size())
    error = TLastError::FromErrno(EIO);
  if (error.Failed())
    throw EOSErrorHelper::CreateFromLastError(error, pPath);
  return content;
}

std::string ReadSmallFile(const std::string& pPath, size_t pLimit) {
  std::ifstream file(pPath, std::ios::binary);
  if (!file)
    throw EOSErrorHelper::CreateFromCodeAndText(ERROR_FILE_NOT_FOUND, pPath);
  std::string content;
  // One byte more than the limit is asked for, so that a file that is too long shows up as such:
  // with a limit of 64, a longer file returns 65 bytes and fails the caller's size comparison
  // instead of passing as a cut-off 64.
  content.resize(pLimit + 1);
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<size_t>(file.gcount()));
  return content;
}

// A null handle stands for the calling process, whose user is always known; nullopt can therefore
// come only from a real handle whose user could not be read.
std::optional<uint32_t> EffectiveUserOf(const TProcessHandlePtr& pHandle) {
  if (!pHandle)
    return static_cast<uint32_t>(::geteuid());
  const auto uid = ProcessUserId(pHandle->ProcessId(), true);
  if (!uid)
    return std::nullopt;
  return static_cast<uint32_t>(*uid);
}

} // namespace

// ---------------------------------------------------------------------------
// Enumerations

std::string_view EnumIdentifier(TProcessWindowStyle pValue) {
  // Indexed by the numeric value of the enumerator, so the names must follow the order of the
  // enumeration. A value past the end gives an empty name.
  static constexpr std::string_view names[] = {"pwsHidden",    "pwsNormal",         "pwsMinimized",
                                               "pwsMaximized", "pwsShowNoActivate", "pwsShow",
                                               "pwsMinimize",  "vShowNoActive",     "pwsShowNa",
                                               "pwsRestore",   "pwsShowDefault"};
  const auto index = static_cast<size_t>(pValue);
  return index < std::size(names) ? names[index] : std::string_view();
}

std::string_view EnumIdentifier(TElevationType pValue) {
  static constexpr std::string_view names[] = {"elDefault", "elFull", "elLimited", "elUnknown"};
  const auto index = static_cast<size_t>(pValue);
  return index < std::size(names) ? names[index] : std::string_view();
}

std::string_view EnumIdentifier(TWaitResult pValue) {
  static constexpr std::string_view names[] = {"wrSignaled", "wrTimeout", "wrAbandoned", "wrError"};
  const auto index = static_cast<size_t>(pValue);
  return index < std::size(names) ? names[index] : std::string_view();
}

// ---------------------------------------------------------------------------
// TProcess: the object

TProcess::TProcess(std::string_view pFileName, std::string_view pArguments) {
  // SetFileName may derive a working directory from the path, and the clear after it discards that
  // one. A new object therefore has no working directory until one is set or SetFileName is called
  // again.
  SetFileName(pFileName);
  fWorkingDirectory.clear();
  fVerb.clear();
  fArguments = pArguments;
}

TProcess::~TProcess() = default;

void TProcess::SetFileName(std::string_view pValue) {
  if (pValue.empty())
    throw EArgumentNilException("pFileName");
  std::string value(pValue);
  // An existing folder gets a final slash. The test runs on the unquoted value, so it has to come
  // before the quoting below.
  if (!value.ends_with('/') && DirectoryExistsNT(value + "/"))
    value += '/';
  if (value.find(' ') != std::string::npos)
    value = QuoteString(value, U'"');
  fFileName = std::move(value);
  // A working directory that is already set is kept. The folder comes from the value without
  // quotes, since a leading quote would otherwise end up in the path.
  if (fWorkingDirectory.empty())
    fWorkingDirectory = FolderOf(UnquoteString(pValue, U'"'));
}

uint32_t TProcess::ExitCode() const {
  // With Wait set the stored code is returned as it is, even if it is still PROCESS_NO_EXIT_CODE.
  // Without Wait the handle is asked, and the exception follows when there is no handle or it has
  // no code to give.
  if (fExitCode != PROCESS_NO_EXIT_CODE || fWait)
    return fExitCode;
  if (fHandle)
    if (const auto code = fHandle->ExitCode())
      return *code;
  throw EInvalidOperation("TProcess Can only provide ExitCode with \"Wait=True\".");
}

bool TProcess::Start() {
  return fUseShellExecute ? ShellStart() : ProcessStart() == 0;
}

uint32_t TProcess::StartProcessGetError() {
  // ShellStart reports only success or failure, so its code is fetched from the last error, which
  // its catch block sets. ProcessStart returns the code directly.
  if (fUseShellExecute)
    return ShellStart() ? ERROR_SUCCESS : GetLastError();
  return ProcessStart();
}

bool TProcess::ShellStart() {
  const std::string name = UnquoteString(fFileName, U'"');
  // This check stands outside the try block, so a missing path reaches the caller as an exception,
  // while a failed spawn returns false. A bare program name is not tested here, as it is looked up
  // further down.
  if (TPath::IsPath(fFileName) && !FileExistsLongPath(name) && !DirectoryExistsNT(name))
    RaiseFileNotFound(fFileName);

  TSpawnRequest request;
  request.WorkingDirectory = fWorkingDirectory;
  // A hidden start discards both output streams; for other window styles the defaults of
  // TSpawnRequest stay in force.
  if (fWindowStyle == TProcessWindowStyle::pwsHidden) {
    request.StandardOutput = TStdioMode::Null;
    request.StandardError = TStdioMode::Null;
  }
  TSpawnedProcess child;
  try {
    // The verb decides the route: "runas" elevates, while an empty verb, "open" or "explore" runs
    // a program or opens a document. Another verb throws into the handler below, so the caller
    // gets false with ERROR_NOT_SUPPORTED as the last error.
    if (SameText(fVerb, "runas")) {
      request.Arguments = WithArguments(name, fArguments);
      child = SpawnElevated(request);
    } else if (fVerb.empty() || SameText(fVerb, "open") || SameText(fVerb, "explore")) {
      std::string program;
      // A name with a slash is taken as that very file and run only if it is a program or script.
      // A bare name is searched for. Either way an empty result means the desktop opens the name,
      // which is also how folders are handled, since IsRunnableProgram accepts regular files only.
      if (name.find('/') != std::string::npos)
        program = IsRunnableProgram(name) ? name : std::string();
      else
        program = FindProgram(name);
      if (!program.empty()) {
        request.Arguments = WithArguments(program, fArguments);
        child = SpawnProcess(request);
      } else {
        child = OpenWithDesktop(name, fWorkingDirectory);
      }
    } else {
      throw EOSError("The action \"" + fVerb + "\" is not supported for: " + name,
                     ERROR_NOT_SUPPORTED);
    }
  } catch (const EOSError& error) {
    Log("ShellExecuteEx() not succesfull. Last Error: " + error.Message());
    // StartProcessGetError reads this value back after the false below.
    SetLastError(error.ErrorCode());
    return false;
  }
  fHandle = child.Handle;
  fProcessID = fHandle->ProcessId();
  if (fWait)
    WaitForShellStart();
  return true;
}

void TProcess::WaitForShellStart() {
  // An infinite wait ends only with the process or a failed wait; after a
  // failed one the code may still be readable.
  WaitForTermination(fHandle, PROCESS_INFINITE, kPollingInterval);
  // Stored only when the process has really ended; otherwise fExitCode keeps its earlier value,
  // which StartAndWaitFor uses to tell a finished wait from a failed one.
  if (const auto code = fHandle->ExitCode(); code && *code != PROCESS_STILL_ACTIVE) {
    fExitCode = *code;
    if (fExitCode != 0)
      Log(fmt::format("ShellExecuteEx() call was succesfull, but exit code was: {}",
                      static_cast<int32_t>(fExitCode)));
  }
  // StartAndWaitFor takes the missing handle as the sign that the wait is already over. From here
  // on the exit code comes from fExitCode alone.
  fHandle.reset();
}

uint32_t TProcess::ProcessStart() {
  const std::string name = UnquoteString(fFileName, U'"');
  // The current folder is searched only for a name with a folder part.
  std::string program;
  if (name.find('/') != std::string::npos && FileExistsLongPath(name))
    program = name;
  else
    program = FindProgram(name);
  // Thrown, not returned: a program that cannot be found raises an exception, while a failed spawn
  // further down returns its error code.
  if (program.empty())
    RaiseFileNotFound(fFileName);

  TSpawnRequest request;
  request.Arguments = WithArguments(program, fArguments);
  // Without a working directory the program runs in the folder its name gives. A bare name gives
  // none, so the request then stays empty.
  request.WorkingDirectory = !fWorkingDirectory.empty() ? fWorkingDirectory : FolderOf(name);
  // Drops the final slash that FolderOf leaves, "/opt/app/" becoming "/opt/app". The size test
  // keeps the root folder "/" intact.
  if (!request.WorkingDirectory.empty() && request.WorkingDirectory.size() > 1 &&
      request.WorkingDirectory.back() == '/')
    request.WorkingDirectory.pop_back();
  const bool anyRedirect =
      fRedirectStandardInput || fRedirectStandardOutput || fRedirectStandardError;
  // Once one stream is redirected, the others are not shared with this process: with only the
  // error stream captured, standard output goes to the null device. Output is inherited only when
  // nothing is redirected and the window is not hidden.
  const TStdioMode notCaptured = anyRedirect || fWindowStyle == TProcessWindowStyle::pwsHidden
                                     ? TStdioMode::Null
                                     : TStdioMode::Inherit;
  request.StandardInput = fRedirectStandardInput ? TStdioMode::Pipe : TStdioMode::Null;
  request.StandardOutput = fRedirectStandardOutput ? TStdioMode::Pipe : notCaptured;
  request.StandardError = fRedirectStandardError ? TStdioMode::Pipe : notCaptured;

  // Cleared before the spawn, so a failed start does not leave the lines of an earlier run behind.
  fStandardOutput.clear();
  fStandardError.clear();
  Log("CreateProcess API call: " + JoinCommandLine(request.Arguments));
  TSpawnedProcess child;
  try {
    child = SpawnProcess(request);
  } catch (const EOSError& error) {
    Log(fmt::format("CreateProcess failed with: {}", error.ErrorCode()));
    SetLastError(error.ErrorCode());
    return error.ErrorCode();
  }
  // The pipes are served before the wait below. A child that fills a pipe nobody reads blocks in
  // its write and would never end. A redirected start therefore blocks here even when Wait is not
  // set.
  if (anyRedirect) {
    TCapturedOutput captured = CommunicateWithChild(child, fStandardInputText, PROCESS_INFINITE);
    fStandardOutput = OutputLines(std::move(captured.Output));
    fStandardError = OutputLines(std::move(captured.Error));
  }
  // With Wait the handle stays local and only the exit code is kept. Without it the handle and
  // process id are stored for ExitCode(), Terminate() and StartAndWaitFor().
  if (fWait) {
    WaitForTermination(child.Handle, PROCESS_INFINITE, kPollingInterval);
    fExitCode = GetExitCode(child.Handle);
    Log(fmt::format("CreateProcess ExitCode is: {}", fExitCode));
  } else {
    fProcessID = child.Handle->ProcessId();
    fHandle = child.Handle;
  }
  return ERROR_SUCCESS;
}

TWaitResult TProcess::StartAndWaitFor(uint32_t pTimeout) {
  if (!Start())
    return TWaitResult::wrError;
  // A start with Wait has already waited and released the handle.
  if (!fHandle)
    return fExitCode != PROCESS_NO_EXIT_CODE ? TWaitResult::wrSignaled : TWaitResult::wrError;
  // On a timeout the process goes on running and fHandle still refers to it, so the caller can
  // wait again or call Terminate().
  const TWaitResult result = WaitForTermination(fHandle, pTimeout, kPollingInterval);
  if (result == TWaitResult::wrSignaled)
    fExitCode = GetExitCode(fHandle);
  return result;
}

// The handle is given up whatever the result, so a second call finds none and returns
// ERROR_INVALID_HANDLE.
uint32_t TProcess::Terminate() {
  const uint32_t result = TerminateByHandle(fHandle);
  fHandle.reset();
  return result;
}

// ---------------------------------------------------------------------------
// TProcess: starting

bool TProcess::Start(std::string_view pFileName, std::string_view pParameters, bool pWait,
                     std::string_view pExecutingPath, bool pHideWindow,
                     std::string_view pOperation) {
  return Start(pFileName, pParameters, pWait, pExecutingPath,
               pHideWindow ? TProcessWindowStyle::pwsHidden : TProcessWindowStyle::pwsNormal,
               pOperation);
}

bool TProcess::Start(std::string_view pFileName, std::string_view pParameters, bool pWait,
                     std::string_view pExecutingPath, TProcessWindowStyle pWindowState,
                     std::string_view pOperation) {
  // The object lives only for this call. Without pWait the caller gets no handle, and the result
  // says only whether the start succeeded.
  TProcess process(pFileName);
  process.SetArguments(pParameters);
  process.SetWait(pWait);
  process.SetWorkingDirectory(pExecutingPath);
  process.SetWindowStyle(pWindowState);
  process.SetVerb(pOperation);
  return process.Start();
}

std::string TProcess::StartAndReturnOutput(std::string_view pFilePath,
                                           std::string_view pCommandLine, bool pReturnErrors) {
  // Declared outside the lambda because its output is read afterwards, and optional because the
  // constructor throws for an empty file name. The process is then absent and the result is an
  // empty text.
  std::optional<TProcess> process;
  TStringList lines;
  TExceptionHandler::HandleDefaultExceptions(
      [&] {
        process.emplace(pFilePath);
        process->SetWindowStyle(TProcessWindowStyle::pwsHidden);
        process->SetArguments(pCommandLine);
        process->SetWait(true);
        // Only ProcessStart honours the redirections, so the shell route has to be off for output
        // to be captured.
        process->SetUseShellExecute(false);
        // Just one of the two streams is captured; ProcessStart sends the other to the null
        // device.
        if (pReturnErrors)
          process->SetRedirectStandardError(true);
        else
          process->SetRedirectStandardOutput(true);
        Log("Executing " + std::string(pFilePath) + "tool now...");
        process->Start();
      },
      "", TMessageLevel::mlDebug);
  // With Wait set, ExitCode() returns the stored value and does not throw, even after a failed
  // start.
  const uint32_t code = process ? process->ExitCode() : PROCESS_NO_EXIT_CODE;
  if (code != 0)
    Log(fmt::format("A problem occurred while trying to retrieve the shadow copies using vssadmin "
                    "tool: \r\nThe exit code was: [{}]. Aborting further processing.",
                    static_cast<int32_t>(code)));
  std::string result;
  // Each line gets CR LF, the last one included, whatever line ends the program wrote: "a\nb"
  // comes back as "a\r\nb\r\n".
  if (process)
    for (const auto& line : pReturnErrors ? process->StandardError() : process->StandardOutput())
      result += line + "\r\n";
  return result;
}

bool TProcess::StartNonElevated(std::string_view pFileName, std::string_view pParameters,
                                std::string_view pWorkingDirectory) {
  if (!IsElevated()) {
    // This process already has the logged-on user's rights: an ordinary
    // start gives them to the program too.
    TProcess process(pFileName);
    process.SetArguments(pParameters);
    process.SetWorkingDirectory(pWorkingDirectory);
    return process.Start();
  }
  // An elevated process goes through the task scheduler instead of spawning a child, which would
  // inherit its rights. The task exists just long enough to be run once.
  Log("Creating task to start process non-elevated.");
  TScheduledTaskDefinition task;
  task.Command = pFileName;
  task.Arguments = SplitCommandLine(pParameters);
  task.WorkingDirectory = pWorkingDirectory;
  const std::string name = fmt::format("norvane-start-{}", ::getpid());
  const uint32_t result = TScheduledTasks::Create(name, task);
  if (result != ERROR_SUCCESS) {
    Log(fmt::format("The program {} cannot be started without administrator rights: {}", pFileName,
                    GetSystemErrorMessage(result)));
    return false;
  }
  // The task is deleted whether or not it ran, and a failed deletion is merely logged. The result
  // depends on Run alone, and it says nothing about how the program itself fares.
  const uint32_t run = TScheduledTasks::Run(name);
  Log(run == ERROR_SUCCESS ? "Task executed." : "Task not executed: " + GetSystemErrorMessage(run));
  const uint32_t removed = TScheduledTasks::Delete(name);
  Log(removed == ERROR_SUCCESS ? "Task deleted."
                               : "Task not deleted: " + GetSystemErrorMessage(removed));
  return run == ERROR_SUCCESS;
}

std::optional<std::array<uint8_t, 32>> TProcess::DownloadSigningKey() {
  // The caller receives a copy, so it can go on using the key after the lock is released and while
  // another thread sets a new one.
  std::lock_guard lock(gSigningKeyLock);
  return gSigningKey;
}

std::optional<std::array<uint8_t, 32>> TProcess::ParseSigningKey(std::string_view pHexKey) {
  std::array<uint8_t, 32> key{};
  if (!ParseHexKey(pHexKey, key))
    return std::nullopt;
  return key;
}

void TProcess::SetDownloadSigningKey(std::string_view pHexKey) {
  std::lock_guard lock(gSigningKeyLock);
  if (pHexKey.empty()) {
    gSigningKey.reset();
    return;
  }
  // Parsed into a local first: a malformed text throws with the earlier key still in place. An
  // empty text, handled above, removes the key, after which DownloadAndExecute refuses to start
  // anything.
  std::array<uint8_t, 32> key{};
  if (!ParseHexKey(pHexKey, key))
    throw EInvalidArgumentValue("pHexKey", pHexKey, "64 hexadecimal digits expected");
  gSigningKey = key;
}

bool TProcess::VerifyDownload(std::string_view pDownloadedFile, std::string_view pSignatureFile,
                              const std::array<uint8_t, 32>& pPublicKey, std::string_view pExtension,
                              TVerifiedDownload& pVerified, std::string& pReason) {
  const std::string downloaded(pDownloadedFile);
  // Both results are reset first, so after a false return pVerified is empty and pReason holds the
  // cause. An EOSError raised below is turned into such a reason and does not reach the caller.
  pVerified = {};
  pReason.clear();
  try {
    // libsodium has to be initialised before it is used. Repeated calls do no harm: they return 1,
    // and only a negative result is a failure.
    if (::sodium_init() < 0)
      throw EOSError("The signature library cannot be initialised.", ERROR_NOT_SUPPORTED);
    const std::string signature = ReadSmallFile(std::string(pSignatureFile), crypto_sign_BYTES);
    // The signature is detached and raw, so the file must hold exactly crypto_sign_BYTES bytes. A
    // shorter file, or one with so much as a line break added, is refused before the download is
    // copied.
    if (signature.size() != crypto_sign_BYTES) {
      pReason = "its signature file holds no signature";
      return false;
    }
    // The copy lives in the private folder for files to execute, so no one
    // else can change it; what is used is the descriptor whose content
    // verified.
    std::string copy =
        TTemporaryFiles::Get(pExtension, TTemporaryFilesOptions(TTemporaryFilesOption::ForExecution));
    CopyFileContent(downloaded, copy);
    TFileDescriptor file(::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file.IsValid())
      throw EOSErrorHelper::CreateFromLastError(TLastError::FromErrno(errno), copy);
    const std::string content = ReadDescriptor(file.Get(), copy);
    // Zero means that the signature matches all the bytes of the content under pPublicKey; on a
    // mismatch the copy is removed again.
    if (::crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                      reinterpret_cast<const unsigned char*>(content.data()),
                                      content.size(), pPublicKey.data()) != 0) {
      ::unlink(copy.c_str());
      pReason = "its signature does not verify";
      return false;
    }
    // Handed over only now, after the check. The open descriptor moves to the caller, who has to
    // keep it open until the program is started.
    pVerified.Path = std::move(copy);
    pVerified.Descriptor = std::move(file);
    return true;
  } catch (const EOSError& error) {
    pReason = error.what();
    return false;
  }
}

bool TProcess::DownloadAndExecute(std::string_view pDownloadedFile, std::string_view pSignatureFile,
                                  std::string_view pParams) {
  const std::string downloaded(pDownloadedFile);
  try {
    // A copy of the key is taken once, so a change made by another thread meanwhile does not
    // affect this call.
    const std::optional<std::array<uint8_t, 32>> key = DownloadSigningKey();
    if (!key) {
      Log("No key to verify downloads with is set; " + downloaded + " is not started.");
      return false;
    }
    TVerifiedDownload verified;
    std::string reason;
    if (!VerifyDownload(downloaded, pSignatureFile, *key, {}, verified, reason)) {
      Log(fmt::format("{}: {}; the file is not started.", downloaded, reason));
      return false;
    }
    TSpawnRequest request;
    request.Arguments = WithArguments(verified.Path, pParams);
    // The descriptor goes along with the path so that the start can use the file that was
    // verified, whatever the path refers to by then. It must stay open until SpawnProcess returns.
    request.ExecutableFd = verified.Descriptor.Get();
    TSpawnedProcess child = SpawnProcess(request);
    verified.Descriptor.Close();
    // The outcome of the wait and the exit code are not looked at: true means that the file
    // verified and was started, not that it succeeded.
    WaitForTermination(child.Handle, PROCESS_INFINITE, kPollingInterval);
    return true;
  } catch (EOSError& error) {
    TExceptionHandler::DefaultExceptionHandler(error, "", TMessageLevel::mlError);
    return false;
  }
}

// ---------------------------------------------------------------------------
// TProcess: running processes

bool TProcess::IsElevated(const TProcessHandlePtr& pProcessHandle) {
  const auto uid = EffectiveUserOf(pProcessHandle);
  // Dereferencing the handle is valid here, since EffectiveUserOf has a result for every null
  // handle.
  if (!uid)
    throw EOSErrorHelper::CreateFromLastError(GetLastErrorInfo(),
                                              std::to_string(pProcessHandle->ProcessId()));
  return *uid == 0;
}

// Decides by the effective user alone: user 0 is elFull, another user elDefault. elLimited is not
// returned, and an unreadable user gives elUnknown where IsElevated throws.
TElevationType TProcess::GetElevationType(const TProcessHandlePtr& pProcessHandle) {
  const auto uid = EffectiveUserOf(pProcessHandle);
  if (!uid)
    return TElevationType::elUnknown;
  return *uid == 0 ? TElevationType::elFull : TElevationType::elDefault;
}

TProcessHandlePtr TProcess::GetHandle(uint32_t pProcessID) {
  return TProcessHandle::Open(pProcessID);
}

TProcessHandlePtr TProcess::GetHandle(std::string_view pProcessName) {
  return GetHandle(GetPID(pProcessName));
}

uint32_t TProcess::GetPID(std::string_view pProcessName) {
  std::vector<TProcessInfo> processes;
  if (!ListProcesses(processes))
    return PROCESS_NO_ID;
  // A name with a slash is compared with the full executable path, another one with the process
  // name. If several processes match, the first in the list wins.
  const bool fullPath = pProcessName.find('/') != std::string_view::npos;
  for (const TProcessInfo& process : processes) {
    if (fullPath ? process.ExecutablePath == pProcessName : SameText(process.Name, pProcessName))
      return process.ProcessId;
  }
  return PROCESS_NO_ID;
}

std::string TProcess::GetFileName(uint32_t pProcessID) {
  const std::string path = ProcessExecutablePath(pProcessID);
  return path.empty() ? std::string() : TPath::ExtractFileName(path);
}

bool TProcess::GetNameAndPIDList(TProcessList& pResultList, std::string_view pProcessNameFilter) {
  std::vector<TProcessInfo> processes;
  if (!ListProcesses(processes))
    return false;
  // Entries are appended, so what the caller already had in the list stays in front. The filter
  // below then runs over the whole list, those earlier entries included; "*" switches it off.
  for (TProcessInfo& process : processes)
    pResultList.push_back({std::move(process.Name), process.ProcessId});
  if (pProcessNameFilter != "*")
    std::erase_if(pResultList, [pProcessNameFilter](const TProcessEntry& pEntry) {
      return !SameText(pEntry.Name, pProcessNameFilter);
    });
  return true;
}

int TProcess::RunningCount(std::string_view pProcessName) {
  std::vector<TProcessInfo> processes;
  // A failed listing is not reported; the count then covers whatever ended up in the vector, which
  // is 0 if it stayed empty. The name is used as a mask here, unlike the comparison in GetPID.
  ListProcesses(processes);
  int count = 0;
  for (const TProcessInfo& process : processes)
    if (MatchesExtensionMask(process.Name, pProcessName))
      ++count;
  return count;
}

bool TProcess::IsRunning(std::string_view pProcessName) {
  return IsRunningByHandle(GetHandle(pProcessName));
}

bool TProcess::IsRunningByHandle(const TProcessHandlePtr& pProcessHandle) {
  if (!pProcessHandle)
    return false;
  // A short wait serves as the test: a process that has not ended within 5 milliseconds is
  // running. WaitForTermination cuts the interval of 5000 down to 5, so this returns quickly. A
  // failed wait counts as not running.
  return WaitForTermination(pProcessHandle, 5, kPollingInterval) == TWaitResult::wrTimeout;
}

bool TProcess::IsRunningByProcessID(uint32_t pProcessID) {
  return IsRunningByHandle(GetHandle(pProcessID));
}

bool TProcess::IsRunningElevated(std::string_view pProcessName) {
  const TProcessHandlePtr handle = GetHandle(pProcessName);
  // Being denied access to the process is taken as a sign that it runs with higher rights; for
  // other errors, such as no process of that name, the answer is false.
  if (!handle)
    return GetLastError() == ERROR_ACCESS_DENIED;
  return IsElevated(handle);
}

// Throws both for a null handle and for a code that cannot be read, so a returned value always
// comes from the process. Callers may still receive PROCESS_STILL_ACTIVE.
uint32_t TProcess::GetExitCode(const TProcessHandlePtr& pHandle) {
  if (!pHandle)
    throw EOSErrorHelper::CreateFromCode(ERROR_INVALID_HANDLE);
  const auto code = pHandle->ExitCode();
  if (!code)
    throw EOSErrorHelper::CreateFromLastError(GetLastErrorInfo(),
                                              std::to_string(pHandle->ProcessId()));
  return *code;
}

uint32_t TProcess::GetUserAndDomain(const TProcessHandlePtr& pHandle, std::string& pUserName,
                                    std::string& pDomain) {
  pUserName.clear();
  pDomain.clear();
  if (!pHandle)
    return ERROR_INVALID_HANDLE;
  const auto uid = ProcessUserId(pHandle->ProcessId(), true);
  if (!uid)
    return GetLastError();
  TPosixUser user;
  // Both texts were emptied at the start and are filled only after this lookup succeeds, so an
  // error code always comes with empty results. The host name takes the place of a domain.
  if (uint32_t code = LookupUserById(static_cast<uint32_t>(*uid), user); code != ERROR_SUCCESS)
    return code;
  pUserName = user.Name;
  pDomain = TSystemInfo::HostName();
  return ERROR_SUCCESS;
}

uint32_t TProcess::GetUserAndDomain(std::string_view pProcessName, std::string& pUserName,
                                    std::string& pDomain) {
  pUserName.clear();
  pDomain.clear();
  std::vector<TProcessInfo> processes;
  if (!ListProcesses(processes))
    return GetLastError();
  for (const TProcessInfo& process : processes) {
    if (!SameText(process.Name, pProcessName))
      continue;
    // Processes of that name that cannot be opened are passed over. The first that can be opened
    // settles the result, even if its user lookup then fails.
    if (const TProcessHandlePtr handle = GetHandle(process.ProcessId))
      return GetUserAndDomain(handle, pUserName, pDomain);
  }
  return 126; // ERROR_MOD_NOT_FOUND: no process has the name.
}

uint32_t TProcess::TerminateByHandle(const TProcessHandlePtr& pHandle) {
  if (!pHandle)
    return ERROR_INVALID_HANDLE;
  return pHandle->Terminate();
}

uint32_t TProcess::TerminateByID(uint32_t pProcessID) {
  // An id without a handle returns the last error, so it must be read before another call can
  // change it.
  const TProcessHandlePtr handle = GetHandle(pProcessID);
  if (!handle)
    return GetLastError();
  return TerminateByHandle(handle);
}

uint32_t TProcess::Terminate(std::string_view pProcessName) {
  return TerminateByID(GetPID(pProcessName));
}

// ---------------------------------------------------------------------------
// Unit routines

TWaitResult WaitForTermination(const TProcessHandlePtr& pProcessHandle, uint32_t pTimeout,
                               uint32_t pInterval) {
  if (!pProcessHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return TWaitResult::wrError;
  }
  const uint64_t started = TSystem::TickCount();
  // Keeps a single poll from outlasting the timeout. With a timeout of 0 the process is polled
  // once without waiting, and wrTimeout follows if it is still active.
  if (pTimeout < pInterval)
    pInterval = pTimeout;
  Log(fmt::format("WaitForTermination: Using a timeout of {} milliseconds.",
                  static_cast<int32_t>(pTimeout)));
  for (;;) {
    Log(fmt::format("WaitForTermination: Calling WaitForSingleObject with a polling interval of {} "
                    "milliseconds.",
                    pInterval));
    const TProcessWaitStatus status = pProcessHandle->Wait(pInterval);
    // These numbers serve the log line only; the decisions below use status.
    const int32_t code = status == TProcessWaitStatus::Ended      ? 0
                         : status == TProcessWaitStatus::TimedOut ? 0x102
                                                                  : -1;
    Log(fmt::format("WaitForTermination: Return code of WaitForSingleObject: {}", code));
    if (status == TProcessWaitStatus::Ended)
      return TWaitResult::wrSignaled;
    if (status == TProcessWaitStatus::Failed)
      return TWaitResult::wrError;
    // Reached only when the poll timed out. The exit code is a second way to notice the end of the
    // process; GetExitCode throws when it cannot be read, so this function can throw as well as
    // return wrError.
    const uint32_t exitCode = TProcess::GetExitCode(pProcessHandle);
    Log(fmt::format("WaitForTermination: Process returned exit code: {}",
                    static_cast<int32_t>(exitCode)));
    if (exitCode != PROCESS_STILL_ACTIVE)
      return TWaitResult::wrSignaled;
    if (pTimeout == PROCESS_INFINITE)
      continue;
    // The time is checked only between polls, so a wait can run past its timeout by up to about
    // one interval: with 7000 and 5000 milliseconds the check after the first poll continues, and
    // the one after the second, at about 10000, returns wrTimeout.
    if (TSystem::TickCount() - started < pTimeout)
      continue;
    return TWaitResult::wrTimeout;
  }
}

// Does not wait and drops the result, so the caller does not learn from a return value that the
// start failed.
void StartSelf(std::string_view pParameters) {
  TProcess::Start(TSystemInfo::ExecutablePath(), pParameters, false, "", false, "");
}

bool RunElevated(std::string_view pFileName, std::string_view pParameters, bool pNoWait,
                 bool pHideWindow) {
  return StartElevatedEx(pFileName, pParameters, pNoWait,
                         pHideWindow ? TProcessWindowStyle::pwsHidden
                                     : TProcessWindowStyle::pwsNormal);
}

bool StartElevatedEx(std::string_view pFileName, std::string_view pParameters, bool pNoWait,
                     TProcessWindowStyle pWindowState) {
  std::string fileName(pFileName);
  std::string parameters(pParameters);
  // An empty file name means this program. Its own arguments are passed on only if the caller gave
  // none; for a named file, empty parameters stay empty.
  if (fileName.empty()) {
    fileName = TSystemInfo::ExecutablePath();
    if (parameters.empty())
      parameters = GetCommandLineWithoutExe();
  }
  // pNoWait is turned round because Start expects a flag for waiting. On the shell route the verb
  // "runas" leads ShellStart to SpawnElevated.
  return TProcess::Start(fileName, parameters, !pNoWait, FolderOf(fileName), pWindowState, "runas");
}

// Linux separates the arguments in this file with NUL characters, so blanks inside an argument
// survive. The pieces are joined into one text because the start functions take a command line and
// split it again.
std::string GetCommandLineWithoutExe() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  // The first NUL ends the program name, which is skipped. If there is none, as when the file
  // cannot be read, the result is empty.
  size_t start = all.find('\0');
  if (start == std::string::npos)
    return {};
  ++start;
  // Empty arguments are kept: "app", NUL, "-x", NUL, NUL gives "-x" and an empty one. The test on
  // the size ends the loop at the final NUL without adding a further piece.
  while (start < all.size()) {
    const size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return JoinCommandLine(arguments);
}

// Opens an existing file or folder through the desktop. Unlike ShellStart it does not run programs
// itself, does not accept "runas" and has no handle to wait on.
bool TExecute::InvokeShellCommand(std::string_view pPath, std::string_view pVerb) {
  const bool handled = TExceptionHandler::HandleDefaultExceptions(
      [&] {
        const std::string path(pPath);
        if (!FileExistsLongPath(path) && !DirectoryExistsNT(path))
          RaiseFileNotFound(path);
        if (!pVerb.empty() && !SameText(pVerb, "open") && !SameText(pVerb, "explore"))
          throw EOSError("The action \"" + std::string(pVerb) + "\" is not supported for: " + path,
                         ERROR_NOT_SUPPORTED);
        OpenWithDesktop(path);
      },
      "", TMessageLevel::mlError);
  // The helper returns true when it had to handle an exception, so the negation makes true mean
  // that the path was passed on without an error. A missing path or an unsupported verb ends up as
  // false.
  return !handled;
}

} // namespace norvane
