// norvane-searchui-demo: the search field, the content field and the
// search-location strip in one window, for screenshots (tools/screenshot).
//
//   norvane-searchui-demo [--dark] [--font-size POINTS] [--history] [--locations] [--strip=many|fresh]
//     [--patterns[=preview|list|dialog|
//     buttons]|--groups|--picker|
//     --picker-manual|--composer|--composer-help|--size|--filesfolders|--filegroups|--multifilter|
//     --saved|--chooser=<page>[-built]|--azure|--groups-dialog|--groups-menu|--content-dialog|
//     --exclude-dialog] [--font-size POINTS]
//
// --history opens the search field's history list, --locations the location
// pop-up; --strip=many gives the strip more locations than one row holds,
// --strip=fresh only "/" (with the expand hint); --patterns shows the pattern grid editor instead,
// --groups the file-group editor; --dark applies the dark style; --font-size
// gives the desktop's type that size (as a large-font setting would).
#include "search/QuerySyntax.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/DriveListPanel.h"
#include "searchui/SyntaxColorizing.h"
#include "shellui/ShellPixels.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>
#include <cstring>

using namespace norvane;

namespace norvane {
// Defined in the demo's other source files and declared here by hand, so a changed parameter list
// shows up at link time, not when this file compiles. The result of each becomes the exit code of
// the process.
int RunPatternsDemo(std::string_view pArgument);
int RunFileGroupsDemo();
int RunFiltersDemo(std::string_view pWhich);
int RunSavedSearchesDemo();
int RunChooserDemo(std::string_view pArgument);
int RunDialogsDemo(std::string_view pWhich);
} // namespace norvane

// Reads the general switches first, then hands over to the first argument that names a demo of its
// own. If none does, it builds the window with the search field, content field and location strip,
// and a timer fills them once the event loop runs.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The switches are gathered with |=, so their order and repetition do not matter, and an unknown
  // argument is passed over silently.
  bool dark = false, history = false, locations = false, many = false, fresh = false;
  for (int i = 1; i < argc; ++i) {
    dark |= std::strcmp(argv[i], "--dark") == 0;
    many |= std::strcmp(argv[i], "--strip=many") == 0;
    fresh |= std::strcmp(argv[i], "--strip=fresh") == 0;
    history |= std::strcmp(argv[i], "--history") == 0;
    locations |= std::strcmp(argv[i], "--locations") == 0;
    // The bound on i + 1 makes a trailing --font-size without a value have no effect. Text that is
    // not a number becomes 0 in atof, and QFont refuses a size of 0 and keeps the old one.
    if (std::strcmp(argv[i], "--font-size") == 0 && i + 1 < argc) {
      QFont desktop = QApplication::font();
      desktop.setPointSizeF(std::atof(argv[i + 1]));
      QApplication::setFont(desktop);
    }
  }
  // --font-size POINTS: the desktop's type at that size (a large-font setting).
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--font-size") == 0) {
      // Starts from a copy of the current font so that family and weight stay and just the size
      // changes.
      QFont desktop = QApplication::font();
      desktop.setPointSizeF(std::atof(argv[i + 1]));
      QApplication::setFont(desktop);
    }
  // Font and style are both in place before a widget is created, so the separate demos and the
  // window below are built under them.
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  // The location pop-up's drive list reads its figures on workers and shows
  // drive icons.
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  // RunPatternsDemo and RunDialogsDemo register the pixels again, so the call has to tolerate
  // being repeated.
  RegisterShellUiPixels();
  // The first match wins: with "--dark --size --groups" the second argument runs the size pop-up
  // and --groups is not reached. --groups is compared whole so that it does not catch
  // --groups-dialog, while the lengths 8 and 10 compare just the prefix and let endings such as
  // "=list" or "-manual" through to the called function.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--patterns", 10) == 0)
      return RunPatternsDemo(argv[i]);
    else if (std::strcmp(argv[i], "--groups") == 0)
      return RunFileGroupsDemo();
    else if (std::strcmp(argv[i], "--saved") == 0)
      return RunSavedSearchesDemo();
    else if (std::strcmp(argv[i], "--groups-dialog") == 0 ||
             std::strcmp(argv[i], "--groups-menu") == 0 ||
             std::strcmp(argv[i], "--content-dialog") == 0 ||
             std::strcmp(argv[i], "--exclude-dialog") == 0)
      return RunDialogsDemo(argv[i]);
    else if (std::strncmp(argv[i], "--chooser=", 10) == 0 || std::strcmp(argv[i], "--azure") == 0)
      return RunChooserDemo(argv[i]);
    else if (std::strncmp(argv[i], "--picker", 8) == 0 ||
             std::strncmp(argv[i], "--composer", 10) == 0 || std::strcmp(argv[i], "--size") == 0 ||
             std::strcmp(argv[i], "--filesfolders") == 0 ||
             std::strcmp(argv[i], "--filegroups") == 0 ||
             std::strcmp(argv[i], "--multifilter") == 0)
      return RunFiltersDemo(argv[i]);

  // Lives on the stack and is declared after application, so it is destroyed first, as Qt requires
  // of widgets. It owns the controls below and deletes them with itself.
  QWidget window;
  window.setWindowTitle(QStringLiteral("Norvane search input"));
  window.resize(ScaleToDpi(760, LogicalDpi(nullptr)), ScaleToDpi(380, LogicalDpi(nullptr)));
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);

  // The label has no parent here; adding it to the layout makes the window its owner.
  layout->addWidget(new QLabel(QStringLiteral("Search")));
  auto* search = new TVellCustomStyleDropdown(&window);
  search->setFixedHeight(ScaleToControlDpi(search, 26));
  search->SetTextHint(" Search ");
  search->EditField()->SetTextHintShowFocused(true);
  search->EditField()->SetQuickSearch(false);
  // Each field gets a mapping made for its own edit control: the search field with the query
  // grammar in its default settings, the content field further down with the content grammar.
  search->SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
      std::make_shared<TDSMLexerGrammar>(TGrammarSettings::Default()), search->EditField()));
  search->Items = {"name:report* AND size:>1mb", "ext:txt,pdf path:/home",
                   "\"annual report\" OR budget", "name:~^inv[0-9]+", "**CLEAR HISTORY**"};
  search->AutoSuggest = true;
  layout->addWidget(search);

  layout->addWidget(new QLabel(QStringLiteral("Content")));
  auto* content = new TVellCustomStyleDropdown(&window);
  content->setFixedHeight(ScaleToControlDpi(content, 26));
  content->SetShowComboButton(false);
  content->SetShowBookmarkButton(false);
  content->DropDownCount = -1;
  content->SetTextHint("<Search for file content>");
  content->EditField()->SetTextHintShowFocused(true);
  content->SetCustomStyleMapping(TDSMSyntaxColorizing::GetColorMapping(
      std::make_shared<TContentLexerGrammar>(), content->EditField()));
  layout->addWidget(content);

  layout->addWidget(new QLabel(QStringLiteral("Locations")));
  auto* strip = new TVellPinDriveListPanel(&window);
  strip->setFixedHeight(ScaleToControlDpi(strip, 26));
  // With --strip=fresh this is the one call that gives the strip a location.
  strip->EnsurePathSelected();
  if (!fresh) {
    // The leading dash is part of the entry for AddPaths, not of the path: PinItems names the same
    // folders without it. Pinning follows adding, so the two folders are already in the strip.
    strip->AddPaths({"/home", "-/srv/Folder 10", "-/srv/Folder 2", "/media/backup", "-/tmp"},
                    false);
    strip->PinItems({"/srv/Folder 2", "/srv/Folder 10", "/"}, true, false);
  }
  // Does not depend on fresh, so giving both switches adds these five paths to the otherwise fresh
  // strip.
  if (many) {
    strip->AddPaths({"/srv/projects/2024/customer reports/quarterly summaries/final versions",
                     "/var/log", "/opt/R&D", "/usr/share/doc", "/mnt/archive"},
                    false);
  }
  // Answers at once without opening a dialog, so the demo stays in this one window.
  strip->Popup()->ChooseLocation = [](QWidget*) { return std::string(); };
  layout->addWidget(strip);
  layout->addStretch(1);

  window.show();
  // Fires after exec has started and the window has been laid out. The lambda copies the pointers
  // and switches; the window owns those controls and is also the timer's context, so the call is
  // dropped if the window is gone.
  QTimer::singleShot(200, &window, [=] {
    // With --history the content field stays empty and shows its hint. Both query texts end in a
    // regular expression with an unclosed parenthesis, and the second also has AND OR in a row, so
    // the colouring meets broken input too.
    if (history) {
      search->EditField()->setFocus();
      search->SetText("name:report* AND size:>1mb (ext:txt OR ext:pdf) name:~^a(b");
      search->ComboButtonClick();
      search->List()->setCurrentRow(1);
    } else {
      search->SetText("name:report* AND size:>1mb (ext:txt OR ext:pdf) AND OR name:~^a(b");
      content->SetText("invoice 2024");
      search->EditField()->setFocus();
      // Selects the five characters "name:". It follows SetText because the offsets refer to the
      // new text.
      search->EditField()->setSelection(0, 5);
    }
    // Sizing comes after DropDown and takes the strip's width as laid out in the shown window.
    if (locations) {
      strip->DropDown();
      strip->Popup()->resize(strip->width(), ScaleToControlDpi(strip, 200));
    }
  });
  return application.exec();
}
