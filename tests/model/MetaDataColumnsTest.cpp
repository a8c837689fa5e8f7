// The column vocabulary: every own column's ordinal, name, captions, width
// and category; canonical names and their parsing; the mapping to system
// properties, pattern targets and search fields; arrays and the hash of ids.
#include "model/metadata/MetaDataColumns.h"

#include "foundation/HashUtils.h"
#include "foundation/IOFileInfo.h"
#include "model/metadata/detail/Lookup3.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"

#include <gtest/gtest.h>
#include <string>
#include <unordered_set>

namespace norvane {
namespace {

using V = TViewType;
using C = TColumnCategory;

// Ordinals are stored in settings and exports: this table pins them.
const struct TExpectedColumn {
  // The loop casts this number to TViewType and also expects it as the property number beside
  // cMetaDataFormatId. Row 2, for instance, stands for vt_Size and for the id {cMetaDataFormatId,
  // 2}.
  uint32_t Ordinal;
  // Compared with the text of EnumIdentifier, so the vt_ prefix belongs to it. It is also printed
  // with most failures to tell which row broke.
  const char* Name;
  // Expected from GetCaption without its second argument, and again from GetDescription of the
  // column id.
  const char* Caption;
  // Expected when GetCaption gets true as its second argument. Most rows repeat the short caption;
  // vt_Size is one that differs, with "Size" against "Real Size".
  const char* LongCaption;
  // The exact default width. The smallest in the table is 55, well above the lower bound of 20
  // that the loop checks separately.
  int32_t Width;
  // Read back along two paths, from the TViewTypeInfo entry and from GetCategory on the column id,
  // which have to agree.
  TColumnCategory Category;
} kExpected[] = {
    {0, "vt_Name", "Name", "Name", 150, C::ccCommon},
    {1, "vt_DisplayPath", "Path", "Path", 280, C::ccCommon},
    {2, "vt_Size", "Size", "Real Size", 85, C::ccCommon},
    {3, "vt_Allocated", "Allocated", "Allocated Space", 85, C::ccCommon},
    {4, "vt_Percent", "% of Parent", "% of Parent", 85, C::ccOthers},
    {5, "vt_Wasted", "Wasted", "Wasted Space", 85, C::ccOthers},
    {6, "vt_CDSize", "Optical media size", "Optical media size", 85, C::ccOthers},
    {7, "vt_Files", "Files", "Files", 55, C::ccOthers},
    {8, "vt_Folders", "Folders", "Folders", 55, C::ccOthers},
    {9, "vt_LastChange", "Last Modified", "Last Modified Date", 100, C::ccDateAndTime},
    {10, "vt_LastAccess", "Last Accessed", "Last Accessed Date", 100, C::ccDateAndTime},
    {11, "vt_CreationDate", "Creation Date", "Creation Date", 100, C::ccDateAndTime},
    {12, "vt_Owner", "Owner", "Owner", 125, C::ccCommon},
    {13, "vt_Attributes", "Attributes", "Attributes", 70, C::ccCommon},
    {14, "vt_FileType", "Type", "Type", 140, C::ccOthers},
    {15, "vt_Extension", "File Extension", "File Extension", 80, C::ccCommon},
    {16, "vt_DisplayPathWithoutName", "Folder Path", "Path (Without Name)", 280, C::ccCommon},
    {17, "vt_CompressionRate", "Compression Rate", "Compression Rate", 60, C::ccOthers},
    {18, "vt_Permissions", "Permissions", "Permissions", 500, C::ccPermissions},
    {19, "vt_DirLevel", "Dir Level (Relative)", "Dir Level (Relative)", 55, C::ccOthers},
    {20, "vt_AverageFileSize", "Avg. File Size", "Avg. File Size", 85, C::ccOthers},
    {21, "vt_Version", "File Version", "File Version", 115, C::ccOthers},
    {22, "vt_Error", "Error", "Error", 280, C::ccOthers},
    {23, "vt_Annotation", "Annotation", "Annotation", 180, C::ccOthers},
    {24, "vt_Title", "Title", "Title", 180, C::ccOthers},
    {25, "vt_CurrentDate", "Current Date", "Current Date", 100, C::ccOthers},
    {26, "vt_Hardlinks", "Hardlinks", "Hardlinks", 85, C::ccOthers},
    {27, "vt_ADS", "Alternate Data Streams", "Alternate Data Streams", 85, C::ccOthers},
    {28, "vt_MD5", "MD5 Checksum", "MD5 Checksum", 125, C::ccChecksum},
    {29, "vt_UserFullName", "Full User Name", "Full User Name", 180, C::ccOthers},
    {30, "vt_UserComment", "User Comment", "User Comment", 180, C::ccOthers},
    {31, "vt_OfficeAuthor", "Author", "Author", 180, C::ccOthers},
    {32, "vt_OfficeLastSaveDate", "Last Save Date", "Last Save Date", 100, C::ccOthers},
    {33, "vt_SizeChange", "Growth", "Growth", 90, C::ccOthers},
    {34, "vt_SizeChangePercent", "% Growth", "% Growth", 90, C::ccOthers},
    {35, "vt_SizeChangeLastWeek", "Growth last Week", "Growth last Week", 90, C::ccOthers},
    {36, "vt_SizeChangeLastMonth", "Growth last Month", "Growth last Month", 90, C::ccOthers},
    {37, "vt_PathLength", "Path Length", "Path Length", 100, C::ccOthers},
    {38, "vt_SHA256", "SHA256 Checksum", "SHA256 Checksum", 180, C::ccChecksum},
    {39, "vt_InheritPermissions", "Inherited Permissions", "Inherited Permissions", 400,
     C::ccPermissions},
    {40, "vt_OwnPermissions", "Own Permissions", "Own Permissions", 300, C::ccPermissions},
    {41, "vt_LinkTarget", "Link Target", "Link Target", 280, C::ccOthers},
    {42, "vt_FilesChange", "Files Increase", "Files Increase", 55, C::ccOthers},
    {43, "vt_FRN", "File Reference Number", "File Reference Number", 150, C::ccOthers},
    {44, "vt_UserQuotaUsage", "Quota Usage", "Quota Usage", 150, C::ccOthers},
    {45, "vt_UserQuotaLimit", "Quota Limit", "Quota Limit", 150, C::ccOthers},
    {46, "vt_LongHintText", "Long Hint", "Long Hint", 150, C::ccOthers},
    {47, "vt_Cost", "Cost (Allocated)", "Cost (Allocated)", 100, C::ccOthers},
    {48, "vt_Description", "Description", "Description", 150, C::ccOthers},
    {49, "vt_OwnerSID", "Owner SID", "Owner SID", 150, C::ccOthers},
    {50, "vt_EffectiveFullPath", "Effective Path", "Effective Path", 150, C::ccOthers},
    {51, "vt_DirLevelAbsolute", "Dir Level", "Dir Level", 150, C::ccOthers},
    {52, "vt_MatchReason", "Match reason", "Match reason", 150, C::ccOthers},
    {53, "vt_NameWithoutExtension", "Name without Extension", "Name without Extension", 150,
     C::ccOthers},
    {54, "vt_VersionCount", "Number of Versions", "Number of Versions", 150, C::ccOthers},
    {55, "vt_ProtocolPrefix", "Protocol prefix", "Protocol prefix", 150, C::ccOthers},
    {56, "vt_LocalPathOnRemoteSystem", "Local path on remote system", "Local path on remote system",
     150, C::ccOthers},
    {57, "vt_FullPath", "Path (encoded)", "Path (encoded)", 280, C::ccOthers},
    {58, "vt_PathWithoutName", "Folder Path (encoded)", "Folder Path (encoded)", 280, C::ccOthers},
    {59, "vt_ErrorCode", "Error Code", "Error Code", 55, C::ccOthers},
    {60, "vt_ObjectID", "Object ID", "Object ID", 150, C::ccOthers},
    {61, "vt_ImageIndex", "Image Index", "Image Index", 150, C::ccOthers},
    {62, "vt_PathDelimiter", "Path Delimiter", "Path Delimiter", 150, C::ccOthers},
    {63, "vt_GroupID", "Group ID", "Group ID", 150, C::ccOthers},
    {64, "vt_NameLength", "Name length", "Name length", 150, C::ccOthers},
    {65, "vt_SimilarFilename", "Similar Filename", "Similar Filename", 150, C::ccOthers},
};

// Walks kExpected and asks both helpers about each row: TMetaDataHelper by view type and
// TMetaDataColumnHelper by column id. A new column needs a row in the table, and changing a
// caption, width or category means changing the row with it.
TEST(MetaDataColumns, EveryOwnColumnHasItsOrdinalNameCaptionsWidthAndCategory) {
  // The table has 66 rows, ordinals 0 to 65. A column added to the enumeration without a row here
  // makes the counts differ, and the fatal assertion ends the test before the loop can give a
  // partial result.
  ASSERT_EQ(std::size(kExpected), cViewTypeCount);
  for (const TExpectedColumn& e : kExpected) {
    const auto viewType = static_cast<TViewType>(e.Ordinal);
    EXPECT_EQ(EnumIdentifier(viewType), e.Name);
    EXPECT_EQ(TMetaDataHelper::GetCaption(viewType), e.Caption) << e.Name;
    EXPECT_EQ(TMetaDataHelper::GetCaption(viewType, true), e.LongCaption) << e.Name;
    // The parentheses around the braced id are needed: the preprocessor does not treat braces as
    // grouping, so the comma inside would otherwise split it into two macro arguments.
    EXPECT_EQ(MetaDataColumn(viewType), (TShellColumnId{cMetaDataFormatId, e.Ordinal}));
    // The way back from the id to the view type. Together with the line before it, this shows that
    // the conversion loses nothing for an own column.
    EXPECT_EQ(TMetaDataColumnHelper::GetMetaData(MetaDataColumn(viewType)), viewType);
    const TViewTypeInfo& info = TMetaDataHelper::GetInfo(viewType);
    // The entry names the view type it describes. If an entry were inserted or dropped in the
    // middle of the info data, this would show the shift even where neighbouring widths and
    // categories happen to be equal.
    EXPECT_EQ(info.ViewType, viewType);
    EXPECT_EQ(info.Width, e.Width) << e.Name;
    // A floor that holds whatever the table says: lowering an expected width together with the
    // real one still fails here once it goes below 20.
    EXPECT_GE(info.Width, 20) << e.Name;
    EXPECT_EQ(info.Category, e.Category) << e.Name;
    EXPECT_EQ(TMetaDataColumnHelper::GetCategory(MetaDataColumn(viewType)), e.Category);
    // The description is the short caption, not the long one: vt_Allocated gives "Allocated" and
    // not "Allocated Space".
    EXPECT_EQ(TMetaDataColumnHelper::GetDescription(MetaDataColumn(viewType)), e.Caption);
  }
  // 66 is one past the last ordinal, 65. A number outside the vocabulary has to raise the
  // exception instead of giving an empty or neighbouring caption.
  EXPECT_THROW(TMetaDataHelper::GetCaption(static_cast<TViewType>(66)), EUnknownEnumException);
}

// Compares two separately declared sets of constants, ViewType of the foundation layer and
// TViewType of the model. Nothing but equal numbers ties them together, so renumbering a column on
// one side alone would make the lower layer answer for a different column. Each pair has its own
// line, so a failure points at the column concerned.
TEST(MetaDataColumns, OwnColumnNumbersOfTheLowerLayersAgree) {
  // foundation/IOFileInfo.h numbers the columns it answers itself.
  EXPECT_EQ(ViewType::vt_Name, static_cast<uint32_t>(V::vt_Name));
  EXPECT_EQ(ViewType::vt_DisplayPath, static_cast<uint32_t>(V::vt_DisplayPath));
  EXPECT_EQ(ViewType::vt_Size, static_cast<uint32_t>(V::vt_Size));
  EXPECT_EQ(ViewType::vt_Allocated, static_cast<uint32_t>(V::vt_Allocated));
  EXPECT_EQ(ViewType::vt_Wasted, static_cast<uint32_t>(V::vt_Wasted));
  EXPECT_EQ(ViewType::vt_CDSize, static_cast<uint32_t>(V::vt_CDSize));
  EXPECT_EQ(ViewType::vt_Files, static_cast<uint32_t>(V::vt_Files));
  EXPECT_EQ(ViewType::vt_LastChange, static_cast<uint32_t>(V::vt_LastChange));
  EXPECT_EQ(ViewType::vt_LastAccess, static_cast<uint32_t>(V::vt_LastAccess));
  EXPECT_EQ(ViewType::vt_CreationDate, static_cast<uint32_t>(V::vt_CreationDate));
  EXPECT_EQ(ViewType::vt_Owner, static_cast<uint32_t>(V::vt_Owner));
  EXPECT_EQ(ViewType::vt_Attributes, static_cast<uint32_t>(V::vt_Attributes));
  EXPECT_EQ(ViewType::vt_FileType, static_cast<uint32_t>(V::vt_FileType));
  EXPECT_EQ(ViewType::vt_Extension, static_cast<uint32_t>(V::vt_Extension));
  EXPECT_EQ(ViewType::vt_DisplayPathWithoutName,
            static_cast<uint32_t>(V::vt_DisplayPathWithoutName));
  EXPECT_EQ(ViewType::vt_CompressionRate, static_cast<uint32_t>(V::vt_CompressionRate));
  EXPECT_EQ(ViewType::vt_Permissions, static_cast<uint32_t>(V::vt_Permissions));
  EXPECT_EQ(ViewType::vt_AverageFileSize, static_cast<uint32_t>(V::vt_AverageFileSize));
  EXPECT_EQ(ViewType::vt_Version, static_cast<uint32_t>(V::vt_Version));
  EXPECT_EQ(ViewType::vt_Error, static_cast<uint32_t>(V::vt_Error));
  EXPECT_EQ(ViewType::vt_Hardlinks, static_cast<uint32_t>(V::vt_Hardlinks));
  EXPECT_EQ(ViewType::vt_ADS, static_cast<uint32_t>(V::vt_ADS));
  EXPECT_EQ(ViewType::vt_MD5, static_cast<uint32_t>(V::vt_MD5));
  EXPECT_EQ(ViewType::vt_UserFullName, static_cast<uint32_t>(V::vt_UserFullName));
  EXPECT_EQ(ViewType::vt_UserComment, static_cast<uint32_t>(V::vt_UserComment));
  EXPECT_EQ(ViewType::vt_OfficeAuthor, static_cast<uint32_t>(V::vt_OfficeAuthor));
  EXPECT_EQ(ViewType::vt_OfficeLastSaveDate, static_cast<uint32_t>(V::vt_OfficeLastSaveDate));
  EXPECT_EQ(ViewType::vt_SizeChange, static_cast<uint32_t>(V::vt_SizeChange));
  EXPECT_EQ(ViewType::vt_SizeChangeLastWeek, static_cast<uint32_t>(V::vt_SizeChangeLastWeek));
  EXPECT_EQ(ViewType::vt_SizeChangeLastMonth, static_cast<uint32_t>(V::vt_SizeChangeLastMonth));
  EXPECT_EQ(ViewType::vt_PathLength, static_cast<uint32_t>(V::vt_PathLength));
  EXPECT_EQ(ViewType::vt_SHA256, static_cast<uint32_t>(V::vt_SHA256));
  EXPECT_EQ(ViewType::vt_InheritPermissions, static_cast<uint32_t>(V::vt_InheritPermissions));
  EXPECT_EQ(ViewType::vt_OwnPermissions, static_cast<uint32_t>(V::vt_OwnPermissions));
  EXPECT_EQ(ViewType::vt_LinkTarget, static_cast<uint32_t>(V::vt_LinkTarget));
  EXPECT_EQ(ViewType::vt_FRN, static_cast<uint32_t>(V::vt_FRN));
  EXPECT_EQ(ViewType::vt_Description, static_cast<uint32_t>(V::vt_Description));
  EXPECT_EQ(ViewType::vt_OwnerSID, static_cast<uint32_t>(V::vt_OwnerSID));
  EXPECT_EQ(ViewType::vt_EffectiveFullPath, static_cast<uint32_t>(V::vt_EffectiveFullPath));
  EXPECT_EQ(ViewType::vt_DirLevelAbsolute, static_cast<uint32_t>(V::vt_DirLevelAbsolute));
  EXPECT_EQ(ViewType::vt_NameWithoutExtension, static_cast<uint32_t>(V::vt_NameWithoutExtension));
  EXPECT_EQ(ViewType::vt_PathWithoutName, static_cast<uint32_t>(V::vt_PathWithoutName));
  EXPECT_EQ(ViewType::vt_ErrorCode, static_cast<uint32_t>(V::vt_ErrorCode));
  EXPECT_EQ(ViewType::vt_ImageIndex, static_cast<uint32_t>(V::vt_ImageIndex));
  EXPECT_EQ(ViewType::vt_PathDelimiter, static_cast<uint32_t>(V::vt_PathDelimiter));
  // A checksum column also selects the algorithm, so the view type has to translate to the
  // matching hash type.
  EXPECT_EQ(THashUtils::ViewTypeToHashType(V::vt_SHA256), THashType::ht_sha256);
  // A column that is no checksum must throw; a silent default would compute some hash for a column
  // such as Size.
  EXPECT_THROW(THashUtils::ViewTypeToHashType(V::vt_Size), EUnknownEnumException);
  // 19 is the ordinal of vt_DirLevel in kExpected, which is not among the pairs above. The literal
  // ties this separate constant to the stored numbering.
  EXPECT_EQ(cDirLevelColumnNumber, 19u);
  // The same column as ViewType::vt_Allocated above, held here under a second constant that has to
  // keep the number 3 too.
  EXPECT_EQ(cAllocatedColumnNumber, 3u);
}

// Samples the three alignments: ratios are centred, sizes are right aligned and dates are left
// aligned. kExpected has no alignment field, so these values are pinned here.
TEST(MetaDataColumns, LayoutAlignments) {
  EXPECT_EQ(TMetaDataHelper::GetInfo(V::vt_Percent).Alignment, TAlignment::taCenter);
  EXPECT_EQ(TMetaDataHelper::GetInfo(V::vt_CompressionRate).Alignment, TAlignment::taCenter);
  EXPECT_EQ(TMetaDataHelper::GetInfo(V::vt_Size).Alignment, TAlignment::taRightJustify);
  EXPECT_EQ(TMetaDataHelper::GetInfo(V::vt_LastChange).Alignment, TAlignment::taLeftJustify);
  // 500 is the largest width in kExpected; the next largest is 400, for vt_InheritPermissions.
  EXPECT_EQ(TMetaDataHelper::GetInfo(V::vt_Permissions).Width, 500);
}

// GetColumnInfo has to describe columns of three origins: own columns with a TViewType, fixed
// columns such as ChildCountColumn that have none, and system properties such as the free space of
// a volume.
TEST(MetaDataColumns, ColumnInfoOfOwnFixedAndOtherColumns) {
  const struct {
    TShellColumnId Column;
    // A negative value means that the width is not compared, as in the volume row, where just the
    // alignment and the title are checked.
    int32_t Width;
    TAlignment Alignment;
  } cases[] = {
      {MetaDataColumn(V::vt_Permissions), 500, TAlignment::taLeftJustify},
      {MetaDataColumn(V::vt_Percent), 85, TAlignment::taCenter},
      {ChildCountColumn, 55, TAlignment::taRightJustify},
      {UserGroupColumn, 160, TAlignment::taLeftJustify},
      {PermissionAddedColumn, 180, TAlignment::taLeftJustify},
      {InheritanceColumn, 80, TAlignment::taLeftJustify},
      // No provider is registered for the volume family: the property table
      // describes it, and the free space is right aligned.
      {VolumeFreeSpaceColumn, -1, TAlignment::taRightJustify},
  };
  for (const auto& c : cases) {
    TColumnInfo info = TMetaDataColumnHelper::GetColumnInfo(c.Column);
    // Adds the canonical name to the failure messages of this pass, since the rows carry no label
    // of their own.
    SCOPED_TRACE(TMetaDataColumnHelper::GetCanonicalName(c.Column));
    if (c.Width >= 0) {
      EXPECT_EQ(info.fWidth, c.Width);
    }
    EXPECT_EQ(info.fAlignment, c.Alignment);
    // Asks for some title without fixing its text, so the check fits system properties as well as
    // own columns.
    EXPECT_FALSE(info.fTitle.empty());
  }
  // Repeats the lower bound of 20 for the 66 own columns, this time through GetColumnInfo. A width
  // lost on the way from TViewTypeInfo to TColumnInfo would show here.
  for (uint32_t i = 0; i < cViewTypeCount; ++i)
    EXPECT_GE(TMetaDataColumnHelper::GetColumnInfo(MetaDataColumn(static_cast<V>(i))).fWidth, 20);
}

// Turns each own column into its canonical name and parses that name again. A name that led to a
// different column would change the meaning of whatever was written with it, so the one exception,
// vt_FullPath, is spelled out.
TEST(MetaDataColumns, CanonicalNamesOfOwnColumnsParseBack) {
  for (uint32_t i = 0; i < cViewTypeCount; ++i) {
    const TShellColumnId column = MetaDataColumn(static_cast<TViewType>(i));
    const std::string name = TMetaDataColumnHelper::GetCanonicalName(column);
    const std::optional<TShellColumnId> back = TMetaDataColumnHelper::FromCanonicalName(name);
    // Fatal on purpose: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(back.has_value()) << name;
    // The name of ordinal 57 is parsed without regard to case and so meets the name that belongs
    // to ordinal 1. A name written for vt_FullPath therefore comes back as vt_DisplayPath, and
    // code that has to keep the two apart cannot rely on the canonical name.
    if (static_cast<TViewType>(i) == V::vt_FullPath)
      EXPECT_EQ(*back, MetaDataColumn(V::vt_DisplayPath)); // "FullPath" is "Fullpath"
    else
      EXPECT_EQ(*back, column) << name;
  }
  // The canonical name is the identifier without vt_, not the caption, which for this column is "%
  // Growth".
  EXPECT_EQ(TMetaDataColumnHelper::GetCanonicalName(MetaDataColumn(V::vt_SizeChangePercent)),
            "SizeChangePercent");
}

// Lists the spellings the parser accepts: any letter case, surrounding quotes, long captions, and
// system or Vell names with or without their prefix. Where a system property has an own column,
// the own column is the answer: "System.FileCount" gives vt_Files. "System.Keywords" has none and
// stays a system id.
TEST(MetaDataColumns, NamesParseToColumns) {
  const struct {
    std::string Name;
    TShellColumnId Column;
  } cases[] = {
      {"Fullpath", MetaDataColumn(V::vt_DisplayPath)},
      {"fullpath", MetaDataColumn(V::vt_DisplayPath)},
      {"\"DisplayPath\"", MetaDataColumn(V::vt_DisplayPath)},
      {"Real Size", MetaDataColumn(V::vt_Size)},
      {"Size", MetaDataColumn(V::vt_Size)}, // the own column wins over System.Size
      {"System.FileCount", MetaDataColumn(V::vt_Files)},
      {"ChildCount", ChildCountColumn},
      {"Vell.ChildCount", ChildCountColumn},
      {"Vell.ItemCount", ItemCountColumn},
      {"itemcount", ItemCountColumn},
      {"File Content", TPatternTargetHelper::ToShellColumnId(TPatternTarget::ptaFileContent)},
      {"System.Document.DateSaved", MetaDataColumn(V::vt_OfficeLastSaveDate)},
      {"Document.DateSaved", MetaDataColumn(V::vt_OfficeLastSaveDate)},
      {"System.Keywords", TShellColumns::Keywords()},
      {"Keywords", TShellColumns::Keywords()},
  };
  for (const auto& c : cases) {
    const std::optional<TShellColumnId> column = TMetaDataColumnHelper::FromCanonicalName(c.Name);
    // Stops before the dereference below. Because it is fatal, the rows after a name that does not
    // parse are not tried in that run.
    ASSERT_TRUE(column.has_value()) << c.Name;
    EXPECT_EQ(*column, c.Column) << c.Name;
  }
  // An unknown name is an ordinary outcome and gives an empty optional, not an exception, so
  // callers have to test the result before using it.
  EXPECT_FALSE(TMetaDataColumnHelper::FromCanonicalName("No such column").has_value());
  EXPECT_FALSE(TMetaDataHelper::TryFromName("").has_value());
}

// Fixed columns and pattern targets have no TViewType, so kExpected cannot cover them and their
// texts are pinned here.
TEST(MetaDataColumns, FixedColumnsHaveTheirCanonicalNamesAndCaptions) {
  // The canonical name carries the Vell prefix, although the parser also takes the bare
  // "ChildCount". A column of a pattern target, further down, has no prefix at all.
  EXPECT_EQ(TMetaDataColumnHelper::GetCanonicalName(ChildCountColumn), "Vell.ChildCount");
  EXPECT_EQ(TMetaDataColumnHelper::GetCanonicalName(ItemCountColumn), "Vell.ItemCount");
  EXPECT_EQ(TMetaDataColumnHelper::GetCanonicalName(
                TPatternTargetHelper::ToShellColumnId(TPatternTarget::ptaFolderName)),
            "FolderName");
  // The description is a caption of its own and cannot be derived from the canonical name: "Child
  // item count" belongs to "Vell.ChildCount".
  EXPECT_EQ(TMetaDataColumnHelper::GetDescription(ChildCountColumn), "Child item count");
  EXPECT_EQ(TMetaDataColumnHelper::GetDescription(ItemCountColumn), "Items total");
  EXPECT_EQ(TMetaDataColumnHelper::GetDescription(UserGroupColumn), "User/Group");
  EXPECT_EQ(TMetaDataColumnHelper::GetCategory(ItemCountColumn), C::ccCommon);
  EXPECT_EQ(TMetaDataColumnHelper::GetCategory(
                TPatternTargetHelper::ToShellColumnId(TPatternTarget::ptaFileType)),
            C::ccCommon);
  // A system property without an own column still gets a category, namely ccOthers.
  EXPECT_EQ(TMetaDataColumnHelper::GetCategory(TShellColumns::Keywords()), C::ccOthers);
  EXPECT_EQ(CategoryCaption(C::ccDateAndTime), "Date and Time");
}

// Own columns and system properties are linked in both directions, but not completely: vt_Percent
// has no system counterpart and Keywords has no own column. Each direction reports the gap in its
// own way, with a default id or with an empty optional.
TEST(MetaDataColumns, SystemColumnsMapBothWays) {
  EXPECT_EQ(TMetaDataHelper::ToShellColumnId(V::vt_Size), TShellColumns::Size());
  // No counterpart is expressed by a default-constructed id, so the result has to be compared with
  // TShellColumnId{} before it is used as a column.
  EXPECT_EQ(TMetaDataHelper::ToShellColumnId(V::vt_Percent), TShellColumnId{});
  EXPECT_EQ(TMetaDataHelper::TryFromShellColumnId(TShellColumns::Path()), V::vt_DisplayPath);
  // The parent folder belongs to the display form of the path, ordinal 16, and not to
  // vt_PathWithoutName, ordinal 58.
  EXPECT_EQ(TMetaDataHelper::TryFromShellColumnId(TShellColumns::ParentFolder()),
            V::vt_DisplayPathWithoutName);
  EXPECT_EQ(TMetaDataHelper::TryFromShellColumnId(TShellColumns::SaveTime()),
            V::vt_OfficeLastSaveDate);
  EXPECT_FALSE(TMetaDataHelper::TryFromShellColumnId(TShellColumns::Keywords()).has_value());
  // The default id must not lead to a view type. Own columns without a counterpart yield this id,
  // so a match here would turn them into some unrelated column.
  EXPECT_FALSE(TMetaDataHelper::TryFromShellColumnId(TShellColumnId{}).has_value());
  // Normalize replaces an own column by its system counterpart.
  EXPECT_EQ(TMetaDataColumnHelper::Normalize(MetaDataColumn(V::vt_LastChange)),
            TShellColumns::WriteTime());
  // An own column without a counterpart is not passed through: it becomes the default id, and the
  // information which column it was is gone.
  EXPECT_EQ(TMetaDataColumnHelper::Normalize(MetaDataColumn(V::vt_Wasted)), TShellColumnId{});
  // An id that is already a system property comes back unchanged.
  EXPECT_EQ(TMetaDataColumnHelper::Normalize(TShellColumns::Keywords()), TShellColumns::Keywords());
}

// Covers two translations used for searching: from a column to the pattern target it is matched
// against, and from a column to the name of a search field. They treat unsuitable columns
// differently, as the first throws and the second answers "unknown".
TEST(MetaDataColumns, PatternTargetsAndSearchFields) {
  EXPECT_EQ(TMetaDataColumnHelper::ToPatternTarget(MetaDataColumn(V::vt_DisplayPath)),
            TPatternTarget::ptaFullPath);
  EXPECT_EQ(TMetaDataColumnHelper::ToPatternTarget(MetaDataColumn(V::vt_Name)),
            TPatternTarget::ptaObjectName);
  EXPECT_EQ(TMetaDataColumnHelper::ToPatternTarget(
                TPatternTargetHelper::ToShellColumnId(TPatternTarget::ptaFileContent)),
            TPatternTarget::ptaFileContent);
  // Size has no pattern target. The exception type here is EUnknownValueException, whereas the
  // opposite direction below raises EUnknownEnumException, so a handler for one does not
  // necessarily cover the other.
  EXPECT_THROW(TMetaDataColumnHelper::ToPatternTarget(MetaDataColumn(V::vt_Size)),
               EUnknownValueException);
  // Written as try and catch because the text of the message is checked too, which EXPECT_THROW
  // cannot do.
  try {
    TPatternTargetHelper::ToShellColumnId(static_cast<TPatternTarget>(10));
    // Reached when the call returns normally; without this line a missing exception would let the
    // test pass.
    ADD_FAILURE() << "no error";
  } catch (const EUnknownEnumException& error) {
    // The message contains the numeric value, 10, because a number outside the enumeration has no
    // name to print.
    EXPECT_STREQ(error.what(), "TPatternTarget 10 cannot be converted to TMetaData");
  }
  EXPECT_EQ(TPatternTargetHelper::TryFromCaption("Folder Name"), TPatternTarget::ptaFolderName);
  // Captions of pattern targets are matched with their letter case, unlike the names given to
  // FromCanonicalName, where "fullpath" is accepted.
  EXPECT_FALSE(TPatternTargetHelper::TryFromCaption("folder name").has_value());

  const struct {
    TShellColumnId Column;
    // Several columns may share a field: vt_PathWithoutName and the target for any parent folder
    // both give "parentlink". The field name therefore does not lead back to one column.
    std::string Field;
  } fields[] = {
      {MetaDataColumn(V::vt_Name), "filename"},
      {MetaDataColumn(V::vt_PathWithoutName), "parentlink"},
      {MetaDataColumn(V::vt_Extension), "filetype"},
      {MetaDataColumn(V::vt_OfficeAuthor), "CreatedBy"},
      {MetaDataColumn(V::vt_LastAccess), "DisplayDate"},
      {MetaDataColumn(V::vt_Wasted), "unknown"},
      {TPatternTargetHelper::ToShellColumnId(TPatternTarget::ptaFileContentCaseInsensitive),
       "body"},
      {TPatternTargetHelper::ToShellColumnId(TPatternTarget::ptaAnyParentFolderName), "parentlink"},
      {TShellColumns::LastSavedBy(), "LastModifiedBy"},
      {TShellColumns::Photo_DateTaken(), "ImageDateCreated"},
      {ChildCountColumn, "unknown"},
  };
  for (const auto& f : fields)
    EXPECT_EQ(TMetaDataColumnHelper::ToSearchFieldName(f.Column), f.Field) << f.Field;
}

TEST(MetaDataColumns, ViewTypeSetsAcceptOnlyOwnColumnsUpTo71) {
  // The members have the ordinals 2 and 65. The second does not fit into a single 64-bit word, so
  // a set held in one word would lose it or confuse it with ordinal 1.
  const TViewTypeSet set{V::vt_Size, V::vt_SimilarFilename};
  EXPECT_TRUE(TMetaDataColumnHelper::InMetaDataSet(MetaDataColumn(V::vt_Size), set));
  EXPECT_TRUE(TMetaDataColumnHelper::InMetaDataSet(MetaDataColumn(V::vt_SimilarFilename), set));
  EXPECT_FALSE(TMetaDataColumnHelper::InMetaDataSet(MetaDataColumn(V::vt_Name), set));
  // The number 2 is that of vt_Size, but under a different format id. Membership depends on both
  // parts of the id.
  EXPECT_FALSE(TMetaDataColumnHelper::InMetaDataSet(TShellColumnId{RootColumnFormatId, 2}, set));
  // 258 is 256 + 2. If the number were cut to one byte before the lookup, it would become 2 and
  // pass as vt_Size, so the range has to be checked on the full value.
  EXPECT_FALSE(TMetaDataColumnHelper::InMetaDataSet(TShellColumnId{cMetaDataFormatId, 258}, set));
  // The fixed set contains the increase in files, ordinal 42, but not the plain count vt_Files,
  // ordinal 7.
  EXPECT_TRUE(TMetaDataColumnHelper::InFixedMetaDataSet(MetaDataColumn(V::vt_FilesChange)));
  EXPECT_FALSE(TMetaDataColumnHelper::InFixedMetaDataSet(MetaDataColumn(V::vt_Files)));
  // Within the own format 33 would be vt_SizeChange; under ExtraColumnFormatId the number has no
  // such meaning.
  EXPECT_FALSE(TMetaDataColumnHelper::InFixedMetaDataSet(TShellColumnId{ExtraColumnFormatId, 33}));
}

TEST(MetaDataColumns, ArraysWithoutAndDistinct) {
  const TShellColumnId size = MetaDataColumn(V::vt_Size);
  const TShellColumnId name = MetaDataColumn(V::vt_Name);
  const TShellColumnId owner = MetaDataColumn(V::vt_Owner);
  // Distinct does two things: it drops the default id and keeps the first occurrence of each
  // column in its original place. The second size disappears, which leaves size and name.
  EXPECT_EQ(TMetaDataArrayHelper::Distinct({size, TShellColumnId{}, name, size}),
            (TMetaDataArray{size, name}));
  // Without removes just the listed columns. The order and the repeated owner stay, so it is no
  // substitute for Distinct.
  EXPECT_EQ(TMetaDataArrayHelper::Without({owner, size, name, owner}, {size}),
            (TMetaDataArray{owner, name, owner}));
  EXPECT_TRUE(TMetaDataArrayHelper::IsEmpty({}));
  EXPECT_TRUE(TMetaDataColumnHelper::IsContainedIn(name, {size, name}));
}

// Pins the hash to an exact algorithm and byte layout instead of merely asking for a well-spread
// result. Another field order, seed or byte order would change the values and fail here.
TEST(MetaDataColumns, HashIsLookup3OfTheIdsBytes) {
  // The published test vectors of lookup3.
  EXPECT_EQ(detail::HashLittle("", 0, 0), 0xDEADBEEFu);
  // 30 counts the characters without the terminating zero. The length exceeds the 12-byte block of
  // lookup3, so the block loop runs twice and leaves a tail of 6 bytes: 30, 18, 6.
  EXPECT_EQ(detail::HashLittle("Four score and seven years ago", 30, 0), 0x17770551u);
  // Same text, but with 1 as the start value. The different result proves that the third argument
  // enters the hash.
  EXPECT_EQ(detail::HashLittle("Four score and seven years ago", 30, 1), 0xCD628161u);
  // The id's 20 bytes in their binary (little-endian) form.
  const TShellColumnId column{TGuid{"{04030201-0605-0807-090A-0B0C0D0E0F10}"}, 0x14131211u};
  // 16 bytes of GUID followed by 4 bytes of property number.
  uint8_t bytes[20];
  // Builds 1, 2, 3 up to 20. The first three GUID groups are numbers and are stored lowest byte
  // first, so 04030201 becomes 01 02 03 04; the last eight bytes keep their written order. The
  // property number 0x14131211 ends the sequence as 11 12 13 14 in hex.
  for (int i = 0; i < 20; ++i)
    bytes[i] = static_cast<uint8_t>(i + 1);
  // The expected value hashes a hand-built array with start value 0, so it does not depend on how
  // TShellColumnId lies in memory.
  EXPECT_EQ(TShellColumnIdHash::Hash(column), detail::HashLittle(bytes, 20, 0));
  // Every own column hashes apart.
  std::unordered_set<TShellColumnId, TShellColumnIdHash> columns;
  for (uint32_t i = 0; i < cViewTypeCount; ++i)
    columns.insert(MetaDataColumn(static_cast<TViewType>(i)));
  EXPECT_EQ(columns.size(), cViewTypeCount);
}

} // namespace
} // namespace norvane
