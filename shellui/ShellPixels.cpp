/*
 * Turns theme icons into raw pixels and picture files into PNG or JPEG bytes, using Qt.
 * RegisterShellUiPixels installs the two classes as the icon source and the thumbnail maker, after
 * which their callers reach them through the interfaces. Icons pass through pixmaps and so are
 * tied to the GUI thread, while thumbnails use QImage alone. Failure is reported as an empty
 * result, not as an exception or message.
 */
#include "shellui/ShellPixels.h"

#include "shell/MimeTypes.h"
#include "shellui/detail/QtText.h"
#include "ui/Resources.h"
#include "ui/Style.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPixmap>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <mutex>

namespace norvane {

using shellui_detail::ToQ;

namespace {

/// Pixmaps, which the icon theme draws into, belong to the GUI thread.
bool CanDrawPixmapsHere() {
  // Also false while no application object exists, so an early caller gets an empty icon.
  return QCoreApplication::instance() &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

std::string PngOf(const QImage& pImage) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(pImage))
    return {};
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

} // namespace

QIcon ShellItemIcon(std::string_view pThemeName) {
  if (pThemeName == "drive-harddisk")
    if (QIcon drive = ProgramImage("Harddisk"); !drive.isNull())
      return drive;
  return QIcon::fromTheme(ToQ(pThemeName));
}

QString DescriptionOfType(const QMimeType& pType) {
  const std::string comment = GetMimeTypes()->GetComment(pType.name().toStdString());
  return comment.empty() ? pType.comment() : QString::fromStdString(comment);
}

// The names are tried in order and the first that yields pixels wins. Every non-empty result is
// pPixels square.
TIconImage TQtSystemIconSource::GetIcon(const std::vector<std::string>& pNames, int pPixels) {
  if (pPixels <= 0 || !CanDrawPixmapsHere())
    return {};
  // The theme's icon loader keeps caches of its own that are not guarded.
  static std::mutex lock;
  std::lock_guard guard(lock);
  for (const std::string& name : pNames) {
    const QIcon icon = ShellItemIcon(name);
    if (icon.isNull())
      continue;
    // QIcon does not enlarge a picture, so the pixmap can come out smaller than asked for.
    QImage image = icon.pixmap(QSize(pPixels, pPixels)).toImage();
    if (image.isNull())
      continue;
    if (image.size() != QSize(pPixels, pPixels)) {
      // A theme without this size: centred on a transparent square.
      QImage square(pPixels, pPixels, QImage::Format_ARGB32_Premultiplied);
      square.fill(Qt::transparent);
      // Keeps the proportions: a 24 by 16 icon asked for at 48 becomes 48 by 32 and is placed (48
      // - 32) / 2 = 8 rows down.
      const QImage scaled =
          image.scaled(pPixels, pPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      for (int y = 0; y < scaled.height(); ++y)
        for (int x = 0; x < scaled.width(); ++x)
          square.setPixel(x + (pPixels - scaled.width()) / 2, y + (pPixels - scaled.height()) / 2,
                          scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(x, y));
      image = square;
    }
    // The copy below counts on 4 bytes per pixel, which this format guarantees.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    TIconImage result;
    result.Width = image.width();
    result.Height = image.height();
    result.Pixels.resize(static_cast<size_t>(result.Width) * static_cast<size_t>(result.Height));
    for (int y = 0; y < result.Height; ++y)
      std::memcpy(result.Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(result.Width),
                  image.constScanLine(y), static_cast<size_t>(result.Width) * 4);
    return result;
  }
  return {};
}

// Cancelling answers an empty string, just as a failure does. It is checked before and after
// decoding, as the read itself is not interrupted.
std::string TQtThumbnailMaker::MakeThumbnail(std::string_view pPath, std::string_view, int pSize,
                                             const ICancellationIndicator* pCancellation) {
  QImageReader reader(ToQ(pPath));
  reader.setAutoTransform(true);
  if (!reader.canRead() || pSize <= 0)
    return {};
  // Large pictures are read at the wanted size where the format allows it
  // (JPEG decodes scaled), so a photo is never held whole.
  const QSize full = reader.size();
  // Has to be set before read. A picture of 4000 by 3000 at size 256 is read as 256 by 192;
  // smaller ones are not enlarged.
  if (full.isValid() && (full.width() > pSize || full.height() > pSize))
    reader.setScaledSize(full.scaled(pSize, pSize, Qt::KeepAspectRatio));
  if (pCancellation && pCancellation->IsCancellationRequested())
    return {};
  QImage image = reader.read();
  if (image.isNull())
    return {};
  // Still needed for formats that cannot tell their size before reading, where no scaled size was
  // set.
  if (image.width() > pSize || image.height() > pSize)
    image = image.scaled(pSize, pSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  if (pCancellation && pCancellation->IsCancellationRequested())
    return {};
  return PngOf(image);
}

std::string TQtThumbnailMaker::EncodeJpeg(std::string_view pPng, int pQuality) {
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(pPng.data()),
                          static_cast<int>(pPng.size()), "PNG"))
    return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(std::clamp(pQuality, 1, 100));
  // JPEG has no alpha channel, so the picture is brought to an opaque format first.
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32)))
    return {};
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A fallback theme that is already set, other than "hicolor", is kept.
void RegisterShellUiPixels() {
  // Desktops name their theme; elsewhere (no desktop session, tests) the
  // theme the program installs with it answers.
  if (QIcon::fallbackThemeName().isEmpty() ||
      QIcon::fallbackThemeName() == QLatin1String("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
  AddFreedesktopIconFolders();
  TVellSystemImageList::SetIconSource(std::make_shared<TQtSystemIconSource>());
  SetThumbnailMaker(std::make_shared<TQtThumbnailMaker>());
}

} // namespace norvane
