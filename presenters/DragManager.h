// The drag manager of the result views (TDragManager) and the drop target
// of a local folder (TFolderDropTarget). A drag out of a list carries the
// files as the desktop's file managers take them ("text/uri-list", GNOME's
// copied-files list, the paths as text: DragDataOfItems); a drop onto a
// folder row copies or moves the dropped files into that folder through the
// program's file operation. GUI thread.
#pragma once

#include "model/roots/RootRegistry.h"
#include "presenters/Presenter.h"
#include "shellui/FileOperation.h"

#include <Qt>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

/// The shell's mouse-and-key bits of a drag: 1 left button, 2 right button,
/// 4 Shift, 8 Ctrl, 16 middle button, 32 Alt.
inline constexpr uint32_t cKeyLeftButton = 1;
inline constexpr uint32_t cKeyRightButton = 2;
inline constexpr uint32_t cKeyShift = 4;
inline constexpr uint32_t cKeyControl = 8;
inline constexpr uint32_t cKeyMiddleButton = 16;
inline constexpr uint32_t cKeyAlt = 32;
/// The drop-effect bits (the values of Qt::DropAction as well).
inline constexpr uint32_t cEffectCopy = 1;
inline constexpr uint32_t cEffectMove = 2;
inline constexpr uint32_t cEffectLink = 4;

uint32_t DragKeyState(Qt::MouseButtons pButtons, Qt::KeyboardModifiers pModifiers);

/// The data of a drag of the items: their files as the clipboard carries
/// them, by their real names where an index read from a volume shows them
/// escaped (an entry whose real name cannot be a native name is left out).
/// nullptr when none of them has a local path. The caller owns it.
QMimeData* DragDataOfItems(const std::vector<std::shared_ptr<IHierarchicalObject>>& pItems);

/// A local folder that takes dropped files: Shift moves, Ctrl+Shift would
/// link (refused: the file operation makes no links), anything else copies,
/// always within what the source allows. A file among the dropped that is
/// the folder itself or holds it is refused (no folder goes into itself).
class TFolderDropTarget : public IVellDropTarget {
public:
  /// Runs the copy or move; the program's file operation (asynchronous,
  /// with its progress and questions) by default. Tests give their own.
  using TRunner = std::function<bool(TVellOperationType pOperation,
                                     const std::vector<std::string>& pFiles,
                                     const std::string& pFolder)>;

  explicit TFolderDropTarget(std::string pFolder, TRunner pRunner = {});
  const std::string& Folder() const { return fFolder; }

  bool DragEnter(const QMimeData& pData, uint32_t pKeyState, const QPoint& pPoint,
                 uint32_t& pEffect) override;
  bool DragOver(uint32_t pKeyState, const QPoint& pPoint, uint32_t& pEffect) override;
  void DragLeave() override;
  bool Drop(const QMimeData& pData, uint32_t pKeyState, const QPoint& pPoint,
            uint32_t& pEffect) override;

  /// The runner of the program: TVellFileOperation with soAllowUndo and
  /// soAsync.
  static bool RunFileOperation(TVellOperationType pOperation,
                               const std::vector<std::string>& pFiles, const std::string& pFolder);

private:
  /// The effect for the keys within what is allowed; 0 for none.
  uint32_t ChooseEffect(uint32_t pKeyState, uint32_t pAllowed) const;
  /// The local files of the data that may go into the folder; empty when
  /// one of them may not.
  std::vector<std::string> FilesOf(const QMimeData& pData) const;

  const std::string fFolder;
  TRunner fRunner;
  uint32_t fAllowed = 0; // The effects of the drag in progress.
  bool fAccepts = false;
};

class TDragManager : public IDragManager {
public:
  using TRefreshableQuery = std::function<std::shared_ptr<IRefreshable>()>;
  /// The drop target of an item; nullptr when it takes no drops.
  using TDropTargetFactory =
      std::function<std::shared_ptr<IVellDropTarget>(const std::shared_ptr<IHierarchicalObject>&)>;

  /// pOnGetDefaultRefreshable: what to refresh after a drop when the item
  /// dropped on is not refreshable (may be empty). pDropTargets: empty is
  /// DefaultDropTarget.
  explicit TDragManager(TRefreshableQuery pOnGetDefaultRefreshable = {},
                        TDropTargetFactory pDropTargets = {});

  /// A TFolderDropTarget for a folder item with a local path that exists as
  /// a folder, on a root that can be written (not an image that is not
  /// mounted); else nullptr.
  static std::shared_ptr<IVellDropTarget>
  DefaultDropTarget(const std::shared_ptr<IHierarchicalObject>& pItem);

  bool DragOver(const QMimeData* pData, IDropTargetProvider* pDefault,
                const std::shared_ptr<IHierarchicalObject>& pTargetItem, uint32_t pKeyState,
                const QPoint& pPoint, uint32_t& pEffect) override;
  uint32_t PerformDragDrop(const QMimeData* pData, IDropTargetProvider* pDefault,
                           const QPoint& pPoint, uint32_t pKeyState) override;
  void SetDraggedItems(std::vector<std::shared_ptr<IHierarchicalObject>> pItems) override;
  std::vector<std::shared_ptr<IHierarchicalObject>> GetDraggedItems() override {
    return fDraggedItems;
  }
  void DragLeave() override;

  /// For tests: the item under the cursor and whether it has a target.
  const std::shared_ptr<IHierarchicalObject>& DropItem() const { return fDropItem; }
  bool HasDropTarget() const { return fShellDropItem != nullptr; }

private:
  void ForgetGoneDraggedItems();
  void RefreshAfterDrop(IRefreshable* pRefreshable);
  void CleanUp(const std::shared_ptr<IVellDropTarget>& pTaken);

  std::vector<std::shared_ptr<IHierarchicalObject>> fDraggedItems;
  uint32_t fLastAcceptedEffect = 0;
  uint32_t fLastShiftState = 0;
  std::shared_ptr<IHierarchicalObject> fDropItem;
  std::shared_ptr<IVellDropTarget> fShellDropItem;
  TRefreshableQuery fOnGetDefaultRefreshable;
  TDropTargetFactory fDropTargets;
};

} // namespace norvane
