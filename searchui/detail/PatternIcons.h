#pragma once
// The pictures of the pattern editors' commands: the program's own image
// of an index where it has one, else the desktop theme's icon for the same
// command.
#include "ui/ImageList.h"
#include "ui/Resources.h"

#include <QIcon>

namespace norvane::detail {

/// Images of the shared list that the pattern editors show.
inline constexpr int cImageDelete = 2;
inline constexpr int cImageExport = 24;
inline constexpr int cImageTemplate = 46;
inline constexpr int cImageText = 87;
inline constexpr int cImageXml = 89;
inline constexpr int cImageSelect = 188;
inline constexpr int cImageAddBlue = 248;
inline constexpr int cImageBlock = 254;
inline constexpr int cImagePreview = 255;

/// The theme icon that stands for an image of the list without a picture.
inline const char* PatternCommandThemeIcon(int pImage) {
  switch (pImage) {
  case cImageDelete:
    return "edit-clear";
  case cImageExport:
    return "document-save-as";
  case cImageTemplate:
    return "document-open";
  case cImageText:
  case cImageXml:
    return "edit-copy";
  case cImageSelect:
    return "edit-paste";
  case cImageAddBlue:
    return "list-add";
  case cImageBlock:
    return "list-remove";
  case cImagePreview:
    return "edit-find";
  default:
    return "";
  }
}

inline QIcon PatternCommandIcon(int pImage) {
  QIcon icon = TVellResources::Instance().ImageCollection().Icon(pImage);
  if (icon.isNull())
    icon = QIcon::fromTheme(QString::fromLatin1(PatternCommandThemeIcon(pImage)));
  return icon;
}

} // namespace norvane::detail
