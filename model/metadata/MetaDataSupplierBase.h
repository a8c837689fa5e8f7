// The common metadata suppliers: the intermediate values a list shows while
// an expensive value is computed, and the supplier of the columns that are
// derived from other columns of the same item (paths, type text, icon,
// hashes, depth, cost), from which the suppliers of every source derive.
#pragma once

#include "concurrency/Core.h"
#include "foundation/ShellColumnId.h"
#include "foundation/SysUtilsVariants.h"
#include "model/metadata/MetaDataCache.h"

#include <cstdint>
#include <memory>

namespace norvane {

/// Answers at once with the value a list shows while the real one is being
/// computed: the item's icon index for vt_ImageIndex, "calculating..."
/// (translated) for vt_MD5 and vt_SHA256, Null for anything else. Leaves
/// the final flag unchanged. Thread-safe.
class TDSMIntermediateValueSupplier : public TDisposableObject, public IMetaDataSupplier {
public:
  void Dispose() override {}
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override;

  /// The small-icon index of the item in the system image list: the icon of
  /// its name's extension for a file (also when its attributes are
  /// unknown), the folder icon for a folder, the unknown-file icon for a file
  /// collection. Raises what the item raises.
  static int32_t GetSystemImageIndex(const std::shared_ptr<IMetaDataFormatter>& pItem);
};

/// The supplier of the derived own columns, for every source: vt_DisplayPath,
/// vt_FileType, vt_DisplayPathWithoutName, vt_PathWithoutName, vt_Hardlinks,
/// vt_MD5, vt_SHA256, vt_Cost, vt_DirLevelAbsolute, vt_FullPath,
/// vt_ImageIndex, vt_NameLength; Null for every other column. Items that
/// lack an interface get the fall-backs, never an error; errors of the
/// item's own values propagate, and so do hash errors other than EOSError
/// (which gives Null). Thread-safe: keeps no state.
class TBaseMetaDataSupplier : public TDSMIntermediateValueSupplier {
public:
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem, const TShellColumnId& pColumn,
                    bool& pIsFinal) override {
    return GetColumnValue(pItem, pColumn, pIsFinal);
  }

protected:
  virtual TVariant GetColumnValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                  const TShellColumnId& pColumn, bool& pIsFinal);
};

/// Installs one TDSMIntermediateValueSupplier as every cache's supplier of
/// intermediate values (TMetaDataCache::SetIntermediateValueSupplier); a
/// second call keeps the installed one. Called by the program's start-up
/// and by tests. Thread-safe.
void RegisterMetaDataSuppliers();

} // namespace norvane
