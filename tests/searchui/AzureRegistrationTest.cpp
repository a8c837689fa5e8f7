// The Azure application registration dialog offscreen: the redirect hint,
// "Ok" writing both values (empty ones too), "Cancel" writing nothing, a
// refused value shown in the dialog with nothing written, and the help link.
#include "searchui/AzureRegistration.h"

#include "platform/Registry.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>

namespace norvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* cId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr const char* cUri = "https://login.example.org/callback";

// Each test gets a new fixture with its own temporary folder, registry store and options object,
// so nothing stored by one test reaches the next. The refusal test depends on this, because it
// expects both values to be empty without clearing them first.
class AzureRegistrationTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-azure-XXXXXX").string();
    // mkdtemp() replaces the six X characters in place, so it needs the writable buffer of a
    // non-const string. fRoot is set only once the folder exists.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    // The store folders are static state of TRegistry, so they are set before the options object
    // is built and put back to empty in TearDown().
    TRegistry::SetStoreFolders(fRoot + "/user", fRoot + "/machine");
    fOptions = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
        fRoot + "/Settings.xml", TSaveBeforeDestroy::sbdNever, 0, true));
  }
  void TearDown() override {
    // The options object is released first, while the store folders and the folder of its settings
    // file are still in place.
    fOptions.reset();
    TRegistry::SetStoreFolders({}, {});
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(fRoot, ignored);
  }
  std::string fRoot;
  std::shared_ptr<TVELLDiskSpaceGlobalOptions> fOptions;
};

TEST_F(AzureRegistrationTest, OkWritesBothValuesAndTheHintNamesTheProduct) {
  // The dialog gets a plain pointer and the fixture keeps ownership. As a local object the dialog
  // is gone before TearDown() releases the options.
  TAzureFrame dialog(nullptr, fOptions.get());
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Azure Application Registration"));
  TAzureConfigFrame& frame = *dialog.ConfigFrame();
  EXPECT_EQ(frame.RedirectURIEdit()->placeholderText(), QStringLiteral("Norvane://auth"));
  EXPECT_EQ(frame.ApplicationIDEdit()->placeholderText(),
            QStringLiteral("xxxxxxxx-yyyy-xxxx-yyyy-xxxxxxxxxxxx"));
  dialog.show();
  frame.ApplicationIDEdit()->setText(QString::fromLatin1(cId));
  frame.RedirectURIEdit()->setText(QString::fromLatin1(cUri));
  // click() emits the button's signal at once, without an event loop, so the result and the stored
  // values can be checked on the next lines.
  dialog.OkButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(fOptions->GetAADApplicationID(), cId);
  EXPECT_EQ(fOptions->GetAADRedirectURI(), cUri);

  // Shown again it holds them; emptied and accepted, both are empty again.
  TAzureFrame again(nullptr, fOptions.get());
  // This is a second dialog over the same options, so the text can only have come from the stored
  // value and not from what was typed before.
  EXPECT_EQ(again.ConfigFrame()->ApplicationIDEdit()->text(), QString::fromLatin1(cId));
  again.show();
  again.ConfigFrame()->ApplicationIDEdit()->clear();
  again.ConfigFrame()->RedirectURIEdit()->clear();
  // Empty fields are accepted here although IsValidAADRedirectURI("") is false in the table
  // further down. Clearing the registration therefore has to stay possible apart from that check.
  again.OkButton()->click();
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_EQ(fOptions->GetAADApplicationID(), "");
  EXPECT_EQ(fOptions->GetAADRedirectURI(), "");
}

TEST_F(AzureRegistrationTest, CancelAfterEditingKeepsTheStoredValues) {
  fOptions->SetAADApplicationID(cId);
  fOptions->SetAADRedirectURI(cUri);
  TAzureFrame dialog(nullptr, fOptions.get());
  dialog.show();
  // The new ID has the same form as cId and differs in its first digit only, and the other field
  // is emptied. A Cancel that wrote either a replaced or a cleared value would show up below.
  dialog.ConfigFrame()->ApplicationIDEdit()->setText(
      QStringLiteral("1f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
  dialog.ConfigFrame()->RedirectURIEdit()->clear();
  dialog.CancelButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(fOptions->GetAADApplicationID(), cId);
  EXPECT_EQ(fOptions->GetAADRedirectURI(), cUri);
}

TEST_F(AzureRegistrationTest, ARefusedValueIsShownAndNothingIsWritten) {
  struct TCase {
    const char* Id;
    const char* Uri;
    const char* Says;
  };
  // Each row has one bad field beside a good one. The first pairs a bad ID with cUri, the others
  // pair cId with a bad address, so writing one field before both are checked fails in one of the
  // rows, whichever field goes first.
  const TCase cases[] = {
      {"not-a-guid", cUri, "GUID"},
      {cId, "http://login.example.org/callback", "https://"},
      {cId, "https://someone@evil.example.org/", "https://"},
      {cId, "javascript:alert(1)", "Norvane://auth"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.Id) + " " + test.Uri);
    TAzureFrame dialog(nullptr, fOptions.get());
    // isVisible() of a child widget is true only while its window is shown, so the check of the
    // error label needs this call.
    dialog.show();
    dialog.ConfigFrame()->ApplicationIDEdit()->setText(QString::fromLatin1(test.Id));
    dialog.ConfigFrame()->RedirectURIEdit()->setText(QString::fromLatin1(test.Uri));
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible()) << "the dialog stays open";
    EXPECT_TRUE(dialog.ErrorLabel()->isVisible());
    // Only a fragment of the message is compared, so the rest of the wording may change.
    EXPECT_TRUE(dialog.ErrorLabel()->text().contains(QString::fromLatin1(test.Says)))
        << dialog.ErrorLabel()->text().toStdString();
    EXPECT_EQ(fOptions->GetAADApplicationID(), "") << "not even the valid one";
    EXPECT_EQ(fOptions->GetAADRedirectURI(), "");
    // The typed values stay for the user to mend.
    EXPECT_EQ(dialog.ConfigFrame()->ApplicationIDEdit()->text(), QString::fromLatin1(test.Id));
  }
}

TEST_F(AzureRegistrationTest, TheHintedFormIsAcceptedAndStored) {
  TAzureFrame dialog(nullptr, fOptions.get());
  dialog.show();
  TAzureConfigFrame& frame = *dialog.ConfigFrame();
  frame.ApplicationIDEdit()->setText(QString::fromLatin1(cId));
  // What the field's hint suggests is what the settings take.
  frame.RedirectURIEdit()->setText(frame.RedirectURIEdit()->placeholderText());
  dialog.OkButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The address is stored as typed, with its capital letter, and is not turned into lower case.
  EXPECT_EQ(fOptions->GetAADRedirectURI(), "Norvane://auth");
}

TEST(AzureRedirectAddress, TheFormsOfANativeSignInAndNothingElse) {
  const struct {
    const char* Uri;
    bool Valid;
  } cases[] = {
      {"https://login.example.org/callback", true},
      {"HTTPS://Example.org", true},
      {"Norvane://auth", true},
      {"msal0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0://auth", true},
      {"org.example.norvane:/oauth2redirect", true},
      {"http://localhost:8400/", true},
      {"http://127.0.0.1/callback", true},
      {"http://[::1]:53000", true},
      {"http://login.example.org/callback", false}, // the token in clear to another computer
      {"http://localhost.evil.example/", false},
      {"http://localhost@evil.example/", false},
      {"https://user@attacker.example/", false},
      {"Norvane://someone@evil.example/", false},
      {"https:// spaced.example", false},
      {"https://", false},
      {"javascript:alert(1)", false},
      {"JavaScript://%0aalert(1)", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"Norvane:auth", false},
      {"://auth", false},
      {"1app://auth", false},
      {"nor vane://auth", false},
      {"Norvane://a\\b", false},
      {"", false},
  };
  for (const auto& test : cases)
    EXPECT_EQ(TVELLDiskSpaceGlobalOptions::IsValidAADRedirectURI(test.Uri), test.Valid) << test.Uri;
}

TEST_F(AzureRegistrationTest, TheLinkOpensHelpTopic650) {
  TAzureFrame dialog(nullptr, fOptions.get());
  int topic = 0;
  // The handler is replaced before the signal is sent. The topic starts at 0, so a handler that is
  // never called fails the check.
  dialog.ConfigFrame()->ShowHelpTopic = [&](int pTopic) { topic = pTopic; };
  // The address in the signal is deliberately unrelated: the topic comes from the dialog and not
  // from the link's target.
  emit dialog.ConfigFrame()->FurtherInfoLink()->linkActivated(QStringLiteral("https://elsewhere"));
  EXPECT_EQ(topic, 650);
}

} // namespace
} // namespace norvane
