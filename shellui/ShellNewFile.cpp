/*
 * Lists the files of a templates folder and makes new files from them, using plain POSIX calls for
 * the copy. ReadNewFileTemplates splits each file name into base and extension, and
 * CreateNewFileFromTemplate joins them again through NewFileCandidateName, with a number from the
 * second try on. Failures come back as an empty path with the reason in pError, which is built
 * from errno, so errno must survive from the failing call to the message.
 */
#include "shellui/ShellNewFile.h"

#include "platform/SpecialFolders.h"
#include "shellui/ShellFolderItems.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace norvane {

namespace {

// Closes a descriptor when it goes.
struct TFd {
  // Negative means that there is nothing to close.
  int Fd = -1;
  explicit TFd(int pFd) : Fd(pFd) {}
  ~TFd() {
    if (Fd >= 0)
      ::close(Fd);
  }
  // A copy would close the same descriptor a second time.
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
};

// write may take only part of the data or be interrupted by a signal, so it is repeated until
// nothing is left. On false, errno still holds the cause for the caller's message.
bool WriteAll(int pFd, const char* pData, size_t pSize) {
  while (pSize > 0) {
    const ssize_t written = ::write(pFd, pData, pSize);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    pData += written;
    pSize -= static_cast<size_t>(written);
  }
  return true;
}

} // namespace

std::string NewFileTemplatesFolder() {
  if (const char* value = std::getenv("XDG_TEMPLATES_DIR"); value && value[0] == '/')
    return value;
  return TSpecialFolders::UserDir(TXdgUserDir::udTemplates);
}

std::vector<TVellNewFileTemplate> ReadNewFileTemplates(const std::string& pFolder) {
  std::vector<TVellShellFolderEntry> entries;
  std::string error;
  std::vector<TVellNewFileTemplate> result;
  if (pFolder.empty() || !ReadShellFolder(pFolder, entries, error))
    return result;
  std::sort(entries.begin(), entries.end(), ShellFolderEntryLess);
  for (const TVellShellFolderEntry& entry : entries) {
    if (entry.IsFolder || entry.Name.front() == '.')
      continue;
    // access follows the link, so a link to an unreadable target is passed over as well.
    if (entry.IsLink && ::access(entry.Path.c_str(), R_OK) != 0)
      continue; // a dangling link
    TVellNewFileTemplate item;
    const size_t dot = entry.Name.find_last_of('.');
    // Only the last dot counts: "report.tar.gz" gives "report.tar" and ".gz", while "Makefile"
    // stays whole.
    if (dot == std::string::npos || dot == 0) {
      item.Name = entry.Name;
    } else {
      item.Name = entry.Name.substr(0, dot);
      item.Extension = entry.Name.substr(dot);
    }
    item.TemplatePath = entry.Path;
    result.push_back(std::move(item));
  }
  return result;
}

std::string NewFileCandidateName(const std::string& pName, const std::string& pExtension, int pTry) {
  if (pTry == 0)
    return pName + pExtension;
  return pName + " (" + std::to_string(pTry) + ")" + pExtension;
}

std::string CreateNewFileFromTemplate(const std::string& pFolder, const TVellNewFileTemplate& pTemplate,
                                      std::string& pError) {
  pError.clear();
  // Checks the unnumbered name only; later tries add nothing but a number in brackets.
  std::string nameError = CheckShellItemName(NewFileCandidateName(pTemplate.Name, pTemplate.Extension, 0));
  if (!nameError.empty()) {
    pError = std::move(nameError);
    return {};
  }
  std::string base = pFolder;
  if (base.empty() || base.back() != '/')
    base += '/';
  // Open the template first: a missing one makes no empty file.
  TFd source(-1);
  if (!pTemplate.TemplatePath.empty()) {
    source.Fd = ::open(pTemplate.TemplatePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.Fd < 0) {
      pError = pTemplate.TemplatePath + ": " + std::strerror(errno);
      return {};
    }
  }
  for (int attempt = 0; attempt < cNewFileTries; ++attempt) {
    const std::string path = base + NewFileCandidateName(pTemplate.Name, pTemplate.Extension, attempt);
    // O_EXCL makes the test for a free name and the creation one step. Only EEXIST moves on to the
    // next name. Once a file is made, every path returns, so the template is read just once, from
    // its start.
    TFd target(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (target.Fd < 0) {
      if (errno == EEXIST)
        continue;
      pError = path + ": " + std::strerror(errno);
      return {};
    }
    bool ok = true;
    // Without a template there is nothing to copy and the new file stays empty.
    if (source.Fd >= 0) {
      char buffer[65536];
      for (;;) {
        const ssize_t got = ::read(source.Fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
          continue;
        if (got <= 0) {
          ok = got == 0;
          break;
        }
        if (!WriteAll(target.Fd, buffer, static_cast<size_t>(got))) {
          ok = false;
          break;
        }
      }
    }
    // Closed by hand because close can be the first to report a failed write, which the destructor
    // of TFd would ignore.
    if (ok && ::close(target.Fd) != 0)
      ok = false;
    target.Fd = -1;
    if (!ok) {
      pError = path + ": " + std::strerror(errno);
      ::unlink(path.c_str()); // our own file, made above
      return {};
    }
    return path;
  }
  pError = Translate(cNewFileExistsText);
  return {};
}

} // namespace norvane
