// Tests of the filter pop-ups and the multi-filter row: one of files and
// folders always stays included, Enter applies and Escape cancels, several
// file groups may be selected; the row gives a date column an interval
// field with every interval, asks a combo box for its values on every drop
// down and a check list only until it has some, ignores the removal of a
// column without control, and reports text filters without dates.
#include "searchui/FilterPopups.h"

#include "searchui/IntervalPicker.h"
#include "searchui/MultiFilterPanel.h"
#include "ui/ComboBox.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/SpinEdit.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace norvane {
namespace {

TEST(FilterPopupsTest, OneOfFilesAndFoldersStaysIncluded) {
  TVellFilesFoldersDropdown popup;
  popup.IncludeFilesCheckbox()->setChecked(true);
  popup.IncludeFoldersCheckbox()->setChecked(false);
  popup.IncludeFilesCheckbox()->setChecked(false);
  EXPECT_TRUE(popup.IncludeFoldersCheckbox()->isChecked());
  popup.IncludeFoldersCheckbox()->setChecked(false);
  EXPECT_TRUE(popup.IncludeFilesCheckbox()->isChecked());
  // Both on is allowed.
  popup.IncludeFoldersCheckbox()->setChecked(true);
  EXPECT_TRUE(popup.IncludeFilesCheckbox()->isChecked());
}

TEST(FilterPopupsTest, EnterAppliesEscapeCancelsAndEveryHideIsReported) {
  TVellSizeFilter popup;
  int hidden = 0;
  popup.OnHide = [&](TVellFilterPopup&) { ++hidden; };
  popup.show();
  popup.CustomSearchMinSize()->SetValue(4096);
  QTest::keyClick(&popup, Qt::Key_Escape);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.ModalResult(), mrCancel);
  popup.show();
  EXPECT_EQ(popup.ModalResult(), mrNone);
  QTest::keyClick(&popup, Qt::Key_Return);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.ModalResult(), mrOk);
  EXPECT_EQ(hidden, 2);
}

TEST(FilterPopupsTest, SeveralFileGroupsAreSelectedAndEnterApplies) {
  TVellFileGroupsFilterDropdown popup;
  popup.FileGroups()->addItems({"Documents", "Pictures", "Videos"});
  popup.show();
  popup.FileGroups()->item(0)->setSelected(true);
  popup.FileGroups()->item(2)->setSelected(true);
  QTest::keyClick(popup.FileGroups(), Qt::Key_Return);
  EXPECT_FALSE(popup.isVisible());
  EXPECT_EQ(popup.ModalResult(), mrOk);
  EXPECT_EQ(popup.FileGroups()->selectedItems().size(), 2);
}

const TShellColumnId cLastModified{cMetaDataFormatId, 9};
const TShellColumnId cNameColumn{cMetaDataFormatId, 1};
const TShellColumnId cTypeColumn{cMetaDataFormatId, 4};

TEST(MultiFilterPanelTest, ADateColumnGetsAnIntervalFieldWithEveryInterval) {
  TMultiFilterPanel row;
  auto* picker =
      dynamic_cast<TVellIntervalPickerPanel*>(row.AddFilterPanel(cLastModified, {}, false));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->PredefinedIntervals(), TIntervalDefinitions::All());
  EXPECT_FALSE(picker->ShowCheckbox());
  EXPECT_EQ(row.GetFilterPanelFromIndex(0), picker);
  EXPECT_EQ(row.GetFilterPanelFromIndex(1), nullptr);
  EXPECT_FALSE(TMultiFilterPanel::IsDateColumn(cNameColumn));
}

TEST(MultiFilterPanelTest, ValuesAreAskedOnEveryDropDownOfAListAndOnceForACheckList) {
  TMultiFilterPanel row;
  int asked = 0;
  row.OnGetAvailableFilterValues = [&](const TShellColumnId&) {
    ++asked;
    return std::vector<std::string>{"a", "b"};
  };
  auto* box = dynamic_cast<QComboBox*>(row.AddFilterPanel(cNameColumn, {}, false));
  ASSERT_NE(box, nullptr);
  box->setEditText("keep");
  box->showPopup();
  box->hidePopup();
  box->showPopup();
  box->hidePopup();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(box->count(), 2);
  EXPECT_EQ(box->currentText().toStdString(), "keep");

  asked = 0;
  auto* list = dynamic_cast<TCheckListCombobox*>(row.AddFilterPanel(cTypeColumn, {}, true));
  ASSERT_NE(list, nullptr);
  list->DropDown();
  list->Popup()->close();
  list->DropDown();
  list->Popup()->close();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(list->Items().size(), 2u);
}

TEST(MultiFilterPanelTest, RemovingAndReportingFilters) {
  TMultiFilterPanel row;
  std::vector<std::tuple<TShellColumnId, std::string, int64_t, int64_t>> changes;
  row.OnFilterChanged = [&](const TShellColumnId& pColumn, const std::string& pText, int64_t pStart,
                            int64_t pEnd) { changes.emplace_back(pColumn, pText, pStart, pEnd); };
  auto* box = dynamic_cast<QComboBox*>(row.AddFilterPanel(cNameColumn, {"x", "y"}, false));
  ASSERT_NE(box, nullptr);
  row.RemoveFilterPanel(cTypeColumn); // no control: nothing
  EXPECT_EQ(row.GetFilterPanelFromIndex(0), box);
  box->setEditText("y");
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(std::get<0>(changes.back()), cNameColumn);
  EXPECT_EQ(std::get<1>(changes.back()), "y");
  EXPECT_EQ(std::get<2>(changes.back()), TMultiFilterPanel::cNoDate);
  EXPECT_EQ(std::get<3>(changes.back()), TMultiFilterPanel::cNoDate);

  auto* picker =
      dynamic_cast<TVellIntervalPickerPanel*>(row.AddFilterPanel(cLastModified, {}, false));
  ASSERT_NE(picker, nullptr);
  changes.clear();
  picker->Popup()->SetTimespan(TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::Today));
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(std::get<0>(changes.back()), cLastModified);
  EXPECT_EQ(std::get<1>(changes.back()), "Within the last 1 days");
  EXPECT_GT(std::get<2>(changes.back()), 0);

  row.RemoveFilterPanel(cNameColumn);
  EXPECT_EQ(row.GetFilterPanelFromIndex(0), picker);
  EXPECT_EQ(row.ColumnOf(box), cNameColumn); // detached, still owned by the row
}

// The controls are as wide as a list's columns, and a stretched column
// follows the list's width: a row that asked for the width of its controls
// would widen its window without end.
TEST(MultiFilterPanelTest, TheRowNeverWidensItsWindow) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* row = new TMultiFilterPanel(&window);
  layout->addWidget(row);
  row->AddFilterPanel(cNameColumn, {"x"}, false)->setFixedWidth(500);
  window.resize(300, 100);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.width(), 300);
  EXPECT_LE(row->width(), 300);
  EXPECT_GT(row->height(), 0);
}

} // namespace
} // namespace norvane
