// The result of an update check as the user meets it: a newer version opens
// the product page in the browser (an xdg-open stand-in records the address)
// and nothing else is started.
#include "app/UpdateCheckCommand.h"

#include "foundation/Product.h"
#include "tests/services/LogTestSupport.h"
#include "tests/support/EnvScope.h"

#include <QApplication>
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

class UpdateCheckCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string shim = fFolder / "xdg-open";
    std::ofstream(shim) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << fFolder / "opened"
                        << "'\n";
    ::chmod(shim.c_str(), 0755);
    const char* path = std::getenv("PATH");
    fSearchPath = fFolder.Path() + ":" + (path ? path : "");
    fPath.emplace("PATH", fSearchPath.c_str());
  }

  /// Clicks the button captioned pButton of the next modal window.
  static void AnswerNextModal(const QString& pButton) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, pButton] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible())
        return;
      timer->stop();
      timer->deleteLater();
      for (QPushButton* button : modal->findChildren<QPushButton*>())
        if (button->text().remove('&') == pButton) {
          button->click();
          return;
        }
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

  logtest::TTempFolder fFolder;
  std::string fSearchPath;
  std::optional<test::TEnvScope> fPath;
};

TEST_F(UpdateCheckCommandTest, NewerVersionOpensOnlyTheProductPage) {
  TUpdateCheckResult result;
  result.Outcome = TUpdateCheckOutcome::Newer;
  result.OnlineVersion = TVersion::Create(4, 3, 1, 0);
  AnswerNextModal("Go to website");
  ShowUpdateCheckResult(result, true, false);
  EXPECT_EQ(WaitForOpened(), ProductInfo().ProductPage() + "\n");
}

TEST_F(UpdateCheckCommandTest, ChangesButtonOpensTheChangesPage) {
  TUpdateCheckResult result;
  result.Outcome = TUpdateCheckOutcome::Newer;
  result.OnlineVersion = TVersion::Create(4, 3, 1, 0);
  result.Compatible = false;
  AnswerNextModal("Show Changes");
  ShowUpdateCheckResult(result, true, false);
  EXPECT_EQ(WaitForOpened(), ProductInfo().ProductPage() + "/changes.shtml\n");
}

TEST(UpdateServiceUrlTest, AsksTheServiceOverHttps) {
  const std::string url = UpdateServiceUrl();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_NE(url.find("/functions/getCurrentVersion.php?article="), std::string::npos) << url;
  EXPECT_TRUE(url.ends_with("&version=1")) << url;
}

} // namespace
} // namespace norvane
