// Tests of the command-line parser: lookups with the Linux token rule,
// registration priorities, moments, values and failures.
#include "services/CommandLineParser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace norvane {
namespace {

using TArgs = std::vector<std::string>;
using TParser = TVellCommandLineParser;

// --- lookups ---------------------------------------------------------------------

TEST(CommandLineLookupTest, FindSwitchMatchesEitherIndicatorAndWholeItemWhenIndicatorGiven) {
  // A wanted name without an indicator matches "/", "-" or "--" in either letter case. With an
  // indicator, the item must begin with the same one, so "-tray" and "--tray" fail for "/TRAY".
  // The name ends at "=", which lets "/TRAY=1" match, while "/TRAYX" is a different, longer name.
  struct TCase {
    std::string Item, Wanted;
    bool Expected;
  } cases[] = {
      {"/TRAY", "TRAY", true},    {"-tray", "TRAY", true},  {"/tray", "TRAY", true},
      {"/TRAY", "/TRAY", true},   {"/tray", "/TRAY", true}, {"-tray", "/TRAY", false},
      {"xTRAY", "TRAY", false},   {"TRAY", "TRAY", false},  {"/TRAYX", "TRAY", false},
      {"/TRAY=1", "TRAY", true},  {"--tray", "TRAY", true}, {"--tray=1", "TRAY", true},
      {"--tray", "/TRAY", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TParser::FindSwitch(c.Wanted, TArgs{"a", c.Item}), c.Expected)
        << c.Item << " / " << c.Wanted;
  EXPECT_FALSE(TParser::FindSwitch("TRAY", std::string_view()));
  // The text form is split into arguments first. The quotes keep "/y z" together as one argument,
  // and /TRAY behind it is still found as an item of its own.
  EXPECT_TRUE(TParser::FindSwitch("TRAY", std::string_view("x \"/y z\" /TRAY")));
}

TEST(CommandLineLookupTest, PathAfterSwitchIsUnquotedAndNeverAnotherSwitch) {
  // The names are declared on the class, not on a parser object. A token with a slash can be a
  // switch or an absolute path, and a declared name settles it as a switch.
  TParser::DeclareKnownSwitches({"USERNAME", "PASSWORD"});
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", std::string_view("/USERNAME \"John Smith\"")),
            "John Smith");
  // A following switch is no value.
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", TArgs{"/USERNAME", "/PASSWORD", "x"}), "");
  // "-v" is not declared here and still counts as a switch: a dash followed by a letter is enough,
  // unlike a slash.
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", TArgs{"/USERNAME", "-v"}), "");
  // A switch at the very end has nothing behind it, and the result is an empty string, not an
  // exception.
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", TArgs{"a", "/USERNAME"}), "");
  // Empty items are skipped, so two blanks still give the value.
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", TArgs{"/USERNAME", "", "bob"}), "bob");
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", std::string_view("/USERNAME  bob")), "bob");
  // Only an item with an indicator matches.
  EXPECT_EQ(TParser::FindPathAfterSwitch("DEBUGLOG", TArgs{"xDEBUGLOG", "f.txt"}), "");
  // Inline value, and a negative number is a value.
  EXPECT_EQ(TParser::FindPathAfterSwitch("USERNAME", TArgs{"/USERNAME=ann"}), "ann");
  // OFFSET is not declared in this test, so a lookup does not depend on the declaration of the
  // name it looks for.
  EXPECT_EQ(TParser::FindPathAfterSwitch("OFFSET", TArgs{"-OFFSET", "-5"}), "-5");
  // An absolute Linux path is a value, not a switch.
  EXPECT_EQ(TParser::FindPathAfterSwitch("DEBUGLOG", TArgs{"/DEBUGLOG", "/home/u/x"}), "/home/u/x");
  // The start position skips earlier occurrences.
  EXPECT_EQ(TParser::FindParameterAfterSwitch("A", TArgs{"/A", "1", "/A", "2"}, 2), "2");
}

TEST(CommandLineLookupTest, PathsAfterSwitchStopAtSwitchButNotAtAbsolutePath) {
  // Declaring X makes "/X" a switch, at which the collection ends. That is why "/tmp/c" behind it
  // is not returned, although it is a path like the two before.
  TParser::DeclareKnownSwitches({"RENAMER", "X"});
  EXPECT_EQ(TParser::FindPathsAfterSwitch(
                "RENAMER", std::string_view("/RENAMER \"/tmp/a b\" /home/u/x /X /tmp/c")),
            (TArgs{"/tmp/a b", "/home/u/x"}));
  // The empty item is skipped without ending the list, but "-q" does end it, so "r" is lost and
  // only "p" remains.
  EXPECT_EQ(TParser::FindPathsAfterSwitch("RENAMER", TArgs{"/RENAMER", "", "p", "-q", "r"}),
            (TArgs{"p"}));
  // A switch that is absent gives an empty list, the same result as a switch without paths.
  EXPECT_TRUE(TParser::FindPathsAfterSwitch("RENAMER", TArgs{"/OTHER", "p"}).empty());
}

TEST(CommandLineLookupTest, BooleanAndIntegerValuesAreReadOnlyWhenTheyConvert) {
  bool flag = false;
  EXPECT_TRUE(TParser::FindBooleanValueAfterSwitch("B", flag, {"/B", "TRUE"}));
  EXPECT_TRUE(flag);
  // The return value tells whether the text could be converted, not what was read: "0" returns
  // true and sets the flag to false.
  EXPECT_TRUE(TParser::FindBooleanValueAfterSwitch("B", flag, {"/B", "0"}));
  EXPECT_FALSE(flag);
  // The flag is set to true first, so that a failed conversion which still wrote false would show
  // up.
  flag = true;
  EXPECT_FALSE(TParser::FindBooleanValueAfterSwitch("B", flag, {"/B", "yes"}));
  EXPECT_TRUE(flag);
  int number = 7;
  EXPECT_TRUE(TParser::FindIntegerValueAfterSwitch("N", number, {"/N", "-12"}));
  EXPECT_EQ(number, -12);
  // The whole text must be a number; the leading 12 of "12x" is not taken. The variable keeps -12
  // from the call before, also when the value is missing altogether.
  EXPECT_FALSE(TParser::FindIntegerValueAfterSwitch("N", number, {"/N", "12x"}));
  EXPECT_FALSE(TParser::FindIntegerValueAfterSwitch("N", number, {"/N"}));
  EXPECT_EQ(number, -12);
}

TEST(CommandLineLookupTest, IsValueFollowsTheTokenRule) {
  TParser::DeclareKnownSwitches({"KNOWNSWITCH"});
  // A dash before a digit starts a value, a dash before a letter a switch. With a slash, a
  // declared name is a switch in either letter case and also with "=1" behind it. "/VELL_Thing" is
  // one without being declared here, while "/home/u/x" stays a value. Empty text is no value.
  struct TCase {
    std::string Text;
    bool Expected;
  } cases[] = {{"", false},         {"abc", true},           {"-5", true},
               {"-x", false},       {"/KNOWNSWITCH", false}, {"/knownswitch=1", false},
               {"/home/u/x", true}, {"/VELL_Thing", false}};
  for (const TCase& c : cases)
    EXPECT_EQ(TParser::IsValue(c.Text), c.Expected) << c.Text;
}

TEST(CommandLineLookupTest, FilteredCommandLineKeepsSwitchesAndTheirValuesOnly) {
  TParser::DeclareKnownSwitches({"SCAN", "TRAY", "SORT"});
  // Traced through: "/SCAN" is named in the filter and goes, and "/home/u" and "/home/u/docs" go
  // as paths. "/TRAY" stays, and so does "/SORT" with "name" directly behind it. "extra" follows a
  // value, not a switch, and goes too. Each kept item is followed by a blank, hence the one at the
  // end of the expected text.
  TArgs args{"/SCAN", "/home/u", "/TRAY", "/home/u/docs", "/SORT", "name", "extra"};
  EXPECT_EQ(TParser::GetFilteredCommandLineWithoutPaths("/scan;", &args), "/TRAY /SORT name ");
}

TEST(CommandLineLookupTest, MaskCredentialsHidesEveryPasswordForm) {
  // For a user name only the part behind the colon is hidden, so "bob" stays readable. For a
  // password the next item is hidden whatever it looks like, even "-p4ss", which would otherwise
  // pass for a switch. In "/USERNAME:al:pw" further down, the first colon ends the switch name and
  // the second separates user and password.
  TArgs args{"/USERNAME", "bob:secret", "/PASSWORD", "-p4ss", "/ENCRYPTEDPASSWORD=abc", "/home/x"};
  EXPECT_EQ(TParser::MaskCredentials(args), (TArgs{"/USERNAME", "bob:*****", "/PASSWORD", "*****",
                                                   "/ENCRYPTEDPASSWORD=*****", "/home/x"}));
  // The double-dash form of Linux programs, and the inline user form.
  EXPECT_EQ(
      TParser::MaskCredentials(TArgs{"--password", "x", "--USERNAME=bob:pw", "/USERNAME:al:pw"}),
      (TArgs{"--password", "*****", "--USERNAME=bob:*****", "/USERNAME:al:*****"}));
}

// --- the parser ------------------------------------------------------------------

class CommandLineParserTest : public ::testing::Test {
protected:
  // Construct() is the way to get an object, because the public constructor throws. Google Test
  // creates a new fixture for each test, so registrations made on this parser do not reach the
  // next one.
  std::shared_ptr<TParser> fParser = TParser::Construct();
  // Lines written by the commands of Record, in the order in which the commands ran.
  std::vector<std::string> fRan;
  // Arguments handed to the not-known handler, each as text, "@" and position.
  std::vector<std::string> fUnknown;

  // Makes a command that notes its call as tag, value and switch position, followed by the
  // children. A MAIL switch at position 1 with two TO children gives "mail=@1+TO=a@b+TO=c@d". The
  // tag is captured by value because the command runs long after this call has returned.
  TParameterCommand Record(std::string pTag) {
    return [this, pTag](const std::shared_ptr<ICommandLineItem>& pItem) {
      std::string line = pTag + "=" + pItem->Value() + "@" + std::to_string(pItem->Position());
      for (auto& child : pItem->Children())
        line += "+" + child->Parameter() + "=" + child->Value();
      fRan.push_back(line);
    };
  }
  // Gives the parser a new argument list and the handler for unknown arguments. It can be called
  // several times in a test: the registrations stay, and the moments can fire again for the new
  // list.
  void Use(TArgs pArgs) {
    // The program path takes position 0, so the first argument a test passes has position 1 in
    // fRan and fUnknown.
    pArgs.insert(pArgs.begin(), "/usr/bin/norvane");
    fParser->SetParams(std::move(pArgs));
    fParser->SetOnParameterNotKnown([this](const std::string& pArg, int pPos) {
      fUnknown.push_back(pArg + "@" + std::to_string(pPos));
    });
  }
};

TEST_F(CommandLineParserTest, PublicConstructorIsRefused) {
  try {
    // The constructor itself must throw. FAIL() is reached only if an object was built; it records
    // the failure and returns, without passing through the catch block.
    TParser parser;
    FAIL();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Singleton object. Use GetInstance instead.");
  }
}

// A switch without a moment would have no point at which to run, so the registration throws
// instead of accepting it.
TEST_F(CommandLineParserTest, EmptyMomentSetIsRefused) {
  EXPECT_THROW(fParser->RegisterCmdLineSwitch("A", {}, TTimeMoments{}, TValueExpected::veNo),
               EInvalidArgumentValue);
}

TEST_F(CommandLineParserTest, SwitchesRunWithValuesAndPathsAreUnknownArguments) {
  fParser->RegisterCmdLineSwitch("START", Record("start"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  fParser->RegisterCmdLineSwitch("OUT", Record("out"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veYes);
  // Positions count from 1: the path is 1, /START 2, -out 3 with its value at 4, /OUT= 5 and
  // "rest" 6. A command gets the position of its switch, not that of the value, and the value
  // arrives without its quotes. "rest" is unknown because the /OUT before it already has its
  // inline value.
  Use({"/home/u/x", "/START", "-out", "\"/tmp/a b\"", "/OUT=/tmp/c", "rest"});
  EXPECT_EQ(fParser->FireMoment(TTimeMoment::tmInitialize), 0);
  EXPECT_EQ(fRan, (TArgs{"start=@2", "out=/tmp/a b@3", "out=/tmp/c@5"}));
  EXPECT_EQ(fUnknown, (TArgs{"/home/u/x@1", "rest@6"}));
}

TEST_F(CommandLineParserTest, UnknownFolderGoesToFolderFoundAndFileToFileFound) {
  std::string folder = ::testing::TempDir();
  std::string file = folder + "/cmdline-test-file.txt";
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // walk looks for it.
  std::ofstream(file) << "x";
  std::vector<std::string> folders, files;
  // Only the third path does not exist, and only that one falls through to the not-known handler.
  // The folder and file handlers can be set after the list, as long as they are in place before
  // FireMoment walks it.
  Use({folder, file, "/no/such/thing"});
  fParser->SetOnFolderFound([&](const std::string& pArg, int) { folders.push_back(pArg); });
  fParser->SetOnFileFound([&](const std::string& pArg, int) { files.push_back(pArg); });
  fParser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_EQ(folders, TArgs{folder});
  EXPECT_EQ(files, TArgs{file});
  EXPECT_EQ(fUnknown, TArgs{"/no/such/thing@3"});
  std::filesystem::remove(file);
}

TEST_F(CommandLineParserTest, MandatoryValueMissingIsCriticalAndNoCommandRuns) {
  fParser->RegisterCmdLineSwitch("OUT", Record("out"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veYes);
  fParser->RegisterCmdLineSwitch("START", Record("start"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  // The value can be missing because the list ends or because another switch follows. In the
  // second list, START is valid by itself but stands behind the failure and must not run either.
  for (TArgs args : {TArgs{"/OUT"}, TArgs{"/OUT", "/START"}}) {
    fRan.clear();
    Use(args);
    try {
      fParser->FireMoment(TTimeMoment::tmInitialize);
      FAIL();
    } catch (const ECommandLineParserCriticalException& e) {
      EXPECT_STREQ(e.what(), "Mandatory value missing");
      EXPECT_EQ(e.ExitCode(), 160);
    }
    EXPECT_TRUE(fRan.empty());
  }
}

TEST_F(CommandLineParserTest, ChildrenAreCollectedByTheirParentAndRefusedAlone) {
  fParser->RegisterCmdLineSwitch("MAIL", Record("mail"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  // The last argument, false, makes TO a child: it is not allowed to stand alone.
  fParser->RegisterCmdLineSwitch("TO", Record("to"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veYes, false);
  Use({"/MAIL", "/TO", "a@b", "/TO", "c@d"});
  fParser->FireMoment(TTimeMoment::tmInitialize);
  // There is one line only: the parent gets both TO items as children, in their order, and the
  // command registered for TO is not run for them.
  EXPECT_EQ(fRan, TArgs{"mail=@1+TO=a@b+TO=c@d"});

  // The same switch without /MAIL before it is a critical failure with its own exit code, 87
  // instead of the 160 of a missing value.
  Use({"/TO", "a@b"});
  try {
    fParser->FireMoment(TTimeMoment::tmInitialize);
    FAIL();
  } catch (const ECommandLineParserCriticalException& e) {
    EXPECT_STREQ(e.what(), "Child-switch without parent detected");
    EXPECT_EQ(e.ExitCode(), 87);
  }
}

TEST_F(CommandLineParserTest, CriticalHandlerThatTakesTheFailureLetsTheWalkGoOn) {
  // The last argument checks the item before its command runs; false for "bad" raises the critical
  // failure.
  fParser->RegisterCmdLineSwitch("OUT", Record("out"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veYes, true,
                                 [](const auto& pItem) { return pItem->Value() != "bad"; });
  std::vector<std::string> messages;
  fParser->SetOnCriticalException(
      [&](const auto&, const std::string& pMessage, int pCode, bool& pHandled) {
        messages.push_back(pMessage + "#" + std::to_string(pCode));
        // Setting pHandled keeps FireMoment from throwing. The failed switch is left out and the
        // walk continues with the next one, so the moment still returns 0.
        pHandled = true;
      });
  Use({"/OUT", "bad", "/OUT", "good"});
  EXPECT_EQ(fParser->FireMoment(TTimeMoment::tmInitialize), 0);
  EXPECT_EQ(messages, TArgs{"Commandline arguments invalid for parameter:\"OUT\"#160"});
  EXPECT_EQ(fRan, TArgs{"out=good@3"});

  // With the application asked to end, the exit code comes back at once.
  fParser->SetTerminationQuery([] { return true; });
  fRan.clear();
  Use({"/OUT", "bad", "/OUT", "good"});
  // The handler still takes the failure, but now the walk stops there and returns its code 160, so
  // the valid second /OUT is not run.
  EXPECT_EQ(fParser->FireMoment(TTimeMoment::tmInitialize), 160);
  EXPECT_TRUE(fRan.empty());
}

TEST_F(CommandLineParserTest, PrioritiesDecideWhichRegistrationStays) {
  fParser->RegisterCmdLineSwitch("A", Record("normal"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  // The last argument, true, registers with low priority. "a" and "A" are the same switch, and a
  // low registration does not push out the normal one already there.
  fParser->RegisterCmdLineSwitch("a", Record("low"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo, true, {}, true);
  fParser->RegisterCmdLineSwitch("B", Record("low"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo, true, {}, true);
  // Here the order is reversed: the normal registration replaces the earlier low one. For C below,
  // both have the same priority and the later one wins.
  fParser->RegisterCmdLineSwitch("B", Record("normal"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  fParser->RegisterCmdLineSwitch("C", Record("first"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  fParser->RegisterCmdLineSwitch("C", Record("second"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  Use({"/A", "/B", "/C"});
  fParser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_EQ(fRan, (TArgs{"normal=@1", "normal=@2", "second=@3"}));
}

TEST_F(CommandLineParserTest, IgnorableAndInternalSwitchesAreNeverUnknown) {
  // The second argument tells whether an ignored switch takes the next item along as its value:
  // not for DEBUGLOG, but for SKIPVAL.
  fParser->RegisterParametersToIgnore({"/DEBUGLOG"}, false);
  fParser->RegisterParametersToIgnore({"/SKIPVAL"}, true);
  // An ignorable name cannot become a normal switch.
  fParser->RegisterCmdLineSwitch("DEBUGLOG", Record("x"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  // "v" goes with /SKIPVAL, and "5" and "7" go with the VELL_ switches, which need no
  // registration. Only the path at position 6 is left to report. Registering DEBUGLOG above
  // neither threw nor had an effect.
  Use({"/DEBUGLOG", "/VELL_Something", "5", "/SKIPVAL", "v", "/home/u/x", "-VELL_Other", "7"});
  fParser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_TRUE(fRan.empty());
  EXPECT_EQ(fUnknown, TArgs{"/home/u/x@6"});
}

TEST_F(CommandLineParserTest, MomentsCatchUpAndFireOncePerArgumentList) {
  for (TTimeMoment moment : {TTimeMoment::tmInitialize, TTimeMoment::tmCreate, TTimeMoment::tmShow})
    fParser->RegisterCmdLineSwitch(std::string(EnumIdentifier(moment)),
                                   Record(std::string(EnumIdentifier(moment))), {moment},
                                   TValueExpected::veNo);
  // The arguments stand in the reverse order of the moments, so the expected order can only come
  // from the moments, not from the list.
  Use({"/tmShow", "/tmCreate", "/tmInitialize"});
  // Firing tmShow first runs tmInitialize and tmCreate, which have not fired yet. The call for
  // tmCreate after it therefore finds nothing left to do.
  fParser->FireMoment(TTimeMoment::tmShow);
  fParser->FireMoment(TTimeMoment::tmCreate);
  EXPECT_EQ(fRan, (TArgs{"tmInitialize=@3", "tmCreate=@2", "tmShow=@1"}));
  // Unknown arguments are reported by the first pass only.
  EXPECT_TRUE(fUnknown.empty());
  EXPECT_TRUE(fParser->IsTimeMomentUsed(TTimeMoment::tmShow));
  EXPECT_FALSE(fParser->IsTimeMomentUsed(TTimeMoment::tmFinalize));
  // A new list lets the moments fire again.
  fRan.clear();
  Use({"/tmCreate"});
  fParser->FireMoment(TTimeMoment::tmCreate);
  EXPECT_EQ(fRan, TArgs{"tmCreate=@1"});
}

TEST_F(CommandLineParserTest, SkippedSwitchOfAnotherMomentTakesItsValueAlong) {
  fParser->RegisterCmdLineSwitch("LATER", Record("later"), {TTimeMoment::tmShow},
                                 TValueExpected::veYes);
  // "value" belongs to /LATER although that command does not run at this moment. Without this rule
  // it would be reported as unknown, like "other" at position 3.
  Use({"/LATER", "value", "other"});
  fParser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_TRUE(fRan.empty());
  EXPECT_EQ(fUnknown, TArgs{"other@3"});
}

TEST_F(CommandLineParserTest, LateRegistrationRunsAtOnceAndRefusesChildren) {
  Use({"/LATE", "v1", "/KID"});
  fParser->FireMoment(TTimeMoment::tmInitialize);
  // tmInitialize has already fired for this list, so the registration itself looks up the switch
  // and runs the command before it returns.
  fParser->RegisterCmdLineSwitch("LATE", Record("late"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veYes);
  EXPECT_EQ(fRan, TArgs{"late=v1@1"});
  // A switch for a later moment waits.
  fParser->RegisterCmdLineSwitch("LATE", Record("show"), {TTimeMoment::tmShow},
                                 TValueExpected::veYes);
  EXPECT_EQ(fRan.size(), 1u);

  // The requested exit code belongs to the class, not to the parser, so it is cleared first to
  // make sure that the 87 comes from the next registration.
  TParser::SetRequestedExitCode(0);
  // A child registered late has no parent that could collect it. The registration does not throw;
  // it requests an exit code and leaves the command unrun.
  fParser->RegisterCmdLineSwitch("KID", Record("kid"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo, false);
  EXPECT_EQ(TParser::RequestedExitCode(), 87);
  EXPECT_EQ(fRan.size(), 1u);
  // Cleared again, so that the code does not stay set for tests that run later in the same
  // process.
  TParser::SetRequestedExitCode(0);
}

TEST_F(CommandLineParserTest, OptionalValueNotUsedIsHandedOnAsUnknown) {
  // The command itself decides whether it used its optional value. Once it says no, the parser
  // treats "leftover" as an argument of its own, with its own position 2.
  fParser->RegisterCmdLineSwitch(
      "OPT", [](const auto& pItem) { pItem->SetWasOptionalValueUsed(false); },
      {TTimeMoment::tmInitialize}, TValueExpected::veOptional);
  Use({"/OPT", "leftover"});
  fParser->FireMoment(TTimeMoment::tmInitialize);
  EXPECT_EQ(fUnknown, TArgs{"leftover@2"});
}

TEST_F(CommandLineParserTest, TypographicQuotesAreRefused) {
  fParser->RegisterCmdLineSwitch("OUT", Record("out"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veYes);
  // Straight quotes around a value are removed, as in "out=/tmp/a b" above, but typographic ones
  // stop the walk, and the message repeats the value with them.
  Use({"/OUT", "\u201Ex\u201C"});
  try {
    fParser->FireMoment(TTimeMoment::tmInitialize);
    FAIL();
  } catch (const ECommandLineParserCriticalException& e) {
    EXPECT_EQ(e.Message(), "Unsupported quotation marks: \u201Ex\u201C");
    EXPECT_EQ(e.ExitCode(), 160);
  }
}

TEST_F(CommandLineParserTest, NonCriticalParserExceptionIsLoggedAndTheWalkGoesOn) {
  // This is the plain exception, not the critical one: it does not leave FireMoment, the result
  // stays 0 and /OK behind it still runs.
  fParser->RegisterCmdLineSwitch(
      "BAD", [](const auto&) { throw ECommandLineParserException("nope"); },
      {TTimeMoment::tmInitialize}, TValueExpected::veNo);
  fParser->RegisterCmdLineSwitch("OK", Record("ok"), {TTimeMoment::tmInitialize},
                                 TValueExpected::veNo);
  Use({"/BAD", "/OK"});
  EXPECT_EQ(fParser->FireMoment(TTimeMoment::tmInitialize), 0);
  EXPECT_EQ(fRan, TArgs{"ok=@2"});
}

} // namespace
} // namespace norvane
