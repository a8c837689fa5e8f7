/*
 * Shows the children of one tree node as picture tiles: a list model copies the node pointers into
 * a tile vector, and a plain list widget draws them. While a tile is drawn, the model answers from
 * a picture cache or puts the type's icon there and starts a thumbnail request, whose later answer
 * replaces the icon and repaints that tile. Selection runs both ways between tree and list, with a
 * flag that silences the list's signal while code itself changes the selection. Tiles hold raw
 * node pointers, so Update has to follow every change of the tree before the tiles are used again.
 */
#include "presenters/views/ThumbnailView.h"

#include "concurrency/Dispatcher.h"
#include "model/metadata/MetaDataColumns.h"
#include "presenters/NodeMapper.h"
#include "shell/Thumbnail.h"
#include "shell/WorkItems.h"
#include "ui/Style.h"
#include "ui/VirtualTree.h"

#include <QEvent>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <map>

namespace norvane {

namespace {

/// Hands finished thumbnails of the pool to the view, by request number.
class TThumbnailReceiver : public IThumbnailViewer {
public:
  explicit TThumbnailReceiver(TVirtualThumbnailView* pView) : fView(pView) {}
  void ThumbnailReady(std::unique_ptr<TThumbnail> pBitmap, int, int64_t pTag) override {
    const auto found = fPending.find(pTag);
    if (found == fPending.end())
      return;
    // The entry leaves the table before the checks below, so a failed or late answer also releases
    // its item and a number can be answered only once.
    TVirtualThumbnailView::TItem item = std::move(found->second);
    fPending.erase(found);
    if (!fView || !pBitmap || pBitmap->Png.empty())
      return;
    QImage image;
    if (image.loadFromData(reinterpret_cast<const uchar*>(pBitmap->Png.data()),
                           static_cast<int>(pBitmap->Png.size())))
      fView->ThumbnailReady(item, image);
  }
  // Keeps the item under a new number, which travels with the work item and comes back to
  // ThumbnailReady. The counter rises before use, so the first number is 1.
  int64_t Remember(TVirtualThumbnailView::TItem pItem) {
    fPending[++fLastTag] = std::move(pItem);
    return fLastTag;
  }
  TVirtualThumbnailView* fView; // nullptr once the view is gone. GUI thread.

private:
  std::map<int64_t, TVirtualThumbnailView::TItem> fPending; // GUI thread.
  int64_t fLastTag = 0;
};

// Finds the receiver of a view by the view's address. The map has no lock, so it may be used from
// one thread only, and the destructor must take its entry out.
std::map<const TVirtualThumbnailView*, std::shared_ptr<TThumbnailReceiver>>& Receivers() {
  static std::map<const TVirtualThumbnailView*, std::shared_ptr<TThumbnailReceiver>> receivers;
  return receivers;
}

} // namespace

QImage PadThumbnail(const QImage& pImage, int pSize, const QColor& pBackground) {
  QImage picture = pImage;
  if (picture.width() > pSize || picture.height() > pSize)
    picture = picture.scaled(pSize, pSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QImage result(pSize, pSize, QImage::Format_ARGB32);
  result.fill(pBackground);
  QPainter painter(&result);
  // With pSize 96, a 60 x 40 picture is drawn at x = (96 - 60) / 2 = 18 and y = 96 - 40 = 56. A
  // 192 x 96 picture was first scaled to 96 x 48 and lands at 0, 48.
  painter.drawImage((pSize - picture.width()) / 2, pSize - picture.height(), picture);
  return result;
}

TThumbnailView::TThumbnailView(QWidget* pParent) : QListView(pParent) {
  setObjectName(QStringLiteral("ControlList"));
  setViewMode(QListView::IconMode);
  // Together with wrapping, tiles fill a column downwards and go on in the next column.
  setFlow(QListView::TopToBottom);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setMovement(QListView::Static);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setFrameShape(QFrame::NoFrame);
  const int size = ScaleToControlDpi(this, cThumbnailSize);
  setIconSize(QSize(size, size));
  setGridSize(QSize(ScaleToControlDpi(this, cThumbnailTileSize),
                    ScaleToControlDpi(this, cThumbnailTileSize)));
  setSpacing(ScaleToControlDpi(this, 6));
  setTextElideMode(Qt::ElideRight);
  setWordWrap(false);
}

TVirtualThumbnailView::TVirtualThumbnailView(QWidget* pParent, TVirtualStringTreeEx& pTree)
    : QAbstractListModel(pParent), fTree(&pTree), fThumbnailView(new TThumbnailView(pParent)),
      fCancellationToken(TCustomCancellationToken::Construct()) {
  Receivers()[this] = std::make_shared<TThumbnailReceiver>(this);
  fThumbnailView->setModel(this);
  // Both objects need the filter: key presses reach the list itself, mouse events its viewport.
  fThumbnailView->installEventFilter(this);
  fThumbnailView->viewport()->installEventFilter(this);
  // This has to follow setModel, which gives the list a new selection model; a connection made
  // earlier would listen to the wrong one.
  connect(fThumbnailView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (!fSynchronizing)
      ReportSelectionChanges();
  });
  connect(fThumbnailView, &QListView::doubleClicked, this, [this] {
    if (OnThumbnailDoubleClicked)
      OnThumbnailDoubleClicked();
  });
  Rebuild();
}

TVirtualThumbnailView::~TVirtualThumbnailView() {
  fCancellationToken->Cancel();
  if (auto found = Receivers().find(this); found != Receivers().end()) {
    // Others may still share the receiver after it leaves the map, so its pointer to this view is
    // cleared first; an answer that comes later then ends in ThumbnailReady without touching the
    // view.
    found->second->fView = nullptr;
    Receivers().erase(found);
  }
  fThumbnailCache.clear();
}

void TVirtualThumbnailView::SetRootNode(TVirtualNode* pNode) {
  fRootNode = pNode;
  Update();
}

TVirtualThumbnailView::TItem TVirtualThumbnailView::ItemOf(TVirtualNode* pNode) const {
  return pNode ? NodeItemOf(*fTree, pNode) : nullptr;
}

// An invalid QModelIndex has row -1 and so yields nullptr here; data, setData and flags rely on
// that as their only range check.
TVirtualNode* TVirtualThumbnailView::NodeOf(int pIndex) const {
  if (pIndex < 0 || static_cast<size_t>(pIndex) >= fTiles.size())
    return nullptr;
  return fTiles[static_cast<size_t>(pIndex)].Node;
}

void TVirtualThumbnailView::Update() {
  // The same number of children says nothing: a removal and an addition
  // leave it and free a node the tiles would still point at.
  bool same = true;
  size_t index = 0;
  // The nodes kept in the tiles may already be freed, so they are compared as addresses and not
  // followed. The key catches a new node that got the address of an old one.
  for (TVirtualNode* node = fTree->GetFirstChild(fRootNode); node && same;
       node = fTree->GetNextSibling(node), ++index)
    same = index < fTiles.size() && fTiles[index].Node == node &&
           fTiles[index].Key == ItemIdentity(ItemOf(node).get());
  // The count finds tiles left over at the end: with tiles A, B, C and tree children A, B, every
  // comparison holds but index stops at 2, not 3, and the tiles are rebuilt.
  if (same && index == fTiles.size())
    SynchronizeSelection();
  else
    Rebuild();
}

void TVirtualThumbnailView::Rebuild() {
  fCancellationToken->Cancel();
  beginResetModel();
  fTiles.clear();
  for (TVirtualNode* node = fTree->GetFirstChild(fRootNode); node;
       node = fTree->GetNextSibling(node))
    fTiles.push_back({node, ItemIdentity(ItemOf(node).get())});
  endResetModel();
  // Pictures of items no longer shown go; those of the others stay.
  std::unordered_map<const void*, bool> shown;
  for (const TTile& tile : fTiles)
    shown[tile.Key] = true;
  for (auto it = fThumbnailCache.begin(); it != fThumbnailCache.end();)
    it = shown.count(it->first) ? std::next(it) : fThumbnailCache.erase(it);
  ++fRebuildCount;
  // A model reset empties the list's selection, so it is fetched again from the tree.
  SynchronizeSelection();
  fCancellationToken = TCustomCancellationToken::Construct();
}

void TVirtualThumbnailView::SynchronizeSelection() {
  fSynchronizing = true;
  QItemSelection selection;
  for (size_t i = 0; i < fTiles.size(); ++i)
    if (fTree->Selected(fTiles[i].Node))
      selection.select(index(static_cast<int>(i)), index(static_cast<int>(i)));
  // All selected tiles go in as one selection, in one call. The flag keeps the resulting signal
  // from calling OnBeginUpdate and OnEndUpdate for a state that came from the tree.
  fThumbnailView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  fSynchronizing = false;
}

void TVirtualThumbnailView::ReportSelectionChanges() {
  if (OnBeginUpdate)
    OnBeginUpdate();
  // The destructor calls OnEndUpdate however the loop is left, also when a handler throws, so it
  // stays paired with OnBeginUpdate.
  struct TEnd {
    TVirtualThumbnailView* View;
    ~TEnd() {
      if (View->OnEndUpdate)
        View->OnEndUpdate();
    }
  } end{this};
  QItemSelectionModel* model = fThumbnailView->selectionModel();
  for (size_t i = 0; i < fTiles.size(); ++i) {
    const bool selected = model->isSelected(index(static_cast<int>(i)));
    // Only differences are reported, in tile order. If the tree has tile 0 selected and the user
    // clicks tile 2, the handler gets tile 0 with false, then tile 2 with true.
    if (selected != fTree->Selected(fTiles[i].Node) && OnThumbnailSelected)
      OnThumbnailSelected(fTiles[i].Node, selected);
  }
}

void TVirtualThumbnailView::ToggleCheck() {
  const QModelIndexList selected = fThumbnailView->selectionModel()->selectedIndexes();
  std::vector<TVirtualNode*> nodes;
  for (const QModelIndex& tile : selected)
    if (TVirtualNode* node = NodeOf(tile.row()))
      nodes.push_back(node);
  if (nodes.empty())
    return;
  // The selection model promises no order, so the nodes are sorted by tree row to make "the first
  // one" the topmost.
  std::sort(nodes.begin(), nodes.end(), [this](TVirtualNode* pA, TVirtualNode* pB) {
    return fTree->RowOfNode(pA) < fTree->RowOfNode(pB);
  });
  // The topmost node decides for all: if row 2 is checked and row 5 is not, both become unchecked.
  // Any state other than csCheckedNormal counts as unchecked.
  const bool check = fTree->CheckState(nodes.front()) != TCheckState::csCheckedNormal;
  if (OnBeginUpdate)
    OnBeginUpdate();
  {
    // The inner block ends the update before dataChanged is emitted below, so the tiles are
    // redrawn after OnEndUpdate has run.
    struct TEnd {
      TVirtualThumbnailView* View;
      ~TEnd() {
        if (View->OnEndUpdate)
          View->OnEndUpdate();
      }
    } end{this};
    for (TVirtualNode* node : nodes)
      if (OnThumbnailChecked)
        OnThumbnailChecked(node, check);
  }
  // Tested again because the handlers may have changed the tiles; with none left there is no valid
  // index to report.
  if (!fTiles.empty())
    emit dataChanged(index(0), index(static_cast<int>(fTiles.size()) - 1), {Qt::CheckStateRole});
}

// --- Pictures ------------------------------------------------------------------------------------

QPixmap TVirtualThumbnailView::CachedPicture(const IMetaDataFormatter* pItem) const {
  const auto found = fThumbnailCache.find(ItemIdentity(pItem));
  // This may still be the type's icon, and asking here starts no request.
  return found == fThumbnailCache.end() ? QPixmap() : found->second.Picture;
}

void TVirtualThumbnailView::RequestThumbnail(const TItem& pItem) const {
  const int size = ScaleToControlDpi(fThumbnailView, cThumbnailSize);
  if (OnRequestThumbnail) {
    OnRequestThumbnail(pItem, size, fCancellationToken);
    return;
  }
  const std::string path = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath));
  const auto receiver = Receivers().find(this);
  if (path.empty() || receiver == Receivers().end())
    return;
  // The item is stored before the work is queued, since the receiver drops an answer whose number
  // it doesn't know.
  const int64_t tag = receiver->second->Remember(pItem);
  std::shared_ptr<IThumbnailViewer> viewer = receiver->second;
  TThumbnailThreadPool::Instance()->AddWorkItem(
      std::make_shared<TThumbnailWorkItem>(path, size, size, viewer, 0, tag, fCancellationToken),
      TPriority::Normal);
}

// Fills the cache although const, as it is reached from data while drawing. pRow is not checked
// here; data has done so through NodeOf.
QPixmap TVirtualThumbnailView::PictureOf(int pRow) const {
  const TTile& tile = fTiles[static_cast<size_t>(pRow)];
  if (const auto found = fThumbnailCache.find(tile.Key); found != fThumbnailCache.end())
    return found->second.Picture;
  TItem item = ItemOf(tile.Node);
  const std::string path =
      item ? item->GetFormattedString(MetaDataColumn(TViewType::vt_FullPath)) : std::string();
  if (path.empty())
    return {}; // not a file: name and check box only
  const int size = ScaleToControlDpi(fThumbnailView, cThumbnailSize);
  static const QMimeDatabase mimeTypes;
  // Matching by extension goes by the name alone, so drawing a tile does not read the file's
  // content.
  const QMimeType type =
      mimeTypes.mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
  QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  if (icon.isNull())
    icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
  const QPixmap picture = icon.pixmap(size, size);
  // The icon is cached before the request goes out: an answer given at once then replaces it
  // rather than being overwritten, and later repaints find the entry and don't ask again.
  fThumbnailCache[tile.Key] = TPicture{item, picture, false};
  RequestThumbnail(item);
  return picture;
}

void TVirtualThumbnailView::ThumbnailReady(const TItem& pItem, const QImage& pImage) {
  // The tile is looked up by item identity, because its row may have changed since the request.
  const void* key = ItemIdentity(pItem.get());
  int row = -1;
  for (size_t i = 0; i < fTiles.size() && row < 0; ++i)
    if (fTiles[i].Key == key)
      row = static_cast<int>(i);
  if (row < 0 || pImage.isNull())
    return;
  const int size = ScaleToControlDpi(fThumbnailView, cThumbnailSize);
  // Padded with nothing rather than the list's colour: the tile's own
  // background shows, also after a change of style while the picture is
  // kept, and a selected tile tints the picture, not a box around it.
  const QImage padded = PadThumbnail(pImage, size, Qt::transparent);
  fThumbnailCache[key] = TPicture{pItem, QPixmap::fromImage(padded), true};
  emit dataChanged(index(row), index(row), {Qt::DecorationRole});
}

// --- Model ---------------------------------------------------------------------------------------

int TVirtualThumbnailView::rowCount(const QModelIndex& pParent) const {
  return pParent.isValid() ? 0 : static_cast<int>(fTiles.size());
}

QVariant TVirtualThumbnailView::data(const QModelIndex& pIndex, int pRole) const {
  TVirtualNode* node = NodeOf(pIndex.row());
  if (!node)
    return {};
  switch (pRole) {
  case Qt::DisplayRole:
  case Qt::ToolTipRole: {
    TItem item = ItemOf(node);
    return item ? QString::fromStdString(
                      item->GetFormattedString(MetaDataColumn(TViewType::vt_Name)))
                : QVariant();
  }
  case Qt::CheckStateRole:
    // A tile has just two states, so a partly checked node shows an empty box, in line with the
    // test in ToggleCheck.
    return fTree->CheckState(node) == TCheckState::csCheckedNormal ? Qt::Checked : Qt::Unchecked;
  case Qt::DecorationRole: {
    QPixmap picture = PictureOf(pIndex.row());
    return picture.isNull() ? QVariant() : QVariant(picture);
  }
  default:
    return {};
  }
}

// The value offered by the list is ignored; ToggleCheck works out the new state from the tree.
bool TVirtualThumbnailView::setData(const QModelIndex& pIndex, const QVariant&, int pRole) {
  if (pRole != Qt::CheckStateRole || !NodeOf(pIndex.row()))
    return false;
  // A click on a tile's box: the selection follows the box of that tile.
  if (!fThumbnailView->selectionModel()->isSelected(pIndex)) {
    // fSynchronizing is left false on purpose here: the selection signal tells OnThumbnailSelected
    // about the new selection before the check state changes.
    fThumbnailView->selectionModel()->select(pIndex, QItemSelectionModel::ClearAndSelect);
  }
  ToggleCheck();
  return true;
}

Qt::ItemFlags TVirtualThumbnailView::flags(const QModelIndex& pIndex) const {
  if (!NodeOf(pIndex.row()))
    return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void TVirtualThumbnailView::RightClickSelect(QPoint pPoint) {
  const QModelIndex hot = fThumbnailView->indexAt(pPoint);
  QItemSelectionModel* model = fThumbnailView->selectionModel();
  if (hot.isValid() && model->isSelected(hot))
    return; // a click inside the selection keeps it
  // The flag covers the changes below, so their signals are ignored and one explicit report
  // follows with the final selection.
  fSynchronizing = true;
  if (hot.isValid()) {
    model->select(hot, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the keyboard position to the tile without touching the selection just made.
    model->setCurrentIndex(hot, QItemSelectionModel::NoUpdate);
  } else {
    model->clearSelection();
  }
  fSynchronizing = false;
  ReportSelectionChanges();
}

bool TVirtualThumbnailView::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // Qt sends the second press of a double click as its own event type, so OnMouseDown does not see
  // it, while OnMouseUp gets both releases.
  if (pWatched == fThumbnailView->viewport() && (pEvent->type() == QEvent::MouseButtonPress ||
                                                 pEvent->type() == QEvent::MouseButtonRelease)) {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    const QPoint point = mouse->position().toPoint();
    const bool right = mouse->button() == Qt::RightButton;
    if (pEvent->type() == QEvent::MouseButtonPress) {
      if (OnMouseDown)
        OnMouseDown(mouse->button(), mouse->modifiers(), point);
    } else {
      if (right)
        RightClickSelect(point);
      if (OnMouseUp)
        OnMouseUp(mouse->button(), mouse->modifiers(), point);
    }
    // The list's own right-press would select before the release's rule.
    if (right)
      return true;
  }
  if (pWatched == fThumbnailView && pEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(pEvent)->key() == Qt::Key_Space) {
    // Returning true afterwards keeps the list from also handling Space in its own way.
    ToggleCheck();
    return true;
  }
  return QAbstractListModel::eventFilter(pWatched, pEvent);
}

} // namespace norvane
