// The pieces of the file-operation engine on their own: the options' text
// forms, the CSV log read by Python's csv reader, the undo writer's lines,
// free names and renames of the root operations, and the grouping by root.
#include "FileOpsTestSupport.h"

#include "fileops/FileOperationLog.h"
#include "fileops/FileOperationOptions.h"
#include "fileops/RootOperations.h"
#include "platform/Exceptions.h"
#include "tests/model/RootTestSupport.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

using namespace fileopstest;
using TOptionsText = TFileOperationOptionsText;
using F = TFileOperationFlag;

// Each case gives the options with the two texts expected for them: the summary for people and the
// switches for a command line.
TEST(FileOperationOptionsText, SummaryAndSwitchFormsFollowTheType) {
  struct TCase {
    TFileOperationOptions Options;
    const char* Summary;
    const char* Switches;
  };
  // The flags are given as timestamps, permissions, but both texts expected below name the
  // permissions first: the order in the braces does not carry over.
  auto withFiles = TFileOperationOptions::Create("/dst", TFileOperationType::CopyOperation,
                                                 {F::PreserveTimestamps, F::PreservePermissions},
                                                 TFileCollisionBehavior::RenameExisting, 2);
  withFiles.CreateLogFile = true;
  withFiles.LogFileName = "/l/ops.csv";
  withFiles.CreateUndoScript = true;
  // This name already has its quotes, while LogFileName has none. Both must come out with exactly
  // one pair in the switches.
  withFiles.UndoScriptName = "\"/u/undo.sh\"";
  // The cases also fix what is left out. No operation gives two empty texts. A level of -1 is not
  // mentioned at all. The delete was created with level 3 and a collision behavior, but shows
  // neither: its brackets stay empty and its only switch is /RECYCLE. A text of switches that is
  // not empty starts with a blank.
  const TCase cases[] = {
      {TFileOperationOptions::NoOperation(), "", ""},
      {TFileOperationOptions::Create("/d", TFileOperationType::MoveOperation, {},
                                     TFileCollisionBehavior::KeepExisting, -1),
       "Move to: \"/d\", [Keep existing files]", " /MOVE \"/d\" /IFEXISTS \"KeepExisting\""},
      {TFileOperationOptions::Create("", TFileOperationType::DeleteOperation, {},
                                     TFileCollisionBehavior::KeepExisting, 3),
       "Move to Recycle Bin, []", " /RECYCLE"},
      {withFiles,
       "Copy to: \"/dst\", [Rename existing files, Directory level: \"2\", Preserve Permissions, "
       "Preserve timestamps, Create Log file, Create Undo script]",
       " /COPY \"/dst\" /IFEXISTS \"RenameExisting\" /PRESERVEDIRLEVEL \"2\" /OPERATIONFLAGS "
       "\"[PreservePermissions,PreserveTimestamps]\" /OPERATIONLOG \"/l/ops.csv\" /UNDOSCRIPT "
       "\"/u/undo.sh\""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TOptionsText::ToHumanReadableString(c.Options), c.Summary);
    EXPECT_EQ(TOptionsText::ToCommandLineString(c.Options), c.Switches);
  }
}

// A shell command becomes options by its name, with its destination taken over. The name in
// capitals is recognised as well.
TEST(FileOperationOptionsText, ShellCommandsMakeOnlyCompressionRecords) {
  auto compress = TShellCommand::FromString("Compress");
  compress.Destination = "/x";
  const auto options = TOptionsText::CreateFromShellCommand(compress);
  EXPECT_EQ(options.OperationType, TFileOperationType::CompressOperation);
  EXPECT_EQ(options.Destination, "/x");
  EXPECT_EQ(TOptionsText::CreateFromShellCommand(TShellCommand::FromString("DECOMPRESS"))
                .OperationType,
            TFileOperationType::DeCompressOperation);
  // Written as try and catch because the text of the exception is compared too; FAIL covers the
  // case that nothing is thrown.
  try {
    TOptionsText::CreateFromShellCommand(TShellCommand::FromString("copy"));
    FAIL() << "copy is no compression command";
  } catch (const EInvalidOperation& e) {
    // The message is compared letter by letter, so a change to its wording in the engine must be
    // made here as well.
    EXPECT_EQ(std::string(e.what()), "Unsuppoorted command: copy");
  }
}

TEST(FileOperationOptionsText, FlagTextsRoundTripAndIgnoreUnknownWords) {
  EXPECT_EQ(TOptionsText::FlagsToString({}), "[]");
  TFileOperationFlags flags{F::CreateLinks};
  // The words are added to the flags already there, so CreateLinks stays. The blanks around the
  // words are dropped, keepafterzip matches in spite of its small letters, and NoSuchFlag is
  // passed over without an error.
  TOptionsText::StringToFlags(flags, "[ PreserveTimestamps , NoSuchFlag,keepafterzip ]");
  EXPECT_EQ(flags, (TFileOperationFlags{F::CreateLinks, F::PreserveTimestamps, F::KeepAfterZip}));
  EXPECT_EQ(TOptionsText::GetFolderCopyFlags({F::PreserveTimestamps}), 2);
  // With both flags set, the shortcut wins over the link.
  EXPECT_EQ(TOptionsText::GetFileCopyOptions({F::CreateShortCuts, F::CreateLinks}).LinkType,
            TLinkType::ltShortCut);
}

TEST(FileOperationOptionsText, ParsingReadsTheSwitchesBackAndStartsNoProgramForMoveTo) {
  TTempFolder base;
  const std::string program = base / "tool.sh";
  WriteFile(program, "#!/bin/sh\n");
  // The fallback for whatever a command line does not name. Its values differ from those expected
  // from the switches below, so a value that came from here by mistake shows up.
  const TFileOperationOptions lastUsed =
      TFileOperationOptions::Create("/old", TFileOperationType::CopyOperation,
                                    {F::PreserveTimestamps}, TFileCollisionBehavior::ReplaceExisting, 4);

  // MOVETO naming an existing file is a move there, never a start of it.
  auto moveTo = TOptionsText::AssignFromCommandLineString("/MOVETO \"" + program + "\"", lastUsed,
                                                          false);
  // The type and the destination come from the switch; the collision behavior and the level, which
  // it does not mention, come from lastUsed: ReplaceExisting and 4.
  EXPECT_EQ(moveTo.OperationType, TFileOperationType::MoveOperation);
  EXPECT_EQ(moveTo.Destination, program);
  EXPECT_EQ(moveTo.CollisionBehavior, TFileCollisionBehavior::ReplaceExisting);
  EXPECT_EQ(moveTo.PreserveDirLevel, 4);

  // Two switches that each set a type: the later one, /DELETE, decides.
  EXPECT_EQ(TOptionsText::AssignFromCommandLineString("/RECYCLE /DELETE", lastUsed, false)
                .OperationType,
            TFileOperationType::DeleteNoUndoOperation);
  // The one call here that passes true at the end, and the zip's name comes back with a date in
  // it.
  const auto zip = TOptionsText::AssignFromCommandLineString("/ZIP \"/backup/arc.zip\"", lastUsed, true);
  EXPECT_EQ(zip.OperationType, TFileOperationType::ZipOperation);
  // The name depends on the time of the run, so it is checked by its parts: the first digit of the
  // year after "arc", the extension, and the length. That is 11 characters up to "arc", 19 for the
  // date and time and 4 for ".zip", 34 in all.
  EXPECT_TRUE(zip.Destination.starts_with("/backup/arc2")) << zip.Destination;
  EXPECT_TRUE(zip.Destination.ends_with(".zip"));
  EXPECT_EQ(zip.Destination.size(), std::string("/backup/arc2024-01-31_14-05-09.zip").size());
  // The same suffix with a given date, so here the whole name can be compared.
  EXPECT_EQ(TOptionsText::AddDateSuffix("/backup/arc.zip", "2024-01-31_14-05-09"),
            "/backup/arc2024-01-31_14-05-09.zip");

  // Options written as switches and read back must be equal. Type, destination, flags, collision
  // behavior and level all differ from lastUsed, so a switch that was not written or not read
  // would let the old value through. The flags also show that PreserveTimestamps from lastUsed is
  // not mixed in.
  auto written = TFileOperationOptions::Create("/dst", TFileOperationType::MoveOperation,
                                               {F::DeleteEmptyFolders},
                                               TFileCollisionBehavior::RenameNewIfExisting, 2);
  written.CreateLogFile = true;
  written.LogFileName = "/logs/ops.log";
  const auto parsed = TOptionsText::AssignFromCommandLineString(
      TOptionsText::ToCommandLineString(written), lastUsed, false);
  EXPECT_EQ(parsed, written);
  // Repeats the round trip with asking as the collision behavior, which needs a switch text of its
  // own to come back.
  written.CollisionBehavior = TFileCollisionBehavior::AskIfExisting;
  EXPECT_EQ(TOptionsText::AssignFromCommandLineString(TOptionsText::ToCommandLineString(written),
                                                      lastUsed, false),
            written);

  // Starts with a value that neither of the two switches below gives, so both answers are seen to
  // be written by the call.
  TValueExpected expected = TValueExpected::veOptional;
  EXPECT_TRUE(TOptionsText::HandlesCmdParameter("/recycle", expected));
  EXPECT_EQ(expected, TValueExpected::veNo);
  EXPECT_TRUE(TOptionsText::HandlesCmdParameter("/UndoScript", expected));
  EXPECT_EQ(expected, TValueExpected::veYes);
  // It begins like /MOVE but is no switch: the beginning of a name is not enough for a match.
  EXPECT_FALSE(TOptionsText::HandlesCmdParameter("/MOVEIT", expected));
}

// Writes fields with commas, quotes and leading signs, then has another program's CSV reader take
// them apart, so the quoting is not judged by the code that made it.
TEST(FileOperationLog, CsvFieldsAreQuotedSoThatReadersKeepTheColumns) {
  TTempFolder base;
  std::string name = base / "ops.csv";
  auto log = CreateFileOperationLog(name, true);
  log->Start(TFileOperationOptions::NoOperation());
  log->WriteHeader();
  // The comma would start a new column and the quotes would end a quoted field early if they were
  // written as they are.
  log->WriteEntry(true, "Copy", "/a,b/\"q\".txt", "=cmd|'/c calc'!A1", "Success. ");
  log->WriteEntry(true, "Copy", "/plain", "@SUM(1)", "-2+3");
  // The log is closed before Python opens the file.
  log->Dispose();
  // The rows before the entries are skipped with rows[2:]. From each entry r[2:6] takes the four
  // texts passed to WriteEntry and leaves out the two columns in front of them. With newline=''
  // the csv module sees the line ends as they are in the file.
  const std::string reader =
      "import csv,sys\n"
      "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
      "for r in rows[2:]: print(r[2:6])\n";
  WriteFile(base / "read.py", reader);
  std::string output;
  ASSERT_EQ(Shell("python3 " + Sh(base / "read.py") + " " + Sh(name), &output), 0) << output;
  // This is how Python prints lists: the third field stands in double quotes because it contains
  // single ones. The texts that begin with =, @ or - come back without an added character.
  EXPECT_EQ(output,
            "['Copy', '/a,b/\"q\".txt', \"=cmd|'/c calc'!A1\", 'Success. ']\n"
            "['Copy', '/plain', '@SUM(1)', '-2+3']\n");
  // The plain-text log writes the fields as they are.
  std::string text = base / "ops.log";
  auto plain = CreateFileOperationLog(text, true);
  plain->WriteEntry(false, "Copy", "/a b", "/c", "Error: two lines");
  plain->Dispose();
  // Neither Start nor WriteHeader was called, so the entry is the whole file. It begins with two
  // blanks for an entry passed false, has a blank after each field, the last one too, and ends
  // with CR LF.
  EXPECT_EQ(ReadFile(text), "  Copy /a b /c Error: two lines \r\n");
}

TEST(FileOperationLog, UndoLinesReachTheFileAtOnceAndQuoteEveryName) {
  TTempFolder base;
  const std::string name = base / "undo.sh";
  TFileOperationsUndoStreamWriter writer(name, false);
  writer.WriteMoveOperation("/s/it's $x", "/t/-it's $x", TLinkType::ltNone);
  // Written before the run ends: a crash now loses nothing.
  const std::string early = ReadFile(name);
  // The move is undone from target to source. mkdir -p makes the source's folder again if it is
  // gone, and && keeps mv from running when that fails. -n leaves a file that is already there
  // alone, and -- ends the options. Each quote in a name becomes '\'', which closes the text, adds
  // a quote and opens it again; inside single quotes $x is not replaced.
  EXPECT_NE(early.find("mkdir -p -- '/s' && mv -n -- '/t/-it'\\''s $x' '/s/it'\\''s $x'\n"),
            std::string::npos)
      << early;
  writer.WriteDeleteOperation("/t/copy");
  // Folders are only noted here and written by AddFooter, in reverse: /t/a/b before /t/a. rmdir
  // removes nothing but empty folders, so the inner one has to go first, and both have to come
  // after the files in them.
  writer.AddCreatedFolder("/t/a");
  writer.AddCreatedFolder("/t/a/b");
  writer.AddFooter();
  const std::string script = ReadFile(name);
  EXPECT_NE(script.find("rm -f -- '/t/copy'\nrmdir -- '/t/a/b'\nrmdir -- '/t/a'\n"
                        "# Undo Script completed\n"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("# Undo Script for move operation ("), std::string::npos);
}

/// Says that every path exists.
class TEverythingExists : public IRootOperations {
public:
  // How often a path was asked for; the bound of the search is checked with it.
  int Asked = 0;
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>&) override {
    ++Asked;
    return true;
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
};

/// Says that only the listed paths exist.
class TListedPaths : public IRootOperations {
public:
  std::vector<std::string> Paths;
  // Compares the full path exactly, so a candidate that differs in one character, an encoded blank
  // for example, counts as free.
  bool CheckIfValid(const std::shared_ptr<IHierarchicalObject>& pItem) override {
    return std::find(Paths.begin(), Paths.end(), pItem->GetFullPath()) != Paths.end();
  }
  std::shared_ptr<IStream> OpenStream(const std::shared_ptr<IHierarchicalObject>&, bool) override {
    return nullptr;
  }
};

TEST(RootOperationsBase, FreeNamesAreBoundedAndFollowTheCopyPattern) {
  TTempFolder base;
  WriteFile(base / "a.txt", "");
  WriteFile(base / "a - Copy.txt", "");
  const auto local = TLocalPathOperations::Instance();
  // A path that is free comes back unchanged.
  EXPECT_EQ(TBaseRootOperations::GetUniquePath(base / "b.txt", local), base / "b.txt");
  // Both a.txt and "a - Copy.txt" exist, so the search goes on to the number 2.
  EXPECT_EQ(TBaseRootOperations::GetUniquePath(base / "a.txt", local), base / "a - Copy 2.txt");
  // A URL gets the suffix in its path, before the extension.
  auto remote = std::make_shared<TListedPaths>();
  remote->Paths = {"https://h.invalid/f/r.pdf"};
  const std::string unique = TBaseRootOperations::GetUniquePath("https://h.invalid/f/r.pdf", remote);
  // Only the beginning and the end are compared; how the blanks of the suffix are written in the
  // URL is left open.
  EXPECT_TRUE(unique.starts_with("https://h.invalid/f/r")) << unique;
  EXPECT_TRUE(unique.ends_with("Copy.pdf")) << unique;
  // A remote source's names stay as they are written: never encoded anew.
  remote->Paths = {"smb://h:445/Work/a b.txt", "smb://h:445/Work/big 100%", "ssh://h/x.y/plain"};
  EXPECT_EQ(TBaseRootOperations::GetUniquePath("smb://h:445/Work/a b.txt", remote),
            "smb://h:445/Work/a b - Copy.txt");
  EXPECT_EQ(TBaseRootOperations::GetUniquePath("smb://h:445/Work/big 100%", remote),
            "smb://h:445/Work/big 100% - Copy");
  // The last dot of the path is in x.y, so the name has no extension and the suffix goes to the
  // end, not in front of ".y/plain".
  EXPECT_EQ(TBaseRootOperations::GetUniquePath("ssh://h/x.y/plain", remote), "ssh://h/x.y/plain - Copy");
}

TEST(RootOperationsBase, AFolderWhereEveryNameIsTakenGivesAnErrorNotAnEndlessSearch) {
  auto taken = std::make_shared<TEverythingExists>();
  EXPECT_THROW(TBaseRootOperations::GetUniquePath("/remote/a.txt", taken), EOSError);
  // One question for the path itself, then one for each further name up to the bound. After that
  // the search gives up with the error.
  EXPECT_EQ(taken->Asked, TBaseRootOperations::kMaxUniqueNames + 1);
}

/// A storage service that records what it is asked.
class TRecordingService : public IRemoteStorageService {
public:
  // One text for each delete or copy, in the order of the calls. The other calls leave no trace
  // here.
  std::vector<std::string> Calls;
  void Delete(const std::shared_ptr<IHierarchicalBase>& pItem, bool) override {
    Calls.push_back("delete " + pItem->GetFullPath());
  }
  void Upload(const std::string&, const std::shared_ptr<IHierarchicalBase>&) override {}
  void Download(const std::shared_ptr<IHierarchicalBase>&, const std::string&) override {}
  void Copy(const std::string& pSource, const std::string& pTarget) override {
    Calls.push_back("copy " + pSource + " " + pTarget);
  }
  void Authenticate() override {}
  TAuthenticationState GetAuthenticationState() override { return {}; }
  void ResetAuthentication() override {}
};

// A rename is made of a copy and a delete, so everything that can be refused has to be refused
// before the first call to the service. The empty list of calls shows that.
TEST(RootOperationsBase, RemoteRenameRefusesBadNamesAndExistingTargets) {
  auto exists = std::make_shared<TListedPaths>();
  exists->Paths = {"/lib/doc.txt", "/lib/taken.txt"};
  auto object = Item("/lib/doc.txt");
  // No name, the two names for folders themselves, and names with either kind of slash, which
  // would lead to another folder. Each gets a fresh service, so its list starts empty.
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "/"}) {
    TRecordingService service;
    EXPECT_THROW(TBaseRootOperations::RenameThroughService(service, object, bad, exists),
                 EInvalidArgumentValue)
        << bad;
    EXPECT_TRUE(service.Calls.empty());
  }
  TRecordingService service;
  EXPECT_THROW(TBaseRootOperations::RenameThroughService(service, object, "taken.txt", exists),
               EOSError);
  EXPECT_TRUE(service.Calls.empty()) << "nothing is copied over an existing object";
  // The new name replaces the last part of the object's path, and the full new path is returned.
  EXPECT_EQ(TBaseRootOperations::RenameThroughService(service, object, "new.txt", exists),
            "/lib/new.txt");
  // The copy must come first: if it fails, the original is still there.
  EXPECT_EQ(service.Calls,
            (std::vector<std::string>{"copy /lib/doc.txt /lib/new.txt", "delete /lib/doc.txt"}));
}

TEST(MetaRootOperations, SplitByRootKeepsTheOrderPerRootAndDropsRootlessItems) {
  // Items of two roots in mixed order and one without a root, so grouping, order and dropping are
  // seen in a single call.
  auto a = roottest::TTestRoot::Make("/a");
  auto b = roottest::TTestRoot::Make("/b");
  auto a1 = THierarchicalBaseDummy::Create("/a/1", "", a);
  auto b1 = THierarchicalBaseDummy::Create("/b/1", "", b);
  auto a2 = THierarchicalBaseDummy::Create("/a/2", "", a);
  auto free = Item("/free");
  const TRootDictionary groups = TMetaRootOperations::SplitByRoot({a1, b1, free, a2}, true);
  // Asserted because the checks below read both groups by index.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, a);
  // a1 and a2 stay in the order given, although b1 and the item without a root stood between them.
  EXPECT_EQ(groups[0].second, (THierarchicalObjects{a1, a2}));
  EXPECT_EQ(groups[1].first, b);
  EXPECT_EQ(groups[1].second, (THierarchicalObjects{b1}));
  // An item without a root gives no group at all, not a group with an empty root.
  EXPECT_TRUE(TMetaRootOperations::SplitByRoot({free}, true).empty());
  EXPECT_TRUE(TMetaRootOperations::SplitByRoot({}, false).empty());
}

} // namespace
} // namespace norvane
