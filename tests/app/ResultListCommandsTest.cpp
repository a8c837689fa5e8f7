// The result list's commands on entries whose names came from an NTFS
// volume's records: such an index shows a name no native folder can hold
// ("/", NUL, "", ".", "..") escaped, and a name that only looks escaped
// escaped itself (foundation/PathRules.h). A delete (to the trash and for
// good) and an open act on the real name of an entry, refuse with a message
// an entry whose real name cannot be a native name, and take the paths of
// a walked folder as they are. The deletes run through the file-operation
// component on a real tree, which is checked afterwards.
#include "app/ResultListCommands.h"

#include "model/HierarchicalObject.h"
#include "ntfs/CustomRoots.h"
#include "ntfs/MftRoot.h"
#include "shell/ItemIdList.h"
#include "shellui/FileOperation.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using TItem = std::shared_ptr<IHierarchicalObject>;

/// Takes the shell's item commands the desktop would carry out.
class TRecordingCommands : public IItemCommandHandler {
public:
  bool InvokeCommand(const TItemIdListPtr& pItem, const TShellCommand& pCommand) override {
    Calls.emplace_back(pCommand.Action(), pItem->Path());
    return true;
  }
  std::vector<std::pair<TShellAction, std::string>> Calls;
};

class ResultListCommandsTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "norvane-commands.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
    // The volume: the folder an NTFS volume is mounted on. Beside it, what
    // a crafted name would reach.
    fVolume = fRoot + "/vol";
    for (const char* folder : {"/vol/Junk", "/vol/A", "/outside", "/walked"})
      fs::create_directories(fRoot + folder);
    for (const char* file : {"/outside/victim", "/vol/A/keep.txt", "/vol/Junk/a%2Fb",
                             "/vol/Junk/a%252Fb", "/walked/x%2Fy"})
      std::ofstream(fRoot + file) << file;
    if (const char* old = std::getenv("XDG_DATA_HOME"))
      fOldDataHome = old;
    fs::create_directories(fRoot + "/data");
    ::setenv("XDG_DATA_HOME", (fRoot + "/data").c_str(), 1);
    fCommands = std::make_shared<TRecordingCommands>();
    SetItemCommandHandler(fCommands);
    fTold.clear();
    fHanded.clear();
    fFailed = 0;
  }

  void TearDown() override {
    SetItemCommandHandler(nullptr);
    if (fOldDataHome)
      ::setenv("XDG_DATA_HOME", fOldDataHome->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(fRoot, ignored);
  }

  static TItem ItemOf(std::shared_ptr<IHierarchicalRoot> pRoot, const std::string& pPath) {
    std::shared_ptr<THierarchicalObject> item = THierarchicalObject::Create(std::move(pRoot));
    item->SetFullPath(pPath);
    return item;
  }

  /// The entries of the volume's index as the index shows them, and a file
  /// of a walked folder whose name only looks escaped.
  std::vector<TItem> Items() {
    auto index = std::make_shared<THierarchicalMftRoot>(fVolume, TNotifyEvent{}, false);
    auto walked = std::make_shared<TVirtualMftRoot>(fRoot + "/walked", TNotifyEvent{}, false);
    fRoots = {index, walked};
    return {ItemOf(index, fVolume + "/Junk/..%2F..%2Foutside%2Fvictim"),
            ItemOf(index, fVolume + "/A%00keep.txt"), ItemOf(index, fVolume + "/Junk/a%252Fb"),
            ItemOf(walked, fRoot + "/walked/x%2Fy")};
  }

  /// Runs pAction on the items with the file-operation component run
  /// synchronously; keeps what it was handed and what the user was told.
  void Run(TShellAction pAction) {
    TResultListCommandServices services;
    services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
    services.FileOperations = [this](TVellOperationType pOperation,
                                     const std::vector<std::string>& pSources, const std::string&,
                                     TOperationOptions pOptions,
                                     std::function<void(const TFileOperationResult&)> pFinished) {
      fHanded.insert(fHanded.end(), pSources.begin(), pSources.end());
      TVellFileOperation operation;
      operation.Operation = pOperation;
      for (const std::string& source : pSources)
        operation.SourceFiles().Add(std::string_view(source));
      pOptions.Exclude(TOperationOption::soAsync);
      pOptions.Include(TOperationOption::soSilent);
      pOptions.Include(TOperationOption::soNoErrorUI);
      operation.Options = pOptions;
      operation.Execute();
      pFinished(operation.LastResult());
    };
    ResultListCommandRunner(std::move(services))(
        Items(), TShellCommand::Create(pAction, ""),
        [this](const TFileOperationOptions&, std::vector<TItem>, std::vector<TItem> pErrors, bool) {
          fFailed = pErrors.size();
        });
  }

  std::string fRoot;
  std::string fVolume;
  std::optional<std::string> fOldDataHome;
  std::shared_ptr<TRecordingCommands> fCommands;
  std::vector<std::shared_ptr<IHierarchicalRoot>> fRoots;
  std::vector<std::string> fTold;
  std::vector<std::string> fHanded;
  size_t fFailed = 0;
};

TEST_F(ResultListCommandsTest, DeletesActOnTheRealNamesAndRefuseNamesNoFileCanHave) {
  for (const TShellAction action : {TShellAction::saDelete, TShellAction::saDeleteNoUndo}) {
    SCOPED_TRACE(static_cast<int>(action));
    TearDown();
    SetUp();
    Run(action);
    // The real file behind "a%252Fb" is "a%2Fb"; the walked folder's file
    // is named as it is shown.
    EXPECT_EQ(fHanded,
              (std::vector<std::string>{fVolume + "/Junk/a%2Fb", fRoot + "/walked/x%2Fy"}));
    EXPECT_EQ(fFailed, 0u);
    EXPECT_FALSE(fs::exists(fVolume + "/Junk/a%2Fb"));
    EXPECT_FALSE(fs::exists(fRoot + "/walked/x%2Fy"));
    // Nothing else is touched: not what the crafted names would reach, nor
    // the file whose name the look-alike is shown with.
    EXPECT_TRUE(fs::exists(fRoot + "/outside/victim"));
    EXPECT_TRUE(fs::exists(fVolume + "/A/keep.txt"));
    EXPECT_TRUE(fs::exists(fVolume + "/Junk/a%252Fb"));
    ASSERT_EQ(fTold.size(), 1u);
    EXPECT_NE(fTold[0].find("cannot be a file name on this system"), std::string::npos) << fTold[0];
    EXPECT_NE(fTold[0].find("\n" + fVolume + "/Junk/..%2F..%2Foutside%2Fvictim"), std::string::npos)
        << fTold[0];
    EXPECT_NE(fTold[0].find("\n" + fVolume + "/A%00keep.txt"), std::string::npos) << fTold[0];
  }
}

TEST_F(ResultListCommandsTest, RenameRefusesNamesThatLandElsewhereAndNeverReplacesAFile) {
  std::ofstream(fRoot + "/walked/taken.txt") << "taken";
  auto walked = std::make_shared<TVirtualMftRoot>(fRoot + "/walked", TNotifyEvent{}, false);
  fRoots = {walked};
  const TItem item = ItemOf(walked, fRoot + "/walked/x%2Fy");
  const auto rename = [&](const std::string& pName) {
    TResultListCommandServices services;
    services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
    services.AskNewName = [&](std::string& pValue) {
      EXPECT_EQ(pValue, "x%2Fy") << "the prompt starts from the old name";
      pValue = pName;
      return true;
    };
    ResultListCommandRunner(std::move(services))({item}, TShellCommand::Create(TShellAction::saRename, ""),
                                                 nullptr);
  };
  for (const std::string name : {"taken.txt", "", ".", "..", "a/b", "../../outside/x"}) {
    SCOPED_TRACE(name);
    fTold.clear();
    rename(name);
    EXPECT_EQ(fTold.size(), 1u) << "a refusal is told";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fRoot + "/walked"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"taken.txt", "x%2Fy"})) << "nothing changed";
  }
  std::ifstream taken(fRoot + "/walked/taken.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "taken");
  fTold.clear();
  rename("new name.txt");
  EXPECT_TRUE(fTold.empty());
  EXPECT_TRUE(fs::exists(fRoot + "/walked/new name.txt"));
  EXPECT_FALSE(fs::exists(fRoot + "/walked/x%2Fy"));
}

TEST_F(ResultListCommandsTest, PropertiesShowSizeTimesOwnerAndPermissionsOfTheRealFile) {
  auto walked = std::make_shared<TVirtualMftRoot>(fRoot + "/walked", TNotifyEvent{}, false);
  fRoots = {walked};
  const std::string path = fRoot + "/walked/x%2Fy";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TResultListCommandServices services;
  services.Tell = [this](const std::string& pMessage) { fTold.push_back(pMessage); };
  ResultListCommandRunner(std::move(services))(
      {ItemOf(walked, path)}, TShellCommand::Create(TShellAction::saProperties, ""), nullptr);
  ASSERT_EQ(fTold.size(), 1u);
  const std::string& text = fTold[0];
  EXPECT_NE(text.find("Location: " + path), std::string::npos) << text;
  EXPECT_NE(text.find("Size: " + std::to_string(fs::file_size(path)) + " bytes"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Permissions: rw-r----- (640)"), std::string::npos) << text;
  EXPECT_EQ(text.find("not available"), std::string::npos) << text;
}

TEST_F(ResultListCommandsTest, OpenTakesTheRealNamesAndRefusesNamesNoFileCanHave) {
  Run(TShellAction::saOpen);
  using TCalls = std::vector<std::pair<TShellAction, std::string>>;
  EXPECT_EQ(fCommands->Calls, (TCalls{{TShellAction::saOpen, fVolume + "/Junk/a%2Fb"},
                                      {TShellAction::saOpen, fRoot + "/walked/x%2Fy"}}));
  ASSERT_EQ(fTold.size(), 1u);
  EXPECT_NE(fTold[0].find("/Junk/..%2F..%2Foutside%2Fvictim"), std::string::npos) << fTold[0];
  EXPECT_TRUE(fHanded.empty());
}

} // namespace
} // namespace norvane
