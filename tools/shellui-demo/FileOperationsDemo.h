// The page of norvane-shellui-demo that shows the drop-files target and the
// file operations with their progress dialog (--fileops).
#pragma once

#include <QApplication>
#include <string>

namespace norvane::demo {

/// Shows the page and runs the event loop; pDrop drops files onto the
/// target, pProgress starts a copy under the progress dialog.
/// pQuestion: "" none, "conflict" a copy onto taken names, "delete" a
/// permanent delete (the component's questions, for screenshots).
int RunFileOperationsDemo(QApplication& pApplication, bool pDrop, bool pProgress,
                          const std::string& pQuestion = {});

} // namespace norvane::demo
