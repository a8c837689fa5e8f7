/*
 * Keeps a growing list of named images and serves them at requested sizes, from stored pictures or
 * by calling a renderer. BestImage and GetImage go through Prepared, which fills in a drawn item's
 * source images on first use. Items are never removed or reordered, so an index stays valid and
 * can key the cache of rendered sizes, while a reference into the list may not survive the next
 * addition. Changes end in Changed, which stays silent while an update is open.
 */
#include "ui/ImageList.h"

#include "concurrency/Core.h"
#include "platform/Enums.h"
#include "platform/Exceptions.h"
#include "ui/Graphics.h"
#include "ui/Style.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <climits>

namespace norvane {
namespace {

/// An update of the collection for as long as it lives.
class TUpdateScope {
public:
  explicit TUpdateScope(TVellImageCollection& pCollection) : fCollection(pCollection) {
    fCollection.BeginUpdate();
  }
  // Ends the update on an exception too, such as the one AddOverlayIcon throws for an unknown
  // corner; otherwise the collection would stay silent from then on.
  ~TUpdateScope() { fCollection.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
  TVellImageCollection& fCollection;
};

/// The icon of a drawn item: drawn for each size and mode asked, in the
/// application's palette of that moment (a window repaints after a change of
/// style, so its icons follow), the last pictures kept.
class TRenderedIconEngine : public QIconEngine {
public:
  explicit TRenderedIconEngine(TImageRenderer pRenderer) : fRenderer(std::move(pRenderer)) {}
  QIconEngine* clone() const override { return new TRenderedIconEngine(fRenderer); }
  QString key() const override { return QStringLiteral("norvane-rendered-image"); }
  bool isNull() override { return false; }

  void paint(QPainter* pPainter, const QRect& pRect, QIcon::Mode pMode,
             QIcon::State pState) override {
    const qreal scale = pPainter->device() ? pPainter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = scaledPixmap(pRect.size(), pMode, pState, scale);
    const QSize shown = pixmap.deviceIndependentSize().toSize();
    // The picture is square, so it is centred in a rectangle that is not: for 40 × 24 at ratio 2
    // it has 48 pixels a side, counts as 24 units, and is shifted right by (40 - 24) / 2 = 8.
    pPainter->drawPixmap(QRect(pRect.x() + (pRect.width() - shown.width()) / 2,
                               pRect.y() + (pRect.height() - shown.height()) / 2, shown.width(),
                               shown.height()),
                         pixmap);
  }

  QPixmap pixmap(const QSize& pSize, QIcon::Mode pMode, QIcon::State pState) override {
    return scaledPixmap(pSize, pMode, pState, 1.0);
  }

  QPixmap scaledPixmap(const QSize& pSize, QIcon::Mode pMode, QIcon::State,
                       qreal pScale) override {
    const int side = std::max(1, qRound(std::min(pSize.width(), pSize.height()) * pScale));
    const QPalette palette = QGuiApplication::palette();
    const TKey key{side, pMode, palette.cacheKey()};
    for (const TCached& cached : fCache)
      if (cached.Key == key)
        return cached.Pixmap;
    QPixmap pixmap = QPixmap::fromImage(fRenderer(side, palette, pMode));
    pixmap.setDevicePixelRatio(pScale);
    // A few sizes and modes per icon; a change of palette makes them anew.
    if (fCache.size() >= 8)
      fCache.erase(fCache.begin());
    // New pictures go to the back, so the erase above drops the one made first, however recently
    // it was used.
    fCache.push_back({key, pixmap});
    return pixmap;
  }

  QSize actualSize(const QSize& pSize, QIcon::Mode, QIcon::State) override {
    const int side = std::min(pSize.width(), pSize.height());
    return QSize(side, side);
  }

  /// None: the icon is drawn at any size, like a scalable theme icon.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {}; }

private:
  struct TKey {
    int Side;
    QIcon::Mode Mode;
    qint64 Palette;
    bool operator==(const TKey&) const = default;
  };
  struct TCached {
    TKey Key;
    QPixmap Pixmap;
  };
  TImageRenderer fRenderer;
  std::vector<TCached> fCache;
};

/// The palette a drawn item's source images are made in: the light
/// style's, so that the dark-mode variants (each channel brightened) are
/// made from the same pictures whatever style is shown.
const QPalette& SourcePalette() {
  static const QPalette palette = ProgramPalette(TProgramStyle::psLight);
  return palette;
}

} // namespace

std::string_view EnumTypeName(TOverlayPosition) {
  return "TOverlayPosition";
}

// The names must stay in the order of the enum's values. A value beyond the table gives an empty
// view, not an exception.
std::string_view EnumIdentifier(TOverlayPosition pValue) {
  static constexpr std::array<std::string_view, 4> kNames{"topLeft", "topRight", "bottomLeft",
                                                          "bottomRight"};
  const auto index = static_cast<size_t>(pValue);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

TVellImageCollection::TVellImageCollection(QObject* pOwner)
    : QObject(pOwner), fUpdatable(std::make_shared<TUpdatable>([this](TObject*) {
        if (OnChange)
          OnChange(*this);
      })) {}

TVellImageCollection::~TVellImageCollection() = default;

void TVellImageCollection::BeginUpdate() {
  fUpdatable->BeginUpdate();
}

void TVellImageCollection::EndUpdate() {
  fUpdatable->EndUpdate();
}

bool TVellImageCollection::IsUpdating() const {
  return fUpdatable->IsUpdating();
}

void TVellImageCollection::Changed() {
  if (!IsUpdating() && OnChange)
    OnChange(*this);
}

int TVellImageCollection::Add(std::string_view pName, std::vector<QImage> pImages) {
  fItems.push_back({std::string(pName), std::move(pImages), {}});
  Changed();
  return Count() - 1;
}

int TVellImageCollection::AddIcon(std::string_view pName, const QIcon& pIcon,
                                  const std::vector<int>& pSizes) {
  std::vector<QImage> images;
  QList<QSize> sizes = pIcon.availableSizes();
  if (sizes.isEmpty()) // a scalable icon offers no sizes of its own
    for (int size : pSizes)
      sizes.push_back(QSize(size, size));
  for (const QSize& size : sizes) {
    QImage image = pIcon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (!image.isNull())
      images.push_back(image);
  }
  return Add(pName, std::move(images));
}

int TVellImageCollection::AddRendered(std::string_view pName, TImageRenderer pRenderer) {
  fItems.push_back({std::string(pName), {}, std::move(pRenderer)});
  Changed();
  return Count() - 1;
}

int TVellImageCollection::InsertImage(const QImage& pImage, int pIndex) {
  // The new item is named after the index it is about to get: with 5 items it is NewItem_5 at
  // index 5.
  if (pIndex == -1) {
    pIndex = Count();
    fItems.push_back({"NewItem_" + std::to_string(pIndex), {}, {}});
  } else {
    // Prepared draws the standard sizes only while the item has no images, so it must run before
    // the push below; afterwards they would never be made. It also rejects an index outside the
    // collection.
    Prepared(pIndex); // a drawn item keeps its own sizes besides the new one
  }
  fItems.at(static_cast<size_t>(pIndex)).SourceImages.push_back(pImage);
  Changed();
  return pIndex;
}

const std::string& TVellImageCollection::Name(int pIndex) const {
  if (pIndex < 0 || pIndex >= Count())
    throw EArgumentOutOfRangeException("Image index " + std::to_string(pIndex) +
                                       " is outside the collection");
  return fItems[static_cast<size_t>(pIndex)].Name;
}

const TImageCollectionItem& TVellImageCollection::Item(int pIndex) const {
  return Prepared(pIndex);
}

const TImageCollectionItem& TVellImageCollection::Prepared(int pIndex) const {
  Name(pIndex); // raises outside the collection
  TImageCollectionItem& item = fItems[static_cast<size_t>(pIndex)];
  if (item.Renderer && item.SourceImages.empty())
    for (int size : kRenderedSourceSizes)
      item.SourceImages.push_back(
          item.Renderer(size, SourcePalette(), QIcon::Normal).convertToFormat(QImage::Format_ARGB32));
  return item;
}

// Names are not required to be unique; the first match is returned.
int TVellImageCollection::IndexOf(std::string_view pName) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].Name == pName)
      return static_cast<int>(i);
  return -1;
}

QImage TVellImageCollection::BestImage(int pIndex, int pSize) const {
  const TImageCollectionItem& item = Prepared(pIndex);
  const QImage* best = nullptr;
  // With sizes 16, 32 and 48, a request for 24 moves from 16 to 32 and stays there, as 48 is
  // larger than needed; a request for 64 climbs to 48. On equal sizes the earlier image stays.
  for (const QImage& image : item.SourceImages) {
    const int size = std::max(image.width(), image.height());
    if (!best) {
      best = &image;
      continue;
    }
    const int bestSize = std::max(best->width(), best->height());
    const bool fits = size >= pSize;
    const bool bestFits = bestSize >= pSize;
    if ((fits && (!bestFits || size < bestSize)) || (!fits && !bestFits && size > bestSize))
      best = &image;
  }
  return best ? *best : QImage();
}

QImage TVellImageCollection::GetImage(int pIndex, int pSize) const {
  const TImageCollectionItem& item = Prepared(pIndex);
  // The standard sizes already exist as source images and take the path below: for a drawn item,
  // 24 comes from its sources while 20 is drawn.
  if (item.Renderer && pSize > 0 &&
      std::find(std::begin(kRenderedSourceSizes), std::end(kRenderedSourceSizes), pSize) ==
          std::end(kRenderedSourceSizes)) {
    // Drawn for the size asked: crisp where scaling a source would blur.
    QImage& rendered = fRenderedSizes[{pIndex, pSize}];
    if (rendered.isNull())
      rendered = item.Renderer(pSize, SourcePalette(), QIcon::Normal)
                     .convertToFormat(QImage::Format_ARGB32);
    return rendered;
  }
  const QImage best = BestImage(pIndex, pSize);
  if (best.isNull() || (best.width() == pSize && best.height() == pSize))
    return best;
  return best.scaled(pSize, pSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon TVellImageCollection::Icon(int pIndex) const {
  // Checking through Name rather than Item avoids drawing the source images, which a drawn icon
  // does not use.
  Name(pIndex); // raises outside the collection
  if (const TImageRenderer& renderer = fItems[static_cast<size_t>(pIndex)].Renderer)
    return QIcon(new TRenderedIconEngine(renderer));
  QIcon icon;
  // The pictures are taken into the icon now; a size inserted later does not appear in icons
  // handed out before.
  for (const QImage& image : Item(pIndex).SourceImages)
    icon.addPixmap(QPixmap::fromImage(image));
  return icon;
}

int TVellImageCollection::AddDarkModeIcon(int pImageIndex, double pFactor) {
  // This must be a copy: InsertImage appends to the list, which may move its items and leave a
  // reference dangling.
  const std::vector<QImage> sources = Item(pImageIndex).SourceImages;
  if (sources.empty())
    return -1;
  // Opened after the empty check, so nothing is announced when nothing is added; the several
  // insertions then count as one change.
  TUpdateScope update(*this);
  // Starting at -1 makes the first insertion create the item and the following ones add sizes to
  // it. In a collection of 10, the first call returns 10 and the rest insert at 10.
  int index = -1;
  for (const QImage& source : sources)
    index = InsertImage(ChangePngLuminance(source, pFactor), index);
  return index;
}

int TVellImageCollection::AddOverlayIcon(int pImageIndex, double pFactor,
                                         TOverlayPosition pOverlayPosition) {
  const std::vector<QImage> sources = Item(pImageIndex).SourceImages;
  if (sources.empty())
    return -1;
  TUpdateScope update(*this);
  int index = -1;
  for (const QImage& source : sources) {
    const int w = source.width();
    // For w = 48 and a factor of 0.6, 28.8 rounds to 29, and the bottom right corner starts at 48
    // - 29 = 19. Only the width is used, so the sources are taken to be square.
    const int s = RoundHalfEven(w * pFactor);
    // Asking the collection instead of scaling this source lets a better fitting size be used: for
    // w = 32 and a factor of 0.5, a stored 16 pixel image is taken as it is.
    const QImage scaled = GetImage(pImageIndex, s);
    int x = 0;
    int y = 0;
    switch (pOverlayPosition) {
    case TOverlayPosition::topLeft:
      break;
    case TOverlayPosition::topRight:
      x = w - s;
      break;
    case TOverlayPosition::bottomLeft:
      y = w - s;
      break;
    case TOverlayPosition::bottomRight:
      x = w - s;
      y = w - s;
      break;
    default:
      // Reached on the first source before any insertion, so no half-made item is left behind.
      throw UnknownEnum(pOverlayPosition);
    }
    index = InsertImage(EnlargePng(scaled, x, y, w, w), index);
  }
  return index;
}

} // namespace norvane
