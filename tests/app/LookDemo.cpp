// A window of the program as a user sees it, for tools/screenshot: the main
// window over a folder, the scan-target chooser or the options dialog, in a
// language, at a desktop font size and in a style chosen on the command
// line, shown until closed:
//
//   tools/screenshot out.png -- build/test/bin/test_app --norvane-test-child=look-demo \
//       WHAT LANGUAGE POINTS STYLE [FOLDER [PATTERN]]
//
// WHAT is "main", "main-live" (started in English, then switched to the
// language), "chooser" or "options" (FOLDER: the page's number); STYLE is
// "light", "dark" or
// "light-then-dark" (the main window turns dark while it is open).
#include "app/MainForm.h"
#include "app/OptionsDialog.h"
#include "searchui/CustomStyleDropdown.h"
#include "searchui/ScanTargetChooser.h"
#include "services/Localization.h"
#include "shellui/ShellPixels.h"
#include "tests/app/MainWindowTestSupport.h"
#include "ui/Style.h"
#include "ui/StyleDesktop.h"
#include "ui/UiServices.h"

#include <QApplication>
#include <QFont>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace norvane::test {

int RunLookDemo(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "look-demo WHAT LANGUAGE POINTS STYLE [FOLDER [PATTERN]]" << std::endl;
    return 2;
  }
  const std::string what = argv[2];
  const std::string language = argv[3];
  const double points = std::atof(argv[4]);
  const std::string style = argv[5];
  const bool dark = style == "dark";
  const std::string folder = argc > 6 ? argv[6] : std::string();
  const std::string pattern = argc > 7 ? argv[7] : std::string();
  QApplication application(argc, argv);
  // The desktop's font, before the program takes it as the desktop's.
  QFont desktop(QStringLiteral("DejaVu Sans"));
  desktop.setPointSizeF(points);
  QApplication::setFont(desktop);
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  RegisterMainWindowServices();
  RegisterUiServices(TVellGlobalContainer::Global());
  RegisterShellUiPixels();
  TChildMainWindow child("norvane-look-demo");
  child.Options->SetUIStyle(dark ? TUIStyle::Dark : TUIStyle::Light);
  if (what != "main-live")
    TLocalization::SetCurrentLanguage(language);
  if (what == "main" || what == "main-live") {
    TMainForm& window = child.Window();
    window.SearchComboBox()->SetText(pattern);
    window.HandleCommandLine(folder.empty() ? std::string() : "\"" + folder + "\"");
    window.show();
    if (what == "main-live")
      QTimer::singleShot(0, &window, [language] { TLocalization::SetCurrentLanguage(language); });
    if (style == "light-then-dark")
      QTimer::singleShot(500, &window, [&child] { child.Options->SetUIStyle(TUIStyle::Dark); });
    return application.exec();
  }
  if (what == "chooser") {
    TScanTargetPopup chooser(nullptr);
    chooser.show();
    return application.exec();
  }
  if (what == "options") {
    TOptionsForm dialog(nullptr, *child.Options);
    dialog.show();
    // The page's number in place of the folder.
    if (!folder.empty())
      dialog.ShowPage(static_cast<TOptionsPage>(std::atoi(folder.c_str())));
    return application.exec();
  }
  std::cerr << "look-demo: no window " << what << std::endl;
  return 2;
}

} // namespace norvane::test
