// End-to-end tests of the search through the norvane-find driver: a table of
// queries in the program's query language runs over NTFS images (a kept test
// image and one made here with tools/make-ntfs-image), once with the image as
// "vdisk:" root and once with its ntfs-3g mount point as root, and the
// matches must equal what a small predicate per query selects from ntfs-3g's
// own view of the mounted image (names, sizes and dates from stat, the
// Windows attributes from ntfs-3g's extended attribute) - an independent
// reader and an independent filter. Also the driver's argument and query
// errors.
#include "platform/Diagnostics.h"
#include "tests/support/CraftedNtfsNames.h"
#include "tests/support/TestPaths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fnmatch.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <semaphore>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace norvane {
namespace {

// ---------------------------------------------------------------------------
// Processes, folders, mounts

/// A temporary folder, removed with everything in it at destruction.
class TScratch {
public:
  TScratch() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/norvane-find.XXXXXX";
    if (::mkdtemp(pattern.data()))
      fPath = pattern;
  }
  ~TScratch() {
    std::error_code ignored;
    if (!fPath.empty())
      std::filesystem::remove_all(fPath, ignored);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
};

struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

std::string ReadFile(const std::string& pPath) {
  std::string text;
  if (FILE* file = std::fopen(pPath.c_str(), "rb")) {
    char buffer[65536];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0)
      text.append(buffer, read);
    std::fclose(file);
  }
  return text;
}

/// Runs pArgs[0] (no shell) with the caller's environment plus pEnvironment,
/// its output in files of pFolder named by pTag; waits for it. Thread-safe.
TRun RunProgram(const std::vector<std::string>& pArgs, const std::vector<std::string>& pEnvironment,
                const std::string& pFolder, const std::string& pTag) {
  TRun run;
  const std::string out = pFolder + "/" + pTag + ".out";
  const std::string err = pFolder + "/" + pTag + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& arg : pArgs)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text = *entry;
    const bool replaced = std::any_of(pEnvironment.begin(), pEnvironment.end(), [&](auto& pSet) {
      return text.substr(0, text.find('=') + 1) == pSet.substr(0, pSet.find('=') + 1);
    });
    if (!replaced)
      environment.emplace_back(text);
  }
  environment.insert(environment.end(), pEnvironment.begin(), pEnvironment.end());
  std::vector<char*> envp;
  for (const std::string& entry : environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.Err = std::string("cannot start ") + pArgs[0] + ": " + std::strerror(spawned);
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = ReadFile(out);
  run.Err = ReadFile(err);
  return run;
}

std::vector<std::string> SplitLines(const std::string& pText) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < pText.size()) {
    size_t end = pText.find('\n', start);
    if (end == std::string::npos)
      end = pText.size();
    lines.push_back(pText.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// Exit status of a shell command (-1 when it did not run to an end).
int Shell(const std::string& pCommand) {
  const int status = std::system(pCommand.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& pText) {
  std::string quoted = "'";
  for (char c : pText)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// ---------------------------------------------------------------------------
// ntfs-3g's view

/// One entry as ntfs-3g shows it.
struct TEntry {
  /// "/"-separated inside the volume, no leading "/".
  std::string Path;
  std::string Name;
  /// The names of the folders above it inside the volume.
  std::vector<std::string> Parents;
  bool Folder = false;
  /// Bytes of the unnamed data stream (0 for folders).
  int64_t Size = 0;
  /// Last write time, UTC, in seconds since 1970 with the fraction.
  std::timespec Modified{};
  /// Windows attribute bits.
  uint32_t Attributes = 0;
  /// The unnamed data stream of files up to cMaxReadBytes.
  std::optional<std::string> Text;
};

/// Files up to this size are read for the content rows.
constexpr int64_t cMaxReadBytes = 1 << 20;

/// The whole content of a file of a folder (open descriptor).
std::string ReadAt(int pFolder, const std::string& pName) {
  const int fd = ::openat(pFolder, pName.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0)
    throw std::runtime_error("cannot open " + pName + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  ssize_t read = 0;
  while ((read = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(read));
  ::close(fd);
  if (read < 0)
    throw std::runtime_error("cannot read " + pName);
  return text;
}

/// Walks the folder pFolder (an open descriptor) with descriptors relative to
/// their folders, so paths longer than PATH_MAX work; raises on errors.
void Walk(int pFolder, const std::string& pPrefix, std::vector<std::string>& pParents,
          std::vector<TEntry>& pEntries) {
  const int listing = ::dup(pFolder);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (!dir)
    throw std::runtime_error("cannot list " + pPrefix + ": " + std::strerror(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat info {};
    if (::fstatat(pFolder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      throw std::runtime_error("cannot stat " + pPrefix + name + ": " + std::strerror(errno));
    TEntry entry;
    entry.Path = pPrefix + name;
    entry.Name = name;
    entry.Parents = pParents;
    entry.Folder = S_ISDIR(info.st_mode);
    entry.Size = entry.Folder ? 0 : static_cast<int64_t>(info.st_size);
    entry.Modified = info.st_mtim;
    unsigned char bits[4] = {};
    const std::string through = fmt::format("/proc/self/fd/{}/{}", pFolder, name);
    if (::lgetxattr(through.c_str(), "system.ntfs_attrib_be", bits, sizeof bits) != sizeof bits)
      throw std::runtime_error("no NTFS attributes for " + entry.Path + ": " +
                               std::strerror(errno));
    entry.Attributes = (uint32_t{bits[0]} << 24) | (uint32_t{bits[1]} << 16) |
                       (uint32_t{bits[2]} << 8) | uint32_t{bits[3]};
    if (!entry.Folder && entry.Size <= cMaxReadBytes)
      entry.Text = ReadAt(pFolder, name);
    pEntries.push_back(entry);
    if (entry.Folder) {
      const int child = ::openat(pFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (child < 0)
        throw std::runtime_error("cannot open " + entry.Path + ": " + std::strerror(errno));
      pParents.push_back(name);
      try {
        Walk(child, entry.Path + "/", pParents, pEntries);
      } catch (...) {
        ::close(child);
        throw;
      }
      pParents.pop_back();
      ::close(child);
    }
  }
}

std::vector<TEntry> Ntfs3gView(const std::string& pMountPoint) {
  const int root = ::open(pMountPoint.c_str(), O_RDONLY | O_DIRECTORY);
  if (root < 0)
    throw std::runtime_error("cannot open " + pMountPoint + ": " + std::strerror(errno));
  std::vector<TEntry> entries;
  std::vector<std::string> parents;
  try {
    Walk(root, "", parents, entries);
  } catch (...) {
    ::close(root);
    throw;
  }
  ::close(root);
  return entries;
}

// ---------------------------------------------------------------------------
// The brute-force filter: plain predicates over ntfs-3g's values

using TPredicate = std::function<bool(const TEntry&)>;

std::string Lower(std::string pText) {
  for (char& c : pText)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return pText;
}

TPredicate NameHas(std::string pPart) {
  return [part = Lower(std::move(pPart))](const TEntry& pEntry) {
    return Lower(pEntry.Name).find(part) != std::string::npos;
  };
}
/// The whole-word delimiters of names: control characters NUL, TAB, LF, CR
/// and the ASCII punctuation except "+" and "=".
bool IsWordDelimiter(unsigned char pChar) {
  return pChar == 0 || pChar == 9 || pChar == 10 || pChar == 13 ||
         (pChar >= 32 && pChar <= 47 && pChar != 43) ||
         (pChar >= 58 && pChar <= 64 && pChar != 61) || (pChar >= 91 && pChar <= 96) ||
         (pChar >= 123 && pChar <= 126);
}
/// The name holds pWord (without regard to case) bounded by delimiters or
/// the ends of the name: a quoted name.
TPredicate NameHasWord(std::string pWord) {
  return [word = Lower(std::move(pWord))](const TEntry& pEntry) {
    const std::string name = Lower(pEntry.Name);
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
      const size_t end = at + word.size();
      const bool before = at == 0 || IsWordDelimiter(static_cast<unsigned char>(name[at - 1]));
      const bool after =
          end == name.size() || IsWordDelimiter(static_cast<unsigned char>(name[end]));
      if (before && after)
        return true;
    }
    return false;
  };
}
/// A file whose content holds pText without regard to case (ASCII).
TPredicate ContentHas(std::string pText) {
  return [text = Lower(std::move(pText))](const TEntry& pEntry) {
    if (pEntry.Folder)
      return false;
    if (!pEntry.Text) {
      ADD_FAILURE() << pEntry.Path << " was not read: give the content row a narrower condition";
      return false;
    }
    return Lower(*pEntry.Text).find(text) != std::string::npos;
  };
}
TPredicate Wildcard(std::string pMask) {
  return [mask = std::move(pMask)](const TEntry& pEntry) {
    return ::fnmatch(mask.c_str(), pEntry.Name.c_str(), FNM_CASEFOLD) == 0;
  };
}
TPredicate Regex(const std::string& pPattern) {
  auto expression = std::make_shared<std::regex>(pPattern, std::regex_constants::ECMAScript |
                                                               std::regex_constants::icase);
  return [expression](const TEntry& pEntry) { return std::regex_search(pEntry.Name, *expression); };
}
TPredicate Extension(std::set<std::string> pExtensions) {
  return [extensions = std::move(pExtensions)](const TEntry& pEntry) {
    const size_t dot = pEntry.Name.rfind('.');
    return dot != std::string::npos && extensions.count(Lower(pEntry.Name.substr(dot + 1))) > 0;
  };
}
TPredicate AnyParentHas(std::string pPart) {
  return [part = Lower(std::move(pPart))](const TEntry& pEntry) {
    return std::any_of(pEntry.Parents.begin(), pEntry.Parents.end(), [&](const std::string& p) {
      return Lower(p).find(part) != std::string::npos;
    });
  };
}
TPredicate SizeIn(int64_t pFrom, int64_t pTo) {
  return [=](const TEntry& pEntry) {
    return !pEntry.Folder && pEntry.Size >= pFrom && pEntry.Size <= pTo;
  };
}
TPredicate Attribute(uint32_t pBits) {
  return [=](const TEntry& pEntry) { return (pEntry.Attributes & pBits) == pBits; };
}

/// Seconds since 1970 of a UTC date.
int64_t Utc(int pYear, int pMonth, int pDay, int pHour = 0, int pMinute = 0, int pSecond = 0) {
  std::tm parts{};
  parts.tm_year = pYear - 1900;
  parts.tm_mon = pMonth - 1;
  parts.tm_mday = pDay;
  parts.tm_hour = pHour;
  parts.tm_min = pMinute;
  parts.tm_sec = pSecond;
  return static_cast<int64_t>(::timegm(&parts));
}
/// Modified in [pFrom, pTo) (seconds, UTC).
TPredicate ModifiedIn(int64_t pFrom, int64_t pTo) {
  return [=](const TEntry& pEntry) {
    const int64_t seconds = pEntry.Modified.tv_sec;
    return seconds >= pFrom && seconds < pTo;
  };
}
constexpr int64_t cNever = int64_t{1} << 40;

TPredicate operator&&(TPredicate pLeft, TPredicate pRight) {
  return [=](const TEntry& pEntry) { return pLeft(pEntry) && pRight(pEntry); };
}
TPredicate operator||(TPredicate pLeft, TPredicate pRight) {
  return [=](const TEntry& pEntry) { return pLeft(pEntry) || pRight(pEntry); };
}
TPredicate operator!(TPredicate pInner) {
  return [=](const TEntry& pEntry) { return !pInner(pEntry); };
}

// ---------------------------------------------------------------------------
// The images

constexpr uint32_t cReadOnly = 0x1;
constexpr uint32_t cHidden = 0x2;
constexpr uint32_t cSystem = 0x4;

/// Names, extensions, sizes around the unit boundaries, dates across years,
/// attributes on files and folders, and a generated tree.
constexpr const char* kSearchTree = R"(
volume size=32M
file "Reports/Quarterly Report.txt" text="revenue up" mtime=2020-01-15T10:00:00Z
file "Reports/annual report 2019.pdf" size=300K fill=pattern mtime=2019-12-31T23:00:00Z
file "Reports/Old/REPORT.TXT" text="old" mtime=2015-06-01T08:00:00Z
file "Reports/Old/summary.doc" size=1K fill=0x41 mtime=2015-06-02T08:00:00Z
file "Music/song one.mp3" size=2M fill=pattern mtime=2018-06-01T00:00:00Z
file "Music/song two.mp3" size=3M fill=pattern mtime=2018-06-01T00:00:01Z
file "Music/readme.txt" text="music" attrib=hidden mtime=2021-02-28T23:59:59Z
dir "Music/Hidden folder" attrib=hidden
file "Music/Hidden folder/track.mp3" size=1025 fill=pattern
file "Work/budget.xlsx" size=1M fill=pattern mtime=2022-03-01T12:00:00Z
file "Work/budget copy.xlsx" size=1048577 fill=pattern mtime=2022-03-02T12:00:00Z
file "Work/notes.md" text="todo" attrib=readonly mtime=2022-05-05T12:00:00Z
file "Work/system.dat" size=1024 attrib=system,hidden
file "Work/archive.tar.gz" size=10K fill=pattern
file "Work/Sub/report draft.txt" text="draft"
file "Work/Sub/deeper/leaf.txt" text="leaf"
dir "Work/Sub/empty folder"
file "Café/menu du jour.txt" text="x"
file "Dates/last tick of 2020-01-15.txt" text="x" mtime=2020-01-15T23:59:59.9999999Z
file "Dates/first tick of 2020-01-16.txt" text="x" mtime=2020-01-16T00:00:00Z
file "Dates/last tick of 2019.txt" text="x" mtime=2019-12-31T23:59:59.9999999Z
file "Dates/first tick of 2020.txt" text="x" mtime=2020-01-01T00:00:00Z
dir "Odd/a*b" dos=-
dir "Odd/aXb" dos=-
dir "Odd/q?x" dos=-
dir "Odd/qax" dos=-
dir "Odd/%HOME%" dos=-
dir "Odd/Docs" dos=-
dir "Odd/docs" dos=-
file "Odd/a*b/in star.txt" text="x" dos=-
file "Odd/a*b/sub/deep.txt" text="x" dos=-
file "Odd/aXb/in x.txt" text="x" dos=-
file "Odd/q?x/in question.txt" text="x" dos=-
file "Odd/qax/in qax.txt" text="x" dos=-
file "Odd/%HOME%/in home.txt" text="x" dos=-
file "Odd/Docs/upper.txt" text="x" dos=-
file "Odd/docs/lower.txt" text="x" dos=-
bulk Bulk files=400 dirs=20 fanout=5 names=short
)";

/// One image of the suite with ntfs-3g's view of it, mounted for the whole
/// suite.
struct TImageUnderTest {
  std::string Name;
  std::string Image;
  std::string MountPoint;
  std::vector<TEntry> View;
  std::string SkipReason;
};

/// Where a row of the query table searches.
struct TScope {
  /// Folder inside the image given as root instead of the image ("" for
  /// the whole volume).
  std::string Below;
  bool FilesOnly = false;
  bool FoldersOnly = false;
  bool NoSubfolders = false;
  /// The image the row applies to ("" for all).
  std::string OnlyImage;
  /// The row is meant to select nothing.
  bool MayBeEmpty = false;
};

/// One row of the query table.
struct TQueryCase {
  const char* Title;
  std::vector<std::string> Arguments;
  TPredicate Expected;
  TScope Scope;
};

class FindDriverTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fScratch = new TScratch();
  }

  /// The images with their mounts, made on first use (tests without images
  /// do not wait for them) and kept for the suite.
  static std::vector<TImageUnderTest>& Images() {
    if (!fImages) {
      fImages = new std::vector<TImageUnderTest>();
      MakeImages();
    }
    return *fImages;
  }

  static void MakeImages() {
    const std::string folder = fScratch->Path();
    if (folder.empty())
      return;
    if (Shell("command -v ntfs-3g >/dev/null 2>&1") != 0 || !std::filesystem::exists("/dev/fuse")) {
      fImages->push_back({"all", "", "", {}, "ntfs-3g or FUSE is missing here"});
      return;
    }
    // The kept image (made on another machine) and one made now.
    TImageUnderTest kept{"small-1k", folder + "/small-1k.img", "", {}, ""};
    if (Shell("gzip -d -c " + Quoted(test::TestDataDir() + "/small-1k.ntfs.img.gz") + " > " +
              Quoted(kept.Image)) != 0)
      kept.SkipReason = "the kept test image does not unpack";
    fImages->push_back(kept);

    TImageUnderTest made{"made", folder + "/made.img", "", {}, ""};
    {
      const std::string description = folder + "/made.txt";
      FILE* file = std::fopen(description.c_str(), "w");
      if (file) {
        std::fputs(kSearchTree, file);
        std::fclose(file);
      }
      const int status = Shell(Quoted(test::SourceDir() + "/tools/make-ntfs-image") + " --quiet " +
                               Quoted(description) + " " + Quoted(made.Image) + " 2>" +
                               Quoted(folder + "/made.err"));
      if (status == 77)
        made.SkipReason = "FUSE or ntfs-3g cannot make images here";
      else if (status != 0)
        made.SkipReason = "make-ntfs-image failed: " + ReadFile(folder + "/made.err");
    }
    fImages->push_back(made);

    for (TImageUnderTest& image : *fImages) {
      if (!image.SkipReason.empty())
        continue;
      image.MountPoint = folder + "/mount-" + image.Name;
      std::filesystem::create_directory(image.MountPoint);
      if (Shell("ntfs-3g -o ro " + Quoted(image.Image) + " " + Quoted(image.MountPoint) +
                " 2>/dev/null") != 0) {
        image.SkipReason = "ntfs-3g cannot mount " + image.Name + " here";
        image.MountPoint.clear();
        continue;
      }
      try {
        image.View = Ntfs3gView(image.MountPoint);
      } catch (const std::exception& error) {
        image.SkipReason = std::string("walking ntfs-3g's view failed: ") + error.what();
      }
    }
  }

  static void TearDownTestSuite() {
    if (fImages) {
      for (const TImageUnderTest& image : *fImages)
        if (!image.MountPoint.empty())
          Shell("fusermount -u " + Quoted(image.MountPoint) + " 2>/dev/null || umount " +
                Quoted(image.MountPoint) + " 2>/dev/null");
    }
    delete fImages;
    fImages = nullptr;
    delete fScratch;
    fScratch = nullptr;
  }

  /// Runs the driver with settings of its own and UTC as local time (dates
  /// of queries are local).
  static TRun Driver(const std::vector<std::string>& pArguments, const std::string& pTag) {
    std::vector<std::string> argv{test::FindProgram()};
    argv.insert(argv.end(), pArguments.begin(), pArguments.end());
    const std::string home = fScratch->Path() + "/home-" + pTag;
    std::filesystem::create_directories(home);
    const char* tsan = std::getenv("TSAN_OPTIONS");
    const std::string tsanOptions = "TSAN_OPTIONS=" + std::string(tsan ? tsan : "") +
                                    (tsan && *tsan ? ":" : "") +
                                    "suppressions=" + test::SourceDir() + "/scripts/tsan.supp";
    return RunProgram(argv, {"TZ=UTC", "HOME=" + home, "XDG_CONFIG_HOME=" + home, tsanOptions},
                      fScratch->Path(), pTag);
  }

  /// What the brute-force filter selects of the view for a row: the paths
  /// relative to the volume, sorted.
  static std::vector<std::string> Expected(const TImageUnderTest& pImage, const TQueryCase& pCase) {
    std::vector<std::string> paths;
    const std::string below = pCase.Scope.Below.empty() ? "" : pCase.Scope.Below + "/";
    for (const TEntry& entry : pImage.View) {
      if (!entry.Path.starts_with(below) || entry.Path.size() == below.size())
        continue;
      if (pCase.Scope.NoSubfolders && entry.Path.find('/', below.size()) != std::string::npos)
        continue;
      if ((pCase.Scope.FilesOnly && entry.Folder) || (pCase.Scope.FoldersOnly && !entry.Folder))
        continue;
      if (pCase.Expected(entry))
        paths.push_back(entry.Path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  static TScratch* fScratch;
  static std::vector<TImageUnderTest>* fImages;
};

TScratch* FindDriverTest::fScratch = nullptr;
std::vector<TImageUnderTest>* FindDriverTest::fImages = nullptr;

std::string Join(const std::vector<std::string>& pLines, size_t pMax = 30) {
  std::string text;
  for (size_t i = 0; i < pLines.size() && i < pMax; ++i)
    text += "  " + pLines[i] + "\n";
  if (pLines.size() > pMax)
    text += fmt::format("  ... {} more\n", pLines.size() - pMax);
  return text;
}

/// The lines only in pLeft.
std::vector<std::string> Without(const std::vector<std::string>& pLeft,
                                 const std::vector<std::string>& pRight) {
  std::vector<std::string> result;
  std::set_difference(pLeft.begin(), pLeft.end(), pRight.begin(), pRight.end(),
                      std::back_inserter(result));
  return result;
}

TQueryCase Row(const char* pTitle, std::vector<std::string> pArguments, TPredicate pExpected,
               TScope pScope = TScope()) {
  TQueryCase row;
  row.Title = pTitle;
  row.Arguments = std::move(pArguments);
  row.Expected = std::move(pExpected);
  row.Scope = std::move(pScope);
  return row;
}
TScope FilesOnly() {
  TScope scope;
  scope.FilesOnly = true;
  return scope;
}
TScope FoldersOnly(std::string pBelow = "", bool pNoSubfolders = false) {
  TScope scope;
  scope.Below = std::move(pBelow);
  scope.FoldersOnly = true;
  scope.NoSubfolders = pNoSubfolders;
  return scope;
}
TScope Below(std::string pBelow, bool pNoSubfolders) {
  TScope scope;
  scope.Below = std::move(pBelow);
  scope.NoSubfolders = pNoSubfolders;
  return scope;
}
TScope OnlyOn(TScope pScope, std::string pImage) {
  pScope.OnlyImage = std::move(pImage);
  return pScope;
}
TScope Nothing() {
  TScope scope;
  scope.MayBeEmpty = true;
  return scope;
}

std::vector<TQueryCase> QueryTable() {
  const int64_t mb = 1048576;
  return {
      // Plain names: a substring of the name, without regard to case; words
      // are ANDed, "OR" and "," join alternatives.
      Row("plain name", {"--query", "report"}, NameHas("report")),
      Row("plain name in capitals", {"--query", "REPORT"}, NameHas("report")),
      Row("two words", {"--query", "report txt"}, NameHas("report") && NameHas("txt")),
      Row("OR", {"--query", "report OR song"}, NameHas("report") || NameHas("song")),
      Row("comma", {"--query", "readme,pattern"}, NameHas("readme") || NameHas("pattern")),
      // A quoted name is a whole word of the name.
      Row("quoted name", {"--query", "\"budget.xlsx\""}, NameHasWord("budget.xlsx")),
      Row("quoted name among words", {"--query", "name:\"readme.txt\""}, NameHasWord("readme.txt")),
      Row("quoted word", {"--query", "\"report\""}, NameHasWord("report")),
      Row("not a name", {"--query", "name:!=e"}, !NameHas("e")),
      Row("metafile names are no matches", {"--query", "mft"}, NameHas("mft"), Nothing()),
      // Wildcards: the whole name against the mask.
      Row("wildcard extension", {"--query", "*.txt"}, Wildcard("*.txt")),
      Row("wildcard question mark", {"--query", "name:f00001?5.txt"}, Wildcard("f00001?5.txt")),
      Row("wildcard in the middle", {"--query", "name:s*g*"}, Wildcard("s*g*")),
      // Regular expressions: searched in the name, without regard to case.
      Row("regular expression", {"--query", "name:~^f0+1[0-4]\\.TXT$"}, Regex("^f0+1[0-4]\\.TXT$")),
      Row("regular expression alternatives", {"--query", "name:~^(song|budget)\\s"},
          Regex("^(song|budget)\\s")),
      // Extensions and parent folders.
      Row("extensions", {"--query", "ext:txt;md"}, Extension({"txt", "md"})),
      Row("parent folder name", {"--query", "path:sub"}, AnyParentHas("sub")),
      // Sizes: units are binary; a single size without unit is bytes.
      Row("size above a megabyte", {"--query", "size:>1MB"}, SizeIn(mb + 1, cNever)),
      Row("size at most a kilobyte", {"--files-only", "--query", "size:<=1KB"}, SizeIn(0, 1024),
          FilesOnly()),
      Row("size range", {"--query", "size:1MB-3MB"}, SizeIn(mb, 3 * mb)),
      Row("size in bytes", {"--query", "size:>=20000"}, SizeIn(20000, cNever)),
      // Dates (local time; the driver runs in UTC). The made image holds
      // files at the last 100-ns tick of a day and of a year and at the first
      // tick of the next: a period holds its last tick, not the next one's.
      Row("modified before a day", {"--query", "modified:<2020-01-01"},
          ModifiedIn(0, Utc(2020, 1, 1))),
      Row("modified on a day", {"--query", "modified:2020-01-15"},
          ModifiedIn(Utc(2020, 1, 15), Utc(2020, 1, 16))),
      Row("modified after a day", {"--query", "modified:>2022-03-01"},
          ModifiedIn(Utc(2022, 3, 2), cNever)),
      Row("modified in a range", {"--query", "modified:2018-06-01-2021-03-04"},
          ModifiedIn(Utc(2018, 6, 1), Utc(2021, 3, 5))),
      // Attributes.
      Row("hidden", {"--query", "attribute:H"}, Attribute(cHidden)),
      Row("hidden and system", {"--query", "attribute:HS"}, Attribute(cHidden | cSystem)),
      Row("not read-only", {"--files-only", "--query", "attribute:!=R"}, !Attribute(cReadOnly),
          FilesOnly()),
      // Conditions joined from left to right, brackets group.
      Row("brackets", {"--query", "(report OR song) size:>100KB"},
          (NameHas("report") || NameHas("song")) && SizeIn(100 * 1024 + 1, cNever)),
      Row("brackets after a word", {"--query", "report (txt OR pdf)"},
          NameHas("report") && (NameHas("txt") || NameHas("pdf"))),
      Row("left to right", {"--query", "a OR b c"}, (NameHas("a") || NameHas("b")) && NameHas("c")),
      Row("conditions of different kinds ORed", {"--query", "size:>1MB OR attribute:H"},
          SizeIn(mb + 1, cNever) || Attribute(cHidden)),
      Row("a date and an extension", {"--query", "modified:>=2022-01-01 ext:xlsx"},
          ModifiedIn(Utc(2022, 1, 1), cNever) && Extension({"xlsx"})),
      Row("not a regular expression", {"--files-only", "--query", "name:!~^f0"}, !Regex("^f0"),
          FilesOnly()),
      Row("not an extension", {"--files-only", "--query", "ext:!=txt"}, !Extension({"txt"}),
          FilesOnly()),
      // What is searched.
      Row("files only", {"--files-only", "--query", "o"}, NameHas("o"), FilesOnly()),
      Row("folders only", {"--folders-only", "--query", "o"}, NameHas("o"), FoldersOnly()),
      Row("below a folder", {"--query", "t"}, NameHas("t"), OnlyOn(Below("Work", false), "made")),
      Row("no subfolders", {"--no-subfolders", "--query", "t"}, NameHas("t"),
          OnlyOn(Below("Work", true), "made")),
      Row("no subfolders of the volume", {"--no-subfolders", "--query", "a"}, NameHas("a"),
          Below("", true)),
      Row("below a folder with a blank", {"--query", "e"}, NameHas("e"),
          OnlyOn(Below("Program Files", false), "small-1k")),
      Row("no subfolders below a folder", {"--no-subfolders", "--query", "e"}, NameHas("e"),
          OnlyOn(Below("Program Files", true), "small-1k")),
      Row("no subfolders, folders only", {"--no-subfolders", "--folders-only", "--query", "e"},
          NameHas("e"), FoldersOnly("", true)),
      // A selected folder is a literal path: "*", "?" and "%NAME%" are
      // characters of its name, and letter case tells folders apart.
      Row("below a folder named with a star", {"--query", "*"}, Wildcard("*"),
          OnlyOn(Below("Odd/a*b", false), "made")),
      Row("below a folder named with a question mark", {"--query", "*"}, Wildcard("*"),
          OnlyOn(Below("Odd/q?x", false), "made")),
      Row("below a folder named like a variable", {"--query", "*"}, Wildcard("*"),
          OnlyOn(Below("Odd/%HOME%", false), "made")),
      Row("below a folder in upper case", {"--query", "*"}, Wildcard("*"),
          OnlyOn(Below("Odd/Docs", false), "made")),
      Row("below a folder in lower case", {"--query", "*"}, Wildcard("*"),
          OnlyOn(Below("Odd/docs", false), "made")),
      Row("no subfolders below a folder named with a star", {"--no-subfolders", "--query", "*"},
          Wildcard("*"), OnlyOn(Below("Odd/a*b", true), "made")),
      // File content (a plain text, case ignored), with the name condition
      // ANDed; inside a "vdisk:" image read through the image's volume.
      Row("content", {"--query", "ext:txt", "--content", "HELLO"},
          Extension({"txt"}) && ContentHas("hello")),
      Row("content in the query", {"--query", "*.txt content:music"},
          Wildcard("*.txt") && ContentHas("music")),
  };
}

TEST_F(FindDriverTest, MatchesEqualABruteForceFilterOfNtfs3gsView) {
  const std::vector<TQueryCase> table = QueryTable();
  struct TRowRun {
    const TImageUnderTest* Image = nullptr;
    const TQueryCase* Row = nullptr;
    std::vector<std::string> Expected;
    std::future<TRun> Volume;
    std::future<TRun> Mount;
  };
  // A few driver runs at once keep the table quick.
  std::counting_semaphore<6> slots(6);
  auto start = [&](std::vector<std::string> pArgs, std::string pTag) {
    return std::async(std::launch::async, [&slots, pArgs, pTag] {
      slots.acquire();
      TRun run = Driver(pArgs, pTag);
      slots.release();
      return run;
    });
  };
  std::vector<TRowRun> runs;
  std::set<const TQueryCase*> selecting;
  bool every = true;
  for (const TImageUnderTest& image : Images()) {
    if (!image.SkipReason.empty()) {
      std::printf("[ SKIPPED  ] %s: %s\n", image.Name.c_str(), image.SkipReason.c_str());
      every = false;
      continue;
    }
    ASSERT_GT(image.View.size(), 100u) << image.Name;
    for (size_t i = 0; i < table.size(); ++i) {
      const TQueryCase& row = table[i];
      if (!row.Scope.OnlyImage.empty() && row.Scope.OnlyImage != image.Name)
        continue;
      // A row runs on the images where it selects something, so that no
      // row passes by finding nothing.
      std::vector<std::string> expected = Expected(image, row);
      if (expected.empty() && !row.Scope.MayBeEmpty)
        continue;
      selecting.insert(&row);
      const std::string suffix = row.Scope.Below.empty() ? "" : "/" + row.Scope.Below;
      std::vector<std::string> volumeArgs{"vdisk:" + image.Image + suffix};
      std::vector<std::string> mountArgs{image.MountPoint + suffix};
      volumeArgs.insert(volumeArgs.end(), row.Arguments.begin(), row.Arguments.end());
      mountArgs.insert(mountArgs.end(), row.Arguments.begin(), row.Arguments.end());
      const std::string tag = fmt::format("{}-{}", image.Name, i);
      TRowRun run;
      run.Image = &image;
      run.Row = &row;
      run.Expected = std::move(expected);
      run.Volume = start(volumeArgs, tag + "v");
      run.Mount = start(mountArgs, tag + "m");
      runs.push_back(std::move(run));
    }
  }
  if (runs.empty())
    GTEST_SKIP() << (Images().empty() ? std::string("no images") : Images().front().SkipReason);

  for (TRowRun& run : runs) {
    const TImageUnderTest& image = *run.Image;
    const TQueryCase& row = *run.Row;
    SCOPED_TRACE(fmt::format("{} on {}: {} {}", row.Title, image.Name,
                             row.Scope.Below.empty() ? "" : "below " + row.Scope.Below + ":",
                             fmt::join(row.Arguments, " ")));
    for (std::future<TRun>* future : {&run.Volume, &run.Mount}) {
      if (!future->valid())
        continue;
      const bool volume = future == &run.Volume;
      const TRun result = future->get();
      const char* side = volume ? "vdisk root" : "mount point root";
      EXPECT_EQ(result.ExitCode, 0) << side << ":\n" << result.Err;
      // Full paths in the root's own form, compared inside the volume.
      const std::string prefix = (volume ? "vdisk:" + image.Image : image.MountPoint) + "/";
      std::vector<std::string> actual;
      for (const std::string& line : SplitLines(result.Out)) {
        EXPECT_TRUE(line.starts_with(prefix)) << side << ": " << line;
        actual.push_back(line.starts_with(prefix) ? line.substr(prefix.size()) : line);
      }
      EXPECT_TRUE(std::is_sorted(actual.begin(), actual.end())) << side;
      EXPECT_EQ(actual, run.Expected) << side << ": " << run.Expected.size() << " expected, "
                                      << actual.size() << " found\nmissing:\n"
                                      << Join(Without(run.Expected, actual)) << "extra:\n"
                                      << Join(Without(actual, run.Expected)) << "stderr:\n"
                                      << result.Err;
    }
  }
  if (every) {
    for (const TQueryCase& row : table) {
      EXPECT_TRUE(selecting.count(&row)) << row.Title << " selects nothing on any image";
    }
  }
}

TEST_F(FindDriverTest, ASearchStartedWhileItsRootsFillListsEveryMatchOnce) {
  std::vector<const TImageUnderTest*> images;
  for (const TImageUnderTest& image : Images())
    if (image.SkipReason.empty())
      images.push_back(&image);
  if (images.empty())
    GTEST_SKIP() << "no image can be mounted here";
  // One whole volume, and a folder inside another (a path below a volume
  // root makes the search wait for the fill and restart after it).
  TQueryCase row = Row("during fills", {"--query", "e"}, NameHas("e"));
  std::vector<std::string> arguments{"--during-fill", "--query", "e"};
  std::vector<std::string> expected;
  for (size_t i = 0; i < images.size(); ++i) {
    const TImageUnderTest& image = *images[i];
    row.Scope.Below.clear();
    if (i == 1)
      for (const TEntry& entry : image.View)
        if (entry.Folder && entry.Path.find('/') == std::string::npos)
          row.Scope.Below = entry.Path; // the last top-level folder
    const std::string root = "vdisk:" + image.Image;
    arguments.push_back(row.Scope.Below.empty() ? root : root + "/" + row.Scope.Below);
    for (const std::string& path : Expected(image, row))
      expected.push_back(root + "/" + path);
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 10u);
  // A few runs at once, so that fills and searches meet at different points.
  std::vector<std::future<TRun>> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(std::async(std::launch::async,
                              [&, i] { return Driver(arguments, fmt::format("during-{}", i)); }));
  for (auto& future : runs) {
    const TRun run = future.get();
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const std::vector<std::string> actual = SplitLines(run.Out);
    EXPECT_EQ(actual, expected) << "missing:\n"
                                << Join(Without(expected, actual)) << "extra:\n"
                                << Join(Without(actual, expected));
  }
}

TEST_F(FindDriverTest, CountRelativeAndStatsDescribeTheSameMatches) {
  const auto image = std::find_if(Images().begin(), Images().end(),
                                  [](const TImageUnderTest& p) { return p.SkipReason.empty(); });
  if (image == Images().end())
    GTEST_SKIP() << "no image can be mounted here";
  const TRun listed = Driver({"vdisk:" + image->Image, "--query", "e", "--stats"}, "count-list");
  const TRun counted = Driver({"vdisk:" + image->Image, "--query", "e", "--count"}, "count-only");
  ASSERT_EQ(listed.ExitCode, 0) << listed.Err;
  ASSERT_EQ(counted.ExitCode, 0) << counted.Err;
  const size_t matches = SplitLines(listed.Out).size();
  ASSERT_GT(matches, 10u);
  EXPECT_EQ(counted.Out, fmt::format("{}\n", matches));
  // Every line a full path inside the image; --relative gives the paths
  // inside the volume, also for a folder of the image as root.
  const std::string prefix = "vdisk:" + image->Image + "/";
  std::vector<std::string> inside;
  for (const std::string& line : SplitLines(listed.Out)) {
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    inside.push_back(line.substr(prefix.size()));
  }
  const TRun relative = Driver({"vdisk:" + image->Image, "--query", "e", "--relative"}, "relative");
  ASSERT_EQ(relative.ExitCode, 0) << relative.Err;
  EXPECT_EQ(SplitLines(relative.Out), inside);
  const auto nested = std::find_if(inside.begin(), inside.end(), [](const std::string& pPath) {
    return pPath.find('/') != std::string::npos;
  });
  ASSERT_NE(nested, inside.end());
  const std::string folder = nested->substr(0, nested->find('/'));
  const TRun below =
      Driver({"vdisk:" + image->Image + "/" + folder, "--query", "e", "--relative"}, "below");
  ASSERT_EQ(below.ExitCode, 0) << below.Err;
  std::vector<std::string> wanted;
  for (const std::string& path : inside)
    if (path.starts_with(folder + "/"))
      wanted.push_back(path);
  EXPECT_EQ(SplitLines(below.Out), wanted);
  // The figures: fill and search times, visited entries, matches.
  EXPECT_NE(listed.Err.find("fill time "), std::string::npos) << listed.Err;
  EXPECT_NE(listed.Err.find("search time "), std::string::npos) << listed.Err;
  EXPECT_NE(listed.Err.find("entries visited "), std::string::npos) << listed.Err;
  EXPECT_NE(listed.Err.find(fmt::format("matches {}", matches)), std::string::npos) << listed.Err;
}

TEST_F(FindDriverTest, OutputThatCannotBeWrittenExitsWith1AndSaysWhy) {
  const auto image = std::find_if(Images().begin(), Images().end(),
                                  [](const TImageUnderTest& p) { return p.SkipReason.empty(); });
  if (image == Images().end())
    GTEST_SKIP() << "no image can be mounted here";
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "/dev/full is missing here";
  const std::string home = fScratch->Path() + "/home-full";
  std::filesystem::create_directories(home);
  // A listing, a count and a search, each into a device that is always full.
  for (const std::string mode : {"--relative", "--count", "--query e"}) {
    SCOPED_TRACE(mode);
    const std::string err = fScratch->Path() + "/full.err";
    const int code = Shell("env TZ=UTC HOME=" + Quoted(home) + " XDG_CONFIG_HOME=" + Quoted(home) +
                           " " + Quoted(test::FindProgram()) + " " +
                           Quoted("vdisk:" + image->Image) + " " + mode + " >/dev/full 2>" +
                           Quoted(err));
    EXPECT_EQ(code, 1);
    EXPECT_NE(ReadFile(err).find("norvane-find: the output could not be written: No space left "
                                 "on device"),
              std::string::npos)
        << ReadFile(err);
  }
}

TEST_F(FindDriverTest, BadArgumentsAndQueriesExitWith2AndSayWhy) {
  const std::string somewhere = fScratch->Path();
  struct TErrorCase {
    std::vector<std::string> Arguments;
    const char* Message;
  };
  const TErrorCase cases[] = {
      {{somewhere, "--query", "a (b"}, "Missing closing bracket"},
      {{somewhere, "--query", "a) b"}, "Closing bracket without opening bracket"},
      {{somewhere, "--content", "(x"}, "--content"},
      {{somewhere, "--query", ""}, "no condition"},
      // A regular expression that does not compile is the parser's failure,
      // with the engine's reason and the pattern's place.
      {{somewhere, "--query", "report name:~(a"}, "regular expression \"(a\""},
      {{somewhere, "--content", "~a["}, "--content (character 2): Failed to parse: ~a["},
      {{somewhere, "--no-such-option"}, "unknown option '--no-such-option'"},
      {{somewhere, "--query"}, "--query needs a text"},
      {{somewhere, "--files-only", "--folders-only", "--query", "x"}, "exclude each other"},
      {{somewhere, "--count=3"}, "takes no value"},
      {{"--query", "x"}, "no root given"},
  };
  std::vector<std::future<TRun>> runs;
  for (size_t i = 0; i < std::size(cases); ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      return Driver(cases[i].Arguments, fmt::format("bad-{}", i));
    }));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TRun run = runs[i].get();
    const std::string text = fmt::format("{}", fmt::join(cases[i].Arguments, " "));
    EXPECT_EQ(run.ExitCode, 2) << text << "\n" << run.Err;
    EXPECT_NE(run.Err.find(cases[i].Message), std::string::npos) << text << "\n" << run.Err;
    EXPECT_TRUE(run.Out.empty()) << text;
  }
  // The parser's position of the fault is named; --query=TEXT is the same
  // as --query TEXT.
  const TRun bracket = Driver({somewhere, "--query=a (b"}, "bad");
  EXPECT_EQ(bracket.ExitCode, 2);
  EXPECT_NE(bracket.Err.find("--query (character 3): Missing closing bracket"), std::string::npos)
      << bracket.Err;
}

TEST_F(FindDriverTest, ARootThatDoesNotFillExitsWith1AndNamesIt) {
  // Files without an NTFS volume, each with what was looked for and not
  // found; and an NTFS image cut short after its first sectors.
  const std::string folder = fScratch->Path();
  const bool sfdisk = Shell("command -v sfdisk >/dev/null 2>&1") == 0;
  const auto table = [&](const std::string& pImage, const std::string& pLayout) {
    return "truncate -s 8M " + Quoted(pImage) + " && printf " + Quoted(pLayout) + " | sfdisk -q " +
           Quoted(pImage) + " >/dev/null";
  };
  struct TCase {
    const char* Name;
    std::string Make; ///< shell command that writes the file; "" to skip the row
    const char* Message;
  };
  std::string truncatedNtfs;
  for (const TImageUnderTest& image : Images())
    if (image.SkipReason.empty() && image.Name == "small-1k")
      truncatedNtfs = "head -c 4096 " + Quoted(image.Image);
  const std::vector<TCase> cases = {
      {"zeros.img", "head -c 1048576 /dev/zero",
       "there is no NTFS boot sector at its start and no partition table."},
      {"short.img", "head -c 300 /dev/zero",
       "the file holds only 300 bytes, too few for a boot sector."},
      {"mbr.img",
       sfdisk ? table(folder + "/mbr.img",
                      "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=2048, type=c\n")
              : "",
       "there is no NTFS boot sector at its start, and none of the 2 partitions of its MBR "
       "partition table holds an NTFS volume."},
      {"gpt.img",
       sfdisk
           ? table(folder + "/gpt.img",
                   "label: gpt\nstart=2048, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n")
           : "",
       "there is no NTFS boot sector at its start, and the one partition of its GPT partition "
       "table holds no NTFS volume."},
      {"cut.img", truncatedNtfs, "past the end of the volume (4096 bytes)."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Make.empty()) {
      std::printf("[ SKIPPED  ] %s: sfdisk or the kept test image is missing here\n", c.Name);
      continue;
    }
    const std::string image = folder + "/" + c.Name;
    const bool writes = c.Make.find(" | sfdisk ") != std::string::npos;
    ASSERT_EQ(Shell(writes ? c.Make : c.Make + " > " + Quoted(image)), 0) << c.Make;
    const TRun run = Driver({"vdisk:" + image, "--query", "x"}, c.Name);
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_NE(run.Err.find("vdisk:" + image), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("This path type is not supported"), std::string::npos) << run.Err;
    EXPECT_TRUE(run.Out.empty()) << "a failed fill lists nothing";
  }
  // A partition that does not exist, and one without NTFS.
  if (sfdisk) {
    const std::string image = folder + "/mbr.img";
    TRun run = Driver({"vdisk:" + image + "/Partition3", "--query", "x"}, "mbr-3");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("No NTFS volume found in vdisk:" + image +
                           "/Partition3: its MBR partition table has no partition 3."),
              std::string::npos)
        << run.Err;
    run = Driver({"vdisk:" + image + "/Partition2", "--query", "x"}, "mbr-2");
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("No NTFS volume found in vdisk:" + image +
                           "/Partition2: there is no NTFS boot sector at its start."),
              std::string::npos)
        << run.Err;
  }
}

TEST_F(FindDriverTest, NamesARegularExpressionGivesUpOnAreCountedAndExitWith1) {
  // (a+)+ before a character that is not "a" tries every split of a long
  // run of a's: the engine stops at its limit and cannot tell.
  const std::string tree = fScratch->Path() + "/hostile";
  std::filesystem::create_directories(tree);
  for (const std::string& name :
       {std::string(250, 'a'), std::string(251, 'a'), std::string("ab"), std::string("b")})
    std::fclose(std::fopen((tree + "/" + name).c_str(), "w"));
  struct TCase {
    const char* Query;
    std::vector<std::string> Listed;
    const char* Message; ///< "" for none
  };
  const TCase cases[] = {
      {"name:~^(a+)+[^a]$|^a{250}$",
       {"ab"},
       "norvane-find: 2 names could not be checked: the regular expression is too complex\n"},
      // Reordered, the 250 a's are decided first; the 251 still are not.
      {"name:~^a{250}$|^(a+)+[^a]$",
       {std::string(250, 'a'), "ab"},
       "norvane-find: 1 name could not be checked: the regular expression is too complex\n"},
      {"name:~^a{250,}$|^(a+)+[^a]$", {std::string(250, 'a'), std::string(251, 'a'), "ab"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Query);
    const TRun run = Driver({tree, "--relative", "--query", c.Query}, "hostile");
    EXPECT_EQ(SplitLines(run.Out), c.Listed);
    EXPECT_EQ(run.ExitCode, *c.Message ? 1 : 0) << run.Err;
    EXPECT_EQ(run.Err, c.Message);
  }
}

TEST_F(FindDriverTest, UnreadableSubFoldersAreTheScanErrorsFindReportsAndExitWith1) {
  // Permissions stop root only without its capabilities: as root both
  // programs run as "nobody" (setpriv), else as the caller.
  const bool root = ::geteuid() == 0;
  if (root && Shell("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setpriv is missing: root cannot be kept out of a folder here";
  // A folder of its own that "nobody" may enter (the suite's is private).
  std::string base = std::filesystem::temp_directory_path().string() + "/norvane-unread.XXXXXX";
  ASSERT_NE(::mkdtemp(base.data()), nullptr);
  struct TRemove {
    std::string Path;
    ~TRemove() { Shell("chmod -R u+rwx " + Quoted(Path) + " && rm -rf " + Quoted(Path)); }
  } remove{base};
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  const std::string tree = base + "/tree";
  for (const char* folder : {"open/locked/deeper", "open/blind", "shut", "open/fine/x"})
    std::filesystem::create_directories(tree + "/" + folder);
  for (const char* file :
       {"top.txt", "open/a.txt", "open/locked/hidden.txt", "open/locked/deeper/more.txt",
        "open/blind/unseen.txt", "shut/s.txt", "open/fine/x/y.txt"})
    std::fclose(std::fopen((tree + "/" + file).c_str(), "w"));
  // No read (listing) but search: find cannot list it either.
  ASSERT_EQ(::chmod((tree + "/open/blind").c_str(), 0311), 0);
  ASSERT_EQ(::chmod((tree + "/open/locked").c_str(), 0), 0);
  ASSERT_EQ(::chmod((tree + "/shut").c_str(), 0), 0);
  const std::string home = base + "/home";
  std::filesystem::create_directory(home);
  if (root)
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
  const auto run = [&](std::vector<std::string> pArgs, const std::string& pTag) {
    if (root)
      pArgs.insert(pArgs.begin(),
                   {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    return RunProgram(pArgs, {"LC_ALL=C", "TZ=UTC", "HOME=" + home, "XDG_CONFIG_HOME=" + home},
                      base, pTag);
  };

  const TRun find = run({"find", tree}, "find");
  if (root && find.Err.find("setpriv") != std::string::npos)
    GTEST_SKIP() << "setpriv cannot drop root here: " << find.Err;
  ASSERT_EQ(find.ExitCode, 1) << find.Err;
  // find: 'PATH': Permission denied
  std::set<std::string> unreadable;
  for (const std::string& line : SplitLines(find.Err)) {
    const size_t open = line.find('\'');
    const size_t close = line.rfind("': ");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && close > open) << line;
    unreadable.insert(line.substr(open + 1, close - open - 1));
  }
  EXPECT_EQ(unreadable,
            (std::set<std::string>{tree + "/open/locked", tree + "/open/blind", tree + "/shut"}));
  std::vector<std::string> listed;
  for (const std::string& line : SplitLines(find.Out))
    if (line != tree)
      listed.push_back(line);
  std::sort(listed.begin(), listed.end());

  // The listing and a search: what find lists, and what find could not read
  // as scan errors, one line each.
  struct TCase {
    std::vector<std::string> Arguments;
    std::vector<std::string> Expected;
  };
  std::vector<std::string> texts;
  for (const std::string& path : listed)
    if (path.ends_with(".txt"))
      texts.push_back(path);
  const TCase cases[] = {{{tree}, listed}, {{tree, "--query", "*.txt"}, texts}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.Arguments, " ")));
    std::vector<std::string> arguments{test::FindProgram()};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    const TRun driver = run(arguments, "unreadable");
    EXPECT_EQ(driver.ExitCode, 1) << driver.Err;
    EXPECT_EQ(SplitLines(driver.Out), c.Expected) << driver.Err;
    std::multiset<std::string> reported;
    for (const std::string& line : SplitLines(driver.Err)) {
      constexpr std::string_view prefix = "norvane-find: scan error: ";
      ASSERT_TRUE(line.starts_with(prefix)) << line;
      const std::string rest = line.substr(prefix.size());
      reported.insert(rest.substr(0, rest.find(": ")));
      EXPECT_NE(rest.find("ermission denied"), std::string::npos) << line;
    }
    EXPECT_EQ(reported, std::multiset<std::string>(unreadable.begin(), unreadable.end()));
  }
}

// ---------------------------------------------------------------------------
// Content inside images

/// An image made by tools/make-ntfs-image from a tree description in
/// pFolder, mounted read-only by ntfs-3g while this lives. Skip says why
/// the machine cannot (empty when it can), Failure why the tool failed.
struct TMountedImage {
  std::string Image;
  std::string Mount;
  std::string Skip;
  std::string Failure;
  bool Mounted = false;

  TMountedImage(const std::string& pFolder, const std::string& pName, const char* pTree)
      : Image(pFolder + "/" + pName + ".img"), Mount(pFolder + "/mount-" + pName) {
    const std::string description = pFolder + "/" + pName + ".txt";
    const std::string errors = pFolder + "/" + pName + ".err";
    if (FILE* file = std::fopen(description.c_str(), "w")) {
      std::fputs(pTree, file);
      std::fclose(file);
    }
    const int status = Shell(Quoted(test::SourceDir() + "/tools/make-ntfs-image") + " --quiet " +
                             Quoted(description) + " " + Quoted(Image) + " 2>" + Quoted(errors));
    if (status == 77) {
      Skip = "FUSE or ntfs-3g cannot make images here";
      return;
    }
    if (status != 0) {
      Failure = ReadFile(errors);
      return;
    }
    std::filesystem::create_directory(Mount);
    Mounted = Shell("ntfs-3g -o ro " + Quoted(Image) + " " + Quoted(Mount) + " 2>/dev/null") == 0;
    if (!Mounted)
      Skip = "ntfs-3g cannot mount the image here";
  }
  ~TMountedImage() {
    if (Mounted)
      Shell("fusermount -u " + Quoted(Mount) + " 2>/dev/null");
  }
};

/// What grep (LC_ALL=C, pArguments) lists below pFolder, relative, sorted;
/// pListing holds its output.
std::vector<std::string> GrepListsBelow(const std::string& pFolder, const std::string& pArguments,
                                        const std::string& pListing) {
  std::vector<std::string> listed;
  if (Shell("cd " + Quoted(pFolder) + " && LC_ALL=C grep " + pArguments + " . > " +
            Quoted(pListing)) > 1) {
    ADD_FAILURE() << "grep " << pArguments << " failed in " << pFolder;
    return listed;
  }
  for (const std::string& line : SplitLines(ReadFile(pListing)))
    listed.push_back(line.substr(2)); // "./"
  std::sort(listed.begin(), listed.end());
  return listed;
}

/// The driver's paths below pRoot, relative to it.
std::vector<std::string> BelowRoot(const std::string& pOut, const std::string& pRoot) {
  std::vector<std::string> paths;
  for (const std::string& line : SplitLines(pOut))
    paths.push_back(line.starts_with(pRoot + "/") ? line.substr(pRoot.size() + 1) : line);
  return paths;
}

/// Words in every kind of data an NTFS file can have: resident, in runs
/// scattered over the volume (and in extension records), in a sparse file,
/// in compressed files (across a compression unit's end, in units that do
/// not compress, between holes), in the last bytes of a file; one word only
/// in a named stream (neither grep over the mount nor the content search
/// reads those), one nowhere.
constexpr const char* kContentTree = R"(
volume size=32M
file "Plain/tiny.txt" text="a quokka in a resident file"
file "Plain/odd size.txt" size=12345 fill=pattern marks=12339:numbat
file "Runs/scattered.txt" size=400K fill=random fragments=200 marks=8190:bilby,300000:quokka
dir Packed compressed
file "Packed/compressible.txt" size=300K fill=pattern marks=65533:wombat
file "Packed/incompressible.txt" size=200K fill=random marks=131070:dingo
file "Packed/holes and data.txt" size=2M sparse data=100K+70K,1500K+200K fill=random marks=700000:numbat,1600000:wallaby
file "Packed/small.txt" text="an Echidna, resident though its folder compresses"
file "Sparse/partly.txt" size=8M sparse data=1M+64K fill=pattern marks=6000000:wallaby
file "Streams/host.txt" text="nothing to see"
stream "Streams/host.txt" hidden text="a platypus in a named stream"
file "Words/Mixed case.txt" text="QuOkKa and echidna"
)";

TEST_F(FindDriverTest, ContentInsideAnImageEqualsGrepOverItsMount) {
  const std::string folder = fScratch->Path();
  const TMountedImage made(folder, "content", kContentTree);
  ASSERT_EQ(made.Failure, "");
  if (!made.Skip.empty())
    GTEST_SKIP() << made.Skip;
  const std::string& image = made.Image;
  const std::string& mount = made.Mount;

  struct TWord {
    std::string Content;    ///< the driver's --content
    std::string GrepOption; ///< how grep finds the same
    std::string Pattern;
  };
  const TWord words[] = {
      {"quokka", "-F", "quokka"},      {"numbat", "-F", "numbat"},     {"bilby", "-F", "bilby"},
      {"wombat", "-F", "wombat"},      {"dingo", "-F", "dingo"},       {"wallaby", "-F", "wallaby"},
      {"echidna", "-F", "echidna"},    {"platypus", "-F", "platypus"}, {"koala", "-F", "koala"},
      {"~quo[k]+a", "-E", "quo[k]+a"},
  };
  size_t found = 0;
  for (const TWord& word : words) {
    SCOPED_TRACE(word.Content);
    const std::vector<std::string> expected = GrepListsBelow(
        mount, "-rli " + word.GrepOption + " " + Quoted(word.Pattern), folder + "/grep.out");
    found += expected.size();
    for (const bool volume : {true, false}) {
      const std::string root = volume ? "vdisk:" + image : mount;
      const TRun run = Driver({root, "--files-only", "--content", word.Content},
                              "content-" + std::string(volume ? "v" : "m"));
      EXPECT_EQ(run.ExitCode, 0) << root << "\n" << run.Err;
      EXPECT_EQ(BelowRoot(run.Out, root), expected) << root << "\n" << run.Err;
    }
  }
  EXPECT_GE(found, 10u) << "the words are where the tree puts them";
}

/// Files with and without an extension, of types the content search reads
/// by default (".txt", ".h") and of types it does not (".tcc", none).
constexpr const char* kTypedContentTree = R"(
volume size=16M
file "README" text="a wombat without an extension"
file "src/array" text="template wombat array"
file "src/vector.tcc" text="wombat in an implementation file"
file "src/vector.h" text="wombat in a header"
file "src/nothing" text="not the word"
file "notes/plain.txt" text="Wombat in plain text"
file "notes/Makefile" text="WOMBAT = 1"
)";

/// Without a file type in the query the content search reads the types of
/// the settings' content list; a query that names types reads those, files
/// without an extension too ("*."). Each list equals grep's over the same
/// files: over the native folder and over the image, read from its volume.
TEST_F(FindDriverTest, ContentReadsTheTypesTheQueryNamesOrElseTheContentTypesAsGrepDoes) {
  const std::string folder = fScratch->Path();
  const TMountedImage made(folder, "typed", kTypedContentTree);
  ASSERT_EQ(made.Failure, "");
  if (!made.Skip.empty())
    GTEST_SKIP() << made.Skip;
  const std::string& image = made.Image;
  const std::string& mount = made.Mount;
  // The same files in a native folder.
  const std::string native = folder + "/typed-native";
  ASSERT_EQ(Shell("cp -r " + Quoted(mount) + " " + Quoted(native)), 0);

  struct TCase {
    std::vector<std::string> Query; ///< the driver's --query, if any
    std::string GrepFiles;          ///< which files grep reads
  };
  const TCase cases[] = {
      {{}, "--include='*.txt' --include='*.h'"},
      {{"--query", "ext:*."}, "--exclude='*.*'"},
      {{"--query", "ext:tcc"}, "--include='*.tcc'"},
      {{"--query", "ext:*.*;*."}, ""},
  };
  size_t found = 0;
  for (const TCase& row : cases) {
    const std::string query = row.Query.empty() ? "" : row.Query.back();
    SCOPED_TRACE("query [" + query + "]");
    const std::vector<std::string> expected =
        GrepListsBelow(mount, "-rliF " + row.GrepFiles + " wombat", folder + "/grep.out");
    found += expected.size();
    for (const std::string& root : {"vdisk:" + image, native}) {
      std::vector<std::string> arguments = {root, "--files-only", "--content", "wombat"};
      arguments.insert(arguments.end(), row.Query.begin(), row.Query.end());
      const TRun run = Driver(arguments, "typed");
      EXPECT_EQ(run.ExitCode, 0) << root << "\n" << run.Err;
      EXPECT_EQ(BelowRoot(run.Out, root), expected) << root << "\n" << run.Err;
    }
  }
  EXPECT_EQ(found, 12u) << "the word is where the tree puts it";
}

// ---------------------------------------------------------------------------
// Names no native folder can hold

TEST_F(FindDriverTest, NamesNoNativeFolderCanHoldAreListedEscapedInsideTheirFolder) {
  // A crafted volume: the kept image with names that ntfs-3g would never
  // write ("/", NUL, "", ".", ".."), changed in its records.
  const std::string image = fScratch->Path() + "/crafted.img";
  ASSERT_EQ(Shell("gzip -d -c " + Quoted(test::TestDataDir() + "/small-1k.ntfs.img.gz") + " > " +
                  Quoted(image)),
            0);
  std::string bytes = ReadFile(image);
  struct TRename {
    std::u16string Old;
    std::u16string New;
    const char* Shown; ///< the path inside the volume, as listed
  };
  const std::vector<TRename> renames = {
      {u"alias of readme.txt", u"../../../tmp/victim", "data/..%2F..%2F..%2Ftmp%2Fvictim"},
      {u"A long file name.txt", std::u16string(u"readme.txt\0.hidden", 18),
       "Program Files/readme.txt%00.hidden"},
      {u"hidden.txt", u"..", "data/%2E%2E"},
      {u"holes.bin", u".", "data/%2E"},
      {u"sparse.bin", u"", "data/%"},
      {u"pattern.bin", u"a%2Fb", "data/a%252Fb"},
  };
  for (const TRename& rename : renames)
    ASSERT_EQ(test::RenameInNtfsImage(bytes, rename.Old, rename.New), 1u) << rename.Shown;
  {
    FILE* file = std::fopen(image.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
  }
  const std::string root = "vdisk:" + image;
  // The listing walks the index; the search makes result items, whose paths
  // are built on their own.
  const TRun listing = Driver({root, "--relative"}, "crafted-list");
  const TRun search = Driver({root, "--query", "*"}, "crafted-search");
  ASSERT_EQ(listing.ExitCode, 0) << listing.Err;
  ASSERT_EQ(search.ExitCode, 0) << search.Err;
  const std::vector<std::string> listed = SplitLines(listing.Out);
  const std::vector<std::string> found = SplitLines(search.Out);
  for (const TRename& rename : renames) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), rename.Shown), listed.end())
        << rename.Shown << " is not listed";
    EXPECT_NE(std::find(found.begin(), found.end(), root + "/" + rename.Shown), found.end())
        << rename.Shown << " is not found";
  }
  // No path leaves its folder, none is cut short, and none names a folder
  // (the parent of an empty or dot name) a second time.
  for (const std::vector<std::string>* lines : {&listed, &found}) {
    std::set<std::string> seen;
    for (const std::string& line : *lines) {
      EXPECT_EQ(line.find('\0'), std::string::npos) << line;
      EXPECT_EQ(("/" + line + "/").find("/../"), std::string::npos) << line;
      EXPECT_EQ(("/" + line + "/").find("/./"), std::string::npos) << line;
      EXPECT_FALSE(line.ends_with("/")) << line;
      EXPECT_TRUE(seen.insert(line).second) << line << " is listed twice";
    }
  }
}

} // namespace
} // namespace norvane
