// The filter pop-ups of the search box for screenshots, each shown on its
// own: the date-interval picker (--picker, --picker-manual), the input help
// (--composer; --composer-help with the balloon of a help button open), the size, files/folders and
// file-group pop-ups (--size,
// --filesfolders, --filegroups) and the multi-filter row (--multifilter).
#include "searchui/BalloonHelpButton.h"
#include "searchui/FilterPopups.h"
#include "searchui/IntervalPicker.h"
#include "searchui/MultiFilterPanel.h"
#include "searchui/QueryComposer.h"
#include "ui/ControlsCommon.h"
#include "ui/SpinEdit.h"
#include "ui/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstring>

namespace norvane {

// Builds one widget chosen by the whole text of pWhich and leaves it in shown, which the common
// tail turns into a window and runs. Main.cpp tests just the start of the picker and composer
// arguments, so "--picker-x" arrives here, matches no branch and ends with exit code 2 before an
// event loop starts.
int RunFiltersDemo(std::string_view pWhich) {
  QWidget* shown = nullptr;
  if (pWhich == "--picker" || pWhich == "--picker-manual") {
    auto* picker = new TVellIntervalPickerPopup();
    picker->SetPredefinedIntervals({TIntervalDefinition::ThisWeek, TIntervalDefinition::ThisMonth,
                                    TIntervalDefinition::ThisYear, TIntervalDefinition::LastYear,
                                    TIntervalDefinition::CustomTimeSince,
                                    TIntervalDefinition::CustomInterval});
    picker->SetShowButtons(true);
    picker->SetShowTimePickers(pWhich == "--picker-manual");
    picker->SetMinDate(kUnixDateDelta);
    // The manual picker starts on the custom interval, which is one of the intervals offered
    // above; the plain one starts on a timespan made from 3 and weeks.
    if (pWhich == "--picker-manual")
      picker->SetTimespan(
          TIntervalDefinitionHelper::GetTimespan(TIntervalDefinition::CustomInterval));
    else
      picker->SetTimespan(TTimespan::Create(0, 3, TDateValue::dvWeeks, true));
    shown = picker;
  } else if (pWhich == "--composer" || pWhich == "--composer-help") {
    auto* composer = new TVellQueryComposer();
    if (pWhich == "--composer-help")
      // The balloon of the extension's help button, once the form is shown.
      QTimer::singleShot(300, composer, [composer] {
        // Buttons are told apart by object name, so renaming "ExtensionHelpBtn" in the form would
        // leave the balloon closed without an error.
        for (TVellBalloonHelpButton* button : composer->HelpButtons())
          if (button->objectName() == "ExtensionHelpBtn")
            button->click();
      });
    composer->FileGroupsBox()->addItems({"Documents", "Office Documents", "Pictures", "Videos"});
    // A combo box that gets its first items makes item 0 current; -1 clears that, so no group is
    // preselected.
    composer->FileGroupsBox()->setCurrentIndex(-1);
    composer->FileNameEdit()->setText("report");
    composer->FileExtensionEdit()->setText("txt, pdf");
    composer->FileSizeCombobox()->setCurrentIndex(4);
    composer->FileContentEdit()->setText("annual budget");
    shown = composer;
  } else if (pWhich == "--size") {
    auto* size = new TVellSizeFilter();
    size->MinimumSizeCheckbox()->setChecked(true);
    // The limits are 16384 and 1073741824. Both products are computed as int, and twice the larger
    // one would already overflow 32 bits.
    size->CustomSearchMinSize()->SetValue(16 * 1024);
    size->CustomSearchMaxSize()->SetValue(1024 * 1024 * 1024);
    shown = size;
  } else if (pWhich == "--filesfolders") {
    auto* dropdown = new TVellFilesFoldersDropdown();
    dropdown->IncludeFilesCheckbox()->setChecked(true);
    shown = dropdown;
  } else if (pWhich == "--filegroups") {
    auto* groups = new TVellFileGroupsFilterDropdown();
    groups->FileGroups()->addItems({"Archives", "Audio", "Documents", "Executables",
                                    "Office Documents", "Pictures", "Videos"});
    // Rows count from zero in the list just added, so 2 is "Documents" and 5 is "Pictures". Before
    // addItems, item() would return null.
    groups->FileGroups()->item(2)->setSelected(true);
    groups->FileGroups()->item(5)->setSelected(true);
    shown = groups;
  } else if (pWhich == "--multifilter") {
    auto* window = new QWidget();
    auto* layout = new QVBoxLayout(window);
    auto* row = new TMultiFilterPanel(window);
    // The three fixed widths add up to 180 + 160 + 220 = 560, which leaves 80 of the window's 640
    // pixels for margins and spacing.
    row->AddFilterPanel({cMetaDataFormatId, 1}, {"a", "b"}, false)->setFixedWidth(180);
    row->AddFilterPanel({cMetaDataFormatId, 4}, {"Text", "PDF", "Image"}, true)->setFixedWidth(160);
    row->AddFilterPanel({cMetaDataFormatId, 9}, {}, false)->setFixedWidth(220);
    layout->addWidget(row);
    // The stretch takes the spare height and keeps the row at the top.
    layout->addStretch(1);
    window->resize(640, 80);
    shown = window;
  }
  if (!shown)
    return 2;
  // Shown as an ordinary window so that the screenshot finds it.
  shown->setWindowFlags(Qt::Window);
  shown->setWindowTitle(QStringLiteral("Norvane filters"));
  // Comes after setWindowFlags, because changing the flags of a visible widget hides it again.
  shown->show();
  return QApplication::exec();
}

} // namespace norvane
