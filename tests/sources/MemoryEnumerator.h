// An enumerator over a tree held in memory, for the tests of the framework,
// the factory and the wrapping enumerators: it walks one level of the tree
// like a real source and hands out child enumerators for its folders.
#pragma once

#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane::test {

/// One entry of the tree.
struct TMemoryEntry {
  std::string Name;
  bool Folder = false;
  int64_t Size = 0;
  int64_t Allocated = 0;
  TAttributes Attributes = 0;
  std::vector<TMemoryEntry> Children;
};

/// A folder of the tree: a plain file of a test by its name.
inline TMemoryEntry File(std::string pName, int64_t pSize = 0, int64_t pAllocated = 0,
                         TAttributes pAttributes = 0x20) {
  return {std::move(pName), false, pSize, pAllocated, pAttributes, {}};
}
inline TMemoryEntry Folder(std::string pName, std::vector<TMemoryEntry> pChildren = {}) {
  return {std::move(pName), true, 0, 0, 0x10, std::move(pChildren)};
}

/// A second interface the memory enumerator offers, to see it through
/// wrappers.
class ITestMarker {
public:
  virtual ~ITestMarker() = default;
  virtual std::string Marker() = 0;
};

/// Walks the children of one folder of a tree; "/"-separated paths.
class TMemoryEnumerator : public TBaseHierarchicalEnumeratorUnix, public ITestMarker {
public:
  TMemoryEnumerator(std::string pPath, std::shared_ptr<const TMemoryEntry> pTree,
                    const TMemoryEntry* pFolder, THierarchicalEnumeratorOptions pOptions)
      : TBaseHierarchicalEnumeratorUnix(std::move(pOptions)), fPath(std::move(pPath)),
        fTree(std::move(pTree)), fFolder(pFolder) {}

  /// The enumerator of the tree's top folder at pPath.
  static std::shared_ptr<TMemoryEnumerator> Create(std::string pPath, TMemoryEntry pTree,
                                                   THierarchicalEnumeratorOptions pOptions = {}) {
    auto tree = std::make_shared<const TMemoryEntry>(std::move(pTree));
    const TMemoryEntry* top = tree.get();
    return std::make_shared<TMemoryEnumerator>(std::move(pPath), std::move(tree), top,
                                               std::move(pOptions));
  }

  std::string GetEnumeratedPath() override { return fPath; }
  bool Next() override {
    ++fIndex;
    ++fNextCalls;
    return fIndex < fFolder->Children.size();
  }
  void Reset(THierarchicalEnumeratorFlags pFlags) override {
    TBaseHierarchicalEnumeratorUnix::Reset(pFlags);
    fIndex = SIZE_MAX;
  }
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override {
    const TMemoryEntry& entry = Current();
    if (!entry.Folder)
      return nullptr;
    return std::make_shared<TMemoryEnumerator>(IncludeTrailingPathDelimiter(fPath) + entry.Name,
                                               fTree, &entry, GetChildOptions());
  }
  std::string GetObjectName() override { return Current().Name; }
  TAttributes GetAttributes() override { return Current().Attributes; }
  int64_t GetSize() override { return Current().Size; }
  int64_t GetAllocated() override { return Current().Allocated; }
  std::string GetProtocolPrefix() const override { return "memory:"; }
  std::string Marker() override { return "memory"; }

  /// How often Next was called (to see that a filter read the whole level).
  size_t NextCalls() const { return fNextCalls; }

private:
  const TMemoryEntry& Current() const { return fFolder->Children.at(fIndex); }

  std::string fPath;
  std::shared_ptr<const TMemoryEntry> fTree; // keeps fFolder alive
  const TMemoryEntry* fFolder;
  size_t fIndex = SIZE_MAX;
  size_t fNextCalls = 0;
};

/// The names a level yields, in order.
inline std::vector<std::string> Names(IHierarchicalEnumerator& pEnumerator) {
  std::vector<std::string> names;
  while (pEnumerator.Next())
    names.push_back(pEnumerator.GetObjectName());
  return names;
}

} // namespace norvane::test
