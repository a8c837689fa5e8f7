// The program's image collection: named icons, each kept in several sizes
// (its source images), from which icons of any size are drawn. An icon may
// instead be drawn at any size (a theme icon, a picture of the program's own
// resources, a drawing): its source images are then made at the standard
// sizes when they are first asked for, and its QIcon is drawn for the size
// and the palette of each paint, so that it follows the light and the dark
// style. With two
// builders of derived icons: a dark-mode variant (every size brightened or
// darkened, for icons that must stand out on the dark style) and an overlay
// variant (the icon shrunk into one corner of a transparent square). A batch
// of changes inside BeginUpdate/EndUpdate announces itself once.
//
// GUI thread only (QImage painting).
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPalette>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

class IUpdatable;

/// The corner an overlay icon sits in.
enum class TOverlayPosition : uint8_t { topLeft, topRight, bottomLeft, bottomRight };
std::string_view EnumTypeName(TOverlayPosition);
std::string_view EnumIdentifier(TOverlayPosition pValue);

/// Draws a picture at pSize × pSize pixels with the colours of pPalette for
/// an icon mode (Disabled greys it out); transparent where it shows nothing.
using TImageRenderer =
    std::function<QImage(int pSize, const QPalette& pPalette, QIcon::Mode pMode)>;

/// One icon of the collection: its name and its sizes (square images, in the
/// order they were added). A drawn icon has a renderer; its sizes are made
/// at kRenderedSourceSizes in the light style when first asked for.
struct TImageCollectionItem {
  std::string Name;
  std::vector<QImage> SourceImages;
  TImageRenderer Renderer;
};

/// The sizes a drawn icon's source images are made at: those of the
/// program's image lists (16 and 32 per form, 16, 24, 32 and 48 shared).
inline constexpr int kRenderedSourceSizes[] = {16, 24, 32, 48};

class TVellImageCollection : public QObject {
  Q_OBJECT

public:
  explicit TVellImageCollection(QObject* pOwner = nullptr);
  ~TVellImageCollection() override;

  /// The change notification: after a change made while no update is
  /// open, and once when the last open update ends.
  std::function<void(TVellImageCollection& pSender)> OnChange;

  /// Updates nest; changes inside them are announced once at the end.
  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const;

  /// A new item with these sizes; its index.
  int Add(std::string_view pName, std::vector<QImage> pImages);
  /// A new item with every size of an icon from the program's resources or
  /// the icon theme (the sizes it offers, else the ones given).
  int AddIcon(std::string_view pName, const QIcon& pIcon, const std::vector<int>& pSizes);
  /// A new item drawn by pRenderer at any size; nothing is drawn yet.
  int AddRendered(std::string_view pName, TImageRenderer pRenderer);
  /// pImage as one more size of item pIndex, or of a new item "NewItem_<n>"
  /// for pIndex -1; the item's index.
  int InsertImage(const QImage& pImage, int pIndex);
  /// A new item made of every size of item pImageIndex with each channel
  /// moved by pFactor × 255 (ChangePngLuminance); its index, -1 (nothing
  /// added) when that item has no images.
  int AddDarkModeIcon(int pImageIndex, double pFactor);
  /// A new item whose every size w holds the icon at round(w × pFactor) in
  /// the corner, transparent elsewhere; its index, -1 when the item has no
  /// images.
  int AddOverlayIcon(int pImageIndex, double pFactor, TOverlayPosition pOverlayPosition);

  int Count() const { return static_cast<int>(fItems.size()); }
  /// EArgumentOutOfRangeException outside 0 .. Count - 1. A drawn item's
  /// source images are made here on first use.
  const TImageCollectionItem& Item(int pIndex) const;
  /// The name of item pIndex, drawing nothing; EArgumentOutOfRangeException
  /// outside the collection.
  const std::string& Name(int pIndex) const;
  /// The index of the item of that name; -1 when there is none.
  int IndexOf(std::string_view pName) const;
  /// The source image for a square of pSize: the smallest at least as large,
  /// else the largest; a null image for an item without images.
  QImage BestImage(int pIndex, int pSize) const;
  /// The item at pSize × pSize, scaled smoothly from BestImage; a drawn item
  /// is drawn at that size (in the light style, once per size).
  QImage GetImage(int pIndex, int pSize) const;
  /// Every size of the item as one icon; a drawn item's icon is drawn for
  /// each size asked in the application's palette at that moment.
  QIcon Icon(int pIndex) const;

private:
  void Changed();
  /// The item, its source images made when it is drawn and has none yet.
  const TImageCollectionItem& Prepared(int pIndex) const;
  /// Items whose source images are made on first use: the collection is
  /// logically unchanged by that.
  mutable std::vector<TImageCollectionItem> fItems;
  /// Drawn items at sizes other than their source sizes, by index and size.
  mutable std::map<std::pair<int, int>, QImage> fRenderedSizes;
  std::shared_ptr<IUpdatable> fUpdatable;
};

} // namespace norvane
