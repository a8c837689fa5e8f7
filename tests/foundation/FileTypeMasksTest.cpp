// Tests of the file-type rules the foundation keeps for itself: default
// extensions of file types and names matched against extension masks.
#include "foundation/FileTypeMasks.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

// Just a leading "*." is cut: "*.xml.zip" keeps its inner dot and gives "xml.zip", while "txt" and
// the empty mask come back unchanged.
TEST(FileTypeMasksTest, DefaultExtensionIsTheMaskWithoutItsStarDot) {
  struct TCase {
    const char* Mask;
    const char* Extension;
  };
  for (TCase test : {TCase{"*.txt", "txt"}, TCase{"*.xml.zip", "xml.zip"}, TCase{"*.*", "*"},
                     TCase{"", ""}, TCase{"txt", "txt"}}) {
    SCOPED_TRACE(test.Mask);
    EXPECT_EQ(GetFileTypeDefaultExtension(TFileTypeMask{test.Mask}), test.Extension);
  }
}

TEST(FileTypeMasksTest, NamesMatchMasksIgnoringCase) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  // The mask "*." stands for names without an extension, so "readme" and "readme." match but
  // "readme.txt" does not. "?" takes exactly one character, so "note?.exe" cannot cover the three
  // letters of "pad". Masks are split at ";" and a blank after it is ignored; an empty list
  // matches nothing.
  const TCase cases[] = {
      {"readme", "*.", true},
      {"readme.", "*.", true},
      {"readme.txt", "*.", false},
      {"Report.TXT", "*.txt", true},
      {"report.txt", "*.htm", false},
      {"readme", "*.txt", false},
      {"readme", "*.*", true},
      {"a.b.c", "*.*", true},
      {"notepad.exe", "note?ad.exe", true},
      {"notepad.exe", "note?.exe", false},
      {"page.htm", "*.html; *.htm", true},
      {"page.htm", "*.html;*.pdf", false},
      {"ÄRGER.txt", "ärger.*", true},
      {"anything", "", false},
      {"anything", ";", false},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.Name) + " / " + test.Mask);
    EXPECT_EQ(MatchesExtensionMask(test.Name, test.Mask), test.Matches);
  }
}

} // namespace
} // namespace norvane
