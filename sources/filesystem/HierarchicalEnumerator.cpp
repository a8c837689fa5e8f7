// The enumerator bases' column values and texts, and the factory over the
// registered enumerator classes.
#include "sources/filesystem/HierarchicalEnumerator.h"

#include "concurrency/ThreadUtils.h"
#include "foundation/IODirectory.h"
#include "foundation/IOFileInfo.h"
#include "foundation/IOFiles.h"
#include "foundation/PathRules.h"
#include "foundation/PathUtils.h"
#include "foundation/SecurityUser.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataCache.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "services/Debug.h"
#include "services/GlobalContainer.h"
#include "services/NetUrl.h"
#include "shell/ColumnCatalogue.h"
#include "shell/MimeTypes.h"
#include "sources/filesystem/NestedEnumerators.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <typeinfo>

namespace norvane {

namespace {

constexpr TAttributes cDirectoryAttribute = 0x10;
constexpr TAttributes cCompressedAttribute = 0x800;
// Compression rates travel as whole millionths so that they fit the int64_t column values: 750000
// stands for 75 %.
constexpr int64_t cRatioScale = 1000000;

// Tells the program's own columns from foreign ones and yields their view type. pViewType may hold
// an out-of-range value after a false answer, so callers read it only after true. The unsigned
// cast makes a negative value fail the range test as well.
bool IsOwn(const TShellColumnId& pColumn, TViewType& pViewType) {
  if (pColumn.FormatId != cMetaDataFormatId)
    return false;
  pViewType = TMetaDataColumnHelper::GetMetaData(pColumn);
  return static_cast<uint32_t>(pViewType) < cViewTypeCount;
}

// A date of 0 means no date and gives an empty text.
std::string DateText(TFileTime pDate) {
  return pDate == 0 ? std::string() : TVellFileTime(pDate).ToString(true);
}

bool EndsWithAsciiNoCase(std::string_view pText, std::string_view pSuffix) {
  // The length test must come first, as the subtraction in substr would wrap around for a text
  // shorter than the suffix.
  return pText.size() >= pSuffix.size() &&
         SameAsciiText(pText.substr(pText.size() - pSuffix.size()), pSuffix);
}

// The extension of a name with its dot; none when it is longer than 32
// characters without the dot. A leading dot starts no extension.
std::string ExtensionOf(std::string_view pName) {
  // The last dot counts: "a.tar.gz" gives ".gz", ".profile" gives nothing, and "name." gives the
  // dot alone.
  const size_t dot = pName.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return {};
  const std::string_view extension = pName.substr(dot);
  // The text holds at least the dot here, so the subtraction cannot wrap.
  if (extension.size() - 1 > 32)
    return {};
  return std::string(extension);
}

// Unicode code points of a UTF-8 text (continuation bytes not counted).
size_t TextLength(std::string_view pText) {
  // A continuation byte has the top bits 10, so masking with 0xC0 gives 0x80 for it. "naïve" takes
  // six bytes in UTF-8 and counts as 5. The text is not checked for being valid UTF-8.
  size_t count = 0;
  for (unsigned char c : pText)
    count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

} // namespace

// ---------------------------------------------------------------------------
// TBaseVariantMetaDataProvider

TVariant TBaseVariantMetaDataProvider::GetMetaData(const TShellColumnId& pColumn) {
  // Passes itself as the formatter, so an object's own columns and those of a foreign
  // IMetaDataFormatter go through one mapping.
  return GetMetaData(*this, pColumn);
}

TVariant TBaseVariantMetaDataProvider::GetMetaData(IMetaDataFormatter& pObject,
                                                   const TShellColumnId& pColumn) {
  TViewType viewType{};
  if (IsOwn(pColumn, viewType)) {
    // The columns listed in the first two groups are read through GetPlainValue, whose enumerator
    // version falls back to GetMetaData for columns it has no case for. A column added to these
    // groups therefore needs its own case there, or the two methods would call each other without
    // end.
    switch (viewType) {
    case TViewType::vt_Size:
    case TViewType::vt_Allocated:
    case TViewType::vt_Files:
    case TViewType::vt_Folders:
    case TViewType::vt_Attributes:
    case TViewType::vt_DirLevel:
    case TViewType::vt_Hardlinks:
    case TViewType::vt_PathLength:
    case TViewType::vt_DirLevelAbsolute:
    case TViewType::vt_VersionCount: {
      const int64_t value = pObject.GetPlainValue(pColumn);
      // cNoValue is the mark for a missing number; it becomes Null so that it does not reach a
      // caller as a real value.
      return value == cNoValue ? TVariant::Null() : TVariant::FromInt(value);
    }
    case TViewType::vt_LastChange:
    case TViewType::vt_LastAccess:
    case TViewType::vt_CreationDate: {
      const int64_t value = pObject.GetPlainValue(pColumn);
      // For dates 0 means missing too, unlike the numbers above, where 0 is a valid size or count.
      if (value == cNoValue || value == 0)
        return TVariant::Null();
      return TVariant::FromDate(TVellFileTime(value).ToLocalDateTime());
    }
    default: {
      std::string text = pObject.GetFormattedString(pColumn);
      // An empty text and a missing one cannot be told apart here; both become Null.
      return text.empty() ? TVariant::Null() : TVariant::FromString(text);
    }
    }
  }
  // Columns with property id 0x7FFFFFF3 name an interface of the object;
  // the only one (the item id list) comes with the shell namespace layer, and
  // a variant cannot hold an interface here, so they are Null too.
  return TVariant::Null();
}

// Covers the columns whose text can be made from the plain number alone and gives an empty text
// for the rest. TBaseHierarchicalEnumerator answers the columns it knows better first and comes
// here for what is left.
std::string TBaseVariantMetaDataProvider::GetFormattedString(const TShellColumnId& pColumn) {
  TViewType viewType{};
  if (!IsOwn(pColumn, viewType))
    return {};
  switch (viewType) {
  case TViewType::vt_Size:
  case TViewType::vt_Allocated: {
    const int64_t value = GetPlainValue(pColumn);
    return value == cNoValue ? std::string() : FormatFileSize(value, false);
  }
  case TViewType::vt_Files:
  case TViewType::vt_Folders:
  case TViewType::vt_Hardlinks:
  case TViewType::vt_PathLength:
  case TViewType::vt_DirLevelAbsolute:
  case TViewType::vt_VersionCount: {
    const int64_t value = GetPlainValue(pColumn);
    return value == cNoValue ? std::string() : std::to_string(value);
  }
  case TViewType::vt_LastChange:
  case TViewType::vt_LastAccess:
  case TViewType::vt_CreationDate: {
    const int64_t value = GetPlainValue(pColumn);
    // cNoValue has to be caught before DateText, which treats only 0 as a missing date.
    return value == cNoValue ? std::string() : DateText(value);
  }
  case TViewType::vt_Attributes: {
    const int64_t value = GetPlainValue(pColumn);
    return value == cNoValue ? std::string()
                             : TAttributesHelper::ToString(static_cast<TAttributes>(value));
  }
  default:
    return {};
  }
}

// ---------------------------------------------------------------------------
// TBaseHierarchicalEnumerator

TBaseHierarchicalEnumerator::TBaseHierarchicalEnumerator(THierarchicalEnumeratorOptions pOptions)
    : fOptions(std::move(pOptions)) {}

// A class that overrides this should override IncludeTrailingPathDelimiter as well: GetFullPath
// joins with that one, while GetParentPathDepth counts with this one, and the two must agree.
std::string TBaseHierarchicalEnumerator::GetPathDelimiter() const {
  return "\\";
}

void TBaseHierarchicalEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  // heoDefault alone means "keep the flags". Any other set, an empty one included, replaces the
  // stored flags as a whole and is not merged with them.
  if (pFlags != THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoDefault})
    fOptions.Flags = pFlags;
}

std::string TBaseHierarchicalEnumerator::GetFullPath() {
  // The folder "C:\Data" and the name "a.txt" give "C:\Data\a.txt". Both parts are virtual calls,
  // so a class without a current entry may raise from GetObjectName.
  return IncludeTrailingPathDelimiter(GetEnumeratedPath()) + GetObjectName();
}

bool TBaseHierarchicalEnumerator::IsFolder() {
  return (GetAttributes() & cDirectoryAttribute) != 0;
}

std::string
TBaseHierarchicalEnumerator::IncludeTrailingPathDelimiter(std::string_view pPath) const {
  return IncludeTrailingBackslash(pPath);
}

std::string TBaseHierarchicalEnumerator::GetProtocolPrefix() const {
  // Asking for vt_ProtocolPrefix ends here too, so a class that does not override this raises
  // ENotImplemented for that column instead of giving an empty text.
  RaiseNoProtocolPrefix(ClassName());
}

THierarchicalEnumeratorOptions TBaseHierarchicalEnumerator::GetChildOptions() {
  // A child gets the flags as they are now, after any Reset, and the root of the walk rather than
  // its direct parent. Levels are then counted from the same root at every depth.
  return {fOptions.Flags, GetRootEnumerator()};
}

std::shared_ptr<IHierarchicalEnumerator> TBaseHierarchicalEnumerator::GetRootEnumerator() {
  // An enumerator whose options name no root is the root itself. In that case it must be owned by
  // a shared pointer, since SharedSelf hands out a share of that ownership.
  if (fOptions.RootEnumerator)
    return fOptions.RootEnumerator;
  return SharedSelf<IHierarchicalEnumerator>();
}

std::shared_ptr<IEnumerator<std::string>> TBaseHierarchicalEnumerator::GetEnumerator() {
  // The string enumerator wraps this object and not a copy, so stepping through it moves the
  // current entry of this enumerator too.
  return std::make_shared<TStringsHierarchicalObjectEnumerator>(
      SharedSelf<IHierarchicalEnumerator>());
}

std::string TBaseHierarchicalEnumerator::IncludeTrailingBackslash(std::string_view pPath) {
  // Either kind of slash counts as an ending, so "C:/Data/" stays as it is. An empty text becomes
  // a single backslash, whereas IncludeTrailingSlash leaves an empty text empty.
  if (!pPath.empty() && (pPath.back() == '\\' || pPath.back() == '/'))
    return std::string(pPath);
  return std::string(pPath) + "\\";
}

std::string TBaseHierarchicalEnumerator::IncludeTrailingSlash(std::string_view pPath) {
  if (pPath.empty() || pPath.back() == '/')
    return std::string(pPath);
  return std::string(pPath) + "/";
}

std::string TBaseHierarchicalEnumerator::GetPrefixFromUrl(std::string_view pUrl) {
  const TURL url = TURL::Create(pUrl);
  // Comparing four characters lets both http and https pass on to the host tests; any other scheme
  // is its own prefix, so an ftp address gives "ftp:". The size test comes first, so a shorter
  // scheme is settled without the comparison.
  if (url.Protocol.size() < 4 || !SameAsciiText(url.Protocol.substr(0, 4), "http"))
    return url.Protocol + ":";
  // The host endings are decisive and are tested before the general look at the address. The
  // leading dot demands a host name in front of the domain.
  if (EndsWithAsciiNoCase(url.Host, ".blob.core.windows.net"))
    return "azureblob:";
  if (EndsWithAsciiNoCase(url.Host, ".sharepoint.com"))
    return "sharepoint:";
  // What remains is http with an unknown host: "webdav:" when the address looks like it, otherwise
  // "sharepoint:" as the fallback.
  return TURL::LooksLikeWebDavOrHTTP(url.AsUrl()) ? "webdav:" : "sharepoint:";
}

int64_t TBaseHierarchicalEnumerator::GetParentPathDepth() {
  // Worked out on the first call and kept, since all entries of one enumerator lie in the same
  // folder. Reset does not clear it, so this relies on the enumerated path staying the same for
  // the life of the object.
  if (!fParentPathDepth)
    fParentPathDepth =
        TPath::GetDepth(GetFormattedString(MetaDataColumn(TViewType::vt_DisplayPathWithoutName)),
                        GetPathDelimiter());
  return *fParentPathDepth;
}

int64_t TBaseHierarchicalEnumerator::GetPlainValue(const TShellColumnId& pColumn) {
  // These three columns are compared by their whole id before the switch, which only knows view
  // types. Compressed is 2 and not compressed 1.
  if (pColumn == CompressionStateColumn)
    return (GetAttributes() & cCompressedAttribute) != 0 ? 2 : 1;
  if (pColumn == SourceFlagsColumn)
    return GetSourceFlags();
  if (pColumn == RootScanTimeColumn)
    return TVellFileTime::Now().Date;
  TViewType viewType{};
  if (IsOwn(pColumn, viewType)) {
    switch (viewType) {
    case TViewType::vt_Size:
      return GetSize();
    case TViewType::vt_Allocated:
      return GetAllocated();
    case TViewType::vt_Files:
      // A folder entry has no counts of its own and reports them as missing, not as 0. A file is
      // one file and no folder, the same numbers that CalculateFileSize stores.
      return IsFolder() ? cNoValue : 1;
    case TViewType::vt_Folders:
      return IsFolder() ? cNoValue : 0;
    case TViewType::vt_LastChange:
      return GetLastChangeDate().Date;
    case TViewType::vt_LastAccess:
      return GetLastAccessDate().Date;
    case TViewType::vt_CreationDate:
      return GetCreationDate().Date;
    case TViewType::vt_Attributes:
      // The step through uint32_t keeps the number from turning negative when the highest
      // attribute bit is set.
      return static_cast<int64_t>(static_cast<uint32_t>(GetAttributes()));
    case TViewType::vt_CompressionRate: {
      const int64_t allocated = GetAllocated();
      const int64_t size = GetSize();
      // Without a saving there is no rate: empty files, files with nothing allocated, and files
      // that take at least their own size on disk all give cNoValue. This also keeps the division
      // below away from 0.
      if (allocated <= 0 || size <= 0 || allocated >= size)
        return cNoValue;
      const double ratio = static_cast<double>(allocated) / static_cast<double>(size);
      // The rate is the share saved: 250 bytes allocated for a size of 1000 give the ratio 0.25,
      // so 1000000 - 250000 = 750000.
      return cRatioScale - std::llround(ratio * cRatioScale);
    }
    case TViewType::vt_DirLevel: {
      const int64_t own = GetParentPathDepth() + 1;
      std::shared_ptr<IHierarchicalEnumerator> root = GetRootEnumerator();
      // Entries of the root enumerator are level 1 by definition. Both sides are compared as
      // IHierarchicalEnumerator pointers, because an object with several bases can have a
      // different address for each.
      if (root.get() == static_cast<IHierarchicalEnumerator*>(this))
        return 1;
      const int64_t rootLevel = root->GetPlainValue(MetaDataColumn(TViewType::vt_DirLevelAbsolute));
      // With a parent depth of 3 the own level is 4; a root whose parent depth is 2 has the
      // absolute level 3, so the entry is at 4 - 3 + 1 = 2, one below the root's entries. A root
      // without a level makes this one missing too.
      return rootLevel == cNoValue ? cNoValue : own - rootLevel + 1;
    }
    case TViewType::vt_DirLevelAbsolute:
      return GetParentPathDepth() + 1;
    case TViewType::vt_Hardlinks:
    case TViewType::vt_VersionCount:
      return 1;
    case TViewType::vt_PathLength:
      return static_cast<int64_t>(TextLength(GetFullPath()));
    case TViewType::vt_NameLength:
      return static_cast<int64_t>(TextLength(GetObjectName()));
    default:
      break;
    }
  }
  // Other columns take the detour over the variant: a value that does not convert to a number,
  // such as an owner name, becomes cNoValue.
  return VarToInt64Def(GetMetaData(pColumn), cNoValue);
}

std::string TBaseHierarchicalEnumerator::GetFormattedString(const TShellColumnId& pColumn) {
  TViewType viewType{};
  if (!IsOwn(pColumn, viewType))
    return {};
  switch (viewType) {
  case TViewType::vt_Name:
    return GetObjectName();
  case TViewType::vt_DisplayPath:
  case TViewType::vt_FullPath:
    return GetFullPath();
  case TViewType::vt_LastChange:
    return DateText(GetLastChangeDate().Date);
  case TViewType::vt_LastAccess:
    return DateText(GetLastAccessDate().Date);
  case TViewType::vt_CreationDate:
    return DateText(GetCreationDate().Date);
  case TViewType::vt_Owner:
    return GetOwner();
  case TViewType::vt_Attributes:
    return TAttributesHelper::ToString(GetAttributes());
  case TViewType::vt_FileType:
    // Tested before the extension, so that a folder named "a.txt" is not typed as a text file.
    if (IsFolder())
      return "Folder";
    return GetMimeTypes()->GetFileType(ExtensionOf(GetObjectName()));
  case TViewType::vt_Extension:
    return ExtensionOf(GetObjectName());
  case TViewType::vt_DisplayPathWithoutName:
  case TViewType::vt_PathWithoutName:
    return GetEnumeratedPath();
  case TViewType::vt_CompressionRate: {
    const int64_t raw = GetPlainValue(pColumn);
    if (raw == cNoValue)
      return {};
    // One decimal in the user's number format.
    std::string number = fmt::format("{:.1f}", static_cast<double>(raw) / cRatioScale * 100.0);
    const std::shared_ptr<const TFormatSettings> settings = GetFormatSettings();
    if (settings && settings->DecimalSeparator != ".")
      number.replace(number.find('.'), 1, settings->DecimalSeparator);
    return number + " %";
  }
  case TViewType::vt_DirLevel: {
    const int64_t raw = GetPlainValue(pColumn);
    return raw == cNoValue ? std::string() : std::to_string(raw);
  }
  case TViewType::vt_PathLength:
    return std::to_string(TextLength(GetFullPath()));
  case TViewType::vt_OwnerSID: {
    const std::string owner = GetOwner();
    // The SID is looked up from the owner's name; an empty name skips the lookup.
    return owner.empty() ? std::string() : TSID2Username::GetSidAsStringFromUsername(owner);
  }
  case TViewType::vt_NameWithoutExtension: {
    const std::string name = GetObjectName();
    // The extension is a suffix of the name, so the subtraction cannot wrap: "a.txt" has 5 - 4 = 1
    // character left. ".profile" and names with an overlong extension stay whole.
    return name.substr(0, name.size() - ExtensionOf(name).size());
  }
  case TViewType::vt_ProtocolPrefix:
    return GetProtocolPrefix();
  case TViewType::vt_PathDelimiter:
    return GetPathDelimiter();
  default:
    // The remaining number columns, sizes among them, are formatted by the provider base, which
    // calls back into the virtual GetPlainValue of this object.
    return TBaseVariantMetaDataProvider::GetFormattedString(pColumn);
  }
}

std::string TBaseHierarchicalEnumeratorUnix::GetFormattedString(const TShellColumnId& pColumn) {
  // Only the display path is decoded, so "%20" shows as a space there, while vt_FullPath keeps the
  // text exactly as GetFullPath returns it.
  if (pColumn == MetaDataColumn(TViewType::vt_DisplayPath))
    return PercentDecode(GetFullPath());
  return TBaseHierarchicalEnumerator::GetFormattedString(pColumn);
}

namespace {

TCompressionStates CompressionOf(TAttributes pAttributes) {
  return (pAttributes & cCompressedAttribute) != 0
             ? TCompressionStates{TCompressionState::compr_yes}
             : TCompressionStates{TCompressionState::compr_no};
}

} // namespace

void TBaseHierarchicalEnumerator::CalculateFileSize(IHierarchicalBase& pItem,
                                                    ISizeData& pSizeData) {
  // The item is taken to be a single file without asking IsFolder, so a caller with a folder must
  // not come here for its totals.
  pSizeData.SetSize(pItem.GetSize());
  pSizeData.SetAllocated(pItem.GetAllocated());
  pSizeData.SetFiles(1);
  pSizeData.SetFolders(0);
  pSizeData.SetCompression(CompressionOf(pItem.GetAttributes()));
}

void TBaseHierarchicalEnumerator::CalculateFileSize(IHierarchicalBase& pItem,
                                                    IViewTypeSetter& pSetter) {
  pSetter.SetValue(MetaDataColumn(TViewType::vt_Size), TVariant::FromInt(pItem.GetSize()));
  pSetter.SetValue(MetaDataColumn(TViewType::vt_Allocated),
                   TVariant::FromInt(pItem.GetAllocated()));
  pSetter.SetValue(MetaDataColumn(TViewType::vt_Files), TVariant::FromInt(1));
  pSetter.SetValue(MetaDataColumn(TViewType::vt_Folders), TVariant::FromInt(0));
  // The column receives the bits of the state set as an integer, because a variant has no form for
  // the set itself.
  pSetter.SetValue(CompressionStateColumn, TVariant::FromInt(static_cast<int64_t>(
                                               CompressionOf(pItem.GetAttributes()).Bits())));
}

void TBaseHierarchicalEnumerator::CalculateFileSize(
    IMetaDataSupplier& pSupplier, const std::shared_ptr<IMetaDataFormatter>& pObject,
    bool pIncludeHardLinksAndADS, ISizeData& pSizeData) {
  // Reads one column through the supplier. The isFinal answer is not looked at: the value is used
  // whatever it says.
  auto value = [&](TViewType pViewType) {
    bool isFinal = true;
    return pSupplier.GetValue(pObject, MetaDataColumn(pViewType), isFinal);
  };
  pSizeData.SetSize(VarToInt64Def(value(TViewType::vt_Size), 0));
  int64_t allocated = VarToInt64Def(value(TViewType::vt_Allocated), 0);
  if (pIncludeHardLinksAndADS) {
    allocated += VarToInt64Def(value(TViewType::vt_ADS), 0);
    // The space is shared out among the links, so that adding up all of them counts it about once:
    // 8192 allocated plus 4096 in streams with 3 links gives 12288 / 3 = 4096. The division drops
    // a remainder, and the test for more than one link also rules out dividing by 0.
    const int64_t links = VarToInt64Def(value(TViewType::vt_Hardlinks), 1);
    if (links > 1)
      allocated /= links;
  }
  pSizeData.SetAllocated(allocated);
  pSizeData.SetFiles(1);
  pSizeData.SetFolders(0);
  const TVariant attributes = value(TViewType::vt_Attributes);
  // Without attributes the compression state is left untouched, rather than recorded as not
  // compressed.
  if (!attributes.IsEmptyOrNull())
    pSizeData.SetCompression(CompressionOf(static_cast<TAttributes>(VarToInt64Def(attributes, 0))));
}

// ---------------------------------------------------------------------------
// TBaseVisualHierarchicalEnumerator

int TBaseVisualHierarchicalEnumerator::GetImageIndex(int pSize) {
  if (IsFolder()) {
    std::shared_ptr<IFileTypeIcons> icons = GetFileTypeIcons();
    // -1 stands for no icon and is the answer when no icon service is there.
    return icons ? icons->GetIconIndex("folder", "folder", pSize) : -1;
  }
  return GetFileTypeIconIndex(ExtensionOf(GetObjectName()), pSize);
}

bool TBaseVisualHierarchicalEnumerator::GetImage(TImageKind pImageKind, int pLongestEdge,
                                                 int& pImageIndex) {
  if (pImageKind == TImageKind::ikNormal || pImageKind == TImageKind::ikSelected) {
    pImageIndex = GetImageIndex(pLongestEdge);
    // True says that this kind of image is supported; the index can still be -1 when no icon was
    // found.
    return true;
  }
  pImageIndex = -1;
  return false;
}

// ---------------------------------------------------------------------------
// TStringsHierarchicalObjectEnumerator

TStringsHierarchicalObjectEnumerator::TStringsHierarchicalObjectEnumerator(
    std::shared_ptr<IHierarchicalEnumerator> pHierarchicalEnumerator)
    : fHierarchicalEnumerator(std::move(pHierarchicalEnumerator)) {
  // The member is tested and not the parameter, which the move in the initializer has already
  // emptied. The other methods rely on this check and use the pointer without one.
  if (!fHierarchicalEnumerator)
    throw EArgumentNilException("pHierarchicalEnumerator");
}

std::shared_ptr<IEnumerator<std::string>> TStringsHierarchicalObjectEnumerator::GetEnumerator() {
  // Returns this same object with its position; asking again does not start a new pass, only Reset
  // does.
  return SharedSelf<IEnumerator<std::string>>();
}

std::string TStringsHierarchicalObjectEnumerator::GetCurrent() const {
  // Before the first MoveNext and after the last one the answer is an empty text, because the
  // wrapped enumerator may raise when it has no current entry.
  return fPositioned ? fHierarchicalEnumerator->GetFullPath() : std::string();
}

bool TStringsHierarchicalObjectEnumerator::MoveNext() {
  fPositioned = fHierarchicalEnumerator->Next();
  return fPositioned;
}

void TStringsHierarchicalObjectEnumerator::Reset(THierarchicalEnumeratorFlags pFlags) {
  // Cleared first, so that GetCurrent stays off the old entry even when the wrapped Reset raises.
  fPositioned = false;
  fHierarchicalEnumerator->Reset(pFlags);
}

bool IsFileSystemProtocol(IMetaDataFormatter* pObject) {
  if (!pObject)
    return false;
  // The prefix is asked for as a column, so any formatter will do, not just an enumerator. A null
  // object was answered with false above.
  const std::string prefix =
      pObject->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix));
  return SameAsciiText(prefix, "file:") || SameAsciiText(prefix, "webdav:") ||
         SameAsciiText(prefix, "vdisk:");
}

// ---------------------------------------------------------------------------
// Enumerator classes and the factory

void RaiseNoCreateForPath(const std::string& pClassName) {
  throw ENotImplemented(pClassName +
                        " does not have an implementation for the factory method CreateForPath().");
}

void RaiseNoProtocolPrefix(const std::string& pClassName) {
  throw ENotImplemented("Base Enumerator implementation has no protocol specific prefix. Please "
                        "override class function ProtocolPrefix in class " +
                        pClassName);
}

namespace {

struct TFactoryList {
  TSlimReaderWriterLock Lock;
  std::vector<THierarchicalEnumeratorClass> Classes; // Guarded by Lock.
};

TFactoryList& FactoryList() {
  // Built on the first call, so a registration made during the start-up of another source file
  // already finds a usable list.
  static TFactoryList list;
  return list;
}

std::vector<THierarchicalEnumeratorClass> ClassesSnapshot() {
  TFactoryList& list = FactoryList();
  // The lock covers only the copying. Callers then run the class functions on their own copy and
  // see no registration made in the meantime.
  TReadLock lock(list.Lock);
  return list.Classes;
}

bool IsDecimalOctet(std::string_view pText) {
  // At most three digits keep the value at 999 or less, so the sum below cannot overflow. Leading
  // zeros are allowed: "007" is 7.
  if (pText.empty() || pText.size() > 3)
    return false;
  int value = 0;
  for (char c : pText) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + (c - '0');
  }
  return value <= 255;
}

// The last octet of the address pattern: a number up to 255, in which "?"
// may stand for a digit and "*" may end it ("25*", "1?", "*", "?", "2*").
bool IsWildcardOctet(std::string_view pText) {
  // An empty last octet is accepted, so "10.0.0." counts as a pattern as well.
  if (pText.empty() || pText == "*" || pText == "?")
    return true;
  auto digitOr = [](char c, std::string_view pAlso) {
    return (c >= '0' && c <= '9') || pAlso.find(c) != std::string_view::npos;
  };
  auto in = [](char c, char pLow, char pHigh, std::string_view pAlso) {
    return (c >= pLow && c <= pHigh) || pAlso.find(c) != std::string_view::npos;
  };
  // 25[0-5?*]
  if (pText.size() == 3 && pText[0] == '2' && pText[1] == '5' && in(pText[2], '0', '5', "?*"))
    return true;
  // 2[0-4?][0-9?*]
  if (pText.size() == 3 && pText[0] == '2' && in(pText[1], '0', '4', "?") &&
      digitOr(pText[2], "?*"))
    return true;
  // [01?]?[0-9?][0-9?*]
  if (pText.size() == 3 && in(pText[0], '0', '1', "?") && digitOr(pText[1], "?") &&
      digitOr(pText[2], "?*"))
    return true;
  if (pText.size() == 2 && digitOr(pText[0], "?") && digitOr(pText[1], "?*"))
    return true;
  // [012]\*
  if (pText.size() == 2 && in(pText[0], '0', '2', "") && pText[1] == '*')
    return true;
  // "256" ends here because no shape allows a 6 after 25, and "1*5" because a star may stand only
  // in the last place.
  return false;
}

// A dotted address whose first three octets are exact and whose last one may
// hold wildcards (what the class-C address enumerator reads).
bool IsWildcardIPv4(std::string_view pText) {
  // Backslashes around the address are ignored, so a server-style "\\10.0.0.*" matches too. Only
  // the local view shrinks; the caller's path keeps them.
  while (!pText.empty() && pText.front() == '\\')
    pText.remove_prefix(1);
  while (!pText.empty() && pText.back() == '\\')
    pText.remove_suffix(1);
  for (int i = 0; i < 3; ++i) {
    const size_t dot = pText.find('.');
    if (dot == std::string_view::npos || !IsDecimalOctet(pText.substr(0, dot)))
      return false;
    pText.remove_prefix(dot + 1);
  }
  return IsWildcardOctet(pText);
}

} // namespace

void THierarchicalEnumeratorFactory::RegisterEnumerator(
    THierarchicalEnumeratorClass pEnumeratorClass, bool pPriorityHigh) {
  // Both functions are later called without a further check, so a class lacking one is refused at
  // registration.
  if (!pEnumeratorClass.CreateForPath || !pEnumeratorClass.ProtocolPrefix)
    throw EArgumentNilException("pEnumeratorClass");
  TFactoryList& list = FactoryList();
  TWriteLock lock(list.Lock);
  for (auto& registered : list.Classes)
    if (registered.ClassName == pEnumeratorClass.ClassName) {
      // A class registered again under the same name takes the place of the old one in the order;
      // pPriorityHigh has no effect then.
      registered = std::move(pEnumeratorClass);
      return;
    }
  // The order of the list is the order of the search, and the first class that accepts a path
  // wins. High priority therefore means the front, ahead of classes put there earlier.
  if (pPriorityHigh)
    list.Classes.insert(list.Classes.begin(), std::move(pEnumeratorClass));
  else
    list.Classes.push_back(std::move(pEnumeratorClass));
}

std::vector<std::string> THierarchicalEnumeratorFactory::GetRegisteredClassNames() {
  std::vector<std::string> names;
  for (const auto& registered : ClassesSnapshot())
    names.push_back(registered.ClassName);
  return names;
}

std::vector<THierarchicalEnumeratorClass> THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(
    std::vector<THierarchicalEnumeratorClass> pClasses) {
  TFactoryList& list = FactoryList();
  TWriteLock lock(list.Lock);
  // After the swap the parameter holds the former list, which goes back to the caller, who can
  // restore it with a second call.
  std::swap(list.Classes, pClasses);
  return pClasses;
}

std::shared_ptr<IHierarchicalEnumerator>
THierarchicalEnumeratorFactory::CreateForPath(const std::string& pPath,
                                              const THierarchicalEnumeratorOptions& pOptions,
                                              bool pHandleWildcards) {
  if (pPath.empty())
    throw EInvalidArgumentValue("pPath", "", "Path may not be empty");
  // The classes see only the fixed part; an empty wildcardPart means that no filter is wanted. The
  // special forms are tested first, since the "*" of "10.0.0.*" belongs to the address and must
  // not be split off as a mask. The disk is asked only for native paths that contain wildcards.
  std::string fixedPart;
  std::string wildcardPart;
  if (IsWildcardIPv4(pPath) || StartsWithText(pPath, "shell:")) {
    // A "shell:" text names a place of the desktop's namespace ("shell:::{GUID}",
    // "shell:Documents"), not a network address: it goes to the classes whole.
    fixedPart = pPath;
  } else if (TURL::IsURL(pPath)) {
    try {
      fixedPart = TURL::SplitPathWithWildCards(pPath, wildcardPart);
    } catch (const EConvertError& error) {
      // The conversion error is turned into the exception that an unsupported path raises below,
      // so callers handle one type; the original stays attached as the inner exception.
      ENotSupportedException notSupported(error.what());
      notSupported.SetInnerException(std::current_exception());
      throw notSupported;
    }
  } else if (IsNativePath(pPath) && ContainsWildcards(pPath) &&
             (DirectoryExistsNT(pPath) || FileExistsLongPath(pPath))) {
    // "*" and "?" are characters of native names: a path that names an
    // entry is that entry, not a mask (a folder may be named "a*b").
    fixedPart = pPath;
  } else {
    fixedPart = TPath::SplitPathWithWildcards(pPath, wildcardPart);
  }
  // The class operations run outside the list's lock: a class may well ask
  // the factory itself.
  for (const THierarchicalEnumeratorClass& enumeratorClass : ClassesSnapshot()) {
    // A null answer means "not my kind of path" and the search goes on, whereas an exception from
    // a class ends it at once.
    std::shared_ptr<IHierarchicalEnumerator> result =
        enumeratorClass.CreateForPath(fixedPart, pOptions);
    if (!result)
      continue;
    // typeid on a reference gives the class of the object actually made, which can differ from the
    // registered class that made it.
    const IHierarchicalEnumerator& created = *result;
    TDebug::Log("Matching Enumerator for path: " + enumeratorClass.ClassName + " (" +
                ClassNameOf(typeid(created)) + ")");
    // A mask such as "*.txt" puts a filter around the enumerator. "*" alone would let everything
    // pass, so it needs none. Without pHandleWildcards the mask is dropped here and the bare
    // enumerator returned.
    if (pHandleWildcards && wildcardPart != "*" &&
        wildcardPart.find_first_of("*?") != std::string::npos)
      return std::make_shared<TFileFilterEnumerator>(
          std::move(result), TFileFilterEnumerator::CreatePatternsForMask(wildcardPart));
    return result;
  }
  // A remote path may carry a user name and password: neither reaches a log
  // line or a message.
  TDebug::Log("No enumerator found for given path: " + TURL::StripCredentials(pPath));
  throw ENotSupportedException(
      fmt::format("This path type is not supported: {}", TURL::StripCredentials(pPath)));
}

void THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(std::vector<std::string>& pList) {
  pList.clear();
  for (const auto& registered : ClassesSnapshot()) {
    std::string prefix = registered.ProtocolPrefix();
    // Several classes may share a prefix such as "file:"; it is listed once, at the place of the
    // first class that has it.
    if (std::find(pList.begin(), pList.end(), prefix) == pList.end())
      pList.push_back(std::move(prefix));
  }
}

namespace {

// A stateless adapter that gives users of the container the static factory. Its two creating
// methods differ in the root: with a null root the new enumerator is the root of its own walk,
// with a given one its levels count from there.
class TEnumeratorFactoryService : public IHierarchicalEnumeratorFactory {
public:
  std::shared_ptr<IHierarchicalEnumerator> CreateForPath(const std::string& pPath,
                                                         THierarchicalEnumeratorFlags pFlags,
                                                         bool pHandleWildcards) override {
    return THierarchicalEnumeratorFactory::CreateForPath(
        pPath, THierarchicalEnumeratorOptions::Create(pFlags, nullptr), pHandleWildcards);
  }
  std::shared_ptr<IHierarchicalEnumerator>
  CreateForPathBelowRoot(const std::string& pPath, THierarchicalEnumeratorFlags pFlags,
                         const std::shared_ptr<IHierarchicalEnumerator>& pRootEnumerator,
                         bool pHandleWildcards) override {
    return THierarchicalEnumeratorFactory::CreateForPath(
        pPath, THierarchicalEnumeratorOptions::Create(pFlags, pRootEnumerator), pHandleWildcards);
  }
  std::shared_ptr<IMetaDataFormatter>
  AsFormatter(const std::shared_ptr<IHierarchicalEnumerator>& pEnumerator) override {
    // Every enumerator is an item of the model and answers its columns.
    return pEnumerator;
  }
};

} // namespace

void RegisterEnumeratorFactory(TVellGlobalContainer& pContainer) {
  // Makes only the factory interface available; the enumerator classes it searches have to be
  // added through RegisterEnumerator.
  pContainer.RegisterType<IHierarchicalEnumeratorFactory, TEnumeratorFactoryService>();
}

} // namespace norvane
