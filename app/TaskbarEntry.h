// Whether a top-level window has an entry in the desktop's taskbar: the
// EWMH state _NET_WM_STATE_SKIP_TASKBAR on X11. A program that lives in the
// tray keeps its window out of the taskbar while its tray icon stands for
// it. Where the desktop does not run on X11 (Wayland, the offscreen
// platform) the taskbar is the compositor's and nothing is changed.
//
// GUI thread only.
#pragma once

class QWidget;

namespace norvane {

/// Shows the window pWindow in the taskbar or keeps it out of it, on X11:
/// the window's _NET_WM_STATE gets or loses _NET_WM_STATE_SKIP_TASKBAR (and
/// the window manager is asked to follow). Creates the native window when
/// there is none yet. False where nothing could be changed (not X11).
bool ShowInTaskbar(QWidget& pWindow, bool pShown);

} // namespace norvane
