// The page of norvane-shellui-demo that shows the path controls (--paths).
#pragma once

#include <QApplication>
#include <string>

namespace norvane::demo {

/// Shows the form of path controls over pFolder and runs the event loop;
/// pOpenFolderList opens the folder combo's list.
int RunPathControlsDemo(QApplication& pApplication, const std::string& pFolder,
                        bool pOpenFolderList);

} // namespace norvane::demo
