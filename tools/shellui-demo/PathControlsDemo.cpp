// The path controls on one form, for tools/screenshot: a path edit, path
// labels (with a check box, and one too narrow for its path), a folder combo
// of a folder's sub-folders and the thumbnail image of a picture made here.
#include "PathControlsDemo.h"

#include "shell/Thumbnail.h"
#include "shellui/FolderCombo.h"
#include "shellui/PathEdit.h"
#include "shellui/PathLabel.h"
#include "shellui/ThumbnailImage.h"
#include "ui/Style.h"

#include <QDir>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>

namespace norvane::demo {
namespace {

/// Shows where a navigation would go in a label.
class TDemoFolderCombo : public TVellCustomFolderCombo {
public:
  TDemoFolderCombo(QWidget* pParent, TVellPathLabel* pTarget)
      : TVellCustomFolderCombo(pParent), fTarget(pTarget) {}
  // The combo keeps no path of its own here: the current path is whatever entry is selected.
  std::string GetPath() override { return SelectedPath(); }
  void NavigateTo(const std::string& pPath) override { fTarget->SetPath(pPath); }

private:
  // Not owned. The label has to exist before the combo, because the constructor takes it and
  // NavigateTo() uses it without a null check.
  TVellPathLabel* fTarget;
};

QImage DemoPicture() {
  QImage image(480, 320, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, 320);
  sky.setColorAt(0, QColor(0x4A, 0x90, 0xD9));
  sky.setColorAt(1, QColor(0xF5, 0xD7, 0x8E));
  // A new QImage holds undefined pixels, so the gradient has to cover the whole rectangle before
  // the shapes go on top.
  painter.fillRect(image.rect(), sky);
  painter.setBrush(QColor(0x3C, 0x7A, 0x3C));
  painter.setPen(Qt::NoPen);
  // The centre lies below the lower edge, so only the top of the ellipse shows, as a hill: 380 -
  // 160 = 220, which leaves 100 of the 320 rows. The next one starts at 400 - 170 = 230.
  painter.drawEllipse(QPoint(140, 380), 260, 160);
  painter.setBrush(QColor(0x2E, 0x5E, 0x2E));
  painter.drawEllipse(QPoint(400, 400), 240, 170);
  painter.setBrush(QColor(0xFF, 0xF4, 0xC2));
  painter.drawEllipse(QPoint(380, 80), 36, 36);
  return image;
}

} // namespace

int RunPathControlsDemo(QApplication& pApplication, const std::string& pFolder,
                        bool pOpenFolderList) {
  // Declared before the window, so it is destroyed after it: the picture and the cache stay on
  // disk as long as the controls that use them.
  QTemporaryDir temporary;
  const std::string picture = (QDir(temporary.path()).filePath("Holiday 2024.png")).toStdString();
  DemoPicture().save(QString::fromStdString(picture));
  // Set before the thumbnail control gets its path further down, so that the demo's thumbnails are
  // cached in the temporary folder.
  TVellThumbnailExtractor::SetCacheFolder(temporary.path().toStdString() + "/cache");

  QWidget window;
  window.setWindowTitle("Path controls");
  auto* form = new QFormLayout(&window);
  const int margin = ScaleToControlDpi(&window, 12);
  form->setContentsMargins(margin, margin, margin, margin);
  form->setHorizontalSpacing(ScaleToControlDpi(&window, 10));
  form->setVerticalSpacing(ScaleToControlDpi(&window, 8));

  auto* destination = new TVellPathEdit(&window);
  destination->SetFolderMode(true);
  destination->SetPath(pFolder);
  form->addRow("Destination:", destination);
  auto* logFile = new TVellPathEdit(&window);
  logFile->SetShowImage(false);
  logFile->SetPath("/var/log/norvane/copy-2024-05-17.log");
  form->addRow("Log file:", logFile);

  auto* checked = new TVellPathLabel(&window);
  checked->SetShowCheckbox(true);
  checked->SetChecked(true);
  checked->SetPath(pFolder);
  form->addRow("Location:", checked);
  auto* narrow = new TVellPathLabel(&window);
  narrow->setFixedWidth(ScaleToControlDpi(&window, 300));
  narrow->SetPath(pFolder + "/doc/examples/configuration/settings.conf");
  form->addRow("Shortened:", narrow);

  // Made before the combo, which needs it as its target, although its row comes after the combo's.
  auto* chosen = new TVellPathLabel(&window);
  auto* folders = new TDemoFolderCombo(&window, chosen);
  std::error_code error;
  int added = 0;
  // With the error code, a folder that can't be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(pFolder, error)) {
    // Counts the folders added, not the entries seen, so files don't use up the limit of 12.
    if (added == 12)
      break;
    if (entry.is_directory(error)) {
      folders->Add(TVellItemIdList::Parse(entry.path().string()));
      ++added;
    }
  }
  // Takes the second entry when there is one: index 1 of 5 entries, index 0 of a single one.
  folders->setCurrentIndex(folders->count() > 1 ? 1 : 0);
  // Fills the label for the first selection, whether or not the index change above has led to a
  // NavigateTo().
  chosen->SetPath(folders->SelectedPath());
  form->addRow("Folder:", folders);
  form->addRow("Goes to:", chosen);

  auto* thumbnail = new TVellThumbnailImage(&window);
  thumbnail->setFixedSize(ScaleToControlDpi(&window, 160), ScaleToControlDpi(&window, 120));
  thumbnail->SetBevelOuter(TBevelCut::bvLowered);
  thumbnail->SetParentColor(false);
  thumbnail->SetColor(window.palette().color(QPalette::Base));
  thumbnail->SetPath(picture);
  auto* pictureLabel = new TVellPathLabel(&window);
  pictureLabel->SetPath(picture);
  form->addRow("Preview:", thumbnail);
  form->addRow("", pictureLabel);

  // The height comes from the layout's hint, so this has to follow the last addRow().
  window.resize(ScaleToControlDpi(&window, 520), window.sizeHint().height());
  window.show();
  // The delay lets the window appear first. With the combo as context object, the call is dropped
  // if the combo is gone by then.
  if (pOpenFolderList)
    QTimer::singleShot(300, folders, [folders] { folders->showPopup(); });
  return pApplication.exec();
}

} // namespace norvane::demo
