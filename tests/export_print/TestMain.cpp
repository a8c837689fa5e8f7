// The printing and PDF tests share the Qt dispatcher for the whole run. The
// child of the CUPS test (--print-child=<queue>:<title>) prints instead, and
// --preview-demo=<zoom> shows the print preview for tools/screenshot.
#include "tests/support/QtTestMain.h"

#include <QApplication>
#include <string>
#include <string_view>

namespace norvane::test {
int RunPrintChild(const std::string& pQueue, const std::string& pToken);
int RunPreviewDemo(int pZoom);
} // namespace norvane::test

int main(int argc, char** argv) {
  constexpr std::string_view kChild = "--print-child=";
  if (argc > 1 && std::string_view(argv[1]).starts_with(kChild)) {
    const std::string role(std::string_view(argv[1]).substr(kChild.size()));
    const size_t colon = role.find(':');
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return norvane::test::RunPrintChild(role.substr(0, colon), role.substr(colon + 1));
  }
  // The preview on the display, for tools/screenshot: --preview-demo=<zoom>.
  constexpr std::string_view kDemo = "--preview-demo=";
  if (argc > 1 && std::string_view(argv[1]).starts_with(kDemo)) {
    QApplication application(argc, argv);
    return norvane::test::RunPreviewDemo(
        std::stoi(std::string(std::string_view(argv[1]).substr(kDemo.size()))));
  }
  return norvane::test::RunQtTests(argc, argv, norvane::test::TTestDispatcher::Shared);
}
