// What the root and registry tests share: a small tree element, a root class
// whose fill each test scripts, and an enumerator factory that accepts
// native paths, all registered in the global container as the sources
// register theirs.
#pragma once

#include "model/HierarchicalInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/roots/Root.h"
#include "model/roots/RootRegistry.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "shell/ColumnCatalogue.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvane::roottest {

inline TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

/// A folder of a tree: its children are made on request.
class TFakeElement : public TInterfacedObject, public IHierarchicalElement {
public:
  TFakeElement(std::string pPath, std::weak_ptr<IHierarchicalElement> pParent, bool pIsRoot)
      : fPath(std::move(pPath)), fParent(std::move(pParent)) {
    if (pIsRoot)
      fStates.store(TFolderStates{TFolderState::fsIsRoot}.Bits());
  }

  /// The allocated size the element answers.
  std::atomic<int64_t> Allocated{cNoPlainValue};

  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    return pColumn == Own(TViewType::vt_FullPath) ? fPath : std::string();
  }
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    if (pColumn == Own(TViewType::vt_Allocated))
      return Allocated;
    if (pColumn == Own(TViewType::vt_Folders)) {
      std::lock_guard lock(fLock);
      return static_cast<int64_t>(fChildren.size());
    }
    return cNoPlainValue;
  }
  std::string GetObjectName() override { return fPath.substr(fPath.rfind('/') + 1); }
  std::string GetFullPath() override { return fPath; }
  TAttributes GetAttributes() override { return 0x10; }
  TVellFileTime GetLastAccessDate() override { return {}; }
  TVellFileTime GetLastChangeDate() override { return {}; }
  int64_t GetSize() override { return 0; }
  int64_t GetAllocated() override { return 0; }
  bool IsFolder() override { return true; }
  TMetaDataArray GetAdditionalMetaData() override { return {}; }
  THierarchicalObjectType GetObjectType() override { return THierarchicalObjectType::htFolder; }
  std::shared_ptr<IHierarchicalRoot> GetRoot() override { return nullptr; }
  void Assign(IHierarchicalBase&) override {}
  std::shared_ptr<IHierarchicalElement> GetParent() override { return fParent.lock(); }
  std::shared_ptr<IFuture<std::shared_ptr<TElementEnumerable>>>
  GetEnumeratorFiltered(const TRecursionLevel&) override {
    return nullptr;
  }
  void GetSubFolder(std::shared_ptr<IHierarchicalElement>& pChild, const std::string& pName,
                    bool pCreate, THierarchicalObjectTypes) override {
    std::lock_guard lock(fLock);
    auto it = fChildren.find(pName);
    if (it == fChildren.end() && pCreate)
      it = fChildren
               .emplace(pName, std::make_shared<TFakeElement>(
                                   fPath + "/" + pName, SharedSelf<IHierarchicalElement>(), false))
               .first;
    pChild = it == fChildren.end() ? nullptr : it->second;
  }
  TFolderStates GetFolderState() override { return TFolderStates::FromBits(fStates.load()); }
  void ChangeFolderStatesInterlocked(TFolderStates pInclude, TFolderStates pExclude) override {
    fStates.fetch_or(pInclude.Bits());
    fStates.fetch_and(~pExclude.Bits());
  }
  void AddSizes(const std::shared_ptr<IBasicSizeData>&) override {}
  void SubSizes(const std::shared_ptr<IBasicSizeData>&) override {}

private:
  const std::string fPath;
  const std::weak_ptr<IHierarchicalElement> fParent;
  std::atomic<uint64_t> fStates{0};
  std::mutex fLock;
  std::map<std::string, std::shared_ptr<IHierarchicalElement>> fChildren; // Guarded by fLock.
};

/// What the next fills of TTestRoot do; each test sets it. Thread-safe.
struct TFillScript {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::function<bool(TBaseRoot&)>& Fill() {
    static std::function<bool(TBaseRoot&)> fill;
    return fill;
  }
  static void Set(std::function<bool(TBaseRoot&)> pFill) {
    std::lock_guard lock(Lock());
    Fill() = std::move(pFill);
  }
  static std::function<bool(TBaseRoot&)> Get() {
    std::lock_guard lock(Lock());
    return Fill();
  }
};

/// A root class as a source registers it: made from {registry, enumerator,
/// path}; its fill runs the script (found anything when no script is set).
class TTestRoot : public TBaseRoot {
public:
  static std::atomic<int>& Created() {
    static std::atomic<int> count{0};
    return count;
  }

  explicit TTestRoot(const TResolveArgs& pArgs)
      : TBaseRoot(pArgs),
        fRootElement(std::make_shared<TFakeElement>(RemoveTrailingSeparator(GetPath()),
                                                    std::weak_ptr<IHierarchicalElement>(), true)) {
    ++Created();
  }
  /// A root of pPath that no registry made.
  static std::shared_ptr<TTestRoot> Make(const std::string& pPath) {
    return std::make_shared<TTestRoot>(TResolveArgs{
        std::shared_ptr<IScanRoots>(), std::shared_ptr<IHierarchicalEnumerator>(), pPath});
  }

  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return fRootElement; }
  const std::shared_ptr<TFakeElement>& RootElement() const { return fRootElement; }
  std::atomic<int> Fills{0};

protected:
  bool Fill() override {
    ++Fills;
    std::function<bool(TBaseRoot&)> fill = TFillScript::Get();
    return fill ? fill(*this) : true;
  }

private:
  const std::shared_ptr<TFakeElement> fRootElement;
};

/// The formatter behind one enumerator handle.
class TTestEnumerator : public IMetaDataFormatter {
public:
  TTestEnumerator(std::string pPath, std::string pPrefix)
      : fPath(std::move(pPath)), fPrefix(std::move(pPrefix)) {}
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == Own(TViewType::vt_ProtocolPrefix))
      return fPrefix;
    if (pColumn == Own(TViewType::vt_FullPath))
      return fPath;
    return {};
  }
  int64_t GetPlainValue(const TShellColumnId&) override { return cNoPlainValue; }

private:
  const std::string fPath;
  const std::string fPrefix;
};

/// Accepts native paths (prefix "test:"), the bare "\\*" and "S3://*"
/// (also "test:") and "other:" paths (prefix "other:", for which no root
/// class is registered); raises ENotSupportedException for anything else.
/// model/ knows enumerators by name only, so the factory hands out its
/// formatters as opaque enumerator handles and turns them back in
/// AsFormatter; nothing else touches them. Thread-safe.
class TTestFactory : public IHierarchicalEnumeratorFactory {
public:
  std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, THierarchicalEnumeratorFlags, bool) override {
    {
      std::lock_guard lock(fLock);
      fAsked.push_back(pPath);
    }
    std::string prefix;
    if (pPath.starts_with("/") || pPath == "\\\\*" || pPath == "S3://*")
      prefix = "test:";
    else if (pPath.starts_with("other:"))
      prefix = "other:";
    else
      throw ENotSupportedException("This path type is not supported: " + pPath);
    return std::reinterpret_pointer_cast<IHierarchicalEnumerator>(
        std::make_shared<TTestEnumerator>(pPath, prefix));
  }
  std::shared_ptr<IMetaDataFormatter>
  AsFormatter(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator) override {
    return std::reinterpret_pointer_cast<TTestEnumerator>(pEnumerator);
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(fLock);
    return fAsked;
  }

private:
  std::mutex fLock;
  std::vector<std::string> fAsked; // Guarded by fLock.
};

/// Registers the factory and TTestRoot under "IHierarchicalRoot" + "test:".
inline std::shared_ptr<TTestFactory> RegisterTestSources() {
  auto factory = std::make_shared<TTestFactory>();
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  container.RegisterType<IHierarchicalEnumeratorFactory>().DelegateTo(
      [factory]() -> std::shared_ptr<IHierarchicalEnumeratorFactory> { return factory; });
  container.RegisterType<IHierarchicalRoot, TTestRoot>("test:");
  container.Build();
  TFillScript::Set(nullptr);
  TTestRoot::Created() = 0;
  return factory;
}

/// Forgets what RegisterTestSources and the test registered in the global
/// container, so that the tests after it in the same program start without
/// an enumerator factory, as they do when run on their own.
inline void UnregisterTestSources() {
  TFillScript::Set(nullptr);
  TVellGlobalContainer::Global().Clear();
}

} // namespace norvane::roottest
