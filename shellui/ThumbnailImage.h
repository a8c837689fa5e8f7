// TVellThumbnailImage: the thumbnail of one item (a picture, a document
// page, a folder), made on the thumbnail pool at the size of the control, or
// the item's icon when there is no thumbnail. The image preview shows
// pictures with it; linked to a shell link it shows the file selected in the
// linked controls.
//
// Only the latest request reaches the control: each new request, Clear and
// the destructor cancel the one before. Path identity is the file system's:
// the same native path in other letter case is another item.
//
// GUI thread only.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "shell/ItemIdList.h"
#include "shell/ShellLink.h"
#include "shell/WorkItems.h"
#include "shellui/ImageFromImageList.h"

#include <QImage>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace norvane {

/// The stages a progress report names.
enum class TProgressStage : uint8_t { psStarting, psRunning, psEnding };
std::string_view EnumTypeName(TProgressStage);
std::string_view EnumIdentifier(TProgressStage pValue);

/// A progress report: stage, percent done, redraw-now flag, the area and a
/// message.
using TProgressEvent =
    std::function<void(QObject* pSender, TProgressStage pStage, uint8_t pPercentDone,
                       bool pRedrawNow, const QRect& pRect, const std::string& pMessage)>;

class TThumbnailImageViewer;

class TVellThumbnailImage : public TCustomVellImageFromImageList, public IVellShellControl {
  Q_OBJECT

public:
  explicit TVellThumbnailImage(QWidget* pParent = nullptr);
  ~TVellThumbnailImage() override;

  std::string Version() const override { return "TVellThumbnailImage V12.2.0.930"; }

  /// The item's display path; empty without an item.
  std::string Path() const;
  /// Nothing for the same path (SamePath); a non-empty text is parsed and
  /// becomes the item, an empty one removes it.
  void SetPath(std::string_view pValue);
  const TItemIdListPtr& AbsoluteItemIdList() const { return fItemIdList; }
  /// Nothing for the same item (exact comparison); otherwise the item is
  /// stored and, when it is none or invalid, the control is cleared, else
  /// its thumbnail is asked for.
  void SetAbsoluteItemIdList(const TItemIdListPtr& pValue);

  /// Cancels the pending request, removes the item and the image.
  void Clear();
  /// Asks for the thumbnail again (while visible).
  void Refresh();
  /// True while no thumbnail is held.
  bool IsEmpty() const { return fBitmap.isNull(); }
  /// A copy of the image shown; a null image while empty.
  QImage Picture() const;

  /// The item's icon stands in when there is no thumbnail (on for a new
  /// control).
  bool IconInstead = true;
  bool ShowErrorMessages = false;
  TProgressEvent OnProgress;
  /// The box of the last request (client size less the bevels).
  QSize LastRequestSize() const { return fLastRequestSize; }

  // IVellShellControl
  void SetShellLink(TVellShellLink* pShellLink) override;
  TVellShellLink* GetShellLink() const override { return fShellLink; }
  /// A navigation clears the control.
  void NotifyPathChanged(const TItemIdListPtr&) override { Clear(); }
  /// The file joined to its folder becomes the item; no file clears.
  void NotifyFileChanged(const TItemIdListPtr& pFolderPidl,
                         const TItemIdListPtr& pFilePidl) override;
  void SelectAll() override {}
  void Refresh(TRefreshLevel, const TItemIdListPtr&) override { Refresh(); }
  bool GoUp() override { return false; }

  QSize sizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  friend class TThumbnailImageViewer;
  /// Asks the thumbnail pool for the item at the control's size, when
  /// enabled and visible; pForce asks again for the same item and size.
  void RequestThumbnail(bool pForce);
  void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap);
  void ReportProgress(TProgressStage pStage, uint8_t pPercent);

  TVellShellLink* fShellLink = nullptr;
  QImage fBitmap;
  TItemIdListPtr fItemIdList;
  CancellationToken fCancellationToken;
  TVellImageList fImages;
  /// The item and box of the request made last (no request twice for the
  /// same, unless forced).
  TItemIdListPtr fLastRequestItem;
  QSize fLastRequestSize;
  std::shared_ptr<TThumbnailImageViewer> fViewer;
};

} // namespace norvane
