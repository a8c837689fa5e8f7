// The panels demo forms of norvane-ui-demo: the scan-target chooser built
// from a navigation area and a card panel ("navigation"), the panels and the
// round stack panel with a page control ("panels"), the action search box
// over a form's actions and options ("searchbox"), and what a toast does
// where no notification service answers ("toast").
#include "ui/ActionSearchBox.h"
#include "ui/Actions.h"
#include "ui/Form.h"
#include "ui/ImageList.h"
#include "ui/Notification.h"
#include "ui/PageControl.h"
#include "ui/PanelContainers.h"
#include "ui/PanelNavigation.h"
#include "ui/ProgressBar.h"
#include "ui/Resources.h"
#include "ui/SpeedButtonEx.h"
#include "ui/Style.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

namespace norvane::demo {
namespace {

/// One card of the chooser: a heading and a few fields.
QWidget* Card(const char* pHeading, const std::vector<const char*>& pFields) {
  // The card has no parent yet: the caller must hand it to a container, as NavigationForm does
  // with addWidget.
  auto* card = new QWidget();
  auto* layout = new QVBoxLayout(card);
  const int s12 = ScaleToControlDpi(card, 12);
  layout->setContentsMargins(s12, s12, s12, s12);
  auto* heading = new TVellPanel(card);
  heading->SetCaption(pHeading);
  heading->SetTextAsHeader(true);
  heading->setMinimumHeight(ScaleToControlDpi(card, 28));
  layout->addWidget(heading);
  // Each field gets a row layout of its own, so the columns line up through the common minimum
  // label width of 110; the edit, with stretch 1, takes the rest. A caption wider than that would
  // push its edit to the right.
  for (const char* field : pFields) {
    auto* row = new QHBoxLayout();
    auto* label = new QLabel(QString::fromUtf8(field), card);
    label->setMinimumWidth(ScaleToControlDpi(card, 110));
    row->addWidget(label);
    row->addWidget(new QLineEdit(card), 1);
    layout->addLayout(row);
  }
  layout->addStretch(1);
  return card;
}

// Builds the chooser as two columns, entries on the left and cards on the right, which are matched
// by their order: entry n stands for card n.
TVELLForm* NavigationForm() {
  auto* form = new TVELLForm(nullptr, "DemoScanTargetForm");
  form->SetPreserveFormSettings(false);
  form->setWindowTitle(QStringLiteral("Add scan target"));
  auto* root = new QHBoxLayout(form);
  // Without margins the navigation area touches the window's edges; cardHolder exists to give the
  // cards a margin of 8 on their own side.
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* area = new TNavigationArea(form);
  area->setFixedWidth(ScaleToControlDpi(form, 190));
  root->addWidget(area);
  auto* cards = new TVellCardPanel(form);
  cards->SetStyle(TPanelStyle::Rounded);
  auto* cardHolder = new QWidget(form);
  auto* cardLayout = new QVBoxLayout(cardHolder);
  const int s8 = ScaleToControlDpi(form, 8);
  cardLayout->setContentsMargins(s8, s8, s8, s8);
  cardLayout->addWidget(cards);
  // Stretch 1 gives the cards all the width the fixed area leaves: 620 - 190 = 430 at 96 dpi, 414
  // inside the margins.
  root->addWidget(cardHolder, 1);
  struct TTarget {
    const char* Caption;
    std::vector<const char*> Fields;
  };
  // The order of this list sets the numbers used below: 2 is WebDAV, 5 is SSH.
  const std::vector<TTarget> targets{
      {"Drives", {"Drive:", "Label:"}},
      {"Directory", {"Folder:", "Exclude:"}},
      {"WebDAV", {"Address:", "User name:", "Password:"}},
      {"SharePoint", {"Site:", "Library:"}},
      {"Outlook", {"Profile:", "Folder:"}},
      {"SSH", {"Host:", "Port:", "User name:"}},
      {"Amazon S3", {"Bucket:", "Region:", "Access key:"}},
      {"Azure blob storage", {"Account:", "Container:"}},
  };
  // Card and entry are added in the same pass, which keeps their positions equal; skipping one of
  // them for a target would shift all later pairs.
  for (const TTarget& target : targets) {
    QWidget* card = Card(target.Caption, target.Fields);
    cards->addWidget(card);
    auto* entry = new TNavigationPanel(area->ContentPanel());
    entry->SetCaption(target.Caption);
    entry->SetMode(TNavigationPanelMode::LeftTab);
    entry->SetShowCheckbox(false);
    entry->SetFocusControl(card);
    entry->setMinimumHeight(ScaleToControlDpi(form, 34));
    area->AddControl(entry);
  }
  // The entries are children of the content panel, made in the order of the targets, so the list
  // can be indexed by target number. With fewer than six targets entries[5] would be out of range.
  auto entries = area->ContentPanel()->findChildren<TNavigationPanel*>();
  entries[2]->SetHighlightText("New");
  entries[5]->SetInProgress(true);
  // Joined once both sides are filled; index 2 then brings the WebDAV card to the front, the one
  // whose entry is highlighted.
  cards->SetTabPanel(area->ContentPanel());
  cards->setCurrentIndex(2);
  form->resize(ScaleToControlDpi(form, 620), ScaleToControlDpi(form, 380));
  form->show();
  return form;
}

TVELLForm* PanelsForm() {
  auto* form = new TVELLForm(nullptr, "DemoPanelsForm");
  form->SetPreserveFormSettings(false);
  form->setWindowTitle(QStringLiteral("Panels"));
  auto s = [form](int pPixels) { return ScaleToControlDpi(form, pPixels); };
  auto* root = new QVBoxLayout(form);
  root->setContentsMargins(s(12), s(12), s(12), s(12));
  root->setSpacing(s(10));

  auto* header = new TVellPanel(form);
  header->SetCaption("Search options");
  header->SetTextAsHeader(true);
  header->SetGradientActive(true);
  header->SetGradientColor1(ResolveSystemColor(clWindow));
  header->SetGradientColor2(ResolveSystemColor(clBtnFace));
  header->SetGradientColor3(ResolveSystemColor(clWindow));
  header->SetDirection(TGradientDirection::gdHorizontal);
  header->setMinimumHeight(s(36));
  root->addWidget(header);

  auto* row = new QHBoxLayout();
  auto* dark = new TVellPanel(form);
  // Navy on near-black can hardly be read as given, so this panel shows what TVellPanel makes of a
  // font colour too close to its ground.
  dark->SetColor(RGBColor(45, 45, 48));
  dark->SetFontColor(RGBColor(0, 0, 128));
  dark->SetCaption("Dark panel, readable text");
  dark->setMinimumHeight(s(48));
  row->addWidget(dark, 1);
  auto* framed = new TVellPanel(form);
  framed->SetColor(RGBColor(255, 255, 255));
  framed->SetBorderWidth(2);
  framed->SetCaption("Panel with a 2-pixel frame");
  framed->setMinimumHeight(s(48));
  row->addWidget(framed, 1);
  root->addLayout(row);

  root->addWidget(new QLabel(QStringLiteral("Filter row (round stack panel):"), form));
  auto* filters = new TRoundStackPanel(form, Qt::Horizontal);
  filters->StackLayout()->setContentsMargins(s(6), s(3), s(6), s(3));
  filters->StackLayout()->setSpacing(s(8));
  for (const char* text : {"Size > 10 MB", "Modified this week", "Type: PDF"}) {
    auto* filter = new QCheckBox(QString::fromUtf8(text), filters);
    filter->setChecked(true);
    filters->AddControl(filter);
  }
  // Items stand in the order they are added: the stretch between the check boxes and the tools
  // pushes the tools to the right end.
  filters->StackLayout()->addStretch(1);
  auto* tools = new QWidget(filters);
  auto* toolRow = new QHBoxLayout(tools);
  toolRow->setContentsMargins(0, 0, 0, 0);
  auto* add = new QAction(TVellResources::Instance().ImageCollection().Icon(275), "Add", form);
  auto* more = new QAction(TVellResources::Instance().ImageCollection().Icon(231), "More", form);
  TVellSpeedButton::CreateForAction(add, tools)->SetStyle(TPanelStyle::Rounded);
  TVellSpeedButton::CreateForAction(more, tools)->SetStyle(TPanelStyle::Rounded);
  filters->AddControl(tools);
  root->addWidget(filters);
  auto* disabled = new TRoundStackPanel(form, Qt::Horizontal);
  disabled->StackLayout()->setContentsMargins(s(6), s(3), s(6), s(3));
  disabled->AddControl(new QLabel(QStringLiteral("A disabled stack panel"), disabled));
  disabled->setEnabled(false);
  root->addWidget(disabled);

  auto* pages = new TVellPageControl(form);
  for (const char* caption : {"General", "Search", "Results", "Network"}) {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QCheckBox(QStringLiteral("Show hidden files"), page));
    layout->addWidget(new QCheckBox(QStringLiteral("Follow symbolic links"), page));
    layout->addStretch(1);
    pages->addTab(page, QString::fromUtf8(caption));
  }
  // Pages count from 0, so this highlights "Results".
  pages->SetHighlighted(pages->widget(2), true);
  pages->setMinimumHeight(s(110));
  // The single item with a stretch, so extra window height goes to the pages.
  root->addWidget(pages, 1);

  auto* progress = new TVellProgressBar(form);
  progress->SetMax(10);
  progress->setFixedHeight(s(12));
  progress->Show();
  // The bar stands at 6 of 10, 60 percent; the maximum comes first so that the step has its scale.
  progress->StepIt(6);
  root->addWidget(progress);
  form->resize(s(520), s(460));
  form->show();
  return form;
}

// Supplies what the search box looks through: check boxes, radio buttons and actions, all below
// one owner, which RegisterActions is given later.
TVELLForm* SearchBoxOwner() {
  auto* owner = new TVELLForm(nullptr, "DemoMainForm");
  owner->SetPreserveFormSettings(false);
  owner->setWindowTitle(QStringLiteral("Norvane"));
  owner->resize(ScaleToControlDpi(owner, 420), ScaleToControlDpi(owner, 440));
  auto* layout = new QVBoxLayout(owner);
  auto* options = new QGroupBox(QStringLiteral("Options"), owner);
  auto* optionsLayout = new QVBoxLayout(options);
  optionsLayout->addWidget(new QCheckBox(QStringLiteral("Match case"), options));
  optionsLayout->addWidget(new QCheckBox(QStringLiteral("Ignore accents"), options));
  optionsLayout->addWidget(new QRadioButton(QStringLiteral("Search in names"), options));
  optionsLayout->addWidget(new QRadioButton(QStringLiteral("Search in contents"), options));
  layout->addWidget(options);
  layout->addStretch(1);
  struct TCommand {
    const char* Caption;
    const char* Category;
    QKeySequence Key;
  };
  // The braced list lives until the loop ends, so the reference to each command stays valid.
  for (const TCommand& command :
       {TCommand{"&Copy name", "Edit", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
        TCommand{"Copy &path", "Edit", {}},
        TCommand{"&Rename...", "Edit", QKeySequence(Qt::Key_F2)},
        TCommand{"&Refresh", "View", QKeySequence(Qt::Key_F5)}, TCommand{"&Details", "View", {}},
        TCommand{"Export as &CSV...", "Export", {}}, TCommand{"Export as &PDF...", "Export", {}}}) {
    auto* action = new TVellCustomAction(owner);
    action->SetCaption(command.Caption);
    action->setProperty("category", command.Category);
    action->setShortcut(command.Key);
    // Running an action does nothing here; the demo needs just its caption, group and key.
    action->OnExecute = [](TVellCustomAction&) {};
  }
  owner->show();
  return owner;
}

} // namespace

bool ShowPanelsDemo(const std::string& pWhat) {
  if (pWhat == "navigation") {
    NavigationForm();
    return true;
  }
  if (pWhat == "panels") {
    PanelsForm();
    return true;
  }
  if (pWhat == "searchbox" || pWhat == "selectionlist") {
    TVELLForm* owner = SearchBoxOwner();
    const bool list = pWhat == "selectionlist";
    // Waits for the event loop and 100 ms more, so the owner is shown before the box is placed by
    // its geometry. The function has returned by then, hence the captures by value.
    QTimer::singleShot(100, [owner, list] {
      auto* form = new TVellActionSearcherResultsForm(owner);
      auto searcher = std::make_unique<TActionSearcher>();
      // The searcher is filled before it is moved into the form, as the local pointer is empty
      // after that. The callback is how a found control is reached: it gets the focus.
      searcher->RegisterActions(owner, [](QWidget* pControl) { pControl->setFocus(); });
      form->SetActionSearcher(std::move(searcher));
      // Both names share the form: "selectionlist" turns it into a list with check boxes,
      // "searchbox" starts it with a typed "c", a letter in "Copy name" and "Match case".
      if (list) {
        form->SetMode(TActionSearcherMode::SelectionList);
        form->SetShowCheckboxes(true);
        form->setWindowTitle(QStringLiteral("Select visible columns"));
        form->SetEmptyListMessage("No column found that matches your search");
      } else {
        form->SearchInputEdit().setText(QStringLiteral("c"));
      }
      form->move(owner->geometry().topLeft() + QPoint(30, 30));
      form->show();
    });
    return true;
  }
  if (pWhat == "toast") {
    // The bus the demo is given has no notification service: the toast
    // falls back, and the window tells what happened.
    auto* form = new TVELLForm(nullptr, "DemoToastForm");
    form->SetPreserveFormSettings(false);
    form->setWindowTitle(QStringLiteral("Toast fallback"));
    auto* layout = new QVBoxLayout(form);
    auto* status = new QLabel(QStringLiteral("Sending \"Search finished\"..."), form);
    status->setWordWrap(true);
    layout->addWidget(new QLabel(QStringLiteral("<b>Search finished</b><br>1,204 files found in "
                                                "/home/anna"),
                                 form));
    layout->addWidget(status);
    form->resize(ScaleToControlDpi(form, 380), ScaleToControlDpi(form, 120));
    // Both handlers are set before Notify is called, so either outcome finds its handler. They
    // hold the bare pointer to the label, which must live as long as they can be called.
    TVELLNotification::SetBeepHandler([status] {
      status->setText(QStringLiteral("No notification service answered on the session bus: the "
                                     "system beep stood in for the toast."));
      QApplication::beep();
    });
    TVELLNotification::GetInstance().OnPresented = [status](uint32_t pId) {
      status->setText(
          QStringLiteral("Shown by the desktop's notification service (id %1).").arg(pId));
    };
    form->show();
    // The delay lets the window come up with its "Sending" text first, so the change of the text
    // can be seen.
    QTimer::singleShot(50, [] {
      TVELLNotification::Notify("Search finished", "1,204 files found in /home/anna", true, false);
    });
    return true;
  }
  // An unknown name opens nothing and goes back to main for the next demo.
  return false;
}

} // namespace norvane::demo
