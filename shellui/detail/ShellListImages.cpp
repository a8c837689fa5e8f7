/*
 * Paints list icons and thumbnails chosen by a plain index. IndexOf and AddThumbnail hand out the
 * indexes, and Draw tells the two kinds apart by cFirstThumbnail. Icons, names and link flags lie
 * in parallel vectors that grow together and are not trimmed here, so an icon's index stays valid
 * as long as the object lives.
 */
#include "shellui/detail/ShellListImages.h"

#include "shellui/ShellPixels.h"

#include <QPainter>
#include <algorithm>

namespace norvane {

void TShellListImages::Draw(QPainter& pPainter, const QRect& pTarget, int pIndex,
                            bool pGhosted) const {
  if (pIndex >= cFirstThumbnail) {
    const auto thumbnail = static_cast<size_t>(pIndex - cFirstThumbnail);
    if (thumbnail >= fThumbnails.size())
      return;
    // Centred in its slot, never scaled up.
    const QPixmap& picture = fThumbnails[thumbnail];
    // The slot is cut to the picture's own size first, so a small one keeps it: 40x20 in 64x64
    // stays 40x20, while 256x128 becomes 64x32.
    const QSize size = picture.size().scaled(pTarget.size().boundedTo(picture.size()),
                                             Qt::KeepAspectRatio);
    QRect place(QPoint(0, 0), size);
    place.moveCenter(pTarget.center());
    if (pGhosted)
      pPainter.setOpacity(0.5);
    pPainter.drawPixmap(place, picture);
    pPainter.setOpacity(1);
    return;
  }
  if (pIndex < 0 || pIndex >= Count())
    return;
  const auto index = static_cast<size_t>(pIndex);
  const QIcon::Mode mode = pGhosted ? QIcon::Disabled : QIcon::Normal;
  const QSize actual = fIcons[index].actualSize(pTarget.size(), mode);
  // In a slot 64 high an icon of 48 is painted as it is (192 < 192 fails), one of 32 is scaled up.
  if (actual.height() * 4 < pTarget.height() * 3) {
    // A theme without this size would leave the icon small in a large
    // cell: its largest picture is scaled up to fill it.
    QRect place(QPoint(0, 0), actual.scaled(pTarget.size(), Qt::KeepAspectRatio));
    place.moveCenter(pTarget.center());
    const bool smooth = pPainter.testRenderHint(QPainter::SmoothPixmapTransform);
    pPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    pPainter.drawPixmap(place, fIcons[index].pixmap(actual, mode));
    pPainter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  } else {
    fIcons[index].paint(&pPainter, pTarget, Qt::AlignCenter, mode);
  }
  if (fLinks[index] && !fLinkEmblem.isNull()) {
    // The emblem in the lower left half of the icon, as file managers show it.
    const int side = std::max(8, pTarget.height() / 2);
    // QRect's bottom() is the last row inside, hence the + 1: a target 32 high from 0 gives side
    // 16 and top 16.
    fLinkEmblem.paint(&pPainter, QRect(pTarget.left(), pTarget.bottom() - side + 1, side, side),
                      Qt::AlignCenter, mode);
  }
}

int TShellListImages::IndexOf(const std::string& pName, const std::string& pFallbackName,
                              const QIcon& pLastResort, bool pLink) {
  // pLastResort is not part of the key, so the first caller's icon stays for these names.
  const std::string key = pName + '\n' + pFallbackName + (pLink ? "\nlink" : "");
  if (const auto found = fIndexes.find(key); found != fIndexes.end())
    return found->second;
  QIcon icon;
  std::string name;
  for (const std::string& candidate : {pName, pFallbackName})
    if (!candidate.empty() && QIcon::hasThemeIcon(QString::fromStdString(candidate))) {
      icon = ShellItemIcon(candidate);
      name = candidate;
      break;
    }
  if (icon.isNull())
    icon = pLastResort;
  const int index = static_cast<int>(fIcons.size());
  fIcons.push_back(icon);
  fNames.push_back(name);
  fLinks.push_back(pLink);
  if (pLink && fLinkEmblem.isNull())
    fLinkEmblem = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"));
  fIndexes.emplace(key, index);
  return index;
}

// Numbering restarts at cFirstThumbnail after ClearThumbnails, so indexes from before must not be
// kept.
int TShellListImages::AddThumbnail(const QImage& pImage) {
  fThumbnails.push_back(QPixmap::fromImage(pImage));
  return cFirstThumbnail + static_cast<int>(fThumbnails.size()) - 1;
}

std::string TShellListImages::NameAt(int pIndex) const {
  return pIndex >= 0 && pIndex < Count() ? fNames[static_cast<size_t>(pIndex)] : std::string();
}

} // namespace norvane
