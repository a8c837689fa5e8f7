// The image resources of the program's own user interface: one image
// collection of 357 named images (referred to by index: 2 Delete on the
// close buttons of pop-ups, 154 optionsGear as the default image of the
// action search results, ...), image lists over it at 16 and 32 pixels per
// form (scaled to the form's dpi) and shared lists of fixed sizes, and the
// dark-mode variants of single images for the dark style.
//
// Every image but the spare entries has a picture drawn at any size: the
// ribbon's drawing of the same command, an icon of the desktop's icon theme
// (one-colour ones in the palette's text colour), a one-colour SVG of the
// program's resources, or a small drawing (size units, progress steps). A
// picture is drawn when it is first shown, so that the module costs the
// start of the program nothing; an image's QIcon follows the light and the
// dark style.
//
// GUI thread only.
#pragma once

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace norvane {

class TVellImageCollection;

/// A view of the collection at one size: what controls draw images from.
class TVirtualImageList : public QObject {
  Q_OBJECT

public:
  TVirtualImageList(const TVellImageCollection& pCollection, int pSize, QObject* pOwner);
  int Width() const { return fSize; }
  int Height() const { return fSize; }
  int Count() const;
  /// The image at the list's size; a null image outside the collection.
  QImage GetImage(int pIndex) const;
  const TVellImageCollection& Collection() const { return fCollection; }

private:
  const TVellImageCollection& fCollection;
  int fSize;
};

class TVellResources {
public:
  /// The module (made on first use). GUI thread, after the application.
  static TVellResources& Instance();
  /// Frees the module (at the end of the program, and for tests).
  static void Release();

  /// EInvalidOperation while the module exists: there is one, reached
  /// through Instance.
  TVellResources();
  ~TVellResources();
  TVellResources(const TVellResources&) = delete;
  TVellResources& operator=(const TVellResources&) = delete;

  TVellImageCollection& ImageCollection() { return *fImageCollection; }

  /// The 16-pixel list for the form of pOwner (pOwner when it is a window,
  /// else its window): a TVELLForm keeps one, made on the first call and
  /// owned by the form; any other owner gets a new list owned by it.
  static TVirtualImageList* GetVirtualImageList(QObject* pOwner);
  /// The same at 32 pixels.
  static TVirtualImageList* GetVirtualImageListLarge(QObject* pOwner);
  /// The shared list for a size rounded up to 16, 24, 32 or 48 (anything
  /// larger: 48); unscaled, owned by the module.
  TVirtualImageList* GetImageListForSize(int pSize);
  /// The index of the dark-mode variant of image pIndex (each channel 128
  /// brighter), made once. The first call also makes those of the seven
  /// standard images. An image without pictures is its own variant.
  int GetDarkModeIndex(int pIndex);

  /// The number of named images of the program.
  static constexpr int kImageCount = 357;
  /// The icon-theme name image pIndex is drawn from ("" when it is drawn
  /// otherwise, or outside the images).
  static std::string ThemeIconName(int pIndex);
  /// An entry without a name and without a picture.
  static bool IsSpare(int pIndex);

private:
  static TVirtualImageList* FormList(QObject* pOwner, int pSize, const char* pName);
  int MakeDarkVariant(int pIndex);
  std::unique_ptr<TVellImageCollection> fImageCollection;
  std::map<int, std::unique_ptr<TVirtualImageList>> fSizedImageListCache;
  std::map<int, int> fDarkModeIndexMapper;
};

/// The icon of the program's image named pName (by its collection name,
/// "Delete", "Harddisk"); a null icon for a name the collection does not
/// have. GUI thread.
QIcon ProgramImage(std::string_view pName);

} // namespace norvane
