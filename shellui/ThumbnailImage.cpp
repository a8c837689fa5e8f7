/*
 * Shows one item as a picture by asking a thread pool for it and storing what comes back. A new
 * item, a refresh and the show, resize and enable events lead to RequestThumbnail, which queues a
 * work item carrying the item, the box, the viewer and a cancellation token. The viewer passes the
 * result to ThumbnailReady, which turns PNG data or an icon name into the single image of the list
 * given to the base class. The item and box of the last request stop repeated requests, and the
 * box also sets the size the result is fitted to.
 */
#include "shellui/ThumbnailImage.h"

#include "foundation/PathRules.h"
#include "platform/Diagnostics.h"
#include "platform/Enums.h"
#include "shell/SystemImageList.h"
#include "shell/Thumbnail.h"
#include "shellui/detail/QtText.h"
#include "ui/Style.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace norvane {

using shellui_detail::ToQ;

std::string_view EnumTypeName(TProgressStage) {
  return "TProgressStage";
}

std::string_view EnumIdentifier(TProgressStage pValue) {
  // Kept in the order of the enumerators, since the value is the index: psEnding is 2 and gives
  // the third name, while a cast 3 throws.
  static constexpr std::array<std::string_view, 3> kNames{"psStarting", "psRunning", "psEnding"};
  const auto index = static_cast<size_t>(pValue);
  if (index >= kNames.size())
    throw UnknownEnum(pValue);
  return kNames[index];
}

/// Hands thumbnails from the pool to the control; the control owns it, so a
/// result for a control that is gone finds no viewer.
class TThumbnailImageViewer : public IThumbnailViewer {
public:
  explicit TThumbnailImageViewer(TVellThumbnailImage* pControl) : fControl(pControl) {}
  void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap, int, int64_t) override {
    fControl->ThumbnailReady(std::move(pBitmap));
  }

private:
  TVellThumbnailImage* fControl;
};

TVellThumbnailImage::TVellThumbnailImage(QWidget* pParent)
    : TCustomVellImageFromImageList(pParent), fImages(1, 1),
      fViewer(std::make_shared<TThumbnailImageViewer>(this)) {
  resize(ScaleToControlDpi(this, 64), ScaleToControlDpi(this, 64));
  SetImageList(&fImages);
  // Selected once, as ThumbnailReady clears the list before it adds its one image, which therefore
  // lands at index 0.
  SetImageIndex(0);
}

TVellThumbnailImage::~TVellThumbnailImage() {
  fCancellationToken.Cancel();
  fViewer.reset();
  // Unregisters from the link, which would otherwise keep a pointer to a destroyed control.
  SetShellLink(nullptr);
}

std::string TVellThumbnailImage::Path() const {
  return fItemIdList ? fItemIdList->DisplayPath() : std::string();
}

void TVellThumbnailImage::SetPath(std::string_view pValue) {
  // Native paths keep their letter case: "/d/A.png" and "/d/a.png" are two
  // files and each gets its own thumbnail.
  if (SamePath(pValue, Path()))
    return;
  SetAbsoluteItemIdList(pValue.empty() ? nullptr : TVellItemIdList::Parse(pValue));
}

void TVellThumbnailImage::SetAbsoluteItemIdList(const TItemIdListPtr& pValue) {
  // The pointer test also covers two null items; Equals runs only when both exist.
  if (pValue == fItemIdList ||
      (pValue && fItemIdList && pValue->Equals(fItemIdList, TItemIdListComparison::ilcExact)))
    return;
  fItemIdList = pValue;
  // While the control is hidden or disabled, RequestThumbnail returns at once; the item stays
  // stored, and showEvent or changeEvent asks for it later.
  if (TItemIdListHelper::IsNullOrInvalid(fItemIdList))
    Clear();
  else
    RequestThumbnail(true);
}

void TVellThumbnailImage::Clear() {
  fCancellationToken.Reset();
  fItemIdList.reset();
  // Without this, the same item object set again while hidden would pass for already requested
  // when the control is next shown.
  fLastRequestItem.reset();
  fImages.Clear();
  fBitmap = QImage();
  update();
}

void TVellThumbnailImage::Refresh() {
  if (isVisible())
    RequestThumbnail(true);
}

QImage TVellThumbnailImage::Picture() const {
  return fImages.HasImage(0) ? fImages.Image(0) : QImage();
}

void TVellThumbnailImage::SetShellLink(TVellShellLink* pShellLink) {
  if (pShellLink == fShellLink)
    return;
  if (fShellLink)
    fShellLink->UnregisterShellControl(this);
  fShellLink = pShellLink;
  if (fShellLink)
    fShellLink->RegisterShellControl(this);
}

void TVellThumbnailImage::NotifyFileChanged(const TItemIdListPtr& pFolderPidl,
                                            const TItemIdListPtr& pFilePidl) {
  if (!pFilePidl)
    Clear();
  else
    SetAbsoluteItemIdList(pFolderPidl ? pFolderPidl->Concat(pFilePidl) : pFilePidl);
}

QSize TVellThumbnailImage::sizeHint() const {
  return {ScaleToControlDpi(this, 64), ScaleToControlDpi(this, 64)};
}

void TVellThumbnailImage::ReportProgress(TProgressStage pStage, uint8_t pPercent) {
  if (OnProgress)
    OnProgress(this, pStage, pPercent, false, rect(), std::string());
}

void TVellThumbnailImage::RequestThumbnail(bool pForce) {
  if (!isEnabled() || !isVisible())
    return;
  if (TItemIdListHelper::IsNullOrInvalid(fItemIdList)) {
    Clear();
    ReportProgress(TProgressStage::psEnding, 100);
    return;
  }
  // The bevel takes its width on both sides: a control 64 wide with a border of 2 leaves 64 - 4 =
  // 60.
  const int bevels = 2 * BevelBorderWidth();
  const QSize box(width() - bevels, height() - bevels);
  if (!pForce && fLastRequestItem == fItemIdList && fLastRequestSize == box)
    return;
  ReportProgress(TProgressStage::psStarting, 0);
  const uint32_t background = static_cast<uint32_t>(FromQColor(palette().color(QPalette::Window)));
  // Must come before Get() below, so that the older request is cancelled and the new work item
  // does not carry its token.
  fCancellationToken.Reset();
  fLastRequestItem = fItemIdList;
  fLastRequestSize = box;
  DebugLog(
      fmt::format("Query Thumbnail with Size (Width/Height): {}/{}", box.width(), box.height()));
  std::shared_ptr<IWorkItem> work = std::make_shared<TThumbnailWorkItem>(
      fItemIdList, box.width(), box.height(), fViewer, 0, 0, fCancellationToken.Get(), IconInstead,
      background, false);
  TThumbnailThreadPool::Instance()->AddWorkItem(work, TPriority::Normal);
}

void TVellThumbnailImage::ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap) {
  // The old picture goes first, so a null or undecodable result leaves the control empty; the end
  // is reported either way.
  fImages.Clear();
  fBitmap = QImage();
  if (pBitmap) {
    QImage image;
    if (!pBitmap->Png.empty()) {
      image.loadFromData(reinterpret_cast<const uchar*>(pBitmap->Png.data()),
                         static_cast<int>(pBitmap->Png.size()), "PNG");
    } else if (!pBitmap->IconName.empty()) {
      // The file type's icon on the background the request named; a theme
      // without that name gets the item's icon with its generic fallbacks.
      const int side = std::max(1, std::min(fLastRequestSize.width(), fLastRequestSize.height()));
      QImage icon = QIcon::fromTheme(ToQ(pBitmap->IconName)).pixmap(side, side).toImage();
      if (icon.isNull() && fItemIdList) {
        const int index = TVellSystemImageList::GetIndexFromItemIdList(
            fItemIdList, TVellImageListSize::si_Jumbo, false);
        icon = TVellSystemImages(TVellSystemImageList::GetInstance(side)).Image(index);
      }
      if (!icon.isNull()) {
        image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        // The mask keeps the three colour bytes and drops the top one, so 0xFF112233 becomes
        // 0x112233.
        image.fill(ToQColor(static_cast<TColor>(pBitmap->BackgroundColor & 0xFFFFFF)));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Drawn over the whole square because QIcon may return a smaller pixmap than asked for: a
        // 48 pixel icon is stretched to a side of 120.
        painter.drawImage(image.rect(), icon);
      }
    }
    if (!image.isNull() && fLastRequestSize.width() > 0 && fLastRequestSize.height() > 0) {
      // The cache holds thumbnails at its own sizes (128, 256 ...): one
      // larger than the box is fitted into it, so that it is seen whole.
      int width = 0;
      int height = 0;
      FitThumbnailSize(image.width(), image.height(), fLastRequestSize.width(),
                       fLastRequestSize.height(), width, height);
      // FitThumbnailSize has already settled both sides, so scaled() takes them as they are; an
      // image that already fits is not resampled.
      if (width > 0 && height > 0 && (width != image.width() || height != image.height()))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!image.isNull()) {
      fBitmap = image;
      // The list takes the size of this image before it is added, as results differ in size from
      // one to the next.
      fImages.SetSize(image.width(), image.height());
      fImages.Add(image);
    }
  }
  update();
  ReportProgress(TProgressStage::psEnding, 100);
}

void TVellThumbnailImage::resizeEvent(QResizeEvent* pEvent) {
  TCustomVellImageFromImageList::resizeEvent(pEvent);
  RequestThumbnail(false);
}

void TVellThumbnailImage::showEvent(QShowEvent* pEvent) {
  TCustomVellImageFromImageList::showEvent(pEvent);
  // Qt already counts the widget as visible here, so an item set while it was hidden is requested
  // now; one already requested at this size is not.
  RequestThumbnail(false);
}

void TVellThumbnailImage::changeEvent(QEvent* pEvent) {
  TCustomVellImageFromImageList::changeEvent(pEvent);
  // Enabling catches up on an item or size that changed meanwhile; disabling only repaints and
  // leaves a queued request running.
  if (pEvent->type() == QEvent::EnabledChange) {
    if (isEnabled())
      RequestThumbnail(false);
    else
      update();
  }
}

} // namespace norvane
