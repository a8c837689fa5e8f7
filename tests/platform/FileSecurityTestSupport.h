// Independent views of a file's security for the ACL tests (the kernel's raw
// ACL attribute decoded here, getfacl(1) and stat(1)), accounts made for a
// test and removed afterwards, and access checks from a child process that
// has become such an account.
#pragma once

#include "tests/platform/FileSystemTestSupport.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace norvane::acltest {

/// The ACL stored in a file's attribute ("system.posix_acl_access" or
/// "system.posix_acl_default") decoded without libacl, in the short form
/// "u::rw-,u:1001:r--,g::r--,m::r--,o::---" (kernel order). "<none>" when
/// the attribute is missing, "<error>" when it cannot be read or decoded.
inline std::string RawAclText(const std::string& pPath, bool pDefault) {
  const char* name = pDefault ? "system.posix_acl_default" : "system.posix_acl_access";
  char buffer[4096];
  ssize_t size = ::getxattr(pPath.c_str(), name, buffer, sizeof buffer);
  if (size < 0)
    return errno == ENODATA ? "<none>" : "<error>";
  if (size < 4 || (size - 4) % 8 != 0)
    return "<error>";
  uint32_t version;
  std::memcpy(&version, buffer, 4);
  if (version != 2)
    return "<error>";
  std::string text;
  for (ssize_t at = 4; at < size; at += 8) {
    uint16_t tag, perm;
    uint32_t id;
    std::memcpy(&tag, buffer + at, 2);
    std::memcpy(&perm, buffer + at + 2, 2);
    std::memcpy(&id, buffer + at + 4, 4);
    if (!text.empty())
      text += ',';
    switch (tag) {
    case 0x01:
      text += "u::";
      break;
    case 0x02:
      text += "u:" + std::to_string(id) + ":";
      break;
    case 0x04:
      text += "g::";
      break;
    case 0x08:
      text += "g:" + std::to_string(id) + ":";
      break;
    case 0x10:
      text += "m::";
      break;
    case 0x20:
      text += "o::";
      break;
    default:
      return "<error>";
    }
    text += perm & 4 ? 'r' : '-';
    text += perm & 2 ? 'w' : '-';
    text += perm & 1 ? 'x' : '-';
  }
  return text;
}

/// The permission bits as stat(1) shows them ("%a": "640").
inline std::string StatMode(const std::string& pPath) {
  return fstest::RunCommand("stat -L -c %a " + fstest::ShellQuote(pPath));
}

inline bool HaveGetfacl() {
  return !fstest::RunCommand("command -v getfacl").empty();
}

/// getfacl's entries with numeric ids and no comment lines, joined by ","
/// ("user::rw-,user:1001:r--,group::r--,mask::r--,other::---"). pDefault
/// gives only the default entries (without their "default:" prefix).
inline std::string GetfaclText(const std::string& pPath, bool pDefault) {
  std::string out =
      fstest::RunCommand(std::string("getfacl -n -c -E ") + (pDefault ? "-d " : "-a ") +
                         fstest::ShellQuote(pPath) + " 2>/dev/null");
  std::string joined;
  size_t start = 0;
  while (start <= out.size()) {
    size_t end = out.find('\n', start);
    std::string line =
        out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) {
      if (!joined.empty())
        joined += ',';
      joined += line;
    }
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return joined;
}

/// A user (and a group of the same name as its primary group) made for one
/// test with useradd and removed with userdel when the object goes. Only as
/// root; Valid() tells whether it could be made.
class TTestAccount {
public:
  explicit TTestAccount(const char* pRole) {
    static std::atomic<int> counter{0};
    fName = std::string("nvacl") + pRole + std::to_string(::getpid() % 100000) + "x" +
            std::to_string(counter++);
    if (::geteuid() != 0)
      return;
    if (std::system(("useradd -M -U -s /usr/sbin/nologin " + fName + " >/dev/null 2>&1").c_str()) !=
        0)
      return;
    fCreated = true;
    passwd* user = ::getpwnam(fName.c_str());
    if (!user)
      return;
    fUid = user->pw_uid;
    fGid = user->pw_gid;
    fValid = true;
  }
  ~TTestAccount() {
    if (fCreated) {
      int ignored = std::system(("userdel " + fName + " >/dev/null 2>&1").c_str());
      ignored = std::system(("groupdel " + fName + " >/dev/null 2>&1").c_str());
      (void)ignored;
    }
  }
  TTestAccount(const TTestAccount&) = delete;
  TTestAccount& operator=(const TTestAccount&) = delete;

  bool Valid() const { return fValid; }
  const std::string& Name() const { return fName; }
  uid_t Uid() const { return fUid; }
  gid_t Gid() const { return fGid; }

private:
  std::string fName;
  bool fCreated = false;
  bool fValid = false;
  uid_t fUid = 0;
  gid_t fGid = 0;
};

/// A group made for one test with groupadd (members added with gpasswd) and
/// removed when the object goes. Only as root.
class TTestGroup {
public:
  TTestGroup() {
    static std::atomic<int> counter{0};
    fName = "nvaclg" + std::to_string(::getpid() % 100000) + "x" + std::to_string(counter++);
    if (::geteuid() != 0)
      return;
    if (std::system(("groupadd " + fName + " >/dev/null 2>&1").c_str()) != 0)
      return;
    fCreated = true;
    group* g = ::getgrnam(fName.c_str());
    if (!g)
      return;
    fGid = g->gr_gid;
    fValid = true;
  }
  ~TTestGroup() {
    if (fCreated) {
      int ignored = std::system(("groupdel " + fName + " >/dev/null 2>&1").c_str());
      (void)ignored;
    }
  }
  TTestGroup(const TTestGroup&) = delete;
  TTestGroup& operator=(const TTestGroup&) = delete;

  bool Valid() const { return fValid; }
  const std::string& Name() const { return fName; }
  gid_t Gid() const { return fGid; }

private:
  std::string fName;
  bool fCreated = false;
  bool fValid = false;
  gid_t fGid = 0;
};

/// What a child process that became pUid (primary group pGid, extra groups
/// pGroups) may do with pPath: "r", "w" and "x" for read, write and
/// execute/search as access(2) with the real ids answers, "-" for each it may
/// not ("r-x"); "?" when the child could not change its identity.
inline std::string AccessAs(const std::string& pPath, uid_t pUid, gid_t pGid,
                            const std::vector<gid_t>& pGroups = {}) {
  pid_t child = ::fork();
  if (child < 0)
    return "?";
  if (child == 0) {
    if (::setgroups(pGroups.size(), pGroups.data()) != 0 || ::setgid(pGid) != 0 ||
        ::setuid(pUid) != 0)
      ::_exit(64);
    int code = (::access(pPath.c_str(), R_OK) == 0 ? 4 : 0) |
               (::access(pPath.c_str(), W_OK) == 0 ? 2 : 0) |
               (::access(pPath.c_str(), X_OK) == 0 ? 1 : 0);
    ::_exit(code);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 7)
    return "?";
  int code = WEXITSTATUS(status);
  return std::string(code & 4 ? "r" : "-") + (code & 2 ? "w" : "-") + (code & 1 ? "x" : "-");
}

} // namespace norvane::acltest
