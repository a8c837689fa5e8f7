// The result of an update check as the user meets it: a newer version opens
// the product page in the browser (an xdg-open stand-in records the address)
// and nothing else is started.
#include "app/UpdateCheckCommand.h"

#include "foundation/Product.h"
#include "tests/services/LogTestSupport.h"
#include "tests/support/EnvScope.h"
#include "tests/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace norvane {
namespace {

// Each test runs with a temporary folder at the front of PATH. The fake xdg-open in it starts no
// browser but appends its arguments to the file "opened", which the tests read back.
class UpdateCheckCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string shim = fFolder / "xdg-open";
    // Each argument becomes one line and is appended, so a second address already written by the
    // time of the read would break the exact comparisons.
    std::ofstream(shim) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << fFolder / "opened"
                        << "'\n";
    ::chmod(shim.c_str(), 0755);
    const char* path = std::getenv("PATH");
    fSearchPath = fFolder.Path() + ":" + (path ? path : "");
    fPath.emplace("PATH", fSearchPath.c_str());
  }

  /// Clicks the button captioned pButton of the next modal window.
  static void AnswerNextModal(const QString& pButton) {
    // This must be called before the window is shown. The timer polls every 5 ms from the event
    // loop, and having no parent it deletes itself once a visible modal window is found.
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, pButton] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible())
        return;
      // Stopped before the click, so events handled during the click cannot bring a second answer.
      // Deletion is deferred because this code runs inside the timer's own signal.
      timer->stop();
      timer->deleteLater();
      // Captions may hold a '&' that marks the shortcut key, so it is removed before comparing:
      // "&Close" matches "Close".
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text().remove('&') == pButton) {
          button->click();
          return;
        }
      // A missing button is recorded as a failure, and the window is closed so that the test can
      // go on.
      ADD_FAILURE() << "no button " << pButton.toStdString();
      modal->close();
    });
    timer->start();
  }

  std::string WaitForOpened() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string text = logtest::ReadFile(fFolder / "opened");
      if (!text.empty())
        return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

  // Members are destroyed in reverse order: the PATH scope goes first, then the string whose
  // characters it was given, and the folder last.
  logtest::TTempFolder fFolder;
  std::string fSearchPath;
  std::optional<test::TEnvScope> fPath;
};

TEST_F(UpdateCheckCommandTest, NewerVersionOpensOnlyTheProductPage) {
  // Without this scope UpdateServiceUrl() is empty, as the test without an update service shows.
  test::TWebAddressesScope addresses;
  TUpdateCheckResult result;
  result.Outcome = TUpdateCheckOutcome::Newer;
  result.OnlineVersion = TVersion::Create(4, 3, 1, 0);
  AnswerNextModal("Go to website");
  ShowUpdateCheckResult(result, true, false);
  EXPECT_EQ(WaitForOpened(), ProductInfo().ProductPage() + "\n");
}

TEST_F(UpdateCheckCommandTest, ChangesButtonOpensTheChangesPage) {
  test::TWebAddressesScope addresses;
  TUpdateCheckResult result;
  result.Outcome = TUpdateCheckOutcome::Newer;
  result.OnlineVersion = TVersion::Create(4, 3, 1, 0);
  // Here the newer version is also marked as not compatible, and the box must still offer its
  // changes page.
  result.Compatible = false;
  AnswerNextModal("Show Changes");
  ShowUpdateCheckResult(result, true, false);
  EXPECT_EQ(WaitForOpened(), ProductInfo().ProductPage() + "/changes.shtml\n");
}

// The boxes of a check: a failure and "up to date" close with a button, not
// with a command link that reads like a choice ("OK / Accept"); a newer
// version without a product site to open offers none.
TEST_F(UpdateCheckCommandTest, TheResultBoxesCloseWithAButtonAndOfferNoPageThatIsNotSet) {
  struct TCase {
    const char* Title;
    TUpdateCheckOutcome Outcome;
    std::string Button;
  } cases[] = {{"failed", TUpdateCheckOutcome::Failed, "Close"},
               {"up to date", TUpdateCheckOutcome::UpToDate, "OK"},
               {"newer, no site", TUpdateCheckOutcome::Newer, "Close"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TUpdateCheckResult result;
    result.Outcome = c.Outcome;
    result.ErrorText = "Unable to connect to the server.";
    result.OnlineVersion = TVersion::Create(4, 3, 1, 0);
    std::vector<std::string> buttons;
    // Proves that the callback ran; without it a box that never appeared would look like one
    // without buttons.
    bool shown = false;
    test::WhenModalShows([&](QWidget* pModal) {
      shown = true;
      for (QAbstractButton* button : pModal->findChildren<QAbstractButton*>())
        if (button->isVisible())
          buttons.push_back(button->objectName().toStdString() + ":" +
                            button->text().remove('&').toStdString());
      for (QLabel* label : pModal->findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("Accept"));
      pModal->close();
    });
    ShowUpdateCheckResult(result, true, false);
    ASSERT_TRUE(shown);
    ASSERT_EQ(buttons.size(), 1u) << buttons.front() << " and more";
    EXPECT_EQ(buttons[0].substr(buttons[0].find(':') + 1), c.Button) << buttons[0];
    EXPECT_EQ(buttons[0].find("CustomButton"), std::string::npos) << buttons[0];
  }
  EXPECT_EQ(logtest::ReadFile(fFolder / "opened"), "");
}

TEST_F(UpdateCheckCommandTest, WithoutAnUpdateServiceTheCheckSaysSoAndAsksNoServer) {
  // Precondition of this test: no web addresses are set here, so there is no service to ask.
  EXPECT_EQ(UpdateServiceUrl(), "");
  std::string text;
  test::WhenModalShows([&](QWidget* pModal) {
    for (QLabel* label : pModal->findChildren<QLabel*>())
      text += label->text().toStdString() + "|";
    pModal->close();
  });
  StartManualUpdateCheck(false);
  EXPECT_NE(text.find("No update service is set"), std::string::npos) << text;
  // No check runs: a new one may start at once.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// No fixture is needed because only the address is built and nothing is opened. The article's
// value is not checked, just its place before the closing version parameter.
TEST(UpdateServiceUrlTest, AsksTheServiceOverHttps) {
  test::TWebAddressesScope addresses;
  const std::string url = UpdateServiceUrl();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_NE(url.find("/functions/getCurrentVersion.php?article="), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("&version=1")) << url;
}

} // namespace
} // namespace norvane
