/*
 * Shows a borderless input form and turns its fields into one line of search query text for a
 * linked edit field. A field change runs ControlChanged, which ticks the matching radio button or
 * check box and, with automatic update on, writes the result of BuildQueryText into the linked
 * edit at once. showEvent remembers the edit's text; hideEvent restores it on cancel, or else
 * applies the query, asking first if other text would be replaced. Set the modal result before
 * closing, because hideEvent decides by it. ApplyColours and SetHelpTexts find their widgets by
 * object name, so those names are part of the logic.
 */
#include "searchui/QueryComposer.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "platform/Locale.h"
#include "searchui/BalloonHelpButton.h"
#include "searchui/CustomStyleDropdown.h"
#include "settings/FileTypeGroups.h"
#include "ui/ControlsCommon.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace norvane {

namespace {

// Q and S are the border between widgets and query text: QString inside Qt, UTF-8 in std::string
// outside. The length is passed on, so the view needs no terminating zero.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}
std::string S(const QString& pText) {
  return pText.toUtf8().toStdString();
}

// Strips spaces only; tabs and other white space stay. A text made of nothing but spaces gives an
// empty string.
std::string TrimBlanks(std::string_view pText) {
  const size_t first = pText.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return {};
  const size_t last = pText.find_last_not_of(' ');
  return std::string(pText.substr(first, last - first + 1));
}

// Writes the date in the user's own short format, so the query text reads like a date the user
// would type.
std::string ShortDate(TDateTime pValue) {
  const auto settings = GetFormatSettings();
  return FormatDateTime(settings->ShortDateFormat, pValue, *settings);
}

/// The entry of a drop-down that its text selects; -1 when none.
int SelectedEntry(const QComboBox* pBox) {
  // Searches by text and not by the current index, because the boxes are editable and typed text
  // need not belong to the selected entry. MatchFixedString ignores case, so "today" finds the
  // entry "Today".
  return pBox->findText(pBox->currentText(), Qt::MatchFixedString);
}

} // namespace

// Creates the fields section by section, then the value tables, the default state and, after
// those, the signal connections. Help texts and colours come at the end because they look up
// widgets that have to exist by then.
TVellQueryComposer::TVellQueryComposer(QWidget* pOwner)
    : TVellAutoHideForm(pOwner, "QueryComposer") {
  SetHelpContext(12);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  // The form always takes the size its layout asks for, so a longer translation or a wider
  // drop-down resizes it and the user cannot.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Makes a section title. Its object name must end in HeaderPanel, or be QueryComposerPanel for
  // the title bar, because ApplyColours chooses the colours by it.
  const auto header = [&](const char* pText, const char* pName) {
    auto* label = new QLabel(Tr(pText), this);
    label->setObjectName(pName);
    label->setContentsMargins(ScaleToControlDpi(this, 8), ScaleToControlDpi(this, 4), 0,
                              ScaleToControlDpi(this, 4));
    // A child widget paints its palette's window colour only with this flag; without it the
    // colours from ApplyColours would not show.
    label->setAutoFillBackground(true);
    layout->addWidget(label);
    return label;
  };
  // The "not" boxes' column is as wide in every section, so that the fields
  // of all sections end at one edge.
  const int notColumn =
      std::max(ScaleToControlDpi(this, 40), QCheckBox(Tr("not")).sizeHint().width());
  // Makes a panel with its own grid and returns the grid. Widgets created with the form as parent
  // move to the panel once they are added to the grid, which leaves only headers and panels as
  // direct children of the form.
  const auto section = [&](const char* pName) {
    auto* panel = new QWidget(this);
    panel->setObjectName(pName);
    panel->setAutoFillBackground(true);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(ScaleToControlDpi(this, 8), ScaleToControlDpi(this, 6),
                             ScaleToControlDpi(this, 8), ScaleToControlDpi(this, 6));
    // The same columns in every section, so that the fields line up.
    grid->setColumnMinimumWidth(0, ScaleToControlDpi(this, 130));
    grid->setColumnMinimumWidth(1, ScaleToControlDpi(this, 24));
    grid->setColumnMinimumWidth(2, ScaleToControlDpi(this, 220));
    grid->setColumnMinimumWidth(3, notColumn);
    grid->setColumnStretch(2, 1);
    layout->addWidget(panel);
    return grid;
  };
  // A field's caption with its access key.
  const auto Caption = [this](const char* pText, QWidget* pBuddy) {
    auto* label = new QLabel(Tr(pText), this);
    // The buddy makes the caption's access key work: the letter after the ampersand moves the
    // focus to that field.
    label->setBuddy(pBuddy);
    return label;
  };
  // The help buttons: a balloon at their right, at most 50 characters a
  // line, one balloon open at a time.
  const auto help = [this](const char* pName) {
    auto* button = new TVellBalloonHelpButton(this);
    button->setObjectName(pName);
    button->SetBalloonHelpPosition(THintPosition::Right);
    button->SetBallonHelpMargin(6);
    button->SetBalloonHelpMaxWidth(50);
    // Runs before the pressed button acts and closes the balloons of all the others, but leaves
    // its own alone so that the button can handle it itself.
    button->BeforeOnClick = [this](TVellBalloonHelpButton& pSender) {
      for (TVellBalloonHelpButton* other : fHelpButtonGroup)
        if (other != &pSender)
          other->CloseBalloonHelp();
    };
    // The group serves three purposes: closing the other balloons, closing them all, and finding a
    // button by name in SetHelpTexts.
    fHelpButtonGroup.push_back(button);
    return button;
  };
  QLabel* title = header(TrNoop("Input help"), "QueryComposerPanel");
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() + 1);
  title->setFont(titleFont);
  {
    // A label can carry a layout of its own, so the help button sits over the title text at the
    // right edge.
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(0, 0, ScaleToControlDpi(this, 6), 0);
    row->addStretch(1);
    TVellBalloonHelpButton* titleHelp = help("QueryComposerHelpBtn");
    titleHelp->SetBalloonHelpDuration(60000);
    row->addWidget(titleHelp);
  }

  QLabel* fileNameHeader = header(TrNoop("File name"), "FileNameGroupHeaderPanel");
  // A left press on the title bar or the first header closes the balloons
  // and moves the borderless form as its caption would.
  for (QLabel* grip : {title, fileNameHeader}) {
    // Labels do nothing with a mouse drag themselves; eventFilter turns the presses and moves on
    // these two into a move of the form.
    grip->installEventFilter(this);
    fMoveGrips.push_back(grip);
  }
  QGridLayout* names = section("FileNamePanel");
  // Plain text and regular expression share one group, since BuildQueryText takes just one of them
  // as the name condition.
  auto* nameGroup = new TRadioButtonGroup(this);
  fFileNameRadioBtn = new TVellRadioButton(this);
  fFileNameRadioBtn->SetRadioGroup(nameGroup);
  fFileNameEdit = new QLineEdit(this);
  fFileNameNotCB = new QCheckBox(Tr("not"), this);
  names->addWidget(Caption(TrNoop("Co&ntains text:"), fFileNameEdit), 0, 0);
  names->addWidget(fFileNameRadioBtn, 0, 1);
  names->addWidget(fFileNameEdit, 0, 2);
  names->addWidget(fFileNameNotCB, 0, 3);
  names->addWidget(help("FileNameHelpBtn"), 0, 4);
  fFileNameRegExRadioBtn = new TVellRadioButton(this);
  fFileNameRegExRadioBtn->SetRadioGroup(nameGroup);
  fFileNameRegExEdit = new QLineEdit(this);
  fFileNameNotRegExCB = new QCheckBox(Tr("not"), this);
  names->addWidget(Caption(TrNoop("&Regular Expression:"), fFileNameRegExEdit), 1, 0);
  names->addWidget(fFileNameRegExRadioBtn, 1, 1);
  names->addWidget(fFileNameRegExEdit, 1, 2);
  names->addWidget(fFileNameNotRegExCB, 1, 3);
  names->addWidget(help("FileNameRegExHelpBtn"), 1, 4);

  header(TrNoop("File extension"), "FileExtensionGroupHeaderPanel");
  QGridLayout* extensions = section("FileExtensionPanel");
  auto* extensionGroup = new TRadioButtonGroup(this);
  fFileExtensionRadioBtn = new TVellRadioButton(this);
  fFileExtensionRadioBtn->SetRadioGroup(extensionGroup);
  fFileExtensionEdit = new QLineEdit(this);
  extensions->addWidget(Caption(TrNoop("E&xtension:"), fFileExtensionEdit), 0, 0);
  extensions->addWidget(fFileExtensionRadioBtn, 0, 1);
  extensions->addWidget(fFileExtensionEdit, 0, 2);
  extensions->addWidget(help("ExtensionHelpBtn"), 0, 4);
  fFileGroupsRadioBtn = new TVellRadioButton(this);
  fFileGroupsRadioBtn->SetRadioGroup(extensionGroup);
  fFileGroupsBox = new QComboBox(this);
  fFileGroupsBox->setEditable(true);
  fFileGroupsBox->setMaxVisibleItems(24);
  // Enter in an editable box would otherwise add the typed text as a new entry; the list should
  // hold only the groups given to UpdateFileTypes.
  fFileGroupsBox->setInsertPolicy(QComboBox::NoInsert);
  extensions->addWidget(Caption(TrNoop("&File group:"), fFileGroupsBox), 1, 0);
  extensions->addWidget(fFileGroupsRadioBtn, 1, 1);
  extensions->addWidget(fFileGroupsBox, 1, 2);
  extensions->addWidget(help("FileGroupsHelpBtn"), 1, 4);

  header(TrNoop("File Size"), "FileSizeHeaderPanel");
  QGridLayout* sizes = section("FileSizeGroupPanel");
  fFileSizeCheckBox = new QCheckBox(this);
  fFileSizeCombobox = new QComboBox(this);
  fFileSizeCombobox->setEditable(true);
  fFileSizeCombobox->setMaxVisibleItems(7);
  // NoInsert matters here beyond looks: an entry's position is used as the index into
  // fFileSizePair, and an inserted entry would shift or exceed it. The date box depends on the
  // same rule.
  fFileSizeCombobox->setInsertPolicy(QComboBox::NoInsert);
  sizes->addWidget(Caption(TrNoop("&Size:"), fFileSizeCombobox), 0, 0);
  sizes->addWidget(fFileSizeCheckBox, 0, 1);
  sizes->addWidget(fFileSizeCombobox, 0, 2);
  sizes->addWidget(help("FileSizeHelpBtn"), 0, 4);

  header(TrNoop("File Date"), "FileDateHeaderPanel");
  QGridLayout* dates = section("FileDateGroupPanel");
  fFileDateCheckBox = new QCheckBox(this);
  fFileDateCombobox = new QComboBox(this);
  fFileDateCombobox->setEditable(true);
  fFileDateCombobox->setMaxVisibleItems(8);
  fFileDateCombobox->setInsertPolicy(QComboBox::NoInsert);
  dates->addWidget(Caption(TrNoop("&Date modified:"), fFileDateCombobox), 0, 0);
  dates->addWidget(fFileDateCheckBox, 0, 1);
  dates->addWidget(fFileDateCombobox, 0, 2);
  dates->addWidget(help("FileDateHelpBtn"), 0, 4);

  header(TrNoop("File content"), "FileContentGroupHeaderPanel");
  QGridLayout* content = section("FileContentGroupPanel");
  fFileContentEdit = new QLineEdit(this);
  // The content field has neither caption nor "not" box, so it spans columns 0 to 3 and the help
  // button stays in line in column 4.
  content->addWidget(fFileContentEdit, 0, 0, 1, 4);
  content->addWidget(help("FileContentHelpBtn"), 0, 4);

  auto* buttonPanel = new QWidget(this);
  buttonPanel->setObjectName("ButtonPanel");
  buttonPanel->setAutoFillBackground(true);
  auto* buttons = new QHBoxLayout(buttonPanel);
  fResetBtn = new QPushButton(Tr("&Reset"), buttonPanel);
  fResetBtn->setToolTip(Tr("Clear all user input."));
  fOkBtn = new QPushButton(Tr("&Execute"), buttonPanel);
  fOkBtn->setToolTip(Tr("Apply the search query and close the input help."));
  fCancelBtn = new QPushButton(Tr("&Cancel"), buttonPanel);
  fCancelBtn->setToolTip(Tr("Discard the search query and close the input help."));
  buttons->addWidget(fResetBtn);
  buttons->addStretch(1);
  buttons->addWidget(fOkBtn);
  buttons->addWidget(fCancelBtn);
  layout->addWidget(buttonPanel);

  // Set before the signals are connected further down, so the defaults do not write a query into
  // the linked edit.
  fFileNameRadioBtn->setChecked(true);
  fFileExtensionRadioBtn->setChecked(true);

  // The drop-downs may take the focus without hiding the pop-up.
  for (QWidget* box :
       {static_cast<QWidget*>(fFileGroupsBox), static_cast<QWidget*>(fFileSizeCombobox),
        static_cast<QWidget*>(fFileDateCombobox)})
    FocussableControls().emplace_back(box);

  // Pairs a caption with the query text for it. The captions are only marked for translation here
  // and are translated when the box is filled, so the query side stays the same in every language.
  // Choosing "Small (16 KB - 1 MB)" gives size: 16KB - 1MB.
  fFileSizePair = {
      {TrNoop("Empty (0 Bytes)"), "0 Bytes"},
      {TrNoop("Tiny (0 - 16 KB)"), "< 16KB"},
      {TrNoop("Small (16 KB - 1 MB)"), "16KB - 1MB"},
      {TrNoop("Medium (1 - 128 MB)"), "1MB - 128MB"},
      {TrNoop("Large (128MB - 1GB)"), "128MB - 1GB"},
      {TrNoop("Huge (1 - 4GB)"), "1GB - 4GB"},
      {TrNoop("Gigantic (> 4GB)"), "> 4GB"},
  };
  // Stores the kind of interval and not its dates, since those depend on the day; PeriodText works
  // them out for each query.
  fFileDatePair = {
      {TrNoop("Today"), TIntervalDefinition::Today},
      {TrNoop("Yesterday"), TIntervalDefinition::Yesterday},
      {TrNoop("This week"), TIntervalDefinition::ThisWeek},
      {TrNoop("Last week"), TIntervalDefinition::LastWeek},
      {TrNoop("This month"), TIntervalDefinition::ThisMonth},
      {TrNoop("Last month"), TIntervalDefinition::LastMonth},
      {TrNoop("This year"), TIntervalDefinition::ThisYear},
      {TrNoop("Last year"), TIntervalDefinition::LastYear},
  };
  // The entries must be added in table order, with no sorting, because BuildQueryText uses the
  // entry's position as the table index.
  for (const auto& [text, value] : fFileSizePair)
    fFileSizeCombobox->addItem(Tr(text));
  for (const auto& [text, value] : fFileDatePair)
    fFileDateCombobox->addItem(Tr(text));
  // Qt selects the first entry when one is added to an empty box. Without this step the form would
  // start with a size and a date already chosen.
  fFileSizeCombobox->setCurrentIndex(-1);
  fFileDateCombobox->setCurrentIndex(-1);
  fFileGroupsBox->setCurrentIndex(-1);

  for (QLineEdit* edit : {fFileNameEdit, fFileNameRegExEdit, fFileExtensionEdit})
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { ControlChanged(edit); });
  // currentTextChanged covers both choosing an entry and typing, so one handler serves both.
  for (QComboBox* box : {fFileGroupsBox, fFileSizeCombobox, fFileDateCombobox})
    connect(box, &QComboBox::currentTextChanged, this, [this, box] { ControlChanged(box); });
  connect(fFileContentEdit, &QLineEdit::textChanged, this,
          [this] { ControlChanged(fFileContentEdit); });
  fFileExtensionRadioBtn->OnClick = [this](TVellRadioButton&) {
    fFileExtensionEdit->setFocus();
    ControlChanged(fFileExtensionRadioBtn);
  };
  // Choosing the group option with an empty box takes the first group, so that the option has a
  // value straight away. That selection already runs ControlChanged through the box; the call at
  // the end covers a box that had text before.
  fFileGroupsRadioBtn->OnClick = [this](TVellRadioButton&) {
    if (fFileGroupsBox->currentText().isEmpty() && fFileGroupsBox->count() > 0)
      fFileGroupsBox->setCurrentIndex(0);
    fFileGroupsBox->setFocus();
    ControlChanged(fFileGroupsRadioBtn);
  };
  // The result is set before close, because closing hides the form and hideEvent reads the result
  // to choose between applying and restoring.
  connect(fOkBtn, &QPushButton::clicked, this, [this] {
    SetModalResult(mrOk);
    close();
  });
  connect(fCancelBtn, &QPushButton::clicked, this, [this] {
    SetModalResult(mrCancel);
    close();
  });
  connect(fResetBtn, &QPushButton::clicked, this, [this] { ResetFields(); });
  // Needs the help buttons to be in fHelpButtonGroup already, as it looks them up there.
  SetHelpTexts();
  ApplyColours();
}

// Gives each help button its translated text, found by object name. A name here must equal the one
// passed to the help lambda in the constructor; a name without a button is skipped silently.
void TVellQueryComposer::SetHelpTexts() {
  // Paragraphs apart by an empty line; the title's second and third stay
  // together.
  const auto text = [](std::initializer_list<const char*> pParagraphs) {
    // Each paragraph is translated on its own and joined afterwards, so the blank lines are not
    // part of the strings to translate.
    QStringList parts;
    for (const char* paragraph : pParagraphs)
      parts << Q(Translate(paragraph));
    return parts.join(QStringLiteral("\n\n"));
  };
  const auto set = [this](const char* pName, const QString& pText) {
    for (TVellBalloonHelpButton* button : fHelpButtonGroup)
      if (button->objectName() == QLatin1String(pName))
        button->SetBalloonHelpText(pText);
  };
  set("QueryComposerHelpBtn",
      Q(Translate("This dialog helps you to formulate your search query and brings you closer to "
                  "the possibilities of the search.")) +
          QStringLiteral("\n\n") +
          Q(Translate("You can search for file names, file groups or file content. All search "
                      "options can be combined as desired.")) +
          QStringLiteral("\n") +
          Q(Translate("Simply fill in the required fields and the input help will automatically "
                      "insert the corresponding search query into the search field.")) +
          QStringLiteral("\n\n") +
          text({TrNoop(
                    "To further refine the search, you can simply adjust it yourself in the search "
                    "field if necessary."),
                TrNoop(
                    "Norvane supports its own search syntax to combine different search criteria. "
                    "For further information please refer to the help (F1).")}));
  set("FileNameHelpBtn",
      text({TrNoop("You do not know the exact file name, but just parts of the name?"),
            TrNoop("Then enter it here to get a list of all files that contain the entered word."),
            TrNoop("Example: 'docu'")}));
  set("FileNameRegExHelpBtn",
      text({TrNoop("Do you want to search very specifically and use a regular expression?"),
            TrNoop("Then enter it here to get a list of all files that matches the regular "
                   "expression."),
            TrNoop("Example: 'copy \\(\\d+\\)'")}));
  set("ExtensionHelpBtn",
      text({TrNoop("Would you like to search for files with a specific file extension?"),
            TrNoop(
                "Then enter the extension of the file here to get a list of all files, that belong "
                "to the entered file extension."),
            TrNoop("Example: 'txt'"),
            TrNoop(
                "If you do not know the exact file extension, but know that it is a text file or a "
                "zipped file, simply select the desired file group from the drop-down box "
                "below.")}));
  set("FileGroupsHelpBtn",
      text(
          {TrNoop("Would you like to search for a specific type of files but you do not know the "
                  "exact "
                  "file extension?"),
           TrNoop("Then select a file group to which the files belong from the drop-down box."),
           TrNoop("Example: 'Videos'"),
           TrNoop(
               "If you are not satisfied with the selection of the file groups, you can adapt them "
               "to your own needs at any time under 'Options > Configure file groups'.")}));
  set("FileSizeHelpBtn",
      text({TrNoop("Do you want to search for small or large files?"),
            TrNoop("Then simply select the appropriate size from the drop down menu."),
            TrNoop("Example: 'Large'")}));
  set("FileDateHelpBtn",
      text({TrNoop("Are you looking for files in a specific time period?"),
            TrNoop("Then simply select the desired period from the drop-down menu."),
            TrNoop("Example: 'This month'")}));
  set("FileContentHelpBtn",
      text(
          {TrNoop("Are you looking for files that contain a certain text?"),
           TrNoop("Simply enter the text you are looking for here to get a list of all files, that "
                  "contain the entered text."),
           TrNoop(
               "To get the results you want more quickly, you should narrow your search further by "
               "using additional search criteria, e.g. the file extension or the file name.")}));
}

// Used when a drag begins, when the form moves and when it hides.
void TVellQueryComposer::CloseHelpBalloons() {
  for (TVellBalloonHelpButton* button : fHelpButtonGroup)
    button->CloseBalloonHelp();
}

TVellQueryComposer::~TVellQueryComposer() = default;

// Colours the form and its direct children in three steps: clear what an earlier call set, decide
// between light and dark, then paint. It can be called repeatedly, as each run starts from the
// program's palette.
void TVellQueryComposer::ApplyColours() {
  const auto paint = [](QWidget* pWidget, QColor pBack, QColor pText) {
    QPalette palette = pWidget->palette();
    palette.setColor(QPalette::Window, pBack);
    palette.setColor(QPalette::WindowText, pText);
    pWidget->setPalette(palette);
  };
  // The colours set for the last style go first: the form and its panels
  // take the program's palette again.
  setPalette(QPalette());
  // Only direct children are reset, and only those named as panels, so input fields and buttons
  // inside the sections are left alone. Without the reset, the lightness test below could measure
  // colours from the previous run and not those of the current style.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child->objectName().endsWith("Panel"))
      child->setPalette(QPalette());
  // The dark style keeps its own palette; its headers stand out by shade.
  if (palette().color(QPalette::Window).lightness() < 128) {
    // A window lightness below 128, half of the 0 to 255 range, counts as dark. The shades derive
    // from the style's own window colour: the title bar goes darker and the section headers
    // lighter, while the input panels keep the palette.
    const QColor window = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::WindowText);
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QString name = child->objectName();
      if (name == "QueryComposerPanel" || name.endsWith("HeaderPanel")) {
        paint(child, name == "QueryComposerPanel" ? window.darker(140) : window.lighter(125), text);
        QFont font = child->font();
        font.setBold(true);
        child->setFont(font);
      }
    }
    return;
  }
  // The layout leaves a margin of one pixel around its panels, so this grey of the form itself
  // shows as a thin frame.
  paint(this, QColor(100, 100, 100), QColor(68, 68, 68));
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // The order of the tests matters: all these names end in Panel, so the title bar and the
    // headers must be recognised before the general case for the input sections.
    const QString name = child->objectName();
    if (name == "QueryComposerPanel")
      paint(child, QColor(100, 100, 100), QColor(251, 252, 253));
    else if (name.endsWith("HeaderPanel")) {
      paint(child, QColor(246, 247, 248), QColor(100, 100, 100));
      QFont font = child->font();
      font.setBold(true);
      child->setFont(font);
    } else if (name.endsWith("Panel"))
      paint(child, QColor(251, 252, 253), QColor(68, 68, 68));
  }
}

// The base class handles the event first and its result is returned unchanged; the recolouring is
// an extra step.
bool TVellQueryComposer::event(QEvent* pEvent) {
  const bool handled = TVellAutoHideForm::event(pEvent);
  // (Setting the colours sends only palette changes of the widgets.)
  if (pEvent->type() == QEvent::ApplicationPaletteChange)
    ApplyColours();
  return handled;
}

// Replaces the group entries and keeps what the user typed, even if no group has that name any
// more. Null leaves the list empty.
void TVellQueryComposer::UpdateFileTypes(const std::shared_ptr<IFileTypeGroups>& pFileTypes) {
  // Clearing and refilling changes the box's text for a moment. Unblocked, that would run
  // ControlChanged, which could switch to the group option and overwrite the linked edit.
  const QSignalBlocker block(fFileGroupsBox);
  const QString text = fFileGroupsBox->currentText();
  fFileGroupsBox->clear();
  if (pFileTypes)
    for (int32_t i = 0; i < pFileTypes->Count(); ++i)
      fFileGroupsBox->addItem(Q(pFileTypes->GetItem(i)->GetCaption()));
  fFileGroupsBox->setEditText(text);
}

// Compares with the text remembered at the last show; without a linked edit nothing counts as
// changed.
bool TVellQueryComposer::ValueChanged() const {
  return fSyncEdit && fSyncEdit->Text() != fOldText;
}

// Counts the filled text fields, taking extension and group only when their own option is
// selected. BuildQueryText uses the number to see whether a list of extensions stands beside
// another text condition and needs brackets.
int TVellQueryComposer::GetEnabledTextFieldCount() const {
  int count = 0;
  count += fFileNameEdit->text().isEmpty() ? 0 : 1;
  count += fFileNameRegExEdit->text().isEmpty() ? 0 : 1;
  if (fFileExtensionRadioBtn->isChecked() && !fFileExtensionEdit->text().isEmpty())
    ++count;
  if (fFileGroupsRadioBtn->isChecked() && !fFileGroupsBox->currentText().isEmpty())
    ++count;
  count += fFileContentEdit->text().isEmpty() ? 0 : 1;
  return count;
}

// Quotes a value that the query syntax would otherwise split or read as an operator. docu stays as
// it is, my file becomes "my file", and >a becomes ">a" since it starts with an operator sign. A
// value that already contains a quote is returned unchanged, so users can write their own quoting.
// Signs such as > matter only at the start, while a blank, comma, semicolon or bracket counts
// anywhere.
std::string TVellQueryComposer::QuoteValue(std::string_view pValue) {
  if (pValue.find('"') != std::string_view::npos)
    return std::string(pValue);
  const bool splits = pValue.find_first_of(" ,;()") != std::string_view::npos;
  const bool operatorStart =
      !pValue.empty() && std::string_view("<>=!~").find(pValue[0]) != std::string_view::npos;
  if (!splits && !operatorStart)
    return std::string(pValue);
  return "\"" + std::string(pValue) + "\"";
}

// Turns an interval into dates in one of three forms: a single date for today and yesterday, an
// open ">= start" for the current week, month or year, and "start - end" for the previous ones.
std::string TVellQueryComposer::PeriodText(TIntervalDefinition pDefinition, TDateTime pNow) const {
  TTimespan span = TIntervalDefinitionHelper::GetTimespan(pDefinition, pNow);
  span.UpdateTimespanValues(pNow);
  // The conversion to local time comes before the time of day is cut off, because the same moment
  // can fall on different days in different time zones.
  const TDateTime start = DatePart(span.GetTimespanStart().ToLocalDateTime());
  const TDateTime end = DatePart(span.GetTimespanEnd().ToLocalDateTime());
  switch (pDefinition) {
  case TIntervalDefinition::Today:
  case TIntervalDefinition::Yesterday:
    return ShortDate(start);
  case TIntervalDefinition::ThisWeek:
  case TIntervalDefinition::ThisMonth:
  case TIntervalDefinition::ThisYear:
    return ">= " + ShortDate(start);
  default:
    return ShortDate(start) + " - " + ShortDate(end);
  }
}

std::string TVellQueryComposer::BuildQueryText() const {
  // Takes the time once and passes it on, so that everything in one query refers to the same
  // moment.
  return BuildQueryText(TDateUtils::Now());
}

// Collects up to five conditions in a fixed order and joins them with blanks; an empty or
// deselected field adds nothing. The name docu with the extensions txt, doc gives: docu (ext:
// txt,ext: doc). With all fields empty the result is an empty string, which hideEvent does not
// apply.
std::string TVellQueryComposer::BuildQueryText(TDateTime pNow) const {
  std::vector<std::string> parts;
  // 1. The name: a bare term is a name condition.
  if (fFileNameRadioBtn->isChecked() && !fFileNameEdit->text().isEmpty()) {
    const std::string name = S(fFileNameEdit->text());
    // A quoted name is matched whole; the field asks for a part of the name,
    // so a name that needs quotes keeps the contains meaning with wildcards.
    std::string value = QuoteValue(name);
    // A value that differs from the name has just been quoted. Thus my file becomes "*my file*",
    // while my file*.txt already has a wildcard and is only quoted.
    if (value != name && name.find_first_of("*?") == std::string::npos)
      value = QuoteValue("*" + name + "*");
    // The operator stands outside the quotes; inside them it would be part of the searched text.
    parts.push_back((fFileNameNotCB->isChecked() ? "!=" : "") + value);
  } else if (fFileNameRegExRadioBtn->isChecked() && !fFileNameRegExEdit->text().isEmpty()) {
    // A regular expression gets no added wildcards, just quotes where needed: copy \(\d+\)
    // contains a blank and brackets, so it becomes ~"copy \(\d+\)".
    const std::string regex = S(fFileNameRegExEdit->text());
    parts.push_back((fFileNameNotRegExCB->isChecked() ? "!~" : "~") + QuoteValue(regex));
  }
  // 2. Extensions (one OR of them) or the group.
  if (fFileExtensionRadioBtn->isChecked() && !fFileExtensionEdit->text().isEmpty()) {
    std::string text = S(fFileExtensionEdit->text());
    // Commas become blanks first, so one loop can split at either separator; "txt,doc" and "txt
    // doc" give the same pieces.
    for (char& c : text)
      if (c == ',')
        c = ' ';
    std::vector<std::string> pieces;
    // Runs of blanks make no empty piece; only a leading separator does.
    std::string rest = text;
    bool first = true;
    while (!rest.empty()) {
      // Cuts off the text before the next blank. If there is none, substr takes the whole rest,
      // and the empty remainder then ends the loop.
      const size_t blank = rest.find(' ');
      std::string piece = TrimBlanks(rest.substr(0, blank));
      if (!piece.empty() || first)
        pieces.push_back(piece);
      first = false;
      // Trimming the remainder skips a whole run of blanks, and as at least the blank just found
      // is removed, the loop always ends.
      rest = blank == std::string::npos ? std::string() : TrimBlanks(rest.substr(blank + 1));
    }
    std::string joined;
    int count = 0;
    for (const std::string& piece : pieces) {
      // Drops the empty piece that a leading separator leaves, so ",txt" gives just ext: txt. A
      // text of separators alone leaves joined empty and adds no condition.
      if (piece.empty())
        continue;
      if (!joined.empty())
        joined += ",";
      joined += "ext: " + QuoteValue(piece);
      ++count;
    }
    // The brackets hold the alternatives together when other text conditions follow or precede
    // them. They appear only with at least two extensions and more than one filled text field: txt
    // alone beside a name stays ext: txt.
    if (!joined.empty())
      parts.push_back(GetEnabledTextFieldCount() > 1 && count > 1 ? "(" + joined + ")" : joined);
  } else if (fFileGroupsRadioBtn->isChecked() && !fFileGroupsBox->currentText().isEmpty()) {
    parts.push_back("group: " + QuoteValue(S(fFileGroupsBox->currentText())));
  }
  // 3. Size: the class's range, or the typed text.
  if (fFileSizeCheckBox->isChecked() && !fFileSizeCombobox->currentText().isEmpty()) {
    // A known entry is replaced by its query text from the table. Other text goes in as typed, so
    // > 5MB gives size: > 5MB. The check box must be ticked too, which lets the user switch the
    // condition off without losing the text.
    const int entry = SelectedEntry(fFileSizeCombobox);
    parts.push_back("size: " + (entry >= 0 ? fFileSizePair[static_cast<size_t>(entry)].second
                                           : S(fFileSizeCombobox->currentText())));
  }
  // 4. Period: the dates of the interval, or the typed text.
  if (fFileDateCheckBox->isChecked() && !fFileDateCombobox->currentText().isEmpty()) {
    // Works like the size, but the table gives an interval that PeriodText turns into dates as of
    // pNow.
    const int entry = SelectedEntry(fFileDateCombobox);
    parts.push_back("modified: " +
                    (entry >= 0 ? PeriodText(fFileDatePair[static_cast<size_t>(entry)].second, pNow)
                                : S(fFileDateCombobox->currentText())));
  }
  // 5. Content.
  if (!fFileContentEdit->text().isEmpty())
    parts.push_back("cont: " + QuoteValue(S(fFileContentEdit->text())));
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : " ") + part;
  fSyncText = text;
  return text;
}

// Brings radio buttons and check boxes in line with the filled fields, then updates the linked
// edit. The order matters, because BuildQueryText reads those buttons.
void TVellQueryComposer::ControlChanged(QObject* pSender) {
  if (!fFileNameEdit->text().isEmpty())
    fFileNameRadioBtn->setChecked(true);
  else if (!fFileNameRegExEdit->text().isEmpty())
    fFileNameRegExRadioBtn->setChecked(true);
  // A filled group box decides first. The sender is consulted only when it is empty, so that
  // typing an extension selects the extension option.
  if (!fFileGroupsBox->currentText().isEmpty())
    fFileGroupsRadioBtn->setChecked(true);
  else if (pSender == fFileExtensionEdit)
    fFileExtensionRadioBtn->setChecked(true);
  // Text ticks the box, but emptying the text does not untick it; BuildQueryText ignores a ticked
  // box without text.
  if (!fFileSizeCombobox->currentText().isEmpty())
    fFileSizeCheckBox->setChecked(true);
  if (!fFileDateCombobox->currentText().isEmpty())
    fFileDateCheckBox->setChecked(true);
  if (fSyncEdit && fAutoUpdate && !fSyncTextUpdating) {
    // The flag is set around SetText so that a change reported back from the linked edit while it
    // is being written does not start another write.
    fSyncTextUpdating = true;
    fSyncEdit->SetText(BuildQueryText());
    fSyncTextUpdating = false;
  }
}

// Empties the fields first and sets the buttons last. Each cleared field runs ControlChanged,
// which can tick boxes again while other fields still hold text, so resetting the buttons first
// would not last.
void TVellQueryComposer::ResetFields() {
  for (QLineEdit* edit : {fFileNameEdit, fFileNameRegExEdit, fFileExtensionEdit, fFileContentEdit})
    edit->clear();
  for (QComboBox* box : {fFileGroupsBox, fFileSizeCombobox, fFileDateCombobox}) {
    box->setCurrentIndex(-1);
    box->setEditText(QString());
  }
  for (QCheckBox* box : {fFileNameNotCB, fFileNameNotRegExCB, fFileSizeCheckBox, fFileDateCheckBox})
    box->setChecked(false);
  fFileNameRadioBtn->setChecked(true);
  fFileExtensionRadioBtn->setChecked(true);
}

// Returns one of the cAnswer values. A handler in OnAskApply answers in place of the dialog.
int TVellQueryComposer::AskApply() {
  if (OnAskApply)
    return OnAskApply();
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(
      Translate("Start a search with the specified search criteria?"),
      Translate("Do you want to apply the entered search criteria now? The current search will be "
                "discarded."));
  properties.CustomButtons().Add(
      Translate("Yes"), Translate("Apply the current search criteria and close the input help."),
      cAnswerYes);
  properties.CustomButtons().Add(Translate("Yes, always"),
                                 Translate("Always apply the current search criteria."),
                                 cAnswerAlways);
  properties.CustomButtons().Add(Translate("&Cancel"),
                                 Translate("Discard the search criteria and close the input help."),
                                 cAnswerCancel);
  // Yes is preselected, so pressing Enter in the dialog applies the search.
  properties.DefaultButton = cAnswerYes;
  return TDialog::ShowTaskDialog(properties);
}

void TVellQueryComposer::showEvent(QShowEvent* pEvent) {
  // Clears the result of the previous use; a leftover mrCancel would make the next hide restore
  // the old text.
  SetModalResult(mrNone);
  // The text must be remembered before ResetFields, which can already overwrite the linked edit
  // when automatic update is on.
  if (fSyncEdit)
    fOldText = fSyncEdit->Text();
  if (fShowEmpty)
    ResetFields();
  // The focus goes to the name field whose option is selected, with its text marked so that typing
  // replaces it.
  QLineEdit* focus = fFileNameRadioBtn->isChecked() ? fFileNameEdit : fFileNameRegExEdit;
  focus->setFocus();
  focus->selectAll();
  // Measures the widest group name and adds 30 for the rest of the box, limited to 100 up to 300
  // before scaling. A width of 50 gives 80 and is raised to 100; 400 gives 430 and is cut to 300.
  int widest = 0;
  for (int i = 0; i < fFileGroupsBox->count(); ++i)
    widest = std::max(widest,
                      fFileGroupsBox->fontMetrics().horizontalAdvance(fFileGroupsBox->itemText(i)));
  // Wide enough for the widest group; it fills its column like the fields
  // above and below it.
  fFileGroupsBox->setMinimumWidth(std::clamp(widest + ScaleToControlDpi(this, 30),
                                             ScaleToControlDpi(this, 100),
                                             ScaleToControlDpi(this, 300)));
  TVellAutoHideForm::showEvent(pEvent);
  // Comes last because the new width of the group box can change the size of the form.
  FitIntoWorkArea();
}

// Handles only the two grips; events of other watched objects go to the base class.
bool TVellQueryComposer::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (std::find(fMoveGrips.begin(), fMoveGrips.end(), pWatched) == fMoveGrips.end())
    return TVellAutoHideForm::eventFilter(pWatched, pEvent);
  switch (pEvent->type()) {
  case QEvent::MouseButtonPress: {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    if (mouse->button() != Qt::LeftButton)
      break;
    CloseHelpBalloons();
    // The window system moves the form where it can (the move ends with
    // the button's release); elsewhere the form follows the pointer.
    QWindow* window = windowHandle();
    // startSystemMove tells whether the window system took over. If it did, fDragging stays false
    // and the move events below are ignored; if it did not, or there is no window handle yet, the
    // form is moved by hand.
    fDragging = !(window && window->startSystemMove());
    // Keeps the distance between pointer and form corner. With the pointer at 500, 300 and the
    // form at 450, 280 the offset is 50, 20; a move to 510, 310 then puts the form at 460, 290.
    fDragOffset = mouse->globalPosition().toPoint() - pos();
    return true;
  }
  case QEvent::MouseMove: {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    // Also tests the button itself, so a missed release does not leave the form hanging on the
    // pointer.
    if (!fDragging || !mouse->buttons().testFlag(Qt::LeftButton))
      break;
    move(mouse->globalPosition().toPoint() - fDragOffset);
    return true;
  }
  case QEvent::MouseButtonRelease:
    fDragging = false;
    break;
  default:
    break;
  }
  return TVellAutoHideForm::eventFilter(pWatched, pEvent);
}

void TVellQueryComposer::moveEvent(QMoveEvent* pEvent) {
  TVellAutoHideForm::moveEvent(pEvent);
  // A balloon stands beside its button: a moved form would leave it behind.
  CloseHelpBalloons();
}

// Decides what happens to the linked edit when the form goes, whatever hid it. Cancel restores the
// old text, an empty or equal query changes nothing, and a different one is applied, after a
// question if the edit holds text.
void TVellQueryComposer::hideEvent(QHideEvent* pEvent) {
  TVellAutoHideForm::hideEvent(pEvent);
  CloseHelpBalloons();
  // The question below may open a dialog while the form is hiding; a second hide in that time must
  // not run the decision again.
  if (fHiding)
    return;
  fHiding = true;
  // Each way out after fHiding is set has to call this, or later hides would be ignored. The flag
  // is cleared before the callback, so the owner may show and hide the form again from there.
  const auto fire = [this] {
    fHiding = false;
    if (OnComposerHide)
      OnComposerHide(*this);
  };
  if (!fSyncEdit) {
    fire();
    return;
  }
  // Built before the decision, from the fields as they are at this moment.
  const std::string text = BuildQueryText();
  if (ModalResult() == mrCancel) {
    // Also undoes what automatic update wrote while the form was open.
    fSyncEdit->SetText(fOldText);
    fire();
    return;
  }
  const std::string current = fSyncEdit->Text();
  // The comparison ignores case, so a query that differs only in capitals leaves the edit alone.
  // With automatic update on, the edit usually holds this text already and no question appears.
  if (!text.empty() && QString::compare(Q(text), Q(current), Qt::CaseInsensitive) != 0) {
    int answer = cAnswerYes;
    int32_t stored = 0;
    // An empty edit holds nothing that could be lost, so no question is asked. Otherwise a stored
    // answer is used before the user is asked.
    if (current.empty())
      answer = cAnswerYes;
    else if (fDoNotAskAgainList &&
             fDoNotAskAgainList->TryGetValue(std::string(cApplyQuestionKey), stored))
      answer = stored;
    else {
      answer = AskApply();
      // Only "Yes, always" is stored; a plain yes or a cancel applies to this one time.
      if (answer == cAnswerAlways && fDoNotAskAgainList)
        fDoNotAskAgainList->AddOrSetValue(std::string(cApplyQuestionKey), answer);
    }
    // Any other answer, including a dialog closed without a choice, counts as cancel: the edit
    // keeps its text, and the result is changed so that OnComposerHide can see it.
    if (answer == cAnswerYes || answer == cAnswerAlways)
      fSyncEdit->SetText(text);
    else
      SetModalResult(mrCancel);
  }
  fire();
}

// Enter acts like the Execute button wherever the focused field passes the key on, again with the
// result set before close. Other keys go to the base class.
void TVellQueryComposer::keyPressEvent(QKeyEvent* pEvent) {
  if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) {
    SetModalResult(mrOk);
    close();
    return;
  }
  TVellAutoHideForm::keyPressEvent(pEvent);
}

} // namespace norvane
