#!/usr/bin/env python3
"""The layering of src/ and sim/, checked: the component graph (a .h and its
.cpp are one component) has no cycle, and no include crosses folders in a
direction the layering does not allow.

  scripts/check-layers.py [ROOT]      (ROOT: the checkout, by default this one)
  scripts/check-layers.py --table     prints the layer table of HACKING.md from ALLOWED
  scripts/check-layers.py --check-table FILE
                                      exits 1 unless FILE's layer table says what ALLOWED says

Prints the graph in one line per folder (its components and what they use)
and every cycle and forbidden edge; exits 1 when there is one.
"""

import os
import re
import sys

# What each folder may use, besides itself: downward only.
ALLOWED = {
    "src/common": set(),
    "src/hid_api": set(),
    "src/virtual_hid": {"src/common"},
    "src/platform/cf": {"src/hid_api", "src/common"},
    "src/platform/device": {"src/hid_api", "src/common"},
    "src/platform/descriptor": {"src/common"},
    "src/platform/virtual": {"src/platform/device", "src/virtual_hid", "src/hid_api", "src/common"},
    "src/platform/hidraw": {"src/platform/device", "src/platform/descriptor", "src/hid_api", "src/common"},
    "src/platform/sources": {"src/platform/virtual", "src/platform/hidraw", "src/platform/device", "src/common"},
    "src/platform/iohid": {"src/platform/cf", "src/platform/device", "src/platform/sources", "src/hid_api",
                           "src/common"},
    "src/host": {"src/platform/sources", "src/common"},
    "src/transport": {"src/hid_api", "src/common"},
    "src/protocol": {"src/transport", "src/common"},
    "src/executor": {"src/protocol", "src/transport", "src/hid_api", "src/common"},
    "src/journal": {"src/executor", "src/common"},
    "src/app": {"src/executor", "src/journal", "src/host", "src/transport", "src/protocol", "src/common"},
    "sim": {"src/common", "src/virtual_hid"},
}
# Single components a folder may use beyond its folders: the simulator speaks
# the tool's wire format and takes the reader's command set from it.
ALLOWED_COMPONENTS = {
    "sim": {"src/transport/frame_codec"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def components(root):
    """Every component of src/ and sim/ with the files that make it."""
    found = {}
    for top in ("src", "sim"):
        for directory, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if name.endswith((".h", ".cpp")):
                    path = os.path.relpath(os.path.join(directory, name), root)
                    found.setdefault(os.path.splitext(path)[0], []).append(path)
    return found


def resolve(root, including, target, known):
    """The component an include names: spelled from src/, or from the including file's folder."""
    for candidate in (os.path.join("src", target), os.path.join(os.path.dirname(including), target)):
        component = os.path.splitext(os.path.normpath(candidate))[0]
        if component in known and os.path.exists(os.path.join(root, candidate)):
            return component
    return None


def folder(component):
    parts = component.split("/")
    if parts[0] == "sim":
        return "sim"
    return "/".join(parts[:3] if parts[1] == "platform" and len(parts) > 3 else parts[:2])


def graph(root):
    known = components(root)
    edges = {c: set() for c in known}
    for component, files in known.items():
        for path in files:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                for target in INCLUDE.findall(f.read()):
                    used = resolve(root, path, target, known)
                    if used and used != component:
                        edges[component].add(used)
    return edges


def cycles(edges):
    """The strongly connected components of more than one component (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges[node]):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def elementary_cycles(edges, group):
    """Every simple cycle inside one strongly connected group, each once (from its smallest member)."""
    members = set(group)
    found = []

    def walk(start, node, path):
        for other in sorted(edges[node] & members):
            if other == start:
                found.append(path[:])
            elif other > start and other not in path:
                path.append(other)
                walk(start, other, path)
                path.pop()

    for start in sorted(members):
        walk(start, start, [start])
    return found


def forbidden(edges):
    bad = []
    for component, used in sorted(edges.items()):
        mine = folder(component)
        for other in sorted(used):
            theirs = folder(other)
            if theirs == mine or theirs in ALLOWED.get(mine, set()) or other in ALLOWED_COMPONENTS.get(mine, set()):
                continue
            bad.append("%s -> %s (%s may not use %s)" % (component, other, mine, theirs))
    return bad


# HACKING.md's layer table stands between these lines, one row per folder of
# ALLOWED: | `folder` | what it holds | what it may use, comma-separated |.
TABLE_BEGINS = "<!-- layer table: scripts/check-layers.py --check-table holds it to ALLOWED -->"
TABLE_ENDS = "<!-- end of the layer table -->"


def short(name):
    """A folder or component as the table writes it: without src/."""
    return name[len("src/"):] if name.startswith("src/") else name


def may_use(name):
    """What the folder may use, folders and single components, sorted."""
    return sorted(short(u) for u in ALLOWED[name] | ALLOWED_COMPONENTS.get(name, set()))


def table_rows(text):
    """The table's rows as {folder: [what it may use]}, and every line that is no row."""
    if TABLE_BEGINS not in text or TABLE_ENDS not in text:
        return None, ["no layer table between %r and %r" % (TABLE_BEGINS, TABLE_ENDS)]
    body = text.split(TABLE_BEGINS, 1)[1].split(TABLE_ENDS, 1)[0]
    rows, bad = {}, []
    for line in body.strip().splitlines()[2:]:  # after the header and its rule
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            bad.append("not a row of three cells: " + line)
            continue
        uses = cells[2].replace("`", "")
        rows[short(cells[0].strip("`").rstrip("/"))] = sorted(u.strip() for u in uses.split(",")) if uses != "nothing" else []
    return rows, bad


def check_table(path):
    with open(path, encoding="utf-8") as f:
        rows, bad = table_rows(f.read())
    rows = rows or {}
    for name in sorted(ALLOWED):
        if short(name) not in rows:
            bad.append("%s: missing from the table" % short(name))
        elif rows[short(name)] != may_use(name):
            bad.append("%s: the table says it may use %s, the layering %s" %
                       (short(name), ", ".join(rows[short(name)]) or "nothing", ", ".join(may_use(name)) or "nothing"))
    for name in sorted(set(rows) - {short(n) for n in ALLOWED}):
        bad.append("%s: in the table, but the layering does not know it" % name)
    for line in bad:
        print("%s: %s" % (path, line))
    print("%s: the layer table %s the layering" % (path, "differs from" if bad else "follows"))
    return 1 if bad else 0


def print_table():
    print(TABLE_BEGINS)
    print("| Folder | What it holds | May use |")
    print("|---|---|---|")
    for name in ALLOWED:
        print("| `%s/` | | %s |" % (name, ", ".join(may_use(name)) or "nothing"))
    print(TABLE_ENDS)
    return 0


def main():
    if sys.argv[1:2] == ["--table"]:
        return print_table()
    if sys.argv[1:2] == ["--check-table"] and len(sys.argv) == 3:
        return check_table(sys.argv[2])
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    edges = graph(root)
    folders = {}
    for component, used in edges.items():
        entry = folders.setdefault(folder(component), [0, set()])
        entry[0] += 1
        entry[1].update(folder(u) for u in used if folder(u) != folder(component))
    for name in sorted(folders):
        count, uses = folders[name]
        print("%-24s %3d components, uses %s" % (name, count, ", ".join(sorted(uses)) or "nothing"))
        if name not in ALLOWED:
            print("  (a folder the layering does not know: add it to ALLOWED)")
    found = [cycle for group in cycles(edges) for cycle in elementary_cycles(edges, group)]
    bad = forbidden(edges)
    for cycle in found:
        print("CYCLE: " + " -> ".join(cycle + cycle[:1]))
    for edge in bad:
        print("FORBIDDEN: " + edge)
    unknown = [name for name in folders if name not in ALLOWED]
    print("%d components, %d cycles, %d forbidden edges" % (len(edges), len(found), len(bad)))
    return 1 if found or bad or unknown else 0


if __name__ == "__main__":
    sys.exit(main())
