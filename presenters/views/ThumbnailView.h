// The thumbnail view: the items of a list presenter's tree (the children of
// one node) as tiles with a picture, a check box and the name. It holds no
// items of its own: each tile reads its node's item, check state and
// selection from the tree and reports the user's changes back through
// events, so the tree stays the one source of truth. Pictures are made when
// a tile is first drawn: the type's icon at once, the thumbnail when the
// thumbnail pool has it.
//
// GUI thread only, apart from the thumbnail requests' own work.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/ItemModelTypes.h"

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace norvane {

class TVirtualStringTreeEx;
struct TVirtualNode;
class IMetaDataFormatter;

/// The thumbnail side S at 96 dpi and the tile size.
inline constexpr int cThumbnailSize = 96;
inline constexpr int cThumbnailTileSize = 130;

/// pImage on a pSize x pSize picture of pBackground: rows missing at the
/// top (the picture keeps to the bottom), columns missing split left and
/// right ((pSize - width) / 2 on the left). A larger picture is scaled down
/// first, keeping its proportions.
QImage PadThumbnail(const QImage& pImage, int pSize, const QColor& pBackground);

class TVirtualThumbnailView;

/// The tiles: a list view in icon mode over the mirrored nodes.
class TThumbnailView : public QListView {
  Q_OBJECT

public:
  explicit TThumbnailView(QWidget* pParent = nullptr);
};

class TVirtualThumbnailView : public QAbstractListModel {
  Q_OBJECT

public:
  using TNodeEvent = std::function<void(TVirtualNode* pNode, bool pValue)>;
  using TItem = std::shared_ptr<IMetaDataFormatter>;
  /// Asks for the thumbnail of an item (pSize square at most); the answer
  /// comes through ThumbnailReady on the GUI thread unless pCancel is set
  /// first. The default makes it on the thumbnail pool from the item's path.
  using TThumbnailRequest = std::function<void(const TItem& pItem, int pSize,
                                               std::shared_ptr<ICancellationToken> pCancel)>;

  /// The view is made in pParent over pTree's top level.
  TVirtualThumbnailView(QWidget* pParent, TVirtualStringTreeEx& pTree);
  ~TVirtualThumbnailView() override;

  TThumbnailView& View() const { return *fThumbnailView; }
  /// Shows the children of pNode (the top level for nullptr).
  void SetRootNode(TVirtualNode* pNode);
  TVirtualNode* RootNode() const { return fRootNode; }
  /// After every change of the tree: the tiles are rebuilt when the children
  /// or their items changed in any way (not only their number), else only
  /// the selection is taken over.
  void Update();
  /// How many times the tiles were rebuilt (for tests).
  int RebuildCount() const { return fRebuildCount; }
  /// The node of a tile; nullptr outside.
  TVirtualNode* NodeOf(int pIndex) const;

  /// A thumbnail arrived for an item: padded to the tile picture and kept
  /// for that item; nothing when the item is no longer shown.
  void ThumbnailReady(const TItem& pItem, const QImage& pImage);
  /// The picture kept for an item (null when none).
  QPixmap CachedPicture(const IMetaDataFormatter* pItem) const;
  /// Space or a check-box click: every selected tile gets the opposite of
  /// the first one's check state (through OnThumbnailChecked).
  void ToggleCheck();
  /// Tells OnThumbnailSelected of every tile whose selection differs from
  /// its node's.
  void ReportSelectionChanges();
  /// The right button's rule at pPoint (viewport coordinates): a tile that
  /// is not selected becomes the only selected one (nothing under the mouse
  /// clears the selection); a selected tile keeps the selection as it is.
  /// The changes are reported once.
  void RightClickSelect(QPoint pPoint);

  TThumbnailRequest OnRequestThumbnail;
  TNodeEvent OnThumbnailChecked;
  TNodeEvent OnThumbnailSelected;
  std::function<void()> OnThumbnailDoubleClicked;
  /// A mouse button went down or up over the tiles (viewport coordinates).
  /// A right button's release first makes the tile under the mouse part of
  /// the selection (alone, unless it was selected already), so a handler
  /// that opens a menu acts on what the user pointed at.
  using TMouseEvent =
      std::function<void(Qt::MouseButton pButton, Qt::KeyboardModifiers pShift, QPoint pPoint)>;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  std::function<void()> OnBeginUpdate;
  std::function<void()> OnEndUpdate;

  // QAbstractListModel
  int rowCount(const QModelIndex& pParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& pIndex, int pRole) const override;
  bool setData(const QModelIndex& pIndex, const QVariant& pValue, int pRole) override;
  Qt::ItemFlags flags(const QModelIndex& pIndex) const override;

  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  struct TTile {
    TVirtualNode* Node;
    const void* Key; // the item's identity
  };
  struct TPicture {
    TItem Item; // keeps the key's object alive while the picture is kept
    QPixmap Picture;
    bool Thumbnail = false;
  };
  void Rebuild();
  void SynchronizeSelection();
  TItem ItemOf(TVirtualNode* pNode) const;
  QPixmap PictureOf(int pRow) const;
  void RequestThumbnail(const TItem& pItem) const;

  TVirtualStringTreeEx* fTree;
  TThumbnailView* fThumbnailView;
  TVirtualNode* fRootNode = nullptr;
  std::vector<TTile> fTiles;
  mutable std::unordered_map<const void*, TPicture> fThumbnailCache;
  std::shared_ptr<ICancellationToken> fCancellationToken;
  bool fSynchronizing = false;
  int fRebuildCount = 0;
};

} // namespace norvane
