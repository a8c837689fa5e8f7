// The drop-files target.
#include "shellui/DropFiles.h"

#include "foundation/IODirectory.h"
#include "foundation/PathUtils.h"
#include "platform/Diagnostics.h"
#include "platform/ErrorCodes.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"
#include "platform/TemporaryFolders.h"
#include "shell/ShellWin32.h"
#include "shell/VistrelControlHelper.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <fmt/format.h>
#include <set>

namespace norvane {

namespace {

// The limit counts bytes, not characters, because Linux file systems commonly cap one name
// component at 255 bytes. Names in multi-byte scripts reach it with far fewer letters.
constexpr size_t cMaxNameBytes = 255;

/// Cuts pName to at most pMax bytes without splitting a UTF-8 sequence.
std::string CutToBytes(std::string pName, size_t pMax) {
  // This early return also ensures that pName[pMax] below is a real byte of the name.
  if (pName.size() <= pMax)
    return pName;
  size_t cut = pMax;
  // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx). With pMax 255
  // and a two-byte letter at 254 and 255, byte 255 is a continuation, so cut becomes 254 and the
  // whole letter goes.
  while (cut > 0 && (static_cast<unsigned char>(pName[cut]) & 0xC0) == 0x80)
    --cut;
  pName.resize(cut);
  return pName;
}

/// The name a dragged URI stands for: its last path segment, decoded.
std::string NameOfUri(const std::string& pUri) {
  const QUrl url(QString::fromUtf8(pUri.data(), static_cast<qsizetype>(pUri.size())));
  std::string name = url.fileName(QUrl::FullyDecoded).toStdString();
  // A URI whose path ends in a slash, such as the root of a remote share, has no file name, so the
  // host names it. Both can be empty; SanitizeName then supplies a fallback.
  if (name.empty())
    name = url.host().toStdString();
  return name;
}

// Merges modifiers and mouse buttons into one word. Qt keeps the modifiers in high bits and the
// usual buttons in low ones, so Shift with the left button gives 0x02000001.
uint32_t KeyStateOf(const QDropEvent& pEvent) {
  return static_cast<uint32_t>(pEvent.modifiers().toInt()) |
         static_cast<uint32_t>(pEvent.buttons().toInt());
}


/// Makes a new private folder below the best private temporary location.
std::string MakePrivateFolder(std::string_view pPrefix) {
  // Stands if there is no candidate at all. Each candidate that fails replaces it, so the
  // exception carries the reason of the last one tried.
  TLastError last = TLastError::FromCode(ERROR_PATH_NOT_FOUND);
  for (const std::string& candidate : PrivateTemporaryFolderCandidates()) {
    const TPrivateFolderResult base = EnsurePrivateFolder(candidate);
    if (!base.IsPrivate()) {
      // A folder can be refused as not private without an error of its own; access denied is then
      // recorded, so that a refusal is not reported as success.
      last = base.Error.Failed() ? base.Error : TLastError::FromCode(ERROR_ACCESS_DENIED);
      continue;
    }
    std::string path;
    if (TLastError error = CreateUniqueFolder(candidate, pPrefix, path); !error.Failed())
      return path;
    else
      last = error;
  }
  throw EOSError(last.Message(), last.Code);
}

} // namespace

Qt::DropAction DropActionOfEffect(TVellDropEffect pEffect, Qt::DropAction pProposed) {
  switch (pEffect) {
  case TVellDropEffect::deCopy:
    return Qt::CopyAction;
  case TVellDropEffect::deMove:
    return Qt::MoveAction;
  case TVellDropEffect::deLink:
    return Qt::LinkAction;
  case TVellDropEffect::deNone:
    return Qt::IgnoreAction;
  // Leaves the switch for the proposed action, the only case that lets the drag source decide.
  case TVellDropEffect::deDefault:
    break;
  }
  return pProposed;
}

TVellDropFiles::TVellDropFiles(QObject* pOwner)
    : QObject(pOwner), fWriter(&TVellDropFiles::GioCopy) {}

// The event filter comes off before the folder goes, so no further drag can ask for it.
// Materialised files lie below that root, so a form that needs one for longer must copy it first.
TVellDropFiles::~TVellDropFiles() {
  Revoke();
  RemoveTemporaryRoot();
}

void TVellDropFiles::SetControl(QWidget* pControl) {
  if (pControl == fControl)
    return;
  // Has to run before the assignment, since Revoke undoes the registration on the old fControl. A
  // disabled target only remembers the new widget, and SetEnabled registers it later.
  Revoke();
  fControl = pControl;
  if (fEnabled)
    Register();
}

void TVellDropFiles::SetEnabled(bool pValue) {
  if (pValue == fEnabled)
    return;
  fEnabled = pValue;
  if (fEnabled)
    Register();
  else
    Revoke();
}

void TVellDropFiles::Register() {
  if (!fControl || fRegistered)
    return;
  // A scrolling control (a list, a tree) gets its drags on its viewport.
  auto* scrollArea = qobject_cast<QAbstractScrollArea*>(fControl.data());
  // Kept separately from fControl so that Revoke removes the filter from the very widget that got
  // it.
  fDropWidget = scrollArea ? scrollArea->viewport() : fControl.data();
  fControl->setAcceptDrops(true);
  fDropWidget->setAcceptDrops(true);
  fDropWidget->installEventFilter(this);
  fRegistered = true;
}

// Either widget may have been destroyed by now. The QPointers are null in that case, so each one
// is tested on its own while the flag is reset regardless.
void TVellDropFiles::Revoke() {
  if (!fRegistered)
    return;
  fRegistered = false;
  if (fDropWidget) {
    fDropWidget->removeEventFilter(this);
    fDropWidget->setAcceptDrops(false);
  }
  if (fControl)
    fControl->setAcceptDrops(false);
  fDropWidget = nullptr;
}

// Returning true ends the handling, so the widget's own drag handlers do not see these four
// events. Everything else goes on to the base class.
bool TVellDropFiles::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (!fDropWidget || pWatched != fDropWidget || !fEnabled)
    return QObject::eventFilter(pWatched, pEvent);
  switch (pEvent->type()) {
  case QEvent::DragEnter:
    DragEnter(static_cast<QDragEnterEvent&>(*pEvent));
    return true;
  case QEvent::DragMove:
    DragMove(static_cast<QDragMoveEvent&>(*pEvent));
    return true;
  case QEvent::DragLeave:
    DragLeave();
    return true;
  case QEvent::Drop:
    Drop(static_cast<QDropEvent&>(*pEvent));
    return true;
  default:
    return QObject::eventFilter(pWatched, pEvent);
  }
}

std::string TVellDropFiles::SanitizeName(std::string_view pName) {
  std::string name;
  try {
    name = TPath::GetValidFileName(pName, U'_');
  } catch (const Exception& e) {
    // The exception is not passed on: name stays empty and ends as the fallback below.
    DebugLog(fmt::format("A dropped name could not be cleaned: {}", e.what()));
  }
  // Whatever the rules above let through, one component stays one component.
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '\0')
      c = '_';
  // Runs after the replacements, which swap one byte for one byte and so leave the length alone.
  // The test for empty and dot names comes last because it must judge the final text.
  name = CutToBytes(std::move(name), cMaxNameBytes);
  if (name.empty() || name == "." || name == "..")
    name = "Dropped item";
  return name;
}

uint32_t TVellDropFiles::GioCopy(const std::string& pUri, const std::string& pTargetPath,
                                 std::string& pErrorText) {
  const std::string gio = FindProgram("gio");
  if (gio.empty()) {
    pErrorText = GetSystemErrorMessage(ERROR_NOT_SUPPORTED);
    return ERROR_NOT_SUPPORTED;
  }
  TSpawnRequest request;
  request.Program = gio;
  // The first argument is the program itself, as argv expects. "--no-target-directory" makes gio
  // treat the target as the file's own path, and "--" keeps a URI that starts with a dash from
  // being read as an option.
  request.Arguments = {gio, "copy", "--no-target-directory", "--", pUri, pTargetPath};
  try {
    const TRunResult result = RunProcess(request, {}, 120000);
    // A run that timed out counts as failed even with exit code 0, since the copy may be
    // incomplete.
    if (result.ExitCode == 0 && !result.TimedOut)
      return 0;
    pErrorText =
        result.Error.empty() ? fmt::format("gio exit code {}", result.ExitCode) : result.Error;
  } catch (const EOSError& e) {
    pErrorText = e.what();
    // Zero means success to the caller, so an exception without a code is turned into a general
    // failure.
    return e.ErrorCode() ? e.ErrorCode() : ERROR_GEN_FAILURE;
  }
  return ERROR_GEN_FAILURE;
}

// Starts each drag from empty lists, then splits the URI list into lines. Local files are stored
// at once, other URIs are collected first, so they follow all local files in fDroppedFiles
// whatever their order in the drag.
void TVellDropFiles::ReadNames(const QMimeData& pData) {
  fDroppedFiles.clear();
  fVirtualFiles.clear();
  fTempDropTargetFolder.clear();
  const QByteArray raw = pData.data(QString::fromLatin1(
      cUriListMimeType.data(), static_cast<qsizetype>(cUriListMimeType.size())));
  const std::string_view text(raw.constData(), static_cast<size_t>(raw.size()));
  std::vector<std::string> virtualUris;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    // URI lists end their lines with CR LF; the search for the line feed leaves the CR behind.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // A line that starts with '#' is a comment in the URI list format.
    if (line.empty() || line.front() == '#')
      continue;
    std::string reason;
    std::string path = FileUriToPath(line, &reason);
    if (!path.empty())
      fDroppedFiles.push_back(std::move(path));
    else if (fUseTemporaryFiles && line.find(':') != std::string::npos)
      virtualUris.push_back(std::move(line));
    else
      DebugLog(fmt::format("Dropped entry left out: {} ({})", line, reason));
  }
  if (virtualUris.empty())
    return;

  // The root is made once and shared by later drags, while each drag with virtual entries gets its
  // own folder in it. Names therefore need to be unique only within one drag.
  if (fTempRoot.empty())
    fTempRoot = MakePrivateFolder("drop-");
  std::string folder;
  if (TLastError error = CreateUniqueFolder(fTempRoot, "drag-", folder); error.Failed())
    throw EVistrelError(
        fmt::format("TVellDropFiles: Could not create temp directory \"{}\"", fTempRoot),
        error.Code);
  fTempDropTargetFolder = folder;
  std::set<std::string> taken;
  for (std::string& uri : virtualUris) {
    const std::string base = SanitizeName(NameOfUri(uri));
    std::string name = base;
    // Tries names until one is new to this drag. Three entries called "a.txt" become "a.txt", "a
    // (2).txt" and "a (3).txt". A dot in first place does not start an extension, so a second
    // ".profile" becomes ".profile (2)".
    for (int number = 2; !taken.insert(name).second; ++number) {
      const size_t dot = base.rfind('.');
      name = dot == std::string::npos || dot == 0
                 ? fmt::format("{} ({})", base, number)
                 : fmt::format("{} ({}){}", base.substr(0, dot), number, base.substr(dot));
    }
    std::string path = folder + "/" + name;
    // The same path goes into both lists, which lets Drop find and leave out an entry whose copy
    // failed.
    fDroppedFiles.push_back(path);
    fVirtualFiles.push_back({std::move(uri), std::move(path)});
  }
}

void TVellDropFiles::DragEnter(QDragEnterEvent& pEvent) {
  TVellDropEffect effect = TVellDropEffect::deNone;
  // ReadNames throws when no temporary folder can be made, and the handler may throw too. Both
  // must end here as a refused drag, because Qt does not support exceptions passing through its
  // event handling.
  try {
    ReadNames(*pEvent.mimeData());
    if (fDroppedFiles.empty()) {
      pEvent.ignore();
      return;
    }
    if (OnDragEnter)
      OnDragEnter(*this, KeyStateOf(pEvent), fDropWidget->mapToGlobal(pEvent.position().toPoint()),
                  effect);
  } catch (const std::exception& e) {
    DebugLog(fmt::format("Drag refused: {}", e.what()));
    fDroppedFiles.clear();
    fVirtualFiles.clear();
    pEvent.ignore();
    return;
  }
  // The enter is taken so that moves follow; the move decides the effect.
  pEvent.setDropAction(DropActionOfEffect(effect, pEvent.proposedAction()));
  pEvent.accept();
}

void TVellDropFiles::DragMove(QDragMoveEvent& pEvent) {
  // Without a handler the move is accepted as a copy. The names are not read again; handlers see
  // what DragEnter collected.
  TVellDropEffect effect = TVellDropEffect::deCopy;
  if (OnDragOver)
    OnDragOver(*this, KeyStateOf(pEvent), fDropWidget->mapToGlobal(pEvent.position().toPoint()),
               effect);
  if (effect == TVellDropEffect::deNone) {
    pEvent.ignore();
    return;
  }
  pEvent.setDropAction(DropActionOfEffect(effect, pEvent.proposedAction()));
  pEvent.accept();
}

void TVellDropFiles::DragLeave() {
  if (OnDragLeave)
    OnDragLeave(*this);
}

// Fetches the virtual files first, on the GUI thread, so that OnDrop sees only paths ready for
// use. One failed entry does not stop the others; the drop is refused only if nothing is left.
void TVellDropFiles::Drop(QDropEvent& pEvent) {
  fDropErrors.clear();
  std::vector<std::string> arrived;
  std::set<std::string> failed;
  for (const TDroppedVirtualFile& file : fVirtualFiles) {
    std::string text;
    const uint32_t code = fWriter ? fWriter(file.Uri, file.Path, text) : ERROR_NOT_SUPPORTED;
    if (code == 0) {
      // Collected over all drops, whereas fDropErrors starts anew with each one.
      fTempFiles.push_back(file.Path);
    } else {
      failed.insert(file.Path);
      fDropErrors.push_back(
          fmt::format("{}: {}", file.Uri, text.empty() ? GetSystemErrorMessage(code) : text));
    }
  }
  // Only what really arrived is handed on.
  for (std::string& path : fDroppedFiles)
    if (!failed.count(path))
      arrived.push_back(std::move(path));
  fDroppedFiles = std::move(arrived);
  if (fDroppedFiles.empty()) {
    pEvent.ignore();
    return;
  }
  TVellDropEffect effect = DropEffectFromIndex(static_cast<uint32_t>(pEvent.dropAction()));
  // Virtual entries were copied into the temporary folder, so reporting a move or link would
  // misstate what happened to the source. The handler may still change the effect.
  if (!fVirtualFiles.empty())
    effect = TVellDropEffect::deCopy;
  if (OnDrop)
    OnDrop(*this, KeyStateOf(pEvent), fDropWidget->mapToGlobal(pEvent.position().toPoint()),
           effect);
  pEvent.setDropAction(DropActionOfEffect(effect, pEvent.proposedAction()));
  pEvent.accept();
}

void TVellDropFiles::RemoveTemporaryRoot() {
  if (fTempRoot.empty())
    return;
  // The deletion works on folder descriptors and removes a link as itself,
  // so nothing planted in the folder can redirect it.
  if (uint32_t code = DeleteFolderGetError(fTempRoot, false); code != 0)
    DebugLog(
        fmt::format("The temporary folder {} stays: {}", fTempRoot, GetSystemErrorMessage(code)));
  // Cleared even when the deletion failed, so the removal is tried once.
  fTempRoot.clear();
}

} // namespace norvane
