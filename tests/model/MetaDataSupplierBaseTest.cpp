// The common suppliers: intermediate values, the derived path, type, hash,
// link-count and name-length columns, and the icon index of an item.
#include "model/metadata/MetaDataSupplierBase.h"

#include "foundation/ItemModelTypes.h"
#include "foundation/Streams.h"
#include "model/HierarchicalInterfaces.h"
#include "platform/Registry.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "shell/MimeTypes.h"
#include "shell/ShellTypes.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

namespace norvane {
namespace {

// Gives the id under the own format, whose property number equals the view type. The tables of
// TFormatterItem use that same number as their key, so a value stored by view type is found when a
// supplier asks by column.
TShellColumnId SuppliedColumn(TViewType pViewType) {
  return MetaDataColumn(pViewType);
}

// The digest of the three bytes abc in lower-case hex. The stream and the local file below hold
// the same content and so have to give the same text.
constexpr const char* cAbcMD5 = "900150983cd24fb0d6963f7d28e17f72";
constexpr const char* cAbcSHA256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

/// An entry that is only a formatter: texts and numbers from two tables,
/// attributes unknown unless given.
class TFormatterItem : public TInterfacedObject, public virtual IMetaDataFormatter {
public:
  // Keyed by property number alone. The format id of a request is not looked at, so this item
  // would also answer for a foreign column with the same number.
  std::map<uint32_t, std::string> Texts;
  std::map<uint32_t, int64_t> Numbers;

  // Enters -1 as the mark for unknown attributes. Without this entry the answer would be
  // cNoPlainValue, as for any number that was not set.
  TFormatterItem() { Numbers[static_cast<uint32_t>(TViewType::vt_Attributes)] = -1; }

  // Returns the item itself so that calls can be chained; setting the same view type again
  // replaces the earlier text.
  TFormatterItem& Text(TViewType pViewType, std::string pText) {
    Texts[static_cast<uint32_t>(pViewType)] = std::move(pText);
    return *this;
  }
  TFormatterItem& Number(TViewType pViewType, int64_t pValue) {
    Numbers[static_cast<uint32_t>(pViewType)] = pValue;
    return *this;
  }
  // A text that was not set comes back empty. Looking it up with find leaves the table unchanged,
  // which operator[] would not.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    auto it = Texts.find(pColumn.PropertyId);
    return it == Texts.end() ? std::string() : it->second;
  }
  // cNoPlainValue keeps a number that was not set apart from a stored one.
  int64_t GetPlainValue(const TShellColumnId& pColumn) override {
    auto it = Numbers.find(pColumn.PropertyId);
    return it == Numbers.end() ? cNoPlainValue : it->second;
  }
};

/// An entry of a source with its attribute word.
class TBaseItem : public TFormatterItem, public virtual IHierarchicalBase {
public:
  explicit TBaseItem(TAttributes pAttributes) : fAttributes(pAttributes) {
    // Replaces the -1 that the base constructor has already entered, so GetPlainValue and
    // GetAttributes agree. The cast to int32_t makes a word with its top bit set negative; small
    // words such as 0x410 stay as they are.
    Number(TViewType::vt_Attributes, static_cast<int32_t>(pAttributes));
  }
  std::string GetObjectName() override { return {}; }
  // Stays empty even when a test sets a path: the tests supply the path as the text of
  // vt_FullPath.
  std::string GetFullPath() override { return {}; }
  TAttributes GetAttributes() override { return fAttributes; }
  TVellFileTime GetLastAccessDate() override { return {}; }
  TVellFileTime GetLastChangeDate() override { return {}; }
  int64_t GetSize() override { return 0; }
  int64_t GetAllocated() override { return 0; }
  // 0x10 is the directory bit. It is also set in 0x410, so a link to a folder counts as a folder
  // here.
  bool IsFolder() override { return (fAttributes & 0x10) != 0; }
  TMetaDataArray GetAdditionalMetaData() override { return {}; }

private:
  const TAttributes fAttributes;
};

/// An item that is its own content.
class TStreamItem : public TFormatterItem, public IStream {
public:
  explicit TStreamItem(std::string pContent) : fContent(std::move(pContent)) {}
  int32_t Read(void* pBuffer, uint32_t pSize, uint32_t& pRead) override {
    // Hands out no more than what is left. With "abc" and a larger buffer the first call reads 3
    // bytes and the next 0, which marks the end while the status stays 0. The position must not
    // lie beyond the content, because the unsigned subtraction would wrap.
    pRead = static_cast<uint32_t>(std::min<size_t>(pSize, fContent.size() - fPosition));
    std::memcpy(pBuffer, fContent.data() + fPosition, pRead);
    fPosition += pRead;
    return 0;
  }
  // The content is read-only: nothing is written and the status is an error.
  int32_t Write(const void*, uint32_t, uint32_t& pWritten) override {
    pWritten = 0;
    return -1;
  }
  // The origin is ignored and the offset is taken from the start, so seeking to 0 rewinds.
  int32_t Seek(int64_t pOffset, TSeekOrigin, int64_t& pNewPosition) override {
    fPosition = static_cast<size_t>(pOffset);
    pNewPosition = pOffset;
    return 0;
  }
  int32_t GetSize(int64_t& pSize) override {
    pSize = static_cast<int64_t>(fContent.size());
    return 0;
  }

private:
  std::string fContent;
  size_t fPosition = 0;
};

std::shared_ptr<TFormatterItem> Item() {
  return std::make_shared<TFormatterItem>();
}

TVariant Ask(IMetaDataSupplier& pSupplier, const std::shared_ptr<IMetaDataFormatter>& pItem,
             TViewType pViewType, bool* pIsFinal = nullptr) {
  // Starts as true on every call, whatever the caller's variable holds. A false seen by a test was
  // therefore set by the supplier, and a true means the supplier left it alone or confirmed it.
  bool isFinal = true;
  TVariant value = pSupplier.GetValue(pItem, SuppliedColumn(pViewType), isFinal);
  if (pIsFinal)
    *pIsFinal = isFinal;
  return value;
}

// Puts a marker in place of a value that is no string, so a wrong kind shows up as an ordinary
// text mismatch and AsString is not called on it.
std::string Text(const TVariant& pValue) {
  return pValue.Kind() == TVariant::TKind::vkString ? pValue.AsString() : "<not a text>";
}

// The foreign id reuses the property number of vt_MD5, so a supplier that looked at the number
// alone would answer it. The last check uses an own column, vt_Owner, which the base supplier does
// not derive and which gives null as well.
TEST(MetaDataSupplierBaseTest, ColumnsOfOtherFormatIdsHaveNoValue) {
  TBaseMetaDataSupplier derived;
  TDSMIntermediateValueSupplier intermediate;
  const TShellColumnId foreign{TGuid{"{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"},
                               static_cast<uint32_t>(TViewType::vt_MD5)};
  bool isFinal = true;
  EXPECT_EQ(derived.GetValue(Item(), foreign, isFinal).Kind(), TVariant::TKind::vkNull);
  EXPECT_EQ(intermediate.GetValue(Item(), foreign, isFinal).Kind(), TVariant::TKind::vkNull);
  EXPECT_EQ(Ask(derived, Item(), TViewType::vt_Owner).Kind(), TVariant::TKind::vkNull);
}

// The folder part runs up to and including the last separator, for backslashes as well as slashes:
// "/home/u/b.txt" gives "/home/u/", and a file in the root gives "/".
TEST(MetaDataSupplierBaseTest, FolderPathsOfBothPathForms) {
  struct TCase {
    const char* FullPath;
    const char* Expected;
  };
  const TCase cases[] = {
      {"C:\\a\\b.txt", "C:\\a\\"}, {"/home/u/b.txt", "/home/u/"}, {"/b.txt", "/"}, {"", ""}};
  TBaseMetaDataSupplier supplier;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FullPath);
    auto item = Item();
    item->Text(TViewType::vt_FullPath, c.FullPath);
    bool isFinal = true;
    EXPECT_EQ(Text(Ask(supplier, item, TViewType::vt_PathWithoutName, &isFinal)), c.Expected);
    // A folder path cut out of the full path is reported as not final, in contrast to the joined
    // full path in the next test.
    EXPECT_FALSE(isFinal);
    // The display columns are not set on the item, so the supplier has to derive them from
    // vt_FullPath too.
    EXPECT_EQ(Text(Ask(supplier, item, TViewType::vt_DisplayPathWithoutName)), c.Expected);
    EXPECT_EQ(Text(Ask(supplier, item, TViewType::vt_DisplayPath)), c.FullPath);
  }
}

// The reverse derivation. A separator is added when the folder lacks one, in the style of the
// folder: "C:\a" gets a backslash. "/srv/" already ends in one and does not get a second.
TEST(MetaDataSupplierBaseTest, FullPathJoinsFolderAndName) {
  TBaseMetaDataSupplier supplier;
  auto windows = Item();
  windows->Text(TViewType::vt_PathWithoutName, "C:\\a").Text(TViewType::vt_Name, "b.txt");
  // Set to false first, so the true expected below must have been written during the call.
  bool isFinal = false;
  EXPECT_EQ(Text(Ask(supplier, windows, TViewType::vt_FullPath, &isFinal)), "C:\\a\\b.txt");
  EXPECT_TRUE(isFinal);
  auto native = Item();
  native->Text(TViewType::vt_PathWithoutName, "/srv/").Text(TViewType::vt_Name, "b");
  EXPECT_EQ(Text(Ask(supplier, native, TViewType::vt_FullPath)), "/srv/b");
}

TEST(MetaDataSupplierBaseTest, HardLinksOfFoldersHaveNoValueAndAreNeverFinal) {
  TBaseMetaDataSupplier supplier;
  bool isFinal = true;
  const TVariant folder =
      Ask(supplier, std::make_shared<TBaseItem>(0x10), TViewType::vt_Hardlinks, &isFinal);
  // The lowest 64-bit number stands for no value, so the result is still an integer and not a null
  // variant.
  EXPECT_EQ(folder.AsInt(), std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(isFinal);
  isFinal = true;
  // A plain file for which no link count was given counts as one link, yet the answer is still not
  // final.
  EXPECT_EQ(
      Ask(supplier, std::make_shared<TBaseItem>(0x20), TViewType::vt_Hardlinks, &isFinal).AsInt(),
      1);
  EXPECT_FALSE(isFinal);
}

TEST(MetaDataSupplierBaseTest, HashesOfStreamsAndLocalFiles) {
  TBaseMetaDataSupplier supplier;
  EXPECT_EQ(Text(Ask(supplier, std::make_shared<TStreamItem>("abc"), TViewType::vt_MD5)), cAbcMD5);
  EXPECT_EQ(Text(Ask(supplier, std::make_shared<TStreamItem>("abc"), TViewType::vt_SHA256)),
            cAbcSHA256);

  // The process id in the name keeps test runs at the same time from sharing a folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("norvane-supplier-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "abc.txt").string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the supplier reads the file.
  std::ofstream(file) << "abc";
  auto local = std::make_shared<TBaseItem>(0x20);
  local->Text(TViewType::vt_FullPath, file);
  EXPECT_EQ(Text(Ask(supplier, local, TViewType::vt_MD5)), cAbcMD5);

  // A file that cannot be read gives no value; a folder, or a path that is
  // not local, gives nothing to read at all.
  auto missing = std::make_shared<TBaseItem>(0x20);
  missing->Text(TViewType::vt_FullPath, (folder / "gone.txt").string());
  EXPECT_EQ(Ask(supplier, missing, TViewType::vt_MD5).Kind(), TVariant::TKind::vkNull);
  auto directory = std::make_shared<TBaseItem>(0x10);
  directory->Text(TViewType::vt_FullPath, folder.string());
  EXPECT_EQ(Ask(supplier, directory, TViewType::vt_MD5).Kind(), TVariant::TKind::vkEmpty);
  auto remote = std::make_shared<TBaseItem>(0x20);
  remote->Text(TViewType::vt_FullPath, "https://example.invalid/abc.txt");
  EXPECT_EQ(Ask(supplier, remote, TViewType::vt_SHA256).Kind(), TVariant::TKind::vkEmpty);
  std::filesystem::remove_all(folder);
}

TEST(MetaDataSupplierBaseTest, NameLengthCountsUtf16Units) {
  TBaseMetaDataSupplier supplier;
  auto item = Item();
  // The letter a is one unit, the four-byte character a surrogate pair of two, and the accented
  // letter one: 1 + 2 + 1 = 4. Counting bytes would give 7 and counting code points 3.
  item->Text(TViewType::vt_Name, "a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(Ask(supplier, item, TViewType::vt_NameLength).AsInt(), 4);
}

TEST(MetaDataSupplierBaseTest, CostOfTheConfiguredColumnAtThePricePerGiB) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("norvane-cost-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  RegisterSettingsClasses();
  // Points the registry stores into the test's own folder before any options are created.
  TRegistry::SetStoreFolders((folder / "user").string(), (folder / "machine").string());
  {
    // Lives in an inner block, so this handle is gone before the stores are reset and the folder
    // is deleted.
    auto options =
        TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>(TGlobalOptionsConfig::Create(
            (folder / "Settings.xml").string(), TSaveBeforeDestroy::sbdNever, 0, false));
    options->SetCostViewType(SuppliedColumn(TViewType::vt_Allocated));
    options->SetDefaultCostPerGB(0.5);
    auto item = Item();
    // The size of 1 is a decoy: had the cost been taken from vt_Size instead of the configured
    // column, it would come out near zero.
    item->Number(TViewType::vt_Allocated, 2LL * 1024 * 1024 * 1024).Number(TViewType::vt_Size, 1);
    TBaseMetaDataSupplier supplier;
    // 2 GiB at 0.5 per GiB costs 1.0, and the plain value holds it as 1000000, that is, in
    // millionths.
    EXPECT_EQ(Ask(supplier, item, TViewType::vt_Cost).AsInt(), 1000000);
  }
  TRegistry::SetStoreFolders({}, {});
  std::filesystem::remove_all(folder);
}

/// A MIME database that knows one type, and icons by name.
class TFakeMimeTypes : public IMimeTypes {
public:
  std::string GetMimeTypeForName(std::string_view) override { return "text/plain"; }
  std::string GetMimeTypeForExtension(std::string_view) override { return "text/plain"; }
  std::string GetComment(std::string_view) override { return "plain text document"; }
  // Repeats the extension in the answer, so the type test can tell that the extension of the item
  // was passed on.
  std::string GetFileType(std::string_view pExtension) override {
    return "type of " + std::string(pExtension);
  }
  std::string GetIconName(std::string_view) override { return "text-plain"; }
  std::string GetGenericIconName(std::string_view) override { return "text-x-generic"; }
};
class TFakeIcons : public IFileTypeIcons {
public:
  // Three different numbers tell the outcomes apart: 7 for the icon of the type, 3 for a folder
  // and 1 for any other name.
  int GetIconIndex(std::string_view pIconName, std::string_view, int) override {
    if (pIconName == "text-plain")
      return 7;
    if (pIconName == "folder")
      return 3;
    return 1;
  }
};

// The MIME database and the icons are installed process-wide, so the fixture takes them out again
// after each test, together with the intermediate supplier that a test may have registered.
class MetaDataSupplierShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetMimeTypes(std::make_shared<TFakeMimeTypes>());
    SetFileTypeIcons(std::make_shared<TFakeIcons>());
  }
  void TearDown() override {
    SetMimeTypes(nullptr);
    SetFileTypeIcons(nullptr);
    TMetaDataCache::ResetIntermediateValueSupplier();
  }
};

TEST_F(MetaDataSupplierShellTest, TypeTextByAttributes) {
  TBaseMetaDataSupplier supplier;
  // 0x410 combines the reparse point bit 0x400 with the directory bit 0x10. The link text has to
  // win, so that bit must be examined before the directory bit.
  auto link = std::make_shared<TBaseItem>(0x410);
  EXPECT_EQ(Text(Ask(supplier, link, TViewType::vt_FileType)), "Mount Point / Symbolic Link");
  EXPECT_EQ(Text(Ask(supplier, std::make_shared<TBaseItem>(0x10), TViewType::vt_FileType)),
            "Folder");
  auto file = std::make_shared<TBaseItem>(0x20);
  file->Text(TViewType::vt_Extension, ".txt");
  EXPECT_EQ(Text(Ask(supplier, file, TViewType::vt_FileType)), "type of .txt");
}

TEST_F(MetaDataSupplierShellTest, IconIndexTreatsUnknownAttributesAsAFile) {
  // In -1 all bits are set, including 0x10. A bare test of the directory bit would take the item
  // for a folder and give 3, so the unknown value has to be recognised first.
  auto unknown = Item(); // attributes -1
  unknown->Text(TViewType::vt_Name, "notes.txt");
  EXPECT_EQ(TDSMIntermediateValueSupplier::GetSystemImageIndex(unknown), 7);
  EXPECT_EQ(TDSMIntermediateValueSupplier::GetSystemImageIndex(std::make_shared<TBaseItem>(0x10)),
            3);
}

// The placeholder text stands in while a checksum is being worked out. This supplier leaves the
// final flag as it came in, and columns it has no placeholder for give null.
TEST_F(MetaDataSupplierShellTest, IntermediateValuesLeaveTheFinalFlag) {
  TDSMIntermediateValueSupplier supplier;
  auto item = Item();
  item->Text(TViewType::vt_Name, "notes.txt");
  bool isFinal = true;
  EXPECT_EQ(Text(Ask(supplier, item, TViewType::vt_MD5, &isFinal)), "calculating...");
  EXPECT_TRUE(isFinal);
  EXPECT_EQ(Text(Ask(supplier, item, TViewType::vt_SHA256)), "calculating...");
  EXPECT_EQ(Ask(supplier, item, TViewType::vt_ImageIndex).AsInt(), 7);
  EXPECT_EQ(Ask(supplier, item, TViewType::vt_Owner).Kind(), TVariant::TKind::vkNull);
}

TEST_F(MetaDataSupplierShellTest, RegistrationInstallsOneIntermediateSupplier) {
  // Starts from an empty slot, so the supplier found below was installed by the registration
  // itself.
  TMetaDataCache::ResetIntermediateValueSupplier();
  RegisterMetaDataSuppliers();
  auto installed = TMetaDataCache::IntermediateValueSupplier();
  EXPECT_NE(dynamic_cast<TDSMIntermediateValueSupplier*>(installed.get()), nullptr);
  RegisterMetaDataSuppliers(); // again: kept, no duplicate error
  // The same object as before, not merely one of the same type: a second registration must not
  // replace a supplier already handed out.
  EXPECT_EQ(TMetaDataCache::IntermediateValueSupplier(), installed);
}

} // namespace
} // namespace norvane
