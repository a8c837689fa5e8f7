// The share module (libnorvane-smb.so): libsmbclient behind ISmbModule.
// Loaded by sources/network/NetworkEnumerators.cpp on the first listing;
// links libsmbclient and nothing of the program. Contexts (each holding its
// server connections) are kept per target and reused. The library is called
// by one thread at a time, whatever the context: making a context reloads
// its process-wide configuration and every call keeps its temporary
// memory in one process-wide stack, so a listing on one thread beside a new
// context on another aborted the program.
#include "sources/detail/SmbModule.h"

#include <cerrno>
#include <cstring>
#include <libsmbclient.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace norvane::detail {
namespace {

/// Milliseconds a server may take to answer before the listing fails.
constexpr int cTimeoutMilliseconds = 20000;

/// Serialises every call into the library (recursive: a context freed
/// while a listing holds it). Never destroyed: the pooled contexts are
/// freed by the module's own static destructor.
std::recursive_mutex& LibraryLock() {
  static auto* sLock = new std::recursive_mutex;
  return *sLock;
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
  std::string url = "smb://";
  url += pTarget.Host;
  if (!pPath.empty()) {
    url += '/';
    url += pPath;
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
    pEntries.clear();
    pFailure = {};
    std::lock_guard library(LibraryLock());
    std::unique_ptr<TContext> context = Take(pTarget);
    if (!context) {
      Fail(errno ? errno : ENOMEM, pFailure);
      return false;
    }
    const bool listed = ListWith(*context, pTarget, pPath, pEntries, pFailure);
    // A context whose connection broke is not worth keeping.
    if (listed)
      Give(std::move(context));
    return listed;
  }

private:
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

  std::unique_ptr<TContext> Take(const TSmbTarget& pTarget) const {
    {
      std::lock_guard lock(fLock);
      auto found = fIdle.find(KeyOf(pTarget));
      if (found != fIdle.end() && !found->second.empty()) {
        std::unique_ptr<TContext> context = std::move(found->second.back());
        found->second.pop_back();
        return context;
      }
    }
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
