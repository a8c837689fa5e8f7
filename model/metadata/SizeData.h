// Size totals: bytes, allocated bytes and files of an item or of a group of
// items, and in the full form also folders and the compression states met.
// Folders carry their totals in them, the tallies by extension, owner or file
// group keep one per key, and views and exports read them as size columns.
#pragma once

#include "concurrency/Core.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/ShellColumnId.h"
#include "platform/Enums.h"
#include "platform/Guid.h"
#include "settings/XmlHelpers.h"
#include "shell/ShellTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// Whether counted items were stored compressed (or sparse) or not.
enum class TCompressionState : uint8_t { compr_no, compr_yes };
std::string_view EnumTypeName(TCompressionState);
std::string_view EnumIdentifier(TCompressionState pValue);
/// Held in one byte: compr_no is bit 0 (1), compr_yes bit 1 (2).
using TCompressionStates = TEnumSet<TCompressionState>;

/// A size total: bytes, allocated bytes, files. Also a formatter of the size
/// columns (vt_Size, vt_Allocated, vt_Wasted, vt_CDSize, vt_Files,
/// vt_Folders, vt_CompressionRate, vt_AverageFileSize, vt_DirLevel,
/// vt_LongHintText, CompressionStateColumn). Not thread-safe: a total is
/// changed by one thread at a time; owners of shared totals serialise access.
class IBasicSizeData : public virtual IMetaDataFormatter {
public:
  static constexpr TGuid IID{"{C3A92F15-667C-4368-9404-5AA361FC8AD9}"};
  virtual void SetSize(int64_t pValue) = 0;
  virtual int64_t GetSize() const = 0;
  virtual void SetAllocated(int64_t pValue) = 0;
  virtual int64_t GetAllocated() const = 0;
  virtual void SetFiles(int64_t pValue) = 0;
  virtual int64_t GetFiles() const = 0;
  /// Adds the other's size, allocated size and file count (the full form
  /// also its folders and compression states when the other has them).
  /// Nothing for nullptr.
  virtual void Add(const std::shared_ptr<IBasicSizeData>& pOther) = 0;
  /// Subtracts the other's size, allocated size and file count (only those,
  /// in every form). Nothing for nullptr.
  virtual void Subtract(const std::shared_ptr<IBasicSizeData>& pOther) = 0;
  /// Sets size, allocated size and file count to the value (the full form
  /// also the folder count, and empties the compression set).
  virtual void SetAll(int64_t pValue) = 0;
};

/// The full size total: also folders and compression states.
class ISizeData : public virtual IBasicSizeData {
public:
  static constexpr TGuid IID{"{1259DD05-49EA-42FF-AF80-8866D856A830}"};
  virtual void SetFolders(int64_t pValue) = 0;
  virtual int64_t GetFolders() const = 0;
  virtual void SetCompression(TCompressionStates pValue) = 0;
  virtual TCompressionStates GetCompression() const = 0;
  /// Add of the basic figures, then the other's folders; the compression
  /// sets are united. Nothing for nullptr.
  virtual void AddSizeData(const std::shared_ptr<ISizeData>& pOther) = 0;
  /// Subtract of the basic figures and the folders; the compression sets are
  /// still united (a state once seen stays). Nothing for nullptr.
  virtual void SubtractSizeData(const std::shared_ptr<ISizeData>& pOther) = 0;
};

/// Bytes, allocated bytes and files. Not thread-safe (see IBasicSizeData).
class TBasicSizeData : public TInterfacedObject, public virtual IBasicSizeData {
public:
  /// Every figure set to pInitialValue.
  explicit TBasicSizeData(int64_t pInitialValue = 0);

  static std::shared_ptr<TBasicSizeData> Create(int64_t pInitialValue = 0);
  /// A copy of pSource's basic figures (zero for nullptr).
  static std::shared_ptr<TBasicSizeData> Create(const std::shared_ptr<IBasicSizeData>& pSource);
  /// The basic figures read from a formatter's raw values, except the
  /// columns in pExcludeTypes (zero for nullptr).
  static std::shared_ptr<TBasicSizeData> Create(const std::shared_ptr<IMetaDataFormatter>& pSource,
                                                const TMetaDataArray& pExcludeTypes);

  /// Display text of a column, in the program-wide size format of the common
  /// settings. Raises EUnknownEnumException for a column without a value.
  std::string GetFormattedString(const TShellColumnId& pColumn) override;
  /// The raw value of a size column (only the property id is looked at);
  /// vt_DirLevel is the no-value marker. Raises EUnknownEnumException for
  /// any other column.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;

  void SetSize(int64_t pValue) override { fSize = pValue; }
  int64_t GetSize() const override { return fSize; }
  void SetAllocated(int64_t pValue) override { fAllocated = pValue; }
  int64_t GetAllocated() const override { return fAllocated; }
  void SetFiles(int64_t pValue) override { fFiles = pValue; }
  int64_t GetFiles() const override { return fFiles; }
  void Add(const std::shared_ptr<IBasicSizeData>& pOther) override;
  void Subtract(const std::shared_ptr<IBasicSizeData>& pOther) override;
  void SetAll(int64_t pValue) override;

  /// Copies size, allocated size and files from pSource into pDestination,
  /// each unless its own column is in pExcludeTypes; a nil source sets all of
  /// the destination to 0. Nothing for a nil destination.
  static void Assign(const std::shared_ptr<IBasicSizeData>& pSource,
                     const std::shared_ptr<IBasicSizeData>& pDestination,
                     const TMetaDataArray& pExcludeTypes);
  /// The same with the values taken as pSource's plain values of vt_Size,
  /// vt_Allocated and vt_Files.
  static void Assign(const std::shared_ptr<IMetaDataFormatter>& pSource,
                     const std::shared_ptr<IBasicSizeData>& pDestination,
                     const TMetaDataArray& pExcludeTypes);
  /// Size, allocated size and files are all 0 (true for nullptr).
  static bool IsZero(const std::shared_ptr<IBasicSizeData>& pValue);

  /// "Size: <kB>    Allocated: <kB>    Files: <n>" with the translated captions.
  std::string ToString() const;

  /// A value scaled for charts: the share of pParentValue for vt_Percent
  /// (raw value of pRelativeColumn / pParentValue; clamped to 0..1 for
  /// vt_Wasted and vt_CDSize), the compression rate (0..1) for
  /// vt_CompressionRate, the byte-size columns scaled by pFormat (pUsedUnit
  /// set), any other column its raw value (pUsedUnit suDefault).
  double GetScaledValue(const TShellColumnId& pColumn, const TSizeFormat& pFormat,
                        TSizeUnit& pUsedUnit, const TShellColumnId& pRelativeColumn,
                        double pParentValue);
  /// The same relative to vt_Size, without a parent (-1).
  double GetScaledValue(const TShellColumnId& pColumn, const TSizeFormat& pFormat,
                        TSizeUnit& pUsedUnit);

protected:
  /// 1 - allocated / size when the allocated size is below a size that is not
  /// 0, else 0.
  double CompressionRate() const;

  int64_t fSize = 0;
  int64_t fAllocated = 0;
  int64_t fFiles = 0;
};

/// The full total: also folders and compression states. Not thread-safe.
class TSizeData : public TBasicSizeData, public virtual ISizeData, public IXMLSerializable {
public:
  explicit TSizeData(int64_t pInitialValue = 0);

  static std::shared_ptr<TSizeData> Create(int64_t pInitialValue = 0);
  /// A copy of pSource (zero for nullptr).
  static std::shared_ptr<TSizeData> Create(const std::shared_ptr<ISizeData>& pSource);
  /// The figures read from a formatter's raw values, except those excluded.
  static std::shared_ptr<TSizeData> Create(const std::shared_ptr<IMetaDataFormatter>& pSource,
                                           const TMetaDataArray& pExcludeTypes);

  /// As the basic form; CompressionStateColumn is the compression set's
  /// bits, vt_Folders the folder count, vt_CDSize counted in 2048-byte
  /// sectors (folders included).
  int64_t GetPlainValue(const TShellColumnId& pColumn) override;
  void SetAll(int64_t pValue) override;
  /// AddSizeData when pOther is an ISizeData, else the basic Add.
  void Add(const std::shared_ptr<IBasicSizeData>& pOther) override;

  void SetFolders(int64_t pValue) override { fFolders = pValue; }
  int64_t GetFolders() const override { return fFolders; }
  void SetCompression(TCompressionStates pValue) override { fCompression = pValue; }
  TCompressionStates GetCompression() const override { return fCompression; }
  void AddSizeData(const std::shared_ptr<ISizeData>& pOther) override;
  void SubtractSizeData(const std::shared_ptr<ISizeData>& pOther) override;

  /// The basic Assign; then, unless vt_Folders or CompressionStateColumn is
  /// excluded and when both sides are ISizeData, folders and compression set.
  static void Assign(const std::shared_ptr<IBasicSizeData>& pSource,
                     const std::shared_ptr<IBasicSizeData>& pDestination,
                     const TMetaDataArray& pExcludeTypes);
  /// The same from a formatter (only the destination must be an ISizeData).
  static void Assign(const std::shared_ptr<IMetaDataFormatter>& pSource,
                     const std::shared_ptr<IBasicSizeData>& pDestination,
                     const TMetaDataArray& pExcludeTypes);

  /// The unit text shown after a value of the view type: the size unit's
  /// suffix for the byte-size columns, " %" for vt_Percent and
  /// vt_CompressionRate, " Files" (translated) for vt_Files, else "".
  /// Raises what TSizeUnitHelper::GetSuffix raises for suAuto and suDefault.
  static std::string GetUnitString(TSizeUnit pSizeUnit, TViewType pViewType);

  /// Reads the attributes Size, Allocated (64-bit), Files (32-bit) and
  /// Compression (its low byte), names compared without case; others are
  /// ignored. Raises EConvertError for a value that does not convert, after
  /// the attributes before it were stored.
  void ReadFromXML(const TXMLSAXAttributes& pAttributes) override;
  /// Raises ENotImplemented "TSizeData.WriteToXML not implemented.".
  void WriteToXML(TXMLFileStream& pXMLStream, std::string_view pName) override;

protected:
  int64_t fFolders = 0;
  TCompressionStates fCompression;
};

} // namespace norvane
