// The file-system models behind the completion of typed paths, one for
// folders and files and one for folders alone, made on first use and shared
// by every path field of the process (each model watches the file system
// on a thread of its own). GUI thread only.
#pragma once

class QFileSystemModel;

namespace norvane::shellui_detail {

/// The shared model; pFoldersOnly leaves files out. Owned by the
/// application object.
QFileSystemModel* PathCompletionModel(bool pFoldersOnly);

} // namespace norvane::shellui_detail
