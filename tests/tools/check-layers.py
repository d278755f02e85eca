#!/usr/bin/env python3
"""Every include arrow of the console points one way.

Each file belongs to the room (folder) it sits in under src/: "rx",
"rx/ui", "app", ... An include is judged by the including file's room and
the room of the file it names, never by the text of the line. The check
fails when
  - a room includes a room it may not (the table below), or
  - the rooms' include arrows form a cycle, whatever the table says.

Usage: check-layers.py SRC_DIR
"""

import os
import re
import sys

# The ground, the subsystems, the console, the rooms beside it, the faces
# and the wiring. A room may include itself, the rooms listed for it, and
# whatever those may include (the table is closed over below).
GROUND = ["core", "events"]
ALLOWED = {
    "core": [],
    "events": [],
    "config": GROUND,
    # Operators, roles and password hashes: Qt Core and libsodium only.
    "auth": [],
    "tx": ["config"],
    "board": ["config"],
    "rx": ["board", "tx", "config"],
    "console": ["rx", "tx", "board", "config", "auth"],
    "io": GROUND,
    "capture": GROUND,
    # The simulator speaks the protocol: it may use the receive side's timing.
    "sim": ["capture", "rx"],
    "simapp": ["sim"],
    # Rooms that know the event types and the subsystems, never the console
    # that publishes the events.
    "map": ["config"],
    "store": ["rx", "board", "tx", "config", "auth"],
    "broker": ["rx", "board", "tx", "config"],
    # Areas and rules take typed reports and the clock, nothing of the console.
    "rules": ["config"],
    # Word of alarms sent out: the event types and the settings store.
    "notify": ["config"],
    # The view in a browser: operators' roles and the events' JSON words;
    # the console reaches it through the wiring in app/.
    "web": ["auth"],
    # Faces.
    "headless": ["console"],
    "config/ui": ["console"],
    "rx/ui": ["console"],
    "tx/ui": ["console", "config/ui", "rx/ui"],
    "map/ui": ["console", "map", "config/ui"],
    "board/ui": ["console", "config/ui", "rx/ui", "tx/ui", "map/ui"],
    "store/ui": ["store", "board/ui"],
    "rules/ui": ["rules", "map/ui"],
    # The wiring: everything.
    "app": "*",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def closure(room, seen=None):
    seen = set() if seen is None else seen
    allowed = ALLOWED[room]
    if allowed == "*":
        return "*"
    for other in list(allowed) + GROUND:
        if other not in seen:
            seen.add(other)
            if closure(other, seen) == "*":
                return "*"
    return seen


def room_of(path):
    """The room of a path relative to src/: its folder."""
    return os.path.dirname(path)


def includes(src):
    for top, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(top, name)
            rel = os.path.relpath(path, src)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if m and os.path.isfile(os.path.join(src, m.group(1))):
                        yield rel, number, m.group(1)


def cycles(edges):
    """The strongly connected components with more than one room."""
    index, low, stack, on, found, counter = {}, {}, [], set(), [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    src = sys.argv[1]
    status = 0
    edges = {}
    examples = {}
    for rel, number, target in includes(src):
        room, other = room_of(rel), room_of(target)
        if other == room:
            continue
        edges.setdefault(room, set()).add(other)
        examples.setdefault((room, other), f"{rel}:{number}: {target}")
        if room not in ALLOWED:
            print(f"{rel}: the room {room}/ is not in the layering table")
            status = 1
            continue
        allowed = closure(room)
        if allowed != "*" and other not in allowed:
            print(f"{rel}:{number}: {room}/ may not include {other}/ ({target})")
            status = 1
    for component in cycles(edges):
        print("include cycle between " + ", ".join(r + "/" for r in component) + ":")
        for a in component:
            for b in component:
                if (a, b) in examples:
                    print("  " + examples[(a, b)])
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
