// The MIME database: types by name and extension from globs2 (weights, case,
// longest extension, literal names, patterns, folders that override), type
// names from the XML comments in the asked language, icon names and the
// icon provider; and a look at the installed database when there is one.
#include "shell/MimeTypes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Gives each test its own small database on disk: a system folder and a user folder that overrides
// parts of it. Tests load it through Database(), which picks the language.
class MimeTypes : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/norvane-mime-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    fRoot = folder;
    fSystem = fRoot + "/system";
    fUser = fRoot + "/user";
    // Each line reads weight:type:glob, with an optional cs flag for globs that respect case. The
    // line without fields and the type ../../etc must be skipped without losing the lines after
    // them. For *.dup the weight decides: 60 beats 40, though both globs are equally long.
    Write(fSystem + "/globs2", "# comment\n"
                               "50:text/plain:*.txt\n"
                               "50:text/x-csrc:*.c:cs\n"
                               "50:text/x-c++src:*.C:cs\n"
                               "50:application/x-compressed-tar:*.tar.gz\n"
                               "50:application/gzip:*.gz\n"
                               "50:text/x-makefile:Makefile\n"
                               "10:text/x-readme:README*\n"
                               "50:application/x-sharedlib:*.so.[0-9]*\n"
                               "this line is broken\n"
                               "50:../../etc:*.evil\n"
                               "50:application/x-old:*.old\n"
                               "40:application/x-low:*.dup\n"
                               "60:application/x-high:*.dup\n");
    Write(fSystem + "/text/plain.xml",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<mime-type xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\" "
          "type=\"text/plain\">\n"
          "  <comment>plain text document</comment>\n"
          "  <comment xml:lang=\"de\">Einfaches Textdokument</comment>\n"
          "  <comment xml:lang=\"pt_BR\">Documento de Texto</comment>\n"
          "</mime-type>\n");
    Write(fSystem + "/application/pdf.xml",
          "<?xml version=\"1.0\"?><mime-type type=\"application/pdf\">"
          "<comment>PDF document</comment></mime-type>");
    // The XML stops in the middle of the comment. application/gzip therefore has a type by name
    // but no description.
    Write(fSystem + "/application/gzip.xml", "<mime-type><comment>broken");
    Write(fSystem + "/aliases", "application/x-pdf application/pdf\n");
    // text/plain gets only a generic icon and application/pdf only a specific one, so each lookup
    // also has a type for which the name must be derived.
    Write(fSystem + "/generic-icons", "text/plain:text-x-generic\n");
    Write(fSystem + "/icons", "application/pdf:document-pdf\n");
    // The user's folder gives *.txt to another type and takes the old one's
    // globs away.
    Write(fUser + "/globs2", "50:text/x-mine:*.txt\n"
                             "50:application/x-old:__NOGLOBS__\n"
                             "50:application/pdf:*.pdf\n");
  }
  void TearDown() override { fs::remove_all(fRoot); }

  // The temporary stream closes at the end of its statement, so the text is on disk before a
  // database reads it.
  static void Write(const std::string& pPath, const std::string& pText) {
    fs::create_directories(fs::path(pPath).parent_path());
    std::ofstream(pPath) << pText;
  }

  // Folders go from least to most important, so the user's comes last and wins. The missing folder
  // in the middle and the trailing slash on the last one must do no harm.
  std::shared_ptr<TMimeTypes> Database(const std::string& pLanguage = "en") {
    return std::make_shared<TMimeTypes>(
        std::vector<std::string>{fSystem, fRoot + "/missing", fUser + "/"}, pLanguage);
  }

  std::string fRoot, fSystem, fUser;
};

TEST_F(MimeTypes, TypesByNameFollowTheGlobRules) {
  auto types = Database();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "text/x-mine"}, // the user's folder wins
      {"NOTES.TXT", "text/x-mine"}, // case ignored
      {"main.c", "text/x-csrc"},    // case-sensitive globs
      {"main.C", "text/x-c++src"},
      {"a.tar.gz", "application/x-compressed-tar"}, // longest extension
      {"A.TAR.GZ", "application/x-compressed-tar"},
      {"a.gz", "application/gzip"},
      {"Makefile", "text/x-makefile"}, // literal name
      {"/some/folder/Makefile", "text/x-makefile"},
      {"README.md", "text/x-readme"}, // pattern
      {"libz.so.1", "application/x-sharedlib"},
      {"x.dup", "application/x-high"}, // the heavier glob
      {"x.old", ""},                   // taken away by the user's folder
      {"x.evil", ""},                  // malformed type skipped
      {"unknown.qqq", ""},
      {"", ""}};
  // For a path only the last part counts, so /some/folder/Makefile matches the literal name.
  // a.tar.gz matches both *.gz and *.tar.gz, and the longer one is taken.
  for (const auto& [name, type] : cases)
    EXPECT_EQ(types->GetMimeTypeForName(name), type) << name;
  // An extension may come with or without its leading dot, in either case, and may have several
  // parts. One that contains a slash has no type.
  EXPECT_EQ(types->GetMimeTypeForExtension(".gz"), "application/gzip");
  EXPECT_EQ(types->GetMimeTypeForExtension("tar.gz"), "application/x-compressed-tar");
  EXPECT_EQ(types->GetMimeTypeForExtension("PDF"), "application/pdf");
  EXPECT_EQ(types->GetMimeTypeForExtension(""), "");
  EXPECT_EQ(types->GetMimeTypeForExtension("a/b"), "");
}

// Language tags are matched to the XML's own form: pt-BR finds pt_BR, and de-AT falls back to de.
// With no match, as for fr, the comment without a language is used.
TEST_F(MimeTypes, CommentsComeInTheAskedLanguage) {
  EXPECT_EQ(Database("en")->GetComment("text/plain"), "plain text document");
  EXPECT_EQ(Database("de")->GetComment("text/plain"), "Einfaches Textdokument");
  EXPECT_EQ(Database("de-AT")->GetComment("text/plain"), "Einfaches Textdokument");
  EXPECT_EQ(Database("pt-BR")->GetComment("text/plain"), "Documento de Texto");
  EXPECT_EQ(Database("fr")->GetComment("text/plain"), "plain text document");
  auto types = Database();
  EXPECT_EQ(types->GetComment("application/x-pdf"), "PDF document"); // alias
  EXPECT_EQ(types->GetComment("application/gzip"), "");              // malformed XML
  EXPECT_EQ(types->GetComment("text/none"), "");
  EXPECT_EQ(types->GetComment("../../etc/passwd"), "");
  EXPECT_EQ(types->GetComment("text/../../plain"), "");
}

// The extension leads to a type and the type to its comment: pdf gives application/pdf, then "PDF
// document". If either step finds nothing, the extension in upper case plus " File" is returned,
// and a plain "File" when no extension is left.
TEST_F(MimeTypes, FileTypeNamesFallBackToTheExtension) {
  auto types = Database();
  EXPECT_EQ(types->GetFileType("pdf"), "PDF document");
  EXPECT_EQ(types->GetFileType(".PDF"), "PDF document");
  EXPECT_EQ(types->GetFileType("qqq"), "QQQ File");
  EXPECT_EQ(types->GetFileType(".gz"), "GZ File"); // a type without readable comment
  EXPECT_EQ(types->GetFileType(""), "File");
  EXPECT_EQ(types->GetFileType("."), "File");
}

TEST_F(MimeTypes, IconNamesAndTheInstalledIconProvider) {
  auto types = Database();
  EXPECT_EQ(types->GetIconName("application/pdf"), "document-pdf");
  // No icon is listed for text/plain, so the name is the type with its slash turned into a dash.
  EXPECT_EQ(types->GetIconName("text/plain"), "text-plain");
  EXPECT_EQ(types->GetGenericIconName("text/plain"), "text-x-generic");
  // image/png appears nowhere in the fixture, so the generic name is built from the part before
  // the slash.
  EXPECT_EQ(types->GetGenericIconName("image/png"), "image-x-generic");
  EXPECT_EQ(types->GetIconName(""), "");

  // Returns the size as the icon index, which shows that the size arrives unchanged, and records
  // both names so that the test can check what was asked for.
  struct TIcons : IFileTypeIcons {
    int GetIconIndex(std::string_view pIconName, std::string_view pGenericIconName,
                     int pSize) override {
      Asked = std::string(pIconName) + "|" + std::string(pGenericIconName);
      return pSize;
    }
    std::string Asked;
  };
  // The database and the icon provider set here are shared by the whole process, not owned by the
  // fixture. Both are cleared at the end so that later tests do not find them.
  SetMimeTypes(Database());
  EXPECT_EQ(GetFileTypeIconIndex("pdf", 16), -1); // no provider yet
  auto icons = std::make_shared<TIcons>();
  SetFileTypeIcons(icons);
  EXPECT_EQ(GetFileTypeIconIndex("pdf", 32), 32);
  EXPECT_EQ(icons->Asked, "document-pdf|application-x-generic");
  // An extension without a type is looked up as application/octet-stream, so the provider is still
  // asked.
  GetFileTypeIconIndex("qqq", 16);
  EXPECT_EQ(icons->Asked, "application-octet-stream|application-x-generic");
  SetFileTypeIcons(nullptr);
  SetMimeTypes(nullptr);
}

// Four threads share one database object and ask it for types and comments at the same time.
TEST_F(MimeTypes, SeveralThreadsAskAtOnce) {
  // In German text/plain has its own comment, while application/pdf has none and keeps "PDF
  // document".
  auto types = Database("de");
  std::vector<std::thread> threads;
  // Each thread counts in its own slot, so the counters need no lock, and they are compared only
  // after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // text/x-mine has no description, so "txt" falls back.
        const bool text = (i + t) % 2 == 0;
        // With (i + t) % 2, thread 0 starts with txt and thread 1 with pdf, so neighbouring
        // threads ask for different extensions in the same round.
        if (types->GetFileType(text ? "txt" : "pdf") != (text ? "TXT File" : "PDF document"))
          ++wrong[t];
        if (types->GetComment("text/plain") != "Einfaches Textdokument")
          ++wrong[t];
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(MimeFolders, FollowTheDesktopsDataFoldersLeastImportantFirst) {
  // Remembers whether the variable was set at all, since unset and empty are different states to
  // restore. The value is copied because a later setenv may invalidate the pointer from getenv.
  auto keep = [](const char* pName) {
    const char* value = std::getenv(pName);
    return std::pair<bool, std::string>(value != nullptr, value ? value : "");
  };
  auto restore = [](const char* pName, const std::pair<bool, std::string>& pOld) {
    if (pOld.first)
      ::setenv(pName, pOld.second.c_str(), 1);
    else
      ::unsetenv(pName);
  };
  const auto dirs = keep("XDG_DATA_DIRS");
  const auto home = keep("XDG_DATA_HOME");
  const auto user = keep("HOME");
  ::setenv("XDG_DATA_DIRS", "/first:relative::/second/", 1);
  ::setenv("XDG_DATA_HOME", "/data/home", 1);
  // The relative and the empty entry are dropped and the trailing slash is trimmed. The variable
  // lists the most important folder first, so the order is reversed, with the user's data folder
  // last.
  EXPECT_EQ(TMimeTypes::DefaultMimeFolders(),
            (std::vector<std::string>{"/second/mime", "/first/mime", "/data/home/mime"}));
  ::unsetenv("XDG_DATA_DIRS");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/someone", 1);
  // With both variables unset the standard folders apply, again reversed, and the user's folder is
  // derived from HOME.
  EXPECT_EQ(TMimeTypes::DefaultMimeFolders(),
            (std::vector<std::string>{"/usr/share/mime", "/usr/local/share/mime",
                                      "/home/someone/.local/share/mime"}));
  // The checks above are EXPECT and not ASSERT, so a failure still reaches these lines and the
  // changed environment does not leak into other tests.
  restore("XDG_DATA_DIRS", dirs);
  restore("XDG_DATA_HOME", home);
  restore("HOME", user);
}

// Runs against the machine's own database, so it keeps to very common types and skips when the
// package is absent.
TEST(InstalledMimeDatabase, KnowsCommonTypes) {
  if (!fs::exists("/usr/share/mime/globs2"))
    GTEST_SKIP() << "shared-mime-info is not installed (/usr/share/mime/globs2 missing)";
  TMimeTypes types({"/usr/share/mime"}, "en");
  // A low bound instead of an exact number, as the count differs between installations.
  EXPECT_GT(types.GlobCount(), 500u);
  EXPECT_EQ(types.GetMimeTypeForName("report.pdf"), "application/pdf");
  EXPECT_EQ(types.GetMimeTypeForName("notes.TXT"), "text/plain");
  EXPECT_EQ(types.GetMimeTypeForName("archive.tar.gz"), "application/x-compressed-tar");
  EXPECT_EQ(types.GetComment("application/pdf"), "PDF document");
  EXPECT_EQ(types.GetFileType("txt"), "plain text document");
  EXPECT_EQ(types.GetGenericIconName("application/x-compressed-tar"), "package-x-generic");
  EXPECT_FALSE(TMimeTypes::DefaultMimeFolders().empty());
}

} // namespace
} // namespace norvane
