// The collections of the item model and the presenters that the settings
// create and keep in the settings file: the file-age classes, the mapper
// of user-made columns, the column settings of every view, and the
// dictionaries of chart colours, presenter flags and remembered answers.
// The item model and the presenters extend these later (the column model
// of a view comes from a factory they register in the global container).
#pragma once

#include "concurrency/GenericsEnumerator.h"
#include "concurrency/GenericsSerializable.h"
#include "concurrency/ThreadUtils.h"
#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "platform/Guid.h"

#include <cstdint>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A colour of the platform: red in the low byte, then green, then blue;
/// the high byte holds flags of system colours.
using TColor = int32_t;

/// The colour of red, green and blue parts.
constexpr TColor RGBColor(uint8_t pRed, uint8_t pGreen, uint8_t pBlue) {
  return static_cast<TColor>(uint32_t{pRed} | (uint32_t{pGreen} << 8) | (uint32_t{pBlue} << 16));
}

// ---------------------------------------------------------------------------
// File ages

/// The file-age classes of the disk-space views: ascending day boundaries,
/// each the inclusive upper bound of one class (a value beyond every
/// boundary falls into the last class), with a label and a colour per
/// class. Enumerates the boundaries in order.
class IFileAges : public IEnumerable<int64_t> {
public:
  static constexpr TGuid IID{"{516AB643-0252-42B7-A1F4-54643E13A3F9}"};

  /// Makes the list hold exactly the distinct values of pValue, with the
  /// least changes. EInvalidArgumentValue when the list is empty then
  /// (pValue was empty).
  virtual void Assign(const std::vector<int64_t>& pValue) = 0;
  /// Inserts the value at its sorted place (duplicates kept). Returns -1.
  virtual int Add(int64_t pValue) = 0;
  virtual int GetCount() const = 0;
  /// The values as decimal integers joined by ";" ("1;7;30").
  virtual std::string GetAsString() const = 0;
  /// Replaces the values by those of a ";"-separated text (double quotes
  /// group). A piece that is no number is written to the event log and
  /// skipped; EInvalidArgumentValue when no piece is a number (the list is
  /// then empty).
  virtual void SetAsString(std::string_view pValue) = 0;
  /// The value at an index; EArgumentOutOfRangeException outside the list.
  virtual int64_t GetItem(int pIndex) const = 0;
  /// Same count and equal values in the same order.
  virtual bool EqualsTo(const std::vector<int64_t>& pIntegerList) const = 0;
  /// The translated label of a class ("1 day - 1 week", "> 2 years").
  /// EArgumentOutOfRangeException outside the list.
  virtual std::string GetLabel(int pIndex) const = 0;
  /// The colour of a class from a green-to-red gradient.
  /// EArgumentOutOfRangeException "List index out of bounds (<n>)" outside
  /// the list.
  virtual TColor GetColor(int pIndex) const = 0;
  /// Today at midnight minus the boundary's days (not below 0); now for a
  /// negative index.
  virtual TDateTime FileAgeFromNow(int pIndex) const = 0;
  /// The class of an age in days: the first boundary not below it, else
  /// the last class; -1 for an empty list.
  virtual int GetIndexOfMatchingInterval(int64_t pValue) const = 0;
  /// The boundaries in order.
  virtual std::vector<int64_t> ToVector() const = 0;
};

/// The program's file-age classes. Settings form: the section carries the
/// "Type" attribute "TFileAges" and the text form of the values as its
/// text. Thread-safe (guarded by its own lock).
class TFileAges final : public IFileAges, public IVELLSerializable {
public:
  /// The default boundaries: 1, 7, 30, 182, 365, 730 and 2147483647.
  static const std::vector<int64_t>& DefaultValues();

  /// With pInitWithDefaultValues the default boundaries, else empty.
  explicit TFileAges(bool pInitWithDefaultValues = true);
  /// The values of pCopyFrom, sorted, each once.
  static std::shared_ptr<TFileAges> CreateFrom(const std::vector<int64_t>& pCopyFrom);

  /// The translated text of one boundary ("1 day", "6 weeks", "2 years").
  static std::string FileAgeLabelFromDays(int pDays);
  /// The list named by the attributes of one XML element: each attribute
  /// whose name begins with "Days_" (case ignored) gives the number behind
  /// its first "_" (values are not read); the list holds them sorted, each
  /// once. EConvertError for such a name whose number does not convert;
  /// EInvalidArgumentValue "TFileAges.CreateFromXML: Given XML attributes
  /// did not contain any FileAge info" when there is none.
  static std::shared_ptr<IFileAges> CreateFromXML(const pugi::xml_node& pElement);
  /// The same from the attribute names alone.
  static std::shared_ptr<IFileAges>
  CreateFromAttributeNames(const std::vector<std::string>& pAttributeNames);
  /// The translated name of a file date ("Last Accessed Date", "Last
  /// Modified Date", "Creation Date", "Last Save Date"; "" for dtNone).
  static std::string DateTypeToStr(TDateType pValue);

  void InitWithDefaultValues();

  std::shared_ptr<IEnumerator<int64_t>> GetEnumerator() override;
  void Assign(const std::vector<int64_t>& pValue) override;
  int Add(int64_t pValue) override;
  int GetCount() const override;
  std::string GetAsString() const override;
  void SetAsString(std::string_view pValue) override;
  int64_t GetItem(int pIndex) const override;
  bool EqualsTo(const std::vector<int64_t>& pIntegerList) const override;
  std::string GetLabel(int pIndex) const override;
  TColor GetColor(int pIndex) const override;
  TDateTime FileAgeFromNow(int pIndex) const override;
  int GetIndexOfMatchingInterval(int64_t pValue) const override;
  std::vector<int64_t> ToVector() const override;

  /// Writes the text form into section pPrefix (or the current section).
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  /// Reads the text form. A text without any number keeps the current
  /// values (reported to the conversion-exception event) and gives false;
  /// false, nothing changed, when the section is missing.
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;

private:
  static void InsertSorted(std::vector<int64_t>& pValues, int64_t pValue);
  static std::string LabelOf(const std::vector<int64_t>& pValues, int pIndex);

  mutable TSlimReaderWriterLock fLock;
  std::vector<int64_t> fValues; // Guarded by fLock. Ascending.
};

// ---------------------------------------------------------------------------
// Columns mapper

/// Stable numbers for the columns that the user makes up at run time (per
/// extension, user, file-age class): a name gets the next free number the
/// first time it is asked for, and keeps it across runs.
class IColumnsMapper {
public:
  static constexpr TGuid IID{"{35D8F3C3-04C4-49CF-90E1-073D7F49CE0B}"};
  virtual ~IColumnsMapper() = default;
  /// The name stored under a number; EArgumentOutOfRangeException "Item not
  /// found" for a number never handed out.
  virtual std::string GetName(int32_t pIndex) const = 0;
  /// The number of a name (case ignored), allocating one for a new name.
  virtual int32_t GetIndex(std::string_view pName) = 0;
};

/// The mapper, a serializable dictionary from number to name (settings
/// form of TSerializableIntStringDictionary, "Type" "TColumnsMapper"). A new
/// name gets the number of entries, or the next number above it that no
/// stored entry uses. Not thread-safe: the GUI thread owns it.
class TColumnsMapper : public TSerializableIntStringDictionary, public IColumnsMapper {
public:
  using TSerializableIntStringDictionary::TSerializableIntStringDictionary;
  std::string ClassName() const override { return "TColumnsMapper"; }
  std::string GetName(int32_t pIndex) const override;
  int32_t GetIndex(std::string_view pName) override;
};

// ---------------------------------------------------------------------------
// Column settings of the views

/// The column model of one view as the settings hold it: it resets itself
/// to the view's factory columns, takes over another's columns, and writes
/// itself into the settings. The presenters give the full model.
class IViewTypeColumns : public IVELLSerializable {
public:
  virtual ~IViewTypeColumns() = default;
  virtual void ResetToFactorySettings() = 0;
  /// Takes over the columns of pSource (a deep copy).
  virtual void Assign(const IViewTypeColumns& pSource) = 0;
};

/// Makes the column model of a view, preset with that view's default
/// columns. Registered in the global container by the presenters.
class IViewTypeColumnsFactory {
public:
  virtual ~IViewTypeColumnsFactory() = default;
  virtual std::shared_ptr<IViewTypeColumns> CreateColumns(const TPresenterID& pPresenter) = 0;
};

/// The column model of a view for which no factory is registered yet: it
/// keeps the stored section as it was read (sections, "Type" attributes and
/// texts) and writes it back unchanged, so the settings lose nothing while
/// the presenters are not there. Resetting empties it. Not thread-safe.
class TStoredViewTypeColumns final : public IViewTypeColumns {
public:
  struct TNode {
    std::string Name;
    std::string Type;
    std::string Text;
    std::vector<TNode> Children;
    bool operator==(const TNode&) const = default;
  };

  void ResetToFactorySettings() override { fContent = {}; }
  /// From another stored model: its content; from any other model: that
  /// model's settings form.
  void Assign(const IViewTypeColumns& pSource) override;
  void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) override;
  bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) override;
  /// What was read (the node of the section itself; its Name unused).
  const TNode& Content() const { return fContent; }

private:
  TNode fContent;
};

/// The column model for a view: the registered factory's, else a
/// TStoredViewTypeColumns. Thread-safe.
std::shared_ptr<IViewTypeColumns> CreateViewTypeColumns(const TPresenterID& pPresenter);

/// The column settings of every view by presenter id. Settings form of the
/// serializable dictionaries: "Key" the braced GUID text, "Value" the
/// column model's own form; each value is made for its key (preset with
/// that view's defaults) before it reads. A key that is no GUID is skipped
/// and reported. Not thread-safe.
class TPresenterColumnsDictionary
    : public TSerializableDictionary<TPresenterID, std::shared_ptr<IViewTypeColumns>> {
public:
  using TSerializableDictionary::TSerializableDictionary;
  std::string ClassName() const override { return "TPresenterColumnsDictionary"; }
  bool ReadValue(std::string_view pValueID, const TPresenterID& pKey,
                 std::shared_ptr<IViewTypeColumns>& pValue, IOptionsReaderWriter& pReader) override;
  /// Resets the columns of every entry.
  void ResetAllColumns();
};

// ---------------------------------------------------------------------------
// Other dictionaries of the settings

/// The colour of each chart slice, by slice name. Not thread-safe.
class TCustomColorDictionary : public TSerializableDictionary<std::string, TColor> {
public:
  using TSerializableDictionary::TSerializableDictionary;
  std::string ClassName() const override { return "TCustomColorDictionary"; }
};

/// Registers the classes of this file in TSerializableClassRegistry, so
/// stored objects are re-created from their "Type". Called at start-up and
/// by tests; repeated calls are harmless.
void RegisterModelCollectionClasses();

} // namespace norvane
