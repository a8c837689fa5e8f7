// The program's image collection: named icons, each kept in several sizes
// (its source images), from which icons of any size are drawn; with two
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
#include <functional>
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

/// One icon of the collection: its name and its sizes (square images, in the
/// order they were added).
struct TImageCollectionItem {
  std::string Name;
  std::vector<QImage> SourceImages;
};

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
  /// EArgumentOutOfRangeException outside 0 .. Count - 1.
  const TImageCollectionItem& Item(int pIndex) const;
  /// The index of the item of that name; -1 when there is none.
  int IndexOf(std::string_view pName) const;
  /// The source image for a square of pSize: the smallest at least as large,
  /// else the largest; a null image for an item without images.
  QImage BestImage(int pIndex, int pSize) const;
  /// The item at pSize × pSize, scaled smoothly from BestImage.
  QImage GetImage(int pIndex, int pSize) const;
  /// Every size of the item as one icon.
  QIcon Icon(int pIndex) const;

private:
  void Changed();
  std::vector<TImageCollectionItem> fItems;
  std::shared_ptr<IUpdatable> fUpdatable;
};

} // namespace norvane
