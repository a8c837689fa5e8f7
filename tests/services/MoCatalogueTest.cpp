// The compiled-catalogue reader on files made by msgfmt: both byte orders,
// contexts and plurals, and damaged files that must be refused with a clear
// error without reading outside the data (the suite runs under ASan).
#include "services/detail/MoCatalogue.h"

#include "tests/services/CatalogueTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

namespace norvane {
namespace {

using detail::TMoCatalogue;

uint32_t WordAt(const std::vector<uint8_t>& pData, size_t pOffset) {
  uint32_t value;
  std::memcpy(&value, pData.data() + pOffset, 4);
  return value;
}

void PutWord(std::vector<uint8_t>& pData, size_t pOffset, uint32_t pValue) {
  std::memcpy(pData.data() + pOffset, &pValue, 4);
}

/// The same catalogue as a big-endian machine's msgfmt writes it: every
/// header and table word byte-swapped, the strings unchanged.
std::vector<uint8_t> ToBigEndian(std::vector<uint8_t> pData) {
  uint32_t count = WordAt(pData, 8), originals = WordAt(pData, 12),
           translations = WordAt(pData, 16);
  uint32_t hashSize = WordAt(pData, 20), hashOffset = WordAt(pData, 24);
  auto swap = [&](size_t pOffset) {
    PutWord(pData, pOffset, __builtin_bswap32(WordAt(pData, pOffset)));
  };
  for (size_t i = 0; i < 7; ++i)
    swap(i * 4);
  for (uint32_t i = 0; i < count * 2; ++i) {
    swap(originals + i * 4);
    swap(translations + i * 4);
  }
  for (uint32_t i = 0; i < hashSize; ++i)
    swap(hashOffset + i * 4);
  return pData;
}

const char* const kSample = R"(msgid "Path"
msgstr "Pfad"

msgctxt "Menu"
msgid "File"
msgstr "Datei-Menü"

msgid "File"
msgstr "Datei"

msgid "{0} file"
msgid_plural "{0} files"
msgstr[0] "{0} Datei"
msgstr[1] "{0} Dateien"

msgid "Untranslated"
msgstr ""
)";

TEST(MoCatalogueTest, ReadsMessagesContextsAndPluralsInBothByteOrders) {
  std::vector<uint8_t> little = l10ntest::CompileCatalogue(kSample);
  ASSERT_EQ(little[0], 0xde) << "msgfmt writes the machine's byte order";
  for (const auto& data : {little, ToBigEndian(little)}) {
    TMoCatalogue catalogue = TMoCatalogue::Parse(data);
    EXPECT_EQ(catalogue.Lookup("Path"), "Pfad");
    EXPECT_EQ(catalogue.Lookup("File"), "Datei");
    EXPECT_EQ(catalogue.Lookup("File", "Menu"), "Datei-Menü");
    EXPECT_EQ(catalogue.Lookup("{0} file"), "{0} Datei");
    EXPECT_EQ(catalogue.Lookup("Untranslated"), std::nullopt) << "msgfmt leaves it out";
    EXPECT_EQ(catalogue.Lookup("Missing"), std::nullopt);
    EXPECT_EQ(catalogue.Lookup(""), std::nullopt) << "the header is no translation";
    EXPECT_EQ(catalogue.Lookup("Path", "Menu"), std::nullopt);
    EXPECT_NE(catalogue.Header().find("charset=UTF-8"), std::string::npos);
    EXPECT_EQ(catalogue.Count(), 4u);
  }
}

// A text shown in the catalogue's language leads back to its message id: the
// smallest id where several share one translation, none for a translation
// with context (its id alone would be another message) or for an English id.
TEST(MoCatalogueTest, ATranslationLeadsBackToItsMessageId) {
  TMoCatalogue catalogue = TMoCatalogue::Parse(l10ntest::CompileCatalogue(R"(msgid "Path"
msgstr "Pfad"

msgid "folders"
msgstr "Ordner"

msgid "Folders"
msgstr "Ordner"

msgctxt "Menu"
msgid "Edit"
msgstr "Bearbeiten-Menü"

msgid "Untranslated"
msgstr ""
)"));
  const struct {
    const char* Shown;
    std::optional<std::string_view> Original;
  } cases[] = {
      {"Pfad", "Path"},       {"Ordner", "Folders"},          {"Bearbeiten-Menü", std::nullopt},
      {"Path", std::nullopt}, {"Untranslated", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& test : cases)
    EXPECT_EQ(catalogue.Original(test.Shown), test.Original) << test.Shown;
  EXPECT_TRUE(catalogue.HasMessage("Path"));
  EXPECT_FALSE(catalogue.HasMessage("Pfad"));
  EXPECT_FALSE(catalogue.HasMessage(""));
}

TEST(MoCatalogueTest, ReadsTheProgramsGermanCatalogue) {
  TMoCatalogue catalogue = TMoCatalogue::Parse(l10ntest::GermanCatalogue());
  EXPECT_EQ(catalogue.Lookup("Path"), "Pfad");
  EXPECT_EQ(catalogue.Lookup("Access denied"), "Zugriff verweigert");
  EXPECT_EQ(catalogue.Lookup("You are trying to delete all content on drive \"{0}\"!"),
            "Sie versuchen, den gesamten Inhalt von Laufwerk \"{0}\" zu löschen!");
  EXPECT_GT(catalogue.Count(), 50u);
}

TEST(MoCatalogueTest, EveryTruncationIsRefused) {
  std::vector<uint8_t> data = l10ntest::CompileCatalogue(kSample);
  for (size_t size = 0; size < data.size(); ++size) {
    // A copy of exactly this size, so that ASan sees any read past it.
    std::vector<uint8_t> cut(data.begin(), data.begin() + size);
    EXPECT_THROW(TMoCatalogue::Parse(cut), ECatalogueFormatError) << "size " << size;
  }
}

TEST(MoCatalogueTest, DamagedHeadersAndTablesGiveAClearError) {
  const std::vector<uint8_t> good = l10ntest::CompileCatalogue(kSample);
  const uint32_t originals = WordAt(good, 12);
  const uint32_t translations = WordAt(good, 16);
  struct Case {
    const char* Name;
    size_t Offset;
    uint32_t Value;
    const char* Reason;
  };
  const Case cases[] = {
      {"magic", 0, 0x12345678, "not a .mo file"},
      {"revision 2", 4, 0x00020000, "unknown revision"},
      {"huge count", 8, 0x7fffffff, "exceeds the file"},
      {"count one too many", 8, WordAt(good, 8) + 100, "exceeds the file"},
      {"message table past the end", 12, uint32_t(good.size()), "exceeds the file"},
      {"translation table at 2^32-4", 16, 0xfffffffc, "exceeds the file"},
      {"string offset past the end", originals + 4, uint32_t(good.size()), "outside the file"},
      {"string length wraps around", originals, 0xffffffff, "outside the file"},
      {"translation offset near 2^32", translations + 4, 0xfffffff0, "outside the file"},
      // The length one short leaves the terminating zero one byte late.
      {"string not terminated", originals + 8, WordAt(good, originals + 8) - 1, "not terminated"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    PutWord(bad, c.Offset, c.Value);
    try {
      TMoCatalogue::Parse(bad);
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const ECatalogueFormatError& error) {
      EXPECT_NE(error.Message().find("Damaged translation catalogue"), std::string::npos) << c.Name;
      EXPECT_NE(error.Message().find(c.Reason), std::string::npos)
          << c.Name << ": " << error.Message();
    }
  }
}

} // namespace
} // namespace norvane
