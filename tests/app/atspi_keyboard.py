#!/usr/bin/python3
"""A screen reader's view of a window's keyboard road, through AT-SPI
(pyatspi), for the main window's keyboard test.

    atspi_keyboard.py APPLICATION BOUND_SECONDS

Registers for focus events first and prints "listening"; then prints
"focused ROLE|NAME" for every object of APPLICATION that gains the focus,
as the events arrive, "step N" when a label of the application comes to say
"keyboard step N" (the test's mark: every event sent before it has been
printed), and answers the commands it reads on its input, one a line:

    unnamed         "unnamed ROLE|PATH" for every object on the screen that
                    takes the focus, or that is a container of the ribbon,
                    and has no name; then "end"
    tabs            "tablist NAME" for every page tab list on the screen and
                    "tab NAME|selected" or "tab NAME|" for its tabs; "end"
    press-tab NAME  runs the first action of the page tab named NAME;
                    "pressed" or "no tab"

Waits (looking again every 0.1 s) at most BOUND_SECONDS for the
application's window; exits 3 when it never appears.
"""
import sys
import time

import pyatspi
from gi.repository import GLib


def say(text):
    print(text, flush=True)


def describe(accessible):
    try:
        return f"{accessible.getRoleName()}|{accessible.name}"
    except Exception:  # an object that went away
        return "gone|"


def find_application(name, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        time.sleep(0.1)  # polling another process; the bound is what counts
    return None


def showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(accessible, path, visit, depth=0):
    """Every object on the screen below accessible, with its path of role
    names; a table's cells are not walked (a list of a million rows)."""
    if accessible is None or depth > 60 or not showing(accessible):
        return
    try:
        role = accessible.getRoleName()
        count = accessible.childCount
    except Exception:
        return
    here = path + [role]
    visit(accessible, here)
    if accessible.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST):
        return
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, here, visit, depth + 1)


CONTAINERS = {"filler", "panel", "frame", "tool bar", "unknown", "grouping", "layered pane"}


def list_unnamed(app):
    def visit(accessible, path):
        try:
            name = accessible.name
            state = accessible.getState()
            role = accessible.getRoleName()
        except Exception:
            return
        if name:
            return
        in_ribbon = any(step.startswith("ribbon:") for step in path)
        if state.contains(pyatspi.STATE_FOCUSABLE) or (in_ribbon and role in CONTAINERS):
            say("unnamed " + role + "|" + "/".join(p.split(":")[-1] for p in path))

    def marked(accessible, path):
        # The ribbon's subtree is marked in the path by its name.
        try:
            if accessible.name == "Ribbon":
                path[-1] = "ribbon:" + path[-1]
        except Exception:
            pass
        visit(accessible, path)

    for index in range(app.childCount):
        walk(app.getChildAtIndex(index), [], marked)
    say("end")


def page_tabs(app):
    found = []

    def visit(accessible, path):
        if accessible.getRole() == pyatspi.ROLE_PAGE_TAB_LIST:
            found.append(accessible)

    for index in range(app.childCount):
        walk(app.getChildAtIndex(index), [], visit)
    return found


def list_tabs(app):
    for tabs in page_tabs(app):
        say("tablist " + tabs.name)
        for index in range(tabs.childCount):
            tab = tabs.getChildAtIndex(index)
            # Asked anew: the events that change it may still be on their way.
            tab.clearCache()
            selected = tab.getState().contains(pyatspi.STATE_SELECTED)
            say("tab " + tab.name + "|" + ("selected" if selected else ""))
    say("end")


def press_tab(app, name):
    for tabs in page_tabs(app):
        for index in range(tabs.childCount):
            tab = tabs.getChildAtIndex(index)
            if tab.getRole() == pyatspi.ROLE_PAGE_TAB and tab.name == name:
                tab.queryAction().doAction(0)
                say("pressed")
                return
    say("no tab")


def main():
    application, bound = sys.argv[1], float(sys.argv[2])

    def on_focus(event):
        if not event.detail1:
            return
        try:
            owner = event.source.getApplication()
            if owner is None or owner.name != application:
                return
        except Exception:
            return
        say("focused " + describe(event.source))

    def on_name(event):
        try:
            name = event.any_data if isinstance(event.any_data, str) else event.source.name
            if event.source.getRole() == pyatspi.ROLE_LABEL and name.startswith("keyboard step "):
                say(name[len("keyboard "):])
        except Exception:
            return

    # Before the application starts: it reads the registered events when it
    # connects, so that none of its first focus events is lost.
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    say("listening")
    state = {"app": None}

    def app():
        if state["app"] is None:
            state["app"] = find_application(application, bound)
        return state["app"]

    def on_command(source, condition):
        line = sys.stdin.readline()
        if not line:
            pyatspi.Registry.stop()
            return False
        command, _, argument = line.strip().partition(" ")
        target = app()
        if target is None:
            say("no application")
            pyatspi.Registry.stop()
            return False
        if command == "unnamed":
            list_unnamed(target)
        elif command == "tabs":
            list_tabs(target)
        elif command == "press-tab":
            press_tab(target, argument)
        else:
            say("unknown command " + command)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    GLib.timeout_add_seconds(int(bound), pyatspi.Registry.stop)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())
