// The property serializer over the settings storage: every value kind round
// trips, the stored forms are those older files hold, objects are created
// from their "Type", attributes (paths, secrets, retired) act on write and
// read, and bad input keeps the value and is reported.
#include "settings/Rtti.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/DateUtils.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/StringUtils.h"
#include "foundation/detail/LegacyScrambler.h"
#include "platform/Exceptions.h"
#include "platform/Locale.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/SerializableObjects.h"
#include "settings/XmlHelpers.h"
#include "tests/platform/EnvironmentTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <pugixml.hpp>

namespace norvane {
namespace {

// ---------------------------------------------------------------------------
// The fixture family: one class with a property of every kind.

enum class TTestColour : uint8_t { tcRed, tcGreen, tcBlue, tcYellow };
// Stands in the namespace of the enumeration, where argument-dependent lookup can find it from a
// template. The argument only selects the overload.
std::string_view EnumTypeName(TTestColour) {
  return "TTestColour";
}
// Gives the identifiers used in the text form of values, such as "[tcRed,tcYellow]". Settings
// files hold ordinals instead, so reordering the enumerators would change the meaning of stored
// numbers.
std::string_view EnumIdentifier(TTestColour pValue) {
  switch (pValue) {
  case TTestColour::tcRed:
    return "tcRed";
  case TTestColour::tcGreen:
    return "tcGreen";
  case TTestColour::tcBlue:
    return "tcBlue";
  case TTestColour::tcYellow:
    return "tcYellow";
  }
  // Reached only for a value without an enumerator, for example ordinal 7, which gets an empty
  // name.
  return {};
}
using TTestColours = TEnumSet<TTestColour>;

// A plain record without a class info of its own; its fields are described by RttiRecordInfo. The
// member defaults matter, since a field whose text does not convert keeps them.
struct TTestPoint {
  int32_t X = 0;
  int32_t Y = 0;
  std::string Label;
  bool operator==(const TTestPoint&) const = default;
};
// The pointer is never read and only selects the overload by type. The description is built at the
// first call and then shared.
const TRecordInfo& RttiRecordInfo(const TTestPoint*) {
  static const TRecordInfo info = TRecordBuilder<TTestPoint>("TTestPoint")
                                      .Field("X", &TTestPoint::X)
                                      .Field("Y", &TTestPoint::Y)
                                      .Field("Label", &TTestPoint::Label)
                                      .Build();
  return info;
}

// Base of the held objects in TTestAll. Together with TTestDerivedChild it shows whether the
// dynamic class survives storing and copying.
class TTestChild : public TVELLSerializableObject {
public:
  static const TClassInfo& StaticClassInfo() {
    // A function-local static is built at first use. Asking the parent through its own function
    // makes sure the parent's info exists before this one refers to it.
    static const TClassInfo info =
        TClassBuilder<TTestChild>("TTestChild", &TVELLSerializableObject::StaticClassInfo())
            .Factory()
            .Field("Value", &TTestChild::fValue)
            .Field("Name", &TTestChild::fName)
            .Build();
    return info;
  }
  // Reports the dynamic class through a base pointer. A derived class without this override would
  // report the info of its parent.
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  int32_t fValue = 0;
  std::string fName;
};

class TTestDerivedChild : public TTestChild {
public:
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info =
        TClassBuilder<TTestDerivedChild>("TTestDerivedChild", &TTestChild::StaticClassInfo())
            .Factory()
            .Field("Extra", &TTestDerivedChild::fExtra)
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  std::string fExtra;
};

/// A class without parameterless constructor.
class TTestNoFactory : public TVELLSerializableObject {
public:
  // Declaring this constructor removes the implicit default one, so the class info below is built
  // without Factory() and CreateInstance has to refuse the class.
  explicit TTestNoFactory(int) {}
  static const TClassInfo& StaticClassInfo() {
    static const TClassInfo info = TClassBuilder<TTestNoFactory>("TTestNoFactory", nullptr).Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
};

// Carries a property for each kind of value the serializer handles. A property added here should
// also get a value in FilledObject, otherwise the round trip compares one default with another and
// proves little.
class TTestAll : public TVELLSerializableObject {
public:
  static const TClassInfo& StaticClassInfo() {
    using T = TTestAll;
    // Attribute, Stored and Public act on the property declared just before them, so they must
    // stay next to it when entries are moved. The order of the entries is also the order in which
    // conversion errors are reported.
    static const TClassInfo info =
        TClassBuilder<T>("TTestAll", &TVELLSerializableObject::StaticClassInfo())
            .Factory()
            .Field("Int", &T::fInt)
            .Field("Card", &T::fCard)
            .Field("Small", &T::fSmall)
            .Field("Char", &T::fChar)
            .Property("Flag", &T::GetFlag, &T::SetFlag)
            .Field("Colour", &T::fColour)
            .Field("Colours", &T::fColours)
            .Field("Float", &T::fFloat)
            .Field("Moment", &T::fMoment)
            .Field("Big", &T::fBig)
            .Field("Huge", &T::fHuge)
            .Field("Text", &T::fText)
            .Field("Path", &T::fPath)
            .Attribute<TVELLPathAttribute>()
            .Field("ReadOnlyPath", &T::fReadOnlyPath)
            .Attribute<TVELLPathReadOnlyAttribute>()
            .Field("Secret", &T::fSecret)
            .Attribute<TVELLEncryptAttribute>(0x4A21u)
            .Field("Id", &T::fId)
            .Field("Point", &T::fPoint)
            .Field("Numbers", &T::fNumbers)
            .Field("Words", &T::fWords)
            .Field("Points", &T::fPoints)
            .Field("Children", &T::fChildren)
            .ReadOnly("Child", [](const T& pSelf) { return pSelf.fChild; })
            .Field("OptionalChild", &T::fOptionalChild)
            .Field("Counts", &T::fCounts)
            .Field("Retired", &T::fRetired)
            .Attribute<TVELLDeprecatedAttribute>()
            .Field("Conditional", &T::fConditional)
            .Stored([](const T& pSelf) { return pSelf.fStoreConditional; })
            .Field("Hidden", &T::fHidden)
            .Public()
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }

  // Flag is reached through this getter and its setter, unlike the properties bound to a field, so
  // both ways of access are covered.
  bool GetFlag() const { return fFlag; }
  void SetFlag(bool pValue) { fFlag = pValue; }

  // Several defaults differ from zero or empty on purpose. A test can then tell a value that was
  // kept, such as 1 here, from one that was reset to 0.
  int32_t fInt = 1;
  uint32_t fCard = 2;
  int16_t fSmall = 3;
  char16_t fChar = u'a';
  bool fFlag = false;
  TTestColour fColour = TTestColour::tcRed;
  TTestColours fColours;
  double fFloat = 0.5;
  TDateTime fMoment = 0;
  int64_t fBig = 0;
  uint64_t fHuge = 0;
  std::string fText = "default";
  std::string fPath;
  std::string fReadOnlyPath;
  std::string fSecret;
  TGuid fId;
  TTestPoint fPoint;
  std::vector<int32_t> fNumbers;
  std::vector<std::string> fWords;
  std::vector<TTestPoint> fPoints;
  std::vector<std::shared_ptr<TTestChild>> fChildren;
  // Exists from construction on, because the property is read-only: reading can fill the held
  // object but has no setter to put in another one.
  std::shared_ptr<TTestChild> fChild = std::make_shared<TTestChild>();
  // Null at first, so reading has to create the object from the stored "Type".
  std::shared_ptr<TTestChild> fOptionalChild;
  std::shared_ptr<TSerializableStringIntDictionary> fCounts =
      std::make_shared<TSerializableStringIntDictionary>();
  std::string fRetired;
  int32_t fConditional = 0;
  // Input of the Stored condition of Conditional. It is no property itself and so never appears in
  // the settings.
  bool fStoreConditional = true;
  int32_t fHidden = 0;
};

/// A class that shares no property name with TTestAll.
class TTestUnrelated : public TVELLSerializableObject {
public:
  static const TClassInfo& StaticClassInfo() {
    // No parent info is given, so "Other" is its only property and nothing can match when a
    // TTestAll is assigned.
    static const TClassInfo info = TClassBuilder<TTestUnrelated>("TTestUnrelated", nullptr)
                                       .Factory()
                                       .Field("Other", &TTestUnrelated::fOther)
                                       .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  int32_t fOther = 0;
};

namespace fs = std::filesystem;

/// A temporary home: the special folders and the key file of secrets live
/// there, not in the user's.
class RttiTest : public ::testing::Test {
protected:
  // The order counts: the environment has to point to the temporary home before the special folder
  // list is rebuilt, or the list would still hold the user's folders.
  void SetUp() override {
    char pattern[] = "/tmp/norvane-rtti-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fHome = pattern;
    fEnv.emplace();
    fEnv->Set("HOME", fHome);
    // By the XDG convention these variables take precedence over the defaults below HOME. Left
    // set, they would lead out of the temporary home.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_CONFIG_DIRS"})
      fEnv->Unset(name);
    fs::create_directories(fHome + "/.config");
    TLocalUNCPaths::RebuildSpecialFolderList();
    // Reading looks up a stored "Type" in the registry, so a class has to be registered before a
    // test can have it created by name.
    TRttiClassRegistry::Register<TTestChild>();
    TRttiClassRegistry::Register<TTestDerivedChild>();
    TRttiClassRegistry::Register<TTestAll>();
    TSerializableClassRegistry::Register<TSerializableStringIntDictionary>(
        "TSerializableStringIntDictionary");
  }
  void TearDown() override {
    TRttiClassRegistry::Unregister("TTestChild");
    TRttiClassRegistry::Unregister("TTestDerivedChild");
    TRttiClassRegistry::Unregister("TTestAll");
    // The scoped environment ends before the rebuild, so the folder list is not computed from the
    // temporary home again. The directory itself goes last.
    fEnv.reset();
    TLocalUNCPaths::RebuildSpecialFolderList();
    fs::remove_all(fHome);
  }

  /// Writes the object as section "Obj" and returns the document's text.
  static std::string WriteToText(const TTestAll& pObject) {
    TXMLOptionsReaderWriter storage("Settings");
    storage.SetOnConvertException(nullptr);
    WritePublishedProperties(pObject, storage, "Obj");
    return storage.SaveToString();
  }

  /// A storage loaded with the text, conversion errors collected.
  struct TLoaded {
    TXMLOptionsReaderWriter Storage{"Settings"};
    std::vector<std::string> Errors;
    // The handler captures this, so a TLoaded must stay where it was constructed; a copied or
    // moved one would report into the old object.
    explicit TLoaded(std::string_view pXml) {
      Storage.LoadFromString(pXml);
      Storage.SetOnConvertException([this](std::exception_ptr pError, const std::string& pName) {
        try {
          // An exception_ptr gives no access to the message, so it is thrown again and caught. The
          // entry then reads "Int: " followed by the message, and tests cut the name off at the
          // first colon.
          std::rethrow_exception(pError);
        } catch (const std::exception& e) {
          Errors.push_back(pName + ": " + e.what());
        }
      });
    }
  };

  // The caller provides the document because the returned node points into it and is valid only
  // while it lives. The text may be a temporary, since load_buffer makes its own copy. A path that
  // does not exist gives a null node, whose text reads as empty.
  static pugi::xml_node Element(pugi::xml_document& pDocument, std::string_view pXml,
                                const char* pPath) {
    pDocument.load_buffer(pXml.data(), pXml.size());
    return pDocument.first_element_by_path(pPath);
  }

  // Optional, so the changed environment begins in SetUp and ends in TearDown at a chosen point,
  // not with the life of the fixture object.
  std::optional<envtest::TScopedEnvironment> fEnv;
  std::string fHome;
};

// Gives the properties values that differ from their defaults, many at the edge of their range or
// hard to put in text. fRetired and fHidden stay at their defaults; tests that need them set do so
// themselves.
TTestAll FilledObject(const std::string& pHome) {
  TTestAll object;
  object.fInt = -123456;
  // Above the largest signed 32-bit number, 2147483647, so a detour through a signed integer would
  // show.
  object.fCard = 4000000000u;
  object.fSmall = -300;
  // One character outside ASCII with code 233, which is also its stored text.
  object.fChar = u'\u00e9';
  object.fFlag = true;
  object.fColour = TTestColour::tcBlue;
  // Bits 0 and 3, that is tcRed and tcYellow, stored as 1 + 8 = 9.
  object.fColours = TTestColours::FromBits(0b1001);
  // The sum is 0.30000000000000004 and not the double nearest to 0.3. Only a text with 17
  // significant digits brings it back unchanged.
  object.fFloat = 0.1 + 0.2;
  object.fMoment = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
  object.fBig = std::numeric_limits<int64_t>::min() + 1;
  object.fHuge = std::numeric_limits<uint64_t>::max();
  // Holds markup characters, quotes and multi-byte UTF-8, so both escaping and encoding are
  // exercised.
  object.fText = "Grüße <&> \"quoted\" 東京";
  object.fPath = pHome + "/.config/Norvane/Settings.xml";
  // Starts with the same folder as fPath, but this property is expected to be written without a
  // placeholder.
  object.fReadOnlyPath = pHome + "/.config/other";
  object.fSecret = "pässwörd";
  object.fId = TGuid::Parse("{0D152F90-A31E-4091-AD70-7D027A7CBB81}");
  object.fPoint = {7, -8, "corner"};
  object.fNumbers = {3, 1, 4, 1, 5};
  // The empty string in the middle must survive as an element of its own; dropping it would shift
  // "three" to index 1.
  object.fWords = {"one", "", "three"};
  object.fPoints = {{1, 2, "a"}, {3, 4, "b"}};
  auto first = std::make_shared<TTestChild>();
  first->fValue = 11;
  first->fName = "first";
  // A derived object in a list of base pointers. Only the "Type" of the item can bring its class
  // back.
  auto second = std::make_shared<TTestDerivedChild>();
  second->fValue = 22;
  second->fExtra = "derived";
  object.fChildren = {first, second};
  object.fChild->fValue = 99;
  object.fChild->fName = "held";
  auto optional = std::make_shared<TTestDerivedChild>();
  optional->fValue = 5;
  optional->fExtra = "made from Type";
  object.fOptionalChild = optional;
  (*object.fCounts)["apples"] = 3;
  (*object.fCounts)["pears"] = 4;
  object.fConditional = 17;
  return object;
}

TEST_F(RttiTest, RoundTripThroughTheSettingsFileKeepsEveryProperty) {
  const TTestAll source = FilledObject(fHome);
  const std::string xml = WriteToText(source);

  TLoaded loaded(xml);
  TTestAll read;
  ASSERT_TRUE(ReadPublishedProperties(read, loaded.Storage, "Obj"));
  // The message is evaluated only if the check fails, and then there is at least one error, so
  // front() is not called on an empty list.
  EXPECT_TRUE(loaded.Errors.empty()) << loaded.Errors.front();

  // Every published property of a value kind compares by its text form.
  for (const TPropertyInfo* property : TTestAll::StaticClassInfo().Properties()) {
    const TTypeKind kind = property->Type->Kind;
    // Objects are left out because they are compared one by one further down. The retired property
    // is left out because it is not written.
    if (!property->Published || kind == TTypeKind::tkClass || kind == TTypeKind::tkInterface ||
        property->FindAttribute("TVELLDeprecatedAttribute"))
      continue;
    EXPECT_EQ(TRtti::GetStringFromValue(property->Get(read)),
              TRtti::GetStringFromValue(property->Get(source)))
        << property->Name;
  }
  // Direct comparison in addition to the text forms, which might hide a difference that the
  // conversion to text loses, such as the last digits of a double.
  EXPECT_EQ(read.fPoint, source.fPoint);
  EXPECT_EQ(read.fPoints, source.fPoints);
  EXPECT_EQ(read.fMoment, source.fMoment);
  EXPECT_EQ(read.fFloat, source.fFloat);

  // ASSERT and not EXPECT, because the lines below index into the vector.
  ASSERT_EQ(read.fChildren.size(), 2u);
  EXPECT_EQ(read.fChildren[0]->fValue, 11);
  EXPECT_EQ(read.fChildren[0]->fName, "first");
  auto derived = std::dynamic_pointer_cast<TTestDerivedChild>(read.fChildren[1]);
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(derived->fExtra, "derived");

  EXPECT_EQ(read.fChild->fValue, 99); // filled in place through the read-only property
  EXPECT_EQ(read.fChild->fName, "held");
  auto optional = std::dynamic_pointer_cast<TTestDerivedChild>(read.fOptionalChild);
  ASSERT_NE(optional, nullptr);
  EXPECT_EQ(optional->fValue, 5);
  EXPECT_EQ(optional->fExtra, "made from Type");
  // Compares the contents of the dictionaries; the pointers belong to different objects.
  EXPECT_EQ(*read.fCounts, *source.fCounts);
  EXPECT_EQ(read.fHidden, 0); // public, not persisted
}

TEST_F(RttiTest, StoredFormsAreThoseOlderFilesHold) {
  TTestAll source = FilledObject(fHome);
  // Set to a value other than its default, so that the missing element below is owed to Public()
  // and not to the value.
  source.fHidden = 5;
  pugi::xml_document document;
  pugi::xml_node object = Element(document, WriteToText(source), "Settings/Obj");
  ASSERT_TRUE(object);
  EXPECT_STREQ(object.attribute("Type").value(), "TTestAll");
  // An enumeration as its ordinal, a set as its bit mask, Booleans as words.
  EXPECT_STREQ(object.child("Colour").text().get(), "2");
  EXPECT_STREQ(object.child("Colours").text().get(), "9");
  EXPECT_STREQ(object.child("Flag").text().get(), "True");
  EXPECT_STREQ(object.child("Char").text().get(), "233");
  EXPECT_STREQ(object.child("Card").text().get(), "4000000000");
  // One above the smallest 64-bit number. Together with the largest unsigned one in Huge it shows
  // that neither goes through a double, which holds only 53 bits exactly.
  EXPECT_STREQ(object.child("Big").text().get(), "-9223372036854775807");
  EXPECT_STREQ(object.child("Huge").text().get(), "18446744073709551615");
  EXPECT_STREQ(object.child("Id").text().get(), "{0D152F90-A31E-4091-AD70-7D027A7CBB81}");
  EXPECT_STREQ(object.child("Point").child("Label").text().get(), "corner");
  int items = 0;
  // Counts only children named "Item", the name that array elements are written with; reading
  // accepts other names too.
  for (pugi::xml_node item : object.child("Numbers").children())
    items += std::string_view(item.name()) == "Item";
  EXPECT_EQ(items, 5);
  EXPECT_STREQ(object.child("Children").first_child().attribute("Type").value(), "TTestChild");
  EXPECT_STREQ(object.child("OptionalChild").attribute("Type").value(), "TTestDerivedChild");
  EXPECT_STREQ(object.child("Counts").attribute("Type").value(),
               "TSerializableStringIntDictionary");
  EXPECT_FALSE(object.child("Hidden"));
  EXPECT_FALSE(object.child("Retired"));
}

TEST_F(RttiTest, ObjectPropertyIsCreatedFromItsTypeAndNoClassnameOrUnknownStaysEmpty) {
  struct TCase {
    const char* Type;
    bool Created;
  };
  // The cases are a class derived from the property's class, a registered name in other letter
  // case, the word that stands for no object, an unregistered name and a registered class that
  // does not fit the property.
  for (const TCase& item :
       {TCase{"TTestDerivedChild", true}, TCase{"ttestchild", true}, TCase{"noClassname", false},
        TCase{"TNoSuchClass", false}, TCase{"TTestAll", false}}) { // registered, but no TTestChild
    const std::string xml = std::string("<Settings><Obj><OptionalChild Type=\"") + item.Type +
                            "\"><Value>5</Value></OptionalChild></Obj></Settings>";
    TLoaded loaded(xml);
    TTestAll read;
    ReadPublishedProperties(read, loaded.Storage, "Obj");
    EXPECT_EQ(read.fOptionalChild != nullptr, item.Created) << item.Type;
    if (read.fOptionalChild) {
      // The new object is also filled from the child elements of the same section.
      EXPECT_EQ(read.fOptionalChild->fValue, 5);
    }
  }
}

TEST_F(RttiTest, EnumerationElementHoldingTwoReadsAsTheThirdIdentifier) {
  TLoaded loaded("<Settings><Obj><Colour>2</Colour><Colours>9</Colours></Obj></Settings>");
  TTestAll read;
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fColour, TTestColour::tcBlue);
  // The same value has two text forms: the ordinal in settings files and the identifier when
  // converted through TRtti.
  EXPECT_EQ(TRtti::GetStringFromValue(TRtti::GetPropertyValue(read, "Colour")), "tcBlue");
  EXPECT_TRUE(read.fColours.Contains(TTestColour::tcRed));
  EXPECT_TRUE(read.fColours.Contains(TTestColour::tcYellow));
  EXPECT_FALSE(read.fColours.Contains(TTestColour::tcGreen));
  EXPECT_EQ(TRtti::GetStringFromValue(TRtti::GetPropertyValue(read, "Colours")),
            "[tcRed,tcYellow]");
}

TEST_F(RttiTest, UnsignedNumbersAlsoReadTheSignedFormOfTheirBits) {
  // The signed text stands for the same bits: -294967296 + 4294967296 gives 4000000000, and -1 is
  // the number with all 64 bits set.
  TLoaded loaded("<Settings><Obj><Card>-294967296</Card><Huge>-1</Huge></Obj></Settings>");
  TTestAll read;
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fCard, 4000000000u);
  EXPECT_EQ(read.fHuge, std::numeric_limits<uint64_t>::max());
  // 4294967296 is 2 to the power of 32, one more than the type can hold. The object is used again,
  // so the 4000000000 read before must remain and one error be reported.
  TLoaded tooLarge("<Settings><Obj><Card>4294967296</Card></Obj></Settings>");
  ReadPublishedProperties(read, tooLarge.Storage, "Obj");
  EXPECT_EQ(read.fCard, 4000000000u);
  EXPECT_EQ(tooLarge.Errors.size(), 1u);
}

TEST_F(RttiTest, NotStoredAndRetiredElementsAreRemovedOnWrite) {
  TXMLOptionsReaderWriter storage("Settings");
  // The storage already holds both elements. Leaving them out while writing would not be enough,
  // since the old values would then come back at the next read.
  storage.LoadFromString("<Settings><Obj><Retired>old</Retired><Conditional>3</Conditional>"
                         "</Obj></Settings>");
  TTestAll object;
  object.fRetired = "still set";
  object.fStoreConditional = false;
  WritePublishedProperties(object, storage, "Obj");
  pugi::xml_document document;
  pugi::xml_node written = Element(document, storage.SaveToString(), "Settings/Obj");
  EXPECT_FALSE(written.child("Retired"));
  EXPECT_FALSE(written.child("Conditional"));
  // Int still has its default and is written all the same, so a missing element is no sign of an
  // unchanged value.
  EXPECT_TRUE(written.child("Int"));
  // Copying skips the retired property as well.
  TTestAll copy;
  AssignProperties(copy, object, true);
  EXPECT_EQ(copy.fRetired, "");
}

TEST_F(RttiTest, PathsAreWrittenWithPlaceholdersAndExpandedOnReading) {
  TTestAll object;
  object.fPath = fHome + "/.config/Norvane/Settings.xml";
  object.fReadOnlyPath = fHome + "/.config/other";
  pugi::xml_document document;
  pugi::xml_node written = Element(document, WriteToText(object), "Settings/Obj");
  // With HOME set and XDG_CONFIG_HOME unset the application data folder is .config in the
  // temporary home. That prefix is replaced by the placeholder and the rest of the path stays.
  EXPECT_STREQ(written.child("Path").text().get(), "%SF_APPDATA%/Norvane/Settings.xml");
  // The read-only attribute works in one direction: the path is written as it is, while a
  // placeholder found in a file is still expanded.
  EXPECT_EQ(written.child("ReadOnlyPath").text().get(), object.fReadOnlyPath);

  TLoaded loaded("<Settings><Obj><Path>%SF_APPDATA%/Norvane/Settings.xml</Path>"
                 "<ReadOnlyPath>%SF_APPDATA%/other</ReadOnlyPath><Text>%SF_APPDATA%</Text>"
                 "</Obj></Settings>");
  TTestAll read;
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fPath, object.fPath);
  EXPECT_EQ(read.fReadOnlyPath, object.fReadOnlyPath);
  EXPECT_EQ(read.fText, "%SF_APPDATA%"); // no attribute: as stored
}

TEST_F(RttiTest, ArrayWith25ItemsReadsBack25ElementsAndSkipsItemsThatDoNotConvert) {
  std::string xml = "<Settings><Obj><Numbers>";
  // Each number is three times its index, so a lost, doubled or misplaced item shows up at its own
  // position.
  for (int i = 0; i < 25; ++i)
    xml += "<Item>" + std::to_string(i * 3) + "</Item>";
  // The bad input is one X that is no number and one item of an unknown class. Good items follow
  // or accompany each, to show that reading goes on.
  xml += "</Numbers><Words><Item>a</Item><String>b</String></Words>"
         "<Points><Item><X>1</X></Item><Item><X>oops</X><Y>2</Y></Item></Points>"
         "<Children><Item Type=\"TTestChild\"><Value>1</Value></Item>"
         "<Item Type=\"TNoSuchClass\"/><Item Type=\"TTestChild\"><Value>3</Value></Item>"
         "</Children></Obj></Settings>";
  TLoaded loaded(xml);
  TTestAll read;
  // The old elements must be gone afterwards; 27 elements would mean that reading appends.
  read.fNumbers = {100, 200};
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  ASSERT_EQ(read.fNumbers.size(), 25u);
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(read.fNumbers[i], i * 3);
  EXPECT_EQ(read.fWords, (std::vector<std::string>{"a", "b"})); // any child name
  ASSERT_EQ(read.fPoints.size(), 2u); // a record field that does not convert keeps its default
  EXPECT_EQ(read.fPoints[1], (TTestPoint{0, 2, ""}));
  ASSERT_EQ(read.fChildren.size(), 2u); // the item of an unknown class is left out
  EXPECT_EQ(read.fChildren[1]->fValue, 3);
  // The one error comes from "oops". The item with the unknown class is left out without a report
  // to the conversion event.
  EXPECT_EQ(loaded.Errors.size(), 1u);

  // An empty section empties the array; a missing one keeps it.
  TLoaded empty("<Settings><Obj><Numbers/></Obj></Settings>");
  // The object still holds 25 numbers and two words from the first read. The section present but
  // empty clears the numbers, and the words stay because the text has no such section.
  ReadPublishedProperties(read, empty.Storage, "Obj");
  EXPECT_TRUE(read.fNumbers.empty());
  EXPECT_EQ(read.fWords.size(), 2u);
}

TEST_F(RttiTest, AValueThatDoesNotConvertKeepsTheCurrentValueAndIsReported) {
  // Each bad text fails in its own way: a word, a number with several commas, no Boolean word, no
  // GUID and a sign without digits. The good Text at the end must be read in spite of them.
  TLoaded loaded("<Settings><Obj><Int>twelve</Int><Float>1,2,3</Float><Flag>maybe</Flag>"
                 "<Id>not a guid</Id><Huge>-</Huge><Text>read anyway</Text></Obj></Settings>");
  TTestAll read;
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fInt, 1);
  EXPECT_EQ(read.fFloat, 0.5);
  EXPECT_FALSE(read.fFlag);
  EXPECT_TRUE(read.fId.IsEmpty());
  EXPECT_EQ(read.fHuge, 0u);
  EXPECT_EQ(read.fText, "read anyway");
  std::vector<std::string> names;
  for (const std::string& error : loaded.Errors)
    names.push_back(error.substr(0, error.find(':')));
  // The names come in the order in which the class declares its properties, not in that of the
  // file, where Float stands before Flag and Id before Huge.
  EXPECT_EQ(names, (std::vector<std::string>{"Int", "Flag", "Float", "Huge", "Id"}));
}

TEST_F(RttiTest, EncryptedValueIsNeverInClearAndReadsBack) {
  TTestAll object;
  object.fSecret = "pässwörd";
  const std::string xml = WriteToText(object);
  // Searches the whole document and not just the element, so the clear text must not turn up
  // anywhere in it.
  EXPECT_EQ(xml.find("pässwörd"), std::string::npos);
  pugi::xml_document document;
  std::string stored = Element(document, xml, "Settings/Obj").child("Secret").text().get();
  EXPECT_TRUE(stored.starts_with("nv1:")) << stored;

  TLoaded loaded(xml);
  TTestAll read;
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fSecret, "pässwörd");
}

TEST_F(RttiTest, OldScrambledSecretIsReadAndSavedAgainInTheNewForm) {
  // The key must be the one given to the encrypt attribute of Secret in the class info of
  // TTestAll, otherwise the old text would not be read back.
  const std::string old = detail::ScrambleToHex("legacy secret", 0x4A21);
  TXMLOptionsReaderWriter storage("Settings");
  storage.LoadFromString("<Settings><Obj><Secret>" + old + "</Secret></Obj></Settings>");
  TTestAll read;
  ReadPublishedProperties(read, storage, "Obj");
  EXPECT_EQ(read.fSecret, "legacy secret");

  // The value has not changed since it was read, yet it is written anew, because the stored text
  // is still in the old form. An unchanged secret that is already in the new form keeps its text.
  WritePublishedProperties(read, storage, "Obj");
  pugi::xml_document document;
  std::string stored =
      Element(document, storage.SaveToString(), "Settings/Obj").child("Secret").text().get();
  EXPECT_TRUE(stored.starts_with("nv1:")) << stored;
  EXPECT_NE(stored, old);
}

TEST_F(RttiTest, SecretThatCannotBeOpenedKeepsTheValueAndIsReported) {
  TTestAll object;
  object.fSecret = "right";
  std::string xml = WriteToText(object);
  const size_t at = xml.find("nv1:");
  ASSERT_NE(at, std::string::npos);
  // Index 10 lies behind the four characters of the prefix. A '0' becomes '1' and anything else
  // becomes '0', so the character is certain to differ.
  xml[at + 10] = xml[at + 10] == '0' ? '1' : '0'; // altered nonce
  TLoaded loaded(xml);
  TTestAll read;
  // A value other than the default, to tell keeping the current value from clearing it.
  read.fSecret = "kept";
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fSecret, "kept");
  ASSERT_EQ(loaded.Errors.size(), 1u);
  EXPECT_TRUE(loaded.Errors[0].starts_with("Secret:")) << loaded.Errors[0];

  // Saving without a value of its own does not replace the stored secret.
  auto storedSecret = [&] {
    pugi::xml_document document;
    return std::string(Element(document, loaded.Storage.SaveToString(), "Settings/Obj")
                           .child("Secret")
                           .text()
                           .get());
  };
  const std::string altered = storedSecret();
  TTestAll empty;
  WritePublishedProperties(empty, loaded.Storage, "Obj");
  // An empty value must not overwrite a stored text that could not be opened, or saving the
  // settings would destroy the secret for good.
  EXPECT_EQ(storedSecret(), altered);
  // A value set anew is stored.
  empty.fSecret = "new";
  WritePublishedProperties(empty, loaded.Storage, "Obj");
  EXPECT_NE(storedSecret(), altered);
  // The element now holds a readable secret again, so the value "kept" from the failed read is
  // replaced.
  ReadPublishedProperties(read, loaded.Storage, "Obj");
  EXPECT_EQ(read.fSecret, "new");
}

TEST_F(RttiTest, UnchangedSecretKeepsItsStoredText) {
  TTestAll object;
  object.fSecret = "same";
  TXMLOptionsReaderWriter storage("Settings");
  WritePublishedProperties(object, storage, "Obj");
  const std::string first = storage.SaveToString();
  // The stored form contains a nonce, so encrypting again could change the text although the value
  // is the same. The write has to recognise the equal value and leave the element alone.
  WritePublishedProperties(object, storage, "Obj");
  EXPECT_EQ(storage.SaveToString(), first);
  object.fSecret = "other";
  WritePublishedProperties(object, storage, "Obj");
  EXPECT_NE(storage.SaveToString(), first);
}

TEST_F(RttiTest, NullObjectIsWrittenSoThatTheOldObjectDoesNotComeBack) {
  TTestAll object = FilledObject(fHome);
  TXMLOptionsReaderWriter storage("Settings");
  WritePublishedProperties(object, storage, "Obj");
  // The storage still holds the full element of the first write. If null were just skipped,
  // reading would create the old object again from its "Type".
  object.fOptionalChild = nullptr;
  WritePublishedProperties(object, storage, "Obj");
  TTestAll read;
  ReadPublishedProperties(read, storage, "Obj");
  EXPECT_EQ(read.fOptionalChild, nullptr);
}

TEST_F(RttiTest, AssignPropertiesCopiesDeepAndRaisesWhenNothingMatches) {
  const TTestAll source = FilledObject(fHome);
  TTestAll copy;
  // Remembers which object the copy held, so the test can tell being filled from being replaced.
  // Comparing shared pointers compares identity, not content.
  auto heldBefore = copy.fChild;
  AssignProperties(copy, source, true);
  EXPECT_EQ(copy.fInt, source.fInt);
  EXPECT_EQ(copy.fPoint, source.fPoint);
  EXPECT_EQ(copy.fColours, source.fColours);
  EXPECT_EQ(copy.fChild, heldBefore); // copied into, not replaced
  EXPECT_EQ(copy.fChild->fName, "held");
  EXPECT_EQ(*copy.fCounts, *source.fCounts);
  // The contents are equal but the objects differ, so a later change in one dictionary does not
  // reach the other.
  EXPECT_NE(copy.fCounts, source.fCounts);
  ASSERT_EQ(copy.fChildren.size(), 2u); // array elements are copies
  EXPECT_NE(copy.fChildren[0], source.fChildren[0]);
  EXPECT_EQ(copy.fChildren[0]->fName, "first");
  // The element copies keep their dynamic class; a copy made by the declared element type would
  // have lost fExtra.
  EXPECT_NE(std::dynamic_pointer_cast<TTestDerivedChild>(copy.fChildren[1]), nullptr);

  TTestUnrelated unrelated;
  try {
    AssignProperties(unrelated, source, true);
    // FAIL records the failure and returns from the test. It throws nothing, so the handler below
    // cannot swallow it.
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_NE(std::string(e.what()).find("Passed source did not match any properties of this "
                                         "object."),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find("TTestAll"), std::string::npos);
  }
  // The last argument decides whether a source without a single matching property raises an
  // exception or is passed over in silence.
  EXPECT_NO_THROW(AssignProperties(unrelated, source, false));
}

TEST_F(RttiTest, SetPropertyValueFromTextByKindAndPath) {
  const auto settings = GetFormatSettings();
  const TDateTime moment = EncodeDateTime(2024, 3, 5, 14, 7, 9);
  // The text is built with the formats of the current locale, so the test does not depend on the
  // machine's settings for dates and times.
  const std::string momentText =
      FormatDateTime(settings->ShortDateFormat + " " + settings->LongTimeFormat, moment, *settings);

  TTestAll object;
  // The lower-case name finds the property "Int", so property names are matched without regard to
  // case.
  SetPropertyValueFromText(object, "int", "42");
  SetPropertyValueFromText(object, "Colour", "tcYellow");
  // Identifiers and not ordinals are used here, and a space after the comma is allowed. tcGreen
  // and tcBlue are bits 1 and 2, hence 0b0110 below.
  SetPropertyValueFromText(object, "Colours", "[tcGreen, tcBlue]");
  SetPropertyValueFromText(object, "Flag", "true");
  SetPropertyValueFromText(object, "Float", "2.5");
  SetPropertyValueFromText(object, "Moment", momentText);
  SetPropertyValueFromText(object, "Text", "12:30"); // strings stay text
  SetPropertyValueFromText(object, "Id", "{0D152F90-A31E-4091-AD70-7D027A7CBB81}");
  SetPropertyValueFromText(object, "Hidden", "8"); // public properties can be set
  // The part before the backslash names a held object, and the rest is looked up as a property of
  // that object.
  SetPropertyValueFromText(object, "Child\\Name", "via path");
  EXPECT_EQ(object.fInt, 42);
  EXPECT_EQ(object.fColour, TTestColour::tcYellow);
  EXPECT_EQ(object.fColours.Bits(), 0b0110u);
  EXPECT_TRUE(object.fFlag);
  EXPECT_EQ(object.fFloat, 2.5);
  EXPECT_DOUBLE_EQ(object.fMoment, moment) << momentText;
  EXPECT_EQ(object.fText, "12:30");
  EXPECT_FALSE(object.fId.IsEmpty());
  EXPECT_EQ(object.fHidden, 8);
  EXPECT_EQ(object.fChild->fName, "via path");

  // A\B\C asks the object of A for a property named B\C.
  EXPECT_THROW(SetPropertyValueFromText(object, "Child\\Name\\X", "x"), EPropertyError);
  EXPECT_THROW(SetPropertyValueFromText(object, "NoSuch", "1"), EPropertyError);
  // Int is a number and holds no object to continue the path in, so this counts as a property
  // error and not as a conversion error.
  EXPECT_THROW(SetPropertyValueFromText(object, "Int\\Value", "1"), EPropertyError);
  EXPECT_THROW(SetPropertyValueFromText(object, "Int", "abc"), EPropertyConvertError);
  // The text is a valid number but exceeds the 32-bit range. It has to be refused, not cut down to
  // its lower bits.
  EXPECT_THROW(SetPropertyValueFromText(object, "Int", "99999999999"), EPropertyConvertError);
  EXPECT_THROW(SetPropertyValueFromText(object, "Colour", "tcPurple"), EPropertyConvertError);
  // The failed calls above must have left the earlier value in place.
  EXPECT_EQ(object.fInt, 42);
}

TEST_F(RttiTest, ClassOperationsReportMissingConstructorAndUnknownClass) {
  try {
    // The class info was built without Factory(), so there is nothing to create the object with.
    TRtti::CreateInstance(TTestNoFactory::StaticClassInfo());
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_STREQ(e.what(),
                 "RTTI type \"TTestNoFactory\" does not offer parameterless constructor.");
  }
  try {
    TRtti::CreateInstance("Unit.TNoSuchClass");
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    EXPECT_NE(std::string(e.what()).find("Could not find class type with the given name."),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find("pFullClassName"), std::string::npos);
  }
  // The class is registered as plain "TTestChild" and is still found with a unit name and a dot in
  // front.
  EXPECT_NE(std::dynamic_pointer_cast<TTestChild>(TRtti::CreateInstance("Settings.TTestChild")),
            nullptr);
  TTestAll object;
  // Reading an unknown property gives an empty value, whereas SetPropertyValueFromText raises an
  // exception for one.
  EXPECT_TRUE(TRtti::GetPropertyValue(object, "NoSuch").IsEmpty());
  EXPECT_TRUE(TRtti::PropertyIsBoolean(*TTestAll::StaticClassInfo().FindProperty("flag")));
  EXPECT_FALSE(TRtti::PropertyIsBoolean(*TTestAll::StaticClassInfo().FindProperty("Colour")));
  EXPECT_TRUE(HasPathAttribute(object, "Path"));
  EXPECT_FALSE(HasPathReadOnlyAttribute(object, "Path")); // exact class names
  EXPECT_TRUE(HasPathReadOnlyAttribute(object, "ReadOnlyPath"));
  EXPECT_TRUE(HasDeprecatedAttribute(object, "Retired"));
  ASSERT_NE(GetEncryptAttribute(object, "Secret"), nullptr);
  EXPECT_EQ(GetEncryptAttribute(object, "Secret")->Value(), 0x4A21u);
  EXPECT_EQ(GetAttributeValue(object, "Secret", "TVELLEncryptAttribute"), 0x4A21u);
  // An attribute the property does not have gives 0, so this result cannot be told from an
  // attribute whose value is 0.
  EXPECT_EQ(GetAttributeValue(object, "Secret", "TVELLValueAttribute"), 0u);
}

TEST_F(RttiTest, ObjectsToXMLTextAndBack) {
  TTestAll source = FilledObject(fHome);
  const std::string xml = TVELLXMLDomElement::GetXMLStringByObject(
      TObjectRef::From(std::make_shared<TTestAll>(source)), "MyObject");
  // The given name becomes the root element, and the text begins with it, without an XML
  // declaration in front.
  EXPECT_TRUE(xml.starts_with("<MyObject Type=\"TTestAll\">")) << xml;
  auto read = std::make_shared<TTestAll>();
  ASSERT_TRUE(TVELLXMLDomElement::GetObjectByXMLString(TObjectRef::From(read), xml));
  EXPECT_EQ(read->fText, source.fText);
  EXPECT_EQ(read->fSecret, source.fSecret);
  EXPECT_EQ(read->fOptionalChild->fValue, 5);
  // Broken XML is answered with false and not with an exception, which would fail the test here.
  EXPECT_FALSE(TVELLXMLDomElement::GetObjectByXMLString(TObjectRef::From(read), "<broken"));
}

TEST_F(RttiTest, DomWriterAndReaderKeepSimplePropertiesAndHeldObjects) {
  TTestAll source = FilledObject(fHome);
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("Root");
  // The path separator is the backslash, and the missing elements A and B are created below the
  // given node. The pugixml lookup after it uses slashes for the same path.
  TVELLXMLDomElement::WriteObject(source, root, "A\\B");
  pugi::xml_node node = document.first_element_by_path("Root/A/B");
  ASSERT_TRUE(node);
  EXPECT_STREQ(node.attribute("Type").value(), "TTestAll");
  EXPECT_STREQ(node.child("Flag").text().get(), "True");
  EXPECT_STREQ(node.child("Child").child("Name").text().get(), "held");

  TTestAll read;
  TVELLXMLDomElement::ReadObject(read, root, "A\\B");
  EXPECT_EQ(read.fInt, source.fInt);
  EXPECT_EQ(read.fCard, source.fCard);
  EXPECT_EQ(read.fColours, source.fColours);
  EXPECT_EQ(read.fText, source.fText);
  EXPECT_EQ(read.fBig, source.fBig);
  // Reaches the held object through the read-only property, as in the storage-based round trip:
  // the existing child is filled.
  EXPECT_EQ(read.fChild->fName, "held");
  TTestAll untouched;
  // A path that does not exist leaves the object as it was, so fInt still has its default of 1.
  TVELLXMLDomElement::ReadObject(untouched, root, "A\\Missing");
  EXPECT_EQ(untouched.fInt, 1);
}

} // namespace
} // namespace norvane
