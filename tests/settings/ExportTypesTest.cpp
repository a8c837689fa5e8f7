// Tests of the export types the settings hold: the media settings and their
// defaults, separators and header parts; mail addresses, hosts and ports; the
// SMTP and CDO transport settings and their copying; the stored form of the
// mail classes (the password marked as a secret); the printer install point.
#include "settings/ExportTypes.h"

#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "platform/Locale.h"
#include "settings/CredentialStore.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

// ---------------------------------------------------------------------------
// Media settings

TEST(ExportTypesTest, NewMediaOptionsHoldEveryMediumWithItsDefaults) {
  // A default-constructed TMediaOptions already holds settings for each medium, so callers can
  // read an item without creating it first.
  TMediaOptions options;
  ASSERT_EQ(options.Count(), 10);
  // The ordinals 0 to 9 are the whole valid range of TMediaType. A medium added to the enum breaks
  // the count above, and its defaults then have to be settled in the checks below.
  for (int ordinal = 0; ordinal < 10; ++ordinal) {
    auto medium = static_cast<TMediaType>(ordinal);
    std::shared_ptr<TMediaSettings> settings = options.GetItem(medium);
    // ASSERT leaves the test here on a null pointer, because the lines below dereference it. The
    // value checks use EXPECT, so one run reports each wrong default, and the trace names the
    // medium concerned.
    ASSERT_NE(settings, nullptr);
    SCOPED_TRACE(std::string(EnumIdentifier(medium)));
    EXPECT_EQ(settings->GetMediaType(), medium);
    EXPECT_EQ(settings->GetExpandableReport(), medium == TMediaType::cmHTML);
    EXPECT_EQ(settings->GetUseDetailsViewColumns(),
              medium != TMediaType::cmScreen && medium != TMediaType::cmXML);
    // This differs from the column rule above in one medium: cmHTML uses the details view columns
    // but does not limit itself to expanded nodes. It is also the one medium with an expandable
    // report.
    EXPECT_EQ(settings->IncludeExpandedOnly(), medium != TMediaType::cmScreen &&
                                                   medium != TMediaType::cmHTML &&
                                                   medium != TMediaType::cmXML);
    EXPECT_TRUE(settings->GetAppendtoFiles());
    EXPECT_FALSE(settings->GetUseBoldTextAndColors());
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping.
    // Without them the commas inside TRect{...} would split it into several macro arguments.
    EXPECT_EQ(settings->GetPrintMargins(), (TRect{100, 100, 100, 100}));
    EXPECT_EQ(settings->GetHeaderSettings(),
              (THeaderSettings{THeaderSetting::ColumnHeaders, THeaderSetting::SummaryInformation}));
    EXPECT_EQ(settings->GetListSeparatorEnum(), TListSeparatorType::lsDefault);
    // Folders and file collections, no files: the bits the settings' "files
    // in tree" option reads as 5.
    EXPECT_EQ(settings->IncludedObjectTypes().Bits(), 5u);
    TRecursionLevel level = settings->GetRecursionLevel();
    EXPECT_EQ(level.MetaData, MetaDataColumn(cDirLevelColumnNumber));
    EXPECT_EQ(level.Value, TRecursionLevel::cUnlimited);
  }
}

// Covers nine of the ten media. cmCSV is left out because its default depends on the number format
// and so needs the locale set first, as the next test does.
TEST(ExportTypesTest, DefaultSeparatorsFollowTheMedium) {
  struct TCase {
    TMediaType medium;
    std::string separator;
  };
  const std::vector<TCase> cases = {
      {TMediaType::cmScreen, "\t"},  {TMediaType::cmExcel, "\t"},
      {TMediaType::cmPrinter, "\t"}, {TMediaType::cmTouchUI, "\t"},
      {TMediaType::cmPDF, "\t"},     {TMediaType::cmText, " "},
      {TMediaType::cmMail, " "},     {TMediaType::cmHTML, "</td><td>"},
      {TMediaType::cmXML, "\r\n"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TMediaSettings(c.medium).GetListSeparator(), c.separator) << EnumIdentifier(c.medium);
}

// The CSV separator must not clash with the decimal separator. With a decimal comma, 1,5 written
// into a comma-separated line would read as two fields, so the semicolon is used there.
TEST(ExportTypesTest, CsvSeparatorFollowsTheLocale) {
  TFormatSettings english = TFormatSettings::Invariant();
  TFormatSettings german = english;
  german.DecimalSeparator = ",";
  german.ThousandSeparator = ".";

  // The format settings are shared state that the separator is derived from, so each expectation
  // builds its TMediaSettings after the switch. The reset at the end keeps the German format from
  // reaching later tests; a failed EXPECT does not skip it.
  SetFormatSettings(english);
  EXPECT_EQ(TMediaSettings(TMediaType::cmCSV).GetListSeparator(), ",");
  SetFormatSettings(german);
  EXPECT_EQ(TMediaSettings(TMediaType::cmCSV).GetListSeparator(), ";");
  ResetFormatSettings();
}

// The settings hold two things: a free text and a choice. Setting the text puts the choice at
// lsDefault, and lsDefault means "use the text", or the medium's own default if none was set.
TEST(ExportTypesTest, ListSeparatorTextAndChoiceReplaceEachOther) {
  TMediaSettings settings(TMediaType::cmText);
  settings.SetListSeparator("#");
  EXPECT_EQ(settings.GetListSeparatorEnum(), TListSeparatorType::lsDefault);
  EXPECT_EQ(settings.GetListSeparator(), "#");

  // The order of the rows matters. The five fixed choices come first and lsDefault last, which
  // then has to give "#" again: picking a fixed choice hides the custom text but does not erase
  // it.
  const std::vector<std::pair<TListSeparatorType, std::string>> choices = {
      {TListSeparatorType::lsPipe, "|"},  {TListSeparatorType::lsSemicolon, ";"},
      {TListSeparatorType::lsComma, ","}, {TListSeparatorType::lsTab, "\t"},
      {TListSeparatorType::lsSpace, " "}, {TListSeparatorType::lsDefault, "#"},
  };
  for (const auto& [choice, text] : choices) {
    settings.SetListSeparatorEnum(choice);
    EXPECT_EQ(settings.GetListSeparator(), text) << EnumIdentifier(choice);
  }

  // A damaged stored choice falls back to the default text, so that the
  // medium's exports still run.
  settings.SetListSeparatorEnum(static_cast<TListSeparatorType>(17));
  EXPECT_EQ(settings.GetListSeparator(), "#");
}

// Switching the header off empties the set for CSV, while the text medium loses SummaryInformation
// and keeps ColumnHeaders. IncludeHeader() is false for both, so it is not a test for an empty
// set: text still has one part and answers false.
TEST(ExportTypesTest, IncludeHeaderRemovesColumnHeadersOnlyForCsv) {
  TMediaSettings csv(TMediaType::cmCSV);
  TMediaSettings text(TMediaType::cmText);
  csv.SetIncludeHeader(false);
  text.SetIncludeHeader(false);
  EXPECT_TRUE(csv.GetHeaderSettings().Empty());
  EXPECT_EQ(text.GetHeaderSettings(), THeaderSettings{THeaderSetting::ColumnHeaders});
  EXPECT_FALSE(csv.IncludeHeader());
  EXPECT_FALSE(text.IncludeHeader());

  // Switching back on must restore both parts for CSV, starting from the empty set left above, and
  // not just the summary.
  csv.SetIncludeHeader(true);
  text.SetIncludeHeader(true);
  EXPECT_EQ(csv.GetHeaderSettings(),
            (THeaderSettings{THeaderSetting::ColumnHeaders, THeaderSetting::SummaryInformation}));
  EXPECT_TRUE(text.IncludeHeader());
}

// Maps a file type to the settings used when writing it. Types without a writing medium of their
// own here fall back to cmText; that includes ffPdf, although a cmPDF medium exists, and
// ffExcelOpen, while ffExcelSave goes to cmExcel.
TEST(ExportTypesTest, FileTypesMapToTheirWritingMedium) {
  TMediaOptions options;
  const std::vector<std::pair<TFileFilter, TMediaType>> cases = {
      {TFileFilter::ffHtml, TMediaType::cmHTML},
      {TFileFilter::ffCsv, TMediaType::cmCSV},
      {TFileFilter::ffxmlZippedSave, TMediaType::cmXML},
      {TFileFilter::ffXmlZippedOpen, TMediaType::cmXML},
      {TFileFilter::ffXml, TMediaType::cmXML},
      {TFileFilter::ffExcelSave, TMediaType::cmExcel},
      {TFileFilter::ffExcelOpen, TMediaType::cmText},
      {TFileFilter::ffPdf, TMediaType::cmText},
      {TFileFilter::ffUndefined, TMediaType::cmText},
  };
  // The comparison is between shared pointers, so it demands the very object that GetItem returns.
  // A change made through one path is therefore seen through the other; an equal copy would fail.
  for (const auto& [fileType, medium] : cases)
    EXPECT_EQ(options.GetSettingsForFileType(fileType), options.GetItem(medium))
        << EnumIdentifier(fileType);
  // These counts tie the identifier tables to the enums. An identifier added or dropped fails
  // here, which is the prompt to look at the mapping above as well. ffUndefined has to stay last.
  EXPECT_EQ(detail::EnumIdentifiers<TFileFilter>().size(), 33u);
  EXPECT_EQ(detail::EnumIdentifiers<TFileFilter>().back(), "ffUndefined");
  EXPECT_EQ(detail::EnumIdentifiers<TMediaType>().size(), 10u);
}

TEST(ExportTypesTest, UnknownMediumIsReported) {
  // Ten is one past the last valid ordinal, 9, so this also catches a range check that is off by
  // one.
  const auto bad = static_cast<TMediaType>(10);
  // The braces matter: TMediaSettings(bad) as a statement would declare a new variable named bad
  // instead of constructing from the value, and the constructor under test would never see it.
  EXPECT_THROW(TMediaSettings{bad}, EUnknownEnumException);
  TMediaOptions options;
  EXPECT_THROW(options.GetItem(bad), EUnknownEnumException);
}

// Assign copies the values and leaves the target's medium alone, since the medium is the identity
// of the object within TMediaOptions. The source values differ from the defaults, so a field that
// was not copied shows up.
TEST(ExportTypesTest, AssignCopiesValuesButNotTheMedium) {
  TMediaSettings source(TMediaType::cmHTML);
  source.SetAppendtoFiles(false);
  source.SetListSeparator("~");
  source.SetPrintMargins({1, 2, 3, 4});
  source.SetIncludedObjectTypes({THierarchicalObjectType::htFile});

  TMediaSettings target(TMediaType::cmPrinter);
  target.Assign(source);
  EXPECT_EQ(target.GetMediaType(), TMediaType::cmPrinter);
  EXPECT_FALSE(target.GetAppendtoFiles());
  EXPECT_EQ(target.GetListSeparator(), "~");
  EXPECT_EQ(target.GetPrintMargins(), (TRect{1, 2, 3, 4}));
  // Expandable is false by default for cmPrinter and true for cmHTML. A true here therefore came
  // from the source and is not worked out again from the target's medium.
  EXPECT_TRUE(target.GetExpandableReport());
  EXPECT_EQ(target.IncludedObjectTypes(),
            THierarchicalObjectTypes{THierarchicalObjectType::htFile});

  // The copy constructor, unlike Assign, takes the medium over as well, because the new object has
  // none of its own yet.
  TMediaSettings copy(source);
  EXPECT_EQ(copy.GetMediaType(), TMediaType::cmHTML);
  EXPECT_EQ(copy.GetListSeparator(), "~");

  // Other persistent objects cannot be copied in.
  TSmtpTransportSettings other;
  // The cast selects the general TPersistent overload, which can tell only at run time that the
  // object is of an unsuitable class. It reports that by an exception and does not ignore the
  // call.
  EXPECT_THROW(target.Assign(static_cast<const TPersistent&>(other)), EConvertError);

  TMediaOptions all;
  TMediaOptions changed;
  changed.GetItem(TMediaType::cmPDF)->SetAppendtoFiles(false);
  all.Assign(changed);
  EXPECT_FALSE(all.GetItem(TMediaType::cmPDF)->GetAppendtoFiles());
  EXPECT_TRUE(all.GetItem(TMediaType::cmText)->GetAppendtoFiles());
  // Assigning the options copies values item by item into the target's own objects. If the
  // pointers were shared instead, a later change in one set of options would silently appear in
  // the other.
  EXPECT_NE(all.GetItem(TMediaType::cmPDF), changed.GetItem(TMediaType::cmPDF));
}

// Dialogs change the settings on the GUI thread while exports read them on
// workers; two settings assigned into each other at once must not deadlock.
TEST(ExportTypesTest, SettingsAreReadWhileChangedOnOtherThreads) {
  TMediaOptions options;
  std::shared_ptr<TMediaSettings> text = options.GetItem(TMediaType::cmText);
  std::shared_ptr<TMediaSettings> csv = options.GetItem(TMediaType::cmCSV);
  // Lists each text a reader may legally see: the default of the text medium, the locale-dependent
  // CSV default that reverseAssign can bring in, and the two values the writer sets. It is filled
  // before the threads start. The 27-character text exceeds the usual small-string buffers, so a
  // torn read would also involve heap memory.
  const std::vector<std::string> possible = {" ", csv->GetListSeparator(), "b",
                                             "alpha-separator-long-enough"};
  // Both flags are atomic because they are used across threads without a lock. Readers count bad
  // values here and the main thread checks the total once after the joins.
  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};

  // Alternates between a short and a long separator, so that the string keeps changing its length
  // and storage under the readers. When done it sets stop, which is what ends the reader loops.
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      text->SetListSeparator(i % 2 ? "alpha-separator-long-enough" : "b");
      text->SetAppendtoFiles(i % 2 == 0);
    }
    stop = true;
  });
  // Together with reverseAssign this locks the same two objects in opposite roles. Taking the
  // target's lock first and then the source's would let each thread hold one and wait for the
  // other. Such a deadlock shows as a test that hangs in join, not as a failed expectation.
  std::thread crossAssign([&] {
    for (int i = 0; i < 500; ++i)
      csv->Assign(*text);
  });
  std::thread reverseAssign([&] {
    for (int i = 0; i < 500; ++i)
      text->Assign(*csv);
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        // The separator comes back as a string of its own, so the search below works on a stable
        // value even while the writer replaces the original.
        std::string separator = text->GetListSeparator();
        if (std::find(possible.begin(), possible.end(), separator) == possible.end())
          ++badReads;
      }
    });
  // Each thread has to be joined before its std::thread object is destroyed, otherwise the program
  // terminates. The joins also make sure that no thread still uses the local variables captured by
  // reference.
  writer.join();
  crossAssign.join();
  reverseAssign.join();
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(badReads.load(), 0);
}

// ---------------------------------------------------------------------------
// Addresses, hosts, ports

TEST(ExportTypesTest, MailAddressesAreCheckedSingleOrAsLists) {
  struct TCase {
    std::string text;
    bool extended, multiple, valid;
  };
  // In the extended form a list is split at semicolons only, and a quoted semicolon as in "a;b"
  // stays part of its address. The plain form also splits at commas and tolerates spaces around an
  // item. One bad item makes the whole list invalid, and an empty text is not an address.
  const std::vector<TCase> cases = {
      {"anna@example.com;ben@example.org", true, true, true},
      {"anna@example.com,ben@example.org", true, true, false}, // one item for the pattern
      {"anna@example.com,ben@example.org", false, true, true},
      {"anna@example.com; ben@example.org ", false, true, true},
      {"\"a;b\"@example.com;ben@example.org", true, true, true},
      {"anna@example.com;bad", true, true, false},
      {"anna@localhost", false, false, false}, // a domain needs a dot
      {"anna@example.c", false, false, true},  // one-letter top-level label
      {"first.last@sub.example.com", false, false, true},
      {"anna+tag!x@example.com", true, false, true},
      {"anna+tag!x@example.com", false, false, false},
      {"anna@example.com\n", false, false, false}, // no line break may follow
      {"ANNA@EXAMPLE.COM", false, false, true},
      {"", true, false, false},
      {"anna@example.com;ben@example.org", true, false, false}, // no lists allowed
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsValidMailAddress(c.text, c.extended, c.multiple), c.valid)
        << c.text << " extended=" << c.extended << " multiple=" << c.multiple;
}

TEST(ExportTypesTest, HostsAndPorts) {
  struct TCase {
    std::string host;
    // allowIP adds literal addresses to what is accepted and does not loosen the rules for names:
    // "a" is refused either way, while "::1" passes only when it is set.
    bool allowIP, valid;
  };
  const std::vector<TCase> cases = {
      {"smtp.example.com", false, true},
      {"mail", false, true},
      {"-x", false, false},
      {"a", false, false},
      {"a", true, false},
      {"192.168.1.20", true, true},
      {"::1", true, true},
      {"::1", false, false},
      {"fe80::1:2", true, true},
      // A link-local address with its zone, as the network services take it.
      {"fe80::1%12", true, true},
      {"fe80::1%12", false, false},
      {"", true, false},
      {"my-host_1", false, true},
      {"bad host.com", true, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IsValidHostName(c.host, c.allowIP), c.valid) << c.host << " ip=" << c.allowIP;

  // The range includes both ends, so 0 and 65535 pass and their outer neighbours -1 and 65536
  // fail. Port 0 counts as valid here.
  EXPECT_TRUE(IsValidPort(0));
  EXPECT_TRUE(IsValidPort(65535));
  EXPECT_FALSE(IsValidPort(-1));
  EXPECT_FALSE(IsValidPort(65536));
}

// ---------------------------------------------------------------------------
// Mail and transports

TEST(ExportTypesTest, NewMessageHasTheDefaultSubjectAndTextFormat) {
  TCdoMessage mail;
  // The default subject is built from the product name, so the expected text is built the same way
  // and a renamed product does not break the test.
  EXPECT_EQ(mail.GetSubject(), ProductInfo().ProductName() + " Report");
  EXPECT_EQ(mail.GetFormat(), TMailFormat::mfText);
  EXPECT_EQ(mail.GetEncoding(), TCdoCharset::ccUTF_8);
  // A message created without settings has a null transport pointer, so code that reads the
  // settings from a message has to check for it.
  EXPECT_EQ(mail.GetTransportSettings(), nullptr);
  EXPECT_TRUE(mail.GetAttachments().empty());
  EXPECT_EQ(MailFormatText(TMailFormat::mfHtml), "HTML");
  EXPECT_EQ(MailFormatText(TMailFormat::mfText), "TEXT");
}

TEST(ExportTypesTest, MessageAssignCopiesEverythingAndValidatesTheSender) {
  TCdoMessage source;
  source.SetMailFrom("anna@example.com");
  source.SetMailTo("ben@example.org;cleo@example.net");
  source.SetSubject("Folders");
  source.SetBody("<b>x</b>");
  source.SetFormat(TMailFormat::mfHtml);
  source.SetAttachments({"/tmp/a.csv", "/tmp/b.pdf"});

  TCdoMessage target;
  // The target starts with an attachment of its own to show that Assign replaces the list.
  // Appending would leave "/old" in front of the two new entries.
  target.SetAttachments({"/old"});
  target.Assign(static_cast<const IMail&>(source));
  EXPECT_EQ(target.GetMailFrom(), "anna@example.com");
  EXPECT_EQ(target.GetMailTo(), "ben@example.org;cleo@example.net");
  EXPECT_EQ(target.GetSubject(), "Folders");
  EXPECT_EQ(target.GetBody(), "<b>x</b>");
  EXPECT_EQ(target.GetFormat(), TMailFormat::mfHtml);
  EXPECT_EQ(target.GetAttachments(), (TStringList{"/tmp/a.csv", "/tmp/b.pdf"}));

  // The message is valid although it has no transport settings: this check concerns the mail's own
  // fields, and the transport has its own IsValid.
  EXPECT_TRUE(target.IsValid());
  EXPECT_EQ(target.ErrorMessage(), "");
  target.SetMailFrom("not an address");
  EXPECT_FALSE(target.IsValid());
  EXPECT_EQ(target.ErrorMessage(), "Invalid email address entered for \"Mail From\".");
}

// The message shares the settings object handed to it as a shared pointer, so both sides see later
// changes. The constructor taking a plain settings reference makes a copy instead.
TEST(ExportTypesTest, CdoSendFailsAsAMissingComponent) {
  auto settings = std::make_shared<TCdoTransportSettings>();
  TCdoMessage mail(settings);
  EXPECT_EQ(mail.GetTransportSettings(), settings);
  EXPECT_THROW(mail.Send(), EOleError);
}

TEST(ExportTypesTest, SmtpSettingsValidateServerAndPort) {
  TSmtpTransportSettings settings;
  EXPECT_EQ(settings.GetServerPort(), 25);
  // The address is empty by default, so new settings are not valid until one is set. ErrorMessage
  // is read after IsValid throughout these tests; keep that order when adding cases.
  EXPECT_FALSE(settings.IsValid());
  EXPECT_EQ(settings.ErrorMessage(), "No SMTP mail server address has been set.");

  settings.SetServerAddress("smtp.example.com");
  EXPECT_TRUE(settings.IsValid());
  EXPECT_EQ(settings.ErrorMessage(), "");

  // The setter accepts any number and the range is judged later by IsValid. That differs from the
  // CDO sender port, whose setter refuses a bad value at once.
  settings.SetServerPort(70000);
  EXPECT_FALSE(settings.IsValid());
  EXPECT_EQ(settings.ErrorMessage(), "70000 is not a valid port.");

  // The port is made valid again first, so that the message can only come from the address.
  settings.SetServerPort(587);
  settings.SetServerAddress("-bad");
  EXPECT_FALSE(settings.IsValid());
  EXPECT_EQ(settings.ErrorMessage(), "\"-bad\" is not a valid server address.");
}

// Anonymous access needs just a valid server. With cdoBasic a user name alone is not enough: the
// settings become valid once the password is there too.
TEST(ExportTypesTest, CdoSettingsNeedCredentialsUnlessAnonymous) {
  TCdoTransportSettings settings;
  EXPECT_EQ(settings.GetSenderPort(), 2);
  EXPECT_EQ(settings.GetConnectionTimeout(), 60);
  EXPECT_EQ(settings.GetAuthenticationType(), TCdoAuthenticationType::cdoAnonymous);
  settings.SetServerAddress("smtp.example.com");
  EXPECT_TRUE(settings.IsValid());

  settings.SetAuthenticationType(TCdoAuthenticationType::cdoBasic);
  settings.SetUsername("anna");
  EXPECT_FALSE(settings.IsValid());
  EXPECT_EQ(settings.ErrorMessage(), "Username and/or password not valid.");
  settings.SetPassword("pw");
  EXPECT_TRUE(settings.IsValid());

  // The credentials message replaces an earlier one.
  settings.SetServerAddress("");
  settings.SetPassword("");
  EXPECT_FALSE(settings.IsValid());
  EXPECT_EQ(settings.ErrorMessage(), "Username and/or password not valid.");
}

// A refused sender port must leave the old value, 2, in place, so the range check has to come
// before the assignment.
TEST(ExportTypesTest, SenderPortOutsideTheRangeIsRefused) {
  TCdoTransportSettings settings;
  // A try block is used instead of EXPECT_THROW because the message is checked as well. FAIL is
  // reached only if the setter returns normally.
  try {
    settings.SetSenderPort(70000);
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(e.what(), "Invalid sender port: 70000");
  }
  EXPECT_EQ(settings.GetSenderPort(), 2);
  settings.SetSenderPort(2); // the current value again: nothing
  settings.SetSenderPort(1);
  EXPECT_EQ(settings.GetSenderPort(), 1);
}

// Checks the copying in all directions between the two settings classes. The casts select the
// overload for the common interface, so what is copied depends on the object's actual class and
// not on its static type.
TEST(ExportTypesTest, AssignCopiesBetweenSmtpAndCdoSettings) {
  TSmtpTransportSettings smtp;
  smtp.SetServerAddress("smtp.example.com");
  smtp.SetServerPort(465);
  smtp.SetUseSSL(true);
  smtp.SetUsername("anna");
  smtp.SetPassword("s3cret");
  smtp.SetIsAuthenticationRequired(true);

  // Plain SMTP settings into CDO settings: the CDO values stay, the flag
  // comes over.
  TCdoTransportSettings cdo;
  // Differs from the default of 2, so the check below can tell an untouched value from one that
  // was reset.
  cdo.SetSenderPort(1);
  cdo.Assign(static_cast<const ISmtpTransportSettings&>(smtp));
  EXPECT_EQ(cdo.GetServerAddress(), "smtp.example.com");
  EXPECT_EQ(cdo.GetServerPort(), 465);
  EXPECT_TRUE(cdo.GetUseSSL());
  EXPECT_EQ(cdo.GetUsername(), "anna");
  EXPECT_EQ(cdo.GetPassword(), "s3cret");
  EXPECT_TRUE(cdo.GetIsAuthenticationRequired());
  // The flag is now true while the type is still anonymous. Plain SMTP settings carry no
  // authentication type, so Assign takes the flag as it is and does not invent a type from it.
  EXPECT_EQ(cdo.GetAuthenticationType(), TCdoAuthenticationType::cdoAnonymous);
  EXPECT_EQ(cdo.GetSenderPort(), 1);

  // CDO settings into SMTP settings: the flag follows the authentication type.
  TCdoTransportSettings ntlm;
  ntlm.SetServerAddress("mx.example.org");
  ntlm.SetAuthenticationType(TCdoAuthenticationType::cdoNTLM);
  TSmtpTransportSettings plain;
  plain.Assign(static_cast<const ISmtpTransportSettings&>(ntlm));
  EXPECT_EQ(plain.GetServerAddress(), "mx.example.org");
  EXPECT_TRUE(plain.GetIsAuthenticationRequired());
  ntlm.SetAuthenticationType(TCdoAuthenticationType::cdoAnonymous);
  // Set to true beforehand, so the false below must come from the assignment: the anonymous type
  // yields false and overwrites the old flag.
  plain.SetIsAuthenticationRequired(true);
  plain.Assign(static_cast<const ISmtpTransportSettings&>(ntlm));
  EXPECT_FALSE(plain.GetIsAuthenticationRequired());

  // CDO into CDO, through either overload: everything, flag from the type.
  TCdoTransportSettings full;
  full.SetServerAddress("cdo.example.com");
  full.SetSenderPort(1);
  full.SetConnectionTimeout(5);
  full.SetAuthenticationType(TCdoAuthenticationType::cdoBasic);
  TCdoTransportSettings copy;
  // The argument is seen through the interface, yet the CDO-only values must arrive too, so Assign
  // has to recognise the actual class. The flag was never set on the source; it becomes true
  // because the type is cdoBasic.
  copy.Assign(static_cast<const ISmtpTransportSettings&>(full));
  EXPECT_EQ(copy.GetServerAddress(), "cdo.example.com");
  EXPECT_EQ(copy.GetSenderPort(), 1);
  EXPECT_EQ(copy.GetConnectionTimeout(), 5);
  EXPECT_EQ(copy.GetAuthenticationType(), TCdoAuthenticationType::cdoBasic);
  EXPECT_TRUE(copy.GetIsAuthenticationRequired());

  // A CDO message made from SMTP settings holds its own copy.
  TCdoMessage message(static_cast<const ISmtpTransportSettings&>(smtp));
  ASSERT_NE(message.GetTransportSettings(), nullptr);
  EXPECT_EQ(message.GetTransportSettings()->GetPassword(), "s3cret");
  // Changing the original after the message was made proves that the message has its own copy. A
  // mail being sent is thus unaffected by later edits of the settings.
  smtp.SetPassword("changed");
  EXPECT_EQ(message.GetTransportSettings()->GetPassword(), "s3cret");
}

// Lists property names in the order of the class table. The comparisons below therefore fix the
// order as well as the names, and moving a property counts as a change.
std::vector<std::string> PropertyNames(const TClassInfo& pClass, bool pPublishedOnly = true) {
  std::vector<std::string> names;
  for (const TPropertyInfo* property : pClass.Properties())
    if (!pPublishedOnly || property->Published)
      names.push_back(property->Name);
  return names;
}

TEST(ExportTypesTest, StoredPropertiesOfTheMailClasses) {
  EXPECT_EQ(PropertyNames(TSmtpTransportSettings::StaticClassInfo()),
            (std::vector<std::string>{"ServerAddress", "ServerPort", "UseSSL", "Username",
                                      "Password", "IsAuthenticationRequired",
                                      "AllowUnencrypted"}));
  // The three CDO properties come first, followed by the seven that the SMTP settings have, in the
  // same order as there.
  EXPECT_EQ(PropertyNames(TCdoTransportSettings::StaticClassInfo()),
            (std::vector<std::string>{"SenderPort", "ConnectionTimeout", "AuthenticationType",
                                      "ServerAddress", "ServerPort", "UseSSL", "Username",
                                      "Password", "IsAuthenticationRequired",
                                      "AllowUnencrypted"}));
  // The stored mail is a template of four fields. Body, attachments, encoding and transport
  // settings are not among the published properties.
  EXPECT_EQ(PropertyNames(TCdoMessage::StaticClassInfo()),
            (std::vector<std::string>{"MailFrom", "MailTo", "Subject", "Format"}));

  // The password, and only the password, is a secret.
  TCdoTransportSettings cdo;
  // Runs over the full table, published or not, so a second property marked as a secret would be
  // noticed, and so would a password that lost its mark.
  for (const TPropertyInfo* property : cdo.GetClassInfo().Properties()) {
    const bool secret = GetEncryptAttribute(cdo, property->Name) != nullptr;
    EXPECT_EQ(secret, property->Name == "Password") << property->Name;
  }
  const TVELLEncryptAttribute* attribute = GetEncryptAttribute(cdo, "Password");
  ASSERT_NE(attribute, nullptr);
  EXPECT_GT(attribute->Value(), 0u);
  EXPECT_LE(attribute->Value(), 0xFFFFu); // the old form's key is 16 bits

  // The subject is stored only once it differs from the default.
  TCdoMessage mail;
  const TPropertyInfo* subject = mail.GetClassInfo().FindProperty("Subject");
  ASSERT_NE(subject, nullptr);
  EXPECT_FALSE(subject->IsStored(mail));
  mail.SetSubject("Weekly");
  EXPECT_TRUE(subject->IsStored(mail));

  // The tables read and write the objects themselves.
  TCdoTransportSettings target;
  // Moves each value through the generic Get and Set of the table, as the reader and writer do
  // without knowing the class. A table entry bound to the wrong member would show in the target.
  for (const TPropertyInfo* property : cdo.GetClassInfo().Properties()) {
    cdo.SetServerAddress("smtp.example.com");
    cdo.SetPassword("pw");
    cdo.SetAuthenticationType(TCdoAuthenticationType::cdoNTLM);
    property->Set(target, property->Get(cdo));
  }
  EXPECT_EQ(target.GetServerAddress(), "smtp.example.com");
  EXPECT_EQ(target.GetPassword(), "pw");
  EXPECT_EQ(target.GetAuthenticationType(), TCdoAuthenticationType::cdoNTLM);
  // A class without a factory could be described by its table but not created from it.
  ASSERT_TRUE(TCdoTransportSettings::StaticClassInfo().Factory);
}

/// Points XDG_CONFIG_HOME at a private folder for the test, so the key of
/// the stored secrets is made there and not in the user's configuration.
class TPrivateConfigHome {
public:
  TPrivateConfigHome() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
    // If it fails, the constructor throws before the environment is touched, and nothing needs
    // restoring.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-export-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    fRoot = pattern;
    // The old value is copied into a string because the pointer from getenv may become invalid
    // once setenv changes the variable.
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
      fOld = old;
    ::setenv("XDG_CONFIG_HOME", fRoot.c_str(), 1);
  }
  // Restores the variable exactly: one that was not set before is removed again, since an empty
  // value is not the same as none. The folder is deleted with the error_code overload, because an
  // exception leaving a destructor would end the program.
  ~TPrivateConfigHome() {
    if (fOld)
      ::setenv("XDG_CONFIG_HOME", fOld->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(fRoot, ignored);
  }

private:
  std::filesystem::path fRoot;
  // Empty when the variable was not set at all, which the destructor has to tell apart from a set
  // but empty one.
  std::optional<std::string> fOld;
};

TEST(ExportTypesTest, TransportSettingsRoundTripWithThePasswordEncrypted) {
  // Must exist before the password is first written and live until it has been read back, because
  // both steps need the same key.
  TPrivateConfigHome home;
  // No secret service takes the password: the file keeps it, enciphered.
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(nullptr));
  // Mixes letters outside ASCII, a space, and the characters XML has to escape, so an error in the
  // encoding, the enciphering or the escaping would spoil the round trip.
  const std::string password = "p\u00E4ss w\u00F6rd \u2713<&>";
  TCdoTransportSettings source;
  source.SetServerAddress("smtp.example.com");
  source.SetServerPort(587);
  source.SetUseSSL(true);
  source.SetUsername("anna");
  source.SetPassword(password);
  source.SetIsAuthenticationRequired(true);
  source.SetSenderPort(1);
  source.SetConnectionTimeout(15);
  source.SetAuthenticationType(TCdoAuthenticationType::cdoNTLM);

  TXMLOptionsReaderWriter writer("GlobalOptions");
  WritePublishedProperties(source, writer, "CdoTransportSettings");
  const std::string xml = writer.SaveToString();
  // Searches for fragments without the XML special characters, as those would be escaped and a
  // search for the whole password could miss plain text. "ss w" is pure ASCII and would be found
  // even if the umlauts were written as character references.
  EXPECT_EQ(xml.find("rd \u2713"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("ss w"), std::string::npos) << xml;
  // The address has to be readable in the file. This shows that the two searches above did not
  // succeed merely because nothing was written.
  EXPECT_NE(xml.find("smtp.example.com"), std::string::npos) << xml;

  TXMLOptionsReaderWriter reader("GlobalOptions");
  reader.LoadFromString(xml);
  TCdoTransportSettings target;
  EXPECT_TRUE(ReadPublishedProperties(target, reader, "CdoTransportSettings"));
  EXPECT_EQ(target.GetServerAddress(), "smtp.example.com");
  EXPECT_EQ(target.GetServerPort(), 587);
  EXPECT_TRUE(target.GetUseSSL());
  EXPECT_EQ(target.GetUsername(), "anna");
  EXPECT_EQ(target.GetPassword(), password);
  EXPECT_TRUE(target.GetIsAuthenticationRequired());
  EXPECT_EQ(target.GetSenderPort(), 1);
  EXPECT_EQ(target.GetConnectionTimeout(), 15);
  EXPECT_EQ(target.GetAuthenticationType(), TCdoAuthenticationType::cdoNTLM);

  // The mail template: the default subject stays out of the file.
  TCdoMessage mail;
  mail.SetMailFrom("anna@example.com");
  mail.SetMailTo("ben@example.org");
  mail.SetFormat(TMailFormat::mfHtml);
  TXMLOptionsReaderWriter mailWriter("GlobalOptions");
  WritePublishedProperties(mail, mailWriter, "Mail");
  const std::string mailXml = mailWriter.SaveToString();
  // The subject still equals the default, so IsStored is false and the writer leaves it out.
  EXPECT_EQ(mailXml.find("Subject"), std::string::npos) << mailXml;
  TXMLOptionsReaderWriter mailReader("GlobalOptions");
  mailReader.LoadFromString(mailXml);
  TCdoMessage restored;
  // Given a value first, to show that reading leaves a property alone when the file has no entry
  // for it. It is neither cleared nor set back to the default.
  restored.SetSubject("to be kept");
  EXPECT_TRUE(ReadPublishedProperties(restored, mailReader, "Mail"));
  EXPECT_EQ(restored.GetMailFrom(), "anna@example.com");
  EXPECT_EQ(restored.GetMailTo(), "ben@example.org");
  EXPECT_EQ(restored.GetFormat(), TMailFormat::mfHtml);
  EXPECT_EQ(restored.GetSubject(), "to be kept");
  TCredentialStore::SetInstance(nullptr);
}

// Follows one password through three runs: enciphered in the file, moved to the secret service on
// reading, and then found there when the file no longer has it.
TEST(ExportTypesTest, SmtpPasswordLivesInTheSecretServiceNotInTheFile) {
  TPrivateConfigHome home;
  // The test keeps this pointer beside the credential store, so it can look directly into what was
  // saved.
  auto secrets = std::make_shared<TMemorySecretStore>();
  const std::string password = "p\u00E4ss w\u00F6rd";
  // Each call uses a fresh writer, and the reader below does the same. Between the simulated runs
  // only the XML text and the installed credential store carry anything over.
  auto write = [](const TSmtpTransportSettings& pSettings) {
    TXMLOptionsReaderWriter writer("GlobalOptions");
    WritePublishedProperties(pSettings, writer, "MailTransportSettings");
    return writer.SaveToString();
  };
  auto read = [](const std::string& pXml, TSmtpTransportSettings& pSettings) {
    TXMLOptionsReaderWriter reader("GlobalOptions");
    reader.LoadFromString(pXml);
    return ReadPublishedProperties(pSettings, reader, "MailTransportSettings");
  };
  TSmtpTransportSettings source;
  source.SetServerAddress("smtp.example.com");
  source.SetUsername("anna");
  source.SetPassword(password);

  // A file of an earlier version: the password enciphered in it.
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(nullptr));
  const std::string oldXml = write(source);
  ASSERT_NE(oldXml.find("<Password"), std::string::npos) << oldXml;

  // Read once, it moves to the secret service; the file written next holds
  // no password at all.
  TCredentialStore::SetInstance(std::make_shared<TCredentialStore>(secrets));
  TSmtpTransportSettings migrated;
  // Reading is the step that hands the password to the service. The object just read still has it
  // in memory, so the current run can go on using it.
  ASSERT_TRUE(read(oldXml, migrated));
  EXPECT_EQ(migrated.GetPassword(), password);
  const std::string newXml = write(migrated);
  // Looks for the bare word, not for "<Password" as above, so that even an empty element or an
  // attribute of that name would fail.
  EXPECT_EQ(newXml.find("Password"), std::string::npos) << newXml;
  // The entry is found by the word "smtp", the server address and the user name, the same values
  // that the file still holds. That is how a later run can find it.
  EXPECT_EQ(secrets->LookupSecret({"smtp", "smtp.example.com", "anna"}), password);

  // A later run reads the settings without it and finds it in the service.
  TSmtpTransportSettings later;
  ASSERT_TRUE(read(newXml, later));
  // After such a load GetPassword is empty, which does not mean that no password exists. Code that
  // needs it has to call ResolvePassword, which asks the store.
  EXPECT_EQ(later.GetPassword(), "");
  EXPECT_EQ(later.ResolvePassword(), password);
  TCredentialStore::SetInstance(nullptr);
}

// ---------------------------------------------------------------------------
// Printer

/// A printer list with a current printer, as the printing layer keeps one.
class TFakePrinters : public IPrinterInfo {
public:
  TStringList GetPrinters() override {
    std::lock_guard lock(fLock);
    return fPrinters;
  }
  // Can be made to fail like a stopped spooler. The guard releases the lock when the exception
  // leaves, so later calls do not block.
  int32_t GetPrinterIndex() override {
    std::lock_guard lock(fLock);
    if (fFailing)
      throw EPrinter("spooler stopped");
    return fIndex;
  }
  void SetPrinterIndex(int32_t pIndex) override {
    std::lock_guard lock(fLock);
    // With three printers the valid indexes are -1 to 2, where -1 means none selected. The cast
    // keeps the comparison signed: against an unsigned size, -1 would turn into a huge number and
    // be refused.
    if (pIndex < -1 || pIndex >= static_cast<int32_t>(fPrinters.size()))
      throw EPrinter("Printer selected is not valid");
    fIndex = pIndex;
  }
  std::string GetDefaultPrinterName() override { return "Office"; }
  bool IsPrinting() override {
    std::lock_guard lock(fLock);
    return fPrinting;
  }
  TPrinterOrientation GetOrientation() override {
    std::lock_guard lock(fLock);
    return fOrientation;
  }
  void SetOrientation(TPrinterOrientation pValue) override {
    std::lock_guard lock(fLock);
    fOrientation = pValue;
  }

  // The fields are public so that tests can set a state directly. They do this without the lock,
  // which is fine as long as no other thread is using the object.
  std::mutex fLock;
  // The position in this list is the printer's index: 0 for "Office", which is current at the
  // start, 1 for "Label-Writer" and 2 for "PDF".
  TStringList fPrinters{"Office", "Label-Writer", "PDF"};
  int32_t fIndex = 0;
  bool fPrinting = false;
  bool fFailing = false;
  TPrinterOrientation fOrientation = TPrinterOrientation::poPortrait;
};

// Records the errors instead of showing them. The additional text and the message are joined with
// "|", so one comparison covers both; the flag in the last parameter is ignored.
class TExportTypesErrorDialog : public IErrorDialog {
public:
  int ShowError(const Exception& pException, std::string_view pAdditionalMessage, bool) override {
    Shown.push_back(std::string(pAdditionalMessage) + "|" + pException.Message());
    return 0;
  }
  std::vector<std::string> Shown;
};

class ExportTypesPrinterTest : public ::testing::Test {
protected:
  // The printer layer and the dialog are installed globally and would still be there in the next
  // test. TearDown also runs after a failed ASSERT, which clean-up at the end of a test body would
  // not.
  void TearDown() override {
    SetPrinterInfo(nullptr);
    SetErrorDialog(nullptr);
  }
};

// Relies on nothing being installed at the start. Questions with a natural "no" answer with false
// or an empty name, while calls that need a real printer to act on throw EPrinter.
TEST_F(ExportTypesPrinterTest, WithoutPrintingInstalledThereIsNoPrinter) {
  EXPECT_EQ(TPrinterHelper::GetDefaultPrinterName(), "");
  EXPECT_FALSE(TPrinterHelper::IsPrinterAvailable());
  EXPECT_FALSE(TPrinterHelper::CanPrint());
  EXPECT_THROW(TPrinterHelper::GetPrinterName(), EPrinter);
  EXPECT_FALSE(TPrinterHelper::SelectPrinter("Office"));
  EXPECT_THROW(TPrinterHelper::GetPrinterOrientation(), EPrinter);
  EXPECT_THROW(TPrinterHelper::SetPrinterOrientation(TPrinterOrientation::poLandscape), EPrinter);
}

TEST_F(ExportTypesPrinterTest, InstalledPrintersAreSelectedByName) {
  auto printers = std::make_shared<TFakePrinters>();
  SetPrinterInfo(printers);
  EXPECT_EQ(GetPrinterInfo(), printers);
  EXPECT_EQ(TPrinterHelper::GetDefaultPrinterName(), "Office");
  EXPECT_EQ(TPrinterHelper::GetPrinterName(), "Office");

  // The name is matched without regard to case, and GetPrinterName then returns the spelling from
  // the list, not the one passed in.
  EXPECT_TRUE(TPrinterHelper::SelectPrinter("label-writer"));
  EXPECT_EQ(TPrinterHelper::GetPrinterName(), "Label-Writer");
  // An unknown name changes nothing.
  EXPECT_FALSE(TPrinterHelper::SelectPrinter("Plotter"));
  EXPECT_EQ(TPrinterHelper::GetPrinterName(), "Label-Writer");

  TPrinterHelper::SetPrinterOrientation(TPrinterOrientation::poLandscape);
  EXPECT_EQ(TPrinterHelper::GetPrinterOrientation(), TPrinterOrientation::poLandscape);

  // Installing null takes the printer layer out again, and the helper goes back to its answers for
  // no printing.
  SetPrinterInfo(nullptr);
  EXPECT_EQ(TPrinterHelper::GetDefaultPrinterName(), "");
}

TEST_F(ExportTypesPrinterTest, CanPrintNeedsASelectedIdlePrinter) {
  auto printers = std::make_shared<TFakePrinters>();
  SetPrinterInfo(printers);
  EXPECT_TRUE(TPrinterHelper::CanPrint());
  // A running job blocks a new one, but the printer still counts as available. The two questions
  // must not be treated as the same.
  printers->fPrinting = true;
  EXPECT_FALSE(TPrinterHelper::CanPrint());
  EXPECT_TRUE(TPrinterHelper::IsPrinterAvailable());
  printers->fPrinting = false;
  // With no printer selected, CanPrint answers false and does not throw, so it can be asked at any
  // time.
  printers->SetPrinterIndex(-1);
  EXPECT_FALSE(TPrinterHelper::CanPrint());
}

TEST_F(ExportTypesPrinterTest, PrinterErrorsCountAsNoPrinterAndAreShownOnRequest) {
  auto printers = std::make_shared<TFakePrinters>();
  // Makes reading the current index throw, which CanPrint has to catch and turn into false. Its
  // argument decides only whether the error is also shown.
  printers->fFailing = true;
  SetPrinterInfo(printers);
  auto dialog = std::make_shared<TExportTypesErrorDialog>();
  SetErrorDialog(dialog);

  EXPECT_FALSE(TPrinterHelper::CanPrint(false));
  EXPECT_TRUE(dialog->Shown.empty());
  EXPECT_FALSE(TPrinterHelper::CanPrint(true));
  // ASSERT is needed here, as front() on an empty vector is undefined. The count also shows that
  // the earlier silent call added nothing.
  ASSERT_EQ(dialog->Shown.size(), 1u);
  EXPECT_EQ(dialog->Shown.front(), "Printer Error|spooler stopped");
}

TEST_F(ExportTypesPrinterTest, InstallPointIsSafeToUseFromManyThreads) {
  auto printers = std::make_shared<TFakePrinters>();
  std::atomic<bool> stop{false};
  std::thread installer([&] {
    // Even steps remove the printer layer and odd ones install it again. A user therefore has to
    // take its own shared pointer once and work with that, since the installed one can vanish
    // between two calls.
    for (int i = 0; i < 2000; ++i)
      SetPrinterInfo(i % 2 ? std::shared_ptr<IPrinterInfo>(printers) : nullptr);
    stop = true;
  });
  std::vector<std::thread> users;
  std::atomic<int> wrongNames{0};
  for (int t = 0; t < 3; ++t)
    users.emplace_back([&] {
      while (!stop) {
        std::string name = TPrinterHelper::GetDefaultPrinterName();
        // Both names are right, depending on whether the layer was installed at that moment.
        // Anything else would mean a damaged read.
        if (name != "" && name != "Office")
          ++wrongNames;
        // The result is not checked, because either answer can be correct. The call must just not
        // crash or throw: an exception leaving a thread's function would end the whole program.
        TPrinterHelper::CanPrint();
      }
    });
  installer.join();
  for (std::thread& user : users)
    user.join();
  EXPECT_EQ(wrongNames.load(), 0);
}

} // namespace
} // namespace norvane
