// Child processes through posix_spawn and process descriptors; see Process.h.
#include "platform/Process.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/close_range.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs, moves data through their standard streams, waits for them and reaps them, and
// reads facts about other processes from /proc. SpawnProcess checks the request, prepares the
// streams, starts the child and wraps its pid in a TProcessHandle; RunProcess adds
// CommunicateWithChild, the time-out and the exit code. A handle watches its process through a
// pidfd: poll tells that it ended, waitid takes the code of an own child. The handles share
// gChildren and gAbandoned under one lock, so a child dropped while it runs is reaped at a later
// spawn or when another own child's handle goes.
extern char** environ;

namespace norvane {

namespace {

// The kernel's idtype for waitid on a process descriptor (linux/wait.h).
constexpr int kIdTypePidFd = 3;

// The descriptor stands for this one process, not for its number: if the pid is reused after the
// reaping, polls and signals through the descriptor do not reach the newcomer.
int PidFdOpen(pid_t pPid) noexcept {
  return static_cast<int>(::syscall(SYS_pidfd_open, pPid, 0));
}

// Own children that are alive in some TProcessHandle, so that opening one by
// its id gives the object that can read its exit code.
std::mutex gChildrenLock;
// Weak references, because a strong one would keep the handle alive and its destructor, which
// removes the entry, would not run.
std::map<pid_t, std::weak_ptr<TProcessHandle>> gChildren; // Guarded by gChildrenLock.
// Own children whose last holder went while they ran: reaped later.
std::vector<pid_t> gAbandoned; // Guarded by gChildrenLock.

// The caller holds gChildrenLock. A pid leaves the list when waitpid has just reaped it, or when
// ECHILD says that there is no such child to wait for. A result of 0 means that it still runs, so
// it stays for the next round; WNOHANG keeps the lock from being held until a child ends.
void ReapAbandonedLocked() noexcept {
  std::erase_if(gAbandoned, [](pid_t pPid) {
    int status = 0;
    const pid_t result = ::waitpid(pPid, &status, WNOHANG);
    return result == pPid || (result < 0 && errno == ECHILD);
  });
}

void ReapAbandoned() noexcept {
  std::lock_guard lock(gChildrenLock);
  ReapAbandonedLocked();
}

// A normal exit gives its low eight bits, so exit(300) reads as 44. A child ended by a signal
// gives 128 plus the signal number, as shells do: SIGKILL (9) reads as 137.
uint32_t ExitCodeFromInfo(const siginfo_t& pInfo) noexcept {
  if (pInfo.si_code == CLD_EXITED)
    return static_cast<uint32_t>(pInfo.si_status) & 0xFFu;
  return 128u + static_cast<uint32_t>(pInfo.si_status);
}

// Poll time-out for the milliseconds left until a deadline (-1: none).
int PollTimeout(bool pInfinite, std::chrono::steady_clock::time_point pDeadline) {
  if (pInfinite)
    return -1;
  // The cast drops fractions: with 0.6 ms left the result is 0 and poll returns at once. The
  // callers therefore compare the clock with the deadline themselves before they report a
  // time-out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        pDeadline - std::chrono::steady_clock::now())
                        .count();
  if (left <= 0)
    return 0;
  // poll takes an int. A time-out of 3,000,000,000 ms is above INT_MAX (2,147,483,647), so the
  // first poll may end early with 0 and the caller's loop waits for the rest.
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

// The error number is a parameter because posix_spawn returns its error instead of setting errno,
// and because clean-up calls before the throw may change errno.
[[noreturn]] void RaiseErrno(int pErrno, std::string_view pWhat) {
  throw EOSError(ErrnoText(pErrno) + ": " + std::string(pWhat), ErrorFromErrno(pErrno));
}

struct TPipe {
  TFileDescriptor Read;
  TFileDescriptor Write;
};

TPipe MakePipe() {
  int fds[2];
  // O_CLOEXEC is set in the same call that makes the pipe, so a program started by another thread
  // at that moment does not inherit an end. A stray copy of a write end would keep the reader from
  // seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    RaiseErrno(errno, "pipe");
  return {TFileDescriptor(fds[0]), TFileDescriptor(fds[1])};
}

// The child's end of each stream (-1: inherit) and the parent's ends.
struct TChildStreams {
  // Borrowed numbers: Null and Pipes own the descriptors, so the struct has to live until the
  // child is started.
  int ChildFd[3] = {-1, -1, -1};
  TFileDescriptor Null;
  TPipe Pipes[3];
};

void PrepareStreams(const TSpawnRequest& pRequest, TChildStreams& pStreams) {
  const TStdioMode modes[3] = {pRequest.StandardInput, pRequest.StandardOutput,
                               pRequest.StandardError};
  for (int stream = 0; stream < 3; ++stream) {
    switch (modes[stream]) {
    case TStdioMode::Inherit:
      break;
    case TStdioMode::Null:
      // One descriptor serves every stream set to Null, which is why it is opened for both reading
      // and writing.
      if (!pStreams.Null.IsValid()) {
        pStreams.Null = TFileDescriptor(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!pStreams.Null.IsValid())
          RaiseErrno(errno, "/dev/null");
      }
      pStreams.ChildFd[stream] = pStreams.Null.Get();
      break;
    case TStdioMode::Pipe:
      // The child reads from stream 0 and writes to 1 and 2, so it gets the Read end of the first
      // pipe and the Write end of the others. The opposite ends stay with the parent.
      pStreams.Pipes[stream] = MakePipe();
      pStreams.ChildFd[stream] =
          stream == 0 ? pStreams.Pipes[0].Read.Get() : pStreams.Pipes[stream].Write.Get();
      break;
    default:
      throw EArgumentException("Unknown standard stream mode " +
                               std::to_string(static_cast<int>(modes[stream])));
    }
  }
}

// The pointers refer to the strings' own storage, so pArguments must outlive the result and stay
// unchanged. The null at the end is how exec finds the end of the list.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& pArguments) {
  std::vector<char*> argv;
  argv.reserve(pArguments.size() + 1);
  for (const auto& argument : pArguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Ties the action list to a scope, so that it is also freed when a failed spawn throws.
class TSpawnFileActions {
public:
  TSpawnFileActions() { ::posix_spawn_file_actions_init(&fActions); }
  ~TSpawnFileActions() { ::posix_spawn_file_actions_destroy(&fActions); }
  posix_spawn_file_actions_t* Get() noexcept { return &fActions; }

private:
  posix_spawn_file_actions_t fActions;
};

// The same scope guard for the spawn attributes.
class TSpawnAttributes {
public:
  TSpawnAttributes() { ::posix_spawnattr_init(&fAttributes); }
  ~TSpawnAttributes() { ::posix_spawnattr_destroy(&fAttributes); }
  posix_spawnattr_t* Get() noexcept { return &fAttributes; }

private:
  posix_spawnattr_t fAttributes;
};

// The file actions run in the child in the order in which they are added. The copies to 0, 1 and 2
// must come before the closing from 3 up, which would otherwise close the pipe ends before they
// are copied.
pid_t SpawnWithPosixSpawn(const std::string& pProgram, const TSpawnRequest& pRequest,
                          const TChildStreams& pStreams) {
  TSpawnFileActions actions;
  for (int stream = 0; stream < 3; ++stream)
    if (pStreams.ChildFd[stream] >= 0)
      ::posix_spawn_file_actions_adddup2(actions.Get(), pStreams.ChildFd[stream], stream);
  // Whatever another part of the program opened without O_CLOEXEC stays
  // here too: the child gets its three streams and nothing else.
  ::posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3);
  if (!pRequest.WorkingDirectory.empty())
    ::posix_spawn_file_actions_addchdir_np(actions.Get(), pRequest.WorkingDirectory.c_str());

  TSpawnAttributes attributes;
  // A blocked signal stays blocked across exec and an ignored one stays ignored. With an empty
  // mask and default handling the child does not depend on what this thread has set, such as an
  // ignored SIGPIPE.
  sigset_t empty;
  sigset_t defaults;
  ::sigemptyset(&empty);
  ::sigfillset(&defaults);
  ::posix_spawnattr_setsigmask(attributes.Get(), &empty);
  ::posix_spawnattr_setsigdefault(attributes.Get(), &defaults);
  ::posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv = ArgumentPointers(pRequest.Arguments);
  pid_t pid = 0;
  const int result =
      ::posix_spawn(&pid, pProgram.c_str(), actions.Get(), attributes.Get(), argv.data(), environ);
  // The error is the return value, not errno, and pid holds no usable child in that case.
  if (result != 0)
    RaiseErrno(result, pProgram);
  return pid;
}

// The descriptor form: posix_spawn cannot execute a descriptor, so the
// child is forked and calls only async-signal-safe functions before it
// executes the descriptor; an exec failure comes back through a pipe.
pid_t SpawnFromDescriptor(const TSpawnRequest& pRequest, const TChildStreams& pStreams) {
  // Built before the fork: allocating in the child could hang, since another thread may have held
  // the allocator's lock at the moment of the fork.
  auto argv = ArgumentPointers(pRequest.Arguments);
  TPipe report = MakePipe();
  const char* folder =
      pRequest.WorkingDirectory.empty() ? nullptr : pRequest.WorkingDirectory.c_str();
  const int executable = pRequest.ExecutableFd;
  const int reportFd = report.Write.Get();

  const pid_t pid = ::fork();
  if (pid < 0)
    RaiseErrno(errno, "fork");
  if (pid == 0) {
    sigset_t empty;
    ::sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
      ::sigaction(signal, &action, nullptr);
    int error = 0;
    for (int stream = 0; stream < 3 && error == 0; ++stream)
      if (pStreams.ChildFd[stream] >= 0 && ::dup2(pStreams.ChildFd[stream], stream) < 0)
        error = errno;
    if (error == 0 && folder != nullptr && ::chdir(folder) != 0)
      error = errno;
    // The descriptors from 3 up are marked close-on-exec instead of being closed, because the
    // report pipe is needed until exec has succeeded. Success closes its write end without a word,
    // and the parent reads that as end of file.
    if (error == 0) {
      ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
      ::syscall(SYS_execveat, executable, "", argv.data(), environ, AT_EMPTY_PATH);
      error = errno;
    }
    // Reached when a step above failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise be run or written a second time.
    [[maybe_unused]] auto written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
  }
  // The parent's own write end has to go before the read: while it is open, a successful exec
  // brings no end of file and the read would block.
  report.Write.Close();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report.Read.Get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // A whole int is the child's errno from a failed step. The child is reaped here because no
  // handle will be made for it. Zero bytes mean that exec took place.
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RaiseErrno(error, pRequest.Program.empty() ? pRequest.Arguments[0] : pRequest.Program);
  }
  return pid;
}

// A folder with search permission also passes the X_OK test, hence the test for a regular file.
// stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& pPath) {
  struct stat status {};
  return ::stat(pPath.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         ::access(pPath.c_str(), X_OK) == 0;
}

// Makes one write and cuts from pPending what the pipe took: of 100,000 bytes with 65,536
// accepted, 34,464 wait for the next poll round. When nothing is left the input is closed, which
// is how the child learns that its input has ended.
void WriteSome(TFileDescriptor& pInput, std::string_view& pPending) {
  // A child that closed its input must not end this process with SIGPIPE:
  // the signal is blocked on this thread for the write and a pending one
  // that the write raised is taken back.
  sigset_t pipeSignal;
  sigset_t previous;
  ::sigemptyset(&pipeSignal);
  ::sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pendingBefore;
  ::sigpending(&pendingBefore);
  // A SIGPIPE that was pending before the write came from elsewhere; it must not be swallowed by
  // the sigtimedwait below.
  const bool wasPending = ::sigismember(&pendingBefore, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const ssize_t written = ::write(pInput.Get(), pPending.data(), pPending.size());
  // Kept at once, since the signal calls that follow may change errno before the last test uses
  // it.
  const int error = errno;
  if (written < 0 && error == EPIPE && !wasPending) {
    const timespec noWait{0, 0};
    ::sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (written > 0) {
    pPending.remove_prefix(static_cast<size_t>(written));
    if (pPending.empty())
      pInput.Close();
  } else if (written < 0 && error != EAGAIN && error != EINTR) {
    // A lasting error such as EPIPE drops the rest of the input without an exception, as a child
    // may stop reading early and still succeed. EAGAIN and EINTR leave the pipe open for another
    // try.
    pInput.Close();
  }
}

// Does one read per call, so a ready pipe does not block the caller. Closing pPipe at end of file
// or on a lasting error is what takes the stream out of the loop in CommunicateWithChild.
void ReadSome(TFileDescriptor& pPipe, std::string& pText) {
  char buffer[65536];
  const ssize_t got = ::read(pPipe.Get(), buffer, sizeof buffer);
  if (got > 0)
    pText.append(buffer, static_cast<size_t>(got));
  else if (got == 0 || (errno != EINTR && errno != EAGAIN))
    pPipe.Close();
}

} // namespace

// ---------------------------------------------------------------------------
// TProcessHandle

TProcessHandle::TProcessHandle(pid_t pPid, TFileDescriptor pPidFd, bool pOwnChild) noexcept
    : fPid(pPid), fPidFd(std::move(pPidFd)), fOwnChild(pOwnChild) {}

// Cleans up for an own child. If its exit code was not taken, a waitid that does not block reaps
// it when it has ended; si_pid still 0 means that it runs, and its pid goes to gAbandoned so that
// it does not stay a zombie later.
TProcessHandle::~TProcessHandle() {
  if (!fOwnChild)
    return;
  std::lock_guard lock(gChildrenLock);
  auto found = gChildren.find(fPid);
  // After a reaping the pid may belong to a newer child whose handle has replaced the entry. That
  // reference is not expired and has to stay.
  if (found != gChildren.end() && found->second.expired())
    gChildren.erase(found);
  if (!fExitCode) {
    siginfo_t info{};
    const long result =
        ::syscall(SYS_waitid, kIdTypePidFd, fPidFd.Get(), &info, WEXITED | WNOHANG, nullptr);
    if (result == 0 && info.si_pid == 0)
      gAbandoned.push_back(fPid);
  }
  ReapAbandonedLocked();
}

std::shared_ptr<TProcessHandle> TProcessHandle::Open(uint32_t pProcessId) {
  // An id above INT_MAX would turn negative as a pid_t, and 0 names no single process, so both are
  // refused before a system call.
  if (pProcessId == 0 || pProcessId > static_cast<uint32_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto pid = static_cast<pid_t>(pProcessId);
  {
    // An own child is answered with the handle that already exists, since that one can read the
    // exit code. If its last holder is just letting go, lock() gives null and the pid is opened
    // below like a foreign process.
    std::lock_guard lock(gChildrenLock);
    auto found = gChildren.find(pid);
    if (found != gChildren.end())
      if (auto child = found->second.lock())
        return child;
  }
  TFileDescriptor fd(PidFdOpen(pid));
  if (!fd.IsValid()) {
    // OpenProcess of an id that no process has fails with "invalid parameter".
    if (errno == ESRCH)
      SetLastError(ERROR_INVALID_PARAMETER);
    else
      SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return std::shared_ptr<TProcessHandle>(new TProcessHandle(pid, std::move(fd), false));
}

// Takes over a child that has not been reaped yet, so its pid cannot have passed to another
// process before the pidfd is open. It either returns a registered handle or kills and reaps the
// child and throws.
std::shared_ptr<TProcessHandle> TProcessHandle::AdoptChild(pid_t pPid) {
  TFileDescriptor fd(PidFdOpen(pPid));
  if (!fd.IsValid()) {
    // The child exists (it is not reaped), so this fails only when the
    // process is out of descriptors; it must not run on unwatched.
    const int error = errno;
    ::kill(pPid, SIGKILL);
    int status = 0;
    while (::waitpid(pPid, &status, 0) < 0 && errno == EINTR) {
    }
    RaiseErrno(error, "pidfd_open");
  }
  std::shared_ptr<TProcessHandle> child(new TProcessHandle(pPid, std::move(fd), true));
  std::lock_guard lock(gChildrenLock);
  // An assignment, because an entry left by an earlier child with the same pid must be replaced.
  gChildren[pPid] = child;
  return child;
}

// Learns of the end without reaping: the pidfd becomes readable and the exit code stays for
// ExitCode, so several threads may wait at once. fLock is released before poll, or a long wait
// would hold up ExitCode and SendSignal in other threads.
TProcessWaitStatus TProcessHandle::Wait(uint32_t pTimeoutMs) {
  {
    std::lock_guard lock(fLock);
    if (fExitCode)
      return TProcessWaitStatus::Ended;
  }
  const bool infinite = pTimeoutMs == PROCESS_INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pTimeoutMs);
  for (;;) {
    pollfd entry{fPidFd.Get(), POLLIN, 0};
    const int result = ::poll(&entry, 1, PollTimeout(infinite, deadline));
    if (result > 0)
      return TProcessWaitStatus::Ended;
    if (result == 0) {
      // A 0 from poll is not yet a time-out, since PollTimeout rounds down and caps its value; the
      // clock decides.
      if (!infinite && std::chrono::steady_clock::now() >= deadline)
        return TProcessWaitStatus::TimedOut;
      continue;
    }
    if (errno == EINTR)
      continue;
    SetLastErrorFromErrno(errno);
    return TProcessWaitStatus::Failed;
  }
}

// With a time-out of 0, poll gives 0 while the pidfd is not readable, that is, while the process
// is alive.
bool TProcessHandle::IsRunning() {
  {
    std::lock_guard lock(fLock);
    if (fExitCode)
      return false;
  }
  pollfd entry{fPidFd.Get(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// fLock is held across waitid because a child can be reaped once: a second thread that came too
// late would get ECHILD instead of the code. The first success is kept in fExitCode and answers
// later calls.
std::optional<uint32_t> TProcessHandle::ExitCode() {
  std::lock_guard lock(fLock);
  if (fExitCode)
    return fExitCode;
  if (fOwnChild) {
    siginfo_t info{};
    long result;
    do {
      result = ::syscall(SYS_waitid, kIdTypePidFd, fPidFd.Get(), &info, WEXITED | WNOHANG, nullptr);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
      SetLastErrorFromErrno(errno);
      return std::nullopt;
    }
    // With WNOHANG, waitid also succeeds when there is nothing to report. The zeroed si_pid tells
    // a running child from an ended one.
    if (info.si_pid == 0)
      return PROCESS_STILL_ACTIVE;
    fExitCode = ExitCodeFromInfo(info);
    return fExitCode;
  }
  pollfd entry{fPidFd.Get(), POLLIN, 0};
  if (::poll(&entry, 1, 0) == 0)
    return PROCESS_STILL_ACTIVE;
  // The code of a process that is not our child is the kernel's secret.
  SetLastErrorFromErrno(ECHILD);
  return std::nullopt;
}

bool TProcessHandle::SendSignal(int pSignal) {
  {
    std::lock_guard lock(fLock);
    // Once the code is known the process has been reaped, so the answer is ESRCH without asking
    // the kernel.
    if (fExitCode) {
      SetLastErrorFromErrno(ESRCH);
      return false;
    }
  }
  if (::syscall(SYS_pidfd_send_signal, fPidFd.Get(), pSignal, nullptr, 0) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Sends SIGTERM, waits up to pGraceMs, then sends SIGKILL, which a process cannot catch, and waits
// without a limit. A signal that cannot be sent counts as an error only if the process still runs,
// because it may have ended between the check and the signal.
uint32_t TProcessHandle::Terminate(uint32_t pGraceMs) {
  if (!IsRunning())
    return ERROR_SUCCESS;
  if (!SendSignal(SIGTERM))
    return IsRunning() ? GetLastError() : ERROR_SUCCESS;
  TProcessWaitStatus status = Wait(pGraceMs);
  if (status == TProcessWaitStatus::TimedOut) {
    if (!SendSignal(SIGKILL) && IsRunning())
      return GetLastError();
    status = Wait(PROCESS_INFINITE);
  }
  if (status == TProcessWaitStatus::Failed)
    return GetLastError();
  // Reaps the own child now and keeps its code, so that no zombie remains for as long as the
  // handle is held.
  if (fOwnChild)
    ExitCode();
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Starting

TSpawnedProcess SpawnProcess(const TSpawnRequest& pRequest) {
  if (pRequest.Arguments.empty())
    throw EArgumentException("A program is started with at least one argument (its name).");
  ReapAbandoned();
  const std::string& named = pRequest.Program.empty() ? pRequest.Arguments[0] : pRequest.Program;

  std::string program;
  if (pRequest.ExecutableFd < 0) {
    program = FindProgram(named);
    if (program.empty()) {
      // FindProgram gives the same empty answer for a missing file and for one that cannot be
      // executed. For a name with a slash the two are told apart here; a bare name is reported as
      // not found.
      const bool exists =
          named.find('/') != std::string::npos && ::access(named.c_str(), F_OK) == 0;
      if (exists)
        throw EOSError(ErrnoText(EACCES) + ": " + named, ERROR_ACCESS_DENIED);
      throw EOSError(ErrnoText(ENOENT) + ": " + named, ERROR_FILE_NOT_FOUND);
    }
  }
  // Checked beforehand because a failed change of folder in the child would come back as an error
  // that names the program, not the folder.
  if (!pRequest.WorkingDirectory.empty()) {
    struct stat status {};
    if (::stat(pRequest.WorkingDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
      throw EOSError("The working folder does not exist: " + pRequest.WorkingDirectory,
                     ERROR_DIRECTORY);
  }

  // Owns both ends until the function returns. The ends moved into the result below survive; the
  // child's ends are closed here in the parent, without which the output pipes would not reach end
  // of file when the child exits.
  TChildStreams streams;
  PrepareStreams(pRequest, streams);
  const pid_t pid = pRequest.ExecutableFd >= 0 ? SpawnFromDescriptor(pRequest, streams)
                                               : SpawnWithPosixSpawn(program, pRequest, streams);
  TSpawnedProcess result;
  result.Handle = TProcessHandle::AdoptChild(pid);
  result.Input = std::move(streams.Pipes[0].Write);
  result.Output = std::move(streams.Pipes[1].Read);
  result.Error = std::move(streams.Pipes[2].Read);
  return result;
}

// Serves the open streams in one poll loop. Writing the whole input first could deadlock: the
// child would block on a full output pipe while this side blocks on a full input pipe. That is
// also why the input is made non-blocking.
TCapturedOutput CommunicateWithChild(TSpawnedProcess& pChild, std::string_view pInput,
                                     uint32_t pTimeoutMs) {
  TCapturedOutput captured;
  std::string_view pending = pInput;
  if (pChild.Input.IsValid()) {
    // With nothing to send, closing at once gives the child end of file instead of a wait for
    // input.
    if (pending.empty())
      pChild.Input.Close();
    else
      ::fcntl(pChild.Input.Get(), F_SETFL, ::fcntl(pChild.Input.Get(), F_GETFL) | O_NONBLOCK);
  }
  const bool infinite = pTimeoutMs == PROCESS_INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pTimeoutMs);
  while (pChild.Input.IsValid() || pChild.Output.IsValid() || pChild.Error.IsValid()) {
    pollfd entries[3];
    // Runs parallel to entries. Closed streams are left out, so an index is not a stream number:
    // once the input is closed, Output moves to index 0.
    TFileDescriptor* owners[3];
    nfds_t count = 0;
    if (pChild.Input.IsValid()) {
      entries[count] = {pChild.Input.Get(), POLLOUT, 0};
      owners[count++] = &pChild.Input;
    }
    if (pChild.Output.IsValid()) {
      entries[count] = {pChild.Output.Get(), POLLIN, 0};
      owners[count++] = &pChild.Output;
    }
    if (pChild.Error.IsValid()) {
      entries[count] = {pChild.Error.Get(), POLLIN, 0};
      owners[count++] = &pChild.Error;
    }
    const int ready = ::poll(entries, count, PollTimeout(infinite, deadline));
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      RaiseErrno(errno, "poll");
    }
    if (ready == 0) {
      if (!infinite && std::chrono::steady_clock::now() >= deadline) {
        captured.TimedOut = true;
        // What was read up to the time-out is kept in captured. The child is not stopped here;
        // that is left to the caller.
        break;
      }
      continue;
    }
    for (nfds_t index = 0; index < count; ++index) {
      if (entries[index].revents == 0)
        continue;
      TFileDescriptor& owner = *owners[index];
      if (&owner == &pChild.Input) {
        // On the write end these flags mean that the reader is gone, so the rest of the input is
        // dropped.
        if (entries[index].revents & (POLLERR | POLLHUP | POLLNVAL))
          owner.Close();
        else
          WriteSome(owner, pending);
      } else {
        ReadSome(owner, &owner == &pChild.Output ? captured.Output : captured.Error);
      }
    }
  }
  pChild.Input.Close();
  pChild.Output.Close();
  pChild.Error.Close();
  return captured;
}

TRunResult RunProcess(TSpawnRequest pRequest, std::string_view pInput, uint32_t pTimeoutMs) {
  // Taken by value, the request can have its stream modes overwritten without touching the
  // caller's. Empty input uses /dev/null, which needs no pipe and reads as end of file.
  pRequest.StandardInput = pInput.empty() ? TStdioMode::Null : TStdioMode::Pipe;
  pRequest.StandardOutput = TStdioMode::Pipe;
  pRequest.StandardError = TStdioMode::Pipe;
  const auto started = std::chrono::steady_clock::now();
  TSpawnedProcess child = SpawnProcess(pRequest);
  TCapturedOutput captured = CommunicateWithChild(child, pInput, pTimeoutMs);
  TRunResult result;
  result.Output = std::move(captured.Output);
  result.Error = std::move(captured.Error);
  bool timedOut = captured.TimedOut;
  if (!timedOut) {
    // The child may have closed its outputs and still run: the rest of the
    // time-out is for its end.
    uint32_t left = PROCESS_INFINITE;
    if (pTimeoutMs != PROCESS_INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
      // Start-up and communication count against the same limit: of 5000 ms with 1200 spent, 3800
      // are left for the child's end. When nothing is left, 0 still lets Wait look once, so a
      // child that has just ended is not called late.
      left = spent >= pTimeoutMs ? 0 : pTimeoutMs - static_cast<uint32_t>(spent);
    }
    timedOut = child.Handle->Wait(left) == TProcessWaitStatus::TimedOut;
  }
  if (timedOut) {
    result.TimedOut = true;
    child.Handle->Terminate();
  }
  child.Handle->Wait(PROCESS_INFINITE);
  // After a time-out this is the code of the terminated child, for example 143 (128 + 15) when
  // SIGTERM ended it. A caller has to look at TimedOut as well.
  const auto code = child.Handle->ExitCode();
  if (!code)
    throw EOSError("The exit code of " + pRequest.Arguments[0] + " cannot be read.",
                   GetLastError());
  result.ExitCode = *code;
  return result;
}

// ---------------------------------------------------------------------------
// Command lines

std::vector<std::string> SplitCommandLine(std::string_view pCommandLine) {
  std::vector<std::string> arguments;
  const size_t length = pCommandLine.size();
  size_t index = 0;
  for (;;) {
    while (index < length && (pCommandLine[index] == ' ' || pCommandLine[index] == '\t'))
      ++index;
    if (index >= length)
      break;
    std::string argument;
    // Quotes switch this state and are not copied, so they may begin in the middle of an argument:
    // a"b c"d gives ab cd. A quote that is not closed runs to the end of the line.
    bool quoted = false;
    while (index < length) {
      const char c = pCommandLine[index];
      if (c == '\\') {
        size_t backslashes = 0;
        while (index < length && pCommandLine[index] == '\\') {
          ++backslashes;
          ++index;
        }
        // Backslashes are special only before a quote, where a pair stands for one. Two and a
        // quote give one backslash and leave the quote to open or close; three give one backslash
        // and a literal quote. In C:\dir\x they stay as they are.
        if (index < length && pCommandLine[index] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++index;
          }
        } else {
          argument.append(backslashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote gives one literal quote and the quoted part goes on:
        // "a""b" becomes a"b.
        if (quoted && index + 1 < length && pCommandLine[index + 1] == '"') {
          argument += '"';
          index += 2;
        } else {
          quoted = !quoted;
          ++index;
        }
        continue;
      }
      if ((c == ' ' || c == '\t') && !quoted)
        break;
      argument += c;
      ++index;
    }
    // Added even when empty, so "" on the command line gives an empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The reverse of SplitCommandLine: what is quoted here splits back into the same text. An empty
// argument needs its quotes, or it would vanish between the spaces.
std::string QuoteCommandLineArgument(std::string_view pArgument) {
  if (!pArgument.empty() && pArgument.find_first_of(" \t\"") == std::string_view::npos)
    return std::string(pArgument);
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : pArgument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Doubles the backslashes before the quote and adds one to escape it: one backslash and a
      // quote become three and a quote.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string JoinCommandLine(const std::vector<std::string>& pArguments) {
  std::string line;
  for (const auto& argument : pArguments) {
    // An empty first argument has already put "" into the line, so the separator is not lost after
    // it.
    if (!line.empty())
      line += ' ';
    line += QuoteCommandLineArgument(argument);
  }
  return line;
}

std::string FindProgram(std::string_view pName, std::string_view pSearchPath) {
  if (pName.empty())
    return {};
  const std::string name(pName);
  // A name with a slash is a path and is not looked up in the search folders.
  if (name.find('/') != std::string::npos)
    return IsExecutableFile(name) ? name : std::string();
  size_t start = 0;
  while (start <= pSearchPath.size()) {
    size_t end = pSearchPath.find(':', start);
    if (end == std::string_view::npos)
      end = pSearchPath.size();
    const std::string_view folder = pSearchPath.substr(start, end - start);
    // An empty entry, as in /bin::/usr/bin, is skipped. Shells take it as the current folder; here
    // no program is picked up from there by a bare name.
    if (!folder.empty()) {
      std::string candidate(folder);
      if (candidate.back() != '/')
        candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate))
        return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string FindProgram(std::string_view pName) {
  // The built-in folders stand in for a PATH that is not set. One that is set but empty is used as
  // it is and finds nothing.
  const char* path = ::getenv("PATH");
  return FindProgram(pName, path != nullptr ? std::string_view(path)
                                            : std::string_view("/usr/local/bin:/usr/bin:/bin"));
}

// ---------------------------------------------------------------------------
// The desktop and elevation

TSpawnedProcess OpenWithDesktop(std::string_view pPath, std::string_view pWorkingDirectory) {
  const std::string opener = FindProgram("xdg-open");
  if (opener.empty())
    throw EOSError("xdg-open is not available on this system, so \"" + std::string(pPath) +
                       "\" cannot be opened with its default application.",
                   ERROR_FILE_NOT_FOUND);
  TSpawnRequest request;
  // A relative name that begins with "-" would be read as an option.
  std::string target(pPath);
  if (!target.empty() && target[0] == '-')
    target.insert(0, "./");
  // The returned handle belongs to xdg-open, so its end does not tell whether the application has
  // been closed.
  request.Arguments = {opener, std::move(target)};
  request.WorkingDirectory = std::string(pWorkingDirectory);
  return SpawnProcess(request);
}

TSpawnedProcess SpawnElevated(const TSpawnRequest& pRequest) {
  if (pRequest.Arguments.empty())
    throw EArgumentException("A program is started with at least one argument (its name).");
  const std::string& named = pRequest.Program.empty() ? pRequest.Arguments[0] : pRequest.Program;
  const std::string elevator = FindProgram("pkexec");
  if (elevator.empty())
    throw EOSError("pkexec is not available on this system, so \"" + named +
                       "\" cannot be started with administrator rights.",
                   ERROR_FILE_NOT_FOUND);
  std::string program = FindProgram(named);
  if (program.empty())
    throw EOSError(ErrnoText(ENOENT) + ": " + named, ERROR_FILE_NOT_FOUND);
  // Made absolute here, because a relative path would depend on the folder in which pkexec looks
  // it up. realpath allocates its result, which is freed once it is copied.
  if (program[0] != '/') {
    char* absolute = ::realpath(program.c_str(), nullptr);
    if (absolute == nullptr)
      RaiseErrno(errno, program);
    program = absolute;
    ::free(absolute);
  }
  TSpawnRequest elevated = pRequest;
  // With Program empty, SpawnProcess takes Arguments[0], the elevator. The descriptor has to go
  // too: it takes precedence over the name, and the program would start directly, without pkexec.
  elevated.Program.clear();
  elevated.ExecutableFd = -1;
  elevated.Arguments = {elevator, program};
  // The caller's first argument is left out, as the resolved path takes its place: tool -v becomes
  // the path of pkexec, /usr/bin/tool, -v.
  elevated.Arguments.insert(elevated.Arguments.end(), pRequest.Arguments.begin() + 1,
                            pRequest.Arguments.end());
  return SpawnProcess(elevated);
}

// ---------------------------------------------------------------------------
// Running processes

std::string ProcessExecutablePath(uint32_t pProcessId) {
  const std::string link = "/proc/" + std::to_string(pProcessId) + "/exe";
  std::string target(PATH_MAX, '\0');
  const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
  // readlink adds no terminating null and returns the length, hence the resize below. The result
  // is empty for a process that is gone, a kernel thread or a link that may not be read.
  if (got <= 0)
    return {};
  target.resize(static_cast<size_t>(got));
  constexpr std::string_view deleted = " (deleted)";
  // The kernel adds this suffix to the link when the program's file has been removed or replaced
  // while it runs.
  if (target.ends_with(deleted))
    target.resize(target.size() - deleted.size());
  return target;
}

bool ListProcesses(std::vector<TProcessInfo>& pProcesses) {
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::vector<uint32_t> ids;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // The whole name must be a number, which leaves out entries such as self or meminfo.
    if (end != entry->d_name && *end == '\0' && id > 0 && id <= INT_MAX)
      ids.push_back(static_cast<uint32_t>(id));
  }
  ::closedir(folder);
  std::sort(ids.begin(), ids.end());
  for (const uint32_t id : ids) {
    std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
    std::string shortName;
    // A process may end between the listing and this read; it is then left out and the listing
    // goes on.
    if (!comm || !std::getline(comm, shortName))
      continue;
    TProcessInfo info;
    info.ProcessId = id;
    info.ExecutablePath = ProcessExecutablePath(id);
    const size_t slash = info.ExecutablePath.rfind('/');
    // comm is cut to 15 characters, so the file name from the executable's path is preferred.
    // Kernel threads and processes whose link cannot be read keep the short name.
    info.Name = info.ExecutablePath.empty() || slash == std::string::npos
                    ? shortName
                    : info.ExecutablePath.substr(slash + 1);
    // Appended: entries already in pProcesses stay.
    pProcesses.push_back(std::move(info));
  }
  return true;
}

std::optional<uid_t> ProcessUserId(uint32_t pProcessId, bool pEffective) {
  std::ifstream status("/proc/" + std::to_string(pProcessId) + "/status");
  if (!status) {
    SetLastErrorFromErrno(errno == 0 ? ENOENT : errno);
    return std::nullopt;
  }
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:"))
      continue;
    unsigned long real = 0;
    unsigned long effective = 0;
    // The line lists the real id first, then the effective one. For a set-user-ID root program run
    // by user 1000 it begins with 1000 and 0, so pEffective decides between these two.
    if (std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) != 2)
      break;
    return static_cast<uid_t>(pEffective ? effective : real);
  }
  SetLastErrorFromErrno(EINVAL);
  return std::nullopt;
}

} // namespace norvane
