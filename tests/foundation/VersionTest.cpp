// Tests of TVersion: parsing and text form, the order (numeric, total,
// pre-release below release), the old number form, and the version
// information of the running program and of files without a version.
#include "foundation/Version.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

using TVersionCacheKeyAlias = TVersion::TVersionCacheKey;

// Builds an expected version straight from its parts, without going through Parse. Create takes
// just the four numbers, so the extra text is set afterwards.
TVersion V(int32_t pMajor, int32_t pMinor, int32_t pRevision, int32_t pBugfix,
           std::string pExtra = {}) {
  TVersion version = TVersion::Create(pMajor, pMinor, pRevision, pBugfix);
  version.fExtraInfo = std::move(pExtra);
  return version;
}

// Compares field by field instead of with ==, because equality ignores the case of the extra text
// and would let "BETA" pass for "beta". The checks are not fatal, so one run shows every field
// that differs.
void ExpectSame(const TVersion& pActual, const TVersion& pExpected) {
  EXPECT_EQ(pActual.fMajor, pExpected.fMajor);
  EXPECT_EQ(pActual.fMinor, pExpected.fMinor);
  EXPECT_EQ(pActual.fRevision, pExpected.fRevision);
  EXPECT_EQ(pActual.fBugfix, pExpected.fBugfix);
  EXPECT_EQ(pActual.fExtraInfo, pExpected.fExtraInfo);
}

TEST(VersionText, ParseAndTextFormFollowTheTable) {
  struct TCase {
    const char* Text;
    TVersion Expected;
    const char* TextForm;
  };
  const TCase cases[] = {
      {"9.1.5.1234", V(9, 1, 5, 1234), "9.1.5.1234"},
      {"9.1 beta 2", V(9, 1, 0, 0, "beta 2"), "9.1 beta 2"},
      {"  10.2.3.4 rc 1  ", V(10, 2, 3, 4, "rc 1"), "10.2.3.4 rc 1"},
      {"1.2.3.4.5", V(1, 2, 3, 4), "1.2.3.4"},
      {"9.1.5", V(9, 1, 5, 0), "9.1.5"},
      {"9.1.0.7", V(9, 1, 0, 7), "9.1.0.7"},
      {"9", V(9, 0, 0, 0), "9.0"},
      {"letters", V(0, 0, 0, 0), "0.0"},
      {"", V(0, 0, 0, 0), "0.0"},
      {"9.x.5", V(9, 0, 5, 0), "9.0.5"},
      {"9.99999999999.1", V(9, 0, 1, 0), "9.0.1"}, // out of range: no integer
      {"-1.0", V(-1, 0, 0, 0), "-1.0"},
      {"9.1. beta", V(9, 1, 0, 0, "beta"), "9.1 beta"},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Text);
    const TVersion parsed = TVersion::Parse(entry.Text);
    ExpectSame(parsed, entry.Expected);
    EXPECT_EQ(parsed.ToString(), entry.TextForm);
    // The text form reads back as the same version.
    EXPECT_TRUE(TVersion::Parse(parsed.ToString()).Equal(parsed));
  }
  // Empty text reads as 0.0, which is a valid version; the invalid one is marked by -1.
  EXPECT_TRUE(TVersion::Parse("").IsValid());
  EXPECT_FALSE(TVersion::Invalid().IsValid());
  EXPECT_EQ(TVersion::Invalid().ToString(), "-1.0");
}

// Each row is checked in both directions, with and without the fourth part, and through the six
// operators, which ties them to the result of CompareTo.
TEST(VersionOrder, ComparesAllFourPartsAsNumbers) {
  struct TCase {
    const char* A;
    const char* B;
    int Expected;       // sign of CompareTo(A, B)
    int ExpectedIgnore; // sign with the fourth part ignored
  };
  const TCase cases[] = {
      {"9.1.5", "9.1.5.7", -1, 0}, // a missing fourth part is 0, not "anything"
      {"9.1.5.0", "9.1.5.4", -1, 0},
      {"9.1.5.3", "9.1.5.4", -1, 0},
      {"9.1.5.2", "9.1.5.10", -1, 0}, // numbers, not texts
      {"9.2", "9.10", -1, -1},
      {"10.0", "9.99.99.99", 1, 1},
      {"9.1.5", "9.1.5", 0, 0},
      {"9.1.5 beta", "9.1.5", -1, -1}, // pre-release below release
      {"9.1.5 rc 1", "9.1.4", 1, 1},   // numbers first
      {"9.1.5 beta", "9.1.5 alpha", 1, 1},
      {"9.1.5 BETA", "9.1.5 beta", 0, 0},
      {"9.1.5 beta", "9.1.5.7 alpha", -1, 1},
      {"-1.0", "0.0", -1, -1}, // the invalid version is below every valid one
  };
  // Only the sign of CompareTo is part of the expectation, so results are reduced first: 7 gives 1
  // - 0 = 1 and -3 gives 0 - 1 = -1.
  const auto sign = [](int pValue) { return (pValue > 0) - (pValue < 0); };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(testing::Message() << entry.A << " vs " << entry.B);
    const TVersion a = TVersion::Parse(entry.A);
    const TVersion b = TVersion::Parse(entry.B);
    EXPECT_EQ(sign(a.CompareTo(b)), entry.Expected);
    EXPECT_EQ(sign(b.CompareTo(a)), -entry.Expected);
    EXPECT_EQ(sign(a.CompareTo(b, true)), entry.ExpectedIgnore);
    EXPECT_EQ(a == b, entry.Expected == 0);
    EXPECT_EQ(a != b, entry.Expected != 0);
    EXPECT_EQ(a < b, entry.Expected < 0);
    EXPECT_EQ(a <= b, entry.Expected <= 0);
    EXPECT_EQ(a > b, entry.Expected > 0);
    EXPECT_EQ(a >= b, entry.Expected >= 0);
  }
}

// std::sort requires a consistent strict order and has undefined behavior without one, so the
// triples are checked before anything is sorted.
TEST(VersionOrder, IsTransitiveSoVersionsSort) {
  std::vector<std::string> texts = {"9.1.5",      "9.1.5.7", "9.1.5.0 beta", "9.1.5 alpha",
                                    "9.1.5.1234", "9.1.12",  "9.2",          "9.1.5.7 rc 1",
                                    "10.0",       "9.1",     "9.1 beta",     "0.0"};
  std::vector<TVersion> versions;
  for (const std::string& text : texts)
    versions.push_back(TVersion::Parse(text));
  // Every triple keeps the order (a < b and b < c gives a < c), and the
  // equivalence is consistent.
  for (const TVersion& a : versions)
    for (const TVersion& b : versions)
      for (const TVersion& c : versions) {
        if (a < b && b < c) {
          EXPECT_TRUE(a < c) << a.ToString() << " " << c.ToString();
        }
        if (a == b && b == c) {
          EXPECT_TRUE(a == c);
        }
      }
  // The fixed seed makes the shuffle repeat from run to run. No two of the versions compare equal,
  // so there is one correct result, whatever order the sort starts from.
  std::mt19937 random(7);
  std::shuffle(versions.begin(), versions.end(), random);
  std::sort(versions.begin(), versions.end());
  std::vector<std::string> sorted;
  for (const TVersion& version : versions)
    sorted.push_back(version.ToString());
  const std::vector<std::string> expected = {
      "0.0",          "9.1 beta", "9.1",        "9.1.5 alpha", "9.1.5 beta", "9.1.5",
      "9.1.5.7 rc 1", "9.1.5.7",  "9.1.5.1234", "9.1.12",      "9.2",        "10.0"};
  EXPECT_EQ(sorted, expected);
}

TEST(VersionNumber, OldNumberFormReadsAsThePartsItStoodFor) {
  struct TCase {
    double Number;
    TVersion Expected;
  };
  const TCase cases[] = {
      {9.15, V(9, 1, 5, 0)},       {2.999, V(2, 10, 0, 0)}, // the revision rounds to 10 and carries
      {9.1, V(9, 1, 0, 0)},        {9.0, V(9, 0, 0, 0)},
      {-1.0, TVersion::Invalid()}, {0.0, V(0, 0, 0, 0)},
  };
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Number);
    ExpectSame(TVersion::FromNumber(entry.Number), entry.Expected);
  }
  // The way back adds 9 + 1/10 + 5/100. The sum is floating point, hence a comparison that allows
  // for rounding.
  EXPECT_DOUBLE_EQ(TVersion::Parse("9.1.5").ToNumber(), 9.15);
  EXPECT_DOUBLE_EQ(TVersion::Invalid().ToNumber(), -1.0);
  // Values that are no number give the invalid version instead of garbage.
  EXPECT_FALSE(TVersion::FromNumber(std::numeric_limits<double>::quiet_NaN()).IsValid());
  // Far outside the range of the 32-bit major number, so it must be turned away before any
  // conversion to an integer.
  EXPECT_FALSE(TVersion::FromNumber(1e30).IsValid());
}

TEST(VersionNumber, OldNumberFormCollidesWhereTheTextDoesNot) {
  // Why versions are stored as text: the old number cannot tell these apart.
  const TVersion a = TVersion::Parse("9.1.12");
  const TVersion b = TVersion::Parse("9.2.2");
  // A revision of two digits spills into the minor's decimal place: 9 + 1/10 + 12/100 and 9 + 2/10
  // + 2/100 both give 9.22.
  EXPECT_DOUBLE_EQ(a.ToNumber(), b.ToNumber());
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(TVersion::Parse(a.ToString()) == a);
}

// Gives each test a folder of its own with one file that carries no version. The version cache is
// not part of the fixture: it is shared by the whole process and outlives each test.
class VersionFiles : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "norvane-version-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and the
    // folder's name is known only after the call. If it fails, the test body is skipped.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fFolder = pattern;
    fPlainFile = (fFolder / "plain.bin").string();
    std::ofstream(fPlainFile) << "no version resource here";
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    // TearDown also runs after a failed SetUp, when fFolder is still empty.
    std::error_code ignored;
    std::filesystem::remove_all(fFolder, ignored);
  }
  std::filesystem::path fFolder;
  std::string fPlainFile;
};

// An empty path stands for the running program, so it must give the same answers as the path from
// ExecutingFile.
TEST_F(VersionFiles, RunningProgramReportsTheBuildsVersion) {
  const std::string executable = TVersion::ExecutingFile();
  ASSERT_FALSE(executable.empty());
  const std::string version(TVersion::ProgramVersionText());
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, {}, false, false), version);
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, executable, false, false), version);
  // This item joins two version texts, the second in parentheses. Both are the build's version
  // here; for a file that has none the same form leaves " ()".
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiVersionAll, {}, false, false),
            version + " (" + version + ")");
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiProductName, {}, false, false), "Norvane");
  EXPECT_TRUE(TVersion::GetFileVersion({}).Equal(TVersion::Parse(version)));
  EXPECT_TRUE(TVersion::GetFileVersion({}).IsValid());
  // Through a symbolic link it is still the program's file.
  const std::filesystem::path link = fFolder / "link";
  std::filesystem::create_symlink(executable, link);
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, link.string(), false, false),
            version);

  const std::string all = TVersion::GetFileInfo(TFileInfoKey::fiAll, {}, false, false);
  // The last line has no line break, so nineteen lines contain eighteen of them.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 18); // nineteen lines
  // Searching backwards from position 0 can match only at the very start, so this tests how the
  // text begins. The company name is empty, which leaves the space after its equals sign.
  EXPECT_EQ(all.rfind("CompanyName= \r\nFileDescription= Norvane\r\nFileVersion= " + version, 0),
            0u);
  EXPECT_NE(all.find("\r\nFileFunction= Application\r\nDebugBuild= 0\r\n"), std::string::npos);
  EXPECT_TRUE(all.ends_with("\r\nInfoInferred= 0"));
}

// A file that exists without version information and a path that does not exist must give the same
// answers.
TEST_F(VersionFiles, FilesWithoutVersionReportTheFailurePath) {
  for (const std::string& path : {fPlainFile, (fFolder / "missing").string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, path, true, false), "");
    EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiVersionAll, path, false, false), " ()");
    // The parts come back as zeros, the same as parsing an empty text, while the floating-point
    // form signals the failure with -1.
    ExpectSame(TVersion::GetFileVersion(path), V(0, 0, 0, 0));
    EXPECT_EQ(TVersion::GetFileVersionFloat(path), -1);
  }
  // A value outside the known items throws, even though the file has no version to report.
  EXPECT_THROW(TVersion::GetFileInfo(static_cast<TFileInfoKey>(99), fPlainFile, false, false),
               EUnknownEnumException);
}

TEST_F(VersionFiles, CompanionFileMatchesOnlyWithTheProgramsVersion) {
  // The companion is the program's path, "." and the extension; a companion
  // without a version never matches.
  EXPECT_FALSE(TVersion::ResFileEqualsAppFileVersion("res"));
  auto cache = TVersion::GetProductVersionCache();
  const TVersionCacheKeyAlias companion{TFileInfoKey::fiFileVersion,
                                        TVersion::ExecutingFile() + ".lng"};
  // No companion file is created. The version is planted in the cache under the key that the
  // comparison looks up, so the test depends on the lookup going through the cache and on the path
  // being built in the same way.
  cache->Add(companion, std::string(TVersion::ProgramVersionText()));
  EXPECT_TRUE(TVersion::ResFileEqualsAppFileVersion("lng"));
  TVersion other = TVersion::Parse(TVersion::ProgramVersionText());
  other.fBugfix += 1; // the fourth part counts
  // Adding under a key that is already there must replace its value, or the next check would still
  // see the matching version.
  cache->Add(companion, other.ToString());
  EXPECT_FALSE(TVersion::ResFileEqualsAppFileVersion("lng"));
  // The key names the real program's path, so the planted version would stay visible to later
  // tests in this process.
  cache->Remove(companion);
}

TEST_F(VersionFiles, CacheAnswersForAPathAndItemItSawBefore) {
  auto cache = TVersion::GetProductVersionCache();
  // Both calls must return the same object; otherwise entries planted here would not reach
  // GetFileInfo.
  ASSERT_EQ(cache, TVersion::GetProductVersionCache());
  const std::string path = fPlainFile;
  // A cached text is the answer without looking at the file again.
  cache->Add({TFileInfoKey::fiProductName, path}, "Cached Product");
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiProductName, path, false, true),
            "Cached Product");
  // With the last argument false the cache is passed over: the file itself is asked and has no
  // product name, although a text is stored for this key.
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiProductName, path, false, false), "");
  // Another item, or a path differing in case (another file here), is another key.
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiInternalName, path, false, true), "");
  std::string upper = path;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiProductName, upper, false, true), "");
  // An answer read from the file is stored, also an empty one.
  std::string stored = "unset";
  // The variable starts as "unset", so the empty string below shows that a stored answer was
  // really written to it.
  EXPECT_TRUE(cache->TryGetValue({TFileInfoKey::fiInternalName, path}, stored));
  EXPECT_EQ(stored, "");
  EXPECT_EQ(TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, {}, false, true),
            TVersion::ProgramVersionText());
  // The question with an empty path is stored under the program's resolved path, not under the
  // empty one.
  EXPECT_TRUE(cache->TryGetValue({TFileInfoKey::fiFileVersion, TVersion::ExecutingFile()}, stored));
  EXPECT_EQ(stored, TVersion::ProgramVersionText());
  // Takes out the planted text. The other answers for this folder may stay, since its random name
  // keeps their keys apart from those of other tests.
  cache->Remove({TFileInfoKey::fiProductName, path});
}

TEST_F(VersionFiles, ThreadsAskingAtOnceShareOneCache) {
  const std::string version(TVersion::ProgramVersionText());
  std::vector<std::thread> threads;
  std::vector<std::string> answers(4);
  for (size_t t = 0; t < answers.size(); ++t)
    threads.emplace_back([&, t] {
      // Each thread asks for the five paths ten times in turn, so first lookups that store an
      // answer run alongside lookups that find one.
      for (int i = 0; i < 50; ++i) {
        // Each thread writes only its own element, and the vector has its full size before the
        // first thread starts. That is also why t is captured by value while the rest is captured
        // by reference.
        answers[t] = TVersion::GetFileInfo(TFileInfoKey::fiFileVersion, {}, false, true);
        TVersion::GetFileInfo(TFileInfoKey::fiProductName, fPlainFile + std::to_string(i % 5),
                              false, true);
      }
    });
  // The answers may be read only after the threads have been joined.
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& answer : answers)
    EXPECT_EQ(answer, version);
  std::string cached;
  // The file with the suffix "3" does not exist, yet its empty answer must have been kept.
  EXPECT_TRUE(TVersion::GetProductVersionCache()->TryGetValue(
      {TFileInfoKey::fiProductName, fPlainFile + "3"}, cached));
}

// Minor and revision are set side by side as digits after the point, so 9.1.12 gives 9.112,
// whereas ToNumber adds them up to 9.22. With fewer than three parts only the major remains, as 9
// for "9.1", and text without numbers gives -1.
TEST(VersionFileNumber, FileVersionFloatJoinsTheFirstThreeParts) {
  struct TCase {
    const char* Text;
    double Expected;
  };
  const TCase cases[] = {
      {"9.1.5.1234", 9.15}, {"9.1.12.0", 9.112}, {"9.1", 9}, {"9.1.5", 9.15}, {"x.y.z", -1}};
  auto cache = TVersion::GetProductVersionCache();
  for (const TCase& entry : cases) {
    SCOPED_TRACE(entry.Text);
    // The path does not exist, so the result can come only from the text planted in the cache.
    // Each entry is removed again after its check.
    const std::string path = std::string("/no/such/versioned/file/") + entry.Text;
    cache->Add({TFileInfoKey::fiFileVersion, path}, entry.Text);
    EXPECT_DOUBLE_EQ(TVersion::GetFileVersionFloat(path), entry.Expected);
    cache->Remove({TFileInfoKey::fiFileVersion, path});
  }
}

} // namespace
} // namespace norvane
