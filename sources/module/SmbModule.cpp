// The share module (libnorvane-smb.so): libsmbclient behind ISmbModule.
// Loaded by sources/network/NetworkEnumerators.cpp on the first listing;
// links libsmbclient and nothing of the program. Contexts (each holding its
// server connections) are kept per target and reused. The library is called
// by one thread at a time, whatever the context: making a context reloads
// its process-wide configuration and every call keeps its temporary
// memory in one process-wide stack, so a listing on one thread beside a new
// context on another aborted the program.
#include "sources/detail/DescriptorWrite.h"
#include "sources/detail/SmbModule.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace norvane::detail {
namespace {

/// Milliseconds a server may take to answer before the listing fails.
constexpr int cTimeoutMilliseconds = 20000;
/// Bytes moved per call when a file is copied.
constexpr size_t cTransferChunk = 1 << 20;

/// Serialises every call into the library (recursive: a context freed
/// while a listing holds it). Never destroyed: the pooled contexts are
/// freed by the module's own static destructor.
std::recursive_mutex& LibraryLock() {
  static auto* sLock = new std::recursive_mutex;
  return *sLock;
}

/// The calls other than a watch's that wait for the library or run in it.
/// A watch holds the library while its notification waits for the server
/// and lets it go at each tick to a call that waits. A mutex is not fair to
/// a waiter that is still waking, so the watch waits until that call has
/// got the library before it asks for it again; a listing beside a watch
/// waits at most a tick.
struct TOtherCalls {
  std::mutex Lock;
  std::condition_variable Changed;
  int Count = 0;        // Waiting or running. Guarded by Lock.
  uint64_t Started = 0; // Guarded by Lock.
};

/// How often a watch's notification looks for calls waiting, and for the
/// end of the watch.
constexpr unsigned cWatchTickMilliseconds = 25;

TOtherCalls& OtherCalls() {
  static auto* sCalls = new TOtherCalls;
  return *sCalls;
}

/// Marks a call other than a watch's for its lifetime; Started once it
/// holds the library.
class TOtherCall {
public:
  TOtherCall() {
    std::lock_guard lock(OtherCalls().Lock);
    ++OtherCalls().Count;
  }
  void Started() {
    {
      std::lock_guard lock(OtherCalls().Lock);
      ++OtherCalls().Started;
    }
    OtherCalls().Changed.notify_all();
  }
  ~TOtherCall() {
    {
      std::lock_guard lock(OtherCalls().Lock);
      --OtherCalls().Count;
    }
    OtherCalls().Changed.notify_all();
  }
  TOtherCall(const TOtherCall&) = delete;
  TOtherCall& operator=(const TOtherCall&) = delete;
};

/// Inside a watch's notification, which holds the library once: with calls
/// waiting, lets them have it one after the other, then takes it back.
/// Each runs between two answers of the notification, as a call of the same
/// thread would, so the library never runs two calls at once.
void HandOverWaitingCalls() {
  TOtherCalls& calls = OtherCalls();
  std::unique_lock lock(calls.Lock);
  while (calls.Count > 0) {
    const uint64_t started = calls.Started;
    lock.unlock();
    LibraryLock().unlock();
    lock.lock();
    calls.Changed.wait(lock, [&] { return calls.Count == 0 || calls.Started != started; });
    lock.unlock();
    LibraryLock().lock();
    lock.lock();
  }
}

/// A context with the credentials its sign-in callback hands out.
struct TContext {
  SMBCCTX* Context = nullptr;
  TSmbTarget Target;
  ~TContext() {
    if (Context) {
      std::lock_guard lock(LibraryLock());
      smbc_free_context(Context, 1);
    }
  }
};

void CopyField(const std::string& pValue, char* pBuffer, int pSize) {
  if (pSize <= 0)
    return;
  const size_t size = std::min(pValue.size(), static_cast<size_t>(pSize - 1));
  std::memcpy(pBuffer, pValue.data(), size);
  pBuffer[size] = '\0';
}

void SignIn(SMBCCTX* pContext, const char*, const char*, char* pWorkgroup, int pWorkgroupSize,
            char* pUser, int pUserSize, char* pPassword, int pPasswordSize) {
  const auto* context = static_cast<const TContext*>(smbc_getOptionUserData(pContext));
  if (!context)
    return;
  if (!context->Target.Workgroup.empty())
    CopyField(context->Target.Workgroup, pWorkgroup, pWorkgroupSize);
  CopyField(context->Target.User, pUser, pUserSize);
  CopyField(context->Target.Password, pPassword, pPasswordSize);
}

using TKey = std::tuple<std::string, uint16_t, std::string, std::string, std::string>;

TKey KeyOf(const TSmbTarget& pTarget) {
  return {pTarget.Host, pTarget.Port, pTarget.Workgroup, pTarget.User, pTarget.Password};
}

std::string UrlOf(const TSmbTarget& pTarget, const std::string& pPath) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string url = "smb://";
  url += pTarget.Host;
  if (!pPath.empty()) {
    url += '/';
    // The library decodes "%XX" in its URLs: a name holding "%" (or a blank,
    // "?", "#") names itself only when escaped.
    for (const char c : pPath) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
          byte == '~' || byte == '/' || byte == '$') {
        url += c;
      } else {
        url += '%';
        url += cHex[byte >> 4];
        url += cHex[byte & 0x0Fu];
      }
    }
  }
  return url;
}

TSmbEntryType TypeOf(unsigned int pType) {
  switch (pType) {
  case SMBC_WORKGROUP:
    return TSmbEntryType::Workgroup;
  case SMBC_SERVER:
    return TSmbEntryType::Server;
  case SMBC_FILE_SHARE:
    return TSmbEntryType::FileShare;
  case SMBC_PRINTER_SHARE:
    return TSmbEntryType::PrinterShare;
  case SMBC_IPC_SHARE:
    return TSmbEntryType::IpcShare;
  case SMBC_DIR:
    return TSmbEntryType::Folder;
  case SMBC_FILE:
    return TSmbEntryType::File;
  default:
    return TSmbEntryType::Other;
  }
}

class TSmbModule : public ISmbModule {
public:
  bool List(const TSmbTarget& pTarget, const std::string& pPath, std::vector<TSmbEntry>& pEntries,
            TSmbFailure& pFailure) const override {
    return Run(pTarget, pFailure, [&](SMBCCTX*, TContext& pContext, TSmbFailure& pListFailure) {
      pEntries.clear();
      return ListWith(pContext, pTarget, pPath, pEntries, pListFailure);
    });
  }

  bool Stat(const TSmbTarget& pTarget, const std::string& pPath, TSmbEntry& pEntry,
            TSmbFailure& pFailure) const override {
    pEntry = {};
    return Run(pTarget, pFailure, [&](SMBCCTX* pContext) {
      const std::string url = UrlOf(pTarget, pPath);
      struct stat status {};
      if (smbc_getFunctionStat(pContext)(pContext, url.c_str(), &status) != 0)
        return false;
      pEntry.Type = S_ISDIR(status.st_mode) ? TSmbEntryType::Folder : TSmbEntryType::File;
      pEntry.Size = S_ISDIR(status.st_mode) ? 0 : static_cast<uint64_t>(status.st_size);
      pEntry.ModifiedSeconds = status.st_mtim.tv_sec;
      pEntry.ModifiedNanoseconds = status.st_mtim.tv_nsec;
      pEntry.AccessedSeconds = status.st_atim.tv_sec;
      pEntry.AccessedNanoseconds = status.st_atim.tv_nsec;
      pEntry.Attributes = S_ISDIR(status.st_mode) ? 0x10 : 0;
      return true;
    });
  }

  bool Download(const TSmbTarget& pTarget, const std::string& pPath, const std::string& pLocalPath,
                TSmbFailure& pFailure) const override {
    return Run(pTarget, pFailure, [&](SMBCCTX* pContext) {
      const std::string url = UrlOf(pTarget, pPath);
      SMBCFILE* file = smbc_getFunctionOpen(pContext)(pContext, url.c_str(), O_RDONLY, 0);
      if (!file)
        return false;
      const int local = ::open(pLocalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (local < 0) {
        const int error = errno;
        smbc_getFunctionClose(pContext)(pContext, file);
        errno = error;
        return false;
      }
      std::vector<char> buffer(cTransferChunk);
      bool ok = true;
      for (;;) {
        const ssize_t read = smbc_getFunctionRead(pContext)(pContext, file, buffer.data(), buffer.size());
        if (read < 0) {
          ok = false;
          break;
        }
        if (read == 0)
          break;
        if (!WriteAll(local, buffer.data(), static_cast<size_t>(read))) {
          ok = false;
          break;
        }
      }
      const int error = errno;
      smbc_getFunctionClose(pContext)(pContext, file);
      if (::close(local) != 0 && ok) {
        ok = false;
      } else {
        errno = error;
      }
      return ok;
    });
  }

  bool Upload(const TSmbTarget& pTarget, const std::string& pLocalPath, const std::string& pPath,
              bool pReplace, TSmbFailure& pFailure) const override {
    const int local = ::open(pLocalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (local < 0) {
      Fail(errno, pFailure);
      return false;
    }
    const bool uploaded = Run(pTarget, pFailure, [&](SMBCCTX* pContext) {
      const std::string url = UrlOf(pTarget, pPath);
      const int flags = O_WRONLY | O_CREAT | (pReplace ? O_TRUNC : O_EXCL);
      SMBCFILE* file = smbc_getFunctionOpen(pContext)(pContext, url.c_str(), flags, 0644);
      if (!file)
        return false;
      std::vector<char> buffer(cTransferChunk);
      bool ok = true;
      for (;;) {
        const ssize_t read = ::read(local, buffer.data(), buffer.size());
        if (read < 0 && errno == EINTR)
          continue;
        if (read <= 0) {
          ok = read == 0;
          break;
        }
        size_t done = 0;
        while (ok && done < static_cast<size_t>(read)) {
          const ssize_t written = smbc_getFunctionWrite(pContext)(
              pContext, file, buffer.data() + done, static_cast<size_t>(read) - done);
          if (written <= 0)
            ok = false;
          else
            done += static_cast<size_t>(written);
        }
        if (!ok)
          break;
      }
      int error = errno;
      if (smbc_getFunctionClose(pContext)(pContext, file) != 0 && ok) {
        ok = false;
        error = errno;
      }
      if (!ok) {
        // Half a file under the name would pass for the whole one.
        smbc_getFunctionUnlink(pContext)(pContext, url.c_str());
        errno = error;
      }
      return ok;
    });
    ::close(local);
    return uploaded;
  }

  bool Remove(const TSmbTarget& pTarget, const std::string& pPath, bool pFolder,
              TSmbFailure& pFailure) const override {
    return Run(pTarget, pFailure, [&](SMBCCTX* pContext) {
      const std::string url = UrlOf(pTarget, pPath);
      return (pFolder ? smbc_getFunctionRmdir(pContext)(pContext, url.c_str())
                      : smbc_getFunctionUnlink(pContext)(pContext, url.c_str())) == 0;
    });
  }

  bool Rename(const TSmbTarget& pTarget, const std::string& pFrom, const std::string& pTo,
              TSmbFailure& pFailure) const override {
    return Run(pTarget, pFailure, [&](SMBCCTX* pContext) {
      const std::string from = UrlOf(pTarget, pFrom);
      const std::string to = UrlOf(pTarget, pTo);
      // The library replaces an existing target (it deletes it and renames
      // again): what is there must stay.
      struct stat status {};
      if (smbc_getFunctionStat(pContext)(pContext, to.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
      }
      if (errno != ENOENT)
        return false;
      return smbc_getFunctionRename(pContext)(pContext, from.c_str(), pContext, to.c_str()) == 0;
    });
  }

  bool MakeFolder(const TSmbTarget& pTarget, const std::string& pPath,
                  TSmbFailure& pFailure) const override {
    return Run(pTarget, pFailure, [&](SMBCCTX* pContext) {
      const std::string url = UrlOf(pTarget, pPath);
      return smbc_getFunctionMkdir(pContext)(pContext, url.c_str(), 0755) == 0;
    });
  }

  bool Watch(const TSmbTarget& pTarget, const std::string& pPath, int pTickMilliseconds,
             const TSmbChangeHandler& pHandler, TSmbFailure& pFailure) const override {
    pFailure = {};
    // What the notification thread hands to this one.
    struct TShared {
      std::mutex Lock;
      std::condition_variable Changed;
      std::vector<TSmbChange> Changes; // Guarded by Lock.
      bool Stop = false;               // Guarded by Lock.
      bool Ended = false;              // Guarded by Lock.
      int Error = 0;                   // Guarded by Lock.
    } shared;
    const smbc_notify_callback_fn collect = [](const smbc_notify_callback_action* pActions,
                                               size_t pCount, void* pData) -> int {
      auto* into = static_cast<TShared*>(pData);
      std::vector<TSmbChange> changes;
      for (size_t i = 0; i < pCount; ++i) {
        TSmbChange change;
        switch (pActions[i].action) {
        case SMBC_NOTIFY_ACTION_ADDED:
          change.Kind = TSmbChangeKind::Added;
          break;
        case SMBC_NOTIFY_ACTION_REMOVED:
          change.Kind = TSmbChangeKind::Removed;
          break;
        case SMBC_NOTIFY_ACTION_OLD_NAME:
          change.Kind = TSmbChangeKind::RenamedFrom;
          break;
        case SMBC_NOTIFY_ACTION_NEW_NAME:
          change.Kind = TSmbChangeKind::RenamedTo;
          break;
        default:
          change.Kind = TSmbChangeKind::Modified;
          break;
        }
        change.Name = pActions[i].filename ? pActions[i].filename : "";
        // The server writes paths with backslashes.
        for (char& c : change.Name)
          if (c == '\\')
            c = '/';
        changes.push_back(std::move(change));
      }
      {
        std::lock_guard lock(into->Lock);
        into->Changes.insert(into->Changes.end(), std::make_move_iterator(changes.begin()),
                             std::make_move_iterator(changes.end()));
        if (!changes.empty())
          into->Changed.notify_all();
        if (into->Stop)
          return 1;
      }
      HandOverWaitingCalls();
      // Zero goes on listening on the same open folder: the server keeps
      // what changes meanwhile for the next answer, so nothing falls between
      // two requests.
      return 0;
    };
    constexpr uint32_t filter = SMBC_NOTIFY_CHANGE_FILE_NAME | SMBC_NOTIFY_CHANGE_DIR_NAME |
                                SMBC_NOTIFY_CHANGE_SIZE | SMBC_NOTIFY_CHANGE_LAST_WRITE;
    const std::string url = UrlOf(pTarget, pPath);
    // A context of the watch's own: the library takes one notification
    // request per open folder, and a connection that has answered one
    // refuses the next folder it is asked to open. The notification runs
    // on a thread of its own, holding the library but for the calls it hands
    // it to, while this thread tells the handler, whose own calls into the
    // module then wait at most a tick.
    std::thread notifier([&] {
      int error = 0;
      {
        std::lock_guard library(LibraryLock());
        errno = 0;
        std::unique_ptr<TContext> context = NewContext(pTarget);
        SMBCFILE* folder = nullptr;
        if (!context) {
          error = errno ? errno : ENOMEM;
        } else if (folder = smbc_getFunctionOpendir(context->Context)(context->Context, url.c_str());
                   !folder) {
          error = errno ? errno : EIO;
        } else {
          SMBCCTX* raw = context->Context;
          errno = 0;
          const int result = smbc_getFunctionNotify(raw)(raw, folder, 1, filter,
                                                         cWatchTickMilliseconds, collect, &shared);
          if (result != 0)
            error = errno ? errno : EIO;
          smbc_getFunctionClosedir(raw)(raw, folder);
        }
      }
      std::lock_guard lock(shared.Lock);
      shared.Ended = true;
      shared.Error = error;
      shared.Changed.notify_all();
    });
    bool stopped = false;
    int error = 0;
    const auto tick = std::chrono::milliseconds(std::max(pTickMilliseconds, 1));
    for (;;) {
      std::vector<TSmbChange> changes;
      bool ended = false;
      {
        std::unique_lock lock(shared.Lock);
        shared.Changed.wait_for(lock, tick, [&] { return !shared.Changes.empty() || shared.Ended; });
        changes.swap(shared.Changes);
        ended = shared.Ended;
        error = shared.Error;
      }
      if (ended && changes.empty())
        break;
      if (!pHandler(changes)) {
        std::lock_guard lock(shared.Lock);
        shared.Stop = true;
        stopped = true;
        break;
      }
    }
    // Told to stop, the notification returns at its next tick.
    notifier.join();
    if (stopped)
      return true;
    Fail(error ? error : EIO, pFailure);
    return false;
  }

private:
  /// pOperation(context) under the library lock with a context of the
  /// target; its false (errno set) becomes pFailure. A context whose
  /// operation failed is not kept: its connection may be broken.
  template <typename TOperation>
  bool Run(const TSmbTarget& pTarget, TSmbFailure& pFailure, TOperation&& pOperation) const {
    TOtherCall other;
    std::lock_guard library(LibraryLock());
    other.Started();
    bool pooled = false;
    std::unique_ptr<TContext> context = Take(pTarget, pooled);
    for (;;) {
      pFailure = {};
      if (!context) {
        Fail(errno ? errno : ENOMEM, pFailure);
        return false;
      }
      errno = 0;
      bool done = false;
      if constexpr (std::is_invocable_v<TOperation, SMBCCTX*, TContext&, TSmbFailure&>) {
        done = pOperation(context->Context, *context, pFailure);
      } else {
        done = pOperation(context->Context);
        if (!done)
          Fail(errno ? errno : EIO, pFailure);
      }
      if (done) {
        Give(std::move(context));
        return true;
      }
      // A kept connection the server has dropped meanwhile (it restarted,
      // or timed the session out) gets one new one; the refusal or error
      // of a fresh connection stands.
      if (!pooled || !IsBrokenConnection(pFailure.Errno))
        return false;
      pooled = false;
      context = NewContext(pTarget);
    }
  }

  static bool IsBrokenConnection(int pErrno) {
    return pErrno == EPIPE || pErrno == ECONNRESET || pErrno == ECONNABORTED ||
           pErrno == ENOTCONN || pErrno == ETIMEDOUT || pErrno == EIO || pErrno == EBADF;
  }

  static void Fail(int pErrno, TSmbFailure& pFailure) {
    pFailure.Errno = pErrno;
    pFailure.Reason = std::strerror(pErrno);
  }

  static bool ListWith(TContext& pContext, const TSmbTarget& pTarget, const std::string& pPath,
                       std::vector<TSmbEntry>& pEntries, TSmbFailure& pFailure) {
    SMBCCTX* context = pContext.Context;
    const std::string url = UrlOf(pTarget, pPath);
    errno = 0;
    SMBCFILE* folder = smbc_getFunctionOpendir(context)(context, url.c_str());
    if (!folder) {
      Fail(errno ? errno : EIO, pFailure);
      return false;
    }
    const bool files = !pPath.empty();
    bool ok = true;
    if (files) {
      // Names with sizes, attributes and times in one pass.
      auto readdirplus = smbc_getFunctionReaddirPlus2(context);
      while (true) {
        struct stat status {};
        errno = 0;
        const libsmb_file_info* info = readdirplus(context, folder, &status);
        if (!info) {
          if (errno != 0) {
            Fail(errno, pFailure);
            ok = false;
          }
          break;
        }
        if (!info->name || std::strcmp(info->name, ".") == 0 || std::strcmp(info->name, "..") == 0)
          continue;
        TSmbEntry entry;
        entry.Name = info->name;
        entry.Attributes = info->attrs;
        entry.Type = (info->attrs & 0x10) != 0 ? TSmbEntryType::Folder : TSmbEntryType::File;
        entry.Size = info->size;
        entry.ModifiedSeconds = info->mtime_ts.tv_sec;
        entry.ModifiedNanoseconds = info->mtime_ts.tv_nsec;
        entry.AccessedSeconds = info->atime_ts.tv_sec;
        entry.AccessedNanoseconds = info->atime_ts.tv_nsec;
        entry.CreatedSeconds = info->btime_ts.tv_sec;
        entry.CreatedNanoseconds = info->btime_ts.tv_nsec;
        pEntries.push_back(std::move(entry));
      }
    } else {
      auto readdir = smbc_getFunctionReaddir(context);
      while (true) {
        errno = 0;
        const smbc_dirent* dirent = readdir(context, folder);
        if (!dirent) {
          if (errno != 0) {
            Fail(errno, pFailure);
            ok = false;
          }
          break;
        }
        TSmbEntry entry;
        entry.Name = std::string(dirent->name, ::strnlen(dirent->name, dirent->namelen + 1));
        entry.Type = TypeOf(dirent->smbc_type);
        if (dirent->comment)
          entry.Comment = dirent->comment;
        pEntries.push_back(std::move(entry));
      }
    }
    smbc_getFunctionClosedir(context)(context, folder);
    return ok;
  }

  /// A kept context of the target (pPooled true), else a new one.
  std::unique_ptr<TContext> Take(const TSmbTarget& pTarget, bool& pPooled) const {
    {
      std::lock_guard lock(fLock);
      auto found = fIdle.find(KeyOf(pTarget));
      if (found != fIdle.end() && !found->second.empty()) {
        std::unique_ptr<TContext> context = std::move(found->second.back());
        found->second.pop_back();
        pPooled = true;
        return context;
      }
    }
    pPooled = false;
    return NewContext(pTarget);
  }

  /// A new context of the target, in no pool. Library lock held.
  static std::unique_ptr<TContext> NewContext(const TSmbTarget& pTarget) {
    auto context = std::make_unique<TContext>();
    context->Target = pTarget;
    context->Context = smbc_new_context();
    if (!context->Context)
      return nullptr;
    SMBCCTX* raw = context->Context;
    smbc_setOptionUserData(raw, context.get());
    smbc_setFunctionAuthDataWithContext(raw, SignIn);
    // A refused password is an error, never a quiet guest sign-in.
    smbc_setOptionNoAutoAnonymousLogin(raw, pTarget.User.empty() ? 0 : 1);
    smbc_setOptionUseKerberos(raw, 0);
    smbc_setOptionFallbackAfterKerberos(raw, 1);
    smbc_setTimeout(raw, cTimeoutMilliseconds);
    if (pTarget.Port != 0)
      smbc_setPort(raw, pTarget.Port);
    if (!smbc_init_context(raw)) {
      const int error = errno;
      context.reset();
      errno = error;
      return nullptr;
    }
    return context;
  }

  void Give(std::unique_ptr<TContext> pContext) const {
    std::lock_guard lock(fLock);
    fIdle[KeyOf(pContext->Target)].push_back(std::move(pContext));
  }

  mutable std::mutex fLock;
  mutable std::map<TKey, std::vector<std::unique_ptr<TContext>>> fIdle; // Guarded by fLock.
};

} // namespace
} // namespace norvane::detail

extern "C" __attribute__((visibility("default"))) norvane::detail::ISmbModule*
NorvaneSmbModule(int pVersion) {
  static norvane::detail::TSmbModule sModule;
  return pVersion == norvane::detail::cSmbModuleVersion ? &sModule : nullptr;
}
