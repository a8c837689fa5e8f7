// The update-check settings, the self-storing base class, and the registered
// objects and properties: their snapshots, matching, removal by mask, storage
// and the size scaling of controls.
#include "settings/SerializableObjects.h"

#include "platform/Exceptions.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/XmlHelpers.h"

#include <atomic>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <thread>

namespace norvane {
namespace {

/// A window-like object: a name and a few sizes.
class TTestWindow : public TVELLSerializableObject {
public:
  // Registered as a child of the base class's info. The names given to Field are the ones the
  // tests later use to look up properties, so renaming one here breaks those lookups.
  static const TClassInfo& StaticClassInfo() {
    using T = TTestWindow;
    // A function-local static is built once, on the first call, even with several threads calling.
    // The order of the chain matters: Attribute applies to the Field before it, so only Old is
    // marked deprecated, and a field inserted between the two would take over the mark.
    static const TClassInfo info =
        TClassBuilder<T>("TTestWindow", &TVELLSerializableObject::StaticClassInfo())
            .Factory()
            .Field("Caption", &T::fCaption)
            .Field("Width", &T::fWidth)
            .Field("Height", &T::fHeight)
            .Field("Visible", &T::fVisible)
            .Field("Old", &T::fOld)
            .Attribute<TVELLDeprecatedAttribute>()
            .Build();
    return info;
  }
  const TClassInfo& GetClassInfo() const override { return StaticClassInfo(); }
  std::string GetObjectName() const override { return fName; }

  // The initial values below double as expected values: the tests compare against "Norvane", 800
  // and true after a reset, so changing one means changing those checks too.
  std::string fName = "MainWindow";
  std::string fCaption = "Norvane";
  int32_t fWidth = 800;
  int32_t fHeight = 600;
  bool fVisible = true;
  int32_t fOld = 0;
};

// Hands out shared ownership because registered entries do not keep their object alive; the caller
// has to hold the returned pointer for as long as an entry should find its window.
std::shared_ptr<TTestWindow> NewWindow(std::string pName = "MainWindow") {
  auto window = std::make_shared<TTestWindow>();
  window->fName = std::move(pName);
  return window;
}

TEST(SerializableObjectsTest, CheckForUpdateOptionsIsEmptyExactlyAtItsResetValues) {
  TCheckForUpdateOptions options;
  EXPECT_TRUE(options.IsEmpty());
  EXPECT_EQ(options.GetLatestOnlineVersion(), -1.0);
  EXPECT_EQ(options.GetLastAutomaticCheckForUpdate(), 0.0);
  EXPECT_TRUE(options.GetCheckForUpdatesAutomatically());
  // Each round starts from the reset values and changes a single setting, so a field that IsEmpty
  // forgot to compare would show up by its number.
  for (int changed = 0; changed < 3; ++changed) {
    options.Reset();
    if (changed == 0)
      options.SetLatestOnlineVersion(3.1);
    if (changed == 1)
      options.SetLastAutomaticCheckForUpdate(45000.5);
    if (changed == 2)
      options.SetCheckForUpdatesAutomatically(false);
    EXPECT_FALSE(options.IsEmpty()) << changed;
  }
  options.Reset();
  EXPECT_TRUE(options.IsEmpty());
}

TEST(SerializableObjectsTest, CheckForUpdateOptionsRoundTripThroughItsSection) {
  // Makes the class known by name, which CreateInstance below depends on. Several tests call this
  // in the same process, so repeated registration has to be harmless.
  RegisterSerializableObjectClasses();
  TCheckForUpdateOptions options;
  // 4.25 and 45001.75 are exact in binary, so the exact comparisons after the trip through text
  // need no tolerance.
  options.SetLatestOnlineVersion(4.25);
  options.SetLastAutomaticCheckForUpdate(45001.75);
  options.SetCheckForUpdatesAutomatically(false);
  TXMLOptionsReaderWriter storage("GlobalOptions");
  options.WriteProperties(storage, "CheckForUpdateOptions");

  pugi::xml_document document;
  const std::string xml = storage.SaveToString();
  document.load_string(xml.c_str());
  // pugixml returns a null node when the path is missing, and a null node yields empty text, so a
  // wrong layout fails the checks below instead of crashing.
  pugi::xml_node section = document.first_element_by_path("GlobalOptions/CheckForUpdateOptions");
  EXPECT_STREQ(section.attribute("Type").value(), "TCheckForUpdateOptions");
  EXPECT_STREQ(section.child("CheckForUpdatesAutomatically").text().get(), "False");

  // Created from its "Type" as the settings component reads it.
  auto created = std::dynamic_pointer_cast<TCheckForUpdateOptions>(
      TRtti::CreateInstance("TCheckForUpdateOptions"));
  ASSERT_NE(created, nullptr);
  // Proves the new instance starts at its reset values, so whatever the checks below find can only
  // have come from the storage.
  EXPECT_TRUE(created->IsEmpty());
  ASSERT_TRUE(created->ReadProperties(storage, "CheckForUpdateOptions"));
  EXPECT_EQ(created->GetLatestOnlineVersion(), 4.25);
  EXPECT_EQ(created->GetLastAutomaticCheckForUpdate(), 45001.75);
  EXPECT_FALSE(created->GetCheckForUpdatesAutomatically());
  // A section that is absent is reported as false, not raised as an error.
  EXPECT_FALSE(created->ReadProperties(storage, "Missing"));
}

// The service's address and the setup signing key are settings: by default
// the maker's service and release key, neither written; changed, both round
// trip, and a file written before them reads as the defaults.
TEST(SerializableObjectsTest, UpdateServiceAndSigningKeyDefaultToTheMakersAndRoundTrip) {
  RegisterSerializableObjectClasses();
  TCheckForUpdateOptions defaults;
  EXPECT_EQ(defaults.GetUpdateServiceURL(), "");
  EXPECT_EQ(defaults.GetSetupSigningKey(), TCheckForUpdateOptions::cReleaseSigningKey);
  TXMLOptionsReaderWriter plain("GlobalOptions");
  defaults.WriteProperties(plain, "CheckForUpdateOptions");
  EXPECT_EQ(plain.SaveToString().find("SetupSigningKey"), std::string::npos);
  EXPECT_EQ(plain.SaveToString().find("UpdateServiceURL"), std::string::npos);
  TCheckForUpdateOptions fromPlain;
  // Reading succeeds although the section holds neither setting; the missing elements leave the
  // values at their defaults.
  ASSERT_TRUE(fromPlain.ReadProperties(plain, "CheckForUpdateOptions"));
  EXPECT_EQ(fromPlain.GetSetupSigningKey(), TCheckForUpdateOptions::cReleaseSigningKey);

  TCheckForUpdateOptions options;
  // Both values only need to differ from the defaults, so that they are written at all.
  options.SetUpdateServiceURL("https://updates.example.org/norvane");
  options.SetSetupSigningKey(std::string(64, 'a'));
  EXPECT_FALSE(options.IsEmpty());
  TXMLOptionsReaderWriter storage("GlobalOptions");
  options.WriteProperties(storage, "CheckForUpdateOptions");
  TCheckForUpdateOptions read;
  ASSERT_TRUE(read.ReadProperties(storage, "CheckForUpdateOptions"));
  EXPECT_EQ(read.GetUpdateServiceURL(), "https://updates.example.org/norvane");
  EXPECT_EQ(read.GetSetupSigningKey(), std::string(64, 'a'));
  // Reset has to cover these two settings as well, or IsEmpty would stay false.
  read.Reset();
  EXPECT_TRUE(read.IsEmpty());
}

TEST(SerializableObjectsTest, OnlineVersionTextKeepsPartsOfTenAndOldNumbersStillRead) {
  RegisterSerializableObjectClasses();
  // An old file: the number alone.
  TCheckForUpdateOptions old;
  // 4.31 splits into 4 + 3/10 + 1/100, hence 4.3.1. With no text set, the version is derived from
  // the number alone.
  old.SetLatestOnlineVersion(4.31);
  EXPECT_EQ(old.LatestOnlineVersion().ToString(), "4.3.1");
  // 4.3.10 as a number is 4.4 (4 + 3/10 + 10/100): the text keeps it apart.
  TCheckForUpdateOptions options;
  options.SetLatestOnlineVersionText("4.3.10");
  // Setting the number after the text must not discard the text; both are stored, and the text
  // decides when the version is read back.
  options.SetLatestOnlineVersion(TVersion::Create(4, 3, 10, 0).ToNumber());
  EXPECT_FALSE(options.IsEmpty());
  TXMLOptionsReaderWriter storage("GlobalOptions");
  options.WriteProperties(storage, "CheckForUpdateOptions");
  TCheckForUpdateOptions read;
  ASSERT_TRUE(read.ReadProperties(storage, "CheckForUpdateOptions"));
  EXPECT_EQ(read.LatestOnlineVersion().ToString(), "4.3.10");
  // Taken from the number 4.4 the version would be equal to 4.4.0 and this would fail; with the
  // text, 4.3.10 sorts below it.
  EXPECT_LT(read.LatestOnlineVersion(), TVersion::Create(4, 4, 0, 0));
  // Without a text nothing new is written.
  TXMLOptionsReaderWriter plain("GlobalOptions");
  old.WriteProperties(plain, "CheckForUpdateOptions");
  EXPECT_EQ(plain.SaveToString().find("LatestOnlineVersionText"), std::string::npos);
}

TEST(RegisteredObjectsTest, SnapshotIsTheObjectsElementAndResetRestoresIt) {
  auto window = NewWindow();
  TRegisteredObjectList list;
  ASSERT_TRUE(list.Add("MainWindow", TObjectRef::From(window)));
  // The snapshot is taken inside Add, so the changes made below come too late to affect it. Using
  // at() makes an empty list throw instead of reading out of range.
  const std::string snapshot = list.Entries().at(0).DefaultValue;
  EXPECT_TRUE(snapshot.starts_with("<MainWindow Type=\"TTestWindow\">")) << snapshot;

  window->fCaption = "changed";
  window->fWidth = 1;
  list.ResetToDefaultValues();
  EXPECT_EQ(window->fCaption, "Norvane");
  EXPECT_EQ(window->fWidth, 800);
}

TEST(RegisteredObjectsTest, SameIdentifierInOtherCaseKeepsOneEntryAndTheFirstSnapshot) {
  auto window = NewWindow();
  TRegisteredObjectList list;
  ASSERT_TRUE(list.Add("Main", TObjectRef::From(window)));
  window->fCaption = "second state";
  // A duplicate is the same object under an identifier that differs at most in case. It is refused
  // without a new snapshot, which is why the reset below brings back "Norvane" and not "second
  // state".
  EXPECT_FALSE(list.Add("MAIN", TObjectRef::From(window)));
  EXPECT_FALSE(list.Add(TRegisteredObjectValue("main", TObjectRef::From(window))));
  EXPECT_EQ(list.Count(), 1u);
  list.ResetToDefaultValues();
  EXPECT_EQ(window->fCaption, "Norvane");

  // Another object under the same identifier is an entry of its own.
  auto other = NewWindow("Other");
  EXPECT_TRUE(list.Add("Main", TObjectRef::From(other)));
  EXPECT_EQ(list.Count(), 2u);
  // An empty reference is refused, as there is no object to take a snapshot of.
  EXPECT_FALSE(list.Add("Nothing", TObjectRef()));
}

TEST(RegisteredObjectsTest, RemoveTakesAFileMaskAndOptionallyOneObject) {
  auto a = NewWindow("A");
  auto b = NewWindow("B");
  TRegisteredObjectList list;
  list.Add("Dialog.Find", TObjectRef::From(a));
  list.Add("Dialog.Replace", TObjectRef::From(b));
  list.Add("dialog.Options", TObjectRef::From(b));
  list.Add("Main", TObjectRef::From(a));
  // The mask ignores case and matches three entries, but the object narrows them to the two that
  // hold b: Dialog.Replace and dialog.Options. Dialog.Find and Main, both holding a, remain.
  EXPECT_EQ(list.Remove("DIALOG.*", TObjectRef::From(b)), 2u);
  EXPECT_EQ(list.Count(), 2u);
  // Without an object argument the mask alone decides; the question mark stands for the single
  // letter "i".
  EXPECT_EQ(list.Remove("Dialog.F?nd"), 1u);
  EXPECT_EQ(list.Remove("Nothing*"), 0u);
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.Entries()[0].Identifier, "Main");
}

TEST(RegisteredObjectsTest, GetRegisteredObjectComparesTheIdentifierExactly) {
  auto window = NewWindow();
  TRegisteredObjectList list;
  list.Add("MainWindow", TObjectRef::From(window));
  EXPECT_TRUE(list.GetRegisteredObject("MainWindow").SameObject(TObjectRef::From(window)));
  // Unlike Add and Remove, the lookup respects case, and the next check shows that a leading part
  // of an identifier is not enough either.
  EXPECT_FALSE(list.GetRegisteredObject("mainwindow"));
  EXPECT_FALSE(list.GetRegisteredObject("Main"));
}

TEST(RegisteredObjectsTest, EntriesDoNotKeepTheirObjectsAlive) {
  TRegisteredObjectList list;
  std::weak_ptr<TTestWindow> watched;
  {
    auto window = NewWindow();
    watched = window;
    list.Add("MainWindow", TObjectRef::From(window));
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(list.GetRegisteredObject("MainWindow"));
  // The entry stays in the list after its object is gone; resetting it just reports false.
  EXPECT_FALSE(list.Entries()[0].ResetToDefaultValue());
  // A new object at the same place is not the old entry's object.
  auto window = NewWindow();
  EXPECT_TRUE(list.Add("MainWindow", TObjectRef::From(window)));
}

TEST(RegisteredObjectsTest, ConcurrentAddAndRemoveKeepEveryEntryOnce) {
  // The windows are created before the threads start and outlive them; the threads only read this
  // vector, so it needs no lock.
  std::vector<std::shared_ptr<TTestWindow>> windows;
  for (int i = 0; i < 8; ++i)
    windows.push_back(NewWindow("W" + std::to_string(i)));
  TRegisteredObjectList list;
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  // The index t is copied because the loop changes it while threads are already running; the rest
  // is shared by reference.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        for (int i = 0; i < 8; ++i) {
          if (list.Add("Window" + std::to_string(i), TObjectRef::From(windows[i])))
            ++added;
          (void)list.Entries();
          // Only the first thread removes, in rounds 4, 9, 14 and 19. That lets later Adds of the
          // same identifier succeed again while the other threads keep adding.
          if (t == 0 && round % 5 == 4)
            list.Remove("Window" + std::to_string(i));
        }
    });
  for (std::thread& thread : threads)
    thread.join();
  std::vector<std::string> identifiers;
  for (const TRegisteredObjectValue& entry : list.Entries())
    identifiers.push_back(entry.Identifier);
  // Sorting puts equal identifiers side by side, so adjacent_find finds any duplicate. The list
  // itself may lack some windows, depending on how the last removals fell.
  std::sort(identifiers.begin(), identifiers.end());
  EXPECT_EQ(std::adjacent_find(identifiers.begin(), identifiers.end()), identifiers.end());
  // The first Add of each of the 8 windows must succeed; how many more do depends on timing, so
  // only the lower bound is fixed.
  EXPECT_GE(added.load(), 8);
}

TEST(RegisteredPropertiesTest, MissingPropertyRaisesAndNothingIsAdded) {
  auto window = NewWindow();
  TRegisteredPropertyList list;
  try {
    list.Add("MainWindow.Colour", window, "Colour");
    FAIL() << "no exception";
  } catch (const EInvalidArgumentValue& e) {
    // The whole message is compared character by character, so its wording and this literal have
    // to change together.
    EXPECT_STREQ(e.what(), "Property MainWindow.Colour not found. Please make sure that the "
                           "property is published or inlcuded in RTTI information.");
  }
  EXPECT_EQ(list.Count(), 0u);
}

TEST(RegisteredPropertiesTest, PropertyIsWrittenUnderItsIdentifierReadBackAndReset) {
  auto window = NewWindow();
  TRegisteredPropertyList list;
  // The property name is given in lower case on purpose: the lookup ignores case and still finds
  // Caption.
  list.Add("MainWindow.Caption", window, "caption");
  list.Add("MainWindow.Visible", window, "Visible");
  list.Add("MAINWINDOW.CAPTION", window, "Caption"); // equal: not added again
  list.Add("MainWindow.Old", window, "Old");
  ASSERT_EQ(list.Count(), 3u);

  TXMLOptionsReaderWriter storage("GlobalOptions");
  // Puts an element for the deprecated property in place first, so that its absence later proves a
  // deletion and not merely a skipped write.
  storage.LoadFromString("<GlobalOptions><MainWindow.Old>4</MainWindow.Old></GlobalOptions>");
  window->fCaption = "saved caption";
  window->fVisible = false;
  for (const TRegisteredPropertyValue& entry : list.Entries())
    entry.Write(storage);
  pugi::xml_document document;
  const std::string xml = storage.SaveToString();
  document.load_string(xml.c_str());
  pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.child("MainWindow.Caption").text().get(), "saved caption");
  EXPECT_STREQ(root.child("MainWindow.Visible").text().get(), "False");
  EXPECT_FALSE(root.child("MainWindow.Old")); // retired: deleted instead of written

  // Back to the registered values first, so the reads that follow visibly bring the saved ones in
  // from the storage.
  list.ResetToDefaultValues();
  EXPECT_EQ(window->fCaption, "Norvane");
  EXPECT_TRUE(window->fVisible);
  for (const TRegisteredPropertyValue& entry : list.Entries())
    entry.Read(storage);
  EXPECT_EQ(window->fCaption, "saved caption");
  EXPECT_FALSE(window->fVisible);

  EXPECT_EQ(list.Remove("mainwindow.*", window.get()), 3u);
}

TEST(RegisteredPropertiesTest, ControlSizesAreStoredAt96PixelsPerInch) {
  auto window = NewWindow();
  // Reports 192 pixels per inch for this window and no value for other objects. The lambda holds a
  // plain pointer and compares addresses only, so it does not extend the window's life.
  SetControlPixelsPerInchSource([raw = window.get()](const IRttiObject& pObject) {
    return &pObject == raw ? std::optional<int>(192) : std::nullopt;
  });
  TRegisteredPropertyValue width("MainWindow.Width", window, "Width");
  TRegisteredPropertyValue caption("MainWindow.Caption", window, "Caption");
  TXMLOptionsReaderWriter storage("GlobalOptions");
  width.Write(storage);
  caption.Write(storage);
  pugi::xml_document document;
  const std::string xml = storage.SaveToString();
  document.load_string(xml.c_str());
  // 800 at 192 pixels per inch becomes 800 * 96 / 192 = 400.
  EXPECT_STREQ(document.document_element().child("MainWindow.Width").text().get(), "400");

  // A value that neither scaling could produce, so the 800 below must come from reading 400 and
  // multiplying by 192 / 96.
  window->fWidth = 10;
  ASSERT_TRUE(width.Read(storage));
  EXPECT_EQ(window->fWidth, 800);

  // The source is shared by all entries and would outlast this test, so it is removed here.
  // Without one, sizes are written as they are, and the second write replaces the 400 with 800.
  SetControlPixelsPerInchSource(nullptr);
  width.Write(storage);
  const std::string unscaled = storage.SaveToString();
  document.load_string(unscaled.c_str());
  EXPECT_STREQ(document.document_element().child("MainWindow.Width").text().get(), "800");
}

TEST(RegisteredPropertiesTest, MissingElementLeavesThePropertyAndAGoneObjectIsSkipped) {
  auto window = NewWindow();
  TRegisteredPropertyValue entry("MainWindow.Width", window, "Width");
  TXMLOptionsReaderWriter storage("GlobalOptions");
  storage.LoadFromString("<GlobalOptions/>");
  // A missing element returns false and keeps the current value; it does not fall back to zero.
  EXPECT_FALSE(entry.Read(storage));
  EXPECT_EQ(window->fWidth, 800);
  // Drops the last owner. From here on, reading reports false, while writing and resetting do
  // nothing that throws.
  window.reset();
  EXPECT_FALSE(entry.Read(storage));
  EXPECT_NO_THROW(entry.Write(storage));
  EXPECT_NO_THROW(entry.ResetToDefaultValue());
}

} // namespace
} // namespace norvane
