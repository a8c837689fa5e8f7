// The page of norvane-shellui-demo that shows the drop-files target and the
// file operations with their progress dialog (--fileops).
#pragma once

#include <QApplication>

namespace norvane::demo {

/// Shows the page and runs the event loop; pDrop drops files onto the
/// target, pProgress starts a copy under the progress dialog.
int RunFileOperationsDemo(QApplication& pApplication, bool pDrop, bool pProgress);

} // namespace norvane::demo
