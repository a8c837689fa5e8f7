// The commands the main window's result list carries out on its selected
// rows (a double click, Enter, the ribbon's and the menu's commands): open
// each file with the desktop's program for it or with the application the
// user chose ("Open with": the command's destination holds its desktop file
// id), show its folder in the file manager, open a terminal there, put the
// files on the clipboard (copy or cut, as the desktop's file managers read
// it), copy their paths, delete them to the trash or for good and switch
// their file system's compression flag through the file-operation engine
// (fileops/FileOperations.h), rename one of them in its folder (never over
// an existing name), make a new folder in or beside one, and show their
// properties (size, times, owner, permissions), and paste the clipboard's
// files into one selected folder. The result-list presenter asked before a
// delete; what the engine deleted leaves the list when it reports back, and
// leaves the index it was found in at once, so that a new search does not
// list it again; what failed is told.
//
// The commands go through the roots' operations (fileops/RootOperations.h,
// TMetaRootOperations): delete, compress, decompress and a paste into a
// local folder are runs of the engine over every item; items of a root that
// carries out commands itself (a remote storage) go to that root; the rest
// are local files, which this runner acts on by their native paths.
//
// The entries of an index read from a volume carry its names escaped where
// no native name could hold them (foundation/PathRules.h): the commands act
// on the names as they are on the volume, and leave an entry whose real
// name cannot be a native name alone, with a message, as its shown path
// names no file of this system (or another one).
//
// GUI thread.
#pragma once

#include "presenters/SearchListPresenter.h"

#include <functional>
#include <memory>
#include <string>

namespace norvane {

class IVellClipboard;

/// What the commands use; every member may be empty, which takes the
/// program's own.
struct TResultListCommandServices {
  /// The clipboard of copy, cut and copy path; empty: the desktop's (with
  /// the program's retry and error dialog).
  std::function<std::shared_ptr<IVellClipboard>()> Clipboard;
  /// Tells the user that a command failed or is not available; empty: the
  /// program's information dialog. Called on the GUI thread.
  std::function<void(const std::string& pMessage)> Tell;
  /// Asks for the new name of a rename (pName holds the old one) or of a new
  /// folder; false: the user cancelled. Empty: the program's text prompt.
  std::function<bool(std::string& pName)> AskNewName;
  /// Told the path of a folder the command made or of an item it renamed
  /// (the list selects its row once it lists it); empty: nobody.
  std::function<void(const std::string& pPath)> Created;
};

/// The runner the result-list presenter hands its commands to.
TVellBaseSearchListPresenter::TCommandRunner
ResultListCommandRunner(TResultListCommandServices pServices = {});

} // namespace norvane
