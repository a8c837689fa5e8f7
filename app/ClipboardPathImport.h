// The clipboard path import: adds the paths on the clipboard (its file
// list, else the lines of its text that are paths) to a location list, as
// the location pop-up's "Import paths from clipboard" does, and tells the
// user how many it added.
//
// GUI thread only.
#pragma once

#include "foundation/Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace norvane {

class IVellClipboard;
class TVellDriveList;
enum class TVellDialogType : uint8_t;

/// What the import reads and where its messages go; empty members take the
/// program's clipboard and dialogs.
struct TClipboardImportServices {
  std::shared_ptr<IVellClipboard> Clipboard;
  /// Shows a message: an error (dtError, with the close button) or the
  /// closing information (dtInformation).
  std::function<void(TVellDialogType pType, const std::string& pText)> Tell;
};

/// The message of a clipboard without paths.
inline constexpr std::string_view cNoClipboardPaths =
    TranslateNoop("Clipboard does not contain any valid paths.");
/// The closing message; %d is the number of locations the list gained.
inline constexpr std::string_view cClipboardPathsImported =
    TranslateNoop("A total number of %d path(s) has been imported from clipboard.");

/// Adds each clipboard path that the list does not hold yet and that exists
/// on disk, in clipboard order: taken off the list's exclude list, added
/// (checked when pChecked), and handed to pOnPathAdded when given. Names of
/// objects that do not exist are skipped without a word. Without any path
/// on the clipboard: the error message and nothing else; otherwise the
/// closing message with the number of locations the list gained, which is
/// also returned (-1 for no paths or no clipboard).
int ImportPathsFromClipboard(TVellDriveList& pList, bool pChecked,
                             const std::function<void(const std::string& pPath)>& pOnPathAdded = {},
                             const TClipboardImportServices& pServices = {});

} // namespace norvane
