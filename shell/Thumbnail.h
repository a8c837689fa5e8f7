// Thumbnails of files through the freedesktop thumbnail cache
// ($XDG_CACHE_HOME/thumbnails): a fresh cached PNG is used as it is (also one
// that another desktop program made), a missing one is made by the installed
// thumbnail maker and stored there with Thumb::URI and Thumb::MTime, and a
// file that cannot be thumbnailed falls back to the program's provider and to
// the file type's icon. The pixels are not touched here: a thumbnail is PNG
// data that the Qt folders decode, and making one is the IThumbnailMaker that
// they install. Also the small pool on which thumbnail work runs.
#pragma once

#include "concurrency/ThreadingPool.h"
#include "concurrency/ThreadingWorkItems.h"
#include "platform/ErrorCodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvane {

// ---------------------------------------------------------------------------
// The cache

/// The sizes of the freedesktop cache, each in its own folder.
enum class TThumbnailFlavor : uint8_t {
  tfNormal,  ///< "normal", 128 pixels
  tfLarge,   ///< "large", 256 pixels
  tfXLarge,  ///< "x-large", 512 pixels
  tfXXLarge, ///< "xx-large", 1024 pixels
};
std::string_view EnumTypeName(TThumbnailFlavor);
std::string_view EnumIdentifier(TThumbnailFlavor pValue);

/// The longest side of a thumbnail of the flavour (128, 256, 512, 1024).
int ThumbnailFlavorSize(TThumbnailFlavor pFlavor);
/// The folder name of the flavour ("normal", "large", ...).
std::string_view ThumbnailFlavorFolder(TThumbnailFlavor pFlavor);
/// The smallest flavour whose size holds a box of pWidth x pHeight (the
/// largest for bigger boxes).
TThumbnailFlavor ThumbnailFlavorForBox(int pWidth, int pHeight);

/// A thumbnail as core code hands it on: PNG data with its size, or, when an
/// icon stands in for it, the icon's name in the icon theme. A value type.
struct TThumbnail {
  /// The PNG file's bytes; empty for an icon.
  std::string Png;
  int Width = 0;
  int Height = 0;
  /// The icon theme's name of the file type's icon ("text-x-generic"); set
  /// only when the icon stands in for a thumbnail.
  std::string IconName;
  /// The background of the icon (the caller's colour, $00BBGGRR).
  uint32_t BackgroundColor = 0;
  /// The cache file the PNG came from or was stored to; empty otherwise.
  std::string CacheFile;

  bool IsIcon() const noexcept { return Png.empty() && !IconName.empty(); }
};

/// The size of a pWidth x pHeight image fitted into a box: the image itself
/// when it is at most 1 % larger than the box in both directions; otherwise
/// scaled by min(box height / height, box width / width), rounded. Pure.
void FitThumbnailSize(int pWidth, int pHeight, int pBoxWidth, int pBoxHeight, int& pFitWidth,
                      int& pFitHeight);

/// The freedesktop thumbnail cache below one folder. A thumbnail belongs to a
/// file by the MD5 of the file's URI; it is fresh while its Thumb::URI is
/// that URI and its Thumb::MTime the file's modification time in seconds
/// (and, when it has one, its Thumb::Size the file's size). Files are written
/// atomically with mode 0600 in folders of mode 0700. Thread-safe: the
/// object holds only its folder.
class TThumbnailCache {
public:
  /// pFolder empty: DefaultFolder().
  explicit TThumbnailCache(std::string pFolder = {});

  /// $XDG_CACHE_HOME/thumbnails (default ~/.cache/thumbnails), read now.
  static std::string DefaultFolder();
  /// The file URI of an absolute path as the desktop's libraries write it:
  /// "file://" and the path with every byte percent-encoded (upper-case hex)
  /// except letters, digits and the characters !$&'()*+,-./:=@_~. Pure.
  static std::string UriOfPath(std::string_view pPath);
  /// The thumbnail's file name: the lower-case hexadecimal MD5 of the URI
  /// followed by ".png". Pure.
  static std::string FileNameOfUri(std::string_view pUri);

  const std::string& Folder() const noexcept { return fFolder; }
  /// Where the thumbnail of the file at pPath lies in the flavour's folder.
  std::string PathOf(std::string_view pPath, TThumbnailFlavor pFlavor) const;

  /// The fresh thumbnail of the file at pPath in the flavour's folder;
  /// nullopt when there is none, it is stale, it is not a well-formed PNG,
  /// or the file itself cannot be stated. Blocking (file system).
  std::optional<TThumbnail> Lookup(std::string_view pPath, TThumbnailFlavor pFlavor) const;
  /// Stores pPng, a thumbnail just made of the file at pPath, in the
  /// flavour's folder with Thumb::URI, Thumb::MTime, Thumb::Size,
  /// Thumb::Mimetype (when given) and Software; creates the folders.
  /// pPng must be a well-formed PNG (else ERROR_INVALID_PARAMETER). On success
  /// pThumbnail (when given) receives what was stored. Blocking.
  TLastError Store(std::string_view pPath, TThumbnailFlavor pFlavor, std::string_view pPng,
                   std::string_view pMimeType = {}, TThumbnail* pThumbnail = nullptr) const;

  /// Whether a fresh failure record of this program says that the file at
  /// pPath cannot be thumbnailed (fail/norvane-<version>/).
  bool HasFailed(std::string_view pPath) const;
  /// Records that the file at pPath could not be thumbnailed: an empty 1x1
  /// PNG with Thumb::URI and Thumb::MTime in the program's fail folder.
  TLastError StoreFailure(std::string_view pPath) const;

private:
  std::string FailFolder() const;
  std::optional<TThumbnail> LookupFile(std::string_view pPath, const std::string& pFile) const;
  TLastError WriteFile(const std::string& pFolder, const std::string& pFile,
                       std::string_view pData) const;

  std::string fFolder;
};

// ---------------------------------------------------------------------------
// Making thumbnails

/// Makes the PNG of a thumbnail; the Qt folders install the implementation
/// (Qt's image readers). Implementations are thread-safe: the thumbnail
/// pool calls them on up to two threads.
class IThumbnailMaker {
public:
  static constexpr TGuid IID{"{7E5A3F02-6C1B-4D8E-9A47-2F3B5C8D1E60}"};
  virtual ~IThumbnailMaker() = default;
  /// A PNG of the file at pPath whose longer side is at most pSize (a
  /// smaller image keeps its size); empty when the file is no image the
  /// maker can read. pCancellation (may be null) asks to stop early.
  virtual std::string MakeThumbnail(std::string_view pPath, std::string_view pMimeType, int pSize,
                                    const ICancellationIndicator* pCancellation) = 0;
  /// The PNG re-encoded as JPEG with the quality (1..100); empty on failure.
  virtual std::string EncodeJpeg(std::string_view pPng, int pQuality) = 0;
};

/// Installs (nullptr removes) the maker. Thread-safe.
void SetThumbnailMaker(std::shared_ptr<IThumbnailMaker> pMaker);
/// The installed maker; nullptr until the Qt folders install one. Thread-safe.
std::shared_ptr<IThumbnailMaker> GetThumbnailMaker();

/// What a thumbnail request asks for.
struct TThumbnailOptions {
  /// The box the thumbnail must fit; a side below 1 means 200 x 200.
  int Width = 0;
  int Height = 0;
  /// The file type's icon is acceptable when there is no thumbnail.
  bool IconInstead = false;
  /// Only the cache may be used: nothing is made.
  bool CachedOnly = false;
  /// The background of an icon drawn instead ($00BBGGRR).
  uint32_t BackgroundColor = 0;
};

/// The program's own fallback: the path and the box in, a thumbnail out
/// (nullptr when it has none). Called on the extracting thread.
using TOnThumbnailUnavailable =
    std::function<std::unique_ptr<TThumbnail>(std::string_view pPath, int pWidth, int pHeight)>;

/// Thumbnails of files. Holds no state but the fallback provider and the
/// cache folder. Thread-safe.
class TVellThumbnailExtractor {
public:
  /// The thumbnail of the file at pPath (an absolute path) for the options:
  /// 1. a fresh cache entry of the flavour for the box, or of a larger one;
  ///    with CachedOnly an entry smaller than the box by more than 1 % in
  ///    both directions does not count;
  /// 2. unless CachedOnly, one made by the installed maker, else by the
  ///    desktop's thumbnailers (shell/DesktopThumbnailers.h), and stored in
  ///    the cache (a file neither can read gets a failure record and is not
  ///    tried again while it is unchanged);
  /// 3. the provider's thumbnail;
  /// 4. with IconInstead or CachedOnly, the file type's icon.
  /// nullptr when nothing could be had or pCancellation was set.
  /// Blocking (file system, the maker).
  static std::unique_ptr<TThumbnail>
  GetThumbnailBitmap(std::string_view pPath, const TThumbnailOptions& pOptions,
                     const ICancellationIndicator* pCancellation);
  /// The same with these options and no cancellation.
  static std::unique_ptr<TThumbnail> GetThumbnailBitmap(std::string_view pPath, int pWidth,
                                                        int pHeight, bool pIconInstead,
                                                        uint32_t pBackgroundColor,
                                                        bool pCachedOnly);
  /// A thumbnail of SourceFilename at most pWidth x pHeight saved as JPEG
  /// (quality 1..100) to pThumbnailFilename. Raises EConvertError "Cannot
  /// assign a nil to a TJPEGImage" when there is no thumbnail (nothing is
  /// written), EInvalidOperation when no maker is installed or encoding
  /// fails, EOSError when the file cannot be written.
  static void SaveThumbnailToJPEG(std::string_view pSourceFilename,
                                  std::string_view pThumbnailFilename, int pWidth, int pHeight,
                                  int pQuality);
  /// Sets (an empty function removes) the process-wide fallback provider.
  static void SetThumbnailProvider(TOnThumbnailUnavailable pProvider);
  /// The cache used; by default TThumbnailCache() at the time of the call.
  /// Tests and portable runs set a folder (empty: the default again).
  static void SetCacheFolder(std::string pFolder);
  static TThumbnailCache Cache();
};

/// The pool on which thumbnail work runs, apart from the global pool so that
/// slow extraction never holds up icons and sizes. At most 2 threads.
class TThumbnailThreadPool {
public:
  /// Created on the first call. Thread-safe.
  static std::shared_ptr<IWorkerThreadPool> Instance();
};

} // namespace norvane
