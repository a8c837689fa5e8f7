// The drop-files target (TVellDropFiles): makes any widget accept dragged
// files, collects their paths and reports enter, over, leave and drop with
// the program's drop effects. Entries of the drag that are no local files
// (URIs of other schemes: remote, archive or mail items of the desktop's
// virtual file systems) are materialised at the drop into a private
// temporary folder, so that the form always receives real paths.
//
// The temporary folders are made with mkdtemp (mode 0700) under the user's
// runtime folder ($XDG_RUNTIME_DIR) where it is private, else the program's
// private temporary folder; a dropped name becomes exactly one sanitised name
// component there (never "..", never a separator); the clean-up removes the
// folders without following any link in them. GUI thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QWidget;

namespace norvane {

class TVellDropFiles;
/// shell/VistrelControlHelper.h (declared here so that moc need not read it).
enum class TVellDropEffect : uint8_t;

/// The Qt action of a drop effect; deDefault gives pProposed. Pure.
Qt::DropAction DropActionOfEffect(TVellDropEffect pEffect, Qt::DropAction pProposed);

/// A drag event: the keys held (Qt::KeyboardModifiers as bits), the point
/// in screen coordinates and the effect, which the handler may change.
using TVellDragDropEvent = std::function<void(TVellDropFiles& pSender, uint32_t pKeyState,
                                              QPoint pMousePos, TVellDropEffect& pEffect)>;
using TVellDragLeaveEvent = std::function<void(TVellDropFiles& pSender)>;

/// Writes the content of the dragged URI pUri to the new file pTargetPath
/// (which does not exist yet); 0 or the error code, with the text in
/// pErrorText. Runs on the GUI thread at the drop.
using TVirtualFileWriter = std::function<uint32_t(
    const std::string& pUri, const std::string& pTargetPath, std::string& pErrorText)>;

/// One entry of the drag that is no local file, and where it goes.
struct TDroppedVirtualFile {
  std::string Uri;
  /// The path in the drag's temporary folder.
  std::string Path;
};

/// The drop target. Not copyable; owned by the form (QObject parent).
class TVellDropFiles : public QObject {
  Q_OBJECT
public:
  explicit TVellDropFiles(QObject* pOwner = nullptr);
  ~TVellDropFiles() override;

  /// "TVellDropFiles V12.2.0.930".
  static std::string Version() { return "TVellDropFiles V12.2.0.930"; }

  /// The widget that accepts the drops (not owned; forgotten when it goes).
  QWidget* Control() const { return fControl; }
  void SetControl(QWidget* pControl);
  /// Default true.
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool pValue);
  /// Materialise entries that are no local files; default true. Without it
  /// such entries are left out.
  bool UseTemporaryFiles() const { return fUseTemporaryFiles; }
  void SetUseTemporaryFiles(bool pValue) { fUseTemporaryFiles = pValue; }

  /// The paths of the current or last drag: local files as dropped, the
  /// other entries as their paths in the temporary folder (they exist once
  /// the drop has happened).
  const std::vector<std::string>& DroppedFiles() const { return fDroppedFiles; }
  /// The entries of the current drag that are no local files.
  const std::vector<TDroppedVirtualFile>& VirtualFiles() const { return fVirtualFiles; }
  /// Every file materialised so far (removed with the component).
  const std::vector<std::string>& TempFiles() const { return fTempFiles; }
  /// The component's temporary root; empty until a drag needed one.
  const std::string& TemporaryRoot() const { return fTempRoot; }
  /// Entries that could not be materialised at the last drop: "<uri>: <text>".
  const std::vector<std::string>& DropErrors() const { return fDropErrors; }

  /// Replaces the writer of virtual files (default: the desktop's "gio
  /// copy", where installed).
  void SetVirtualFileWriter(TVirtualFileWriter pWriter) { fWriter = std::move(pWriter); }

  TVellDragDropEvent OnDragEnter;
  TVellDragDropEvent OnDragOver;
  TVellDragDropEvent OnDrop;
  TVellDragLeaveEvent OnDragLeave;

  /// The one name component a dragged name becomes: invalid characters and
  /// separators replaced, "." and ".." never, at most 255 bytes, "Dropped
  /// item" for a name with nothing left. Pure.
  static std::string SanitizeName(std::string_view pName);
  /// The writer that runs "gio copy" (an argument vector, "--" before the
  /// operands); ERROR_NOT_SUPPORTED where gio is not installed.
  static uint32_t GioCopy(const std::string& pUri, const std::string& pTargetPath,
                          std::string& pErrorText);

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void Register();
  void Revoke();
  void DragEnter(QDragEnterEvent& pEvent);
  void DragMove(QDragMoveEvent& pEvent);
  void DragLeave();
  void Drop(QDropEvent& pEvent);
  /// Reads the drag's entries into DroppedFiles and VirtualFiles; makes the
  /// drag's temporary folder when there are virtual entries.
  void ReadNames(const QMimeData& pData);
  void RemoveTemporaryRoot();

  QPointer<QWidget> fControl;
  /// The widget that gets the drag events: the control, or its viewport.
  QPointer<QWidget> fDropWidget;
  bool fEnabled = true;
  bool fUseTemporaryFiles = true;
  bool fRegistered = false;
  std::vector<std::string> fDroppedFiles;
  std::vector<TDroppedVirtualFile> fVirtualFiles;
  std::vector<std::string> fTempFiles;
  std::vector<std::string> fDropErrors;
  std::string fTempRoot;
  std::string fTempDropTargetFolder;
  TVirtualFileWriter fWriter;
};

} // namespace norvane
