// Size totals: the figures, their raw and scaled column values and their
// display texts.
#include "model/metadata/SizeData.h"

#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "services/Localization.h"
#include "settings/GlobalOptionsCommon.h"
#include "shell/ColumnCatalogue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string>

namespace norvane {

namespace {

// Holds running totals of size, allocated space and files, to which TSizeData adds folders and a
// set of compression states, and derives further columns from them on request. GetPlainValue gives
// the raw integer, and the formatted and scaled values are built mostly on it, so what it answers
// decides what they can show. The static Assign functions copy figures from another total or from
// an item's columns and are also what the copying Create functions use. Compression rate, wasted
// space and average are computed anew at each call, so they always follow the current figures.
// Nothing here takes a lock.
constexpr uint32_t Vt(TViewType pViewType) {
  return static_cast<uint32_t>(pViewType);
}

/// Width of the caption part of a line of the long hint, in characters.
constexpr size_t cPaddedCaptionWidth = 30;
constexpr int64_t cSectorSize = 2048;

// With an empty list nothing is excluded and every figure is copied.
bool IsExcluded(const TMetaDataArray& pExcludeTypes, const TShellColumnId& pColumn) {
  return std::find(pExcludeTypes.begin(), pExcludeTypes.end(), pColumn) != pExcludeTypes.end();
}

// A number inside the enumeration is reported as the view type, one beyond it as a bare number,
// because no member exists to name. It never returns, so callers need no value after it.
[[noreturn]] void RaiseUnknownViewType(uint32_t pPropertyId) {
  if (pPropertyId < cViewTypeCount)
    throw UnknownEnum(static_cast<TViewType>(pPropertyId));
  throw UnknownEnumValue("TViewType", std::to_string(pPropertyId));
}

int64_t RoundToInt64(double pValue) {
  // Halves are rounded away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int64_t>(std::llround(pValue));
}

TSizeFormat ProgramSizeFormat() {
  // The options object may not exist, in which case the default format is used.
  if (TVELLCommonGlobalOptions* options = TVELLCommonGlobalOptions::Instance())
    return options->GetSizeFormat();
  return TSizeFormat::Default();
}

/// The caption and " :" padded with blanks to the caption width (counted in
/// code points), then the value, then a line break.
std::string PaddedCaptionValue(const std::string& pCaption, const std::string& pValue) {
  // "Größe :" has 9 bytes but 7 code points, so it gets 23 blanks. Counting bytes would shift the
  // values of captions with umlauts to the left. A caption that already fills the width is
  // followed by its value without a gap.
  std::string line = pCaption + " :";
  size_t codePoints = 0;
  for (unsigned char c : line)
    if ((c & 0xC0) != 0x80)
      ++codePoints;
  if (codePoints < cPaddedCaptionWidth)
    line.append(cPaddedCaptionWidth - codePoints, ' ');
  return line + pValue + "\n";
}

template <typename T> T ParseInteger(const std::string& pText) {
  T value{};
  const char* first = pText.data();
  const char* last = first + pText.size();
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand.
  if (first != last && *first == '+')
    ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // The whole text has to be one number: an empty text, a lone "+", blanks and trailing characters
  // all raise. So does a number too large for T, such as "3000000000" read as a 32-bit integer.
  if (first == last || error != std::errc() || end != last)
    throw EConvertError("'" + pText + "' is not a valid integer value");
  return value;
}

} // namespace

std::string_view EnumTypeName(TCompressionState) {
  return "TCompressionState";
}
std::string_view EnumIdentifier(TCompressionState pValue) {
  switch (pValue) {
  case TCompressionState::compr_no:
    return "compr_no";
  case TCompressionState::compr_yes:
    return "compr_yes";
  }
  // A value outside the enumeration gets an empty name instead of an exception.
  return {};
}

// ---------------------------------------------------------------------------
// TBasicSizeData

TBasicSizeData::TBasicSizeData(int64_t pInitialValue) {
  fSize = pInitialValue;
  fAllocated = pInitialValue;
  fFiles = pInitialValue;
}

std::shared_ptr<TBasicSizeData> TBasicSizeData::Create(int64_t pInitialValue) {
  return std::make_shared<TBasicSizeData>(pInitialValue);
}

std::shared_ptr<TBasicSizeData>
TBasicSizeData::Create(const std::shared_ptr<IBasicSizeData>& pSource) {
  // The figures start at zero, so a null source yields an empty total rather than an error.
  auto result = std::make_shared<TBasicSizeData>(0);
  Assign(pSource, result, {});
  return result;
}

std::shared_ptr<TBasicSizeData>
TBasicSizeData::Create(const std::shared_ptr<IMetaDataFormatter>& pSource,
                       const TMetaDataArray& pExcludeTypes) {
  // An excluded figure keeps this starting zero, since Assign does not touch it.
  auto result = std::make_shared<TBasicSizeData>(0);
  Assign(pSource, result, pExcludeTypes);
  return result;
}

void TBasicSizeData::SetAll(int64_t pValue) {
  fSize = pValue;
  fAllocated = pValue;
  fFiles = pValue;
}

// A null operand changes nothing.
void TBasicSizeData::Add(const std::shared_ptr<IBasicSizeData>& pOther) {
  if (!pOther)
    return;
  fSize += pOther->GetSize();
  fAllocated += pOther->GetAllocated();
  fFiles += pOther->GetFiles();
}

// The figures are not held at zero: taking away more than was added leaves them negative. The
// derived values below have to cope with that.
void TBasicSizeData::Subtract(const std::shared_ptr<IBasicSizeData>& pOther) {
  if (!pOther)
    return;
  fSize -= pOther->GetSize();
  fAllocated -= pOther->GetAllocated();
  fFiles -= pOther->GetFiles();
}

double TBasicSizeData::CompressionRate() const {
  // A size of 1000 with 250 allocated gives 1 - 0.25 = 0.75. Allocation equal to or above the size
  // counts as no compression, and the test for zero keeps a negative allocation from leading to a
  // division by zero.
  if (fAllocated < fSize && fSize != 0)
    return 1.0 - static_cast<double>(fAllocated) / static_cast<double>(fSize);
  return 0.0;
}

int64_t TBasicSizeData::GetPlainValue(const TShellColumnId& pColumn) {
  // This class records no compression states, so the column reads as the empty set.
  if (pColumn == CompressionStateColumn)
    return 0;
  // Only the property id is compared from here on, so callers have to pass own columns. An id
  // without a case raises.
  switch (pColumn.PropertyId) {
  case Vt(TViewType::vt_Size):
    return fSize;
  case Vt(TViewType::vt_Allocated):
    return fAllocated;
  case Vt(TViewType::vt_Files):
    return fFiles;
  case Vt(TViewType::vt_Folders):
    return 0;
  case Vt(TViewType::vt_Wasted):
    // Compressed or sparse data can occupy less than its size. The difference is then negative and
    // shown as no waste.
    return std::max<int64_t>(fAllocated - fSize, 0);
  case Vt(TViewType::vt_CDSize):
    // Each file with one kilobyte of overhead.
    return RoundToInt64(static_cast<double>(fFiles) * 1024.0) + fSize;
  case Vt(TViewType::vt_CompressionRate):
    // The rate is held in millionths to fit an integer: 0.75 becomes 750000.
    return RoundToInt64(CompressionRate() * 1000000.0);
  case Vt(TViewType::vt_DirLevel):
    // A total has no level in the tree. The marker lets the column read as empty where an unknown
    // column would raise.
    return cNoPlainValue;
  case Vt(TViewType::vt_AverageFileSize):
    // This also catches a negative count left by Subtract. Otherwise the average is rounded: 10
    // bytes in 4 files are 2.5, which gives 3.
    if (fFiles < 1)
      return 0;
    return RoundToInt64(static_cast<double>(fSize) / static_cast<double>(fFiles));
  default:
    RaiseUnknownViewType(pColumn.PropertyId);
  }
}

std::string TBasicSizeData::GetFormattedString(const TShellColumnId& pColumn) {
  const TSizeFormat format = ProgramSizeFormat();
  // The compression state column skips the switch and is shown as a plain number at the end.
  if (pColumn != CompressionStateColumn) {
    switch (pColumn.PropertyId) {
    case Vt(TViewType::vt_Size):
    case Vt(TViewType::vt_Allocated):
    case Vt(TViewType::vt_Wasted):
    case Vt(TViewType::vt_CDSize):
    case Vt(TViewType::vt_AverageFileSize):
      return TSizeFormatHelper::FormatSize(format, GetPlainValue(pColumn));
    case Vt(TViewType::vt_Files):
    case Vt(TViewType::vt_Folders):
      // The column's caption serves as the unit, and only when the format asks for units always.
      // Other settings show the bare number.
      return FormatThousands(static_cast<double>(GetPlainValue(pColumn)),
                             format.IncludeUnit == TIncludeUnit::iuAlways
                                 ? TMetaDataColumnHelper::GetDescription(pColumn)
                                 : std::string());
    case Vt(TViewType::vt_CompressionRate): {
      const double rate = CompressionRate();
      // Negative figures can push the rate out of its range, for example a negative allocation
      // with a positive size. The cell then stays empty instead of showing an impossible
      // percentage.
      if (rate < 0.0 || rate > 1.0)
        return {};
      return FormatPercent(rate * 100.0, format.Decimals,
                           format.IncludeUnit != TIncludeUnit::iuNoUnit);
    }
    case Vt(TViewType::vt_LongHintText): {
      std::string text;
      for (TViewType viewType :
           {TViewType::vt_Size, TViewType::vt_Allocated, TViewType::vt_Files}) {
        // The call below comes back into this method, but only for columns with a case of their
        // own above, so it goes one level deep.
        const TShellColumnId column = MetaDataColumn(viewType);
        text += PaddedCaptionValue(TMetaDataColumnHelper::GetDescription(column),
                                   GetFormattedString(column));
      }
      text.pop_back(); // no line break after the last line
      return text;
    }
    default:
      break;
    }
  }
  // Columns without a display rule end here, and GetPlainValue raises for those it does not know.
  const int64_t value = GetPlainValue(pColumn);
  if (value == cNoPlainValue)
    return {}; // the no-value marker reads as an empty cell
  return FormatThousands(static_cast<double>(value), {});
}

double TBasicSizeData::GetScaledValue(const TShellColumnId& pColumn, const TSizeFormat& pFormat,
                                      TSizeUnit& pUsedUnit, const TShellColumnId& pRelativeColumn,
                                      double pParentValue) {
  // Set before any branch, so a column that is not a size reports the default unit instead of
  // whatever the caller had in the variable.
  pUsedUnit = TSizeUnit::suDefault;
  if (pColumn == CompressionStateColumn)
    return static_cast<double>(GetPlainValue(pColumn));
  switch (pColumn.PropertyId) {
  case Vt(TViewType::vt_Percent): {
    // The result is a fraction, not a percentage: 50 of 200 gives 0.25. The tiny addend avoids a
    // division by zero for an empty parent.
    double share = static_cast<double>(GetPlainValue(pRelativeColumn)) / (pParentValue + 1e-8);
    // Waste does not add up over children. One child wasting 10 beside one occupying 8 less than
    // its size leaves the parent with 2, so the first child's share would be 5. The clamp limits
    // it to 1.
    if (pRelativeColumn == MetaDataColumn(TViewType::vt_Wasted) ||
        pRelativeColumn == MetaDataColumn(TViewType::vt_CDSize))
      share = std::clamp(share, 0.0, 1.0);
    return share;
  }
  case Vt(TViewType::vt_CompressionRate):
    return CompressionRate();
  case Vt(TViewType::vt_Size):
  case Vt(TViewType::vt_Allocated):
  case Vt(TViewType::vt_Wasted):
  case Vt(TViewType::vt_CDSize):
  case Vt(TViewType::vt_AverageFileSize):
  case Vt(TViewType::vt_ADS):
  case Vt(TViewType::vt_SizeChange):
  case Vt(TViewType::vt_SizeChangeLastWeek):
  case Vt(TViewType::vt_SizeChangeLastMonth):
    // The unit picked for the number comes back in pUsedUnit, and the two belong together.
    // GetPlainValue in the classes here raises for vt_ADS and the change columns, so these need a
    // derived class that answers them.
    return TSizeFormatHelper::ScaleSize(pFormat, GetPlainValue(pColumn), pUsedUnit);
  default:
    return static_cast<double>(GetPlainValue(pColumn));
  }
}

double TBasicSizeData::GetScaledValue(const TShellColumnId& pColumn, const TSizeFormat& pFormat,
                                      TSizeUnit& pUsedUnit) {
  // Without a real parent value vt_Percent has no meaning here; callers who want a share use the
  // longer form.
  return GetScaledValue(pColumn, pFormat, pUsedUnit, MetaDataColumn(TViewType::vt_Size), -1.0);
}

void TBasicSizeData::Assign(const std::shared_ptr<IBasicSizeData>& pSource,
                            const std::shared_ptr<IBasicSizeData>& pDestination,
                            const TMetaDataArray& pExcludeTypes) {
  if (!pDestination)
    return;
  // A null source clears the whole destination, excluded figures too. The exclusion list applies
  // only when there is something to copy.
  if (!pSource) {
    pDestination->SetAll(0);
    return;
  }
  if (!IsExcluded(pExcludeTypes, MetaDataColumn(TViewType::vt_Size)))
    pDestination->SetSize(pSource->GetSize());
  if (!IsExcluded(pExcludeTypes, MetaDataColumn(TViewType::vt_Allocated)))
    pDestination->SetAllocated(pSource->GetAllocated());
  if (!IsExcluded(pExcludeTypes, MetaDataColumn(TViewType::vt_Files)))
    pDestination->SetFiles(pSource->GetFiles());
}

void TBasicSizeData::Assign(const std::shared_ptr<IMetaDataFormatter>& pSource,
                            const std::shared_ptr<IBasicSizeData>& pDestination,
                            const TMetaDataArray& pExcludeTypes) {
  if (!pDestination)
    return;
  if (!pSource) {
    pDestination->SetAll(0);
    return;
  }
  for (TViewType viewType : {TViewType::vt_Size, TViewType::vt_Allocated, TViewType::vt_Files}) {
    const TShellColumnId column = MetaDataColumn(viewType);
    // An excluded column is skipped before the source is asked, so its value is not computed in
    // vain.
    if (IsExcluded(pExcludeTypes, column))
      continue;
    const int64_t value = pSource->GetPlainValue(column);
    switch (viewType) {
    case TViewType::vt_Size:
      pDestination->SetSize(value);
      break;
    case TViewType::vt_Allocated:
      pDestination->SetAllocated(value);
      break;
    default:
      pDestination->SetFiles(value);
      break;
    }
  }
}

bool TBasicSizeData::IsZero(const std::shared_ptr<IBasicSizeData>& pValue) {
  // Only the three basic figures are tested: a total that holds nothing but folders still counts
  // as zero, and so does a null pointer.
  return !pValue ||
         (pValue->GetSize() == 0 && pValue->GetAllocated() == 0 && pValue->GetFiles() == 0);
}

std::string TBasicSizeData::ToString() const {
  // The file count is printed without thousands separators, unlike in GetFormattedString.
  return fmt::format("{}: {}    {}: {}    {}: {}", TLocalization::TranslateText("Size"),
                     FormatFileSize(fSize, true), TLocalization::TranslateText("Allocated"),
                     FormatFileSize(fAllocated, true), TLocalization::TranslateText("Files"),
                     fFiles);
}

// ---------------------------------------------------------------------------
// TSizeData

TSizeData::TSizeData(int64_t pInitialValue) : TBasicSizeData(pInitialValue) {
  // The initial value applies to the folder count as well, while the compression states start out
  // empty.
  fFolders = pInitialValue;
}

std::shared_ptr<TSizeData> TSizeData::Create(int64_t pInitialValue) {
  return std::make_shared<TSizeData>(pInitialValue);
}

std::shared_ptr<TSizeData> TSizeData::Create(const std::shared_ptr<ISizeData>& pSource) {
  auto result = std::make_shared<TSizeData>(0);
  // The cast selects the Assign overload that copies from another total rather than from an item's
  // columns.
  Assign(std::static_pointer_cast<IBasicSizeData>(pSource), result, {});
  return result;
}

std::shared_ptr<TSizeData> TSizeData::Create(const std::shared_ptr<IMetaDataFormatter>& pSource,
                                             const TMetaDataArray& pExcludeTypes) {
  auto result = std::make_shared<TSizeData>(0);
  Assign(pSource, result, pExcludeTypes);
  return result;
}

int64_t TSizeData::GetPlainValue(const TShellColumnId& pColumn) {
  // The set travels as its bit pattern in an integer, and Assign turns it back with FromBits.
  if (pColumn == CompressionStateColumn)
    return static_cast<int64_t>(fCompression.Bits());
  switch (pColumn.PropertyId) {
  case Vt(TViewType::vt_Folders):
    return fFolders;
  case Vt(TViewType::vt_CDSize):
    // An optical medium in 2048-byte sectors: a sector per folder and one
    // for the root; a single file takes only its own sectors.
    if (fFiles == 0)
      return (fFolders + 1) * cSectorSize;
    // The size is rounded up to full sectors: 5000 bytes take 3 sectors, 6144 bytes. An empty file
    // takes none.
    if (fFiles == 1)
      return (fSize + cSectorSize - 1) / cSectorSize * cSectorSize;
    // One extra sector per file covers its partly filled last one, so the estimate is not too low
    // for the contents. With 100000 bytes, 10 files and 2 folders this is 48 + 10 + 2 + 1 = 61
    // sectors, 124928 bytes.
    return (fSize / cSectorSize + fFiles + fFolders + 1) * cSectorSize;
  default:
    return TBasicSizeData::GetPlainValue(pColumn);
  }
}

void TSizeData::SetAll(int64_t pValue) {
  TBasicSizeData::SetAll(pValue);
  fFolders = pValue;
  // A number says nothing about compression, so the states are emptied whatever the value is.
  fCompression = {};
}

void TSizeData::Add(const std::shared_ptr<IBasicSizeData>& pOther) {
  // The runtime type decides: a full total also brings its folders and states, a basic one leaves
  // both unchanged. A null operand reaches the base method, which ignores it.
  if (auto full = std::dynamic_pointer_cast<ISizeData>(pOther))
    AddSizeData(full);
  else
    TBasicSizeData::Add(pOther);
}

void TSizeData::AddSizeData(const std::shared_ptr<ISizeData>& pOther) {
  if (!pOther)
    return;
  // The base method is named explicitly. A plain call to Add would find an ISizeData again and
  // return here without end.
  TBasicSizeData::Add(pOther);
  fFolders += pOther->GetFolders();
  // The states are united, so adding a compressed part to an uncompressed one leaves both states
  // set.
  fCompression =
      TCompressionStates::FromBits(fCompression.Bits() | pOther->GetCompression().Bits());
}

void TSizeData::SubtractSizeData(const std::shared_ptr<ISizeData>& pOther) {
  if (!pOther)
    return;
  TBasicSizeData::Subtract(pOther);
  // As with the basic figures, the count may go below zero.
  fFolders -= pOther->GetFolders();
  fCompression =
      TCompressionStates::FromBits(fCompression.Bits() | pOther->GetCompression().Bits());
}

void TSizeData::Assign(const std::shared_ptr<IBasicSizeData>& pSource,
                       const std::shared_ptr<IBasicSizeData>& pDestination,
                       const TMetaDataArray& pExcludeTypes) {
  TBasicSizeData::Assign(pSource, pDestination, pExcludeTypes);
  // Folders and compression states are copied together or not at all: excluding either one leaves
  // both alone. With a null source the base call has already cleared the destination through
  // SetAll.
  if (!pSource || IsExcluded(pExcludeTypes, MetaDataColumn(TViewType::vt_Folders)) ||
      IsExcluded(pExcludeTypes, CompressionStateColumn))
    return;
  auto source = std::dynamic_pointer_cast<ISizeData>(pSource);
  auto destination = std::dynamic_pointer_cast<ISizeData>(pDestination);
  // If either side is only a basic total, the destination keeps the folders and states it had.
  if (!source || !destination)
    return;
  destination->SetFolders(source->GetFolders());
  destination->SetCompression(source->GetCompression());
}

void TSizeData::Assign(const std::shared_ptr<IMetaDataFormatter>& pSource,
                       const std::shared_ptr<IBasicSizeData>& pDestination,
                       const TMetaDataArray& pExcludeTypes) {
  TBasicSizeData::Assign(pSource, pDestination, pExcludeTypes);
  if (!pSource || IsExcluded(pExcludeTypes, MetaDataColumn(TViewType::vt_Folders)) ||
      IsExcluded(pExcludeTypes, CompressionStateColumn))
    return;
  auto destination = std::dynamic_pointer_cast<ISizeData>(pDestination);
  if (!destination)
    return;
  destination->SetFolders(pSource->GetPlainValue(MetaDataColumn(TViewType::vt_Folders)));
  // Only the low eight bits are taken, so a negative or wider value from the source cannot set
  // bits beyond them.
  destination->SetCompression(TCompressionStates::FromBits(
      static_cast<uint64_t>(pSource->GetPlainValue(CompressionStateColumn)) & 0xFFu));
}

std::string TSizeData::GetUnitString(TSizeUnit pSizeUnit, TViewType pViewType) {
  switch (pViewType) {
  case TViewType::vt_Size:
  case TViewType::vt_Allocated:
  case TViewType::vt_Wasted:
  case TViewType::vt_CDSize:
  case TViewType::vt_AverageFileSize:
    // The suffix depends on the unit the value was scaled to, so pSizeUnit should be the one
    // GetScaledValue reported. The other columns ignore it.
    return TSizeUnitHelper::GetSuffix(pSizeUnit);
  case TViewType::vt_Percent:
  case TViewType::vt_CompressionRate:
    return " %";
  case TViewType::vt_Files:
    return " " + TLocalization::TranslateText("Files");
  default:
    return {};
  }
}

void TSizeData::ReadFromXML(const TXMLSAXAttributes& pAttributes) {
  // Attributes may come in any order and letter case, and unknown names are ignored. A figure
  // without an attribute keeps its present value. A malformed number raises, and the figures read
  // before it stay changed.
  for (const auto& [name, value] : pAttributes) {
    if (SameText(name, "Size"))
      fSize = ParseInteger<int64_t>(value);
    else if (SameText(name, "Allocated"))
      fAllocated = ParseInteger<int64_t>(value);
    else if (SameText(name, "Files"))
      fFiles = ParseInteger<int32_t>(value);
    else if (SameText(name, "Compression"))
      fCompression = TCompressionStates::FromBits(
          static_cast<uint64_t>(static_cast<uint32_t>(ParseInteger<int32_t>(value))) & 0xFFu);
  }
}

void TSizeData::WriteToXML(TXMLFileStream&, std::string_view) {
  throw ENotImplemented("TSizeData.WriteToXML not implemented.");
}

} // namespace norvane
