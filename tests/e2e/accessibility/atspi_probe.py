#!/usr/bin/python3
"""Reads an application's accessibility tree as a screen reader does, through AT-SPI (the
web page inside the web view too, where the toolkit plugs it in).

  atspi_probe.py tree PID            the tree of the app with this process id, as JSON
  atspi_probe.py press PID ROLE NAME does the first action of the first element with this
                                     role and name ("click" for a button)
  atspi_probe.py focused PID         the element that has the keyboard focus, as JSON

Exit status 0 with JSON on stdout; 1 with the reason on stderr.
"""
import json
import sys

import pyatspi


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


# at-spi2-core renamed some roles over its releases ("push button" became "button"): one
# name each, whatever this machine's release says.
ROLE_ALIASES = {"button": "push button"}


def role_name(acc):
    name = acc.getRoleName()
    return ROLE_ALIASES.get(name, name)


def states(acc):
    s = acc.getState()
    names = []
    for state, name in ((pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_FOCUSABLE, "focusable"),
                        (pyatspi.STATE_SHOWING, "showing"), (pyatspi.STATE_MODAL, "modal")):
        if s.contains(state):
            names.append(name)
    return names


def actions(acc):
    try:
        action = acc.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


MAX_NODES = 5000
MAX_DEPTH = 64


def describe(acc, budget, depth=0):
    """The tree below `acc`, at most budget[0] nodes (a page can be large)."""
    budget[0] -= 1
    node = {"role": role_name(acc), "name": acc.name or "", "description": acc.description or "",
            "states": states(acc), "actions": actions(acc), "children": []}
    if depth < MAX_DEPTH:
        for i in range(acc.childCount):
            if budget[0] <= 0:
                break
            child = acc.getChildAtIndex(i)
            if child is not None:
                node["children"].append(describe(child, budget, depth + 1))
    return node


def walk(acc, depth=0):
    yield acc
    if depth < MAX_DEPTH:
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                yield from walk(child, depth + 1)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 1
    command, pid = argv[1], int(argv[2])
    app = find_app(pid)
    if app is None:
        print("no accessible application with process id %d" % pid, file=sys.stderr)
        return 1
    if command == "tree":
        print(json.dumps(describe(app, [MAX_NODES]), ensure_ascii=False))
        return 0
    if command == "focused":
        for acc in walk(app):
            if acc.getState().contains(pyatspi.STATE_FOCUSED):
                print(json.dumps({"role": role_name(acc), "name": acc.name or ""},
                                 ensure_ascii=False))
                return 0
        print("null")
        return 0
    if command == "press" and len(argv) == 5:
        role, name = argv[3], argv[4]
        for acc in walk(app):
            if role_name(acc) == role and acc.name == name:
                action = acc.queryAction()
                if action.nActions == 0:
                    print("%s %r has no action" % (role, name), file=sys.stderr)
                    return 1
                print(json.dumps({"action": action.getName(0), "done": bool(action.doAction(0))}))
                return 0
        print("no %s named %r" % (role, name), file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
