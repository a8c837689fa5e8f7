// The default export file name of a scanned folder or view: its parts, the
// cut of a long last element, and the characters a file name must not hold
// (also control characters from titles and path elements, and the names
// "." and "..").
#include "export/ExportFileName.h"

#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(ExportFileNameTest, NamesAreMadeOfThePathsParts) {
  EXPECT_EQ(GetFileNameFromScanPath("", std::nullopt).rfind("All_Scans_Export_", 0), 0u);
  EXPECT_EQ(GetFileNameFromScanPath("C:\\Data\\Reports", std::nullopt), "_C_Reports");
  EXPECT_EQ(GetFileNameFromScanPath("C:\\Data\\Reports", std::string("Extensions")),
            "_C_Reports_Extensions");
  const std::string longName(60, 'x');
  EXPECT_EQ(GetFileNameFromScanPath("C:\\" + longName, std::nullopt),
            "_C_" + longName.substr(0, 50));
}

TEST(ExportFileNameTest, ControlCharactersAndUnsafeNamesAreRemoved) {
  struct TCase {
    std::optional<std::string> Title;
    std::string Path;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {std::string("Line one\r\nLine two\t*?"), "C:\\Data", "_C_Data_Line oneLine two"},
      {std::string("bell\x07 and delete\x7F"), "C:\\Data", "_C_Data_bell and delete"},
      {std::nullopt,
       "C:\\a\x01\x1F"
       "b",
       "_C_ab"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GetFileNameFromScanPath(c.Path, c.Title), c.Expected) << c.Expected;
  for (const char* name : {".", "..", ".\n", "\"..\""})
    EXPECT_EQ(RemoveFileNameUnsafeCharacters(name), "_") << name;
  EXPECT_EQ(RemoveFileNameUnsafeCharacters("..."), "...");
}

} // namespace
} // namespace norvane
