// Opening the files of remote locations (shares, SSH and WebDAV servers,
// S3 buckets, blob containers) with the desktop's programs: a program can
// only open a local file, so each file is first downloaded through its
// root's storage service into a private temporary file named like it (which
// the program removes when it ends), and the local file is what is opened.
// A larger download shows its progress in a window with Cancel; a cancelled
// or failed one opens nothing and leaves nothing behind. Used by the result
// list's Open and Open with commands.
//
// GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvane {

class IHierarchicalObject;

/// Whether pItem lives behind a remote storage service (its root hands one
/// out and is no local folder), so that no local path names it.
bool IsRemoteItem(const std::shared_ptr<IHierarchicalObject>& pItem);

/// What the opening uses.
struct TRemoteOpeningServices {
  /// Told why a file was not opened; empty: the program's message dialog.
  std::function<void(const std::string& pMessage)> Tell;
};

/// Downloads the remote files pItems (folders are refused, with a message)
/// on a worker, then hands the local copies, in the order of pItems, to
/// pOpen on the GUI thread; nothing when none arrived. Downloads of more
/// than 1 MiB in all show a progress window ("Downloading ...") whose
/// Cancel ends the wait at once and throws away what arrives. Returns at
/// once.
void OpenRemoteFiles(const std::vector<std::shared_ptr<IHierarchicalObject>>& pItems,
                     std::function<void(const std::vector<std::string>& pLocalPaths)> pOpen,
                     TRemoteOpeningServices pServices = {});

} // namespace norvane
