// The control library's own demo forms for norvane-ui-demo: the edits and
// combo boxes, buttons and image collection, check and radio buttons, the
// splitter (mode "controls"), the check-list combo box with its list open
// ("checklist"), the about box ("about") and the splash screen ("splash").
#include "foundation/Product.h"
#include "ui/About.h"
#include "ui/ButtonEx.h"
#include "ui/ComboBox.h"
#include "ui/ControlsCommon.h"
#include "ui/Edit.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/SplashScreen.h"
#include "ui/Style.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

namespace norvane::demo {
namespace {

// The numeric order isn't the order in the combo box, which lists dtBoth first.
enum class TDemoTarget : uint8_t { dtFiles, dtFolders, dtBoth };

// Labels that only name a group of pictures or buttons pass no buddy. For the others the control
// has to exist first, so each field is created before its caption.
QLabel* Caption(const char* pText, QWidget* pParent, QWidget* pBuddy = nullptr) {
  auto* label = new QLabel(QString::fromUtf8(pText), pParent);
  if (pBuddy)
    label->setBuddy(pBuddy); // the "&" marks the access key only with a buddy
  return label;
}

QLabel* ImageLabel(const QImage& pImage, QWidget* pParent) {
  auto* label = new QLabel(pParent);
  label->setPixmap(QPixmap::fromImage(pImage));
  return label;
}

/// The form with one of each control, filled as a dialog of the program.
TVELLForm* ControlsForm(bool pOpenCheckList) {
  // Has no parent, so no other widget deletes it; it removes itself on closing through the
  // attribute set near the end.
  auto* form = new TVELLForm(nullptr, "DemoControlsForm");
  form->SetPreserveFormSettings(false);
  form->setWindowTitle(QStringLiteral("Search options"));
  // Sizes are written for 100% scaling and converted for the form's screen. The lambda holds the
  // form pointer, so it is only for use while the form is being built.
  auto s = [form](int pPixels) { return ScaleToControlDpi(form, pPixels); };
  auto* root = new QVBoxLayout(form);
  root->setContentsMargins(s(12), s(12), s(12), s(12));
  root->setSpacing(s(10));

  // --- Fields -------------------------------------------------------------------
  auto* fields = new QGroupBox(QStringLiteral("Search"), form);
  auto* grid = new QGridLayout(fields);
  grid->setHorizontalSpacing(s(8));
  grid->setVerticalSpacing(s(6));
  int row = 0;
  auto* name = new TVELLEdit(fields);
  name->setPlaceholderText(QStringLiteral("Pattern, e.g. *.pdf"));
  // Maps a slash to an underscore, as a slash can't be part of a file name. The text set next
  // contains none, so the map matters only for later input.
  name->CharacterReplacementMap()[U'/'] = "_";
  name->SetText("Quarterly report 2024.final.pdf");
  // The caption uses the row number as it is, and the last control of the line advances it with
  // row++. The edit spans three columns, 1 to 3, while lines with two fields use columns 1 and 3
  // and put the second caption in 2.
  grid->addWidget(Caption("&Rename to:", fields, name), row, 0);
  grid->addWidget(name, row++, 1, 1, 3);

  auto* limit = new TVELLEdit(fields);
  // Only digits are valid, which fits the number set next.
  limit->SetValidChars("0123456789");
  limit->SetText("5000");
  limit->setMaximumWidth(s(90));
  auto* target = new TTypedComboBox<TDemoTarget>(fields);
  // The order of this list is the order of the entries. Each value is added with a function that
  // returns its text; dtBoth has no test of its own and falls through to the last branch.
  for (TDemoTarget value : {TDemoTarget::dtBoth, TDemoTarget::dtFiles, TDemoTarget::dtFolders})
    target->AddTypedItem(value, [](TDemoTarget pValue) {
      return pValue == TDemoTarget::dtFiles     ? "Files only"
             : pValue == TDemoTarget::dtFolders ? "Folders only"
                                                : "Files and folders";
    });
  grid->addWidget(Caption("Max. &results:", fields, limit), row, 0);
  grid->addWidget(limit, row, 1);
  grid->addWidget(Caption("&Find:", fields, target), row, 2);
  grid->addWidget(target, row++, 3);

  auto* group = new TVellComboBox(fields);
  group->setEditable(true);
  group->addItems({QStringLiteral("Documents"), QStringLiteral("Pictures"), QStringLiteral("Music"),
                   QStringLiteral("Videos")});
  group->SetAutoValidate(true);
  group->setEditText(QStringLiteral("Pictres")); // a typing error: the red frame
  auto* location = new TVellComboBoxEx(fields);
  // The icons come from the desktop's theme. A name the theme lacks gives an empty icon, and the
  // entry then shows just its text.
  location->setIconSize(QSize(s(16), s(16)));
  location->addItem(QIcon::fromTheme(QStringLiteral("user-home")), QStringLiteral("/home/anna"));
  location->addItem(QIcon::fromTheme(QStringLiteral("drive-harddisk")),
                    QStringLiteral("/mnt/archive"));
  location->addItem(QIcon::fromTheme(QStringLiteral("media-optical")),
                    QStringLiteral("vdisk:/data/backup.img"));
  grid->addWidget(Caption("File &group:", fields, group), row, 0);
  grid->addWidget(group, row, 1);
  grid->addWidget(Caption("&Location:", fields, location), row, 2);
  grid->addWidget(location, row++, 3);

  auto* types = new TCheckListCombobox(fields);
  types->SetAutoHeight(true);
  // The entries beginning with "//" sit in the same list as the types and take up an index too:
  // "//Documents" is 0 and "//Pictures" is 4. Indices 1, 2 and 5 below are therefore PDF, Word and
  // PNG. Moving an entry means adapting those numbers.
  types->SetItems(
      {"//Documents", "PDF", "Word", "Spreadsheets", "//Pictures", "PNG", "JPEG", "RAW photos"});
  types->SetChecked(1, true);
  types->SetChecked(2, true);
  types->SetChecked(5, true);
  // Created here but placed in the next line of the grid, beside the content field.
  auto* rounded = new TVellComboBox(fields);
  rounded->SetPanelStyle(TPanelStyle::Rounded);
  rounded->addItems({QStringLiteral("Modified today"), QStringLiteral("This week")});
  // The buddy is the edit inside the control, not the control itself, so the access key puts the
  // focus where the text is.
  grid->addWidget(Caption("File &types:", fields, types->CaptionEdit()), row, 0);
  grid->addWidget(types, row++, 1, 1, 3);

  auto* roundEdit = new TVellRoundEdit(fields);
  roundEdit->setPlaceholderText(QStringLiteral("Content contains ..."));
  grid->addWidget(Caption("&Content:", fields, roundEdit), row, 0);
  grid->addWidget(roundEdit, row, 1);
  grid->addWidget(Caption("&Date:", fields, rounded), row, 2);
  grid->addWidget(rounded, row++, 3);
  // Only the two field columns share extra width; the caption columns keep the width of their
  // texts.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  root->addWidget(fields);

  // --- Options: check boxes and one radio group over two boxes -------------------
  auto* options = new QHBoxLayout();
  auto* sizes = new QGroupBox(QStringLiteral("Sort by"), form);
  auto* dates = new QGroupBox(QStringLiteral("or by"), form);
  auto* sizeRows = new QVBoxLayout(sizes);
  auto* dateRows = new QVBoxLayout(dates);
  // Qt by itself makes radio buttons exclusive only among those with the same parent. These sit in
  // two group boxes, so this shared group is what joins all four into one choice.
  auto* radios = new TRadioButtonGroup(form);
  int index = 0;
  for (const char* text : {"&Name", "&Size", "Date &modified", "&Path"}) {
    // Indices 0 and 1 (name, size) go into the first box, 2 and 3 (date, path) into the second.
    // The layout below is chosen by the same test, so the two have to be changed together.
    auto* radio = new TVellRadioButton(index < 2 ? sizes : dates);
    radio->SetCaption(text);
    radio->SetRadioGroup(radios);
    (index < 2 ? sizeRows : dateRows)->addWidget(radio);
    // Tests the old index and then advances it for the next pass, so "Date &modified", number 2,
    // is the one checked. The increment has to stay after the two uses above.
    if (index++ == 2)
      radio->setChecked(true);
  }
  auto* checks = new QGroupBox(QStringLiteral("Options"), form);
  auto* checkRows = new QVBoxLayout(checks);
  for (const char* text : {"Include &sub-folders", "Match &case", "&Ignore accents"}) {
    auto* box = new TVellCheckBox(checks);
    box->SetCaption(text);
    // Looks at the second character of the caption: 'n' in "Include" and 'I' in "&Ignore", where
    // "&" is the first, check the box; the 'a' of "Match" leaves it clear. A changed caption can
    // change the state.
    box->SetCheckedWithoutClick(text[1] != 'a');
    checkRows->addWidget(box);
  }
  dates->setTitle(QStringLiteral("or by"));
  options->addWidget(sizes);
  options->addWidget(dates);
  options->addWidget(checks, 1);
  root->addLayout(options);

  // --- Images and buttons ----------------------------------------------------------
  auto* images = new TVellImageCollection(form);
  const int find =
      images->AddIcon("find", QIcon::fromTheme(QStringLiteral("edit-find")), {16, 24, 32});
  const int folder =
      images->AddIcon("folder", QIcon::fromTheme(QStringLiteral("folder")), {16, 24, 32});
  // The dark and the overlay picture are derived from the two icons above, by index, so those have
  // to be added first.
  const int dark = images->AddDarkModeIcon(find, 0.5);
  const int overlay = images->AddOverlayIcon(folder, 0.5, TOverlayPosition::bottomRight);
  auto* pictures = new QHBoxLayout();
  pictures->setSpacing(s(6));
  pictures->addWidget(Caption("Images:", form));
  // The theme may lack an icon, so a negative index or an entry without source images is left out.
  // The index is tested first, because Item() is called only with one that isn't negative.
  for (int item : {find, dark, folder, overlay})
    if (item >= 0 && images->Item(item).SourceImages.size() > 0)
      pictures->addWidget(ImageLabel(images->GetImage(item, s(24)), form));
  pictures->addSpacing(s(12));
  pictures->addWidget(Caption("Theme buttons:", form));
  // Sets each state directly, so that the hot and pressed looks show side by side without a mouse.
  for (TThemeButtonState state :
       {TThemeButtonState::bsNormal, TThemeButtonState::bsHot, TThemeButtonState::bsPressed}) {
    auto* button = new TThemeButton(form);
    button->setFixedSize(s(18), s(24));
    button->SetState(state);
    pictures->addWidget(button);
  }
  pictures->addStretch(1);
  root->addLayout(pictures);

  auto* splitter = new TVellSplitter(Qt::Horizontal, form);
  splitter->SetStyle(TSplitterStyle::Gradient);
  splitter->SetShowGrip(true);
  splitter->setHandleWidth(s(8));
  auto* left = new QListWidget(splitter);
  left->addItems(
      {QStringLiteral("Documents"), QStringLiteral("Pictures"), QStringLiteral("Downloads")});
  auto* right = new QListWidget(splitter);
  right->addItems({QStringLiteral("report.pdf"), QStringLiteral("invoice-0042.pdf"),
                   QStringLiteral("notes.txt")});
  // The splitter has the only stretch in the vertical layout and takes the spare height, but these
  // limits keep it between 80 and 110 scaled pixels.
  splitter->setMinimumHeight(s(80));
  splitter->setMaximumHeight(s(110));
  root->addWidget(splitter, 1);

  auto* buttons = new QHBoxLayout();
  auto* search = new TButtonEx(form);
  // The buttons refer to pictures by their index in the collection, so the collection is set
  // before the index.
  search->SetImages(images, 16);
  search->SetImageIndex(find);
  search->SetImageMargins(QMargins(2, 0, 2, 0));
  search->SetCaption("&Search");
  search->setDefault(true);
  auto* browse = new TButtonEx(form);
  browse->SetImages(images, 16);
  browse->SetImageIndex(folder);
  browse->SetImageAlignment(TImageAlignment::iaRight);
  browse->SetTextAlign(TAlignment::taLeftJustify);
  browse->SetMinWidthConstraint(120);
  browse->SetCaption("&Browse");
  auto* close = new TButtonEx(form);
  close->SetCaption("&Close");
  close->SetMinWidthConstraint(80);
  QObject::connect(close, &QPushButton::clicked, form, &QWidget::close);
  buttons->addWidget(browse);
  buttons->addStretch(1);
  buttons->addWidget(search);
  buttons->addWidget(close);
  root->addLayout(buttons);

  form->resize(s(640), form->sizeHint().height());
  // Closing, by the button or the window frame, frees the form with all its children. Qt defers
  // this deletion to the event loop, so the Close button isn't destroyed inside its own click.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->show();
  // Waits until the form is on the screen, so that the list can open at its place. The combo box
  // is the context object: if the form is closed earlier, the call is dropped.
  if (pOpenCheckList)
    QTimer::singleShot(300, types, [types] {
      types->Popup()->setWindowTitle(QStringLiteral("File types list"));
      types->DropDown();
    });
  // The focus is set before the selection is made, so that a change of focus can't alter the
  // selection afterwards.
  name->setFocus();
  TVELLEdit::SelectNameWithoutExtension(*name);
  return form;
}

} // namespace

/// Shows the demo named pWhat; false for a name that is not one of these.
bool ShowControlsDemo(const std::string& pWhat) {
  // Both modes build the same form and differ only in whether the list opens. The returned pointer
  // can be dropped, as the form deletes itself.
  if (pWhat == "controls" || pWhat == "checklist") {
    ControlsForm(pWhat == "checklist");
    return true;
  }
  if (pWhat == "about") {
    auto* about = new TVellAboutForm();
    about->setWindowTitle(QStringLiteral("About Norvane"));
    about->SetProductHomeLinkUrl(ProductInfo().ProductPage());
    about->SetShowBitness(true);
    about->setAttribute(Qt::WA_DeleteOnClose);
    // The about box is the only window of this mode, so finishing it ends the program as well.
    QObject::connect(about, &QDialog::finished, qApp, &QApplication::quit);
    about->show();
    return true;
  }
  if (pWhat == "splash") {
    TSplashScreen::Show({});
    // There may be no form even after Show(), so the title is set only if one exists.
    if (TSplashScreen::Form())
      TSplashScreen::Form()->setWindowTitle(QStringLiteral("Norvane is starting"));
    return true;
  }
  return false;
}

} // namespace norvane::demo
