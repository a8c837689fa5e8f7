// Tests of the file-operation record and the rename-rule records: their
// defaults, the link a move leaves, the names the settings store, and the
// stored form (a remote destination loses its password on the way).
#include "settings/FileOperationTypes.h"

#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(FileOperationTypesTest, DefaultIsAMoveKeepingExistingFilesAtLevelZero) {
  const TFileOperationOptions stored = TFileOperationOptions::Default();
  EXPECT_EQ(stored, TFileOperationOptions::Create("", TFileOperationType::MoveOperation, {},
                                                  TFileCollisionBehavior::KeepExisting, 0));
  // A record the settings create before reading must be that default too.
  EXPECT_EQ(TFileOperationOptions{}, stored);
  EXPECT_FALSE(stored.CreateLogFile);
  EXPECT_FALSE(stored.CreateUndoScript);
  EXPECT_EQ(stored.DestinationRoot, nullptr);

  const TFileOperationOptions nothing = TFileOperationOptions::NoOperation();
  EXPECT_EQ(nothing.OperationType, TFileOperationType::NoOperation);
  EXPECT_EQ(nothing.CollisionBehavior, TFileCollisionBehavior::KeepExisting);
  EXPECT_EQ(nothing.PreserveDirLevel, 0);
}

TEST(FileOperationTypesTest, CreateSetsFiveFieldsAndClearsTheRest) {
  TFileOperationOptions options = TFileOperationOptions::Create(
      "/backup", TFileOperationType::CopyOperation, {TFileOperationFlag::PreserveTimestamps},
      TFileCollisionBehavior::RenameNewIfExisting, -1);
  EXPECT_EQ(options.Destination, "/backup");
  EXPECT_EQ(options.OperationType, TFileOperationType::CopyOperation);
  EXPECT_TRUE(options.Flags.Contains(TFileOperationFlag::PreservePermissions) == false);
  EXPECT_TRUE(options.Flags.Contains(TFileOperationFlag::PreserveTimestamps));
  EXPECT_EQ(options.CollisionBehavior, TFileCollisionBehavior::RenameNewIfExisting);
  EXPECT_EQ(options.PreserveDirLevel, -1);
  EXPECT_TRUE(options.LogFileName.empty());
  EXPECT_TRUE(options.UndoScriptName.empty());
  EXPECT_TRUE(options.OriginalDestination.empty());
}

TEST(FileOperationTypesTest, ShortcutsWinOverLinks) {
  struct TCase {
    TFileOperationFlags flags;
    TLinkType expected;
  };
  const std::vector<TCase> cases = {
      {{}, TLinkType::ltNone},
      {{TFileOperationFlag::CreateLinks}, TLinkType::ltAuto},
      {{TFileOperationFlag::CreateShortCuts}, TLinkType::ltShortCut},
      {{TFileOperationFlag::CreateShortCuts, TFileOperationFlag::CreateLinks},
       TLinkType::ltShortCut},
      {{TFileOperationFlag::KeepAfterZip, TFileOperationFlag::PreserveTimestamps},
       TLinkType::ltNone},
  };
  for (const TCase& c : cases) {
    TFileOperationOptions options = TFileOperationOptions::Default();
    options.Flags = c.flags;
    EXPECT_EQ(options.GetLinkType(), c.expected) << c.flags.Bits();
  }
}

// The stored form names enumeration values by their identifiers, walked by
// ordinal until one has no name: a missing name would cut every later value
// out of the settings file.
TEST(FileOperationTypesTest, EveryEnumerationValueHasItsStoredName) {
  EXPECT_EQ(detail::EnumIdentifiers<TFileOperationType>(),
            (std::vector<std::string>{"MoveOperation", "CopyOperation", "DeleteOperation",
                                      "DeleteNoUndoOperation", "ZipOperation", "ExecOperation",
                                      "CompressOperation", "DeCompressOperation", "NoOperation",
                                      "PasteOperation"}));
  EXPECT_EQ(
      detail::EnumIdentifiers<TFileOperationFlag>(),
      (std::vector<std::string>{"PreservePermissions", "DeleteEmptyFolders", "CreateShortCuts",
                                "CreateLinks", "KeepAfterZip", "PreserveTimestamps"}));
  EXPECT_EQ(detail::EnumIdentifiers<TFileCollisionBehavior>(),
            (std::vector<std::string>{"KeepExisting", "RenameExisting", "ReplaceExisting",
                                      "ReplaceOlderExisting", "RenameNewIfExisting",
                                      "AskIfExisting"}));
  // Stored numbers keep their meaning: the asking rule came last.
  EXPECT_EQ(static_cast<int>(TFileCollisionBehavior::RenameNewIfExisting), 4);
  EXPECT_EQ(static_cast<int>(TFileCollisionBehavior::AskIfExisting), 5);
  EXPECT_EQ(detail::EnumIdentifiers<TRenamingType>().size(), 5u);
  EXPECT_EQ(detail::EnumIdentifiers<TRenamingScope>().size(), 3u);
  EXPECT_EQ(detail::EnumIdentifiers<TCaseMode>().size(), 3u);
  // Bit n of the stored set is flag n.
  EXPECT_EQ(TFileOperationFlags(
                {TFileOperationFlag::PreservePermissions, TFileOperationFlag::PreserveTimestamps})
                .Bits(),
            0b100001u);
}

TEST(FileOperationTypesTest, RuleConfigurationsSetOnlyTheirKindsFields) {
  using R = TRenamingConfiguration;
  {
    R c = R::CreateReplaceRuleConfiguration("a", "b", TRenamingScope::ExtensionOnly, true, true);
    R expected;
    expected.RenamingType = TRenamingType::ReplaceRule;
    expected.RemoveString = "a";
    expected.InsertString = "b";
    expected.Scope = TRenamingScope::ExtensionOnly;
    expected.UseRegex = true;
    expected.Active = true;
    EXPECT_EQ(c, expected);
  }
  {
    R c =
        R::CreateInsertRuleConfiguration("x", 3, true, TRenamingScope::FileNameAndExtension, false);
    R expected;
    expected.RenamingType = TRenamingType::InsertRule;
    expected.InsertString = "x";
    expected.Position = 3;
    expected.UsePositionFromLeft = true;
    expected.Scope = TRenamingScope::FileNameAndExtension;
    EXPECT_EQ(c, expected);
  }
  {
    R c = R::CreateSequenceRuleConfiguration(-7, 2, 4, false, TRenamingScope::FileNameOnly, true);
    R expected;
    expected.RenamingType = TRenamingType::SequenceRule;
    expected.InsertString = "-7"; // the start value as decimal text
    expected.Position = 2;
    expected.Length = 4;
    expected.Active = true;
    EXPECT_EQ(c, expected);
  }
  {
    R c = R::CreateDeletionRuleConfiguration("\\d+", 1, 2, true, TRenamingScope::FileNameOnly, true,
                                             true);
    R expected;
    expected.RenamingType = TRenamingType::DeleteRule;
    expected.RemoveString = "\\d+";
    expected.Position = 1;
    expected.Length = 2;
    expected.UsePositionFromLeft = true;
    expected.UseRegex = true;
    expected.Active = true;
    EXPECT_EQ(c, expected);
  }
  {
    R c = R::CreateUpperLowercaseRuleConfiguration(TCaseMode::FirstLetterToUpper,
                                                   TRenamingScope::ExtensionOnly, true);
    R expected;
    expected.RenamingType = TRenamingType::UpperLowerCaseRule;
    expected.Mode = 2;
    expected.Scope = TRenamingScope::ExtensionOnly;
    expected.Active = true;
    EXPECT_EQ(c, expected);
  }
}

std::vector<std::string> FieldNames(const TRecordInfo& pInfo) {
  std::vector<std::string> names;
  for (const TFieldInfo& field : pInfo.Fields)
    names.push_back(field.Name);
  return names;
}

TEST(FileOperationTypesTest, StoredFormHasTheFieldsInOrderWithoutTheRoot) {
  const TRecordInfo& info = RttiRecordInfo(static_cast<const TFileOperationOptions*>(nullptr));
  EXPECT_EQ(info.Name, "TFileOperationOptions");
  EXPECT_EQ(FieldNames(info),
            (std::vector<std::string>{"Destination", "OperationType", "Flags", "CollisionBehavior",
                                      "PreserveDirLevel", "CreateLogFile", "CreateUndoScript",
                                      "LogFileName", "UndoScriptName", "OriginalDestination"}));
  EXPECT_EQ(
      FieldNames(RttiRecordInfo(static_cast<const TRenamingConfiguration*>(nullptr))),
      (std::vector<std::string>{"RenamingType", "Active", "Scope", "RemoveString", "InsertString",
                                "Position", "Length", "UsePositionFromLeft", "UseRegex", "Mode"}));
}

TEST(FileOperationTypesTest, FieldsConvertBothWaysThroughTheirTable) {
  TFileOperationOptions source = TFileOperationOptions::Create(
      "/data/out", TFileOperationType::ZipOperation,
      {TFileOperationFlag::KeepAfterZip, TFileOperationFlag::DeleteEmptyFolders},
      TFileCollisionBehavior::ReplaceOlderExisting, 3);
  source.CreateLogFile = true;
  source.LogFileName = "%TEMP%/log.txt";
  source.UndoScriptName = "undo.sh";
  source.OriginalDestination = "s3://bucket/x";

  const TRecordInfo& info = RttiRecordInfo(&source);
  TFileOperationOptions copy = TFileOperationOptions::NoOperation();
  for (const TFieldInfo& field : info.Fields)
    field.Set(&copy, field.Get(&source));
  EXPECT_EQ(copy, source);

  // The boxed value form that the serializer hands around.
  TValue boxed = TValue::From(source);
  EXPECT_EQ(boxed.Kind(), TTypeKind::tkRecord);
  EXPECT_EQ(boxed.To<TFileOperationOptions>(), source);
}

TEST(FileOperationTypesTest, StoredDestinationKeepsNoPassword) {
  struct TCase {
    std::string destination, stored;
  };
  const std::vector<TCase> cases = {
      {"/home/user/out", "/home/user/out"},
      {"C:\\backup", "C:\\backup"},
      {"", ""},
      {"ftp://anna@files.example.com/out", "ftp://anna@files.example.com/out"},
  };
  const TRecordInfo& info = RttiRecordInfo(static_cast<const TFileOperationOptions*>(nullptr));
  const TFieldInfo& destination = info.Fields.front();
  for (const TCase& c : cases) {
    TFileOperationOptions options;
    options.Destination = c.destination;
    EXPECT_EQ(destination.Get(&options).AsString(), c.stored) << c.destination;
  }

  for (const std::string remote : {"https://anna:s3cret@dav.example.com/share/out",
                                   "ftp://anna:s3cret@files.example.com:2121/o",
                                   "https://anna:s3cret%zz@dav.example.com/out"}) {
    TFileOperationOptions options;
    options.Destination = remote;
    std::string stored = destination.Get(&options).AsString();
    EXPECT_EQ(stored.find("s3cret"), std::string::npos) << remote << " -> " << stored;
    EXPECT_NE(stored.find("example.com"), std::string::npos) << stored;
    // The record itself keeps the password for the running operation.
    EXPECT_EQ(options.Destination, remote);
  }
}

/// A settings object that keeps the last file operation and a rule set, as
/// the program's settings and the rename dialog's rule-set holder do.
class TOperationSettings : public IRttiObject {
public:
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TOperationSettings>("TOperationSettings", nullptr)
            .Factory()
            .Field("LastUsedFileOperationOptions", &TOperationSettings::fLastUsed)
            .Field("RenamingConfigurations", &TOperationSettings::fRules)
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  TFileOperationOptions fLastUsed = TFileOperationOptions::Default();
  TRenamingConfigurations fRules;
};

std::string Written(const TOperationSettings& pSettings) {
  TXMLOptionsReaderWriter writer("GlobalOptions");
  WritePublishedProperties(pSettings, writer, "Settings");
  return writer.SaveToString();
}

bool ReadInto(TOperationSettings& pSettings, const std::string& pXml) {
  TXMLOptionsReaderWriter reader("GlobalOptions");
  reader.LoadFromString(pXml);
  return ReadPublishedProperties(pSettings, reader, "Settings");
}

TEST(FileOperationTypesTest, LastOperationAndRuleSetRoundTripThroughTheSettingsFile) {
  TOperationSettings source;
  source.fLastUsed = TFileOperationOptions::Create(
      "/srv/archive/\u00C4rger & <Co>.zip", TFileOperationType::ZipOperation,
      {TFileOperationFlag::KeepAfterZip, TFileOperationFlag::PreserveTimestamps},
      TFileCollisionBehavior::RenameExisting, -1);
  source.fLastUsed.CreateUndoScript = true;
  source.fLastUsed.UndoScriptName = "%MYDOCUMENTS%/undo.sh";
  source.fRules = {
      TRenamingConfiguration::CreateReplaceRuleConfiguration(
          ".txt", "", TRenamingScope::ExtensionOnly, false, true),
      TRenamingConfiguration::CreateSequenceRuleConfiguration(10, 0, 3, true,
                                                              TRenamingScope::FileNameOnly, false),
      TRenamingConfiguration::CreateUpperLowercaseRuleConfiguration(
          TCaseMode::ToLower, TRenamingScope::FileNameAndExtension, true),
  };

  TOperationSettings restored;
  restored.fRules = {TRenamingConfiguration{}};
  ASSERT_TRUE(ReadInto(restored, Written(source)));
  EXPECT_EQ(restored.fLastUsed, source.fLastUsed);
  EXPECT_EQ(restored.fRules, source.fRules);

  // A settings file without the record leaves the default in place.
  TOperationSettings fresh;
  ReadInto(fresh, "<GlobalOptions><Settings Type=\"TOperationSettings\"/></GlobalOptions>");
  EXPECT_EQ(fresh.fLastUsed, TFileOperationOptions::Default());
}

TEST(FileOperationTypesTest, RemoteDestinationIsStoredWithoutItsPassword) {
  TOperationSettings source;
  source.fLastUsed = TFileOperationOptions::Create("https://anna:s3cret@dav.example.com/share/out",
                                                   TFileOperationType::CopyOperation, {},
                                                   TFileCollisionBehavior::ReplaceExisting, 1);
  const std::string xml = Written(source);
  EXPECT_EQ(xml.find("s3cret"), std::string::npos) << xml;

  TOperationSettings restored;
  ASSERT_TRUE(ReadInto(restored, xml));
  EXPECT_EQ(restored.fLastUsed.OperationType, TFileOperationType::CopyOperation);
  EXPECT_NE(restored.fLastUsed.Destination.find("anna@dav.example.com/share/out"),
            std::string::npos)
      << restored.fLastUsed.Destination;
  EXPECT_EQ(restored.fLastUsed.Destination.find("s3cret"), std::string::npos);
}

} // namespace
} // namespace norvane
