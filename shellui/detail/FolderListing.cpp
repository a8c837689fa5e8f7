#include "shellui/detail/FolderListing.h"

#include "platform/DirectoryReader.h"
#include "shellui/ShellFolderItems.h"

#include <QMimeDatabase>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <numeric>
#include <unistd.h>

namespace norvane::detail {

std::string NormalFolderPath(const std::string& pPath) {
  std::string path = std::filesystem::path(pPath).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

bool ComesBefore(const std::string& pNameA, bool pFolderA, const std::string& pNameB,
                 bool pFolderB) {
  if (pFolderA != pFolderB)
    return pFolderA;
  const int order =
      QString::fromStdString(pNameA).compare(QString::fromStdString(pNameB), Qt::CaseInsensitive);
  return order != 0 ? order < 0 : pNameA < pNameB;
}

std::vector<TFolderEntry> ListFolderEntries(const std::string& pPath, bool pShowHidden,
                                            bool pShowFiles, const QStringList& pMasks,
                                            const std::string& pWanted, bool& pFailed) {
  std::vector<TFolderEntry> entries;
  TDirectoryStream folder;
  if (const TLastError opened = folder.Open(AT_FDCWD, pPath.c_str(), true); opened.Failed()) {
    // A folder this process may not read lists as empty, not as failed.
    pFailed = opened.Errno != EACCES;
    return entries;
  }
  pFailed = false;
  // Thread-safe; the type comes from the name alone, as reading every
  // file's contents would be far too slow for a folder of many.
  static const QMimeDatabase cTypes;
  // Compiled once for the folder: matching name by name through QDir::match
  // compiles every mask again for every file, which made a folder of a few
  // thousand files take seconds. Same rule: a whole-name glob, any case.
  std::vector<QRegularExpression> masks;
  masks.reserve(pMasks.size());
  for (const QString& mask : pMasks)
    masks.push_back(QRegularExpression::fromWildcard(mask, Qt::CaseInsensitive));
  const auto matches = [&masks](const QString& pName) {
    return masks.empty() || std::any_of(masks.begin(), masks.end(), [&](const auto& pMask) {
             return pMask.match(pName).hasMatch();
           });
  };
  // The names as Qt compares them, converted once each (the sort below
  // would convert both names at every comparison).
  std::vector<QString> keys;
  TDirectoryRecord record;
  TLastError error;
  while (folder.Next(record, error)) {
    TFolderEntry entry;
    entry.Name = std::string(record.Name);
    if (entry.Name.starts_with('.') && !pShowHidden && entry.Name != pWanted)
      continue;
    entry.Inode = record.Inode;
    entry.IsLink = record.Type == DT_LNK;
    entry.IsFolder = record.Type == DT_DIR;
    if (record.Type == DT_LNK || record.Type == DT_UNKNOWN) {
      // Links to folders are folders here, as the desktop shows them.
      TFileStatus status;
      if (!folder.Status(record.Name.data(), true, status).Failed())
        entry.IsFolder = status.IsDirectory();
      if (record.Type == DT_UNKNOWN && !folder.Status(record.Name.data(), false, status).Failed())
        entry.IsLink = status.IsSymbolicLink();
    }
    if (!entry.IsFolder && !pShowFiles)
      continue;
    QString name = QString::fromStdString(entry.Name);
    if (!entry.IsFolder && !matches(name))
      continue;
    if (!entry.IsFolder)
      entry.IconName =
          cTypes.mimeTypeForFile(name, QMimeDatabase::MatchExtension).iconName().toStdString();
    entries.push_back(std::move(entry));
    keys.push_back(std::move(name));
  }
  if (error.Failed())
    pFailed = entries.empty();
  // In ComesBefore order.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t pA, size_t pB) {
    if (entries[pA].IsFolder != entries[pB].IsFolder)
      return entries[pA].IsFolder;
    const int compared = keys[pA].compare(keys[pB], Qt::CaseInsensitive);
    return compared != 0 ? compared < 0 : entries[pA].Name < entries[pB].Name;
  });
  std::vector<TFolderEntry> sorted;
  sorted.reserve(entries.size());
  for (const size_t index : order)
    sorted.push_back(std::move(entries[index]));
  return sorted;
}

void ReadFolderEntryDetails(const std::string& pPath, std::vector<TFolderEntry>& pEntries,
                            bool pAttributes,
                            const std::function<void(const std::string&)>& pOnEntry) {
  for (TFolderEntry& entry : pEntries) {
    const std::string path = pPath == "/" ? "/" + entry.Name : pPath + "/" + entry.Name;
    if (pOnEntry)
      pOnEntry(path);
    // A mount point answers from its own file system, which may be slow.
    if (entry.IsFolder)
      entry.Unreadable = ::access(path.c_str(), R_OK | X_OK) != 0;
    if (pAttributes) {
      // The shell list's own reading of the file system's states.
      TVellShellFolderEntry state;
      if (ReadShellFolderEntry(path, state)) {
        entry.IsCompressed = state.IsCompressed;
        entry.IsEncrypted = state.IsEncrypted;
      }
    }
  }
}

std::vector<std::pair<std::string, bool>> ListFolder(const std::string& pPath, bool pShowHidden,
                                                     bool pShowFiles, const QStringList& pMasks,
                                                     const std::string& pWanted, bool& pFailed) {
  std::vector<std::pair<std::string, bool>> result;
  for (TFolderEntry& entry :
       ListFolderEntries(pPath, pShowHidden, pShowFiles, pMasks, pWanted, pFailed))
    result.emplace_back(std::move(entry.Name), entry.IsFolder);
  return result;
}

} // namespace norvane::detail
