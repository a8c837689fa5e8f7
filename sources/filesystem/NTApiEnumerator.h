// The fast variant of the file-system enumerator, asked before the others: on
// Linux the folder reader of FileSystemEnumerator.h already reads whole 64 KB
// buffers of entries, so this class is that reader under the NT-API
// enumerator's selection rules (declines with heoLegacy unless the start-up
// switch VELL_ForceNTEnumerator forces it; never for WebDAV or HTTP paths)
// and its behaviour without a current entry (an empty name, no error).
#pragma once

#include "sources/filesystem/FileSystemEnumerator.h"

#include <memory>
#include <string>

namespace norvane {

/// The NT-API enumerator over a POSIX folder. One thread at a time.
class TCustomNTApiEnumerator : public TBaseFileSystemEnumerator {
public:
  using TBaseFileSystemEnumerator::TBaseFileSystemEnumerator;

  /// True when this enumerator is to read file-system folders: the command
  /// line carries "-VELL_ForceNTEnumerator" or "/VELL_ForceNTEnumerator"
  /// (case ignored; looked at on each call), or pFlags lack heoLegacy.
  static bool IsWanted(THierarchicalEnumeratorFlags pFlags);
  /// nullptr when the path looks like WebDAV or HTTP or the enumerator is
  /// not wanted; otherwise the path tests and creation of the file-system
  /// enumerator.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);
  /// An enumerator standing on one object with its own full path (the file-
  /// system enumerator's when this one is not wanted or the path looks like
  /// WebDAV/HTTP). Raises EOSError code 2 with the path for a missing
  /// object.
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForObject(const std::string& pPathToObject,
                  const THierarchicalEnumeratorOptions& pOptions = {});

  std::shared_ptr<IHierarchicalEnumerator> Clone() override;

protected:
  std::shared_ptr<TBaseFileSystemEnumerator> CreateChild(std::string pPath) override;
  std::string NameWithoutCurrentObject() override { return {}; }
};

/// The registered class (asked with high priority).
class TNTApiEnumerator : public TCustomNTApiEnumerator {
public:
  using TCustomNTApiEnumerator::TCustomNTApiEnumerator;
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions);
  std::shared_ptr<IHierarchicalEnumerator> Clone() override;

protected:
  std::shared_ptr<TBaseFileSystemEnumerator> CreateChild(std::string pPath) override;
};

/// Registers the local file-system enumerators with the factory: the NT-API
/// enumerator at the front, the file-system and drive enumerators appended.
/// Called once at start-up (and by tests).
void RegisterFileSystemEnumerators();

} // namespace norvane
