// SIDs and their texts, names and SIDs both ways, user properties and groups,
// directory filters, secrets, supplied accounts and scoped impersonation.
#include "foundation/SecurityUser.h"

#include "foundation/SecurityPrivileges.h"
#include "foundation/SysUtils.h"
#include "platform/Accounts.h"
#include "platform/Capabilities.h"
#include "platform/ErrorCodes.h"
#include "tests/platform/AccountsTestSupport.h"

#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace norvane {
namespace {

// Local accounts carry this name as their domain, so the tests build qualified names such as
// host\root from it.
std::string Host() {
  return TSystem::GetComputerName(TComputerNameFormat::ComputerNameDnsHostname);
}

/// Every test starts without supplied accounts, caches, connector or directory.
class SecurityUserTest : public ::testing::Test {
protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Accounts, caches and hooks are static state behind TUser, so one test's leftovers would change
  // the lookups of the next.
  static void Reset() {
    TUser::ResetForTesting();
    TUser::SetNetworkConnector(nullptr);
    TUser::SetDirectorySearch(nullptr);
  }
};

// --- SID texts ---------------------------------------------------------------

TEST(SidText, RoundTrips) {
  // Written is the normal form. A lower-case s becomes S, and a hexadecimal authority that fits in
  // 32 bits is written in decimal (0x10 becomes 16), while 0x123456789ABC stays hexadecimal. The
  // last row has 15 sub-authorities, the most a SID can hold.
  struct {
    const char* Text;
    const char* Written;
  } cases[] = {
      {"S-1-1-0", "S-1-1-0"},
      {"S-1-5-18", "S-1-5-18"},
      {"s-1-5-32-544", "S-1-5-32-544"},
      {"S-1-22-1-1000", "S-1-22-1-1000"},
      {"S-1-5", "S-1-5"},
      {"S-1-5-21-4294967295-1-2-500", "S-1-5-21-4294967295-1-2-500"},
      {"S-1-4294967295-7", "S-1-4294967295-7"},
      {"S-1-0x123456789ABC-1", "S-1-0x123456789ABC-1"},
      {"S-1-0x10-1", "S-1-16-1"},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
  };
  for (const auto& c : cases) {
    auto sid = TSid::TryParse(c.Text);
    ASSERT_TRUE(sid) << c.Text;
    EXPECT_EQ(sid->ToString(), c.Written) << c.Text;
    EXPECT_EQ(TSid::TryParse(sid->ToString()), sid) << c.Text;
  }
}

TEST(SidText, BadTextsAreRefused) {
  // Several rows sit just past a limit: 4294967296 is one more than 32 bits hold, 0x1234567890ABC
  // has 13 hexadecimal digits where an authority has room for 12, and one row has 16
  // sub-authorities.
  const char* cases[] = {"",
                         "S",
                         "S-1",
                         "S-1-",
                         "S-2-5-18",
                         "S-01-5-18",
                         "S-1-5-",
                         "S-1--5",
                         "S-1-5--18",
                         " S-1-5-18",
                         "S-1-5-18 ",
                         "S-1-+5",
                         "S-1--1",
                         "S-1-5-x",
                         "X-1-5-18",
                         "S-1-5-4294967296",
                         "S-1-4294967296-1",
                         "S-1-0x1234567890ABC-1",
                         "S-1-0x-1",
                         "S-1-0xG-1",
                         "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16",
                         "S-1-5-99999999999999999999999"};
  for (const char* text : cases) {
    EXPECT_FALSE(TSid::TryParse(text)) << '"' << text << '"';
    // The SID starts with a known value, so a partial write by a failing StringToSid would show.
    std::optional<TSid> sid = TSid::Everyone();
    EXPECT_FALSE(StringToSid(sid, text)) << text;
    EXPECT_EQ(sid, TSid::Everyone()) << "a bad text leaves the SID alone: " << text;
  }
  // The length of 9 takes in the NUL after the eight visible characters. A plain C string would
  // end before it and parse well, so the view is needed to show that trailing bytes are refused.
  EXPECT_FALSE(TSid::TryParse(std::string_view("S-1-5-18\0", 9)));
}

TEST(SidText, IsSidLooksAtTheFirstFiveCharacters) {
  // This is a quick test of the prefix and not a parse: "S-1-" is one character too short, and
  // "S-1-A-5" has no digit in fifth place.
  struct {
    const char* Text;
    bool Expected;
  } cases[] = {{"S-1-5-18", true}, {"S-1-5", true},  {"s-1-5", true}, {"S-1-", false},
               {"S-1-A-5", false}, {"S-2-5", false}, {"", false},     {"Everyone", false}};
  for (const auto& c : cases)
    EXPECT_EQ(TUser::IsSID(c.Text), c.Expected) << c.Text;
}

TEST(SidText, UnixAndWellKnownSids) {
  uint32_t id = 0;
  EXPECT_EQ(TSid::ForUser(1000).ToString(), "S-1-22-1-1000");
  EXPECT_EQ(TSid::ForGroup(27).ToString(), "S-1-22-2-27");
  EXPECT_TRUE(TSid::ForUser(1000).IsUnixUser(id));
  EXPECT_EQ(id, 1000u);
  EXPECT_FALSE(TSid::ForUser(1000).IsUnixGroup(id));
  // This SID has the user prefix but no id after it, so there is nothing to return and the test
  // must fail.
  EXPECT_FALSE(TSid::TryParse("S-1-22-1")->IsUnixUser(id));
  EXPECT_TRUE(TSid::Everyone().EqualsAuthority(TSid::kWorldAuthority));
  // The whole SID has to match, not just its beginning: one more sub-authority makes it a
  // different SID.
  EXPECT_FALSE(TSid::TryParse("S-1-1-0-0")->EqualsAuthority(TSid::kWorldAuthority));
  // Both SIDs end in 1 and differ only in the part that tells users from groups, so a hash over
  // the last number alone would fail here.
  EXPECT_NE(TSidHash()(TSid::ForUser(1)), TSidHash()(TSid::ForGroup(1)));
}

// --- Account names -------------------------------------------------------------

TEST(LogonName, SplitsAndWritesDomainAndName) {
  TLogonName qualified = TLogonName::Create("CORP\\alice", false);
  EXPECT_EQ(qualified.Domain, "CORP");
  EXPECT_EQ(qualified.Name, "alice");
  EXPECT_EQ(qualified.ToString(TUsernameFormat::unfUserAndDomainName), "CORP\\alice");
  TLogonName bare = TLogonName::Create("alice", true);
  EXPECT_EQ(bare.Domain, "");
  EXPECT_TRUE(bare.IsGroup);
  EXPECT_EQ(bare.ToString(TUsernameFormat::unfUserAndDomainName), "alice");
  EXPECT_EQ(bare.ToString(), "alice");
  // A format outside the enum raises an exception instead of falling back to some default text.
  EXPECT_THROW(bare.ToString(static_cast<TUsernameFormat>(9)), EUnknownEnumException);
  // Only the first backslash separates domain and name; later ones belong to the name.
  EXPECT_EQ(TLogonName::Create("a\\b\\c", false).Name, "b\\c");
}

TEST_F(SecurityUserTest, UserAndFullNameOfAnAccountWithoutFullName) {
  TLogonName unknown = TLogonName::Create("NOWHERE\\nvtest-nobody", false);
  // With no full name to show, the account name takes its place in front of the qualified name in
  // brackets.
  EXPECT_EQ(unknown.ToString(TUsernameFormat::unfUserAndFullName),
            "nvtest-nobody (NOWHERE\\nvtest-nobody)");
}

// --- Names and SIDs -------------------------------------------------------------

TEST_F(SecurityUserTest, RootAndEveryoneResolveBothWays) {
  EXPECT_EQ(UserNameToSid("root"), TSid::ForUser(0));
  EXPECT_EQ(UserNameToSid(Host() + "\\root"), TSid::ForUser(0));
  EXPECT_EQ(UserNameToSid("Everyone"), TSid::Everyone());
  TSid user = TSid::ForUser(0);
  EXPECT_EQ(SidToUserName(&user), "root");
  // User 0 and group 0 are both called root, so only the SID's kind, carried over into IsGroup,
  // tells the two apart.
  TLogonName group = TSID2Username::GetLogonName(TSid::ForGroup(0), "");
  EXPECT_EQ(group.Name, "root");
  EXPECT_TRUE(group.IsGroup);
  EXPECT_EQ(group.Domain, Host());
  TLogonName everyone = TSID2Username::GetLogonName(TSid::Everyone(), "");
  EXPECT_EQ(everyone.Name, "Everyone");
  EXPECT_TRUE(everyone.IsGroup);
  EXPECT_EQ(TSID2Username::GetSidAsStringFromUsername("root"), "S-1-22-1-0");
  EXPECT_EQ(GetCurrentUserSID(), TSid::ForUser(CurrentUserId()));
}

TEST_F(SecurityUserTest, NilSidsAreRefused) {
  EXPECT_THROW(SidToUserName(nullptr), EArgumentNilException);
  EXPECT_THROW(TSID2Username::GetUserNameFromCache(nullptr, ""), EArgumentNilException);
  EXPECT_EQ(SidToString(nullptr), "");
}

TEST_F(SecurityUserTest, UnresolvableNamesRaiseTheLookupCode) {
  // In the second row root exists on this computer, but the domain is foreign, so the lookup must
  // not fall back to the local account. The last row starts like a SID but is malformed and gets a
  // code of its own.
  struct {
    std::string Name;
    uint32_t Code;
  } cases[] = {{"nvtest-no-such-account", ERROR_NONE_MAPPED},
               {"OTHERDOMAIN\\root", ERROR_NONE_MAPPED},
               {"trustedinstaller", ERROR_NONE_MAPPED},
               {"S-1-x-1", 1337}};
  for (const auto& c : cases) {
    // The exception is caught by hand because its code has to be compared; ADD_FAILURE covers the
    // case where nothing is thrown.
    try {
      UserNameToSid(c.Name);
      ADD_FAILURE() << c.Name << " resolved";
    } catch (const EOSError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
    }
    // The same names through the text variant give an empty string instead of an exception, so
    // callers of it must check for empty.
    EXPECT_EQ(TSID2Username::GetSidAsStringFromUsername(c.Name), "") << c.Name;
  }
}

TEST_F(SecurityUserTest, SidTextNoAccountMapsIsThatSidAndNotCachedAsName) {
  // A well-formed SID text is accepted as it stands, even though no account belongs to it.
  EXPECT_EQ(UserNameToSid("S-1-5-21-1-2-3-1001").ToString(), "S-1-5-21-1-2-3-1001");
  TLogonName name =
      TSID2Username::GetUserNameFromSystem(*TSid::TryParse("S-1-5-21-1-2-3-1001"), "");
  EXPECT_EQ(name.Name, "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(name.Domain, "");
  // The returned name looks like any other result, so the last error is what tells a caller that
  // the lookup failed.
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  TLogonName cached;
  EXPECT_FALSE(
      TSID2Username::GetCache()->TryGetValue(*TSid::TryParse("S-1-5-21-1-2-3-1001"), cached));
}

TEST_F(SecurityUserTest, TestAccountsResolveBothWaysAndHitTheCache) {
  test::TTestAccounts accounts;
  NORVANE_CREATE_TEST_ACCOUNTS(accounts);
  TPosixUser user;
  TPosixGroup group;
  // The expected ids come straight from the platform lookup, so the checks below do not compare
  // the name cache with itself.
  ASSERT_EQ(LookupUserByName(accounts.User(), user), ERROR_SUCCESS);
  ASSERT_EQ(LookupGroupByName(accounts.Group(), group), ERROR_SUCCESS);

  TSid userSid = UserNameToSid(accounts.User());
  EXPECT_EQ(userSid, TSid::ForUser(user.Uid));
  // Group names go through the same function as user names and come back as group SIDs.
  EXPECT_EQ(UserNameToSid(accounts.Group()), TSid::ForGroup(group.Gid));
  EXPECT_EQ(TSID2Username::GetSidForUserNameFromCache(accounts.User()), userSid);
  EXPECT_EQ(TSID2Username::GetSidForUserNameFromCache(Host() + "\\" + accounts.User()), userSid);

  TLogonName name = TSID2Username::GetLogonName(TSid::ForGroup(group.Gid), "");
  EXPECT_EQ(name.Name, accounts.Group());
  EXPECT_TRUE(name.IsGroup);
  // The host is added as the domain of a local account, although the SID was built from the bare
  // user id.
  TSIDEx entry(TSid::ForUser(user.Uid));
  EXPECT_EQ(entry.LogonName().ToString(TUsernameFormat::unfUserAndDomainName),
            Host() + "\\" + accounts.User());
  EXPECT_EQ(entry.LogonName().ToString(TUsernameFormat::unfUserAndFullName),
            accounts.User() + " (Norvane Test)");
}

TEST_F(SecurityUserTest, UnknownSidResolvesOnceTheAccountExists) {
  // Here the object only provides a name; the account itself is created halfway through the test.
  test::TTestAccounts accounts("late");
  if (geteuid() != 0)
    GTEST_SKIP() << "Skipped: needs root to create test accounts";
  // The start id depends on the process id, so runs at the same time tend to pick different ones:
  // process 12345 starts at 61000 + 345 = 61345. The loop then steps past ids already taken.
  uint32_t uid = 61000 + static_cast<uint32_t>(getpid()) % 3000;
  TPosixUser existing;
  while (LookupUserById(uid, existing) == ERROR_SUCCESS)
    ++uid;
  TSid sid = TSid::ForUser(uid);
  // This first lookup has to fail, since it is the one that could leave a wrong entry in the
  // cache. The SID text stands in for the name.
  TLogonName before = TSID2Username::GetLogonName(sid, "");
  EXPECT_EQ(before.Name, sid.ToString());
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);

  ASSERT_TRUE(test::RunQuietly("useradd -M -N -s /usr/sbin/nologin -u " + std::to_string(uid) +
                               " " + accounts.User()));
  TLogonName after = TSID2Username::GetLogonName(sid, "");
  EXPECT_EQ(after.Name, accounts.User()) << "the failed lookup must not have been cached";
  // A lookup that succeeds also clears the last error, so the earlier failure cannot be taken for
  // this one.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// --- Properties and groups -----------------------------------------------------

TEST_F(SecurityUserTest, FullNameAndCommentComeFromTheAccount) {
  test::TTestAccounts accounts;
  // The account's text is split at its first comma: "Norvane Test" becomes the full name, and all
  // that follows, further commas included, becomes the comment.
  NORVANE_CREATE_TEST_ACCOUNTS(accounts, "Norvane Test,Room 7,555,,note");
  EXPECT_EQ(TUser::GetUserFullName(accounts.User()), "Norvane Test");
  EXPECT_EQ(TUser::GetUserFullName(Host() + "\\" + accounts.User()), "Norvane Test");
  EXPECT_EQ(TUser::GetUserComment(accounts.User()), "Room 7,555,,note");
  EXPECT_EQ(TUser::GetUserExtendedInfo(accounts.User(), TExtendedUserInfo::uiFullName),
            "Norvane Test");
  EXPECT_THROW(TUser::GetUserExtendedInfo(accounts.User(), static_cast<TExtendedUserInfo>(7)),
               EInvalidArgumentValue);
  TUserInfoRecord info;
  EXPECT_FALSE(TUser::GetUserInfoFromSystem("nvtest-nobody", info));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
  // An unknown account has no full name, so the name that was asked for comes back and no error is
  // raised.
  EXPECT_EQ(TUser::GetUserFullName("nvtest-nobody"), "nvtest-nobody");
  // Unlike a SID without an account, an unknown user does stay in this cache, so an account
  // created later may not be seen until the entry goes.
  EXPECT_TRUE(TUser::GetUserCache()->TryGetValue("NVTEST-NOBODY", info))
      << "an unknown account is cached (case ignored)";
}

TEST_F(SecurityUserTest, GroupsOfATestUserAndPatterns) {
  test::TTestAccounts accounts;
  NORVANE_CREATE_TEST_ACCOUNTS(accounts);
  auto groups = TUser::GetUserGroupCache()->GetGroups(accounts.User());
  ASSERT_TRUE(groups);
  EXPECT_NE(std::find(groups->begin(), groups->end(), accounts.Group()), groups->end());
  EXPECT_TRUE(TUser::IsInGroup(accounts.User(), accounts.Group()));
  // Patterns ignore letter case, and * stands for the rest of the name.
  EXPECT_TRUE(TUser::IsInGroup(accounts.User(), "NVTESTG*"));
  EXPECT_TRUE(TUser::IsInGroup(Host() + "\\" + accounts.User(), accounts.Group()));
  // One matching pattern in the list is enough. Here ? asks for at least one more character after
  // nvtestg.
  EXPECT_TRUE(TUser::IsInGroup(accounts.User(), std::vector<std::string>{"nomatch", "nvtestg?*"}));
  // Without a wildcard the whole group name has to match, so a mere prefix is refused.
  EXPECT_FALSE(TUser::IsInGroup(accounts.User(), "nvtestg"));
  EXPECT_FALSE(TUser::IsInGroup(accounts.User(), "root"));
  // The old entry must vanish: a successful call replaces the contents of the list and does not
  // add to them.
  std::vector<std::string> all{"stale"};
  TUser::GetAllGroups(accounts.User(), all);
  EXPECT_EQ(all, *groups);

  // A list a caller holds stays valid after the cache dropped it.
  auto cache =
      std::dynamic_pointer_cast<TConcurrentCache<std::string, IUserGroupCache::TGroupList>>(
          TUser::GetUserGroupCache());
  ASSERT_TRUE(cache);
  // The entry is removed while groups still points to the list, so the check after it reads a list
  // that only the shared pointer keeps alive.
  cache->Remove(accounts.User());
  EXPECT_NE(std::find(groups->begin(), groups->end(), accounts.Group()), groups->end());
}

TEST_F(SecurityUserTest, UnknownUsersAndForeignDomainsHaveNoGroupsAndAreNotCached) {
  // For an unknown user the caller's list stays untouched, where a known user's groups would
  // replace it. An empty list is therefore not the sign of failure.
  std::vector<std::string> groups{"kept"};
  TUser::GetAllGroups("nvtest-nobody", groups);
  EXPECT_EQ(groups, std::vector<std::string>{"kept"});
  EXPECT_FALSE(TUser::GetUserGroupCache()->GetGroups("CORP\\alice"));
  // Even * matches nothing here, because there is no group list to match against. A failed lookup
  // must not count as membership.
  EXPECT_FALSE(TUser::IsInGroup("CORP\\alice", "*"));
  auto cache =
      std::dynamic_pointer_cast<TConcurrentCache<std::string, IUserGroupCache::TGroupList>>(
          TUser::GetUserGroupCache());
  IUserGroupCache::TGroupList list;
  EXPECT_FALSE(cache->TryGetValue("CORP\\alice", list));
  EXPECT_FALSE(cache->TryGetValue("nvtest-nobody", list));
  // Without a directory to ask, nobody is a domain administrator, not even the local root.
  EXPECT_FALSE(TUser::IsDomainAdmin("root"));
}

// --- Directory filters -----------------------------------------------------------

TEST(LdapFilter, ValuesAreEscaped) {
  // The values are string views because one of them contains a NUL, which needs an explicit
  // length. Characters outside ASCII pass through unchanged.
  struct {
    std::string_view Value;
    const char* Escaped;
  } cases[] = {{"alice", "alice"},
               {"*", "\\2a"},
               {"a(b)c", "a\\28b\\29c"},
               {"back\\slash", "back\\5cslash"},
               {std::string_view("nul\0x", 5), "nul\\00x"},
               {"*)(objectClass=*", "\\2a\\29\\28objectClass=\\2a"},
               {"Jürgen", "Jürgen"},
               {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(EscapeLdapFilterValue(c.Value), c.Escaped) << c.Value;
  // The value's own brackets and star arrive as hexadecimal escapes, so it stays one value and
  // cannot add conditions to the filter.
  EXPECT_EQ(FormatLdapFilter("(&(objectClass=user)(sAMAccountName=%s))", "x*)(|(cn=*"),
            "(&(objectClass=user)(sAMAccountName=x\\2a\\29\\28|\\28cn=\\2a))");
  // The value goes into each %s, and a single % that starts no placeholder is kept.
  EXPECT_EQ(FormatLdapFilter("(a=%s)(b=%s)%", "v"), "(a=v)(b=v)%");
}

/// A small directory: groups of accounts by filter, and what was asked.
class TRecordingDirectory : public IDirectorySearch {
public:
  // Answers are found by the exact filter text, so a test that gets its answer has also checked
  // how the filter was built and escaped. An unknown filter is recorded too and gives no rows.
  std::vector<std::vector<std::string>> Search(std::string_view pBasePath, std::string_view pFilter,
                                               std::string_view pAttribute) override {
    std::lock_guard lock(fLock);
    Filters.emplace_back(pFilter);
    Bases.emplace_back(pBasePath);
    (void)pAttribute;
    auto found = Answers.find(std::string(pFilter));
    if (found == Answers.end())
      return {};
    return found->second;
  }
  std::mutex fLock;
  // Each filter maps to rows, and each row is a list of "attribute=value" texts.
  std::map<std::string, std::vector<std::vector<std::string>>> Answers;
  std::vector<std::string> Filters;
  std::vector<std::string> Bases;
};

TEST_F(SecurityUserTest, DirectoryGroupsAreSearchedWithEscapedNamesAndCyclesEnd) {
  auto directory = std::make_shared<TRecordingDirectory>();
  // The user's name b*)(x=1 appears here in its escaped form. Staff and Admins are then members of
  // each other, so a search that did not remember visited groups would never end.
  directory->Answers["(&(objectClass=user)(sAMAccountName=b\\2a\\29\\28x=1))"] = {
      {"memberof=CN=Staff,OU=Groups,DC=corp", "memberof=CN=Admins,OU=Groups,DC=corp"}};
  directory->Answers["(&(objectClass=group)(sAMAccountName=Staff))"] = {
      {"memberof=CN=Admins,DC=corp"}};
  directory->Answers["(&(objectClass=group)(sAMAccountName=Admins))"] = {
      {"memberof=CN=Staff,DC=corp"}};
  TUser::SetDirectorySearch(directory);
  auto groups = TUser::GetUserGroupCache()->GetGroups("CORP\\b*)(x=1");
  ASSERT_TRUE(groups);
  // Only the first CN part of each path becomes a group name. The result is in alphabetical order,
  // although Staff was found first.
  EXPECT_EQ(*groups, (std::vector<std::string>{"Admins", "Staff"}));
  EXPECT_EQ(directory->Bases.front(), "LDAP://CORP");
  // The three searches are one for the user, one for Staff and one for Admins.
  EXPECT_EQ(directory->Filters.size(), 3u) << "each group is searched once";
}

TEST_F(SecurityUserTest, DomainAdminIsFoundThroughTheDirectory) {
  // Two searches are chained: the first turns the SID of the administrators group into its
  // distinguished name, and the second uses that name to list the members. The member is stored as
  // Alice but asked for as alice, so the comparison has to ignore case.
  auto directory = std::make_shared<TRecordingDirectory>();
  directory->Answers["(&(objectSID=S-1-5-32-544)(objectclass=group))"] = {
      {"distinguishedName=CN=Administrators,CN=Builtin,DC=corp"}};
  directory->Answers["(&(memberOf=CN=Administrators,CN=Builtin,DC=corp)(objectclass=user))"] = {
      {"sAMAccountName=Alice"}};
  TUser::SetDirectorySearch(directory);
  EXPECT_TRUE(TUser::IsDomainAdmin("alice"));
  EXPECT_FALSE(TUser::IsDomainAdmin("bob"));
}

// --- Secrets -------------------------------------------------------------------

TEST(ProtectedSecret, TakingWipesTheSourceAndWipeEndsIt) {
  // The text must be too long for the string's internal buffer, so that it lies on the heap and
  // its address can be followed through the call.
  std::string source = "a password longer than the small-string buffer";
  const char* buffer = source.data();
  size_t capacity = source.capacity();
  auto secret = TProtectedSecret::TakeFrom(source);
  EXPECT_TRUE(source.empty());
  // This has to hold before the loop reads through the old pointer: had the string released its
  // buffer, those reads would touch freed memory.
  ASSERT_EQ(source.data(), buffer) << "the same buffer, now wiped";
  // The loop runs to the capacity and not to the size, which is 0 by now, so remains of the text
  // behind the end would be found.
  for (size_t i = 0; i < capacity; ++i)
    ASSERT_EQ(buffer[i], '\0') << "byte " << i;
  EXPECT_EQ(secret->Use([](std::string_view pText) { return std::string(pText); }),
            "a password longer than the small-string buffer");
  EXPECT_FALSE(secret->Empty());
  secret->Wipe();
  EXPECT_TRUE(secret->Wiped());
  EXPECT_TRUE(secret->Empty());
  // After the wipe the callback still runs, but with an empty text, so a caller cannot rely on Use
  // being skipped.
  EXPECT_EQ(secret->Use([](std::string_view pText) { return pText.size(); }), 0u);
}

TEST(ProtectedSecret, ManyThreadsReadOneSecret) {
  std::string source = "shared";
  auto secret = TProtectedSecret::TakeFrom(source);
  std::vector<std::thread> threads;
  std::atomic<int> right{0};
  // Each comparison adds 1 when the text was intact, so four threads with 200 reads each must
  // reach 800. A read disturbed by another thread would lower the sum.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        right += secret->Use([](std::string_view pText) { return pText == "shared"; });
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(right.load(), 800);
}

// --- Supplied accounts -----------------------------------------------------------

/// Records connections instead of making them.
class TRecordingConnector : public INetworkCredentialConnector {
public:
  // Path, user and password are joined with a bar, so a test can compare all three in one text.
  uint32_t Connect(std::string_view pPath, std::string_view pUserName,
                   std::string_view pPassword) override {
    std::lock_guard lock(fLock);
    Connected.push_back(std::string(pPath) + "|" + std::string(pUserName) + "|" +
                        std::string(pPassword));
    return ERROR_SUCCESS;
  }
  void Disconnect(std::string_view pPath) override {
    std::lock_guard lock(fLock);
    Disconnected.emplace_back(pPath);
  }
  std::mutex fLock;
  std::vector<std::string> Connected;
  std::vector<std::string> Disconnected;
};

TEST_F(SecurityUserTest, LogOnWithoutSuppliedAccountFails) {
  TImpersonation scope;
  EXPECT_EQ(TUser::LogOn(false, "", scope), ERROR_LOGON_FAILURE);
  EXPECT_EQ(TUser::LogOn(false, "\\\\srv\\share", scope), ERROR_LOGON_FAILURE);
  EXPECT_FALSE(scope.Active());
  std::shared_ptr<TUserToken> token;
  // The output pointer must stay empty on failure, so that it cannot be used as a token by
  // mistake.
  EXPECT_EQ(TUser::GetLogonUserTokenCache()->GetUserToken("nobody", token), ERROR_LOGON_FAILURE);
  EXPECT_FALSE(token);
  // A null token is a mistake by the caller and gets a different code from a log-on that was
  // refused.
  EXPECT_EQ(TUser::LogOn(nullptr, false, scope), ERROR_INVALID_PARAMETER);
}

TEST_F(SecurityUserTest, CredentialsGoOnlyToListedServersAndTheFirstSupplyStays) {
  auto connector = std::make_shared<TRecordingConnector>();
  TUser::SetNetworkConnector(connector);
  std::string first = "first-password", second = "second-password";
  // An account this computer does not have: only the network connection can help.
  EXPECT_EQ(TUser::SupplyUser("CORP\\remote", first, {"fileserver"}), 0u);
  // The second supply also returns 0, so the return value does not show that it was ignored. Its
  // server list is dropped along with its password, which the refusal for "elsewhere" below
  // confirms.
  EXPECT_EQ(TUser::SupplyUser("CORP\\remote", second, {"elsewhere"}), 0u);
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(second.empty()) << "a refused second password is wiped too";
  EXPECT_TRUE(TUser::GetLogonUserTokenCache()->HoldsPassword("CORP\\remote"));

  TImpersonation scope;
  EXPECT_EQ(TUser::LogOn(false, "\\\\evil\\share\\x", scope), ERROR_LOGON_FAILURE);
  EXPECT_EQ(TUser::LogOn(false, "\\\\elsewhere\\share", scope), ERROR_LOGON_FAILURE);
  EXPECT_EQ(TUser::LogOn(false, "/local/path", scope), ERROR_LOGON_FAILURE);
  EXPECT_TRUE(connector->Connected.empty()) << "no server outside the list sees the password";

  // Server names are compared without regard to case, while the connector receives the path as the
  // caller wrote it.
  EXPECT_EQ(TUser::LogOn(false, "\\\\FileServer\\share\\folder", scope), ERROR_SUCCESS);
  ASSERT_EQ(connector->Connected.size(), 1u);
  EXPECT_EQ(connector->Connected[0], "\\\\FileServer\\share\\folder|CORP\\remote|first-password");
  EXPECT_FALSE(scope.Active()) << "a connection is no impersonation";

  // The reset closes what was opened, using the same path as the connection. The test's own
  // pointer keeps the connector alive so that its record can be read afterwards.
  TUser::ResetForTesting();
  EXPECT_EQ(connector->Disconnected, std::vector<std::string>{"\\\\FileServer\\share\\folder"});
}

/// Supplied test accounts and a file only root may read.
class ImpersonationTest : public SecurityUserTest {
protected:
  void SetUp() override {
    SecurityUserTest::SetUp();
    // A skip here returns before the file and the supply are made. TearDown still runs, and
    // resetting the empty optional does nothing.
    std::string reason = fAccounts.Create();
    if (!reason.empty())
      GTEST_SKIP() << "Skipped: " << reason;
    fSecret.emplace("imp");
    // SupplyUser wipes the string it is given, so it needs a variable that it may change and not a
    // literal.
    std::string password = "pw";
    TUser::SupplyUser(fAccounts.User(), password);
  }
  void TearDown() override {
    fSecret.reset();
    SecurityUserTest::TearDown();
  }
  // The probe is a real open on the calling thread, so it shows the access that thread has at that
  // moment.
  bool CanOpen(int pFlags) const { return fSecret->CanOpen(pFlags); }

  test::TTestAccounts fAccounts;
  std::optional<test::TOwnerOnlyFile> fSecret;
};

TEST_F(ImpersonationTest, ScopeActsAsTheAccountAndEndsWithIt) {
  // Without this first check, a later refusal could just as well come from a file that nobody can
  // open.
  ASSERT_TRUE(CanOpen(O_RDONLY));
  {
    TImpersonation scope;
    ASSERT_EQ(TUser::LogOn(false, "", scope), ERROR_SUCCESS);
    EXPECT_TRUE(scope.Active());
    EXPECT_EQ(TImpersonation::Current(), &scope);
    EXPECT_EQ(TUser::GetLoggedOnUser(), fAccounts.User());
    EXPECT_EQ(GetCurrentUserSID(), UserNameToSid(fAccounts.User()));
    EXPECT_FALSE(CanOpen(O_RDONLY));
    // The nested log-on succeeds without taking over, so the inner scope has nothing to undo and
    // the outer one goes on until its own block ends.
    TImpersonation inner;
    EXPECT_EQ(TUser::LogOn(false, "", inner), ERROR_SUCCESS) << "already acting as the account";
    EXPECT_FALSE(inner.Active());
  }
  EXPECT_EQ(TImpersonation::Current(), nullptr);
  EXPECT_TRUE(CanOpen(O_RDONLY));
  EXPECT_EQ(TUser::GetLoggedOnUser(), "root");

  TImpersonation again;
  ASSERT_EQ(TUser::LogOn(false, "", again), ERROR_SUCCESS);
  EXPECT_TRUE(again.Active()) << "after the end, a log-on really acts again";
  // LogOff ends the thread's current scope although the object is still alive, so the object has
  // to report itself as inactive from then on.
  EXPECT_EQ(TUser::LogOff(), ERROR_SUCCESS);
  EXPECT_FALSE(again.Active());
  EXPECT_TRUE(CanOpen(O_RDONLY));
}

TEST_F(ImpersonationTest, PasswordIsWipedAfterTheLogOnAndTheTokenIsShared) {
  std::shared_ptr<TUserToken> token;
  auto cache = TUser::GetLogonUserTokenCache();
  EXPECT_TRUE(cache->HoldsPassword(fAccounts.User()));
  ASSERT_EQ(cache->GetUserToken(fAccounts.User(), token), ERROR_SUCCESS);
  EXPECT_FALSE(cache->HoldsPassword(fAccounts.User()));
  std::shared_ptr<TUserToken> again;
  // The password is already gone at this point, so this call can only succeed by handing out the
  // token kept from the first one.
  ASSERT_EQ(cache->GetUserToken(fAccounts.User(), again), ERROR_SUCCESS);
  EXPECT_EQ(token, again);

  // The token lives on while a thread acts with it, even after the cache is gone.
  TImpersonation scope;
  ASSERT_EQ(TUser::LogOn(token, false, scope), ERROR_SUCCESS);
  // With both pointers and the cache gone, the scope is the last holder of the token in this test.
  token.reset();
  again.reset();
  TUser::ResetForTesting();
  EXPECT_EQ(scope.AccountName(), fAccounts.User());
  EXPECT_FALSE(CanOpen(O_RDONLY));
  // End reports whether the thread got its own identity back, which a destructor could not return.
  EXPECT_EQ(scope.End(), ERROR_SUCCESS);
  EXPECT_TRUE(CanOpen(O_RDONLY));
}

TEST_F(ImpersonationTest, BackupPrivilegeReadsButDoesNotWrite) {
  std::shared_ptr<TUserToken> token;
  ASSERT_EQ(TUser::GetLogonUserTokenCache()->GetUserToken(fAccounts.User(), token), ERROR_SUCCESS);
  TImpersonation scope;
  ASSERT_EQ(TUser::LogOn(token, true, scope), ERROR_SUCCESS);
  // The account does not own the file, so the read works only through the backup right. That right
  // lifts the checks for reading alone, so the write below is still refused.
  EXPECT_TRUE(CanOpen(O_RDONLY));
  EXPECT_FALSE(CanOpen(O_WRONLY));
}

TEST_F(ImpersonationTest, AFinishedThreadLeavesNothingBehind) {
  // The scope ends together with the lambda, before the thread does, so the thread's identity is
  // restored while it is still running.
  std::thread([this] {
    TImpersonation scope;
    EXPECT_EQ(TUser::LogOn(false, "", scope), ERROR_SUCCESS);
    EXPECT_FALSE(CanOpen(O_RDONLY));
  }).join();
  // A new thread (perhaps with the same id) starts as itself.
  std::thread([this] {
    EXPECT_EQ(TImpersonation::Current(), nullptr);
    EXPECT_TRUE(CanOpen(O_RDONLY));
    TImpersonation scope;
    EXPECT_EQ(TUser::LogOn(false, "", scope), ERROR_SUCCESS);
    EXPECT_TRUE(scope.Active()) << "no false 0 from an earlier thread";
  }).join();
  EXPECT_TRUE(CanOpen(O_RDONLY));
}

TEST_F(ImpersonationTest, ThreadsImpersonateAtOnceEachOnItsOwn) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  // Threads 0 and 2 log on in each round, while 1 and 3 never do. On Linux the kernel keeps
  // credentials per thread, but the usual libc setuid calls change all threads; a log-on made that
  // way would show up as failures in the odd threads.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.wait();
      for (int round = 0; round < 20; ++round) {
        if (t % 2 == 0) {
          TImpersonation scope;
          if (TUser::LogOn(false, "", scope) != ERROR_SUCCESS || CanOpen(O_RDONLY))
            ++failures;
        } else if (!CanOpen(O_RDONLY)) {
          ++failures; // a thread that does not log on keeps root's access
        }
      }
      // After the last round each thread must be back to its own access, including those that
      // logged on 20 times.
      if (!CanOpen(O_RDONLY))
        ++failures;
    });
  go.set_value();
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ImpersonationTest, WithoutTheSetuidCapabilityTheLogOnFailsClearly) {
  // The capability is dropped in a child so that the test process keeps it for later tests. The
  // values 10 to 12 tell which step failed.
  int result = test::RunInChild([] {
    if (DropCapability(TCapability::capSetuid) != ERROR_SUCCESS)
      return 10;
    TImpersonation scope;
    // The code must name the missing privilege; a plain log-on failure would wrongly point to the
    // account or its password.
    if (TUser::LogOn(false, "", scope) != ERROR_PRIVILEGE_NOT_HELD)
      return 11;
    return scope.Active() ? 12 : 0;
  });
  EXPECT_EQ(result, 0);
}

TEST_F(ImpersonationTest, TwoThreadsAskingForOneTokenShareIt) {
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  // The lambda captures by reference, which works because both results are collected before the
  // function returns. The return code is not looked at, since a failure shows as a null token.
  auto ask = [&] {
    start.wait();
    std::shared_ptr<TUserToken> token;
    TUser::GetLogonUserTokenCache()->GetUserToken(fAccounts.User(), token);
    return token;
  };
  auto a = std::async(std::launch::async, ask);
  auto b = std::async(std::launch::async, ask);
  go.set_value();
  auto tokenA = a.get();
  auto tokenB = b.get();
  ASSERT_TRUE(tokenA);
  // The password is wiped by the first log-on, so the slower thread must receive the finished
  // token and not try a log-on of its own.
  EXPECT_EQ(tokenA, tokenB);
}

} // namespace
} // namespace norvane
