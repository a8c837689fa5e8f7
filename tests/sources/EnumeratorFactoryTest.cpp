// The enumerator factory (classes asked in their order, masks, address
// paths, failures) and the column values every enumerator base gives.
#include "model/metadata/MetaDataCache.h"
#include "model/metadata/MetaDataColumns.h"
#include "model/metadata/SizeData.h"
#include "platform/Exceptions.h"
#include "services/GlobalContainer.h"
#include "sources/filesystem/HierarchicalEnumerator.h"
#include "sources/filesystem/NestedEnumerators.h"
#include "tests/sources/MemoryEnumerator.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace norvane {
namespace {

using test::File;
using test::Folder;
using test::Names;
using test::TMemoryEnumerator;

/// Records which classes the factory asked, with which path, and lets the
/// classes named in Accepting answer.
struct TProbe {
  std::vector<std::string> Asked;
  std::vector<std::string> Paths;
  std::vector<std::string> Accepting;
};

TProbe& Probe() {
  static TProbe probe;
  return probe;
}

template <int N> struct TProbeClass {
  static std::string Name() { return "TProbe" + std::to_string(N); }
  static std::shared_ptr<IHierarchicalEnumerator>
  CreateForPath(const std::string& pPath, const THierarchicalEnumeratorOptions& pOptions) {
    Probe().Asked.push_back(Name());
    Probe().Paths.push_back(pPath);
    for (const std::string& accepting : Probe().Accepting)
      if (accepting == Name())
        return TMemoryEnumerator::Create(
            pPath, Folder("", {File("a.txt"), File("b.md"), File("c.txt"), Folder("d.txt")}),
            pOptions);
    return nullptr;
  }
  static std::string ProtocolPrefix() { return N % 2 == 0 ? "even:" : "odd:"; }
};

struct TNoOperations {}; // a class that overrides neither class operation

/// Registers probe classes 1..4 (3 and 4 at the front, in that order, so the
/// list reads 4 3 1 2) and takes them out again.
class EnumeratorFactoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A list of the probes alone, whatever other tests registered.
    fBefore = THierarchicalEnumeratorFactory::ExchangeRegisteredClasses({});
    Probe() = {};
    THierarchicalEnumeratorFactory::RegisterEnumerator(
        THierarchicalEnumeratorClass::Of<TProbeClass<1>>("TProbe1"), false);
    THierarchicalEnumeratorFactory::RegisterEnumerator(
        THierarchicalEnumeratorClass::Of<TProbeClass<2>>("TProbe2"), false);
    THierarchicalEnumeratorFactory::RegisterEnumerator(
        THierarchicalEnumeratorClass::Of<TProbeClass<3>>("TProbe3"), true);
    THierarchicalEnumeratorFactory::RegisterEnumerator(
        THierarchicalEnumeratorClass::Of<TProbeClass<4>>("TProbe4"), true);
  }
  void TearDown() override {
    THierarchicalEnumeratorFactory::ExchangeRegisteredClasses(std::move(fBefore));
  }

  std::vector<THierarchicalEnumeratorClass> fBefore;
};

TEST_F(EnumeratorFactoryTest, HighPriorityClassesGoToTheFrontAndOthersAreAppended) {
  EXPECT_EQ(THierarchicalEnumeratorFactory::GetRegisteredClassNames(),
            (std::vector<std::string>{"TProbe4", "TProbe3", "TProbe1", "TProbe2"}));
}

TEST_F(EnumeratorFactoryTest, FirstAcceptingClassInListOrderWinsAndHidesTheLaterOnes) {
  Probe().Accepting = {"TProbe1", "TProbe2"};
  auto enumerator = THierarchicalEnumeratorFactory::CreateForPath(
      "/srv/data", THierarchicalEnumeratorOptions::Empty(), true);
  ASSERT_NE(enumerator, nullptr);
  EXPECT_EQ(Probe().Asked, (std::vector<std::string>{"TProbe4", "TProbe3", "TProbe1"}));
  EXPECT_EQ(Probe().Paths.back(), "/srv/data");
}

TEST_F(EnumeratorFactoryTest, NoAcceptingClassRaisesNotSupportedWithThePath) {
  try {
    THierarchicalEnumeratorFactory::CreateForPath("nowhere:thing", {}, true);
    FAIL() << "no class accepts the path";
  } catch (const ENotSupportedException& error) {
    EXPECT_STREQ(error.what(), "This path type is not supported: nowhere:thing");
  }
  EXPECT_EQ(Probe().Asked.size(), 4u) << "every probe was asked";
}

TEST_F(EnumeratorFactoryTest, TheRefusalOfARemotePathNamesItWithoutItsCredentials) {
  try {
    THierarchicalEnumeratorFactory::CreateForPath("ssh://me:s3cret@files.example.com/srv", {},
                                                  true);
    FAIL() << "no class accepts the path";
  } catch (const ENotSupportedException& error) {
    EXPECT_STREQ(error.what(), "This path type is not supported: ssh://files.example.com/srv");
  }
}

TEST_F(EnumeratorFactoryTest, MalformedUrlRaisesNotSupportedWithTheConversionMessage) {
  try {
    THierarchicalEnumeratorFactory::CreateForPath("http://a@b:c@d@host/dir/*.txt", {}, true);
    FAIL() << "the user name holds a reserved character";
  } catch (const ENotSupportedException& error) {
    EXPECT_NE(std::string(error.what()).find("Failure parsing URL"), std::string::npos)
        << error.what();
    EXPECT_THROW(std::rethrow_exception(error.InnerException()), EConvertError);
  }
  EXPECT_TRUE(Probe().Asked.empty());
}

TEST_F(EnumeratorFactoryTest, EmptyPathRaisesInvalidArgument) {
  EXPECT_THROW(THierarchicalEnumeratorFactory::CreateForPath("", {}, true), EInvalidArgumentValue);
  EXPECT_TRUE(Probe().Asked.empty());
}

TEST_F(EnumeratorFactoryTest, AMaskWithWildcardsAddsAFilterAndAStarAloneDoesNot) {
  Probe().Accepting = {"TProbe3"};
  struct TCase {
    std::string Path;
    std::string FixedPart;
    bool Filtered;
    std::vector<std::string> Names;
  };
  const std::vector<TCase> cases = {
      {"/srv/data/*", "/srv/data/", false, {"a.txt", "b.md", "c.txt", "d.txt"}},
      {"/srv/data/*.txt", "/srv/data/", true, {"a.txt", "c.txt", "d.txt"}},
      {"/srv/data/?.md", "/srv/data/", true, {"b.md"}},
      {"/srv/data/*.txt;*.md", "/srv/data/", true, {"a.txt", "b.md", "c.txt", "d.txt"}},
      {"/srv/data/*.none", "/srv/data/", true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    Probe().Paths.clear();
    auto enumerator = THierarchicalEnumeratorFactory::CreateForPath(c.Path, {}, true);
    EXPECT_EQ(Probe().Paths.back(), c.FixedPart);
    EXPECT_EQ(std::dynamic_pointer_cast<TFileFilterEnumerator>(enumerator) != nullptr, c.Filtered);
    EXPECT_EQ(Names(*enumerator), c.Names);
  }
  // Without wildcard handling the mask is dropped and no filter is added.
  auto unfiltered = THierarchicalEnumeratorFactory::CreateForPath("/srv/data/*.txt", {}, false);
  EXPECT_EQ(std::dynamic_pointer_cast<TFileFilterEnumerator>(unfiltered), nullptr);
}

TEST_F(EnumeratorFactoryTest, WildcardAddressesReachTheClassesUnsplit) {
  Probe().Accepting = {"TProbe4"};
  struct TCase {
    std::string Path;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"\\\\192.168.1.*", "\\\\192.168.1.*"},
      {"10.0.0.1?", "10.0.0.1?"},
      {"10.0.0.25*", "10.0.0.25*"},
      // An octet above 255 is no address: the path is split as any other,
      // the last part being the mask.
      {"/10.0.256.*", "/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    THierarchicalEnumeratorFactory::CreateForPath(c.Path, {}, false);
    EXPECT_EQ(Probe().Paths.back(), c.Expected);
  }
}

TEST_F(EnumeratorFactoryTest, KnownProtocolsComeInListOrderOnce) {
  std::vector<std::string> protocols{"stale"};
  THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(protocols);
  EXPECT_EQ(protocols, (std::vector<std::string>{"even:", "odd:"})) << "TProbe4 (even) first";
}

TEST_F(EnumeratorFactoryTest, ClassWithoutOperationsRaisesNotImplementedWithItsName) {
  THierarchicalEnumeratorFactory::RegisterEnumerator(
      THierarchicalEnumeratorClass::Of<TNoOperations>("TNoOperations"), true);
  try {
    THierarchicalEnumeratorFactory::CreateForPath("/x", {}, false);
    FAIL();
  } catch (const ENotImplemented& error) {
    EXPECT_STREQ(error.what(), "TNoOperations does not have an implementation for the factory "
                               "method CreateForPath().");
  }
  std::vector<std::string> protocols;
  EXPECT_THROW(THierarchicalEnumeratorFactory::GetKnownEnumeratorsProtocols(protocols),
               ENotImplemented);
}

TEST_F(EnumeratorFactoryTest, FactoryServiceFromTheContainerUsesTheRegisteredClasses) {
  Probe().Accepting = {"TProbe2"};
  TVellGlobalContainer container;
  RegisterEnumeratorFactory(container);
  container.Build();
  auto factory = container.Resolve<IHierarchicalEnumeratorFactory>();
  auto enumerator = factory->CreateForPath(
      "/srv/x", THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoNoRecursive}, false);
  auto memory = std::dynamic_pointer_cast<TMemoryEnumerator>(enumerator);
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->GetFlags().Contains(THierarchicalEnumeratorFlag::heoNoRecursive));
}

TEST_F(EnumeratorFactoryTest, FactoryServicePassesTheRootEnumeratorAndAnswersAsFormatter) {
  Probe().Accepting = {"TProbe2"};
  TVellGlobalContainer container;
  RegisterEnumeratorFactory(container);
  container.Build();
  auto factory = container.Resolve<IHierarchicalEnumeratorFactory>();
  auto root = factory->CreateForPath("/srv", {}, false);
  ASSERT_NE(root, nullptr);
  auto below = std::dynamic_pointer_cast<TMemoryEnumerator>(
      factory->CreateForPathBelowRoot("/srv/x", {}, root, false));
  ASSERT_NE(below, nullptr);
  EXPECT_EQ(below->GetRootEnumerator(), root);
  // Roots are chosen by the enumerator's columns: the factory hands the
  // enumerator itself out as their formatter.
  std::shared_ptr<IMetaDataFormatter> formatter = factory->AsFormatter(root);
  EXPECT_EQ(formatter.get(), static_cast<IMetaDataFormatter*>(root.get()));
}

// ---------------------------------------------------------------------------
// Base enumerator values

std::shared_ptr<TMemoryEnumerator> SampleEnumerator() {
  return TMemoryEnumerator::Create(
      "/data/docs",
      Folder("", {File("report.txt", 1000, 600, 0x20 | 0x800), File("empty.bin", 0, 0),
                  Folder("sub", {File("x", 1, 4096)}), File("name." + std::string(33, 'e')),
                  File("short." + std::string(32, 'e')), File(".hidden", 10, 4096)}));
}

TEST(BaseEnumeratorTest, ResetWithDefaultAloneKeepsFlagsAndOtherSetsReplaceThem) {
  const THierarchicalEnumeratorFlags start{THierarchicalEnumeratorFlag::heoFollowLinks,
                                           THierarchicalEnumeratorFlag::heoLegacy};
  auto enumerator = TMemoryEnumerator::Create("/", Folder(""), {start, nullptr});
  enumerator->Reset({THierarchicalEnumeratorFlag::heoDefault});
  EXPECT_EQ(enumerator->GetFlags(), start);
  enumerator->Reset(
      {THierarchicalEnumeratorFlag::heoDefault, THierarchicalEnumeratorFlag::heoLegacy});
  EXPECT_EQ(enumerator->GetFlags(),
            (THierarchicalEnumeratorFlags{THierarchicalEnumeratorFlag::heoDefault,
                                          THierarchicalEnumeratorFlag::heoLegacy}));
  enumerator->Reset({});
  EXPECT_EQ(enumerator->GetFlags(), THierarchicalEnumeratorFlags{});
}

TEST(BaseEnumeratorTest, RawValuesAndTextsOfTheOwnColumns) {
  auto e = SampleEnumerator();
  auto raw = [&](TViewType v) { return e->GetPlainValue(MetaDataColumn(v)); };
  auto text = [&](TViewType v) { return e->GetFormattedString(MetaDataColumn(v)); };

  ASSERT_TRUE(e->Next()); // report.txt: 600 of 1000 bytes allocated, compressed
  EXPECT_EQ(raw(TViewType::vt_Files), 1);
  EXPECT_EQ(raw(TViewType::vt_Folders), 0);
  EXPECT_EQ(raw(TViewType::vt_Size), 1000);
  EXPECT_EQ(raw(TViewType::vt_CompressionRate), 400000);
  EXPECT_EQ(text(TViewType::vt_CompressionRate), "40.0 %");
  EXPECT_EQ(e->GetPlainValue(CompressionStateColumn), 2);
  EXPECT_EQ(text(TViewType::vt_Extension), ".txt");
  EXPECT_EQ(text(TViewType::vt_NameWithoutExtension), "report");
  EXPECT_EQ(text(TViewType::vt_FullPath), "/data/docs/report.txt");
  EXPECT_EQ(text(TViewType::vt_PathWithoutName), "/data/docs");
  EXPECT_EQ(raw(TViewType::vt_PathLength), 21);
  EXPECT_EQ(raw(TViewType::vt_NameLength), 10);
  EXPECT_EQ(text(TViewType::vt_ProtocolPrefix), "memory:");
  EXPECT_EQ(text(TViewType::vt_PathDelimiter), "/");
  EXPECT_EQ(raw(TViewType::vt_Hardlinks), 1);

  ASSERT_TRUE(e->Next()); // empty.bin: no compression rate, no compressed bit
  EXPECT_EQ(raw(TViewType::vt_CompressionRate), cNoValue);
  EXPECT_EQ(text(TViewType::vt_CompressionRate), "");
  EXPECT_EQ(e->GetPlainValue(CompressionStateColumn), 1);

  ASSERT_TRUE(e->Next()); // sub: a folder has no file or folder count
  EXPECT_TRUE(e->IsFolder());
  EXPECT_EQ(raw(TViewType::vt_Files), cNoValue);
  EXPECT_EQ(raw(TViewType::vt_Folders), cNoValue);
  EXPECT_EQ(text(TViewType::vt_Files), "");
  EXPECT_EQ(text(TViewType::vt_FileType), "Folder");

  ASSERT_TRUE(e->Next()); // an extension of 33 characters counts as none
  EXPECT_EQ(text(TViewType::vt_Extension), "");
  ASSERT_TRUE(e->Next()); // ... one of 32 is kept
  EXPECT_EQ(text(TViewType::vt_Extension), "." + std::string(32, 'e'));
  ASSERT_TRUE(e->Next()); // a leading dot starts no extension
  EXPECT_EQ(text(TViewType::vt_Extension), "");
  EXPECT_FALSE(e->Next());
}

TEST(BaseEnumeratorTest, ChildrenShareTheRootAndCountTheirLevelFromIt) {
  auto root = SampleEnumerator();
  const auto level = MetaDataColumn(TViewType::vt_DirLevel);
  const auto absolute = MetaDataColumn(TViewType::vt_DirLevelAbsolute);
  ASSERT_TRUE(root->Next());
  EXPECT_EQ(root->GetPlainValue(level), 1);
  const int64_t rootAbsolute = root->GetPlainValue(absolute);
  EXPECT_GT(rootAbsolute, 0);
  ASSERT_TRUE(root->Next());
  ASSERT_TRUE(root->Next()); // sub
  auto child = std::dynamic_pointer_cast<TMemoryEnumerator>(root->GetChildHierarchicalEnumerator());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetRootEnumerator(), std::static_pointer_cast<IHierarchicalEnumerator>(root));
  ASSERT_TRUE(child->Next());
  EXPECT_EQ(child->GetPlainValue(absolute), rootAbsolute + 1);
  EXPECT_EQ(child->GetPlainValue(level), 2);
  // The root does not keep itself alive.
  std::weak_ptr<TMemoryEnumerator> weakRoot = root;
  child.reset();
  root.reset();
  EXPECT_TRUE(weakRoot.expired());
}

TEST(BaseEnumeratorTest, VariantsFollowTheRawValuesAndNoValueIsNull) {
  auto e = SampleEnumerator();
  ASSERT_TRUE(e->Next());
  EXPECT_EQ(e->GetMetaData(MetaDataColumn(TViewType::vt_Size)).AsInt(), 1000);
  EXPECT_EQ(e->GetMetaData(MetaDataColumn(TViewType::vt_Name)).AsString(), "report.txt");
  EXPECT_TRUE(e->GetMetaData(MetaDataColumn(TViewType::vt_LastChange)).IsEmptyOrNull());
  ASSERT_TRUE(e->Next());
  ASSERT_TRUE(e->Next());
  EXPECT_TRUE(e->GetMetaData(MetaDataColumn(TViewType::vt_Files)).IsEmptyOrNull());
}

TEST(BaseEnumeratorTest, StringsEnumeratorYieldsTheFullPaths) {
  auto e = TMemoryEnumerator::Create("/r", Folder("", {File("a"), Folder("b")}));
  std::vector<std::string> paths;
  auto strings = e->GetEnumerator();
  while (strings->MoveNext())
    paths.push_back(strings->GetCurrent());
  EXPECT_EQ(paths, (std::vector<std::string>{"/r/a", "/r/b"}));
}

TEST(BaseEnumeratorTest, TrailingDelimitersAndFileSystemProtocols) {
  EXPECT_EQ(TBaseHierarchicalEnumerator::IncludeTrailingBackslash(""), "\\");
  EXPECT_EQ(TBaseHierarchicalEnumerator::IncludeTrailingBackslash("c:"), "c:\\");
  EXPECT_EQ(TBaseHierarchicalEnumerator::IncludeTrailingBackslash("a/"), "a/");
  EXPECT_EQ(TBaseHierarchicalEnumerator::IncludeTrailingSlash(""), "");
  EXPECT_EQ(TBaseHierarchicalEnumerator::IncludeTrailingSlash("/a"), "/a/");
  EXPECT_EQ(TBaseHierarchicalEnumerator::IncludeTrailingSlash("/a/"), "/a/");
  EXPECT_FALSE(IsFileSystemProtocol(nullptr));
  auto memory = SampleEnumerator();
  EXPECT_FALSE(IsFileSystemProtocol(memory.get()));
}

TEST(BaseEnumeratorTest, PrefixOfUrls) {
  struct TCase {
    std::string Url;
    std::string Prefix;
  };
  for (const TCase& c : std::vector<TCase>{
           {"https://acct.blob.core.windows.net/container", "azureblob:"},
           {"https://tenant.SharePoint.com/sites/x", "sharepoint:"},
           {"ftp://host/dir", "ftp:"},
       }) {
    SCOPED_TRACE(c.Url);
    EXPECT_EQ(TBaseHierarchicalEnumerator::GetPrefixFromUrl(c.Url), c.Prefix);
  }
}

/// Answers fixed values by own column.
class TFixedSupplier : public IMetaDataSupplier {
public:
  std::map<TViewType, int64_t> Values;
  TVariant GetValue(const std::shared_ptr<IMetaDataFormatter>&, const TShellColumnId& pColumn,
                    bool&) override {
    auto it = Values.find(TMetaDataColumnHelper::GetMetaData(pColumn));
    return it == Values.end() ? TVariant::Null() : TVariant::FromInt(it->second);
  }
};

TEST(BaseEnumeratorTest, FileSizeFiguresOfAnItemAndOfASupplier) {
  auto e = SampleEnumerator();
  ASSERT_TRUE(e->Next()); // report.txt, compressed
  TSizeData fromItem(7);
  TBaseHierarchicalEnumerator::CalculateFileSize(*e, fromItem);
  EXPECT_EQ(fromItem.GetSize(), 1000);
  EXPECT_EQ(fromItem.GetAllocated(), 600);
  EXPECT_EQ(fromItem.GetFiles(), 1);
  EXPECT_EQ(fromItem.GetFolders(), 0);
  EXPECT_EQ(fromItem.GetCompression(), TCompressionStates{TCompressionState::compr_yes});

  TFixedSupplier supplier;
  supplier.Values = {{TViewType::vt_Size, 1000},
                     {TViewType::vt_Allocated, 4096},
                     {TViewType::vt_ADS, 8192},
                     {TViewType::vt_Hardlinks, 3},
                     {TViewType::vt_Attributes, 0x20}};
  TSizeData linked;
  TBaseHierarchicalEnumerator::CalculateFileSize(supplier, e, true, linked);
  EXPECT_EQ(linked.GetAllocated(), (4096 + 8192) / 3);
  EXPECT_EQ(linked.GetCompression(), TCompressionStates{TCompressionState::compr_no});
  TSizeData plain;
  TBaseHierarchicalEnumerator::CalculateFileSize(supplier, e, false, plain);
  EXPECT_EQ(plain.GetSize(), 1000);
  EXPECT_EQ(plain.GetAllocated(), 4096);
  EXPECT_EQ(plain.GetFiles(), 1);
}

} // namespace
} // namespace norvane
