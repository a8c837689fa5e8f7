// The describers of the column families made at run time: one column per
// file group, file extension, owner and file-age class (the size share of
// that key in a folder) and the columns of a scan root. Each family has its
// own format id; the property id picks the member.
#pragma once

#include "concurrency/Validators.h"
#include "foundation/ShellColumnId.h"
#include "platform/Guid.h"
#include "shell/ColumnInfo.h"

#include <memory>
#include <string>

namespace norvane {

class IColumnsMapper;
class IFileAges;
class IFileTypeGroups;
class TVellGlobalContainer;

/// A file group; the property id is the group name's number in the
/// custom-columns mapper.
inline constexpr TGuid ExtensionGroupFormatId{"{F189D14F-88A2-4325-AD33-FBA873C2795E}"};
/// A file extension (with its dot); the number of the extension in the mapper.
inline constexpr TGuid ExtensionFormatId{"{80DF0A3B-763F-49EA-A557-9345F47F8BE5}"};
/// An owner; the number of the owner's name in the mapper.
inline constexpr TGuid UserFormatId{"{7BB09F64-C4ED-4C9E-AADA-060502B15DB0}"};
/// A file-age class; the property id is an age in days.
inline constexpr TGuid FileAgesFormatId{"{8605E506-42F7-43B4-9756-B847997BD48C}"};

/// Base of the mapper-named families: the title is the custom-columns
/// mapper's name for the property id, right aligned, 85 wide. The mapper is
/// the one given, else the settings' (TVELLDiskSpaceGlobalOptions). The
/// settings' mapper belongs to the GUI thread, and so do calls that use it.
class TBaseColumInfoProvider : public IColumnInfoProvider {
public:
  explicit TBaseColumInfoProvider(std::shared_ptr<IColumnsMapper> pMapper = nullptr)
      : fMapper(std::move(pMapper)) {}

  /// Raises what the mapper raises for a number it never handed out
  /// (EArgumentOutOfRangeException "Item not found"), EInvalidOperation when
  /// there are no settings.
  void GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) override;

  /// True for the columns whose values are shares of a parent or changes,
  /// for which views offer a relative form: vt_SizeChange,
  /// vt_SizeChangePercent, vt_SizeChangeLastWeek, vt_SizeChangeLastMonth,
  /// vt_Percent, and every column of the group, extension, file-age and
  /// user families (only the format id is compared).
  static bool ShouldIncludeRelativeViewType(const TShellColumnId& pColumn);

protected:
  /// The mapper's name of the column's property id.
  std::string MapperName(const TShellColumnId& pColumn) const;

private:
  std::shared_ptr<IColumnsMapper> fMapper;
};

/// File-group columns. Also validates that the column set with SetValue
/// (as its key text "{FMTID} pid") names an existing file group of the
/// settings (or of the groups given). Not thread-safe: its users set the
/// column, then validate, on one thread.
class TExtensionGroupColumInfoProvider : public TBaseColumInfoProvider,
                                         public IValueValidator<std::string> {
public:
  explicit TExtensionGroupColumInfoProvider(std::shared_ptr<IColumnsMapper> pMapper = nullptr,
                                            std::shared_ptr<IFileTypeGroups> pGroups = nullptr);

  /// Always raises ENotImplemented.
  std::string ErrorMessage() override;
  /// The mapper's name of the column's property id is the caption of a file
  /// group. Raises what the mapper raises for an unknown number.
  bool IsValid() override;
  /// Takes the column's key text ("{FMTID} pid"); EInvalidArgumentValue for
  /// any other text, the column unchanged.
  void SetValue(std::string pValue) override;
  /// The column's key text.
  std::string GetValue() const override;

  void SetValidatorElement(const TShellColumnId& pColumn) { fValidatorElement = pColumn; }
  const TShellColumnId& GetValidatorElement() const { return fValidatorElement; }

private:
  std::shared_ptr<IFileTypeGroups> fGroups;
  TShellColumnId fValidatorElement;
};

/// Extension columns: titled like a wildcard, "*" before the mapper's name
/// (".txt" gives "*.txt").
class TExtensionColumInfoProvider : public TBaseColumInfoProvider {
public:
  using TBaseColumInfoProvider::TBaseColumInfoProvider;
  void GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) override;
};

/// Owner columns: the base form.
class TUserColumInfoProvider : public TBaseColumInfoProvider {
public:
  using TBaseColumInfoProvider::TBaseColumInfoProvider;
};

/// File-age columns: the property id is an age in days; the title is the
/// label of its class. Reads the given list, else the settings' fFileAges.
/// Thread-safe (the list guards itself).
class TFileAgesColumInfoProvider : public IColumnInfoProvider {
public:
  explicit TFileAgesColumInfoProvider(std::shared_ptr<IFileAges> pFileAges = nullptr)
      : fFileAges(std::move(pFileAges)) {}
  /// Raises what the list raises (EArgumentOutOfRangeException for an empty
  /// list), EInvalidOperation when there are no settings.
  void GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) override;
  /// The layout for the classes of pFileAges: right aligned, 85 wide, titled
  /// with the label of the class the age falls into.
  static void GetColumnInfoForFileAges(const TShellColumnId& pColumn, const IFileAges& pFileAges,
                                       TColumnInfo& pInfo);

private:
  std::shared_ptr<IFileAges> fFileAges;
};

/// Root columns: free space (2) and capacity (3) as the property table
/// describes the volume properties, the volume (53) titled "Volume", left
/// aligned, 150 wide; any other id right aligned, 85 wide, no title. Pure.
class TRootColumnInfoProvider : public TBaseColumInfoProvider {
public:
  using TBaseColumInfoProvider::TBaseColumInfoProvider;
  void GetColumnInfo(const TShellColumnId& pColumn, TColumnInfo& pInfo) override;
};

/// Registers the five providers as IColumnInfoProvider under their format
/// ids (braced, upper-case hex), a new instance per resolution (the group
/// provider keeps the column it validates). Call before the
/// container's Build; repeating it replaces the registrations.
void RegisterColumnInfoProviders(TVellGlobalContainer& pContainer);

} // namespace norvane
