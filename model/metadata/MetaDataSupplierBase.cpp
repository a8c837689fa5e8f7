// The intermediate values and the derived own columns that every source's
// supplier shares.
#include "model/metadata/MetaDataSupplierBase.h"

#include "foundation/HashUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/PathUtils.h"
#include "foundation/Streams.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"
#include "settings/DiskSpaceOptions.h"
#include "shell/MimeTypes.h"
#include "shell/ShellTypes.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace norvane {

namespace {

// Turns a request for one of the program's own columns into a value by asking the same item for
// simpler columns (name, full path, attributes) and combining them. TDSMIntermediateValueSupplier
// gives quick answers, and TBaseMetaDataSupplier computes the real ones through GetColumnValue,
// reusing the icon lookup of its base class. No state is kept between calls: what varies is read
// from the item or the global options. The full path and the path without name are derived from
// each other, so an item has to answer at least one of them from another source.
constexpr uint32_t Vt(TViewType pViewType) {
  return static_cast<uint32_t>(pViewType);
}
TShellColumnId Own(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// These are bits of the Windows file attribute word. A junction to a folder carries both, 0x410.
constexpr TAttributes cDirectoryAttribute = 0x10;
constexpr TAttributes cReparsePointAttribute = 0x400;
/// The small icons of lists.
constexpr int cSmallIconSize = 16;
// 2 to the power of 30, the divisor that turns bytes into GiB for the cost column.
constexpr double cBytesPerGiB = 1073741824.0;

// The column value is 64 bits wide and is narrowed to the 32 bits of an attribute word before it
// is converted.
TAttributes AttributesOf(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  return TAttributesHelper::FromFileAttributes(
      static_cast<int32_t>(pItem->GetPlainValue(Own(TViewType::vt_Attributes))));
}

/// The kind of item: its own answer when it is an item, else by the
/// directory bit of its attributes (unknown attributes: a file).
THierarchicalObjectType KindOf(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  if (auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pItem))
    return object->GetObjectType();
  const TAttributes attributes = AttributesOf(pItem);
  // The unknown marker is a value of the same type as real attributes, so it is ruled out before a
  // bit of it is read as a flag.
  if (attributes != cUnknownAttributes && (attributes & cDirectoryAttribute) != 0)
    return THierarchicalObjectType::htFolder;
  return THierarchicalObjectType::htFile;
}

/// The native form ("/" paths) and URLs ("s3://bucket/a"), or the Windows
/// form.
std::string_view DelimiterOfPath(std::string_view pPath) {
  // An empty path falls through to the backslash, as does "C:\a".
  if (!pPath.empty() && pPath.front() == '/')
    return "/";
  return pPath.find("://") != std::string_view::npos ? "/" : "\\";
}

bool EndsWithDelimiter(std::string_view pPath) {
  return !pPath.empty() && (pPath.back() == '/' || pPath.back() == '\\');
}

/// UTF-16 code units of a UTF-8 text: two for a code point above U+FFFF; a
/// byte that is not UTF-8 counts as one.
int64_t Utf16Length(std::string_view pText) {
  // "aé" followed by an emoji is 1 + 2 + 4 bytes and gives 1 + 1 + 2 = 4 units.
  int64_t units = 0;
  for (size_t i = 0; i < pText.size();) {
    const auto lead = static_cast<unsigned char>(pText[i]);
    size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC2 && lead < 0xE0)
      length = 2;
    // The length is compared with the end of the text first, so a sequence cut off at the end is
    // never read past it. The loop then requires each following byte to have the form 10xxxxxx.
    bool valid = length > 1 && i + length <= pText.size();
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(pText[i + k]) & 0xC0) == 0x80;
    // Stepping on by a single byte lets the scan find the next good character right after a
    // damaged one.
    if (!valid)
      length = 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

/// The hash of the item's content as lower-case hex; Empty when the item
/// gives no content to read, Null when reading it fails.
TVariant ContentHash(const std::shared_ptr<IMetaDataFormatter>& pItem, THashType pHashType) {
  try {
    // An item that is itself a stream is hashed from its stream, whatever its kind or path. The
    // path is used only for items without one.
    if (auto stream = std::dynamic_pointer_cast<IStream>(pItem)) {
      std::string text = pHashType == THashType::ht_md5 ? TMD5::Calculate(*stream, 0).ToString()
                                                        : TSHA256::Calculate(*stream, 0).ToString();
      return TVariant::FromString(text);
    }
    // A file of the local file system is read by its native path (what the
    // shell's item id list hands out as its stream elsewhere).
    if (KindOf(pItem) != THierarchicalObjectType::htFile)
      return TVariant();
    const std::string path = pItem->GetFormattedString(Own(TViewType::vt_FullPath));
    if (path.empty() || path.front() != '/')
      return TVariant();
    return TVariant::FromString(THashUtils::Calculate(path, pHashType, true));
  } catch (const EOSError&) {
    return TVariant::Null();
  }
}

std::string TypeText(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  const TAttributes attributes = AttributesOf(pItem);
  if (attributes != cUnknownAttributes) {
    // The reparse bit is tested before the directory bit, since a link to a folder has both and
    // would otherwise be shown as a plain folder.
    if ((attributes & cReparsePointAttribute) != 0)
      return TLocalization::TranslateText("Mount Point / Symbolic Link");
    if ((attributes & cDirectoryAttribute) != 0)
      return TLocalization::TranslateText("Folder");
  }
  // Reached with unknown attributes too, so such an item is described by its extension alone.
  return GetMimeTypes()->GetFileType(pItem->GetFormattedString(Own(TViewType::vt_Extension)));
}

std::string DisplayPath(const std::shared_ptr<IMetaDataFormatter>& pItem) {
  std::string path = pItem->GetFormattedString(Own(TViewType::vt_FullPath));
  // A root may have no path of its own, and its title then takes the place. For other items the
  // empty path is returned as it is.
  if (path.empty())
    if (auto element = std::dynamic_pointer_cast<IHierarchicalElement>(pItem))
      if (element->GetFolderState().Contains(TFolderState::fsIsRoot))
        path = pItem->GetFormattedString(Own(TViewType::vt_Title));
  return path;
}

} // namespace

// ---------------------------------------------------------------------------
// TDSMIntermediateValueSupplier

TVariant TDSMIntermediateValueSupplier::GetValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                                 const TShellColumnId& pColumn, bool&) {
  // Property ids are unique only within one format id. Without this test a foreign column with the
  // same number would be answered as an own one.
  if (!TShellColumnIdHelper::IsMetaDataColumn(pColumn))
    return TVariant::Null();
  switch (pColumn.PropertyId) {
  case Vt(TViewType::vt_ImageIndex):
    return TVariant::FromInt(GetSystemImageIndex(pItem));
  case Vt(TViewType::vt_MD5):
  case Vt(TViewType::vt_SHA256):
    return TVariant::FromString(TLocalization::TranslateText("calculating..."));
  default:
    return TVariant::Null();
  }
}

int32_t TDSMIntermediateValueSupplier::GetSystemImageIndex(
    const std::shared_ptr<IMetaDataFormatter>& pItem) {
  switch (KindOf(pItem)) {
  case THierarchicalObjectType::htFile: {
    const std::string name = pItem->GetFormattedString(Own(TViewType::vt_Name));
    // The last dot counts and stays in the extension: "a.tar.gz" gives ".gz", and ".profile" is an
    // extension as a whole. A name without a dot passes an empty extension.
    const size_t dot = name.rfind('.');
    return GetFileTypeIconIndex(dot == std::string::npos ? std::string_view()
                                                         : std::string_view(name).substr(dot),
                                cSmallIconSize);
  }
  case THierarchicalObjectType::htFileCollection: {
    // Without an icon provider the result is -1, the same as for a kind that has no case here.
    auto icons = GetFileTypeIcons();
    return icons ? icons->GetIconIndex("unknown", "application-x-generic", cSmallIconSize) : -1;
  }
  case THierarchicalObjectType::htFolder: {
    auto icons = GetFileTypeIcons();
    return icons ? icons->GetIconIndex("folder", "folder", cSmallIconSize) : -1;
  }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// TBaseMetaDataSupplier

TVariant TBaseMetaDataSupplier::GetColumnValue(const std::shared_ptr<IMetaDataFormatter>& pItem,
                                               const TShellColumnId& pColumn, bool& pIsFinal) {
  if (!TShellColumnIdHelper::IsMetaDataColumn(pColumn))
    return TVariant::Null();
  switch (pColumn.PropertyId) {
  case Vt(TViewType::vt_DisplayPath):
    pIsFinal = false;
    return TVariant::FromString(DisplayPath(pItem));

  case Vt(TViewType::vt_FileType):
    return TVariant::FromString(TypeText(pItem));

  case Vt(TViewType::vt_DisplayPathWithoutName):
  case Vt(TViewType::vt_PathWithoutName): {
    pIsFinal = false;
    std::string source = pColumn.PropertyId == Vt(TViewType::vt_DisplayPathWithoutName)
                             ? DisplayPath(pItem)
                             : pItem->GetFormattedString(Own(TViewType::vt_FullPath));
    // A file collection is treated as having the path of the folder that holds it, so nothing is
    // cut off. vt_DirLevelAbsolute follows the same rule when it adds one level.
    if (KindOf(pItem) == THierarchicalObjectType::htFileCollection || source.empty())
      return TVariant::FromString(source);
    std::string parent = TPath::GetParentFolder(source);
    // A parent "/home/a" becomes "/home/a/", while "/" already ends with its delimiter and is not
    // doubled. An empty parent stays empty.
    if (!parent.empty() && !EndsWithDelimiter(parent))
      parent += DelimiterOfPath(parent);
    return TVariant::FromString(parent);
  }

  case Vt(TViewType::vt_Hardlinks): {
    pIsFinal = false;
    auto base = std::dynamic_pointer_cast<IHierarchicalBase>(pItem);
    // A folder gets the smallest 64-bit integer in place of a link count. Everything else,
    // including items without IHierarchicalBase, counts as one link.
    if (base && (base->GetAttributes() & cDirectoryAttribute) != 0 &&
        base->GetAttributes() != cUnknownAttributes)
      return TVariant::FromInt(std::numeric_limits<int64_t>::min());
    return TVariant::FromInt(1);
  }

  case Vt(TViewType::vt_MD5):
    return ContentHash(pItem, THashType::ht_md5);
  case Vt(TViewType::vt_SHA256):
    return ContentHash(pItem, THashType::ht_sha256);

  case Vt(TViewType::vt_Cost): {
    const TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
    // The options decide which size column is charged. The result is a whole number of millionths:
    // 5 GiB at 0.02 per GB gives 5 * 0.02 * 1000000 = 100000.
    const double base = static_cast<double>(pItem->GetPlainValue(options.GetCostViewType()));
    return TVariant::FromInt(
        std::llround(base / cBytesPerGiB * options.GetDefaultCostPerGB() * 1000000.0));
  }

  case Vt(TViewType::vt_DirLevelAbsolute): {
    const std::string path = pItem->GetFormattedString(Own(TViewType::vt_FullPath));
    // The delimiter guessed from the path is only the fall-back. A root that is present knows the
    // delimiter of its source and overrides it.
    std::string delimiter(DelimiterOfPath(path));
    if (auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pItem))
      if (auto root = object->GetRoot())
        delimiter = root->GetFormattedString(Own(TViewType::vt_PathDelimiter));
    int depth = TPath::GetDepth(path, delimiter);
    if (KindOf(pItem) == THierarchicalObjectType::htFileCollection)
      ++depth;
    return TVariant::FromInt(depth);
  }

  case Vt(TViewType::vt_FullPath): {
    pIsFinal = true;
    std::string path = pItem->GetFormattedString(Own(TViewType::vt_PathWithoutName));
    // The delimiter is added only if the parent path lacks one: "/home" and "/home/" both lead to
    // "/home/a" for the name "a".
    if (!EndsWithDelimiter(path))
      path += DelimiterOfPath(path);
    path += pItem->GetFormattedString(Own(TViewType::vt_Name));
    // A folder's full path ends with a delimiter. Only the item's own object type counts here, so
    // an item known as a folder just by its attributes gets none.
    if (auto object = std::dynamic_pointer_cast<IHierarchicalObject>(pItem))
      if (object->GetObjectType() == THierarchicalObjectType::htFolder)
        path += pItem->GetFormattedString(Own(TViewType::vt_PathDelimiter));
    return TVariant::FromString(path);
  }

  case Vt(TViewType::vt_ImageIndex):
    return TVariant::FromInt(GetSystemImageIndex(pItem));

  case Vt(TViewType::vt_NameLength):
    return TVariant::FromInt(Utf16Length(pItem->GetFormattedString(Own(TViewType::vt_Name))));

  default:
    return TVariant::Null();
  }
}

void RegisterMetaDataSuppliers() {
  // The cast also accepts classes derived from TDSMIntermediateValueSupplier, so such a supplier
  // stays installed. One of another type is replaced.
  if (dynamic_cast<TDSMIntermediateValueSupplier*>(
          TMetaDataCache::IntermediateValueSupplier().get()))
    return;
  TMetaDataCache::SetIntermediateValueSupplier(std::make_shared<TDSMIntermediateValueSupplier>());
}

} // namespace norvane
