// The pixels behind the shell layer's image interfaces, registered by the
// program's start-up (and by tests): icons of the system image list from the
// desktop's icon theme (QIcon::fromTheme), and thumbnails made with Qt's
// image readers, which shell/Thumbnail stores in the freedesktop cache.
#pragma once

#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"

#include <QIcon>
#include <QMimeType>
#include <QString>
#include <memory>
#include <string_view>

namespace norvane {

/// Icons by theme name. May be called on any thread, but only the GUI
/// thread gets pixels (the theme draws into pixmaps, which belong to it);
/// elsewhere the answer is an empty icon. The lists ask while painting.
class TQtSystemIconSource : public ISystemIconSource {
public:
  TIconImage GetIcon(const std::vector<std::string>& pNames, int pPixels) override;
};

/// Thumbnails through QImageReader (every format Qt reads, orientation from
/// the file applied), as PNG. Thread-safe: QImage works on any thread.
class TQtThumbnailMaker : public IThumbnailMaker {
public:
  std::string MakeThumbnail(std::string_view pPath, std::string_view pMimeType, int pSize,
                            const ICancellationIndicator* pCancellation) override;
  std::string EncodeJpeg(std::string_view pPng, int pQuality) override;
};

/// The picture of a shell item's theme icon name: the desktop theme's icon,
/// except for the hard disk, whose theme picture is a plain pale box at list
/// sizes that reads as a blank file; a drive shows the program's own drive
/// picture instead. A null icon for a name the theme does not have. GUI
/// thread.
QIcon ShellItemIcon(std::string_view pThemeName);

/// The description of a file type in the program's language, as the
/// desktop's MIME database gives it ("CSV-Dokument" in German); Qt's own
/// comment (which follows the system's language) where the database has
/// none. Thread-safe.
QString DescriptionOfType(const QMimeType& pType);

/// Installs both; call once the QApplication exists. GUI thread.
void RegisterShellUiPixels();

} // namespace norvane
