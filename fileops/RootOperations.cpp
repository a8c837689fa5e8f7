#include "fileops/RootOperations.h"

#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalObject.h"
#include "platform/ErrorCodes.h"
#include "services/NetUrl.h"

#include <sys/stat.h>

namespace norvane {
namespace {

/// pPath with pInFix before its extension; for a URL in its path part.
std::string InsertBeforeExtension(const std::string& pPath, std::string_view pInFix) {
  auto insert = [&](const std::string& pText) {
    const std::string extension = TPath::ExtractFileExtension(pText, 32);
    return pText.substr(0, pText.size() - extension.size()) + std::string(pInFix) + extension;
  };
  TURL url;
  if (TPathUtils::IsURL(pPath) && TURL::TryParse(pPath, url)) {
    url.Path = insert(url.Path);
    return url.AsUrl(TURLCompareOptions{});
  }
  return insert(pPath);
}

bool Exists(const std::string& pPath, const std::shared_ptr<IRootOperations>& pRootOperations) {
  return pRootOperations->CheckIfValid(THierarchicalBaseDummy::Create(pPath, "", nullptr));
}

} // namespace

std::string
TBaseRootOperations::GetUniquePath(const std::string& pPath,
                                   const std::shared_ptr<IRootOperations>& pRootOperations) {
  if (!pRootOperations)
    throw EOSError("No free name can be found for \"" + pPath + "\" without its root.",
                   ERROR_FILE_EXISTS);
  if (!Exists(pPath, pRootOperations))
    return pPath;
  const std::string copy = InsertBeforeExtension(pPath, " - Copy");
  if (!Exists(copy, pRootOperations))
    return copy;
  for (int n = 2; n <= kMaxUniqueNames; ++n) {
    std::string candidate = InsertBeforeExtension(copy, " " + std::to_string(n));
    if (!Exists(candidate, pRootOperations))
      return candidate;
  }
  throw EOSError("No free name was found for \"" + pPath + "\".", ERROR_FILE_EXISTS);
}

void TBaseRootOperations::CheckNewName(std::string_view pName) {
  if (pName.empty() || pName == "." || pName == ".." ||
      pName.find_first_of("/\\") != std::string_view::npos)
    throw EInvalidArgumentValue("pNewName", pName, "The name is not a valid file name.");
}

std::string TBaseRootOperations::RenameThroughService(
    IRemoteStorageService& pService, const std::shared_ptr<IHierarchicalObject>& pObject,
    std::string_view pNewName, const std::shared_ptr<IRootOperations>& pRootOperations) {
  CheckNewName(pNewName);
  const std::string oldPath = pObject->GetFullPath();
  const std::string newPath = TPath::ReplaceLastPart(oldPath, pNewName);
  if (newPath == oldPath || !pRootOperations || Exists(newPath, pRootOperations))
    throw EOSError("The destination already exists: \"" + newPath + "\"", ERROR_ALREADY_EXISTS);
  pService.Copy(oldPath, newPath);
  pService.Delete(pObject, false);
  return newPath;
}

std::shared_ptr<TLocalPathOperations> TLocalPathOperations::Instance() {
  static const auto instance = std::make_shared<TLocalPathOperations>();
  return instance;
}

bool TLocalPathOperations::PathExists(const std::string& pPath) {
  struct stat info {};
  return ::lstat(pPath.c_str(), &info) == 0;
}

bool TLocalPathOperations::CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (pItem->GetObjectType() == THierarchicalObjectType::htFileCollection)
    throw EInvalidOperation(
        "TLocalPathOperations.CheckIfValid() does not support "
        "THierarchicalObjectType.htFileCollection");
  return PathExists(pItem->GetFullPath());
}

std::shared_ptr<IStream> TLocalPathOperations::OpenStream(const std::shared_ptr<IHierarchicalObject>&,
                                                          bool) {
  return nullptr;
}

TRootDictionary TMetaRootOperations::SplitByRoot(const THierarchicalObjects& pMultiObjects,
                                                 bool pExpandFileGroups) {
  TRootDictionary result;
  std::shared_ptr<IHierarchicalRoot> previous;
  THierarchicalObjects* current = nullptr;
  for (const auto& object : pMultiObjects) {
    if (!object)
      continue;
    std::shared_ptr<IHierarchicalRoot> root = object->GetRoot();
    if (!root)
      continue;
    if (dynamic_cast<IVirtualRoot*>(root.get())) {
      const auto top = root->GetRootElement();
      if (top && dynamic_cast<IHierarchicalObject*>(top.get()) == object.get())
        continue;
    }
    if (!current || root != previous) {
      auto found = std::find_if(result.begin(), result.end(),
                                [&](const auto& entry) { return entry.first == root; });
      if (found == result.end()) {
        result.emplace_back(root, THierarchicalObjects{});
        found = std::prev(result.end());
      }
      current = &found->second;
      previous = root;
    }
    if (pExpandFileGroups && object->GetObjectType() == THierarchicalObjectType::htFileCollection) {
      THierarchicalObjects members{object};
      THierarchicalObjectsHelper::ExpandFileCollections(members);
      for (auto& member : members)
        if (member != object)
          current->push_back(member);
    } else {
      current->push_back(object);
    }
  }
  return result;
}

} // namespace norvane
