// The storage service of file-system roots.
#include "ntfs/FileSystemStorage.h"

#include "foundation/Exceptions.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFileInfo.h"
#include "foundation/IOFiles.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/Trash.h"
#include "model/HierarchicalInterfaces.h"
#include "ntfs/ShadowCopy.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/FileCopy.h"
#include "services/GlobalContainer.h"
#include "shell/ShellTypes.h"

#include <any>
#include <filesystem>
#include <fmt/format.h>

namespace norvane {

namespace {

// Serves delete, copy and column requests for items that live at ordinary file-system paths.
// Deletion splits into a trash route and a permanent route, and both refuse whole drives before
// touching anything. Upload, Download and Copy reduce their arguments to two path strings and meet
// in Transfer. Column requests pass through a chain of special cases, then the file system, and
// finally the base class when no value was found. Registration binds one class to three root
// prefixes.
constexpr uint32_t cNotSupportedCode = 50; // ERROR_NOT_SUPPORTED

/// The root column of the column providers.
constexpr TShellColumnId cRootColumn{TGuid{"{EE078ABB-E874-41A0-8C36-0A0B1F756184}"}, 100};
/// The free space of a volume: it changes, so caches keep it briefly.
constexpr TShellColumnId cFreeSpaceColumn{TGuid{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"}, 2};

// The pointer form of any_cast gives null on a type mismatch instead of throwing, so the accepted
// types can be tried in turn. The match is exact: a std::string_view, for example, reaches the
// throw. Arguments after the first are ignored.
std::string BasePathOf(const TResolveArgs& pArgs) {
  if (pArgs.empty())
    return {};
  if (const auto* text = std::any_cast<std::string>(&pArgs.front()))
    return *text;
  // A null C string counts as an empty path, because building a std::string from null is
  // undefined.
  if (const auto* text = std::any_cast<const char*>(&pArgs.front()))
    return *text ? std::string(*text) : std::string();
  throw EInvalidOperation("TFileSystemRemoteStorageService needs the root path as its argument.");
}

/// A whole drive is never deleted, neither to the trash nor for good.
void RefuseDrive(const std::string& pPath) {
  // An empty path is refused together with the drives, so an item without a path ends in error 50
  // before any delete or trash call.
  if (pPath.empty() || IsDriveLetterPath(pPath) || IsDriveRootPath(pPath))
    throw EOSErrorHelper::CreateFromCodeAndText(cNotSupportedCode, pPath);
}

// Callers may dereference the item after this call, since a null one has already raised here.
std::string FullPathOf(const std::shared_ptr<IHierarchicalBase>& pItem) {
  if (!pItem)
    throw EArgumentNilException("pItem");
  return pItem->GetFullPath();
}

// These six columns are the ones withheld, as Null, when the item's root has limited metadata.
bool IsOwnColumnOfLimitedRoots(const TShellColumnId& pColumn) {
  for (const TViewType viewType :
       {TViewType::vt_Owner, TViewType::vt_Permissions, TViewType::vt_UserFullName,
        TViewType::vt_UserComment, TViewType::vt_InheritPermissions, TViewType::vt_OwnPermissions})
    if (pColumn == MetaDataColumn(viewType))
      return true;
  return false;
}

/// The item's root keeps only limited metadata (root state bit 0x800).
bool HasLimitedMetaData(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  // Casting a null pointer gives null, so a missing item, like one that is no IHierarchicalObject,
  // counts as not limited.
  const auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pItem);
  if (!object)
    return false;
  const std::shared_ptr<IHierarchicalRoot> root = object->GetRoot();
  return root && root->GetRootState().Contains(TRootState::rsLimitedMetaData);
}

} // namespace

// BasePathOf returns a std::string, which selects the other constructor. An unsuitable argument
// raises before the base is constructed.
TFileSystemRemoteStorageService::TFileSystemRemoteStorageService(const TResolveArgs& pArgs)
    : TFileSystemRemoteStorageService(BasePathOf(pArgs)) {}

TFileSystemRemoteStorageService::TFileSystemRemoteStorageService(const std::string& pBasePath)
    : TBaseRemoteStorageService(pBasePath) {}

// --- Data operations ----------------------------------------------------------------

void TFileSystemRemoteStorageService::Delete(const std::shared_ptr<IHierarchicalBase>& pItem,
                                             bool pPermanently) {
  // The trash route makes its own null and drive checks, so nothing is checked before handing
  // over.
  if (!pPermanently) {
    DeleteWithUndo(pItem);
    return;
  }
  const std::string path = FullPathOf(pItem);
  // Must come before the recursive removal. The type test after it does not follow symbolic links,
  // so a link to a folder takes the file branch with the link's own path.
  RefuseDrive(path);
  // Ownership is never taken: deleting must not quietly change who owns
  // what. Both raise EOSError with the path when something stays.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path)))
    DeleteFolder(path, true);
  else
    DeleteFileEx(path, true);
}

void TFileSystemRemoteStorageService::Upload(
    const std::string& pLocalFilePath, const std::shared_ptr<IHierarchicalBase>& pTargetFolder) {
  // Fetching the path first also rejects a null target before IsFolder is called on it. Uploading
  // /tmp/a.txt to the folder /data gives the target /data/a.txt, while a file target keeps its
  // path unchanged.
  std::string target = FullPathOf(pTargetFolder);
  if (pTargetFolder->IsFolder())
    target = TPath::Combine(target, TPath::ExtractFileName(pLocalFilePath));
  Transfer(pLocalFilePath, target);
}

void TFileSystemRemoteStorageService::Download(const std::shared_ptr<IHierarchicalBase>& pItem,
                                               const std::string& pLocalFilePath) {
  Transfer(FullPathOf(pItem), pLocalFilePath);
}

void TFileSystemRemoteStorageService::Copy(const std::string& pSource,
                                           const std::string& pTargetFullPath) {
  Transfer(pSource, pTargetFullPath);
}

void TFileSystemRemoteStorageService::Transfer(const std::string& pSourcePath,
                                               const std::string& pDestinationPath) {
  // Tested before the copy, so a URL never reaches CopyFileContent as if it were a local path.
  if (TURL::IsURL(pSourcePath))
    throw ENotImplemented(std::string(ClassName()) + " does not support URLs: " + pSourcePath);
  TCopyContentOptions options;
  options.FailIfExists = true;
  const TLastError result = CopyFileContent(pSourcePath, pDestinationPath, options);
  // Only the message text is taken from the system error; the exception raised is an EInOutError,
  // so handlers for EOSError alone do not see it as such.
  if (result.Failed())
    throw EInOutError(std::string(EOSErrorHelper::CreateFromLastError(result, pSourcePath).what()));
}

void TFileSystemRemoteStorageService::DeleteWithUndo(
    const std::shared_ptr<IHierarchicalBase>& pObject) {
  const std::string path = FullPathOf(pObject);
  RefuseDrive(path);
  // The log line after this needs the returned pair of paths, so it is written only when the move
  // did not raise.
  const TTrashedItem trashed = MoveToTrash(path, HomeTrashFolder());
  DebugLog(fmt::format("Moved to the trash: {} -> {}", trashed.OriginalPath, trashed.TrashedPath));
}

// --- Column values and sign-in ------------------------------------------------------------

TVariant
TFileSystemRemoteStorageService::GetColumnValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                                const TShellColumnId& pColumn, bool& pIsFinal) {
  // Comes first so that withheld columns are never looked up elsewhere. This and the delimiter
  // test below also work for a null item, and both leave pIsFinal as the caller set it.
  if (IsOwnColumnOfLimitedRoots(pColumn) && HasLimitedMetaData(pItem))
    return TVariant::Null();
  if (pColumn == MetaDataColumn(TViewType::vt_PathDelimiter))
    return TVariant::FromString("/");
  if (!pItem)
    return TBaseRemoteStorageService::GetColumnValue(pItem, pColumn, pIsFinal);
  const TShellColumnId fullPathColumn = MetaDataColumn(TViewType::vt_FullPath);
  if (pColumn == cRootColumn)
    return TVariant::FromString(TPath::GetDrive(pItem->GetFormattedString(fullPathColumn)));
  if (pColumn == MetaDataColumn(TViewType::vt_DisplayPath))
    return TVariant::FromString(pItem->GetFormattedString(fullPathColumn));
  if (pColumn == MetaDataColumn(TViewType::vt_DisplayPathWithoutName))
    return TVariant::FromString(
        pItem->GetFormattedString(MetaDataColumn(TViewType::vt_PathWithoutName)));
  // The base answers these columns directly, without the file-system lookup below.
  if (pColumn == MetaDataColumn(TViewType::vt_PathWithoutName) || pColumn == fullPathColumn ||
      pColumn == MetaDataColumn(TViewType::vt_FileType))
    return TBaseRemoteStorageService::GetColumnValue(pItem, pColumn, pIsFinal);

  TVariant value;
  const std::string path = pItem->GetFormattedString(fullPathColumn);
  // A system error turns into the cell's text, so one unreadable item does not end the caller's
  // run over a column.
  try {
    value = GetFileColumnValue(path, pColumn);
  } catch (EOSError& error) {
    DebugLog(fmt::format("GetColumnValue({}): {}", path, error.what()));
    value = TVariant::FromString(EOSErrorHelper::GetMessageWithoutPath(error));
  }
  // Set after the try block, so an error text for the free space is marked as not final too.
  if (pColumn == cFreeSpaceColumn)
    pIsFinal = false;
  // The base gets a second chance only when the lookup gave nothing; a non-empty error text is
  // returned as it is.
  if (value.IsEmptyOrNull())
    return TBaseRemoteStorageService::GetColumnValue(pItem, pColumn, pIsFinal);
  return value;
}

void TFileSystemRemoteStorageService::PerformAuthentication(TURL& pURL) {
  // Linux has no logon to a share: a network file system is mounted with
  // its credentials. Looking at the path wakes an automounted one.
  if (!pURL.Path.empty()) {
    // With an error_code, status reports a failing path there instead of throwing, so an
    // unreachable mount does not interrupt the sign-in. It follows symbolic links, so the link's
    // target is what gets looked at.
    std::error_code ignored;
    static_cast<void>(std::filesystem::status(pURL.Path, ignored));
  }
}

// --- Registration ----------------------------------------------------------------------------

void RegisterFileSystemStorage(TVellGlobalContainer& pContainer) {
  for (const char* prefix : {"file:", "webdav:", "vdisk:"})
    pContainer.RegisterType<IRemoteStorageService, TFileSystemRemoteStorageService>(prefix);
  // Installed once, after the loop, since it does not depend on a prefix.
  InstallShadowCopyFramework();
}

} // namespace norvane
