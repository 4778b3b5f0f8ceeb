#!/usr/bin/python3
"""Reads the menu bar of an application's window through the accessibility bus, the way a screen
reader sees it, and prints it as JSON: [{"title", "items": [{"label", "enabled", "separator"}]}].
With --activate TITLE LABEL it chooses that item instead.
Usage: menu_bar.py PID WINDOW_TITLE [--activate MENU_TITLE ITEM_LABEL]"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_window(pid, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None and window.get_name() == title:
                return window
    return None


def find_role(node, role, depth=0):
    if node is None or depth > 12:
        return None
    if node.get_role() == role:
        return node
    for i in range(node.get_child_count()):
        found = find_role(node.get_child_at_index(i), role, depth + 1)
        if found is not None:
            return found
    return None


def entries(menu):
    out = []
    for i in range(menu.get_child_count()):
        item = menu.get_child_at_index(i)
        if item.get_role() == Atspi.Role.SEPARATOR:
            out.append({"label": "", "enabled": False, "separator": True, "accelerator": "", "node": item})
            continue
        states = item.get_state_set()
        action = item.get_action_iface()
        binding = action.get_key_binding(0) if action is not None and action.get_n_actions() > 0 else ""
        out.append({"label": item.get_name(), "enabled": states.contains(Atspi.StateType.SENSITIVE),
                    "separator": False, "accelerator": (binding or "").split(";")[-1], "node": item})
    return out


def main():
    pid, title = int(sys.argv[1]), sys.argv[2]
    bar = None
    for _ in range(100):
        bar = find_role(find_window(pid, title), Atspi.Role.MENU_BAR)
        if bar is not None:
            break
        time.sleep(0.1)
    if bar is None:
        print("no menu bar", file=sys.stderr)
        return 1
    menus = [{"title": m.get_name(), "items": entries(m), "node": m}
             for m in (bar.get_child_at_index(i) for i in range(bar.get_child_count()))]
    if len(sys.argv) > 3 and sys.argv[3] == "--activate":
        for m in menus:
            if m["title"] != sys.argv[4]:
                continue
            for item in m["items"]:
                if item["label"] == sys.argv[5]:
                    item["node"].get_action_iface().do_action(0)
                    return 0
        print("no such item", file=sys.stderr)
        return 1
    for m in menus:
        del m["node"]
        for item in m["items"]:
            del item["node"]
    print(json.dumps(menus, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
