// Enumerators that wrap another enumerator: the nested enumerator passes
// every operation through, a filter enumerator skips the items its test
// rejects, and the file filter (what the factory puts around a path that ends
// in a mask) keeps the items of ONE level that match a pattern list.
#pragma once

#include "foundation/FileMask.h"
#include "sources/filesystem/HierarchicalEnumerator.h"

#include <memory>
#include <string>
#include <vector>

namespace norvane {

class IPatterns; // settings/PatternLists.h

/// Passes every operation to the wrapped enumerator, which it keeps alive.
/// The child of a nested enumerator is the wrapped child wrapped again in
/// the wrapper's own class (WrapChild). Interfaces of the wrapped object
/// stay reachable through SupportsInterface (HierarchicalEnumerator.h). One
/// thread at a time, like the wrapped enumerator.
class TBaseNestedHierarchicalEnumerator : public TBaseVariantMetaDataProvider,
                                          public virtual IHierarchicalEnumerator,
                                          public IWrappingEnumerator,
                                          public IImageProvider,
                                          public IEnumerable<std::string> {
public:
  /// EArgumentNilException for a nullptr enumerator.
  explicit TBaseNestedHierarchicalEnumerator(
      std::shared_ptr<IHierarchicalEnumerator> pNestedEnumerator);

  TVariant GetMetaData(const TShellColumnId& pColumn) override;
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  bool Next() override;
  void Reset(THierarchicalEnumeratorFlags pFlags) override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;
  int64_t GetSize() override;
  int64_t GetAllocated() override;
  TVellFileTime GetLastAccessDate() override;
  TVellFileTime GetLastChangeDate() override;
  TMetaDataArray GetAdditionalMetaData() override;
  std::string GetObjectName() override;
  std::string GetFullPath() override;
  TAttributes GetAttributes() override;
  bool IsFolder() override;

  /// The full paths of this wrapper's own items (a filter yields only the
  /// items it accepts).
  std::shared_ptr<IEnumerator<std::string>> GetEnumerator() override;
  /// The wrapped object's icon when it has IImageProvider; else -1 and
  /// false.
  bool GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) override;
  std::shared_ptr<IHierarchicalEnumerator> GetWrappedEnumerator() override {
    return fNestedEnumerator;
  }

protected:
  /// A new wrapper of this class around pChild (the virtual constructor).
  virtual std::shared_ptr<IHierarchicalEnumerator>
  WrapChild(std::shared_ptr<IHierarchicalEnumerator> pChild);

  std::shared_ptr<IHierarchicalEnumerator> fNestedEnumerator;
};

/// A nested enumerator that skips the items Accept rejects. Its child
/// enumerator is the wrapped one's child itself, NOT filtered: a filter
/// applies to the level it was given for, sub-folders are read whole.
class TBaseFilterEnumerator : public TBaseNestedHierarchicalEnumerator {
public:
  using TBaseNestedHierarchicalEnumerator::TBaseNestedHierarchicalEnumerator;

  /// Steps the wrapped enumerator until it ends (false) or Accept takes its
  /// current item (true). What the wrapped Next raises goes to the caller.
  bool Next() override;
  std::shared_ptr<IHierarchicalEnumerator> GetChildHierarchicalEnumerator() override;

protected:
  /// Whether the wrapped enumerator's current item is let through.
  virtual bool Accept() = 0;
};

/// Keeps the items whose name matches a pattern list (the mask of a path
/// such as "/data/*.txt;*.md"). Wildcard and exact patterns are matched here
/// against the item's name (against its full path when the pattern holds a
/// path delimiter), letter case ignored; an item is accepted when an active
/// include pattern matches and no active exclude pattern does. Lists that
/// hold other pattern kinds are asked through IPatterns::Matches.
class TFileFilterEnumerator : public TBaseFilterEnumerator {
public:
  /// EArgumentNilException for a nullptr enumerator or pattern list.
  TFileFilterEnumerator(std::shared_ptr<IHierarchicalEnumerator> pHierarchicalEnumerator,
                        std::shared_ptr<IPatterns> pPatterns);

  /// An include pattern list of the ";"-separated masks of pMask.
  static std::shared_ptr<IPatterns> CreatePatternsForMask(const std::string& pMask);

protected:
  bool Accept() override;

private:
  struct TMask {
    std::string Text;
    bool Include = true;
    bool Exact = false;
    bool OnPath = false;
    TFileMask Compiled; // wildcard patterns, compiled once
  };
  std::shared_ptr<IPatterns> fPatterns;
  // The list's active masks when all of them can be matched here, taken once
  // at construction (the list is not expected to change under a running
  // enumerator).
  std::vector<TMask> fMasks;
  bool fMatchHere = false;
};

} // namespace norvane
