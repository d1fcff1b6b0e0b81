#!/usr/bin/env python3
"""The layering of src/ and sim/, checked: the component graph (a .h and its
.cpp are one component) has no cycle, and no include crosses folders in a
direction the layering does not allow.

  scripts/check-layers.py [ROOT]      (ROOT: the checkout, by default this one)
  scripts/check-layers.py --table     prints the layer table of HACKING.md from ALLOWED
  scripts/check-layers.py --check-table FILE
                                      exits 1 unless FILE's layer table says what ALLOWED says
                                      and names each folder's components, its table of the
                                      other folders names every other folder of the tree, and
                                      each path its "where to change what" names exists

Prints the graph in one line per folder (its components and what they use)
and every cycle and forbidden edge; exits 1 when there is one.
"""

import os
import re
import subprocess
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
# ALLOWED: | `folder` | what it holds, naming each component in backquotes | what
# it may use, comma-separated |.
TABLE_BEGINS = "<!-- layer table: scripts/check-layers.py --check-table holds it to ALLOWED and to the tree -->"
TABLE_ENDS = "<!-- end of the layer table -->"
# Then every other folder of the checkout: the top-level ones and those of tests/
# that mirror no folder of src/ or sim/, one row each: | `folder/` | what it holds |.
LAYOUT_BEGINS = "<!-- layout outside the layering: scripts/check-layers.py --check-table holds it to the tree -->"
LAYOUT_ENDS = "<!-- end of the layout -->"
# And where to change what: every path it names in backquotes exists.
WHERE_BEGINS = "<!-- where to change what: scripts/check-layers.py --check-table checks that each path exists -->"
WHERE_ENDS = "<!-- end of where to change what -->"
# A component as the table names it: its stem, in backquotes (`reader_search`).
COMPONENT_NAME = re.compile(r"`([a-z][a-z0-9_]*)`")
# A path of the checkout in backquotes (`src/transport/reader.cpp`, `tests/docs`).
PATH_NAME = re.compile(r"`([A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]*)+)`")


def short(name):
    """A folder or component as the table writes it: without src/."""
    return name[len("src/"):] if name.startswith("src/") else name


def may_use(name):
    """What the folder may use, folders and single components, sorted."""
    return sorted(short(u) for u in ALLOWED[name] | ALLOWED_COMPONENTS.get(name, set()))


def marked_rows(text, begins, ends, width):
    """The rows of the table between the markers, as lists of WIDTH cells, and every line that is no row."""
    if begins not in text or ends not in text:
        return [], ["no table between %r and %r" % (begins, ends)]
    body = text.split(begins, 1)[1].split(ends, 1)[0]
    rows, bad = [], []
    for line in body.strip().splitlines()[2:]:  # after the header and its rule
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != width:
            bad.append("not a row of %d cells: %s" % (width, line))
            continue
        rows.append(cells)
    return rows, bad


def table_rows(text):
    """The layer table's rows as {folder: ([what it may use], {components it names})}, and every line that is no row."""
    rows, bad = marked_rows(text, TABLE_BEGINS, TABLE_ENDS, 3)
    table = {}
    for folder_cell, holds, uses_cell in rows:
        uses = uses_cell.replace("`", "")
        table[short(folder_cell.strip("`").rstrip("/"))] = (
            sorted(u.strip() for u in uses.split(",")) if uses != "nothing" else [], set(COMPONENT_NAME.findall(holds)))
    return table, bad


def tracked_folders(root):
    """Every folder that holds a file of the checkout: git's list where there is one, else the tree
    without the builds."""
    def git(*arguments):
        return subprocess.run(["git", "-C", root] + list(arguments), check=True, capture_output=True,
                              text=True).stdout
    try:
        # A copy of the tree inside another checkout (the package's build) is not that checkout.
        if os.path.realpath(git("rev-parse", "--show-toplevel").strip()) != os.path.realpath(root):
            raise OSError("not the checkout's own root")
        files = git("ls-files").splitlines()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for directory, subdirectories, names in os.walk(root):
            subdirectories[:] = [d for d in subdirectories if not re.match(r"^(\.git|build.*|obj-.*|__pycache__)$", d)]
            files += [os.path.relpath(os.path.join(directory, name), root) for name in names]
    return {os.path.dirname(f) for f in files if os.path.dirname(f)}


def outside_folders(root):
    """The folders the table of the other folders must name: every top-level one but src/ and sim/,
    and each of tests/ that mirrors no folder of src/ or sim/."""
    folders = tracked_folders(root)
    expected = {f.split("/")[0] for f in folders} - {"src", "sim"}
    for folder_path in folders:
        parts = folder_path.split("/")
        if parts[0] == "tests" and len(parts) > 1:
            mirrored = "/".join(["src"] + parts[1:3]) if parts[1] != "sim" else "sim"
            if not os.path.isdir(os.path.join(root, mirrored)):
                expected.add("tests/" + parts[1])
    return expected


def check_components(rows, root, bad):
    known = components(root)
    for name in sorted(ALLOWED):
        if short(name) not in rows:
            continue
        mine = {os.path.basename(c) for c in known if folder(c) == name}
        named = rows[short(name)][1]
        for missing in sorted(mine - named):
            bad.append("%s: its component %s is not named in \"What it holds\"" % (short(name), missing))
        for extra in sorted(named - mine):
            bad.append("%s: \"What it holds\" names %s, which is no component of the folder" % (short(name), extra))


def check_layout(text, root, bad):
    rows, not_rows = marked_rows(text, LAYOUT_BEGINS, LAYOUT_ENDS, 2)
    bad += not_rows
    named = {row[0].strip("`").rstrip("/") for row in rows}
    expected = outside_folders(root)
    for missing in sorted(expected - named):
        bad.append("%s/: a folder of the tree that the table of the other folders does not name" % missing)
    for extra in sorted(named - expected):
        bad.append("%s/: in the table of the other folders, but no such folder is in the tree" % extra)


def check_where(text, root, bad):
    rows, not_rows = marked_rows(text, WHERE_BEGINS, WHERE_ENDS, 3)
    bad += not_rows
    for row in rows:
        for named in PATH_NAME.findall(" ".join(row)):
            if not os.path.exists(os.path.join(root, named)):
                bad.append("where to change what: %s does not exist" % named)


def check_table(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    root = os.path.dirname(os.path.abspath(path))
    rows, bad = table_rows(text)
    for name in sorted(ALLOWED):
        if short(name) not in rows:
            bad.append("%s: missing from the table" % short(name))
        elif rows[short(name)][0] != may_use(name):
            bad.append("%s: the table says it may use %s, the layering %s" %
                       (short(name), ", ".join(rows[short(name)][0]) or "nothing", ", ".join(may_use(name)) or "nothing"))
    for name in sorted(set(rows) - {short(n) for n in ALLOWED}):
        bad.append("%s: in the table, but the layering does not know it" % name)
    check_components(rows, root, bad)
    check_layout(text, root, bad)
    check_where(text, root, bad)
    for line in bad:
        print("%s: %s" % (path, line))
    print("%s: the layout %s the layering and the tree" % (path, "differs from" if bad else "follows"))
    return 1 if bad else 0


def print_table():
    """The rows from ALLOWED, each with its folder's components to say what they hold."""
    known = components(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    print(TABLE_BEGINS)
    print("| Folder | What it holds | May use |")
    print("|---|---|---|")
    for name in ALLOWED:
        mine = sorted(os.path.basename(c) for c in known if folder(c) == name)
        print("| `%s/` | %s | %s |" % (name, ", ".join("`%s`" % c for c in mine), ", ".join(may_use(name)) or "nothing"))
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
