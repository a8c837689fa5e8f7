#include "shellui/detail/FolderListing.h"

#include <QDir>
#include <QString>
#include <algorithm>
#include <filesystem>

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

std::vector<std::pair<std::string, bool>> ListFolder(const std::string& pPath, bool pShowHidden,
                                                     bool pShowFiles, const QStringList& pMasks,
                                                     const std::string& pWanted, bool& pFailed) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, bool>> entries;
  std::error_code error;
  fs::directory_iterator it(pPath, fs::directory_options::skip_permission_denied, error);
  pFailed = static_cast<bool>(error);
  if (error)
    return entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.') && !pShowHidden && name != pWanted)
      continue;
    std::error_code typeError;
    // Links to folders are folders here, as the desktop shows them.
    const bool folder = it->is_directory(typeError);
    if (!folder &&
        (!pShowFiles || (!pMasks.isEmpty() && !QDir::match(pMasks, QString::fromStdString(name)))))
      continue;
    entries.emplace_back(std::move(name), folder);
  }
  if (error)
    pFailed = entries.empty();
  std::sort(entries.begin(), entries.end(), [](const auto& pA, const auto& pB) {
    return ComesBefore(pA.first, pA.second, pB.first, pB.second);
  });
  return entries;
}

} // namespace norvane::detail
