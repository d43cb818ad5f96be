#!/usr/bin/python3
"""Reads the accessible tree of the running Brevina window over the AT-SPI bus,
as a screen reader does, and prints it as JSON lines (one per node, with its
depth, role, name, states and value). With "--activate NAME" it first
activates the button of that name through its AT-SPI action, as a switch or a
screen reader user does.

Waits (up to the seconds given by --wait) until a node named by --until is in the tree."""
import argparse
import json
import sys
import time

import pyatspi

APP_NAME = "Brevina_LMS_App"


def nodes(node, depth=0):
    try:
        states = node.getState().getStates()
        entry = {
            "depth": depth,
            "role": node.getRoleName(),
            "name": node.name or "",
            "states": sorted(pyatspi.stateToString(s) for s in states),
        }
        try:
            entry["value"] = node.queryValue().currentValue
        except NotImplementedError:
            pass
    except Exception:  # a node that went away while it was read
        return
    yield node, entry
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--until", required=True)
    parser.add_argument("--wait", type=float, default=30)
    parser.add_argument("--activate")
    args = parser.parse_args()
    deadline = time.time() + args.wait
    while time.time() < deadline:
        app = application()
        found = list(nodes(app)) if app is not None else []
        if any(entry["name"] == args.until for _, entry in found):
            for _, entry in found:
                print(json.dumps(entry))
            if args.activate:
                button = next(n for n, e in found if e["role"] == "push button" and e["name"] == args.activate)
                action = button.queryAction()
                action.doAction(0)
            return 0
        time.sleep(0.3)
    print(f"no node named {args.until!r} in {APP_NAME}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
