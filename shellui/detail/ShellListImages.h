// The pictures of the shell folder list's rows: one icon per type, from the
// desktop's icon theme by the shared MIME database's icon names, found once
// per name and kept by index, so painting a row looks up nothing but an
// index. A cut row is drawn ghosted. GUI thread only.
#pragma once

#include "ui/VirtualStringTree.h"

#include <QIcon>
#include <QPixmap>
#include <string>
#include <unordered_map>
#include <vector>

namespace norvane {

class TShellListImages : public TVirtualTreeImages {
public:
  explicit TShellListImages(QSize pSize) : fSize(pSize) {}
  QSize ImageSize() const override { return fSize; }
  /// The icons are the theme's, which scale: the same indexes stay.
  void SetImageSize(QSize pSize) { fSize = pSize; }
  int Count() const override { return static_cast<int>(fIcons.size()); }
  void Draw(QPainter& pPainter, const QRect& pTarget, int pIndex, bool pGhosted) const override;

  /// The index of the theme's icon pName, else of pFallbackName, else of
  /// pLastResort (the style's icon); the same index for the same names.
  /// With pLink the icon carries the theme's link emblem in its corner.
  int IndexOf(const std::string& pName, const std::string& pFallbackName, const QIcon& pLastResort,
              bool pLink = false);
  /// Adds a thumbnail; its index (above every icon's).
  int AddThumbnail(const QImage& pImage);
  /// Drops every thumbnail (their indexes lead nowhere then).
  void ClearThumbnails() { fThumbnails.clear(); }
  size_t ThumbnailCount() const { return fThumbnails.size(); }
  static constexpr int cFirstThumbnail = 1 << 24;
  /// The theme name the icon at pIndex was found under (tests).
  std::string NameAt(int pIndex) const;

private:
  QSize fSize;
  std::vector<QIcon> fIcons;
  std::vector<std::string> fNames;
  std::vector<bool> fLinks;
  std::vector<QPixmap> fThumbnails;
  QIcon fLinkEmblem;
  std::unordered_map<std::string, int> fIndexes;
};

} // namespace norvane
