#include "services/Console.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"

#include <cerrno>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRed = "\x1b[91m";
constexpr std::string_view kReset = "\x1b[0m";

/// Writes all of pText; the errno of the first failure, 0 on success.
int WriteAll(int pDescriptor, std::string_view pText) {
  while (!pText.empty()) {
    ssize_t written = ::write(pDescriptor, pText.data(), pText.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (written == 0)
      return EIO; // Nothing taken: repeating would never end.
    pText.remove_prefix(size_t(written));
  }
  return 0;
}

/// A descriptor that is open and not a terminal.
bool IsRedirected(int pDescriptor) {
  errno = 0;
  if (::isatty(pDescriptor))
    return false;
  // EBADF: there is no such stream at all, so nothing is redirected.
  return errno != EBADF;
}

EInOutError WriteFailure(int pErrno) {
  return EInOutError(fmt::format("TConsole: writing to the console failed: {}", ErrnoText(pErrno)));
}

} // namespace

struct TConsoleWriter::TState {
  const int Output;
  const int Error;
  const bool ByteOrderMark;
  std::once_flag Prepared;
  bool OutputRedirected = false; // Set once in Prepare.
  bool ErrorRedirected = false;  // Set once in Prepare.
  std::mutex WriteLock;          // Keeps texts whole when no dispatcher serialises them.

  TState(int pOutput, int pError, bool pByteOrderMark)
      : Output(pOutput), Error(pError), ByteOrderMark(pByteOrderMark) {}

  void Prepare() {
    std::call_once(Prepared, [this] {
      OutputRedirected = IsRedirected(Output);
      ErrorRedirected = IsRedirected(Error);
      if (!ByteOrderMark)
        return;
      // The error target first, so that a failure of the output's mark is
      // reported after the error target's own mark.
      if (ErrorRedirected)
        if (int failure = WriteAll(Error, kByteOrderMark); failure && DebugLogActive())
          throw WriteFailure(failure);
      if (OutputRedirected)
        if (int failure = WriteAll(Output, kByteOrderMark))
          // The mark is lost; say why where it can still be read.
          WriteAll(Error, WriteFailure(failure).Message() + "\r\n");
    });
  }

  void WriteTo(bool pError, std::string pText) {
    Prepare();
    int target = pError ? Error : Output;
    bool redirected = pError ? ErrorRedirected : OutputRedirected;
    if (pError && OutputRedirected && !ErrorRedirected)
      pText = std::string(kRed) + pText + std::string(kReset);
    int failure;
    {
      std::lock_guard lock(WriteLock);
      failure = WriteAll(target, pText);
    }
    // A terminal that fails has nowhere to report to; a redirected target
    // is reported while the debug log records what goes wrong.
    if (failure && redirected && DebugLogActive())
      throw WriteFailure(failure);
  }

  static void Dispatch(const std::shared_ptr<TState>& pState, bool pError, std::string pText) {
    if (!TDispatcher::IsMainThread()) {
      TDispatcher::Queue([pState, pError, text = std::move(pText)]() mutable {
        pState->WriteTo(pError, std::move(text));
      });
      return;
    }
    pState->WriteTo(pError, std::move(pText));
  }
};

TConsoleWriter::TConsoleWriter(int pOutput, int pError, bool pByteOrderMark)
    : fState(std::make_shared<TState>(pOutput, pError, pByteOrderMark)) {}

void TConsoleWriter::Write(std::string_view pMessage) {
  TState::Dispatch(fState, false, std::string(pMessage));
}

void TConsoleWriter::WriteError(std::string_view pMessage) {
  TState::Dispatch(fState, true, std::string(pMessage) + "\r\n");
}

void TConsoleWriter::WriteError(uint32_t pErrorCode, std::string_view pPath) {
  WriteError(ErrorLine(pErrorCode, pPath));
}

bool TConsoleWriter::IsOutputRedirected() {
  fState->Prepare();
  return fState->OutputRedirected || fState->ErrorRedirected;
}

std::string TConsoleWriter::ErrorLine(uint32_t pErrorCode, std::string_view pPath) {
  return fmt::format("{}. {}: \"{}\"  (Error Code {})", GetSystemErrorMessage(pErrorCode),
                     Translate("Path"), pPath, pErrorCode);
}

namespace {

/// The process's own arguments, as the kernel keeps them.
bool ProcessHasNoByteOrderMarkSwitch() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments)
    pointers.push_back(argument.c_str());
  return TConsole::HasNoByteOrderMarkSwitch(int(pointers.size()), pointers.data());
}

TConsoleWriter& ProcessConsole() {
  static TConsoleWriter console(STDOUT_FILENO, STDERR_FILENO, !ProcessHasNoByteOrderMarkSwitch());
  return console;
}

} // namespace

void TConsole::Write(std::string_view pMessage) {
  ProcessConsole().Write(pMessage);
}

void TConsole::WriteError(std::string_view pMessage) {
  ProcessConsole().WriteError(pMessage);
}

void TConsole::WriteError(uint32_t pErrorCode, std::string_view pPath) {
  ProcessConsole().WriteError(pErrorCode, pPath);
}

bool TConsole::IsOutputRedirected() {
  return ProcessConsole().IsOutputRedirected();
}

bool TConsole::HasNoByteOrderMarkSwitch(int pArgc, const char* const* pArgv) {
  // The first argument is the program itself.
  for (int i = 1; i < pArgc; ++i) {
    std::string_view argument = pArgv[i] ? pArgv[i] : "";
    if ((argument.starts_with('/') || argument.starts_with('-')) &&
        SameText(argument.substr(1), "NOUTF8BOM"))
      return true;
  }
  return false;
}

} // namespace norvane
