// The application shell's tests: each fixture installs the dispatcher it needs.
// A test's child process (started with the child switch) runs its role instead.
#include "tests/support/QtTestMain.h"

#include <string_view>

namespace norvane::test {
/// The main window read over AT-SPI (ResultListAtSpiTest.cpp).
int RunResultListAtSpiChild(int argc, char** argv);
/// The main window's keyboard road over AT-SPI (MainWindowKeyboardAtSpiTest.cpp).
int RunKeyboardAtSpiChild(int argc, char** argv);
/// The list copy served on an X server (ResultListExportTest.cpp).
int RunListCopyChild(int argc, char** argv);
/// The copy of remote items served on an X server (RemoteClipboardXvfbTest.cpp).
int RunRemoteCopyChild(int argc, char** argv);
/// The program's hotkey on an X server (MainFormHotkeyXvfbTest.cpp).
int RunHotkeyChild(int argc, char** argv);
/// The web preview with a real browser (WebPreviewTest.cpp).
int RunWebPreviewChild(int argc, char** argv);
/// A PDF previewed where the page module is missing (PreviewPresenterTest.cpp).
int RunPdfWithoutPagesChild(int argc, char** argv);
/// The options dialog at a page, shown until closed, for tools/screenshot
/// (OptionsDialogTest.cpp).
int RunOptionsDemo(int argc, char** argv);
/// The window's print preview or e-mail page, for tools/screenshot
/// (MainWindowReportsTest.cpp).
int RunReportsDemo(int argc, char** argv);
/// A window in a language, type size and style, for tools/screenshot
/// (LookDemo.cpp).
int RunLookDemo(int argc, char** argv);
} // namespace norvane::test

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=atspi-main") {
    norvane::test::PrepareLeakCheck();
    const int result = norvane::test::RunResultListAtSpiChild(argc, argv);
    norvane::test::CheckLeaksNow();
    return result;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=atspi-keyboard") {
    norvane::test::PrepareLeakCheck();
    const int result = norvane::test::RunKeyboardAtSpiChild(argc, argv);
    norvane::test::CheckLeaksNow();
    return result;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=list-copy")
    return norvane::test::RunListCopyChild(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=remote-copy")
    return norvane::test::RunRemoteCopyChild(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=hotkey")
    return norvane::test::RunHotkeyChild(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=pdf-without-pages")
    return norvane::test::RunPdfWithoutPagesChild(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=web-preview")
    return norvane::test::RunWebPreviewChild(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=look-demo")
    return norvane::test::RunLookDemo(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=options-demo")
    return norvane::test::RunOptionsDemo(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--norvane-test-child=reports-demo")
    return norvane::test::RunReportsDemo(argc, argv);
  return norvane::test::RunQtTests(argc, argv, norvane::test::TTestDispatcher::PerFixture);
}
