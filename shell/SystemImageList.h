// The system image list: one process-wide numbering of icons, shared by every
// list, tree and menu, so that an index obtained anywhere means the same icon
// everywhere. An index stands for a list of icon names of the freedesktop
// icon theme, best first ("text-plain", "text-x-generic"); the names come
// from the MIME database and the place icons (shell/ShellItemTypes.h). The
// pixels are drawn by the user interface, which installs an ISystemIconSource
// (the core layers link no image library); sizes and instances per size are
// kept here so that the controls ask for them as they always do.
#pragma once

#include "shell/ItemIdList.h"
#include "shell/MimeTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvane {

/// The sizes of system image lists and their nominal pixels at 96 dpi.
enum class TVellImageListSize : uint8_t {
  si_Large,      ///< 32
  si_Small,      ///< 16
  si_ExtraLarge, ///< 48
  si_SysSmall,   ///< 16
  si_Jumbo,      ///< 256
  si_FreeScaled  ///< no fixed size: the instance has its own height
};
std::string_view EnumTypeName(TVellImageListSize);
std::string_view EnumIdentifier(TVellImageListSize pValue);

/// The nominal pixel size of a list size (32, 16, 48, 16, 256, -1).
int ImageListSizeToShil(TVellImageListSize pSize) noexcept;

/// An icon as 32-bit pixels: premultiplied ARGB, rows top down.
struct TIconImage {
  int Width = 0;
  int Height = 0;
  std::vector<uint32_t> Pixels;
  bool IsEmpty() const noexcept { return Pixels.empty(); }
};

/// The pixels of icons by name; the user interface installs it (the icon
/// theme through Qt). Implementations are thread-safe.
class ISystemIconSource {
public:
  virtual ~ISystemIconSource() = default;
  /// The first of pNames the theme has, pPixels square; empty when none.
  virtual TIconImage GetIcon(const std::vector<std::string>& pNames, int pPixels) = 0;
};

/// The image list. The static operations are thread-safe (the two caches
/// each have their own lock); instances are for the main thread.
class TVellSystemImageList {
public:
  /// An instance of a size, at the nominal pixels scaled by the screen.
  explicit TVellSystemImageList(TVellImageListSize pSize = TVellImageListSize::si_Small);
  /// A free-scaled instance of pHeight x pHeight pixels.
  TVellSystemImageList(int pHeight, TVellImageListSize pSize);

  /// An instance for a screen of pDestPPI pixels per inch: the list of the
  /// size as it is when pDestPPI is the screen's and the size is not
  /// si_Large; else si_Small becomes si_SysSmall below the screen's density
  /// and si_Large above it, every other size si_FreeScaled, at the size's
  /// pixels times pDestPPI / 96. EArgumentException "Use different
  /// constructor to create a freescaled imageList." for si_FreeScaled.
  static TVellSystemImageList CreateScaled(TVellImageListSize pSize, int pDestPPI);
  /// Follows a change of density from pD to pM: the kind chosen as
  /// CreateScaled chooses it, the size scaled by pM / pD; the size value
  /// stays. Nothing when pM equals pD.
  void ChangeScale(int pM, int pD);

  TVellImageListSize Size() const noexcept { return fSize; }
  void SetSize(TVellImageListSize pSize);
  /// The pixels of the instance's icons.
  int Width() const noexcept { return fPixels; }
  int Height() const noexcept { return fPixels; }
  /// Moves the instance to the kind and size that show pPixels (0: the
  /// default size), as the shell's lists do: si_SysSmall up to its size,
  /// then si_Large, si_ExtraLarge, si_Jumbo; other sizes stay free-scaled.
  void Scale(int pPixels);
  /// The icon of an index at this instance's size through the installed
  /// source; empty without one or for an unknown index.
  TIconImage GetIcon(int pIndex) const;
  /// GetSpecialFolderIcon: the index of a special folder's icon; -1 when it
  /// has no item here.
  int GetSpecialFolderIcon(TVellShellFolder pFolder) const;
  /// The version text of the component.
  static std::string Version() { return "TVellSystemImageList V12.2.0.930"; }

  // --- Indexes ---------------------------------------------------------------------

  /// The index of a list of icon names (registered on first use; the same
  /// list always gives the same index). -1 for an empty list.
  static int GetIndexFromIconNames(const std::vector<std::string>& pNames);
  /// The names behind an index (empty for an unknown one).
  static std::vector<std::string> GetIconNames(int pIndex);
  /// The icon of an existing entry (IconNamesForPath); for a missing path the
  /// folder icon when it is a folder text or holds "*", else by extension.
  static int GetIndexFromPath(std::string_view pFullPath, TVellImageListSize pSize, bool pOpened);
  /// The folder icon for a path that ends with a separator or is a share
  /// root; else the icon of its extension.
  static int GetIndexFromPathByExt(std::string_view pPath, TVellImageListSize pSize, bool pOpened);
  /// The icon of files with the extension (with or without its dot), cached
  /// by extension, size and open state; the file need not exist.
  static int GetIndexFromExtension(std::string_view pExtension, TVellImageListSize pSize,
                                   bool pOpened);
  /// The icon of an item (TShellItemTypes::IconNames; an open folder puts
  /// "folder-open" first); -1 for no item or an invalid one, 0 when it has
  /// no icon.
  static int GetIndexFromItemIdList(const TItemIdListPtr& pAbsoluteItemIdList,
                                    TVellImageListSize pSize, bool pOpened);
  /// The plain folder icon, closed or open; computed once per state.
  static int GetFolderIconNumber(bool pOpened);
  /// The icon of files of an unknown kind; computed once.
  static int GetUnknownFileIconNumber();
  /// The type name of files with the extension (IMimeTypes::GetFileType),
  /// cached by extension without regard to case.
  static std::string GetFileType(std::string_view pExtension);

  /// The shared instance of a size; si_FreeScaled gives GetInstance(16).
  static TVellSystemImageList& GetInstance(TVellImageListSize pSize);
  /// The shared free-scaled instance for a height: clamped to 16..256;
  /// heights just above the small size (scaled 16 - 1 < h < scaled 16 + 4)
  /// share the small instance.
  static TVellSystemImageList& GetInstance(int pWidth);
  /// The cy of the small list: 16 scaled by the screen.
  static int DefaultSize();

  /// The screen's pixels per inch (96 until the user interface sets it).
  static void SetScreenPixelsPerInch(int pPixelsPerInch);
  static int ScreenPixelsPerInch();
  /// Installs the pixel source (nullptr removes it). Thread-safe.
  static void SetIconSource(std::shared_ptr<ISystemIconSource> pSource);
  static std::shared_ptr<ISystemIconSource> GetIconSource();
  /// Forgets the caches of extensions and type names (after the MIME
  /// database changed); indexes handed out keep their names. Thread-safe.
  static void ResetCaches();

private:
  TVellImageListSize fSize;
  int fPixels;
};

/// The file-type icons of the item model (shell/MimeTypes.h) answered by
/// the system image list, so that items and shell lists share one
/// numbering: the index of the type's icon and generic icon.
class TSystemImageListFileTypeIcons : public IFileTypeIcons {
public:
  int GetIconIndex(std::string_view pIconName, std::string_view pGenericIconName,
                   int pSize) override;
};

} // namespace norvane
