// The pages of norvane-presenters-demo beside the result list.
#pragma once

#include <string>

namespace norvane {

/// The column chooser over a list's columns (modal).
int ShowColumnChooserPage();
/// The sortable list, an empty one with its message, and a string list.
int ShowListViewPage();
/// The item-list window with a root's scan errors (modal).
int ShowScanErrorsPage();
/// The thumbnail view over pictures written to pFolder.
int ShowThumbnailPage(const std::string& pFolder);

} // namespace norvane
