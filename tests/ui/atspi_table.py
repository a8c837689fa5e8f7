#!/usr/bin/python3
"""A screen reader's view of a table, through AT-SPI (pyatspi), for the
virtual tree's AT-SPI test.

    atspi_table.py read APPLICATION TABLE BOUND_SECONDS
        Prints the table's column names as "columns NAME|NAME...", then the
        Name column's cell of every row as "row TEXT", then "end".
    atspi_table.py events APPLICATION TABLE BOUND_SECONDS
        Prints "listening" once it listens, then "focused TEXT" and
        "selected TEXT" for the table's cells that gain the focus or the
        selection, and "tick" every half second, until the bound.

Waits (looking again every 0.1 s) until the application has the table, at
most BOUND_SECONDS; exits 3 when it never appears.
"""
import sys
import time

import pyatspi


def say(text):
    print(text, flush=True)


def find_table(accessible, name, depth=0):
    """The table named name below accessible; cells are not walked."""
    if accessible is None or depth > 40:
        return None
    try:
        role = accessible.getRole()
        if role == pyatspi.ROLE_TABLE:
            return accessible if accessible.name == name else None
        for index in range(accessible.childCount):
            found = find_table(accessible.getChildAtIndex(index), name, depth + 1)
            if found is not None:
                return found
    except Exception:  # an object that went away while it was walked
        return None
    return None


def wait_for_table(application, name, bound):
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == application:
                table = find_table(app, name)
                if table is not None and table.queryTable().nRows > 0:
                    return table
        time.sleep(0.1)  # polling another process; the bound is what counts
    return None


def read(table):
    cells = table.queryTable()
    columns = [cells.getColumnDescription(c) for c in range(cells.nColumns)]
    say("columns " + "|".join(columns))
    name_column = columns.index("Name")
    for row in range(cells.nRows):
        say("row " + cells.getAccessibleAt(row, name_column).name)
    say("end")


def listen(table, bound):
    def on_event(event):
        source = event.source
        try:
            if (source is None or not event.detail1
                    or source.getRole() != pyatspi.ROLE_TABLE_CELL
                    or source.parent is None or source.parent.name != table.name):
                return
        except Exception:
            return
        kind = "focused" if event.type.endswith("focused") else "selected"
        say(f"{kind} {source.name}")

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused",
                                           "object:state-changed:selected")
    from gi.repository import GLib

    GLib.timeout_add_seconds(int(bound), pyatspi.Registry.stop)

    # The application learns of a new listener by a signal of the registry;
    # what it tells before that is not sent at all. The ticks let the test
    # tell again what it waits for.
    def tick():
        say("tick")
        return True

    GLib.timeout_add(500, tick)
    GLib.idle_add(lambda: say("listening"))
    pyatspi.Registry.start()


def main():
    mode, application, name, bound = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    table = wait_for_table(application, name, bound)
    if table is None:
        say("no table")
        return 3
    if mode == "read":
        read(table)
    else:
        listen(table, bound)
    return 0


if __name__ == "__main__":
    sys.exit(main())
