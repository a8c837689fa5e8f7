// The real main window as the running instance: what a later start hands
// over reaches it as the command line it is, and a hand-over no start could
// make (a megabyte of random text) neither stalls the window nor reaches a
// widget.
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "app/StatusbarPresenter.h"
#include "foundation/detail/Utf8.h"
#include "searchui/CustomStyleDropdown.h"
#include "tests/app/MainWindowTestSupport.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

namespace norvane {
namespace {

using TClock = std::chrono::steady_clock;

/// pBytes of random text: code points of many scripts (most outside what
/// one font covers), with a blank every pWordLength of them or so (none for
/// 0), in UTF-8.
std::string RandomText(size_t pBytes, unsigned pSeed, unsigned pWordLength) {
  std::mt19937 random(pSeed);
  std::string text;
  while (text.size() < pBytes) {
    char32_t c = pWordLength != 0 && random() % pWordLength == 0
                     ? U' '
                     : static_cast<char32_t>(0x80 + random() % 0x2FF00);
    if (c >= 0xD800 && c <= 0xDFFF)
      c = U'x';
    detail::AppendUtf8(text, c);
  }
  text.resize(pBytes);
  return text;
}

/// A timer on the GUI thread that keeps the longest time between two of its
/// ticks: how long the thread did not get to its events.
class TStallWatch {
public:
  TStallWatch() {
    fTimer.setInterval(10);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      const TClock::time_point now = TClock::now();
      if (fLast != TClock::time_point{})
        fLongest = std::max(fLongest, now - fLast);
      fLast = now;
      ++fTicks;
    });
    fTimer.start();
  }
  int64_t LongestMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(fLongest).count();
  }
  int Ticks() const { return fTicks; }

private:
  QTimer fTimer;
  TClock::time_point fLast{};
  TClock::duration fLongest{};
  int fTicks = 0;
};

class MainWindowSingleInstanceTest : public test::TMainWindowTest {
protected:
  MainWindowSingleInstanceTest() : TMainWindowTest("norvane-instance") {}
};

// A megabyte of random text handed over: as one argument no command line
// can hold, the instance refuses it and tells the sender; as random words,
// the window reads them off its thread and finds far more search text than
// its field takes. Either way the window goes on with its events meanwhile,
// and the text reaches no widget.
TEST_F(MainWindowSingleInstanceTest, AMegabyteOfRandomTextHandedOverNeitherStallsNorReachesAWidget) {
  TOneInstance first("Norvane", fRoot + "/instance");
  ASSERT_FALSE(first.Loaded());
  TMainForm& window = MakeWindow();
  window.SearchComboBox()->SetText("kept");
  window.HandleCommandLine("");
  window.AttachSingleInstance(first);
  const struct {
    const char* Name;
    unsigned WordLength;
    bool Taken;
  } cases[] = {{"one argument", 0, false}, {"random words", 9, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    window.StatusbarPresenter()->SetLocationNotice("");
    TStallWatch watch;
    std::atomic<bool> done{false}, taken{false};
    std::thread second([&] {
      taken = TOneInstance("Norvane", fRoot + "/instance")
                  .HandOver(RandomText(1 << 20, 80, c.WordLength), cWaitMs);
      done = true;
    });
    // Until the sender has its answer and, for what was taken, the window
    // has said what it did with it.
    const auto said = [&] {
      return window.StatusbarPresenter()->LocationNotice().find("It is not used") !=
             std::string::npos;
    };
    const bool settled = DriveUntil(
        [&] {
          return done && (!taken || said() || window.SearchComboBox()->Text() != "kept");
        },
        20);
    second.join();
    ASSERT_TRUE(settled);
    EXPECT_EQ(taken.load(), c.Taken);
    // Only a hang reaches the bound; the hand-over once held the window for
    // seconds, laying out the random text in the search field.
    EXPECT_LT(watch.LongestMs(), 5000) << "the window did not get to its events meanwhile";
    EXPECT_TRUE(window.SearchComboBox()->Text() == "kept")
        << window.SearchComboBox()->Text().size() << " bytes of text reached the search field";
    EXPECT_EQ(said(), c.Taken) << window.StatusbarPresenter()->LocationNotice();
  }
}

} // namespace
} // namespace norvane
