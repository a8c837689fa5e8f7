/*
 * Writes the program's diagnostic trace and owns the log-file handler that receives it. Log is the
 * way in: it asks IsActive, lets EnsureInitialized create and register the handler, and passes the
 * indented text to TCommonMessageManager. LogFormat and LogException build their text and end in
 * Log. The state lives in file-level variables: atomics for what a line reads as it is written,
 * gStateLock for the handler and the default path. Finalize undoes the set-up, so a later
 * SetActive(true) followed by a line builds it again.
 */
#include "services/Debug.h"

#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/Product.h"
#include "foundation/StringUtils.h"
#include "foundation/Version.h"
#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"
#include "platform/SystemInfo.h"
#include "services/ApplicationHelper.h"
#include "services/CommandLineParser.h"
#include "services/ExceptionReport.h"
#include "services/MessageManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

namespace norvane {
namespace {

// -1 until the command line was read or SetActive was called.
std::atomic<int> gActive{-1};
std::atomic<int> gIndentation{0};

// Guards gHandler and gDefaultPath; never held while a line is written, so
// the opening lines may go through Log.
std::mutex gStateLock;
std::shared_ptr<TFileMessageHandler> gHandler;
std::string gDefaultPath;
// Set once the handler is registered and cleared by Finalize; lets later lines skip the locks of
// the set-up.
std::atomic<bool> gInitialized{false};

std::string BaseName() {
  std::string title = ProductInfo().ProductName({TAdditionalProductInfo::piEdition});
  if (!Trim(title).empty())
    return std::string(Trim(title));
  return std::filesystem::path(TSpecialFolders::ProgramFile()).stem().string();
}

std::string DefaultFileName() {
  return BaseName() + "-V" + TVersion::GetFileInfo(TFileInfoKey::fiFileVersion) + "-DebugLog.txt";
}

std::string ComputeDefaultPath() {
  std::string desktop = TSpecialFolders::GetSpecialFolderPath(TVellShellFolder::SF_DESKTOP);
  std::string folder =
      TPath::GetValidFilePath(TPath::Combine(desktop, BaseName() + " Debug Logs"), U'_');
  return TPath::GetValidFilePath(TPath::Combine(folder, DefaultFileName()), U'_');
}

void ReportInitFailure(const char* pWhat) {
  std::fprintf(stderr, "TDebug.EnsureInitialized: debug log file not set up: %s\n", pWhat);
}

} // namespace

std::string TDebug::LogFilePathFor(const std::vector<std::string>& pArguments,
                                   std::string_view pDefault) {
  // DEBUGLOG wins when both switches are given; a path after DEBUGMODE is then not looked at, even
  // if DEBUGLOG has none.
  bool debugLog = TVellCommandLineParser::FindSwitch("DEBUGLOG", pArguments);
  std::string path =
      TVellCommandLineParser::FindPathAfterSwitch(debugLog ? "DEBUGLOG" : "DEBUGMODE", pArguments);
  if (path.empty())
    return std::string(pDefault);
  // The extension decides between file and folder: "/tmp/run.TXT" is taken as the file, while
  // "/tmp/run.log" is a folder and gives "/tmp/run.log/" plus the file name from pDefault.
  std::string extension = std::filesystem::path(path).extension().string();
  if (SameText(extension, ".txt"))
    return TPath::GetValidFilePath(path, U'_');
  std::string fileName = std::filesystem::path(std::string(pDefault)).filename().string();
  if (fileName.empty())
    fileName = DefaultFileName();
  return TPath::GetValidFilePath(TPath::Combine(path, fileName), U'_');
}

std::string TDebug::MaskedCommandLine(const std::vector<std::string>& pArguments) {
  return TApplicationHelper::JoinArguments(TVellCommandLineParser::MaskCredentials(pArguments));
}

std::shared_ptr<TFileMessageHandler> TDebug::Handler() {
  std::lock_guard lock(gStateLock);
  return gHandler;
}

std::string TDebug::DefaultLogFilePath() {
  std::lock_guard lock(gStateLock);
  if (gDefaultPath.empty())
    gDefaultPath = ComputeDefaultPath();
  return gDefaultPath;
}

void TDebug::SetDefaultLogFilePath(std::string pPath) {
  std::lock_guard lock(gStateLock);
  gDefaultPath = std::move(pPath);
}

void TDebug::EnsureInitialized() noexcept {
  if (gInitialized.load())
    return;
  // Threads that arrive while another one sets the log up wait until its
  // handler is registered; returning early would drop their lines. The lock
  // is recursive because registering may itself write to the debug log.
  static std::recursive_mutex sInitLock;
  std::unique_lock initLock(sInitLock);
  if (gInitialized.load())
    return;
  std::vector<std::string> arguments;
  try {
    std::shared_ptr<TFileMessageHandler> handler;
    {
      std::lock_guard lock(gStateLock);
      // A handler without gInitialized is met when Enregister itself logs: the nested call gets
      // through the recursive lock and must leave here, or it would create a second handler.
      if (gHandler)
        return;
      handler = std::make_shared<TFileMessageHandler>();
      arguments = TApplicationHelper::GetCommandLineArguments();
      // Done in place because DefaultLogFilePath takes gStateLock, which this thread already holds
      // and which is not recursive.
      if (gDefaultPath.empty())
        gDefaultPath = ComputeDefaultPath();
      handler->SetPrintHeader(false);
      handler->SetAppend(TFileMessageHandlerModes::fmhmAppend);
      handler->SetFilePath(LogFilePathFor(arguments, gDefaultPath));
      handler->SetMaxBakFileCount(cBackupCount);
      // IsActive works on the atomic alone, so it can be called under gStateLock. SetActive
      // changes the flag under the same lock, so a switch made meanwhile is either seen here or
      // finds gHandler set.
      handler->SetMessageLevel(IsActive() ? TMessageLevel::mlDebug : TMessageLevel::mlSilent);
      gHandler = handler;
    }
    TMessageManager::Enregister(handler);
    // Set after registering: a thread that sees true skips the lock and relies on the handler
    // being in place.
    gInitialized.store(true);
  } catch (const std::exception& e) {
    ReportInitFailure(e.what());
    return;
  }
  // The opening lines go through Log and so back into this method, which now returns at its first
  // check.
  initLock.unlock();
  try {
    Log("Vell.Debug.TDebug.Create: ACTIVE via CmdLineSwitch");
    Log(fmt::format("Application title: {}", TProcessState::ApplicationTitle()));
    TKernelInfo kernel = TSystemInfo::Kernel();
    Log(fmt::format("Application version: {} {} on {}",
                    TVersion::GetFileInfo(TFileInfoKey::fiFileVersion), ProductInfo().Bitness(),
                    fmt::format("{} ({} {})", TSystemInfo::OsRelease().DisplayName(),
                                kernel.SysName, kernel.Release)));
    Log(fmt::format("Command line: {}", MaskedCommandLine(arguments)));
  } catch (const std::exception& e) {
    ReportInitFailure(e.what());
  }
}

void TDebug::Finalize() noexcept {
  // Switched off first so that new lines stop before the handler goes. The value is 0, not -1, so
  // IsActive does not read the command line again.
  gActive.store(0);
  std::shared_ptr<TFileMessageHandler> handler;
  {
    std::lock_guard lock(gStateLock);
    handler = std::move(gHandler);
    gHandler.reset();
    gDefaultPath.clear();
    gInitialized.store(false);
  }
  if (!handler)
    return;
  handler->SetMessageLevel(TMessageLevel::mlSilent);
  try {
    TMessageManager::Deregister(handler);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TDebug.Finalize: %s\n", e.what());
  }
}

bool TDebug::HasDebugSwitch(const std::vector<std::string>& pArguments) {
  for (const std::string& argument : pArguments) {
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-'))
      continue;
    std::string_view name = std::string_view(argument).substr(1);
    // Cuts off an attached value: "/DebugLog:/tmp/x" leaves "DebugLog". Without a separator
    // find_first_of gives npos and the whole name stays.
    name = name.substr(0, name.find_first_of(":="));
    if (SameText(name, "DEBUGLOG") || SameText(name, "DEBUGMODE"))
      return true;
  }
  return false;
}

bool TDebug::IsActive() noexcept {
  int active = gActive.load();
  if (active >= 0)
    return active == 1;
  bool fromCommandLine = false;
  try {
    fromCommandLine = HasDebugSwitch(TApplicationHelper::GetCommandLineArguments());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log: command line not readable: %s\n", e.what());
  }
  // Replaces only -1, so a SetActive that ran during the reading keeps its value, and the reload
  // returns the winner. An unreadable command line is stored as off and not tried again.
  int expected = -1;
  gActive.compare_exchange_strong(expected, fromCommandLine ? 1 : 0);
  return gActive.load() == 1;
}

void TDebug::SetActive(bool pActive) noexcept {
  std::lock_guard lock(gStateLock);
  if (gActive.exchange(pActive ? 1 : 0) == (pActive ? 1 : 0))
    return;
  if (gHandler)
    gHandler->SetMessageLevel(pActive ? TMessageLevel::mlDebug : TMessageLevel::mlSilent);
}

void TDebug::Log(std::string_view pMessage, int pIndentChange) noexcept {
  if (!IsActive())
    return;
  EnsureInitialized();
  try {
    int indentation = gIndentation.load();
    // A rise already counts for this line. The change is capped before the addition so that a huge
    // value cannot overflow int: at 18 with a change of 5, the sum 23 becomes 20. A failed
    // exchange reloads indentation and the loop computes again.
    if (pIndentChange > 0) {
      int raised = 0;
      do
        raised = std::min(indentation + std::min(pIndentChange, cMaxIndentation), cMaxIndentation);
      while (!gIndentation.compare_exchange_weak(indentation, raised));
      indentation = raised;
    }
    std::string line(static_cast<size_t>(indentation), ' ');
    line += pMessage;
    // The line is already built with the old indentation, so the drop shows from the next one on:
    // at 2 with -5 the sum -3 becomes 0. The value is read afresh because other threads share it.
    if (pIndentChange < 0) {
      int current = gIndentation.load();
      int lowered = 0;
      do
        lowered = std::max(current + std::max(pIndentChange, -cMaxIndentation), 0);
      while (!gIndentation.compare_exchange_weak(current, lowered));
    }
    TCommonMessageManager::WriteDebug(line);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log failed: %s\n", e.what());
  }
}

void TDebug::LogFormat(std::string_view pFormat, const TMessageArguments& pArguments,
                       int pIndentChange) {
  std::string text = pArguments.Format(pFormat);
  Log(text, pIndentChange);
}

void TDebug::LogException(std::string_view pMessage, const std::exception* pException,
                          int pIndentChange) noexcept {
  // Checked here as well, so that an inactive log does not pay for capturing a stack.
  if (!IsActive())
    return;
  try {
    if (!pException) {
      Log(pMessage, pIndentChange);
      return;
    }
    // The plain class and message: the whole stack follows below once.
    std::string text = TMessageManager::ExceptionToText(*pException);
    if (dynamic_cast<const Exception*>(pException))
      text = BuildExceptionText(*pException);
    text += "\r\n";
    text += pMessage;
    std::string stack = TExceptionLogUtils::GetCallStack(-1);
    while (stack.ends_with("\r\n"))
      stack.resize(stack.size() - 2);
    if (!stack.empty()) {
      text += "\r\n";
      text += stack;
    }
    Log(text, pIndentChange);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "debug log failed: %s\n", e.what());
  }
}

void TDebug::LogException(const std::exception& pException) noexcept {
  LogException({}, &pException, 0);
}

int TDebug::Indentation() noexcept {
  return gIndentation.load();
}

void TDebug::ResetIndentation() noexcept {
  gIndentation.store(0);
}

} // namespace norvane
