// The SSH module (libnorvane-ssh.so): libssh and its SFTP channel behind
// ISshModule. The server's key is checked against the user's known_hosts
// before anything is sent that belongs to the user; an unknown key is let in
// only when the caller names its fingerprint (the user saw and accepted it),
// a changed key never.
#include "sources/detail/DescriptorWrite.h"
#include "sources/detail/SshModule.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <unistd.h>

namespace norvane::detail {
namespace {

/// Seconds a connection attempt and each reply may take before the server
/// counts as not answering.
constexpr long cTimeoutSeconds = 30;
// Bytes asked for per read when a file is copied. It is also the step of progress and cancelling:
// pMoved is asked after each piece, so a cancel takes effect after at most 65536 more bytes.
constexpr size_t cChunk = 64 * 1024;

// Sets the kind and the reason and leaves KeyType and Fingerprint alone; CheckHostKey fills those
// first and relies on them surviving this call.
void Fail(TSshFailure& pFailure, TSshFailureKind pKind, std::string pReason) {
  pFailure.Kind = pKind;
  pFailure.Reason = std::move(pReason);
}

// One signed-in connection with its SFTP channel, made by TSshModule::Open once both stand. It
// takes no lock, so calls on one session must not overlap.
class TSession : public ISshSession {
public:
  // Takes ownership of both handles; the caller must not free them afterwards.
  TSession(ssh_session pSession, sftp_session pSftp) : fSession(pSession), fSftp(pSftp) {}
  ~TSession() override {
    // The SFTP session runs on a channel of the SSH session, so it goes first; the other order
    // would have it use freed memory.
    sftp_free(fSftp);
    ssh_disconnect(fSession);
    ssh_free(fSession);
  }

  // Lists one folder without descending. When reading breaks off midway the result is false, and
  // pEntries keeps the names read until then.
  bool List(const std::string& pPath, std::vector<TSshEntry>& pEntries,
            TSshFailure& pFailure) override {
    pEntries.clear();
    sftp_dir dir = sftp_opendir(fSftp, pPath.c_str());
    if (!dir)
      return SftpFailure(pFailure);
    bool ok = true;
    // A null here means either the end of the folder or an error; sftp_dir_eof below tells the two
    // apart.
    while (sftp_attributes attributes = sftp_readdir(fSftp, dir)) {
      const std::string_view name = attributes->name ? attributes->name : "";
      // A name is one path segment: a server's "a/b" or "../x" would name
      // another place when a found file is copied to the local disk.
      if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos) {
        // EntryOf leaves the name empty, so it is filled in here. The view points into the
        // attributes and must be copied before they are freed.
        TSshEntry entry = EntryOf(attributes);
        entry.Name = std::string(name);
        pEntries.push_back(std::move(entry));
      }
      sftp_attributes_free(attributes);
    }
    if (!sftp_dir_eof(dir))
      ok = SftpFailure(pFailure);
    // Closing sends a request of its own, which may replace the last error; the failure is
    // therefore read before this.
    sftp_closedir(dir);
    return ok;
  }

  // Asks about the item itself, not what a link points to. Remove depends on this: a link to a
  // folder comes back as a link and is not descended into. The name in pEntry stays empty.
  bool Stat(const std::string& pPath, TSshEntry& pEntry, TSshFailure& pFailure) override {
    sftp_attributes attributes = sftp_lstat(fSftp, pPath.c_str());
    if (!attributes)
      return SftpFailure(pFailure);
    pEntry = EntryOf(attributes);
    sftp_attributes_free(attributes);
    return true;
  }

  bool Download(const std::string& pPath, const std::string& pLocalPath,
                const TPieceMoved& pMoved, TSshFailure& pFailure) override {
    // sftp_open follows a link on the server: its target may lie anywhere
    // there, outside the tree the user chose. A link is refused instead.
    if (sftp_attributes attributes = sftp_lstat(fSftp, pPath.c_str())) {
      const bool link = attributes->type == SSH_FILEXFER_TYPE_SYMLINK;
      sftp_attributes_free(attributes);
      if (link) {
        Fail(pFailure, TSshFailureKind::Other,
             "it is a link on the server, and what it points to is not fetched");
        return false;
      }
    }
    // A failed lstat above is not reported there: the open is tried anyway, and its own error is
    // what the caller sees.
    sftp_file file = sftp_open(fSftp, pPath.c_str(), O_RDONLY, 0);
    if (!file)
      return SftpFailure(pFailure);
    // Opened after the remote file, so a missing or refused remote file does not truncate a local
    // one that is already there. Mode 0600 applies when the file is created and keeps it to the
    // user.
    const int out = ::open(pLocalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
      Fail(pFailure, errno == EACCES ? TSshFailureKind::AccessDenied : TSshFailureKind::Other,
           pLocalPath + ": " + std::strerror(errno));
      sftp_close(file);
      return false;
    }
    std::vector<char> buffer(cChunk);
    bool ok = true;
    for (;;) {
      // May return fewer bytes than asked for before the end of the file; zero alone marks the
      // end.
      const ssize_t read = sftp_read(file, buffer.data(), buffer.size());
      if (read < 0) {
        ok = SftpFailure(pFailure);
        break;
      }
      if (read == 0)
        break;
      if (!WriteAll(out, buffer.data(), static_cast<size_t>(read))) {
        Fail(pFailure, TSshFailureKind::Other, pLocalPath + ": " + std::strerror(errno));
        ok = false;
        break;
      }
      // Passes the size of this piece, not a running total: 100000 bytes read in full chunks are
      // told as 65536, then 34464. An empty handler is skipped, and false from it cancels.
      if (pMoved && !pMoved(static_cast<uint64_t>(read))) {
        Fail(pFailure, TSshFailureKind::Cancelled, "cancelled");
        ok = false;
        break;
      }
    }
    // The system may report a failed write only on close, so a copy counts as done after this
    // succeeds. The descriptor is closed in either case, and an earlier failure keeps its reason.
    if (::close(out) != 0 && ok) {
      Fail(pFailure, TSshFailureKind::Other, pLocalPath + ": " + std::strerror(errno));
      ok = false;
    }
    sftp_close(file);
    return ok;
  }

  bool Upload(const std::string& pLocalPath, const std::string& pPath, bool pReplace,
              const TPieceMoved& pMoved, TSshFailure& pFailure) override {
    // The local file is opened before the server is asked, so an unreadable source leaves nothing
    // created or truncated there.
    const int in = ::open(pLocalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      Fail(pFailure, errno == ENOENT ? TSshFailureKind::NotFound : TSshFailureKind::Other,
           pLocalPath + ": " + std::strerror(errno));
      return false;
    }
    // Servers of SFTP version 3 answer a refused O_EXCL with a bare
    // "failure": what is there is asked first.
    if (!pReplace) {
      // An lstat also finds a link whose target is gone, so such a name counts as taken too.
      if (sftp_attributes there = sftp_lstat(fSftp, pPath.c_str())) {
        sftp_attributes_free(there);
        ::close(in);
        Fail(pFailure, TSshFailureKind::Exists, pPath);
        return false;
      }
    }
    // O_EXCL stays although the name was just checked: an item created between the check and this
    // open is then refused instead of written into.
    sftp_file file = sftp_open(fSftp, pPath.c_str(),
                               O_WRONLY | O_CREAT | (pReplace ? O_TRUNC : O_EXCL), 0644);
    if (!file) {
      ::close(in);
      return SftpFailure(pFailure);
    }
    std::vector<char> buffer(cChunk);
    bool ok = true;
    for (;;) {
      const ssize_t read = ::read(in, buffer.data(), buffer.size());
      if (read < 0 && errno == EINTR)
        continue;
      if (read < 0) {
        Fail(pFailure, TSshFailureKind::Other, pLocalPath + ": " + std::strerror(errno));
        ok = false;
        break;
      }
      if (read == 0)
        break;
      // The piece must go out whole; a short count ends the upload just as an error does.
      if (sftp_write(file, buffer.data(), static_cast<size_t>(read)) != read) {
        ok = SftpFailure(pFailure);
        break;
      }
      if (pMoved && !pMoved(static_cast<uint64_t>(read))) {
        Fail(pFailure, TSshFailureKind::Cancelled, "cancelled");
        ok = false;
        break;
      }
    }
    ::close(in);
    // The close comes first in the condition so that it runs after a failure as well; its own
    // error counts only when everything before it went well.
    if (sftp_close(file) != SSH_OK && ok)
      ok = SftpFailure(pFailure);
    return ok;
  }

  // Deletes depth first, calling itself for each child. It stops at the first failure, and what
  // was deleted until then stays deleted.
  bool Remove(const std::string& pPath, TSshFailure& pFailure) override {
    TSshEntry entry;
    if (!Stat(pPath, entry, pFailure))
      return false;
    // Links and other special items are unlinked like files. SftpFailure returns false, so the
    // expression fills pFailure and gives the result in one step.
    if (entry.Type != TSshEntryType::Folder)
      return sftp_unlink(fSftp, pPath.c_str()) == 0 || SftpFailure(pFailure);
    std::vector<TSshEntry> children;
    if (!List(pPath, children, pFailure))
      return false;
    for (const TSshEntry& child : children)
      if (!Remove(pPath + "/" + child.Name, pFailure))
        return false;
    // The server removes a folder only when it is empty, hence the children first. An item List
    // leaves out, or one added meanwhile, makes this fail.
    return sftp_rmdir(fSftp, pPath.c_str()) == 0 || SftpFailure(pFailure);
  }

  bool Rename(const std::string& pFrom, const std::string& pTo, TSshFailure& pFailure) override {
    return sftp_rename(fSftp, pFrom.c_str(), pTo.c_str()) == 0 || SftpFailure(pFailure);
  }

  bool MakeFolder(const std::string& pPath, TSshFailure& pFailure) override {
    if (sftp_mkdir(fSftp, pPath.c_str(), 0755) == 0)
      return true;
    // Kept before the lstat below, which replaces the session's last error; the final return needs
    // the code of the mkdir. A bare failure is taken as "exists" only when something is found
    // under the name.
    const int code = sftp_get_error(fSftp);
    if (code == SSH_FX_FAILURE || code == SSH_FX_FILE_ALREADY_EXISTS)
      if (sftp_attributes there = sftp_lstat(fSftp, pPath.c_str())) {
        sftp_attributes_free(there);
        Fail(pFailure, TSshFailureKind::Exists, pPath);
        return false;
      }
    return SftpFailure(pFailure, code);
  }

  // Asks the server for the absolute form of a path. pResult is left untouched on failure.
  bool Canonical(const std::string& pPath, std::string& pResult, TSshFailure& pFailure) override {
    char* path = sftp_canonicalize_path(fSftp, pPath.c_str());
    if (!path)
      return SftpFailure(pFailure);
    pResult = path;
    // The library allocated the string, so the library's own function frees it.
    ssh_string_free_char(path);
    return true;
  }

private:
  // Copies what the server sent; the flags tell which fields are filled in. A field without its
  // flag keeps the default of TSshEntry, and the name is left to the caller.
  static TSshEntry EntryOf(sftp_attributes pAttributes) {
    TSshEntry entry;
    switch (pAttributes->type) {
    case SSH_FILEXFER_TYPE_DIRECTORY:
      entry.Type = TSshEntryType::Folder;
      break;
    case SSH_FILEXFER_TYPE_REGULAR:
      entry.Type = TSshEntryType::File;
      break;
    case SSH_FILEXFER_TYPE_SYMLINK:
      entry.Type = TSshEntryType::Link;
      break;
    default:
      entry.Type = TSshEntryType::Other;
    }
    if (pAttributes->flags & SSH_FILEXFER_ATTR_SIZE)
      entry.Size = pAttributes->size;
    if (pAttributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
      entry.Permissions = pAttributes->permissions;
    // This flag stands for the pair of times in whole seconds, so the nanoseconds keep their
    // default. The 64-bit times are read only when it is absent.
    if (pAttributes->flags & SSH_FILEXFER_ATTR_ACMODTIME) {
      entry.ModifiedSeconds = pAttributes->mtime;
      entry.AccessedSeconds = pAttributes->atime;
    } else if (pAttributes->flags & SSH_FILEXFER_ATTR_MODIFYTIME) {
      entry.ModifiedSeconds = static_cast<int64_t>(pAttributes->mtime64);
      entry.ModifiedNanoseconds = pAttributes->mtime_nseconds;
      entry.AccessedSeconds = static_cast<int64_t>(pAttributes->atime64);
      entry.AccessedNanoseconds = pAttributes->atime_nseconds;
    }
    return entry;
  }

  // Reads the status of the latest SFTP request, so it must be called before another request is
  // sent on the session.
  bool SftpFailure(TSshFailure& pFailure) { return SftpFailure(pFailure, sftp_get_error(fSftp)); }

  // Translates a status code into pFailure and returns false in every case, which lets callers
  // return it directly.
  bool SftpFailure(TSshFailure& pFailure, int pCode) {
    switch (pCode) {
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
      Fail(pFailure, TSshFailureKind::NotFound, "no such file or folder");
      break;
    case SSH_FX_PERMISSION_DENIED:
    case SSH_FX_WRITE_PROTECT:
      Fail(pFailure, TSshFailureKind::AccessDenied, "permission denied");
      break;
    case SSH_FX_FILE_ALREADY_EXISTS:
      Fail(pFailure, TSshFailureKind::Exists, "the item exists");
      break;
    case SSH_FX_NO_CONNECTION:
    case SSH_FX_CONNECTION_LOST:
      Fail(pFailure, TSshFailureKind::Unreachable, ssh_get_error(fSession));
      break;
    default:
      // No SFTP status at all: the connection itself failed.
      Fail(pFailure, ssh_is_connected(fSession) ? TSshFailureKind::Other
                                                : TSshFailureKind::Unreachable,
           ssh_get_error(fSession));
    }
    return false;
  }

  // Both are owned and freed by the destructor; fSftp works over fSession.
  ssh_session fSession;
  sftp_session fSftp;
};

/// The server key's type and SHA-256 fingerprint into pFailure.
void DescribeServerKey(ssh_session pSession, TSshFailure& pFailure) {
  // Each step that fails leaves its field empty instead of reporting an error; CheckHostKey
  // handles an empty fingerprint.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(pSession, &key) != SSH_OK)
    return;
  pFailure.KeyType = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "";
  unsigned char* hash = nullptr;
  size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == 0) {
    if (char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length)) {
      // The text form, "SHA256:" and the encoded hash, is what the user is shown and what
      // AcceptedFingerprint is compared with, character by character.
      pFailure.Fingerprint = text;
      ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
}

/// Checks the server's key; false with pFailure when it is not to be trusted.
bool CheckHostKey(ssh_session pSession, const TSshTarget& pTarget, TSshFailure& pFailure) {
  // Needs a connected session and must come before SignIn, as Open does it.
  const ssh_known_hosts_e state = ssh_session_is_known_server(pSession);
  if (state == SSH_KNOWN_HOSTS_OK)
    return true;
  TSshFailure key;
  DescribeServerKey(pSession, key);
  // Filled in for every state but OK, so the caller can show the key whatever the refusal. The
  // scratch object keeps the kind and reason of pFailure out of it.
  pFailure.KeyType = key.KeyType;
  pFailure.Fingerprint = key.Fingerprint;
  switch (state) {
  case SSH_KNOWN_HOSTS_CHANGED:
  case SSH_KNOWN_HOSTS_OTHER:
    // OTHER: known_hosts holds a key of another type for the host, which an
    // attacker could offer as easily as a changed one.
    Fail(pFailure, TSshFailureKind::HostKeyChanged,
         "the server's key differs from the one known_hosts holds for it");
    return false;
  // NOT_FOUND means there is no known_hosts file, UNKNOWN that it has no entry for the host;
  // either way nothing contradicts the key.
  case SSH_KNOWN_HOSTS_NOT_FOUND:
  case SSH_KNOWN_HOSTS_UNKNOWN:
    // Both sides must be non-empty: had the hash failed, an empty accepted fingerprint would equal
    // the empty one and let the key in.
    if (!pTarget.AcceptedFingerprint.empty() && !key.Fingerprint.empty() &&
        pTarget.AcceptedFingerprint == key.Fingerprint) {
      // Without RememberAcceptedKey the key holds for this connection alone. When it was to be
      // remembered and cannot be written, the connection is refused.
      if (pTarget.RememberAcceptedKey && ssh_session_update_known_hosts(pSession) != SSH_OK) {
        Fail(pFailure, TSshFailureKind::Other,
             std::string("the key cannot be added to known_hosts: ") + ssh_get_error(pSession));
        return false;
      }
      return true;
    }
    Fail(pFailure, TSshFailureKind::HostKeyUnknown, "the server's key is not known");
    return false;
  default:
    Fail(pFailure, TSshFailureKind::Other,
         std::string("known_hosts cannot be read: ") + ssh_get_error(pSession));
    return false;
  }
}

/// Keyboard-interactive with the password as the answer to the one hidden
/// prompt servers that ask through PAM put.
int KeyboardInteractive(ssh_session pSession, const std::string& pPassword) {
  // The first call fetches the prompts; each later one sends the answers and fetches the next
  // round or the verdict.
  int rc = ssh_userauth_kbdint(pSession, nullptr, nullptr);
  // SSH_AUTH_INFO means prompts are waiting. After four rounds it is returned as it is, and SignIn
  // takes anything but success as a refusal. A round without prompts is simply sent back.
  for (int round = 0; rc == SSH_AUTH_INFO && round < 4; ++round) {
    const int prompts = ssh_userauth_kbdint_getnprompts(pSession);
    for (int i = 0; i < prompts; ++i) {
      // Starts as visible, so a prompt that cannot be read counts as one that echoes and does not
      // get the password.
      char echo = 1;
      ssh_userauth_kbdint_getprompt(pSession, static_cast<unsigned>(i), &echo);
      // With two prompts this returns at the first, before any answer is set: which one wants the
      // password cannot be told.
      if (echo || prompts != 1)
        return SSH_AUTH_DENIED;
      if (ssh_userauth_kbdint_setanswer(pSession, static_cast<unsigned>(i), pPassword.c_str()) < 0)
        return SSH_AUTH_ERROR;
    }
    rc = ssh_userauth_kbdint(pSession, nullptr, nullptr);
  }
  return rc;
}

// Tries no credentials first, then keys, then the password, and stops at the first success. A lost
// connection is reported as unreachable and not as a refusal.
bool SignIn(ssh_session pSession, const TSshTarget& pTarget, TSshFailure& pFailure) {
  // The server's answer to this request carries the methods it accepts; ssh_userauth_list below
  // has nothing to return without it. A server that asks for no credentials is signed in to right
  // here.
  int rc = ssh_userauth_none(pSession, nullptr);
  if (rc == SSH_AUTH_SUCCESS)
    return true;
  if (rc == SSH_AUTH_ERROR) {
    Fail(pFailure, TSshFailureKind::Unreachable, ssh_get_error(pSession));
    return false;
  }
  const int methods = ssh_userauth_list(pSession, nullptr);
  if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
    // The agent first, then the unencrypted keys of the ssh folder; a key
    // that needs a passphrase is skipped (the agent holds those unlocked).
    rc = ssh_userauth_publickey_auto(pSession, nullptr, "");
    if (rc == SSH_AUTH_SUCCESS)
      return true;
    // An error with the connection still up, such as an agent or key problem, goes on to the
    // password.
    if (rc == SSH_AUTH_ERROR && !ssh_is_connected(pSession)) {
      Fail(pFailure, TSshFailureKind::Unreachable, ssh_get_error(pSession));
      return false;
    }
  }
  if (!pTarget.Password.empty()) {
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
      rc = ssh_userauth_password(pSession, nullptr, pTarget.Password.c_str());
      if (rc == SSH_AUTH_SUCCESS)
        return true;
    }
    // Also tried after the password method was refused, since a server may offer both and accept
    // just one.
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
      rc = KeyboardInteractive(pSession, pTarget.Password);
      if (rc == SSH_AUTH_SUCCESS)
        return true;
    }
  }
  if (!ssh_is_connected(pSession)) {
    Fail(pFailure, TSshFailureKind::Unreachable, ssh_get_error(pSession));
    return false;
  }
  Fail(pFailure, TSshFailureKind::SignInRefused,
       pTarget.Password.empty() ? "the server accepted none of the user's keys"
                                : "the server accepted neither the user's keys nor the password");
  return false;
}

// Makes the sessions and keeps no state of its own, so each Open stands alone.
class TSshModule : public ISshModule {
public:
  TSshModule() { ssh_init(); }

  // Connects, checks the server's key, signs in and starts SFTP, in that order. A failed step
  // frees what was made so far and returns null with pFailure set; failing to allocate the session
  // throws instead.
  std::unique_ptr<ISshSession> Open(const TSshTarget& pTarget,
                                    TSshFailure& pFailure) const override {
    pFailure = {};
    // The library reads "name@host" in the host option as a user and a host, so an "@" here would
    // change the user.
    if (pTarget.Host.empty() || pTarget.Host.front() == '-' ||
        pTarget.Host.find_first_of("@ \t\r\n") != std::string::npos) {
      Fail(pFailure, TSshFailureKind::Other, "the server name is not valid");
      return nullptr;
    }
    ssh_session session = ssh_new();
    if (!session)
      throw std::bad_alloc();
    // Port 0 stands for 22. The options take untyped pointers, so these variables must have
    // exactly the types the library reads: unsigned int and long.
    const unsigned port = pTarget.Port ? pTarget.Port : 22;
    const long timeout = cTimeoutSeconds;
    ssh_options_set(session, SSH_OPTIONS_HOST, pTarget.Host.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    if (!pTarget.User.empty())
      ssh_options_set(session, SSH_OPTIONS_USER, pTarget.User.c_str());
    if (!pTarget.SshFolder.empty()) {
      ssh_options_set(session, SSH_OPTIONS_SSH_DIR, pTarget.SshFolder.c_str());
      const std::string knownHosts = pTarget.SshFolder + "/known_hosts";
      ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str());
    }
    // The user's ssh config names host aliases and keys; it is read only
    // now, so the options set above stay as given.
    ssh_options_parse_config(session, nullptr);
    // Set again after the config is read, so the port chosen above is used whatever the config
    // names.
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    if (ssh_connect(session) != SSH_OK) {
      Fail(pFailure, TSshFailureKind::Unreachable, ssh_get_error(session));
      ssh_free(session);
      return nullptr;
    }
    // The order matters: SignIn runs only once the key has passed, so no key or password of the
    // user is offered to a server that failed the check.
    if (!CheckHostKey(session, pTarget, pFailure) || !SignIn(session, pTarget, pFailure)) {
      ssh_disconnect(session);
      ssh_free(session);
      return nullptr;
    }
    sftp_session sftp = sftp_new(session);
    // A null from sftp_new skips sftp_init, and the cleanup below frees the SFTP session only when
    // there is one.
    if (!sftp || sftp_init(sftp) != SSH_OK) {
      Fail(pFailure, TSshFailureKind::Other,
           std::string("the server offers no SFTP: ") + ssh_get_error(session));
      if (sftp)
        sftp_free(sftp);
      ssh_disconnect(session);
      ssh_free(session);
      return nullptr;
    }
    // From here the session object owns both handles and closes them when it is destroyed.
    return std::make_unique<TSession>(session, sftp);
  }
};

} // namespace
} // namespace norvane::detail

// C linkage keeps the name unmangled, so it can be looked up by that name after the library is
// loaded.
extern "C" __attribute__((visibility("default"))) norvane::detail::ISshModule*
NorvaneSshModule(int pVersion) {
  // Built once, on the first call, and owned by this library: the caller must not delete the
  // pointer. A caller built for another interface version gets null instead of an object whose
  // layout may differ.
  static norvane::detail::TSshModule sModule;
  return pVersion == norvane::detail::cSshModuleVersion ? &sModule : nullptr;
}
