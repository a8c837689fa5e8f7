/*
 * Chooses whether a folder path or a single object gets the fast reader, and builds it. Path
 * requests it does not take come back as nullptr, while object requests are passed on to the
 * file-system enumerator's own creation. Cloning and descending into sub-folders are overridden in
 * both classes, so a walk stays in the class it started in.
 */
#include "sources/filesystem/NTApiEnumerator.h"

#include "services/CommandLineParser.h"
#include "services/NetUrl.h"
#include "sources/filesystem/FileSystemEnumeratorDrives.h"

namespace norvane {

bool TCustomNTApiEnumerator::IsWanted(THierarchicalEnumeratorFlags pFlags) {
  // The switch is tested first and outranks the flag: with heoLegacy set the result is false, but
  // with heoLegacy and the switch it is true.
  return TVellCommandLineParser::FindSwitch("VELL_ForceNTEnumerator") ||
         !pFlags.Contains(THierarchicalEnumeratorFlag::heoLegacy);
}

std::shared_ptr<IHierarchicalEnumerator>
TCustomNTApiEnumerator::CreateForPath(const std::string& pPath,
                                      const THierarchicalEnumeratorOptions& pOptions) {
  std::string path;
  // The tests run left to right and stop at the first refusal, so AcceptsPath sees only wanted
  // paths that do not look like URLs. The enumerator is built from the path it fills in, not from
  // pPath.
  if (TURL::LooksLikeWebDavOrHTTP(pPath) || !IsWanted(pOptions.Flags) || !AcceptsPath(pPath, path))
    return nullptr;
  return std::make_shared<TCustomNTApiEnumerator>(path, pOptions);
}

std::shared_ptr<IHierarchicalEnumerator>
TCustomNTApiEnumerator::CreateForObject(const std::string& pPathToObject,
                                        const THierarchicalEnumeratorOptions& pOptions) {
  if (TURL::LooksLikeWebDavOrHTTP(pPathToObject) || !IsWanted(pOptions.Flags))
    return TCustomFileSystemEnumerator::CreateForObject(pPathToObject, pOptions);
  // Creates the derived class, which inherits this static method, so later clones and children are
  // TNTApiEnumerator too.
  auto result = std::make_shared<TNTApiEnumerator>(pPathToObject, pOptions);
  // A missing object raises here, before anything is returned.
  result->StandOnObject(pPathToObject);
  return result;
}

std::shared_ptr<IHierarchicalEnumerator> TCustomNTApiEnumerator::Clone() {
  // Passes on only the path and options, not the current item.
  return std::make_shared<TCustomNTApiEnumerator>(GetEnumeratedPath(), GetOptions());
}

std::shared_ptr<TBaseFileSystemEnumerator> TCustomNTApiEnumerator::CreateChild(std::string pPath) {
  return std::make_shared<TCustomNTApiEnumerator>(std::move(pPath), GetChildOptions());
}

std::shared_ptr<IHierarchicalEnumerator>
TNTApiEnumerator::CreateForPath(const std::string& pPath,
                                const THierarchicalEnumeratorOptions& pOptions) {
  std::string path;
  // Repeats the base class's tests because a static method cannot be overridden: the inherited one
  // would create the base type.
  if (TURL::LooksLikeWebDavOrHTTP(pPath) || !IsWanted(pOptions.Flags) || !AcceptsPath(pPath, path))
    return nullptr;
  return std::make_shared<TNTApiEnumerator>(path, pOptions);
}

std::shared_ptr<IHierarchicalEnumerator> TNTApiEnumerator::Clone() {
  return std::make_shared<TNTApiEnumerator>(GetEnumeratedPath(), GetOptions());
}

std::shared_ptr<TBaseFileSystemEnumerator> TNTApiEnumerator::CreateChild(std::string pPath) {
  return std::make_shared<TNTApiEnumerator>(std::move(pPath), GetChildOptions());
}

void RegisterFileSystemEnumerators() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TNTApiEnumerator>("TNTApiEnumerator"), true);
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TFileSystemEnumerator>("TFileSystemEnumerator"), false);
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TDriveEnumerator>("TDriveEnumerator"), false);
}

} // namespace norvane
