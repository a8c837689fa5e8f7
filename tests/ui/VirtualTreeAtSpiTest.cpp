// The result list as a screen reader reads it: an X server (Xvfb), a
// session bus and the accessibility bus of the test's own (dbus-daemon and
// at-spi-bus-launcher, which starts the AT-SPI registry), this executable
// started again as a child on the xcb platform with Qt's AT-SPI bridge on,
// showing a tree of the files of a small folder that match "*.txt", and a
// real AT-SPI client (pyatspi, as Orca uses it) reading the table: its Name
// column is the matching files. The client also hears the focus and the
// selection move over the rows, and the child records the events the tree
// sends with the bridge active. Skips with the reason where Xvfb, dbus, the
// bus launcher or pyatspi is missing or cannot start.
#include "TestChild.h"
#include "platform/Process.h"
#include "tests/support/EnvScope.h"
#include "tests/support/TestPaths.h"
#include "ui/VirtualTree.h"

#include <QAccessible>
#include <QApplication>
#include <QSocketNotifier>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

/// Bound of every wait: only a hang reaches it.
constexpr int kHangMs = 120000;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kApplication = "norvane-atspi-child";
constexpr const char* kTable = "Search Result List";

/// One line from a descriptor within pBoundMs; nullopt at its end or after
/// the bound.
std::optional<std::string> ReadLine(int pFd, int pBoundMs = kHangMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pBoundMs);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return std::nullopt;
    pollfd poller{pFd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0)
      return std::nullopt;
    char c = 0;
    if (::read(pFd, &c, 1) <= 0)
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n')
      return line;
    line += c;
  }
}

void Stop(TSpawnedProcess& pProcess) {
  if (pProcess.Handle && pProcess.Handle->IsRunning())
    pProcess.Handle->Terminate(5000);
}

/// Xvfb, a session bus and the accessibility bus on it, named by DISPLAY
/// and DBUS_SESSION_BUS_ADDRESS while the object lives.
class TAccessibilityDesktop {
public:
  TAccessibilityDesktop() {
    for (const char* program : {"Xvfb", "dbus-daemon", "dbus-send"})
      if (FindProgram(program).empty()) {
        fMissing = fmt::format("{} is missing (scripts/install-deps installs it)", program);
        return;
      }
    for (const char* file : {kPython, kBusLauncher})
      if (!fs::exists(file)) {
        fMissing = fmt::format("{} is missing (scripts/install-deps installs at-spi2-core)", file);
        return;
      }
    TSpawnRequest probe;
    probe.Arguments = {kPython, "-c", "import pyatspi"};
    if (RunProcess(probe, {}, kHangMs).ExitCode != 0) {
      fMissing = "pyatspi is missing (scripts/install-deps installs python3-pyatspi)";
      return;
    }
    fServer = Start({"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    const std::optional<std::string> display = ReadLine(fServer.Output.Get());
    if (!display) {
      fMissing = "Xvfb did not start";
      return;
    }
    fDisplay.emplace("DISPLAY", (":" + *display).c_str());
    fBus = Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    const std::optional<std::string> address = ReadLine(fBus.Output.Get());
    if (!address) {
      fMissing = "dbus-daemon did not start";
      return;
    }
    fAddress.emplace("DBUS_SESSION_BUS_ADDRESS", address->c_str());
    // Started here rather than by the bus, so that the test knows it and
    // ends it; it starts the accessibility bus and, on it, the registry.
    fLauncher = Start({kBusLauncher, "--launch-immediately"}, TStdioMode::Null);
    // Until it owns its name, a client's ask would have the bus start
    // another launcher.
    if (!WaitForBusName("org.a11y.Bus")) {
      fMissing = "at-spi-bus-launcher did not take its name on the session bus";
      return;
    }
    fReady = true;
  }
  ~TAccessibilityDesktop() {
    Stop(fLauncher);
    Stop(fBus);
    Stop(fServer);
  }
  const std::string& Missing() const { return fMissing; }
  bool Ready() const { return fReady; }

private:
  bool WaitForBusName(const std::string& pName) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    TSpawnRequest ask;
    ask.Arguments = {"dbus-send",
                     "--session",
                     "--print-reply",
                     "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.NameHasOwner",
                     "string:" + pName};
    while (std::chrono::steady_clock::now() < deadline && fLauncher.Handle->IsRunning()) {
      const TRunResult answer = RunProcess(ask, {}, kHangMs);
      if (answer.ExitCode == 0 && answer.Output.find("boolean true") != std::string::npos)
        return true;
      ::usleep(20000); // polling another process; the bound above is what counts
    }
    return false;
  }

  static TSpawnedProcess Start(std::vector<std::string> pArguments,
                               TStdioMode pOutput = TStdioMode::Pipe) {
    TSpawnRequest request;
    request.Arguments = std::move(pArguments);
    request.StandardOutput = pOutput;
    request.StandardError = TStdioMode::Null;
    return SpawnProcess(request);
  }

  std::string fMissing;
  bool fReady = false;
  TSpawnedProcess fServer;
  TSpawnedProcess fBus;
  TSpawnedProcess fLauncher;
  std::optional<test::TEnvScope> fDisplay;
  std::optional<test::TEnvScope> fAddress;
};

/// A process whose output the test reads line by line.
class TLineProcess {
public:
  TLineProcess(std::vector<std::string> pArguments, std::string pProgram = {}) {
    TSpawnRequest request;
    request.Program = std::move(pProgram);
    request.Arguments = std::move(pArguments);
    request.StandardInput = TStdioMode::Pipe;
    request.StandardOutput = TStdioMode::Pipe;
    fProcess = SpawnProcess(request);
  }
  ~TLineProcess() { Stop(fProcess); }
  std::optional<std::string> ReadLine() { return norvane::ReadLine(fProcess.Output.Get()); }
  void Send(const std::string& pLine) {
    const std::string line = pLine + "\n";
    ASSERT_EQ(::write(fProcess.Input.Get(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
  }
  /// Reads lines until one begins with pPrefix; the lines before it.
  std::vector<std::string> ReadUntil(std::string_view pPrefix) {
    std::vector<std::string> lines;
    for (std::optional<std::string> line; (line = ReadLine());) {
      if (line->starts_with(pPrefix))
        return lines;
      lines.push_back(*line);
    }
    lines.push_back("(ended before \"" + std::string(pPrefix) + "\")");
    return lines;
  }
  uint32_t Finish() {
    fProcess.Input.Close();
    if (fProcess.Handle->Wait(kHangMs) != TProcessWaitStatus::Ended)
      return PROCESS_STILL_ACTIVE;
    return fProcess.Handle->ExitCode().value_or(PROCESS_STILL_ACTIVE);
  }

private:
  TSpawnedProcess fProcess;
};

class VirtualTreeAtSpiTest : public testing::Test {
protected:
  void SetUp() override {
    if (!fDesktop.Missing().empty())
      GTEST_SKIP() << fDesktop.Missing();
    ASSERT_TRUE(fDesktop.Ready());
    fFolder = fs::temp_directory_path() / fmt::format("norvane-atspi-{}", ::getpid());
    fs::create_directories(fFolder / "sub.txt");
    for (const char* name : {"Report 2024.txt", "Grüße.txt", "a&b <c>.txt", "zeta.txt", "notes.md",
                             "image.png", ".hidden.txt"})
      std::ofstream(fFolder / name) << name;
    // What the child's list is to show: every entry whose name matches
    // "*.txt", as the file system lists them.
    for (const fs::directory_entry& entry : fs::directory_iterator(fFolder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name.ends_with(".txt"))
        fMatching.insert(name);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!fFolder.empty())
      fs::remove_all(fFolder, ignored);
  }

  std::unique_ptr<TLineProcess> StartChild() {
    auto child = std::make_unique<TLineProcess>(
        std::vector<std::string>{"test_ui", std::string(test::kTestChildSwitch) + "atspi-list",
                                 "-platform", "xcb", fFolder.string()},
        "/proc/self/exe");
    return child;
  }
  std::unique_ptr<TLineProcess> StartReader(const char* pMode) {
    return std::make_unique<TLineProcess>(
        std::vector<std::string>{kPython, test::SourceDir() + "/tests/ui/atspi_table.py", pMode,
                                 kApplication, kTable, std::to_string(kHangMs / 1000)});
  }

  test::TEnvScope fAlwaysOn{"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"};
  TAccessibilityDesktop fDesktop;
  fs::path fFolder;
  std::set<std::string> fMatching;
};

TEST_F(VirtualTreeAtSpiTest, TheNameColumnReadOverAtSpiIsTheMatchingFiles) {
  std::unique_ptr<TLineProcess> child = StartChild();
  ASSERT_EQ(child->ReadLine(), "ready");
  std::unique_ptr<TLineProcess> reader = StartReader("read");
  std::optional<std::string> columns = reader->ReadLine();
  ASSERT_TRUE(columns.has_value()) << "the reader ended without a word";
  EXPECT_EQ(*columns, "columns Name|Size");
  std::multiset<std::string> names;
  for (const std::string& line : reader->ReadUntil("end")) {
    ASSERT_TRUE(line.starts_with("row ")) << line;
    names.insert(line.substr(4));
  }
  EXPECT_EQ(names, std::multiset<std::string>(fMatching.begin(), fMatching.end()));
  EXPECT_EQ(reader->Finish(), 0u);
  EXPECT_EQ(child->Finish(), 0u);
}

TEST_F(VirtualTreeAtSpiTest, AReaderHearsTheFocusAndTheSelectionMoveOverTheRows) {
  std::unique_ptr<TLineProcess> child = StartChild();
  ASSERT_EQ(child->ReadLine(), "ready");
  std::unique_ptr<TLineProcess> reader = StartReader("events");
  ASSERT_EQ(reader->ReadUntil("listening"), std::vector<std::string>{});
  // The list is sorted by name: the second row is the second name.
  const std::string second = *std::next(fMatching.begin());
  child->Send("focus 1");
  std::set<std::string> heard;
  for (std::optional<std::string> line; heard.size() < 2 && (line = reader->ReadLine());)
    heard.insert(*line);
  EXPECT_EQ(heard, (std::set<std::string>{"focused " + second, "selected " + second}));
  EXPECT_EQ(child->Finish(), 0u);
}

TEST_F(VirtualTreeAtSpiTest, TheTreeTellsFocusAndSelectionChangesForTheRowsCell) {
  std::unique_ptr<TLineProcess> child = StartChild();
  ASSERT_EQ(child->ReadLine(), "ready");
  child->Send("events");
  const std::vector<std::string> events = child->ReadUntil("end");
  const std::vector<std::string> names(fMatching.begin(), fMatching.end());
  // A key moves the focus and the selection to the next row; one row more
  // or less is that row's cell; many at once one change within the table,
  // told once at the end of an update, with the rows that changed; the
  // focused column's cell stands for its row.
  const std::vector<std::string> expected{
      "Focus " + names[1] + " 1",
      "SelectionAdd " + names[1] + " 1",
      "SelectionAdd " + names[3] + " 3",
      "SelectionRemove " + names[3] + " 3",
      "TableModelChanged",
      "SelectionWithin",
      "Focus 1 KB 1",
      "Focus 2 KB 2",
  };
  EXPECT_EQ(events, expected);
  EXPECT_EQ(child->Finish(), 0u);
}

// --- The child --------------------------------------------------------------------

/// The events of one tree while it records, as "Type [cell text row]".
class TEventRecorder {
public:
  explicit TEventRecorder(QObject& pTree) : fTree(pTree) {
    gRecorder = this;
    fPrevious = QAccessible::installUpdateHandler(&TEventRecorder::Handle);
  }
  ~TEventRecorder() {
    QAccessible::installUpdateHandler(fPrevious);
    gRecorder = nullptr;
  }
  std::vector<std::string> Events;

private:
  static void Handle(QAccessibleEvent* pEvent) {
    if (gRecorder->fPrevious)
      gRecorder->fPrevious(pEvent);
    static const std::map<QAccessible::Event, std::string> kNames{
        {QAccessible::Focus, "Focus"},
        {QAccessible::Selection, "Selection"},
        {QAccessible::SelectionAdd, "SelectionAdd"},
        {QAccessible::SelectionRemove, "SelectionRemove"},
        {QAccessible::SelectionWithin, "SelectionWithin"},
        {QAccessible::TableModelChanged, "TableModelChanged"}};
    const auto name = kNames.find(pEvent->type());
    QAccessibleInterface* accessible = pEvent->accessibleInterface();
    if (name == kNames.end() || !accessible)
      return;
    QAccessibleTableCellInterface* cell = accessible->tableCellInterface();
    QAccessibleInterface* owner = cell ? accessible->parent() : accessible;
    if (!owner || owner->object() != &gRecorder->fTree)
      return;
    std::string line = name->second;
    if (cell)
      line += fmt::format(" {} {}", accessible->text(QAccessible::Name).toStdString(),
                          cell->rowIndex());
    gRecorder->Events.push_back(line);
  }
  static inline TEventRecorder* gRecorder = nullptr;
  QObject& fTree;
  QAccessible::UpdateHandler fPrevious = nullptr;
};

/// The changes whose events the parent checks, with the bridge active.
void RecordEvents(TVirtualStringTreeEx& pTree) {
  TEventRecorder recorder(pTree);
  pTree.SetFocusedNode(pTree.GetFirst());
  pTree.ClearSelection();
  recorder.Events.clear();
  QTest::keyClick(&pTree, Qt::Key_Down);
  pTree.AddToSelection(pTree.NodeAtRow(3));
  pTree.RemoveFromSelection(pTree.NodeAtRow(3));
  pTree.BeginUpdate();
  pTree.SelectAll(true);
  pTree.SetIsVisible(pTree.NodeAtRow(0), false);
  pTree.SetIsVisible(pTree.GetFirst(), true);
  pTree.EndUpdate();
  pTree.SetFocusedColumn(1);
  pTree.SetFocusedNode(pTree.NodeAtRow(2));
  for (const std::string& line : recorder.Events)
    std::cout << line << "\n";
  std::cout << "end" << std::endl;
}

} // namespace

int test::RunAtSpiTestChild(std::string_view pRole, int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(kApplication);
  if (pRole != "atspi-list" || argc < 3) {
    std::cerr << "unknown role " << pRole << " or no folder" << std::endl;
    return 2;
  }
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(argv[argc - 1])) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.ends_with(".txt"))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  QWidget window;
  window.setWindowTitle("Norvane AT-SPI test");
  window.resize(500, 300);
  TVirtualStringTreeEx tree(&window, "SearchResultList");
  tree.setGeometry(0, 0, 500, 300);
  tree.SetNodeDataSize(sizeof(uint32_t));
  tree.OnInitNode = [](TVirtualStringTree& pSender, TVirtualNode*, TVirtualNode* pNode,
                       TVirtualNodeInitStates&) {
    *pSender.GetNodeData<uint32_t>(pNode) = pNode->Index;
  };
  tree.OnGetText = [&names](TVirtualStringTree& pSender, TVirtualNode* pNode, TColumnIndex pColumn,
                            TVSTTextType, std::string& pText) {
    const uint32_t index = *pSender.GetNodeData<uint32_t>(pNode);
    pText = pColumn <= 0 ? names[index] : fmt::format("{} KB", index);
  };
  TVTHeaderOptions header = tree.Header().Options();
  header.Include(TVTHeaderOption::hoVisible);
  tree.Header().SetOptions(header);
  tree.Header().Columns().Add().SetText("Name");
  tree.Header().Columns().Add().SetText("Size");
  TVTSelectionOptions selection = tree.SelectionOptions();
  selection.Include(TVTSelectionOption::toMultiSelect);
  selection.Include(TVTSelectionOption::toFullRowSelect);
  tree.SetSelectionOptions(selection);
  tree.SetRootNodeCount(static_cast<uint32_t>(names.size()));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window, kHangMs)) {
    std::cerr << "the window was not shown" << std::endl;
    return 2;
  }
  window.activateWindow();
  tree.setFocus();
  // The reader hears of a focused row only while the list has the focus.
  if (!QTest::qWaitForWindowActive(&window, kHangMs) || !tree.hasFocus()) {
    std::cerr << "the window did not get the focus" << std::endl;
    return 2;
  }
  std::cout << "ready" << std::endl;

  // Commands from the parent, a line each, until our input ends.
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      application.quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (command.starts_with("focus ")) {
        TVirtualNode* node = tree.NodeAtRow(static_cast<uint32_t>(std::stoul(command.substr(6))));
        // As a click does: the row alone selected, then focused.
        tree.ClearSelection();
        tree.SetSelected(node, true);
        tree.SetFocusedNode(node);
      } else if (command == "events") {
        if (!QAccessible::isActive())
          std::cout << "the accessibility bridge is not active\n";
        RecordEvents(tree);
      }
    }
  });
  return application.exec();
}

} // namespace norvane
