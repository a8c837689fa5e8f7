/*
 * Adds the skip-taskbar state to a window or removes it, over xcb. ShowInTaskbar takes the
 * connection from Connection and both atoms from Atom, reads the present state list with States
 * and writes it back with that one atom changed. For a visible window it also sends a request to
 * the root window. The helpers report failure as a null connection, XCB_ATOM_NONE or an empty
 * list.
 */
#include "app/TaskbarEntry.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace norvane {
namespace {

xcb_connection_t* Connection() {
  // Null without an application object or on a platform other than X11; ShowInTaskbar then returns
  // false.
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* pConnection, const char* pName) {
  // The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE means that the
  // request itself failed.
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      pConnection,
      xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pName)), pName), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
  std::free(reply);
  return atom;
}

std::vector<xcb_atom_t> States(xcb_connection_t* pConnection, xcb_window_t pWindow,
                               xcb_atom_t pStateAtom) {
  std::vector<xcb_atom_t> states;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      pConnection,
      xcb_get_property(pConnection, 0, pWindow, pStateAtom, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 8 bytes are two atoms.
    states.assign(atoms, atoms + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return states;
}

} // namespace

bool ShowInTaskbar(QWidget& pWindow, bool pShown) {
  xcb_connection_t* connection = Connection();
  if (!connection)
    return false;
  const auto window = static_cast<xcb_window_t>(pWindow.window()->winId());
  const xcb_atom_t state = Atom(connection, "_NET_WM_STATE");
  const xcb_atom_t skip = Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
    return false;
  // The property itself, which a window manager reads when the window is
  // mapped (and which tells a test without one)...
  std::vector<xcb_atom_t> states = States(connection, window, state);
  // Removed in both cases, so that adding it below cannot list it twice. The other states stay in
  // the list, because the property is replaced as a whole.
  std::erase(states, skip);
  if (!pShown)
    states.push_back(skip);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  // ...and the request of the EWMH for a mapped window: the window manager
  // changes the state of a window it manages itself.
  if (pWindow.window()->isVisible()) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = state;
    message.data.data32[0] = pShown ? 0 : 1; // _NET_WM_STATE_REMOVE, _NET_WM_STATE_ADD
    message.data.data32[1] = skip;
    message.data.data32[3] = 1; // from a normal application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
  }
  // Requests wait in xcb's buffer until it is flushed.
  xcb_flush(connection);
  return true;
}

} // namespace norvane
