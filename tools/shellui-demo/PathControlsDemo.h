// The page of norvane-shellui-demo that shows the path controls (--paths).
#pragma once

#include <QApplication>
#include <string>

namespace norvane::demo {

/// Shows the form of path controls over pFolder and runs the event loop.
int RunPathControlsDemo(QApplication& pApplication, const std::string& pFolder);

} // namespace norvane::demo
