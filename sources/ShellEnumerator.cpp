/*
 * Walks one folder of the shell namespace and answers name, size, dates, attributes and icons of
 * the item it stands on. The factory method turns a text into an item id list and either passes
 * the item to another enumerator, declines it with nullptr or builds an enumerator over it. The
 * folder engine is created by the first step to a child and dropped by a reset, and the property
 * readers go through one private accessor that falls back to the enumerated folder itself. Items
 * with a path of their own go back to the factory when their children are wanted.
 */
#include "sources/ShellEnumerator.h"

#include "concurrency/Core.h"
#include "foundation/Exceptions.h"
#include "foundation/PathRules.h"
#include "model/metadata/MetaDataColumns.h"
#include "services/Debug.h"
#include "shell/ColumnCatalogue.h"
#include "shell/Vistrel.h"

#include <sys/stat.h>

namespace norvane {

using D = TItemIdListDisplayNameFormat;

TShellEnumerator::TShellEnumerator(TItemIdListPtr pItemIdList,
                                   THierarchicalEnumeratorOptions pOptions,
                                   bool pPromptForPasswords)
    : TBaseHierarchicalEnumerator(std::move(pOptions)), fItemIdList(std::move(pItemIdList)),
      fPromptForPasswords(pPromptForPasswords) {}

// Both arguments are passed on as copies. The order in which arguments are evaluated is not fixed,
// so moving pOptions here could empty it before its Flags are read for the prompt decision.
TShellEnumerator::TShellEnumerator(TItemIdListPtr pItemIdList,
                                   THierarchicalEnumeratorOptions pOptions)
    : TShellEnumerator(pItemIdList, pOptions,
                       IsMainThread() &&
                           !pOptions.Flags.Contains(THierarchicalEnumeratorFlag::heoNoRecursive)) {}

// Defined here because the header only declares TVistrel, and the unique_ptr needs the complete
// type to delete it.
TShellEnumerator::~TShellEnumerator() = default;

namespace {

bool IsNativeFileSystemPath(std::string_view pPath) {
  return !pPath.empty() && pPath.front() == '/';
}

} // namespace

// A nullptr means that this class does not claim the text. For "shell:Trash" the colon is at index
// 5, so "Trash" is parsed; a text without a scheme is parsed whole.
std::shared_ptr<IHierarchicalEnumerator>
TShellEnumerator::CreateForPath(const std::string& pPath,
                                const THierarchicalEnumeratorOptions& pOptions) {
  TItemIdListPtr item;
  const bool url = TPathUtils::IsURL(pPath);
  if (url) {
    const size_t colon = pPath.find(':');
    if (!SameAsciiText(std::string_view(pPath).substr(0, colon), "shell"))
      return nullptr;
    item = TVellItemIdList::Parse(std::string_view(pPath).substr(colon + 1));
  } else {
    if (pPath != "\\\\*" && TPathUtils::IsRooted(pPath))
      return nullptr; // drives, UNC and native paths belong to the file-system enumerators
    item = TVellItemIdList::Parse(pPath);
  }
  // An unknown text is still claimed when it starts with the display name of the computer folder
  // and a backslash. The enumerator then holds an invalid list, so its first Next returns false.
  if (item->IsInvalid()) {
    const std::string computer =
        TVellItemIdList::CreateForSpecialFolder(TVellShellFolder::SF_DRIVES)
            ->DisplayName(D::dnfInFolder);
    if (StartsWithText(pPath, computer + "\\"))
      return std::make_shared<TShellEnumerator>(item, pOptions, !TProcessState::NoGui());
    return nullptr;
  }
  const std::string path = item->Path();
  // An item of depth 0 is not handed over even when it has a native path; it goes on to the checks
  // below.
  if (IsNativeFileSystemPath(path) && item->Depth() > 0)
    return THierarchicalEnumeratorFactory::CreateForPath(path, pOptions, true);
  if (item->IsSpecialFolder(TVellShellFolder::SF_NETWORK))
    return THierarchicalEnumeratorFactory::CreateForPath("\\\\*", pOptions, true);
  if (item->IsSpecialFolder(TVellShellFolder::SF_DRIVES))
    return nullptr; // the drive enumerator's
  // Only a text without "shell:" is declined for items below SF_INTERNET; with the scheme written
  // out the caller gets an enumerator.
  if (!url && TVellItemIdList::IsParentOf(TVellShellFolder::SF_INTERNET, item, false))
    return nullptr;
  return std::make_shared<TShellEnumerator>(item, pOptions, !TProcessState::NoGui());
}

// The item the readers describe: the engine's item, or the enumerated folder before the first Next
// and whenever the engine has no item. It can be null only when fItemIdList is null.
TItemIdListPtr TShellEnumerator::Current() {
  if (!fVistrel)
    return fItemIdList;
  TItemIdListPtr item = fVistrel->AbsoluteItemIdList();
  return item ? item : fItemIdList;
}

// An invalid list returns before the engine is created, so repeated calls keep answering false.
bool TShellEnumerator::Next() {
  if (!fVistrel) {
    if (!fItemIdList || fItemIdList->IsInvalid())
      return false;
    fVistrel = std::make_unique<TVistrel>();
    // Set before the folder, so whatever the engine does on receiving the folder already follows
    // the prompt setting.
    fVistrel->ShowErrorMessages = fPromptForPasswords;
    fVistrel->SetFolderIdList(fItemIdList);
  }
  return fVistrel->Next();
}

void TShellEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  // The position lives in the engine alone. Without it Current answers the enumerated folder
  // again, and fItemIdList stays for the next start.
  fVistrel.reset();
  TBaseHierarchicalEnumerator::Reset(pFlags);
}

std::shared_ptr<IHierarchicalEnumerator> TShellEnumerator::GetChildHierarchicalEnumerator() {
  TItemIdListPtr item = Current();
  if (!item || item->IsInvalid())
    return nullptr;
  const std::string path = item->Path();
  if (IsNativeFileSystemPath(path)) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a missing target still counts as
    // existing and reaches the factory.
    if (::lstat(path.c_str(), &st) != 0)
      return nullptr;
    return THierarchicalEnumeratorFactory::CreateForPath(path, GetChildOptions(), true);
  }
  // A path that does not start with "/" goes to the factory without a check that it exists.
  if (!path.empty())
    return THierarchicalEnumeratorFactory::CreateForPath(path, GetChildOptions(), true);
  return std::make_shared<TShellEnumerator>(item, GetChildOptions(), false);
}

std::string TShellEnumerator::GetObjectName() {
  TItemIdListPtr item = Current();
  return item ? item->DisplayName(D::dnfInFolder) : std::string();
}

std::string TShellEnumerator::GetFullPath() {
  TItemIdListPtr item = Current();
  return item ? item->DisplayPath() : std::string();
}

std::string TShellEnumerator::GetEnumeratedPath() {
  return fItemIdList ? fItemIdList->DisplayPath() : std::string();
}

bool TShellEnumerator::IsFolder() {
  // The engine's own answer counts while it stands on an item; otherwise the item id list is
  // asked.
  if (fVistrel && fVistrel->ItemIdList())
    return fVistrel->IsFolder();
  TItemIdListPtr item = Current();
  return item && item->IsFolder();
}

TAttributes TShellEnumerator::GetAttributes() {
  TItemIdListPtr item = Current();
  if (!item || item->IsInvalid())
    return 0;
  const bool folder = IsFolder();
  const TShellPropertyValue value = item->GetPropertyValue(TShellColumns::Attributes());
  if (!value.IsEmpty()) {
    const TVariant variant = value.ToVariant();
    // A value that cannot be read as a number counts as 0, so a folder still gets its directory
    // bit 0x10.
    TAttributes attributes =
        TAttributesHelper::FromFileAttributes(static_cast<int32_t>(VarToInt64Def(variant, 0)));
    return folder ? attributes | 0x10 : attributes;
  }
  const uint32_t flags =
      item->GetAttributes(SFGAO_LINK | SFGAO_READONLY | SFGAO_SYSTEM | SFGAO_HIDDEN);
  // Without the property the bits are put together here: a read-only link to a folder, itself
  // reported as a folder, gives 0x10 + 0x400 + 0x1 = 0x411.
  TAttributes attributes = folder ? 0x10 : 0;
  if (flags & SFGAO_LINK)
    attributes |= 0x400;
  if (flags & SFGAO_READONLY)
    attributes |= 0x1;
  if (flags & SFGAO_SYSTEM)
    attributes |= 0x4;
  if (flags & SFGAO_HIDDEN)
    attributes |= 0x2;
  return attributes;
}

int64_t TShellEnumerator::GetSize() {
  TItemIdListPtr item = Current();
  if (!item || item->IsInvalid())
    return 0;
  // The shell can present a zip archive as a folder although it is a file with a size, so the name
  // decides here.
  if (IsFolder() && !EndsWithText(GetObjectName(), ".zip"))
    return 0;
  const TVariant value = item->GetPropertyValue(TShellColumns::Size()).ToVariant();
  return VarToInt64Def(value, 0);
}

TVellFileTime TShellEnumerator::GetLastChangeDate() {
  TItemIdListPtr item = Current();
  if (!item)
    return {};
  const TShellPropertyValue value = item->GetPropertyValue(TShellColumns::WriteTime());
  // An empty or null property gives an empty time, which keeps it out of the date conversion.
  if (value.IsEmpty() || value.IsNull())
    return {};
  return TVellFileTime::FromDateTime(value.ToLocalDateTime());
}

TVellFileTime TShellEnumerator::GetCreationDate() {
  TItemIdListPtr item = Current();
  if (!item)
    return {};
  const TShellPropertyValue value = item->GetPropertyValue(TShellColumns::CreateTime());
  if (value.IsEmpty() || value.IsNull())
    return {};
  return TVellFileTime::FromDateTime(value.ToLocalDateTime());
}

TMetaDataArray TShellEnumerator::GetAdditionalMetaData() {
  return {MetaDataColumn(TViewType::vt_FullPath), ItemIdListColumn};
}

bool TShellEnumerator::GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) {
  (void)pLongestEdge; // one numbering serves every size
  if (!fVistrel) {
    pImageIndex = -1;
    return false;
  }
  switch (pImageKind) {
  case TImageKind::ikNormal:
    pImageIndex = fVistrel->IconNumber();
    return true;
  case TImageKind::ikSelected:
    pImageIndex = fVistrel->SelectedIconNumber();
    return true;
  case TImageKind::ikOverlay:
    pImageIndex = fVistrel->GetOverlayIndex();
    // A negative overlay index means no overlay; it is still written to pImageIndex, but the
    // answer is false.
    return pImageIndex >= 0;
  case TImageKind::ikState:
    break;
  }
  pImageIndex = -1;
  return false;
}

TItemIdListPtr TShellEnumerator::GetItemIdList() {
  return Current();
}

void RegisterShellEnumerator() {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TShellEnumerator>("TShellEnumerator"), true);
}

} // namespace norvane
