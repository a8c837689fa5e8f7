// norvane-preview-demo: the preview pane of the main window over one file,
// for tools/screenshot and for people who check the look: the file's
// preview (a PDF page, a document's or a text file's text, an image) with
// the hits of the given content terms marked, and its details below. An
// http(s) URL is shown as an item of a SharePoint library: a web page.
//
//   norvane-preview-demo [--dark] [--font-size POINTS] FILE|URL [TERM...]
//
// --font-size gives the desktop's type that size (as a large-font setting
// does).
#include "app/PreviewPresenter.h"
#include "model/HierarchicalObject.h"
#include "model/roots/Root.h"
#include "ui/QtDispatcher.h"
#include "ui/Style.h"

#include <QApplication>
#include <QFont>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

using namespace norvane;

namespace {

/// The file's folder as a root that has nothing to fill: the pane follows
/// its item as it would a result's.
class TFolderRoot : public TBaseRoot {
public:
  explicit TFolderRoot(std::string pPath) : TBaseRoot(std::move(pPath)) {}
  std::shared_ptr<IHierarchicalElement> GetRootElement() override { return nullptr; }
  /// A URL's root is a SharePoint library's.
  std::string GetFormattedString(const TShellColumnId& pColumn) override {
    if (pColumn == MetaDataColumn(TViewType::vt_ProtocolPrefix) && GetPath().starts_with("http"))
      return "sharepoint:";
    return TBaseRoot::GetFormattedString(pColumn);
  }

protected:
  bool Fill() override { return true; }
};

} // namespace

int main(int argc, char** argv) {
  bool dark = false;
  double fontSize = 0;
  std::string file;
  std::vector<TPreviewSearchTerm> terms;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dark") == 0)
      dark = true;
    else if (std::strcmp(argv[i], "--font-size") == 0 && i + 1 < argc)
      fontSize = std::atof(argv[++i]);
    else if (file.empty() && (std::strncmp(argv[i], "http://", 7) == 0 || std::strncmp(argv[i], "https://", 8) == 0))
      file = argv[i];
    else if (file.empty())
      file = std::filesystem::absolute(argv[i]).lexically_normal().string();
    else
      terms.push_back({QString::fromLocal8Bit(argv[i]), false, false});
  }
  if (file.empty()) {
    std::cerr << "usage: norvane-preview-demo [--dark] [--font-size POINTS] FILE|URL [TERM...]\n";
    return 2;
  }
  // The web view's module needs it before the application object exists.
  QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication application(argc, argv);
  if (fontSize > 0) {
    QFont desktop = QApplication::font();
    desktop.setPointSizeF(fontSize);
    QApplication::setFont(desktop);
  }
  ApplyProgramStyle(application, dark ? TProgramStyle::psDark : TProgramStyle::psLight);
  std::shared_ptr<TQtDispatcher> dispatcher = TQtDispatcher::InstallForApplication();
  int result = 0;
  {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Preview — %1").arg(QString::fromStdString(file)));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pane = new TPreviewPane(&window);
    layout->addWidget(pane);
    window.resize(440, 760);
    window.show();
    auto root = std::make_shared<TFolderRoot>(
        file.starts_with("http") ? file.substr(0, file.rfind('/') + 1)
                                 : std::filesystem::path(file).parent_path().string());
    auto item = THierarchicalObject::Create(root);
    item->SetFullPath(file);
    auto presenter = std::make_shared<TPreviewPresenter>(*pane, nullptr, [terms] { return terms; });
    presenter->Update(item, TUpdateLevel::ualFull);
    result = application.exec();
    presenter->Dispose();
  }
  TDispatcher::Install(nullptr);
  return result;
}
