#!/usr/bin/python3
"""A screen reader's view of a tree view, through AT-SPI (pyatspi), for the
shell tree's AT-SPI test.

    atspi_tree.py APPLICATION TREE BOUND_SECONDS
        Prints "tree NAME" for the tree named TREE, then "header TEXT" for
        a column header and "row TEXT" for each row it exposes (its cells'
        names), then "end".

Waits (looking again every 0.1 s) until the application shows the tree with
rows, at most BOUND_SECONDS; exits 3 when it never does.
"""
import sys
import time

import pyatspi


def find_tree(accessible, name, depth=0):
    if accessible is None or depth > 40:
        return None
    try:
        if accessible.getRole() in (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE):
            return accessible if accessible.name == name else None
        for index in range(accessible.childCount):
            found = find_tree(accessible.getChildAtIndex(index), name, depth + 1)
            if found is not None:
                return found
    except Exception:  # an object that went away while it was walked
        return None
    return None


def main():
    application, name, bound = sys.argv[1], sys.argv[2], float(sys.argv[3])
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is None or app.name != application:
                continue
            tree = find_tree(app, name)
            if tree is not None and tree.childCount > 0:
                print("tree " + tree.name, flush=True)
                for row in range(tree.childCount):
                    child = tree.getChildAtIndex(row)
                    header = child.getRole() in (pyatspi.ROLE_COLUMN_HEADER,
                                                 pyatspi.ROLE_TABLE_COLUMN_HEADER)
                    print(("header " if header else "row ") + child.name, flush=True)
                print("end", flush=True)
                return 0
        time.sleep(0.1)  # polling another process; the bound is what counts
    return 3


sys.exit(main())
