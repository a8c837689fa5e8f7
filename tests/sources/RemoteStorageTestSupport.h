// What the tests of the remote storage sources (WebDAV, Amazon S3, Azure
// Blob Storage) do alike: items of a location, the error code an operation
// raises, files of the local side and the whole walk of an enumerator.
#pragma once

#include "model/HierarchicalObject.h"
#include "platform/Exceptions.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace norvane::storagetest {

/// An item of the result list for pFullPath, as operations get it.
inline std::shared_ptr<IHierarchicalBase> Item(const std::string& pFullPath) {
  return THierarchicalBaseDummy::Create(pFullPath, "", nullptr);
}

/// The code of the EOSError pAction raises (its message in pMessage), 0
/// when it raises none.
inline uint32_t CodeOf(const std::function<void()>& pAction, std::string* pMessage = nullptr) {
  try {
    pAction();
  } catch (const EOSError& error) {
    if (pMessage)
      *pMessage = error.what();
    return error.ErrorCode();
  }
  return 0;
}

inline std::vector<std::string> Sorted(std::vector<std::string> pNames) {
  std::sort(pNames.begin(), pNames.end());
  return pNames;
}

/// Writes a local file, its folders made as needed.
inline void WriteFile(const std::filesystem::path& pPath, const std::string& pContent) {
  std::filesystem::create_directories(pPath.parent_path());
  std::ofstream(pPath, std::ios::binary) << pContent;
}

inline std::string ReadFile(const std::filesystem::path& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Every entry below the enumerator, sorted: "full path[/] size".
inline std::vector<std::string> Walk(IHierarchicalEnumerator& pTop) {
  std::vector<std::string> walked;
  std::function<void(IHierarchicalEnumerator&)> walk = [&](IHierarchicalEnumerator& pLevel) {
    while (pLevel.Next()) {
      walked.push_back(pLevel.GetFullPath() + (pLevel.IsFolder() ? "/" : "") + " " +
                       std::to_string(pLevel.GetSize()));
      if (std::shared_ptr<IHierarchicalEnumerator> child = pLevel.GetChildHierarchicalEnumerator())
        walk(*child);
    }
  };
  walk(pTop);
  return Sorted(walked);
}

} // namespace norvane::storagetest
