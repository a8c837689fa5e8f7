// The desktop's thumbnailers: the programs that freedesktop's thumbnail
// rules describe in ".thumbnailer" files of the "thumbnailers"
// folders of the data directories (gdk-pixbuf-thumbnailer for pictures, the
// video players' and the font viewers' makers where they are installed).
// Each names the MIME types it makes thumbnails of and a command line with
// field codes: %s the size, %u the file's URI, %i its path, %o the PNG to
// write. The thumbnail extractor asks them for a file that the program's own
// image readers cannot read (a film, a font).
//
// A thumbnailer runs as an argument vector, never through a shell: the
// file's path is one argument whatever it holds. Its PNG goes to a new file
// of the program's private temporary folder and is read back from there.
#pragma once

#include "concurrency/ThreadingWorkItems.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// One thumbnailer. A value type.
struct TDesktopThumbnailer {
  /// The file it was read from.
  std::string File;
  /// The program that must exist for it to be used (empty: the first of
  /// Exec).
  std::string TryExec;
  /// The command line with its field codes, as the file gives it.
  std::string Exec;
  std::vector<std::string> MimeTypes;
};

/// The thumbnailer a ".thumbnailer" file's text describes (its "Thumbnailer
/// Entry" group with Exec and MimeType); nullopt for a text without them or
/// one that is no key file. Pure.
std::optional<TDesktopThumbnailer> ParseDesktopThumbnailer(std::string_view pText);

/// The folders thumbnailers are read from, in the order they count:
/// $XDG_DATA_HOME/thumbnailers (else ~/.local/share/thumbnailers), then the
/// "thumbnailers" folder of each of $XDG_DATA_DIRS (else /usr/local/share
/// and /usr/share). Reads the environment.
std::vector<std::string> DesktopThumbnailerFolders();

/// The thumbnailers of those folders; of two files of one name the one of
/// the earlier folder counts. Files that cannot be read or parsed are left
/// out. Blocking (file system).
std::vector<TDesktopThumbnailer> ReadDesktopThumbnailers();

/// The arguments of pExec for one run: %s, %u, %i and %o replaced by
/// pSize, pUri, pPath and pOutput (also inside an argument), %% by "%";
/// nullopt for a line the desktop's quoting rules refuse or that names
/// neither %u nor %i. Pure.
std::optional<std::vector<std::string>> DesktopThumbnailerArguments(std::string_view pExec,
                                                                    int pSize,
                                                                    std::string_view pUri,
                                                                    std::string_view pPath,
                                                                    std::string_view pOutput);

/// The longest a thumbnailer may run before it is stopped.
inline constexpr uint32_t cDesktopThumbnailerTimeoutMs = 30000;

/// A PNG of the file at pPath whose longer side is about pSize, made by the
/// first thumbnailer of pThumbnailers for pMimeType whose program is
/// installed; empty when none could make one (none for the type, the program
/// failed or ran too long, the output is no PNG). pCancellation (may be
/// null) is looked at between the thumbnailers. Blocking (runs programs).
/// Thread-safe.
std::string MakeDesktopThumbnail(const std::vector<TDesktopThumbnailer>& pThumbnailers,
                                 std::string_view pPath, std::string_view pMimeType, int pSize,
                                 const ICancellationIndicator* pCancellation);

/// The same with the installed thumbnailers (ReadDesktopThumbnailers, read
/// once per process).
std::string MakeDesktopThumbnail(std::string_view pPath, std::string_view pMimeType, int pSize,
                                 const ICancellationIndicator* pCancellation);

} // namespace norvane
