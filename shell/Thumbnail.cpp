/*
 * Finds or makes preview images of files and keeps them as PNG files in a cache folder with one
 * subfolder per size. A request first searches the cache, then asks the installed maker and the
 * desktop's thumbnailers, then the provider callback, and may end with just an icon name. Cached
 * files carry the source's URI and modification time as PNG texts, and a lookup accepts them while
 * these still match the source. Files that yielded no image get a small failure record under the
 * same rule, so they are not tried again until they change. The maker, provider and cache folder
 * are process-wide and guarded by one lock, which is released before a maker or provider runs.
 */
#include "shell/Thumbnail.h"

#include "foundation/HashUtils.h"
#include "foundation/Version.h"
#include "platform/Diagnostics.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/SpecialFolders.h"
#include "shell/DesktopThumbnailers.h"
#include "shell/MimeTypes.h"
#include "shell/detail/PngText.h"

#include <array>
#include <cmath>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {
namespace {

// Both tables are indexed by the value of TThumbnailFlavor, so their order must follow the enum.
constexpr std::array<std::string_view, 4> cFlavorFolders{"normal", "large", "x-large", "xx-large"};
// Must stay ascending: ThumbnailFlavorForBox takes the first size that is large enough.
constexpr std::array<int, 4> cFlavorSizes{128, 256, 512, 1024};

std::string FileTypeOf(std::string_view pPath) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole text is taken as the
  // name.
  const std::string type = GetMimeTypes()->GetMimeTypeForName(pPath.substr(pPath.rfind('/') + 1));
  return type.empty() ? std::string(cUnknownMimeType) : type;
}

/// The file's modification time in seconds and its size, following links
/// (the thumbnail shows what the link leads to).
bool StatSource(std::string_view pPath, int64_t& pMTime, uint64_t& pSize) {
  struct stat st {};
  // On failure the outputs stay untouched and errno still holds the reason, which Store and
  // StoreFailure report.
  if (::stat(std::string(pPath).c_str(), &st) != 0)
    return false;
  pMTime = static_cast<int64_t>(st.st_mtime);
  pSize = static_cast<uint64_t>(st.st_size);
  return true;
}

/// A 1x1 transparent PNG: the body of a failure record.
std::string EmptyPng() {
  static const std::string png = [] {
    // One grey-alpha pixel (0, 0), filter byte 0, stored in a zlib stream
    // without compression.
    const std::string ihdr("\0\0\0\1\0\0\0\1\x08\x04\0\0\0", 13);
    // The explicit lengths of these literals are needed because they hold zero bytes, at which a
    // plain C string would end.
    const std::string idat("\x78\x01\x01\x03\x00\xfc\xff\x00\x00\x00\x00\x03\x00\x01", 14);
    return std::string("\x89PNG\r\n\x1a\n", 8) + detail::MakePngChunk("IHDR", ihdr) +
           detail::MakePngChunk("IDAT", idat) + detail::MakePngChunk("IEND", {});
  }();
  return png;
}

std::mutex gLock;
std::shared_ptr<IThumbnailMaker> gMaker; // Guarded by gLock.
TOnThumbnailUnavailable gProvider;       // Guarded by gLock.
std::string gCacheFolder;                // Guarded by gLock.

TOnThumbnailUnavailable Provider() {
  // Returns a copy so that the callback runs without gLock; it may then call the setters or Cache
  // without blocking itself.
  std::lock_guard lock(gLock);
  return gProvider;
}

bool Cancelled(const ICancellationIndicator* pCancellation) {
  // A null indicator means that the request cannot be cancelled.
  return pCancellation != nullptr && pCancellation->IsCancellationRequested();
}

} // namespace

std::string_view EnumIdentifier(TThumbnailFlavor pValue) {
  switch (pValue) {
  case TThumbnailFlavor::tfNormal:
    return "tfNormal";
  case TThumbnailFlavor::tfLarge:
    return "tfLarge";
  case TThumbnailFlavor::tfXLarge:
    return "tfXLarge";
  case TThumbnailFlavor::tfXXLarge:
    return "tfXXLarge";
  }
  throw EUnknownEnumException(fmt::format("Unknown TThumbnailFlavor value {}", int(pValue)));
}

std::string_view EnumTypeName(TThumbnailFlavor) {
  return "TThumbnailFlavor";
}

int ThumbnailFlavorSize(TThumbnailFlavor pFlavor) {
  // Called for its exception: a value outside the enum throws here, before it can index past the
  // table.
  EnumIdentifier(pFlavor);
  return cFlavorSizes[static_cast<size_t>(pFlavor)];
}

std::string_view ThumbnailFlavorFolder(TThumbnailFlavor pFlavor) {
  EnumIdentifier(pFlavor);
  return cFlavorFolders[static_cast<size_t>(pFlavor)];
}

TThumbnailFlavor ThumbnailFlavorForBox(int pWidth, int pHeight) {
  // The longer side decides: a 200 x 150 box needs 200 pixels, so 128 is too small and tfLarge
  // with 256 is chosen. Boxes beyond 1024 get the largest flavor.
  const int side = std::max(pWidth, pHeight);
  for (size_t i = 0; i < cFlavorSizes.size(); ++i)
    if (side <= cFlavorSizes[i])
      return static_cast<TThumbnailFlavor>(i);
  return TThumbnailFlavor::tfXXLarge;
}

void FitThumbnailSize(int pWidth, int pHeight, int pBoxWidth, int pBoxHeight, int& pFitWidth,
                      int& pFitHeight) {
  // Set first so that the early returns hand back the picture's own size.
  pFitWidth = pWidth;
  pFitHeight = pHeight;
  if (pWidth <= 0 || pHeight <= 0)
    return;
  // A picture up to one percent over the box stays as it is, since shrinking it so little would
  // only blur it: 201 pixels pass for a box of 200. Smaller pictures are not enlarged.
  if (pWidth <= pBoxWidth * 1.01 && pHeight <= pBoxHeight * 1.01)
    return;
  // The smaller ratio makes both sides fit and keeps the proportions. For 400 x 300 in a 200 x 200
  // box the ratios are 0.67 and 0.5, so the result is 200 x 150.
  const double factor =
      std::min(double(pBoxHeight) / double(pHeight), double(pBoxWidth) / double(pWidth));
  pFitWidth = static_cast<int>(std::lround(pWidth * factor));
  pFitHeight = static_cast<int>(std::lround(pHeight * factor));
}

// ---------------------------------------------------------------------------
// TThumbnailCache

TThumbnailCache::TThumbnailCache(std::string pFolder)
    : fFolder(pFolder.empty() ? DefaultFolder() : std::move(pFolder)) {
  // Trailing slashes would double up in the paths built from the folder; a lone "/" is kept, as it
  // is the root.
  while (fFolder.size() > 1 && fFolder.back() == '/')
    fFolder.pop_back();
}

std::string TThumbnailCache::DefaultFolder() {
  return TSpecialFolders::CacheHome() + "/thumbnails";
}

std::string TThumbnailCache::UriOfPath(std::string_view pPath) {
  // This set is part of the cache format: the file name is a hash of the URI and the stored URI is
  // compared as text, so escaping one more or one fewer character would make existing thumbnails
  // unfindable.
  static constexpr std::string_view cKept = "!$&'()*+,-./:=@_~";
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + pPath.size());
  for (const char c : pPath) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || cKept.find(c) != std::string_view::npos) {
      uri.push_back(c);
    } else {
      uri.push_back('%');
      uri.push_back(cHex[byte >> 4]);
      uri.push_back(cHex[byte & 0xF]);
    }
  }
  return uri;
}

std::string TThumbnailCache::FileNameOfUri(std::string_view pUri) {
  // Hashing gives a name of fixed length without slashes, whatever the path. The flavor is not
  // part of it, so a file has the same name in each size folder.
  return TMD5::CalculateText(pUri).ToString() + ".png";
}

std::string TThumbnailCache::PathOf(std::string_view pPath, TThumbnailFlavor pFlavor) const {
  return fmt::format("{}/{}/{}", fFolder, ThumbnailFlavorFolder(pFlavor),
                     FileNameOfUri(UriOfPath(pPath)));
}

std::string TThumbnailCache::FailFolder() const {
  // With the program version in the folder name, records of another version are not seen, and a
  // version that can read more formats tries those files afresh.
  return fmt::format("{}/fail/norvane-{}", fFolder, TVersion::ProgramVersionText());
}

std::optional<TThumbnail> TThumbnailCache::LookupFile(std::string_view pPath,
                                                      const std::string& pFile) const {
  int64_t mtime = 0;
  uint64_t size = 0;
  // Serves both Lookup and HasFailed. A source that cannot be examined gives no result, even if a
  // thumbnail of it is still in the cache.
  if (!StatSource(pPath, mtime, size))
    return std::nullopt;
  TFileDescriptor fd;
  std::string data;
  if (OpenForReading(pFile, fd).Failed() || ReadToEnd(fd.Get(), data).Failed())
    return std::nullopt;
  detail::TPngInfo info;
  if (!detail::ReadPngInfo(data, info)) {
    DebugLog(fmt::format("TThumbnailCache.Lookup: {} is no well-formed PNG; not used", pFile));
    return std::nullopt;
  }
  const auto uri = info.Texts.find("Thumb::URI");
  const auto storedMTime = info.Texts.find("Thumb::MTime");
  // The URI is checked although the name is derived from it, because a hash match alone does not
  // prove that the image belongs to this path. The time must be the same text in whole seconds; a
  // source older than the stored time is refused just as a newer one is.
  if (uri == info.Texts.end() || uri->second != UriOfPath(pPath) ||
      storedMTime == info.Texts.end() || storedMTime->second != std::to_string(mtime))
    return std::nullopt;
  // The size is compared only when present: failure records are written without it, and HasFailed
  // must still accept them.
  if (const auto storedSize = info.Texts.find("Thumb::Size");
      storedSize != info.Texts.end() && storedSize->second != std::to_string(size))
    return std::nullopt;
  TThumbnail thumbnail;
  thumbnail.Png = std::move(data);
  // PNG dimensions are unsigned 32-bit values, so they are capped before the conversion to int.
  thumbnail.Width = static_cast<int>(std::min<uint32_t>(info.Width, INT32_MAX));
  thumbnail.Height = static_cast<int>(std::min<uint32_t>(info.Height, INT32_MAX));
  thumbnail.CacheFile = pFile;
  return thumbnail;
}

std::optional<TThumbnail> TThumbnailCache::Lookup(std::string_view pPath,
                                                  TThumbnailFlavor pFlavor) const {
  return LookupFile(pPath, PathOf(pPath, pFlavor));
}

TLastError TThumbnailCache::WriteFile(const std::string& pFolder, const std::string& pFile,
                                      std::string_view pData) const {
  // The cache holds what the user's files look like: private to the user.
  std::string folder;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Starting at pos + 1 skips the leading slash and then each slash already handled: "/a/b"
    // creates "/a" and then "/a/b". At the end pos is npos, substr gives the whole path, and the
    // loop stops after that round.
    pos = pFolder.find('/', pos + 1);
    folder = pFolder.substr(0, pos);
    if (folder.empty())
      continue;
    // A folder that already exists is the normal case and no error; its permissions are left as
    // they are.
    if (const TLastError error = MakeDirectory(folder, 0700);
        error.Failed() && error.Errno != EEXIST)
      return error;
  }
  TFileDescriptor dir;
  if (const TLastError error = OpenDirectory(pFolder, dir); error.Failed())
    return error;
  const std::string name = pFile.substr(pFile.rfind('/') + 1);
  TFileDescriptor fd;
  std::string tempName;
  // The data goes to a temporary file in the target's own folder, so that the rename stays within
  // one file system and replaces the old file in one step. A reader sees the old image or the
  // complete new one, not a half-written file.
  if (const TLastError error = CreateTemporaryBeside(dir.Get(), name, O_WRONLY, fd, tempName);
      error.Failed())
    return error;
  TLastError error;
  // Set on the open file before any data is written, so the content is not readable by others in
  // between.
  if (::fchmod(fd.Get(), 0600) != 0)
    error = TLastError::FromErrno(errno);
  // From here a step runs only while no error is set, so the first error is the one returned and
  // all failures share the cleanup below.
  if (!error.Failed())
    error = WriteAll(fd.Get(), pData);
  fd.Close();
  if (!error.Failed() && ::renameat(dir.Get(), tempName.c_str(), dir.Get(), name.c_str()) != 0)
    error = TLastError::FromErrno(errno);
  // The temporary name is still there only when a step failed, the rename included. The error was
  // captured before, so unlinkat may change errno freely.
  if (error.Failed())
    ::unlinkat(dir.Get(), tempName.c_str(), 0);
  return error;
}

TLastError TThumbnailCache::Store(std::string_view pPath, TThumbnailFlavor pFlavor,
                                  std::string_view pPng, std::string_view pMimeType,
                                  TThumbnail* pThumbnail) const {
  int64_t mtime = 0;
  uint64_t size = 0;
  // Examined before any writing, as the texts that make the thumbnail valid come from here;
  // without them the cache file could not be matched again.
  if (!StatSource(pPath, mtime, size))
    return PathError(errno, pPath);
  std::vector<std::pair<std::string, std::string>> texts{{"Thumb::URI", UriOfPath(pPath)},
                                                         {"Thumb::MTime", std::to_string(mtime)},
                                                         {"Thumb::Size", std::to_string(size)},
                                                         {"Software", "Norvane"}};
  if (!pMimeType.empty())
    texts.emplace_back("Thumb::Mimetype", std::string(pMimeType));
  const std::string png = detail::InsertPngTexts(pPng, texts);
  detail::TPngInfo info;
  // The finished PNG is read back with the same reader that Lookup uses, so data that a later
  // lookup would refuse is not written.
  if (png.empty() || !detail::ReadPngInfo(png, info))
    return TLastError::FromCode(ERROR_INVALID_PARAMETER);
  const std::string file = PathOf(pPath, pFlavor);
  const std::string folder = file.substr(0, file.rfind('/'));
  if (const TLastError error = WriteFile(folder, file, png); error.Failed())
    return error;
  // Filled only after the file is in place. On an error the caller's object is unchanged, and
  // GetThumbnailBitmap then fills it from its own data.
  if (pThumbnail != nullptr) {
    pThumbnail->Png = png;
    pThumbnail->Width = static_cast<int>(std::min<uint32_t>(info.Width, INT32_MAX));
    pThumbnail->Height = static_cast<int>(std::min<uint32_t>(info.Height, INT32_MAX));
    pThumbnail->IconName.clear();
    pThumbnail->CacheFile = file;
  }
  return {};
}

bool TThumbnailCache::HasFailed(std::string_view pPath) const {
  // The record goes through the same checks as a thumbnail, so a changed modification time makes
  // it void and the file is tried again.
  return LookupFile(pPath, FailFolder() + "/" + FileNameOfUri(UriOfPath(pPath))).has_value();
}

TLastError TThumbnailCache::StoreFailure(std::string_view pPath) const {
  int64_t mtime = 0;
  uint64_t size = 0;
  if (!StatSource(pPath, mtime, size))
    return PathError(errno, pPath);
  // The record is a real PNG, as LookupFile refuses anything else; its pixel does not matter, the
  // two texts do.
  const std::string png = detail::InsertPngTexts(
      EmptyPng(), {{"Thumb::URI", UriOfPath(pPath)}, {"Thumb::MTime", std::to_string(mtime)}});
  const std::string folder = FailFolder();
  return WriteFile(folder, folder + "/" + FileNameOfUri(UriOfPath(pPath)), png);
}

// ---------------------------------------------------------------------------
// The maker and the extractor

void SetThumbnailMaker(std::shared_ptr<IThumbnailMaker> pMaker) {
  std::lock_guard lock(gLock);
  gMaker = std::move(pMaker);
}

std::shared_ptr<IThumbnailMaker> GetThumbnailMaker() {
  std::lock_guard lock(gLock);
  return gMaker;
}

void TVellThumbnailExtractor::SetThumbnailProvider(TOnThumbnailUnavailable pProvider) {
  std::lock_guard lock(gLock);
  gProvider = std::move(pProvider);
}

void TVellThumbnailExtractor::SetCacheFolder(std::string pFolder) {
  std::lock_guard lock(gLock);
  gCacheFolder = std::move(pFolder);
}

TThumbnailCache TVellThumbnailExtractor::Cache() {
  std::lock_guard lock(gLock);
  // Built from the current folder at each call, so SetCacheFolder takes effect with the next
  // request while a running one keeps its own copy. An empty folder selects the default.
  return TThumbnailCache(gCacheFolder);
}

std::unique_ptr<TThumbnail>
TVellThumbnailExtractor::GetThumbnailBitmap(std::string_view pPath,
                                            const TThumbnailOptions& pOptions,
                                            const ICancellationIndicator* pCancellation) {
  int width = pOptions.Width;
  int height = pOptions.Height;
  // One unusable side replaces both, so 300 x 0 becomes 200 x 200.
  if (width < 1 || height < 1)
    width = height = 200;
  // Cache entries are keyed by the absolute path, so a relative one is turned away before the
  // cache or a maker sees it.
  if (pPath.empty() || pPath.front() != '/' || Cancelled(pCancellation))
    return nullptr;

  const TThumbnailCache cache = Cache();
  const TThumbnailFlavor flavor = ThumbnailFlavorForBox(width, height);
  // Starts at the flavor that covers the box and goes on to larger ones, which can be scaled down;
  // smaller flavors are not tried. A 200 x 200 box looks in large, x-large and xx-large.
  for (auto f = static_cast<size_t>(flavor); f < cFlavorSizes.size(); ++f) {
    // For a cached-only request with a 200 x 200 box, a cached 100 x 75 image is passed over
    // because both sides fall short, while 200 x 50 is kept because its width fills the box.
    std::optional<TThumbnail> cached = cache.Lookup(pPath, static_cast<TThumbnailFlavor>(f));
    if (!cached)
      continue;
    // A cached image much smaller than the box looks poor when stretched; a
    // fresh one could be better, so only cached-only requests throw it away
    // (a made one of a small picture is small too).
    if (pOptions.CachedOnly && height > 1.01 * cached->Height && width > 1.01 * cached->Width)
      continue;
    return std::make_unique<TThumbnail>(std::move(*cached));
  }

  std::unique_ptr<TThumbnail> result;
  const std::shared_ptr<IThumbnailMaker> maker = GetThumbnailMaker();
  // A recorded failure skips both the maker and the desktop's thumbnailers, which may be slow; the
  // provider and the icon below still get their turn.
  if (!pOptions.CachedOnly && !cache.HasFailed(pPath)) {
    const std::string mimeType = FileTypeOf(pPath);
    std::string png =
        maker ? maker->MakeThumbnail(pPath, mimeType, ThumbnailFlavorSize(flavor), pCancellation)
              : std::string();
    // What the program's own readers cannot read (a film, a font), the
    // desktop's thumbnailers may.
    if (png.empty() && !Cancelled(pCancellation))
      png = MakeDesktopThumbnail(pPath, mimeType, ThumbnailFlavorSize(flavor), pCancellation);
    // Must come before the failure is recorded: an empty result of a cancelled run says nothing
    // about the file, and a record would block it until it changes.
    if (Cancelled(pCancellation))
      return nullptr;
    if (!png.empty()) {
      auto made = std::make_unique<TThumbnail>();
      if (const TLastError error = cache.Store(pPath, flavor, png, mimeType, made.get());
          error.Failed()) {
        // The thumbnail is still good for this request; only the cache missed it.
        DebugLog(fmt::format("TVellThumbnailExtractor.GetThumbnailBitmap: {} not stored: {}", pPath,
                             error.Message()));
        // Store left the object empty, so it is filled here from the image without the cache
        // texts, and CacheFile stays unset. If the data is no readable PNG, the result becomes
        // null and the steps below take over.
        detail::TPngInfo info;
        if (detail::ReadPngInfo(png, info)) {
          made->Png = png;
          made->Width = static_cast<int>(std::min<uint32_t>(info.Width, INT32_MAX));
          made->Height = static_cast<int>(std::min<uint32_t>(info.Height, INT32_MAX));
        } else {
          made.reset();
        }
      }
      result = std::move(made);
    } else if (const TLastError error = cache.StoreFailure(pPath); error.Failed()) {
      DebugLog(fmt::format("TVellThumbnailExtractor.GetThumbnailBitmap: failure of {} not "
                           "recorded: {}",
                           pPath, error.Message()));
    }
  }
  // The provider gets the corrected box, so it does not see sizes below 1. What it returns is
  // passed on without being stored in the cache.
  if (result == nullptr)
    if (const TOnThumbnailUnavailable provider = Provider())
      result = provider(pPath, width, height);
  // A cached-only request gets the icon even without IconInstead, so its caller has something to
  // show until an image is made. Such a result has an icon name and no PNG data.
  if (result == nullptr && (pOptions.IconInstead || pOptions.CachedOnly)) {
    result = std::make_unique<TThumbnail>();
    result->IconName = GetMimeTypes()->GetIconName(FileTypeOf(pPath));
    // The icon is square and takes the shorter side: 200 pixels for a 300 x 200 box.
    result->Width = result->Height = std::min(width, height);
    result->BackgroundColor = pOptions.BackgroundColor;
  }
  return result;
}

std::unique_ptr<TThumbnail> TVellThumbnailExtractor::GetThumbnailBitmap(std::string_view pPath,
                                                                        int pWidth, int pHeight,
                                                                        bool pIconInstead,
                                                                        uint32_t pBackgroundColor,
                                                                        bool pCachedOnly) {
  // Packs the separate arguments for the overload above; without an indicator the call runs to its
  // end.
  TThumbnailOptions options;
  options.Width = pWidth;
  options.Height = pHeight;
  options.IconInstead = pIconInstead;
  options.BackgroundColor = pBackgroundColor;
  options.CachedOnly = pCachedOnly;
  return GetThumbnailBitmap(pPath, options, nullptr);
}

void TVellThumbnailExtractor::SaveThumbnailToJPEG(std::string_view pSourceFilename,
                                                  std::string_view pThumbnailFilename, int pWidth,
                                                  int pHeight, int pQuality) {
  // Icons are turned off since they have no pixels to encode. The result can still come from the
  // provider, so its PNG data is checked as well as the pointer.
  const std::unique_ptr<TThumbnail> thumbnail =
      GetThumbnailBitmap(pSourceFilename, pWidth, pHeight, false, 0, false);
  if (thumbnail == nullptr || thumbnail->Png.empty())
    throw EConvertError("Cannot assign a nil to a TJPEGImage");
  // Asked for only now, because a cached image or the provider can answer the request without a
  // maker, but encoding needs one.
  const std::shared_ptr<IThumbnailMaker> maker = GetThumbnailMaker();
  if (maker == nullptr)
    throw EInvalidOperation("No thumbnail maker is installed to encode JPEG images.");
  // Quality is brought into 1 to 100 first, so 0 is encoded as 1 and 150 as 100.
  const std::string jpeg = maker->EncodeJpeg(thumbnail->Png, std::clamp(pQuality, 1, 100));
  if (jpeg.empty())
    throw EInvalidOperation(
        fmt::format("The thumbnail of {} could not be encoded as JPEG.", pSourceFilename));
  // The target is touched last, after the encoding succeeded, so the earlier failures leave an
  // existing file as it was.
  if (const TLastError error = ReplaceFileAtomically(pThumbnailFilename, jpeg); error.Failed())
    throw EOSError(fmt::format("{}: {}", pThumbnailFilename, error.Message()), error.Code);
}

std::shared_ptr<IWorkerThreadPool> TThumbnailThreadPool::Instance() {
  static std::once_flag once;
  static std::shared_ptr<IWorkerThreadPool> pool;
  // Callers arriving together wait here until the pool exists and then share it. If the creation
  // throws, the flag stays unset and the next call tries again.
  std::call_once(once, [] {
    TWorkerPoolConfig config = TWorkerPoolConfig::Create();
    config.MaxRunningThreads = 2;
    config.MinRunningThreads = 1;
    pool = TWorkerPool::CreateInstance(config);
  });
  return pool;
}

} // namespace norvane
