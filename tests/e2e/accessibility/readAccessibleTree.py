#!/usr/bin/env python3
"""Reads a running app's accessible tree from the accessibility bus, as a screen reader does.

Usage: readAccessibleTree.py PID
Prints one JSON object per accessible, depth first: {"depth", "role", "name"}. Objects that a
plug in another process provides (the web page, inside the web view) are read through the
same calls. Exits 3 when no application on the bus has that process id.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 5000
MAX_DEPTH = 64


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue  # an application that left the bus meanwhile
    return None


def walk(root):
    stack = [(root, 0)]
    seen = 0
    while stack and seen < MAX_NODES:
        node, depth = stack.pop()
        seen += 1
        try:
            role = node.get_role_name()
            name = node.get_name() or ""
            count = node.get_child_count()
        except gi.repository.GLib.Error as error:
            print(json.dumps({"depth": depth, "error": str(error)}), flush=True)
            continue
        print(json.dumps({"depth": depth, "role": role, "name": name}, ensure_ascii=False))
        if depth < MAX_DEPTH:
            children = []
            for i in range(count):
                try:
                    child = node.get_child_at_index(i)
                except gi.repository.GLib.Error:
                    child = None
                if child is not None:
                    children.append((child, depth + 1))
            stack.extend(reversed(children))


def main():
    app = find_app(int(sys.argv[1]))
    if app is None:
        sys.exit(3)
    walk(app)


if __name__ == "__main__":
    main()
