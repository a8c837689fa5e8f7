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
#include "tests/support/AtSpiDesktop.h"
#include "tests/support/ServeUntilInputEnds.h"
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
#include <fmt/ranges.h>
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

constexpr const char* kApplication = "norvane-atspi-child";
constexpr const char* kTable = "Search Result List";
using test::kDesktopHangMs;
using test::TAccessibilityDesktop;
using test::TLineProcess;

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
    return test::StartAtSpiReader(pMode, kApplication, kTable);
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
  const std::string first = *fMatching.begin();
  const std::string second = *std::next(fMatching.begin());
  child->Send("focus 1");
  // The focus must reach the reader. Events the application tells before it
  // has learnt of the reader's listener are not sent at all (seen on a busy
  // machine for the focus and for the selection), so every few of the
  // reader's ticks the focus moves to the first row and back until the
  // reader hears it; the tree's own telling is checked in the child below.
  std::set<std::string> heard;
  int ticks = 0;
  for (std::optional<std::string> line;
       !heard.contains("focused " + second) && (line = reader->ReadLine());) {
    if (*line != "tick") {
      heard.insert(*line);
    } else if (++ticks % 4 == 0) {
      child->Send("focus 0");
      child->Send("focus 1");
    }
  }
  EXPECT_TRUE(heard.contains("focused " + second)) << fmt::format("{}", fmt::join(heard, "|"));
  for (const std::string& line : heard)
    EXPECT_TRUE(line == "focused " + second || line == "selected " + second ||
                line == "focused " + first || line == "selected " + first)
        << line;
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
  if (!QTest::qWaitForWindowExposed(&window, kDesktopHangMs)) {
    std::cerr << "the window was not shown" << std::endl;
    return 2;
  }
  window.activateWindow();
  tree.setFocus();
  // The reader hears of a focused row only while the list has the focus.
  if (!QTest::qWaitForWindowActive(&window, kDesktopHangMs) || !tree.hasFocus()) {
    std::cerr << "the window did not get the focus" << std::endl;
    return 2;
  }
  // Commands from the parent, a line each, until our input ends.
  return test::ServeLinesUntilInputEnds(application, [&](const std::string& pCommand) {
    if (pCommand.starts_with("focus ")) {
      TVirtualNode* node = tree.NodeAtRow(static_cast<uint32_t>(std::stoul(pCommand.substr(6))));
      // As a click does: the row alone selected, then focused.
      tree.ClearSelection();
      tree.SetSelected(node, true);
      tree.SetFocusedNode(node);
    } else if (pCommand == "events") {
      if (!QAccessible::isActive())
        std::cout << "the accessibility bridge is not active\n";
      RecordEvents(tree);
    }
  });
}

} // namespace norvane
