// The shared control helpers: rename rules with hidden extensions and links,
// attribute letters, drop effects, scaling, completion flags, and the file
// manager's settings read from the user's registry hive with their defaults.
#include "shell/VistrelControlHelper.h"

#include "ShellServicesSupport.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/Exceptions.h"
#include "shell/ColumnCatalogue.h"
#include "shell/ItemIdList.h"
#include "shell/ItemIdListCollection.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace testing_support;

// Covers two separate rules. The extension of a link (.lnk, .desktop) is kept even when extensions
// are shown, so "a.lnk" renamed to "b.txt" gives "b.txt.lnk". Any other extension is put back when
// extensions are hidden and the new name has none: "a.txt" to "b" gives "b.txt", while "b.doc" is
// taken as typed.
TEST(ShellControlHelper, RenameKeepsHiddenExtensionsAndLinkExtensions) {
  struct TCase {
    const char* Old;
    const char* New;
    bool ShowsExtensions;
    const char* Result;
  };
  // "a.LNK" to "b.lnk" shows that the link extension is compared without regard to case and not
  // doubled. ".bashrc" shows that a leading dot does not start an extension, so nothing is
  // appended to "x".
  for (const TCase& c :
       {TCase{"a.lnk", "b.txt", true, "b.txt.lnk"}, TCase{"a.txt", "b", false, "b.txt"},
        TCase{"a.txt", "b.doc", false, "b.doc"}, TCase{"a.txt", "b", true, "b"},
        TCase{"Tool.desktop", "Other", true, "Other.desktop"},
        TCase{"a.LNK", "b.lnk", true, "b.lnk"}, TCase{".bashrc", "x", false, "x"},
        TCase{"noext", "new", false, "new"}})
    EXPECT_EQ(TShellControlHelper::PrepareForRename(c.Old, c.New, c.ShowsExtensions), c.Result)
        << c.Old << " -> " << c.New;
}

TEST(ShellControlHelper, LettersEffectsScalingAndCompletion) {
  // 0x827 is 0x1, 0x2, 0x4, 0x20 and 0x800, which give R, H, S, A and C. In the next value 0x10,
  // 0x400, 0x1000 and 0x2000 give D, L, O and I.
  EXPECT_EQ(TShellControlHelper::AttributesToString(0x827), "RHSAC");
  EXPECT_EQ(TShellControlHelper::AttributesToString(0x3410), "DLOI");
  // All bits set is the system's mark for invalid attributes, so the result is empty and not a row
  // of every letter.
  EXPECT_EQ(TShellControlHelper::AttributesToString(0xFFFFFFFF), "");

  using E = TVellDropEffect;
  // Copy is 1, move 2 and link 4. The next two cases fix the precedence: deDefault stands for all
  // three and wins over deNone, while deNone beside an ordinary effect clears the mask.
  EXPECT_EQ(DropEffectsToMask({E::deCopy, E::deMove}), 3u);
  EXPECT_EQ(DropEffectsToMask({E::deDefault, E::deNone}), 7u);
  EXPECT_EQ(DropEffectsToMask({E::deCopy, E::deNone}), 0u);
  EXPECT_EQ(DropEffectsToMask({E::deLink}), 4u);
  EXPECT_EQ(DropEffectFromIndex(4), E::deLink);
  // The argument is an index and not a mask: 3 means deDefault here, not copy plus move.
  EXPECT_EQ(DropEffectFromIndex(3), E::deDefault);
  EXPECT_EQ(DropEffectFromIndex(0), E::deNone);
  struct TCase {
    TVellDropEffects Current, New, Result;
  };
  // deNone and deDefault cannot stand beside other effects. When a new set mixes them, the current
  // set decides: a special value that was already there gives way to the added effect, and one
  // just added replaces the others. So none to none plus copy gives copy, but copy to copy plus
  // none gives none.
  for (const TCase& c : {TCase{{E::deNone}, {E::deNone, E::deCopy}, {E::deCopy}},
                         TCase{{E::deCopy}, {E::deCopy, E::deNone}, {E::deNone}},
                         TCase{{E::deMove}, {E::deDefault, E::deLink}, {E::deDefault}},
                         TCase{{E::deDefault}, {E::deDefault, E::deLink}, {E::deLink}},
                         TCase{{E::deCopy}, {E::deMove, E::deLink}, {E::deMove, E::deLink}},
                         TCase{{E::deDefault}, {E::deDefault}, {E::deDefault}},
                         TCase{{E::deNone}, {E::deNone}, {E::deNone}}}) {
    TVellDropEffects current = c.Current;
    // Changes its first argument in place, so each case works on a copy and c.Current is still
    // intact for the message.
    NormalizeDropEffects(current, c.New);
    EXPECT_EQ(current, c.Result) << c.Current.Bits() << " + " << c.New.Bits();
  }

  // 20 * 144 / 96 = 30. At 72 dpi the same sum would give 15, but the result is held at the input
  // of 20.
  EXPECT_EQ(TShellControlHelper::ScaledPixels(20, 144), 30);
  EXPECT_EQ(TShellControlHelper::ScaledPixels(20, 96), 20);
  EXPECT_EQ(TShellControlHelper::ScaledPixels(20, 72), 20) << "never smaller than the input";
  // An empty option set does not give zero. Choosing options clears the high bits seen here, as
  // the next check shows.
  EXPECT_EQ(TShellControlHelper::AutoCompleteFlags({}), 0xA0000047u);
  EXPECT_EQ(TShellControlHelper::AutoCompleteFlags({TVellShellAutoCompleteOption::acoFileSystem,
                                                    TVellShellAutoCompleteOption::acoURL}),
            0xFu);

  // Zero and empty text count as null too. The text "0" does not, since a string is tested for
  // being empty and not for its numeric value.
  EXPECT_FALSE(TShellControlHelper::VarNotNull(TVariant::Null()));
  EXPECT_FALSE(TShellControlHelper::VarNotNull(TVariant::FromInt(0)));
  EXPECT_FALSE(TShellControlHelper::VarNotNull(TVariant::FromString("")));
  EXPECT_TRUE(TShellControlHelper::VarNotNull(TVariant::FromString("0")));
  EXPECT_EQ(TShellControlHelper::VariantToString(TVariant::Null(), TShellColumns::Name()), "");
  EXPECT_EQ(TShellControlHelper::VariantToString(TVariant::FromInt(42), TShellColumns::Size()),
            "42");
}

// Moves the registry store into a scratch folder, so the tests neither depend on the settings of
// the user running them nor change them.
class ExplorerSettings : public testing::Test {
protected:
  void SetUp() override { TRegistry::SetStoreFolders(fScratch / "user", fScratch / "machine"); }
  void TearDown() override {
    // The settings rule and the store folders are static, so a test that replaced them would
    // otherwise affect the tests that follow.
    TShellControlHelper::SetExplorerSettings(nullptr);
    TRegistry::SetStoreFolders({}, {});
  }
  void Set(std::string_view pName, const TRegistryValue& pValue) {
    TRegKey key;
    // A failed ASSERT in this helper leaves the helper and not the calling test, which goes on and
    // fails at its own checks.
    ASSERT_EQ(
        TRegistry::CreateKey(HKEY_CURRENT_USER, TShellControlHelper::cAdvancedKey, KEY_WRITE, key),
        ERROR_SUCCESS);
    ASSERT_EQ(TRegistry::SetValue(key, pName, pValue), ERROR_SUCCESS);
  }
  TScratchFolder fScratch;
};

TEST_F(ExplorerSettings, DefaultsOfTheDesktopAndStoredValues) {
  // Nothing has been stored yet, so these are the defaults for missing values.
  EXPECT_TRUE(TShellControlHelper::ShellShowInfoTip());
  EXPECT_FALSE(TShellControlHelper::ShellSingleClickActivate());
  EXPECT_TRUE(TShellControlHelper::ShellShowExtensions());
  EXPECT_FALSE(TShellControlHelper::ShellShowAllFolders());
  EXPECT_TRUE(TShellControlHelper::ShellShowFavorites());
  EXPECT_FALSE(TShellControlHelper::ShellShowOneDrive());
  EXPECT_TRUE(TShellControlHelper::ControlShowsExtensions(TVellFileNameFormat::Auto));

  // This value works in reverse: 1 hides extensions. It is written after the first reads, so the
  // checks below also show that the earlier answers were not kept.
  Set("HideFileExt", TRegistryValue::FromDWord(1));
  Set("ShowInfoTip", TRegistryValue::FromDWord(0));
  Set("SingleClick", TRegistryValue::FromDWord(1));
  Set("NavPaneShowAllFolders", TRegistryValue::FromDWord(1));
  Set("Text", TRegistryValue::FromString("hello"));
  Set("Bytes", TRegistryValue::FromBinary({1, 2}));
  EXPECT_FALSE(TShellControlHelper::ShellShowExtensions());
  EXPECT_FALSE(TShellControlHelper::ControlShowsExtensions(TVellFileNameFormat::Auto));
  // An explicit format overrides the stored setting. Auto is the one that follows it.
  EXPECT_TRUE(TShellControlHelper::ControlShowsExtensions(TVellFileNameFormat::IncludeExtensions));
  EXPECT_FALSE(TShellControlHelper::ShellShowInfoTip());
  EXPECT_TRUE(TShellControlHelper::ShellSingleClickActivate());
  EXPECT_TRUE(TShellControlHelper::ShellShowAllFolders());

  const std::string key(TShellControlHelper::cAdvancedKey);
  // The last part of the string is the value's name, and what precedes it is the key.
  EXPECT_EQ(TShellControlHelper::GetRegistryValue(key + "\\Text").AsString(), "hello");
  // A value that exists but has no variant form gives vkEmpty, while a missing value or a missing
  // key gives vkNull, so callers can tell the two apart.
  EXPECT_EQ(TShellControlHelper::GetRegistryValue(key + "\\Bytes").Kind(),
            TVariant::TKind::vkEmpty);
  EXPECT_EQ(TShellControlHelper::GetRegistryValue(key + "\\Missing").Kind(),
            TVariant::TKind::vkNull);
  EXPECT_EQ(TShellControlHelper::GetRegistryValue("Software\\NoSuchKey\\X").Kind(),
            TVariant::TKind::vkNull);

  // Another settings rule replaces the stored answer.
  struct TNever : TExplorerSettings {
    bool ShellShowAllFolders() const override { return false; }
  };
  TShellControlHelper::SetExplorerSettings(std::make_shared<TNever>());
  // The registry still holds 1, so the false can come only from the replacement rule.
  EXPECT_FALSE(TShellControlHelper::ShellShowAllFolders());
}

TEST(ShellControlHelper, AuthenticateOpensTheFolder) {
  TScratchFolder scratch;
  WriteFile(scratch / "f", "x");
  EXPECT_EQ(TShellControlHelper::Authenticate(scratch.Path(), false), 0);
  // 3 is the system code for a path that was not found; success is 0.
  EXPECT_EQ(TShellControlHelper::Authenticate(scratch / "missing", false), 3);
}

TEST(ShellControlHelper, WhichFoldersAreListedInTheBackground) {
  TScratchFolder scratch;
  WriteFile(scratch / "f", "x");
  const auto token = TCustomCancellationToken::Construct();
  const TItemIdListPtr local = TVellItemIdList::Parse(scratch.Path());
  // The cases follow the kinds of folder: nothing or an invalid list gives false, as does a local
  // folder, and a search folder gives true. The smb folder is the one that depends on the probe.
  struct TCase {
    const char* What;
    TItemIdListPtr Folder;
    bool Async;
  };
  // The probe is waited for without a limit, so that its answer decides.
  const TCase cases[] = {
      {"no folder", nullptr, false},
      {"an invalid folder", TVellItemIdList::CreateInvalid("/x"), false},
      {"a local folder is not slow", local, false},
      {"a search-ms: folder always",
       TVellItemIdList::CreateSearchFolder("search-ms:crumb=x", local), true},
      {"a slow folder that cannot be listed: empty", TVellItemIdList::Parse("smb://nohost/share"),
       false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TShellControlHelper::ShouldEnumerateAsync(c.Folder, token, INFINITE_WAIT), c.Async)
        << c.What;

  // A probe that cannot run counts as slow.
  token->Cancel();
  // The same folder gave false in the table. The cases share this token, so it may be cancelled
  // only after the loop.
  EXPECT_TRUE(TShellControlHelper::ShouldEnumerateAsync(
      TVellItemIdList::Parse("smb://nohost/share"), token, INFINITE_WAIT));
}

TEST(ShellControlHelper, DisplayNamesByTheControlsFileNameFormat) {
  TScratchFolder scratch;
  // Two dots show that only the last extension is cut, giving "report.final".
  WriteFile(scratch / "report.final.pdf", "x");
  std::filesystem::create_directories(scratch / "folder.d");
  const TItemIdListPtr file = TVellItemIdList::Parse(scratch / "report.final.pdf");
  const TItemIdListPtr folder = TVellItemIdList::Parse(scratch / "folder.d");
  using N = TVellFileNameFormat;
  struct TCase {
    TItemIdListPtr Item;
    N Format;
    bool ShellNames;
    const char* Name;
  };
  // A folder keeps "folder.d" because its dot does not start an extension. With ShellNames false
  // the full file name comes back even under ExcludeExtensions.
  for (const TCase& c : {TCase{file, N::Auto, true, "report.final.pdf"},
                         TCase{file, N::IncludeExtensions, true, "report.final.pdf"},
                         TCase{file, N::ExcludeExtensions, true, "report.final"},
                         TCase{folder, N::ExcludeExtensions, true, "folder.d"},
                         TCase{file, N::ExcludeExtensions, false, "report.final.pdf"}})
    EXPECT_EQ(TShellControlHelper::GetDisplayName(c.Item, c.Format, c.ShellNames), c.Name)
        << c.Name << " " << EnumIdentifier(c.Format);
  // Null and invalid lists raise an error here, whereas ShouldEnumerateAsync just answers false
  // for them.
  EXPECT_THROW(TShellControlHelper::GetDisplayName(nullptr, N::Auto, true), EInvalidArgumentValue);
  EXPECT_THROW(
      TShellControlHelper::GetDisplayName(TVellItemIdList::CreateInvalid("/x"), N::Auto, true),
      EInvalidArgumentValue);
}

TEST(ShellControlHelper, TheHandlerSeesWholeLocationsAndMayRefuse) {
  TScratchFolder scratch;
  const TItemIdListPtr base = TVellItemIdList::CreateSimpleIdList(scratch.Path());
  auto items = std::make_shared<TItemIdListCollection>(base);
  // The entries are stored relative to the base, but the handler is expected to see them joined
  // with it, as in scratch/a.txt.
  items->Add(TVellItemIdList::CreateRelative({TItemId::Entry("a.txt")}));
  items->Add(TVellItemIdList::CreateRelative({TItemId::Entry("b.txt")}));
  std::vector<std::string> seen;
  TCommandSource source{};
  bool refuse = false;
  // Clears seen on each call, so it holds the paths of the latest command followed by the command
  // itself. Refusal is expressed both by fCancel and by the return value, which are kept in
  // agreement.
  const TBeforeCommandFunc handler = [&](TBeforeCommandEventArgs& pArgs) {
    seen.clear();
    for (const TItemIdListPtr& item : pArgs.fItems->Items())
      seen.push_back(item->Path());
    seen.push_back(pArgs.fCommand.ToCommand());
    source = pArgs.fCommandSource;
    pArgs.fCancel = refuse;
    return !refuse;
  };
  // Without a handler nothing can object, so the command goes ahead.
  EXPECT_TRUE(
      TShellControlHelper::DoBeforeShellCommand(nullptr, "delete", items, TCommandSource::Call));
  EXPECT_TRUE(TShellControlHelper::DoBeforeShellCommand(handler, "delete", items,
                                                        TCommandSource::ContextMenu));
  EXPECT_EQ(seen, (std::vector<std::string>{scratch / "a.txt", scratch / "b.txt",
                                            TShellCommand::FromString("delete").ToCommand()}));
  EXPECT_EQ(source, TCommandSource::ContextMenu);
  refuse = true;
  // A single location can be passed instead of a collection. The handler still receives it as a
  // list, with one entry.
  EXPECT_FALSE(TShellControlHelper::DoBeforeShellCommand(
      handler, "open", TVellItemIdList::CreateSimpleIdList(scratch / "c"),
      TCommandSource::Keyboard));
  EXPECT_EQ(seen.front(), scratch / "c");
  EXPECT_EQ(source, TCommandSource::Keyboard);
}

} // namespace
} // namespace norvane
