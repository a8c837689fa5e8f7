// THierarchicalObjectDecorator<T>: an item that carries a data value beside
// it (a search hit with the reason it matched: T = IMatchReason). Every
// operation of the item is passed on to the decorated item, so a list shows
// the decorator as it would the item; views that ask whether an item is the
// one shown compare DecoratedObject().
#pragma once

#include "concurrency/Interfaces.h"
#include "foundation/ExpressionBase.h"
#include "model/HierarchicalInterfaces.h"
#include "foundation/ItemModelTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace norvane {

template <typename T>
class THierarchicalObjectDecorator : public IHierarchicalObject, public IDisposable {
public:
  /// pDecoratedObject must not be null (EInvalidArgumentValue).
  THierarchicalObjectDecorator(std::shared_ptr<IHierarchicalObject> pDecoratedObject,
                               std::shared_ptr<T> pData)
      : fDecoratedObject(std::move(pDecoratedObject)), fData(std::move(pData)) {
    if (!fDecoratedObject)
      throw EInvalidArgumentValue("pDecoratedObject", "nil", "An item to decorate is required");
  }

  const std::shared_ptr<IHierarchicalObject>& DecoratedObject() const { return fDecoratedObject; }
  const std::shared_ptr<T>& Data() const { return fData; }

  // IMetaDataFormatter
  std::string GetFormattedString(const TShellColumnId& pViewType) override {
    return fDecoratedObject->GetFormattedString(pViewType);
  }
  int64_t GetPlainValue(const TShellColumnId& pViewType) override {
    return fDecoratedObject->GetPlainValue(pViewType);
  }
  // IHierarchicalBase
  std::string GetObjectName() override { return fDecoratedObject->GetObjectName(); }
  std::string_view GetObjectNameView(std::string& pScratch) override {
    return fDecoratedObject->GetObjectNameView(pScratch);
  }
  std::string GetFullPath() override { return fDecoratedObject->GetFullPath(); }
  TAttributes GetAttributes() override { return fDecoratedObject->GetAttributes(); }
  TVellFileTime GetLastAccessDate() override { return fDecoratedObject->GetLastAccessDate(); }
  TVellFileTime GetLastChangeDate() override { return fDecoratedObject->GetLastChangeDate(); }
  int64_t GetSize() override { return fDecoratedObject->GetSize(); }
  int64_t GetAllocated() override { return fDecoratedObject->GetAllocated(); }
  bool IsFolder() override { return fDecoratedObject->IsFolder(); }
  TMetaDataArray GetAdditionalMetaData() override {
    return fDecoratedObject->GetAdditionalMetaData();
  }
  // IHierarchicalObject
  THierarchicalObjectType GetObjectType() override { return fDecoratedObject->GetObjectType(); }
  std::shared_ptr<IHierarchicalRoot> GetRoot() override { return fDecoratedObject->GetRoot(); }
  void Assign(IHierarchicalBase& pSource) override { fDecoratedObject->Assign(pSource); }
  // IDisposable
  void Dispose() override {
    if (auto disposable = std::dynamic_pointer_cast<IDisposable>(fDecoratedObject))
      disposable->Dispose();
  }

  /// The decorated item's raw creation date.
  TVellFileTime GetCreationDate() {
    return TVellFileTime(fDecoratedObject->GetPlainValue(MetaDataColumn(TViewType::vt_CreationDate)));
  }
  /// The enumerator below the item: its root's, for the decorated item;
  /// nullptr without a root.
  std::shared_ptr<IHierarchicalEnumerator> CreateEnumerator(THierarchicalEnumeratorFlags pFlags) {
    std::shared_ptr<IHierarchicalRoot> root = fDecoratedObject->GetRoot();
    return root ? root->CreateEnumeratorForPath(pFlags, fDecoratedObject) : nullptr;
  }

private:
  const std::shared_ptr<IHierarchicalObject> fDecoratedObject;
  const std::shared_ptr<T> fData;
};

/// A search hit with the reason it matched.
using TMatchReasonDecorator = THierarchicalObjectDecorator<IMatchReason>;

/// The item a decorator wraps (pItem itself when it is no decorator).
inline std::shared_ptr<IHierarchicalObject>
UndecoratedObject(const std::shared_ptr<IHierarchicalObject>& pItem) {
  if (auto decorator = std::dynamic_pointer_cast<TMatchReasonDecorator>(pItem))
    return decorator->DecoratedObject();
  return pItem;
}

} // namespace norvane
