// Column info of the run-time column families: titles from the columns
// mapper and the file-age classes, the root columns, the relative-view test,
// the file-group validator and the registration by format id.
#include "model/metadata/ColumnInfoProvider.h"

#include "foundation/ItemModelTypes.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "settings/ModelCollections.h"
#include "shell/ShellTypes.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace norvane {
namespace {

TShellColumnId OwnColumn(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}
const TGuid cRootFormat{"{EE078ABB-E874-41A0-8C36-0A0B1F756184}"};
const TGuid cVolumeFormat{"{9B174B35-40FF-11D2-A27E-00C04FC30871}"};

class ColumnInfoProviderTest : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so names and indexes added to the mapper in one
  // test are not seen by another.
  std::shared_ptr<TColumnsMapper> fMapper = std::make_shared<TColumnsMapper>();
};

TEST_F(ColumnInfoProviderTest, ExtensionColumnIsTitledLikeAWildcardRightAligned85Wide) {
  // GetIndex adds the name and returns its index, which then serves as the property id of the
  // column. The provider must share this mapper, or it could not turn the id back into ".txt".
  const auto id = static_cast<uint32_t>(fMapper->GetIndex(".txt"));
  TExtensionColumInfoProvider provider(fMapper);
  TColumnInfo info;
  info.fVisibleByDefault = true; // reset by the provider
  provider.GetColumnInfo({ExtensionFormatId, id}, info);
  EXPECT_EQ(info.fTitle, "*.txt");
  EXPECT_EQ(info.fAlignment, TAlignment::taRightJustify);
  EXPECT_EQ(info.fWidth, 85);
  EXPECT_FALSE(info.fVisibleByDefault);
}

TEST_F(ColumnInfoProviderTest, MapperFamiliesTakeTheMappedNameAndRaiseForUnknownIds) {
  // Takes an index before the user name does, so a provider that ignored the id and used the first
  // entry would show the wrong title.
  fMapper->GetIndex("first");
  const auto id = static_cast<uint32_t>(fMapper->GetIndex("DOMAIN\\alice"));
  TUserColumInfoProvider users(fMapper);
  TColumnInfo info;
  users.GetColumnInfo({UserFormatId, id}, info);
  EXPECT_EQ(info.fTitle, "DOMAIN\\alice");
  EXPECT_EQ(info.fWidth, 85);
  // The mapper holds two names here and 77 is the index of neither. The id comes from outside, so
  // the provider raises instead of giving an empty title.
  EXPECT_THROW(users.GetColumnInfo({UserFormatId, 77}, info), EArgumentOutOfRangeException);
  TExtensionColumInfoProvider extensions(fMapper);
  EXPECT_THROW(extensions.GetColumnInfo({ExtensionFormatId, 77}, info),
               EArgumentOutOfRangeException);
}

TEST_F(ColumnInfoProviderTest, FileAgeColumnIsTitledWithTheLabelOfItsClass) {
  auto ages = std::make_shared<TFileAges>(true);
  TFileAgesColumInfoProvider provider(ages);
  TColumnInfo info;
  // The property id is an age, not the index of a class: 10 finds the class with label 2, and 1
  // below finds the one with label 0.
  provider.GetColumnInfo({FileAgesFormatId, 10}, info); // one week to one month
  EXPECT_EQ(info.fTitle, ages->GetLabel(2));
  // Guards the check above: if neighbouring classes had the same label, a wrong class would go
  // unnoticed.
  EXPECT_NE(info.fTitle, ages->GetLabel(1));
  EXPECT_EQ(info.fAlignment, TAlignment::taRightJustify);
  EXPECT_EQ(info.fWidth, 85);
  TColumnInfo first;
  TFileAgesColumInfoProvider::GetColumnInfoForFileAges({FileAgesFormatId, 1}, *ages, first);
  EXPECT_EQ(first.fTitle, ages->GetLabel(0));
  // Built with false, the list has no classes, so no age can find a label and the lookup raises.
  TFileAges empty(false);
  EXPECT_THROW(
      TFileAgesColumInfoProvider::GetColumnInfoForFileAges({FileAgesFormatId, 1}, empty, info),
      EArgumentOutOfRangeException);
}

TEST_F(ColumnInfoProviderTest, RootColumnsVolumeFreeSpaceCapacityAndOthers) {
  TRootColumnInfoProvider provider;
  TColumnInfo info;
  provider.GetColumnInfo({cRootFormat, 53}, info);
  EXPECT_EQ(info.fTitle, "Volume");
  EXPECT_EQ(info.fWidth, 150);
  EXPECT_EQ(info.fAlignment, TAlignment::taLeftJustify);

  // For these two ids the root format borrows title, width and alignment from the property system,
  // asking for the same id under the volume format.
  for (uint32_t pid : {2u, 3u}) {
    SCOPED_TRACE(pid);
    const TColumnInfo system =
        TVellShellColumnProvider::GetColumnInfoFromPropertySystem({cVolumeFormat, pid});
    // An empty system title would let the comparison below pass with nothing looked up, so the
    // test stops here in that case.
    ASSERT_FALSE(system.fTitle.empty());
    provider.GetColumnInfo({cRootFormat, pid}, info);
    EXPECT_EQ(info.fTitle, system.fTitle);
    EXPECT_EQ(info.fWidth, system.fWidth);
    EXPECT_EQ(info.fAlignment, system.fAlignment);
  }

  // The info still holds the non-empty title of the last round, so the provider has to clear it
  // for an id it does not know, besides setting the default width and alignment.
  provider.GetColumnInfo({cRootFormat, 1}, info);
  EXPECT_EQ(info.fTitle, "");
  EXPECT_EQ(info.fWidth, 85);
  EXPECT_EQ(info.fAlignment, TAlignment::taRightJustify);
}

TEST(ColumnInfoProviderRelativeTest, RelativeFormForSharesAndChangesOnly) {
  struct TCase {
    TShellColumnId Column;
    bool Expected;
  };
  // For file ages, extensions, groups and users the format id alone decides, whatever the property
  // id (0 and 12345 both pass). Columns of the own format are told apart by view type:
  // vt_SizeChange has a relative form, vt_FilesChange has none.
  const TCase cases[] = {
      {{FileAgesFormatId, 0}, true},
      {{FileAgesFormatId, 12345}, true},
      {{ExtensionFormatId, 3}, true},
      {{ExtensionGroupFormatId, 1}, true},
      {{UserFormatId, 9}, true},
      {OwnColumn(TViewType::vt_Percent), true},
      {OwnColumn(TViewType::vt_SizeChange), true},
      {OwnColumn(TViewType::vt_SizeChangePercent), true},
      {OwnColumn(TViewType::vt_SizeChangeLastWeek), true},
      {OwnColumn(TViewType::vt_SizeChangeLastMonth), true},
      {OwnColumn(TViewType::vt_Size), false},
      {OwnColumn(TViewType::vt_FilesChange), false},
      {{cRootFormat, 53}, false},
      {{cVolumeFormat, 2}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(TShellColumnIdText::KeyText(c.Column));
    EXPECT_EQ(TBaseColumInfoProvider::ShouldIncludeRelativeViewType(c.Column), c.Expected);
  }
}

TEST_F(ColumnInfoProviderTest, GroupValidatorAcceptsOnlyNamesOfExistingGroups) {
  auto groups = std::make_shared<TFileTypeGroups>();
  groups->AddGroup("Text", "*.txt", "", "");
  const auto text = static_cast<uint32_t>(fMapper->GetIndex("Text"));
  // The mapper knows this name but no group bears it. The validity checks below therefore depend
  // on the group list and not on the mapper.
  const auto other = static_cast<uint32_t>(fMapper->GetIndex("Gone"));
  TExtensionGroupColumInfoProvider validator(fMapper, groups);

  // SetValue takes the key text of a column and parses it into the element to validate; GetValue
  // turns that element back into the same text.
  validator.SetValue(TShellColumnIdText::KeyText({ExtensionGroupFormatId, text}));
  EXPECT_EQ(validator.GetValidatorElement(), (TShellColumnId{ExtensionGroupFormatId, text}));
  EXPECT_EQ(validator.GetValue(), TShellColumnIdText::KeyText({ExtensionGroupFormatId, text}));
  EXPECT_TRUE(validator.IsValid());
  validator.SetValidatorElement({ExtensionGroupFormatId, other});
  EXPECT_FALSE(validator.IsValid());

  EXPECT_THROW(validator.SetValue("no column"), EInvalidArgumentValue);
  // Text that cannot be parsed leaves the earlier element in place, here the one set directly
  // before the failed call.
  EXPECT_EQ(validator.GetValidatorElement(), (TShellColumnId{ExtensionGroupFormatId, other}));
  EXPECT_THROW(validator.ErrorMessage(), ENotImplemented);

  TColumnInfo info;
  // The title follows the column passed in, not the element kept for validation, which is still
  // the one named "Gone".
  validator.GetColumnInfo({ExtensionGroupFormatId, text}, info);
  EXPECT_EQ(info.fTitle, "Text");
}

TEST(ColumnInfoProviderRegistrationTest, EachFamilyResolvesUnderItsFormatId) {
  TVellGlobalContainer container;
  RegisterColumnInfoProviders(container);
  // Registrations have to be complete before Build, and the providers are resolved after it.
  container.Build();
  // The key is the format id as text with braces. The cast checks the concrete class, because all
  // families are resolved through the same interface.
  EXPECT_NE(std::dynamic_pointer_cast<TExtensionGroupColumInfoProvider>(
                container.Resolve<IColumnInfoProvider>("{F189D14F-88A2-4325-AD33-FBA873C2795E}")),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TExtensionColumInfoProvider>(
                container.Resolve<IColumnInfoProvider>("{80DF0A3B-763F-49EA-A557-9345F47F8BE5}")),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TUserColumInfoProvider>(
                container.Resolve<IColumnInfoProvider>("{7BB09F64-C4ED-4C9E-AADA-060502B15DB0}")),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TFileAgesColumInfoProvider>(
                container.Resolve<IColumnInfoProvider>("{8605E506-42F7-43B4-9756-B847997BD48C}")),
            nullptr);
  auto root = container.Resolve<IColumnInfoProvider>(cRootFormat.ToString());
  EXPECT_NE(std::dynamic_pointer_cast<TRootColumnInfoProvider>(root), nullptr);
  // A new provider per resolution: the group provider keeps the column it validates.
  EXPECT_NE(container.Resolve<IColumnInfoProvider>(ExtensionGroupFormatId.ToString()),
            container.Resolve<IColumnInfoProvider>(ExtensionGroupFormatId.ToString()));
  // Families without a provider fall back to the property table in the caller.
  EXPECT_FALSE(container.IsRegistered<IColumnInfoProvider>(cVolumeFormat.ToString()));
  // Resolving an unregistered format raises instead of returning null, so a caller that wants the
  // fallback has to ask IsRegistered first.
  EXPECT_THROW(container.Resolve<IColumnInfoProvider>(cVolumeFormat.ToString()), EResolveException);
}

} // namespace
} // namespace norvane
