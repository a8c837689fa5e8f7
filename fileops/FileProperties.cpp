/*
 * Takes the metadata of one entry from a single lstat call and turns it into text ready for
 * display. Read fills the record, with helpers that format times in the local zone and look up
 * owner and group names, and throws EOSError when lstat fails. ToText then joins the stored
 * strings and asks the system nothing more, so it shows the state at the time of Read.
 */
#include "fileops/FileProperties.h"

#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

std::string LocalTime(const timespec& pTime) {
  std::tm local{};
  ::localtime_r(&pTime.tv_sec, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string UserName(uid_t pUid) {
  // The strings of entry point into this buffer, so the name is copied into the returned
  // std::string before the buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(pUid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  // An id without an account, or a failed lookup, is shown as its number.
  return std::to_string(pUid);
}

std::string GroupName(gid_t pGid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(pGid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(pGid);
}

} // namespace

TFileProperties TFileProperties::Read(const std::string& pPath) {
  struct stat info {};
  if (::lstat(pPath.c_str(), &info) != 0) {
    // errno is taken first, before building the message can change it.
    const TLastError error = TLastError::FromErrno(errno);
    throw EOSError(error.Message() + ": \"" + pPath + "\"", error.Code);
  }
  TFileProperties result;
  result.Path = pPath;
  result.Kind = S_ISREG(info.st_mode)   ? "File"
                : S_ISDIR(info.st_mode) ? "Folder"
                : S_ISLNK(info.st_mode) ? "Link"
                                        : "Other";
  result.Size = static_cast<int64_t>(info.st_size);
  result.Modified = LocalTime(info.st_mtim);
  result.Accessed = LocalTime(info.st_atim);
  result.Changed = LocalTime(info.st_ctim);
  result.Owner = UserName(info.st_uid);
  result.Group = GroupName(info.st_gid);
  // Bit 0 tests 0400 and bit 8 tests 0001, so mode 0754 gives "rwxr-xr--". The setuid, setgid and
  // sticky bits show up only in the octal form: 04755 gives "rwxr-xr-x" and "4755".
  const char letters[] = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit)
    result.Permissions += (info.st_mode & (0400 >> bit)) ? letters[bit] : '-';
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(info.st_mode & 07777));
  result.OctalPermissions = octal;
  return result;
}

std::string TFileProperties::ToText() const {
  // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path is the name.
  return "Name: " + Path.substr(Path.rfind('/') + 1) + "\nLocation: " + Path + "\nType: " + Kind +
         "\nSize: " + std::to_string(Size) + " bytes\nModified: " + Modified +
         "\nAccessed: " + Accessed + "\nChanged: " + Changed + "\nOwner: " + Owner +
         "\nGroup: " + Group + "\nPermissions: " + Permissions + " (" + OctalPermissions + ")";
}

} // namespace norvane
