// The shell folder list's drag and drop: the selection leaves as the
// desktop's file managers read it (text/uri-list and
// x-special/gnome-copied-files), and files dropped onto a folder row or the
// list's background are copied, moved or linked there through the
// file-operation engine. A drop answers the source with a copy, never a
// move, so that no source deletes its files on the list's account: what was
// moved is reported when the engine confirms it, and a drag this list
// started reports a move only for the sources that are gone.
#include "shellui/CustomFileList.h"
#include "shellui/DropFiles.h"
#include "shellui/FileOperation.h"
#include "shellui/ShellList.h"
#include "shellui/detail/QtText.h"
#include "ui/Clipboard.h"
#include "ui/Translate.h"

#include <QApplication>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>

namespace norvane {

using shellui_detail::ToQ;

namespace {

std::vector<std::string> LocalFilesOf(const QMimeData* pData) {
  std::vector<std::string> files;
  if (!pData)
    return files;
  for (const QUrl& url : pData->urls())
    if (url.isLocalFile()) {
      const QByteArray path = url.toLocalFile().toUtf8();
      if (!path.isEmpty())
        files.emplace_back(path.constData(), static_cast<size_t>(path.size()));
    }
  return files;
}

bool IsSameOrBelow(const std::string& pPath, const std::string& pFolder) {
  if (pPath == pFolder)
    return true;
  std::string prefix = pFolder;
  if (prefix.back() != '/')
    prefix += '/';
  return pPath.compare(0, prefix.size(), prefix) == 0;
}

std::string ParentOf(const std::string& pPath) {
  const size_t slash = pPath.find_last_of('/');
  if (slash == std::string::npos)
    return {};
  return slash == 0 ? std::string("/") : pPath.substr(0, slash);
}


} // namespace

TVellDropEffect TVellShellList::DropEffectAt(QPoint pPoint, const std::vector<std::string>& pFiles,
                                             Qt::KeyboardModifiers pKeys, std::string& pTarget) {
  pTarget.clear();
  if (ReadOnly || pFiles.empty() || fPath.empty() || fPath == cTrashFolder)
    return TVellDropEffect::deNone;
  const TVellShellFolderEntry* entry = EntryOf(GetNodeAt(pPoint));
  if (entry && entry->IsFolder)
    pTarget = entry->Path;
  else if (!fDragging && IsFileSystemFolder()) // not onto the folder the items come from
    pTarget = fPath;
  if (pTarget.empty())
    return TVellDropEffect::deNone;
  // A folder never goes into itself or below itself.
  for (const std::string& file : pFiles)
    if (IsSameOrBelow(pTarget, file))
      return TVellDropEffect::deNone;
  TVellDropEffect effect = CopyMode;
  const bool ctrl = pKeys.testFlag(Qt::ControlModifier);
  const bool shift = pKeys.testFlag(Qt::ShiftModifier);
  if (ctrl && shift)
    effect = TVellDropEffect::deLink;
  else if (ctrl)
    effect = TVellDropEffect::deCopy;
  else if (shift)
    effect = TVellDropEffect::deMove;
  if (effect == TVellDropEffect::deDefault || effect == TVellDropEffect::deNone) {
    // As the desktop's file managers: a move within one file system, else
    // a copy.
    struct stat source {}, target {};
    const bool sameDevice = ::lstat(pFiles.front().c_str(), &source) == 0 &&
                            ::stat(pTarget.c_str(), &target) == 0 &&
                            source.st_dev == target.st_dev;
    effect = sameDevice ? TVellDropEffect::deMove : TVellDropEffect::deCopy;
  }
  if (!AllowedDropEffects.Contains(effect)) {
    effect = TVellDropEffect::deNone;
    for (TVellDropEffect allowed :
         {TVellDropEffect::deCopy, TVellDropEffect::deMove, TVellDropEffect::deLink})
      if (AllowedDropEffects.Contains(allowed)) {
        effect = allowed;
        break;
      }
  }
  // Moving files into the folder they are in does nothing.
  if (effect == TVellDropEffect::deMove &&
      std::all_of(pFiles.begin(), pFiles.end(),
                  [&](const std::string& pFile) { return ParentOf(pFile) == pTarget; }))
    return TVellDropEffect::deNone;
  return effect;
}

bool TVellShellList::DropFiles(const std::vector<std::string>& pFiles, const std::string& pTarget,
                               TVellDropEffect pEffect) {
  if (pFiles.empty() || pTarget.empty() || ReadOnly)
    return false;
  if (pEffect == TVellDropEffect::deLink) {
    const std::vector<std::string> made = MakeLinks(pFiles, pTarget);
    Report({TVellShellOperation::sopDrop}, made, pTarget);
    return !made.empty();
  }
  if (pEffect != TVellDropEffect::deCopy && pEffect != TVellDropEffect::deMove)
    return false;
  const TFileListOperationRunner& runner = Runner();
  if (!runner)
    return false;
  const bool move = pEffect == TVellDropEffect::deMove;
  QPointer<TVellShellList> self(this);
  runner(move ? TVellOperationType::otMove : TVellOperationType::otCopy, pFiles, pTarget,
         cDefaultOperationOptions, [self, move, pTarget](const TFileOperationResult& pResult) {
           if (!self)
             return;
           // Only what the engine confirms is reported, a refused or failed
           // item never as moved.
           std::vector<std::string> done;
           for (const TFileOperationItemResult& item : pResult.Items)
             if (item.Succeeded() && !item.Skipped && !item.Target.empty()) {
               done.push_back(item.Source);
               if (self->IsInFolder(item.Target))
                 self->SyncEntry(item.Target);
               if (self->IsInFolder(item.Source))
                 self->SyncEntry(item.Source);
             }
           self->Report({move ? TVellShellOperation::sopMove : TVellShellOperation::sopCopy,
                         TVellShellOperation::sopDrop},
                        done, pTarget);
         });
  return true;
}

QMimeData* TVellShellList::CreateDragData() {
  const std::vector<std::string> paths = SelectedPaths();
  if (paths.empty())
    return nullptr;
  auto* data = new QMimeData;
  PutClipboardItems(*data, FileListClipboardItems(paths, false));
  if (OnBeforeShellDrag) {
    QMimeData* given = data;
    OnBeforeShellDrag(*this, data);
    if (data != given)
      delete given;
  }
  return data;
}

void TVellShellList::DoStartDrag() {
  const std::vector<std::string> sources = SelectedPaths();
  QMimeData* data = CreateDragData();
  if (!data)
    return;
  if (!AllowCommand(TShellCommand::FromString("drag"), sources)) {
    delete data;
    return;
  }
  auto* drag = new QDrag(this);
  drag->setMimeData(data); // the drag owns it now
  if (const QPixmap picture = RowIcon(FocusedNode()); !picture.isNull())
    drag->setPixmap(picture);
  fDragging = true;
  const Qt::DropAction done = drag->exec(
      Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
      CopyMode == TVellDropEffect::deCopy ? Qt::CopyAction : Qt::MoveAction);
  fDragging = false;
  // A target may move the files itself and still answer a copy or nothing:
  // a move is reported for the sources that are gone, and for no other.
  std::vector<std::string> gone, kept;
  for (const std::string& source : sources) {
    struct stat info {};
    (::lstat(source.c_str(), &info) == 0 ? kept : gone).push_back(source);
    if (IsInFolder(source))
      SyncEntry(source);
  }
  Report({TVellShellOperation::sopDrag, TVellShellOperation::sopMove,
          TVellShellOperation::sopRemove},
         gone, {});
  if (done == Qt::CopyAction)
    Report({TVellShellOperation::sopDrag, TVellShellOperation::sopCopy}, kept, {});
}

void TVellShellList::ConnectDragAndDrop() {
  TVTMiscOptions misc = MiscOptions();
  misc.Include(TVTMiscOption::toAcceptOLEDrop);
  SetMiscOptions(misc);
  SetDragMode(TDragMode::dmAutomatic);
  OnDragOver = [this](TVirtualStringTree&, QObject*, Qt::KeyboardModifiers pShift, Qt::MouseButtons,
                      TDragState pState, QPoint pPoint, TDropMode, Qt::DropActions& pEffect,
                      bool& pAccept) {
    pAccept = false;
    if (pState == TDragState::dsDragLeave)
      return;
    std::string target;
    const TVellDropEffect effect =
        DropEffectAt(pPoint, LocalFilesOf(CurrentDragData()), pShift, target);
    // A right-button drag offers every allowed effect in its menu.
    pEffect = TVirtualStringTreeEx::RightButtonDrag() && effect != TVellDropEffect::deNone
                  ? Qt::CopyAction | Qt::MoveAction | Qt::LinkAction
                  : Qt::DropActions(DropActionOfEffect(effect, Qt::IgnoreAction));
    pAccept = effect != TVellDropEffect::deNone;
  };
  OnDragDrop = [this](TVirtualStringTree&, QObject*, const QMimeData* pData,
                      Qt::KeyboardModifiers pShift, Qt::MouseButtons, QPoint pPoint,
                      Qt::DropActions& pEffect, TDropMode) {
    const std::vector<std::string> files = LocalFilesOf(pData);
    std::string target;
    TVellDropEffect effect = DropEffectAt(pPoint, files, pShift, target);
    pEffect = {};
    if (effect == TVellDropEffect::deNone)
      return;
    if (TVirtualStringTreeEx::RightButtonDrag()) {
      QMenu menu(this);
      QAction* copy = menu.addAction(Tr("Copy here"));
      QAction* move = menu.addAction(Tr("Move here"));
      QAction* link = menu.addAction(Tr("Link here"));
      menu.addSeparator();
      menu.addAction(Tr("Cancel"));
      copy->setEnabled(AllowedDropEffects.Contains(TVellDropEffect::deCopy));
      move->setEnabled(AllowedDropEffects.Contains(TVellDropEffect::deMove));
      link->setEnabled(AllowedDropEffects.Contains(TVellDropEffect::deLink));
      menu.setDefaultAction(effect == TVellDropEffect::deMove   ? move
                            : effect == TVellDropEffect::deLink ? link
                                                                : copy);
      const QPoint at = viewport()->mapToGlobal(pPoint);
      QAction* chosen = ExecContextMenu ? ExecContextMenu(menu, at) : menu.exec(at);
      effect = chosen == copy   ? TVellDropEffect::deCopy
               : chosen == move ? TVellDropEffect::deMove
               : chosen == link ? TVellDropEffect::deLink
                                : TVellDropEffect::deNone;
      if (effect == TVellDropEffect::deNone)
        return;
    }
    bool execute = AllowCommand(TShellCommand::FromString("drop"), files);
    if (execute && OnBeforeShellDrop)
      OnBeforeShellDrop(*this, target, files, execute);
    if (execute && DropFiles(files, target, effect))
      pEffect = Qt::CopyAction;
  };
}

} // namespace norvane
