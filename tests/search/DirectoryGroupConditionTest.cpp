// The permission condition with a user's parent groups for an account of a
// directory (a real slapd, started once for the suite): files whose access
// list names a group the directory makes the user a member of, through
// nesting too, match, and no other; with the directory down the condition
// raises for the search's error list instead of matching nothing.
#include "ExpressionTestSupport.h"
#include "platform/Exceptions.h"
#include "search/ExpressionsColumns.h"
#include "search/ExpressionsValues.h"
#include "settings/CredentialStore.h"
#include "tests/sources/SlapdSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace norvane {
namespace {

namespace fs = std::filesystem;
using exprtest::TTestItem;
using V = TMatchResultValue;

class DirectoryGroupCondition : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    sServer = new ldaptest::TSlapd;
    if (!sServer->Start())
      return;
    ::setenv("LDAPURI", sServer->Uri().c_str(), 1);
    ::setenv("LDAPBASE", ldaptest::cBase, 1);
    ::setenv("LDAPBINDDN", ldaptest::cReaderDn, 1);
    sStore = std::make_shared<TCredentialStore>(nullptr);
    TCredentialStore::SetInstance(sStore);
    TURL url = TURL::Create(sServer->Uri());
    url.Username = ldaptest::cReaderDn;
    url.Password = ldaptest::cReaderPassword;
    sStore->StoreCredentials(url, false);
  }
  static void TearDownTestSuite() {
    TCredentialStore::SetInstance(nullptr);
    sStore.reset();
    delete sServer;
    sServer = nullptr;
  }
  void SetUp() override {
    if (!sServer->Problem().empty())
      GTEST_SKIP() << "slapd cannot run here: " << sServer->Problem();
    fFolder = nettest::PrivateFolder("groupacl");
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(fFolder, error);
  }

  /// A file readable by its owner and by the group pGroup through its
  /// access list (nobody else).
  TTestItem File(const std::string& pName, const std::string& pGroup) {
    const std::string path = (fFolder / pName).string();
    std::ofstream(path) << "x";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    if (!pGroup.empty())
      EXPECT_EQ(nettest::RunTool("setfacl -m g:" + pGroup + ":r " + nettest::Quoted(path)).ExitCode,
                0);
    TTestItem item;
    item.Text(TExpressionColumns::FullPath(), path);
    item.Text(TExpressionColumns::ProtocolPrefix(), "file:");
    return item;
  }

  static inline ldaptest::TSlapd* sServer = nullptr;
  static inline std::shared_ptr<TCredentialStore> sStore;
  fs::path fFolder;
};

TEST_F(DirectoryGroupCondition, ADirectoryUsersGroupsMatchExactlyTheFilesOfThoseGroups) {
  // "staff" is a group of this computer and, in the directory, the group
  // "Sales" of jdoe belongs to through "All Staff"; "audio" is none of his.
  std::map<std::string, TTestItem> files;
  files.emplace("staff.txt", File("staff.txt", "staff"));
  files.emplace("audio.txt", File("audio.txt", "audio"));
  files.emplace("plain.txt", File("plain.txt", ""));
  for (const char* account : {"corp.example\\jdoe", "CORP\\jdoe"}) {
    TPermissionExpression condition(
        TPermissionSetting::Create(account, TAclInheritance::aiAll, 1u << 0),
        {TAccessElementType::aetAccessAllowed}, true);
    std::map<std::string, V> answers;
    for (auto& [name, item] : files)
      answers[name] = condition.Matches(item)->Value();
    EXPECT_EQ(answers,
              (std::map<std::string, V>{
                  {"audio.txt", V::NoMatch}, {"plain.txt", V::NoMatch}, {"staff.txt", V::Match}}))
        << account;
    EXPECT_NE(condition.Matches(files.at("staff.txt"))->ToString().find("\"staff\""),
              std::string::npos);
  }
  // Without parent groups the same account matches none of them.
  TPermissionExpression own(
      TPermissionSetting::Create("corp.example\\jdoe", TAclInheritance::aiAll, 1u << 0),
      {TAccessElementType::aetAccessAllowed}, false);
  EXPECT_EQ(own.Matches(files.at("staff.txt"))->Value(), V::NoMatch);
}

TEST_F(DirectoryGroupCondition, ADirectoryThatCannotAnswerIsAnErrorNotNoGroups) {
  TTestItem staff = File("staff.txt", "staff");
  sServer->Stop();
  TPermissionExpression condition(
      TPermissionSetting::Create("corp.example\\jdoe", TAclInheritance::aiAll, 1u << 0),
      {TAccessElementType::aetAccessAllowed}, true);
  for (int item = 0; item < 2; ++item) {
    try {
      condition.Matches(staff);
      ADD_FAILURE() << "the condition answered without its directory";
    } catch (const EOSError& e) {
      EXPECT_NE(std::string(e.what()).find("the user \"jdoe\""), std::string::npos) << e.what();
    }
  }
  ASSERT_TRUE(sServer->Launch()) << sServer->Problem();
}

} // namespace
} // namespace norvane
