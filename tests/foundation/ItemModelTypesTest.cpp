// Tests of the item model's value types that the settings hold: size
// formats, attribute letters, the recursion level's presets and merge, and
// the presenter ids with their persistent keys and captions.
#include "foundation/ItemModelTypes.h"

#include "foundation/Exceptions.h"

#include <gtest/gtest.h>
#include <string>

namespace norvane {
namespace {

using T = THierarchicalObjectType;

/// A view that shows no item in any state.
class TNoStatesView final : public IViewStateProvider {
public:
  // The Maximize test compares only the pointer held by the merged level, so no assertion depends
  // on the answer given here.
  bool HasViewState(IMetaDataFormatter&, TViewState) override { return false; }
};

TEST(ItemModelTypesTest, SizeFormatPresetsAndBytesWithoutDecimals) {
  // The default leaves the choice of unit open, shows no decimals and uses the iuSizeValues rule
  // for the unit text. Bytes() differs in both its fixed unit and its iuNoUnit rule.
  EXPECT_EQ(TSizeFormat::Default(),
            (TSizeFormat{TSizeUnit::suAuto, 0, TIncludeUnit::iuSizeValues}));
  EXPECT_EQ(TSizeFormat::Bytes(), (TSizeFormat{TSizeUnit::suByte, 0, TIncludeUnit::iuNoUnit}));
  struct TCase {
    TSizeUnit Unit;
    int32_t Decimals;
    int32_t Expected;
  };
  // Decimals make no sense for whole bytes, so Create turns the 3 requested for suByte into 0. The
  // other three units keep their request, including suAuto and suDefault, although those two name
  // no concrete unit.
  for (const TCase& c : {TCase{TSizeUnit::suByte, 3, 0}, TCase{TSizeUnit::suKilo, 3, 3},
                         TCase{TSizeUnit::suAuto, 1, 1}, TCase{TSizeUnit::suDefault, 2, 2}}) {
    TSizeFormat format = TSizeFormat::Create(c.Unit, c.Decimals, TIncludeUnit::iuAlways);
    // The unit's name is printed on failure because the loop runs the same assertion for four
    // units.
    EXPECT_EQ(format.Decimals, c.Expected) << EnumIdentifier(c.Unit);
    EXPECT_EQ(format.SizeUnit, c.Unit);
    EXPECT_EQ(format.IncludeUnit, TIncludeUnit::iuAlways);
  }
  // With only a unit given, Create falls back to 0 decimals and iuSizeValues, the same two values
  // that Default() holds.
  EXPECT_EQ(TSizeFormat::Create(TSizeUnit::suMega),
            (TSizeFormat{TSizeUnit::suMega, 0, TIncludeUnit::iuSizeValues}));
  EXPECT_EQ(EnumIdentifier(TSizeUnit::suDefault), "suDefault");
  // A number without an enumerator gives an empty text instead of an exception, so callers can
  // pass on a value cast from an integer.
  EXPECT_EQ(EnumIdentifier(static_cast<TSizeUnit>(7)), "");
}

TEST(ItemModelTypesTest, AttributeLettersInTheirWritingOrder) {
  struct TCase {
    TAttributes Attributes;
    const char* Letters;
  };
  // Letters follow a fixed writing order, not the order of the bits. In 0xDF37 twelve bits are set
  // and each gives one letter. cUnknownAttributes must give no letters, while 0xFFFFFFFF gives all
  // sixteen, so the two values cannot be the same.
  const TCase cases[] = {
      {0, ""},
      {cUnknownAttributes, ""},
      {0xDF37, "RHSDACQTOLEZ"},     // the "*" set
      {0x1 | 0x800 | 0x200, "RCQ"}, // C before Q although its bit is higher
      {0x400000 | 0x2000 | 0x100000 | 0x80000, "UPIM"},
      {0x40 | 0x80 | 0x10000, ""}, // bits without a letter
      {0xFFFFFFFF, "RHSDACQTOUPLEZIM"},
  };
  // The stream is switched to hex so that a failing mask can be compared directly with the table
  // above.
  for (const TCase& c : cases)
    EXPECT_EQ(TAttributesHelper::ToString(c.Attributes), c.Letters) << std::hex << c.Attributes;
}

TEST(ItemModelTypesTest, RecursionLevelPresets) {
  const TShellColumnId dirLevel = MetaDataColumn(cDirLevelColumnNumber);
  const TShellColumnId allocated = MetaDataColumn(cAllocatedColumnNumber);
  struct TCase {
    const char* Name;
    TRecursionLevel Level;
    THierarchicalObjectTypes Types;
    bool IsFull;
  };
  // The three presets share depth, filter column, mark state and flags; they differ only in their
  // object types, which therefore decide the expected IsFull.
  const TCase cases[] = {
      {"Unrestricted",
       TRecursionLevel::Unrestricted(),
       {T::htFolder, T::htFile, T::htFileCollection},
       true},
      {"Full", TRecursionLevel::Full(), {T::htFolder, T::htFileCollection}, true},
      {"AllFiles", TRecursionLevel::AllFiles(), {T::htFile}, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Level.MetaData, dirLevel) << c.Name;
    // Value is a floating-point number, and 2147483647 (2^31 - 1) is exactly representable in a
    // double, so the exact comparison holds.
    EXPECT_EQ(c.Level.Value, 2147483647.0) << c.Name;
    EXPECT_EQ(c.Level.HierarchicalObjectTypes, c.Types) << c.Name;
    // The filter column is the allocated size even though the level itself counts directory depth;
    // MetaData and FilterSmallerThanMetaData are independent columns.
    EXPECT_EQ(c.Level.FilterSmallerThanMetaData, allocated) << c.Name;
    EXPECT_EQ(c.Level.MarkState, TMarkState::ms_All) << c.Name;
    // Joining the flags with OR checks all three at once: the expression is false only if none of
    // them is set.
    EXPECT_FALSE(c.Level.IncludeExpandedOnly || c.Level.IncludeInitializedOnly ||
                 c.Level.FlatListOnly)
        << c.Name;
    // AllFiles has the same unlimited depth as the others and still is not full, because it lacks
    // folders and file collections. Files are not required: Full() leaves them out.
    EXPECT_EQ(c.Level.IsFull(), c.IsFull) << c.Name;
  }
  // The settings' final expand level: 50 MiB on the allocated column, folders
  // and file collections (bit mask 5).
  TRecursionLevel level =
      TRecursionLevel::Create(allocated, 52428800, false, {T::htFolder, T::htFileCollection});
  // Folders and file collections together occupy the bits 1 and 4. Reordering the enumeration
  // would change this number, and with it the meaning of any mask kept as a plain integer.
  EXPECT_EQ(level.HierarchicalObjectTypes.Bits(), 5u);
  // The types here are those of Full(), so only the column can make the result false: a size limit
  // of 52428800 must not be taken for a depth.
  EXPECT_FALSE(level.IsFull()) << "not the depth column";
  TRecursionLevel shallow = TRecursionLevel::Full();
  // 100 is the boundary itself. The comparison is strict, so exactly 100 levels still count as
  // limited.
  shallow.Value = 100;
  EXPECT_FALSE(shallow.IsFull()) << "IsFull needs more than 100 levels";
}

// Equality covers column, value, the expanded-only flag and the object types. Code that must
// notice a changed mark state or filter cannot rely on Equals.
TEST(ItemModelTypesTest, RecursionLevelEqualsComparesOnlyItsFourFields) {
  const TRecursionLevel base = TRecursionLevel::Full();
  TRecursionLevel other = base;
  // These three fields now differ from the base, and the levels must still be equal.
  other.MarkState = TMarkState::ms_Checked;
  other.FilterSmallerThan = 99;
  other.FlatListOnly = true;
  EXPECT_TRUE(base.Equals(other));
  // Each round changes a single field on a fresh copy, so a field dropped from Equals fails under
  // its own number instead of being covered by another difference.
  for (int field = 0; field < 4; ++field) {
    TRecursionLevel changed = base;
    if (field == 0)
      changed.MetaData.PropertyId = 4;
    if (field == 1)
      changed.Value = 5;
    if (field == 2)
      changed.IncludeExpandedOnly = true;
    if (field == 3)
      changed.HierarchicalObjectTypes = {T::htFile};
    EXPECT_FALSE(base.Equals(changed)) << field;
  }
}

TEST(ItemModelTypesTest, MaximizeWithMinimalKeepsTheLevelButTheSmallerMarkState) {
  // The level gets distinctive values in nearly every field, so that a field which Maximize
  // forgets to carry over shows up as a difference.
  TRecursionLevel level =
      TRecursionLevel::Create(MetaDataColumn(cAllocatedColumnNumber), 1000, true, {T::htFile});
  level.MarkState = TMarkState::ms_Selected;
  level.FilterSmallerThan = 4096;
  level.IncludeInitializedOnly = true;
  auto presenter = std::make_shared<TNoStatesView>();
  level.QueryablePresenter = presenter;

  // Merging with Minimal is tried from both sides because Maximize is a method of one operand; the
  // result must not depend on which one it is called on.
  for (bool minimalFirst : {false, true}) {
    TRecursionLevel merged = minimalFirst ? TRecursionLevel::Minimal().Maximize(level)
                                          : level.Maximize(TRecursionLevel::Minimal());
    EXPECT_EQ(merged.MetaData, level.MetaData) << minimalFirst;
    EXPECT_EQ(merged.Value, 1000);
    EXPECT_TRUE(merged.IncludeExpandedOnly);
    EXPECT_TRUE(merged.IncludeInitializedOnly);
    EXPECT_EQ(merged.HierarchicalObjectTypes, THierarchicalObjectTypes{T::htFile});
    EXPECT_EQ(merged.FilterSmallerThan, 4096);
    EXPECT_EQ(merged.FilterSmallerThanMetaData, level.FilterSmallerThanMetaData);
    // The presenter survives as the same shared object, whichever operand held it.
    EXPECT_EQ(merged.QueryablePresenter, presenter);
    EXPECT_FALSE(merged.FlatListOnly);
    // Mark states are merged by ordinal, with the smaller one winning. Changing the order of the
    // TMarkState values would therefore change the results of merges.
    EXPECT_EQ(merged.MarkState, TMarkState::ms_Selected) << "the smaller ordinal";
  }

  // This partner is a real level, not a neutral one, so the less restrictive side wins field by
  // field: Value rises from 1000 to 2147483647, true AND false gives false for the expanded-only
  // flag, and the filter limit drops from 4096 to 0.
  TRecursionLevel other = TRecursionLevel::AllFiles();
  TRecursionLevel merged = level.Maximize(other);
  EXPECT_EQ(merged.Value, 2147483647.0);
  EXPECT_FALSE(merged.IncludeExpandedOnly) << "restrictions are combined with AND";
  EXPECT_EQ(merged.MarkState, TMarkState::ms_All);
  EXPECT_EQ(merged.FilterSmallerThan, 0);
}

TEST(ItemModelTypesTest, PresenterKeysRoundTripAndIdsWithoutKeyUseTheirGuidText) {
  struct TCase {
    TPresenterID Id;
    const char* Key;
  };
  // The rows cover three kinds of id: those with a readable key, known ones stored as GUID text,
  // and an unknown GUID. The literal GUID for DupfilesList pins the id's value independently of
  // its constant. The last row is given in lower case and must come out in upper case.
  const TCase cases[] = {
      {TKnownPresenters::PieChart, "PieChart"},
      {TKnownPresenters::DetailsList, "DetailsList"},
      {TGuid("{6F0B4C34-7F6B-4678-B9B6-9B49DBE9E2E3}"), "DupfilesList"},
      {TKnownPresenters::ConfigureScans, "ConfigureScans"},
      {TKnownPresenters::Results, "{38C7C5B9-D07F-40D1-94DB-A2AD8F05E91E}"},
      {TKnownPresenters::BasicSearch, "{DD20B240-34EB-4383-BE9C-308469214818}"},
      {TGuid("{01234567-89ab-cdef-0123-456789abcdef}"), "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
  };
  for (const TCase& c : cases) {
    // Both directions are checked on each row, since a key that is written but not read back would
    // lose a stored view.
    EXPECT_EQ(TPresenterIDHelper::ToKeyString(c.Id), c.Key);
    EXPECT_EQ(TPresenterIDHelper::FromKeyString(c.Key), c.Id) << c.Key;
  }
  EXPECT_EQ(TPresenterIDHelper::FromKeyString("piechart"), TKnownPresenters::PieChart)
      << "keys are text keys: case does not matter";
  // The two readers differ in how they report failure: the Try form returns an empty result, while
  // FromKeyString raises EConvertError.
  EXPECT_FALSE(TPresenterIDHelper::TryFromKeyString("NoSuchView"));
  EXPECT_THROW(TPresenterIDHelper::FromKeyString(""), EConvertError);
}

TEST(ItemModelTypesTest, PresenterCaptionsAreTranslatedAndUnknownIdsRaise) {
  // The hook is process-wide and brackets each text it is handed. The result "[Folders] [Pie
  // Chart]" thus shows that the caption is built from two separately translated parts joined by a
  // space.
  SetTranslationHook([](std::string_view pText) { return "[" + std::string(pText) + "]"; });
  EXPECT_EQ(TPresenterIDHelper::ToCaption(TKnownPresenters::PieChart), "[Folders] [Pie Chart]");
  EXPECT_EQ(TPresenterIDHelper::ToCaption(TKnownPresenters::Results), "[Results]");
  // An empty hook switches translation off again. It has to come before the next check, which
  // expects the plain text, and it keeps the brackets out of later tests.
  SetTranslationHook({});
  EXPECT_EQ(TPresenterIDHelper::ToCaption(TGuid("{565E0BD2-A182-4FEB-A433-6901FAED4DC7}")),
            "Users Treemap Chart");
  // ConfigureScans has a persistent key but no caption, so a key alone does not mean that
  // ToCaption works. The second id is unknown altogether.
  for (const TPresenterID& id :
       {TKnownPresenters::ConfigureScans, TGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}")}) {
    // The exception is caught by hand because its text is checked too. ADD_FAILURE does not end
    // the test, so the second id is still tried if the first one raises nothing.
    try {
      TPresenterIDHelper::ToCaption(id);
      ADD_FAILURE() << "no caption expected";
    } catch (const ENotImplemented& error) {
      EXPECT_EQ(std::string(error.what()), id.ToString() + " is no known TPresenterID");
    }
  }
}

TEST(ItemModelTypesTest, EveryNamedPresenterHasTheKeyOfItsName) {
  // The names of the constants are the persistent keys, except for the two
  // views stored under their GUID text.
  const std::pair<TPresenterID, const char*> named[] = {
      {TKnownPresenters::Treemap, "Treemap"},
      {TKnownPresenters::ExtensionsBarChart, "ExtensionsBarChart"},
      {TKnownPresenters::ExtensionsMap, "ExtensionsMap"},
      {TKnownPresenters::UsersBarChart, "UsersBarChart"},
      {TKnownPresenters::UsersMap, "UsersMap"},
      {TKnownPresenters::AgeOfFilesChart, "AgeOfFilesChart"},
      {TKnownPresenters::HistoryChart, "HistoryChart"},
      {TKnownPresenters::ExtensionsPieChart, "ExtensionsPieChart"},
      {TKnownPresenters::UsersPieChart, "UsersPieChart"},
      {TKnownPresenters::SizeOfFilesChart, "SizeOfFilesChart"},
      {TKnownPresenters::TopFilesList, "TopFilesList"},
      {TKnownPresenters::Scantree, "Scantree"},
      {TKnownPresenters::ExtensionsList, "ExtensionsList"},
      {TKnownPresenters::UsersList, "UsersList"},
      {TKnownPresenters::ScansList, "ScansList"},
      {TKnownPresenters::OverviewPanel, "OverviewPanel"},
      {TKnownPresenters::DupfilesList, "DupfilesList"},
      {TKnownPresenters::SimilarFolders, "SimilarFolders"},
      {TKnownPresenters::SimilarFoldersTreemap, "SimilarFoldersTreemap"},
      {TKnownPresenters::StatusBar, "StatusBar"},
      {TKnownPresenters::ShellCombo, "ShellCombo"},
      {TKnownPresenters::BiggestSearch, "BiggestSearch"},
      {TKnownPresenters::OldestSearch, "OldestSearch"},
      {TKnownPresenters::TemporarySearch, "TemporarySearch"},
      {TKnownPresenters::InternetSearch, "InternetSearch"},
      {TKnownPresenters::DuplicatesSearch, "DuplicatesSearch"},
      {TKnownPresenters::UniqueSearch, "UniqueSearch"},
      {TKnownPresenters::CustomSearch, "CustomSearch"},
      {TKnownPresenters::JumpList, "JumpList"},
      {TKnownPresenters::PermissionChanges, "PermissionChanges"},
  };
  // ConfigureScans cannot join this table, since asking for its caption raises. A newly named
  // presenter has to be added here by hand; nothing ties the table to the list of constants.
  for (const auto& [id, key] : named) {
    EXPECT_EQ(TPresenterIDHelper::ToKeyString(id), key);
    EXPECT_FALSE(TPresenterIDHelper::ToCaption(id).empty()) << key;
  }
  // Captions are not derived from the constants' names, as "Drive List" for ScansList shows, so
  // they need their own checks.
  EXPECT_EQ(TPresenterIDHelper::ToCaption(TKnownPresenters::SimilarFoldersTreemap),
            "Similar folders Treemap Chart");
  EXPECT_EQ(TPresenterIDHelper::ToCaption(TKnownPresenters::ScansList), "Drive List");
}

TEST(ItemModelTypesTest, MarkStatesHaveNamesAndOnlyThreeHaveAViewState) {
  using M = TMarkState;
  // Two names do not follow their constants: ms_All reads "None", and ms_UnSpecified has an empty
  // name.
  const std::pair<M, const char*> names[] = {
      {M::ms_All, "None"},
      {M::ms_Checked, "Checked"},
      {M::ms_Selected, "Selected"},
      {M::ms_UnChecked, "Unchecked"},
      {M::ms_UnSelected, "Unselected"},
      {M::ms_UnSpecified, ""},
  };
  for (const auto& [state, name] : names)
    EXPECT_EQ(TMarkStateHelper::ToString(state), name);
  EXPECT_EQ(TMarkStateHelper::ToViewState(M::ms_All), TViewState::vsVisible);
  EXPECT_EQ(TMarkStateHelper::ToViewState(M::ms_Checked), TViewState::vsChecked);
  EXPECT_EQ(TMarkStateHelper::ToViewState(M::ms_Selected), TViewState::vsSelected);
  // The negative states and the unspecified one have no matching view state, so the conversion
  // raises instead of picking a near one.
  for (M state : {M::ms_UnChecked, M::ms_UnSelected, M::ms_UnSpecified}) {
    try {
      TMarkStateHelper::ToViewState(state);
      ADD_FAILURE() << "no view state expected";
    } catch (const EInvalidArgumentValue& error) {
      // For ms_UnSpecified the name is empty, so the expected message ends right after the colon
      // and its space.
      EXPECT_EQ(std::string(error.what()),
                "Cannot determine TViewState for TMarkState: " + TMarkStateHelper::ToString(state));
    }
  }
  EXPECT_EQ(EnumIdentifier(TViewState::vsInitialized), "vsInitialized");
  EXPECT_EQ(EnumIdentifier(static_cast<TViewState>(6)), "");
}

} // namespace
} // namespace norvane
