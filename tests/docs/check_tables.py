#!/usr/bin/env python3
"""Holds every copy of the tool's tables to the code's: the error codes, the
actions, and each action's worst case and stop bound, in the README, the host
guide, kx20(1), both host examples and the campaign; the reader's USB identity in the
udev rule, which stays a plain file a user can copy; and the figures the documents repeat
(the power levels the tool sets and a reader reports, what a killed write's recovery adds,
the simulator's longest socket path).
A code added or renamed, or a timing or a limit changed, in one place fails here until every
copy follows.

    check_tables.py TABLES_JSON SOURCE_DIR
"""

import ast
import json
import re
import sys


def fail(problems):
    for problem in problems:
        print("MISMATCH: " + problem)
    return 1 if problems else 0


def read(path):
    with open(path) as f:
        return f.read()


def section(text, start, end_pattern):
    at = text.index(start)
    rest = text[at + len(start):]
    end = re.search(end_pattern, rest)
    return rest[:end.start()] if end else rest


def table_body(text):
    """A Markdown table without its heading: what follows its |---| line."""
    return text[text.index("|---"):]


def same_set(where, found, expected, problems):
    twice = sorted({x for x in found if found.count(x) > 1})
    if twice:
        problems.append("%s names %s more than once" % (where, ", ".join(twice)))
    if set(found) != set(expected):
        missing = sorted(set(expected) - set(found))
        extra = sorted(set(found) - set(expected))
        problems.append("%s: missing %s, not in the code %s" % (where, missing or "none", extra or "none"))


def same_deadlines(where, rows, timings, problems):
    """Rows of (action, four figures): every action once, each with the account's figures."""
    same_set(where, [r[0] for r in rows], list(timings), problems)
    for action, *figures in rows:
        if [float(f) for f in figures] != timings.get(action):
            problems.append("%s: %s is %s, the code's account %s" % (where, action, figures, timings.get(action)))


def constant(source, name):
    """A dict or number assigned to NAME in a Python or JavaScript file."""
    match = re.search(r"(?:const\s+)?%s\s*=\s*(\{[^}]*\}|[0-9.]+)" % name, source)
    if not match:
        return None
    text = re.sub(r"([{,]\s*)([A-Za-z_]\w*)\s*:", r'\1"\2":', match.group(1))  # JavaScript's bare keys
    return ast.literal_eval(text)


# Where each document repeats a figure: a pattern whose group is the figure, the
# figure it must be, and at least one match in that document.
FIGURES = [
    ("README.md", r"sets the power level \(0 to (\d+),", "maxSettablePower"),
    ("README.md", r'"invalid_power" \| [^|]*or is (\d+) or more', "firstPowerRefused"),
    ("README.md", r'"invalid_power" \|[^\n]*use a level from 0 to (\d+)', "maxSettablePower"),
    ("README.md", r"reports the RF power level \(0 to (\d+)\)", "maxReportedPower"),
    ("README.md", r"power level, 0 to (\d+) on the reader's own scale", "maxReportedPower"),
    ("docs/host-guide.md", r'"set_power" takes a level from 0 to (\d+)', "maxSettablePower"),
    ("docs/host-guide.md", r"report any level up to (\d+)", "maxReportedPower"),
    ("docs/host-guide.md", r"sets no level above (\d+)", "maxSettablePower"),
    ("man/kx20.1", r"one or two digits, 0 to (\d+)\)", "maxSettablePower"),
    ("man/kx20.1", r"or is (\d+) or more", "firstPowerRefused"),
    ("man/kx20.1", r"reports the power level \(0 to (\d+)\)", "maxReportedPower"),
    ("examples/python/kx20_host.py", r'"invalid_power": "use a level from 0 to (\d+)"', "maxSettablePower"),
    ("examples/node/kx20_host.js", r"invalid_power: 'use a level from 0 to (\d+)'", "maxSettablePower"),
    ("docs/host-guide.md", r"so it waits up to ([\d.]+) s \(the EPC write's deadline", "identifyBehindAKilledRun"),
    ("docs/host-guide.md", r"putting it back and reading it back takes up to ([\d.]+) s more", "recoveryExchanges"),
    ("man/kx20.1", r"waits up to ([\d.]+)\\~s for its Identify", "identifyBehindAKilledRun"),
    ("man/kx20.1", r"and ([\d.]+)\\~s more to read the mode, put it back", "recoveryExchanges"),
    ("docs/host-guide.md", r"A socket's path holds (\d+) bytes at most", "simSocketPathBytes"),
    ("man/kx20-sim.1", r"must fit a socket address, (\d+) bytes at most", "simSocketPathBytes"),
    ("man/kx20-sim.1", r"path must fit in (\d+) bytes as well", "simSocketPathBytes"),
]

# Any other "0 to N" beside a power level is a copy FIGURES does not know of.
POWER_RANGE = re.compile(r"(?:power|level)[^.|\n]{0,40}?\b0 to (\d+)|\b0 to (\d+)[^.|\n]{0,40}?(?:power|level)")


def same_figures(root, tables, problems):
    figures = dict(tables, firstPowerRefused=tables["maxSettablePower"] + 1)
    documents = sorted({path for path, _, _ in FIGURES})
    for path, pattern, name in FIGURES:
        if name not in figures:
            continue  # the simulator is not built here
        found = re.findall(pattern, read(root + "/" + path))
        if not found:
            problems.append("%s no longer says %r: the figures' list needs the new wording" % (path, pattern))
        for figure in found:
            if float(figure) != figures[name]:
                problems.append("%s: %r says %s, the code's %s is %s" % (path, pattern, figure, name, figures[name]))
    powers = {tables["maxSettablePower"], tables["maxReportedPower"]}
    for path in documents:
        for match in POWER_RANGE.finditer(read(root + "/" + path)):
            figure = int(match.group(1) or match.group(2))
            if figure not in powers:
                problems.append("%s: %r is no power range of the code (0 to %s)"
                                % (path, match.group(0), " or 0 to ".join(str(p) for p in sorted(powers))))


def main():
    tables = json.loads(read(sys.argv[1]))
    root = sys.argv[2]
    codes, actions, timings = tables["codes"], tables["actions"], tables["timings"]
    worst = {a: t[0] for a, t in timings.items()}
    worst_after_kill = {a: t[1] for a, t in timings.items()}
    stop = {a: t[2] for a, t in timings.items()}
    stop_after_kill = {a: t[3] for a, t in timings.items()}
    problems = []

    readme = read(root + "/README.md")
    same_set("README's error codes", re.findall(r'^\| "([a-z_]+)" \|', table_body(section(readme, "### Error codes", r"\n\n[^|]")),
                                                re.M), codes, problems)
    same_set("README's actions", re.findall(r'^\| "([a-z_]+)" \|', section(readme, "| action | members", r"\n\n"), re.M),
             actions, problems)
    guide = read(root + "/docs/host-guide.md")
    same_deadlines("the host guide's deadline table",
                   re.findall(r'^\| "([a-z_]+)" \| ([0-9.]+) s \| ([0-9.]+) s \| ([0-9.]+) s \| ([0-9.]+) s \|',
                              section(guide, "| action | worst case", r"\n\n"), re.M), timings, problems)

    manual = read(root + "/man/kx20.1")
    same_set("kx20(1)'s codes", re.findall(r"^\.It Er ([a-z_]+)$", section(manual, ".Sh DIAGNOSTICS", r"\n\.Sh "), re.M),
             codes, problems)
    same_set("kx20(1)'s actions", re.findall(r"^\.It Cm ([a-z_]+)$", section(manual, ".Sh DESCRIPTION", r"\n\.Sh "),
                                             re.M), actions, problems)
    same_deadlines("kx20(1)'s deadline table",
                   re.findall(r"^\.It Cm ([a-z_]+) Ta ([0-9.]+)\\~s, ([0-9.]+)\\~s Ta ([0-9.]+)\\~s, ([0-9.]+)\\~s Ta",
                              section(manual, ".Sh DEADLINES", r"\n\.Sh "), re.M), timings, problems)

    for example in ("examples/python/kx20_host.py", "examples/node/kx20_host.js"):
        source = read(root + "/" + example)
        same_set(example + "'s ADVICE", list((constant(source, "ADVICE") or {}).keys()), codes, problems)
        for name, expected in (("WORST_CASE", worst_after_kill), ("STOP_BOUND", stop_after_kill),
                               ("LOCK_WAIT", tables["lockWait"])):
            if constant(source, name) != expected:
                problems.append("%s's %s is %s, the code's account %s" % (example, name, constant(source, name),
                                                                          expected))

    campaign = read(root + "/tests/campaign/campaign.py")
    written = {"identify", "inventory", "get_power", "write"}  # the actions the campaign runs
    for name, expected in (("WORST_CASE", {a: worst[a] for a in written}),
                           ("WORST_CASE_WITH_NOTE", {a: worst_after_kill[a] for a in written}),
                           ("STOP_BOUND", {a: stop[a] for a in written}),
                           ("STOP_BOUND_WITH_NOTE", max(stop_after_kill.values())),
                           ("LOCK_WAIT", tables["lockWait"])):
        if constant(campaign, name) != expected:
            problems.append("the campaign's %s is %s, the code's account %s" % (name, constant(campaign, name),
                                                                                expected))
    deadlines = constant(campaign, "DEADLINE_MS") or {}
    if deadlines.get("writeepc") != tables["writeReplyTimeoutMs"] or deadlines.get("fastread") != tables["replyTimeoutMs"]:
        problems.append("the campaign's DEADLINE_MS %s differ from the transport's" % deadlines)

    rule = read(root + "/udev/70-kx20.rules")
    for line in (l for l in rule.splitlines() if l.strip() and not l.startswith("#")):
        identity = re.findall(r'ATTRS\{(idVendor|idProduct)\}=="([0-9a-f]{4})"', line)
        if dict(identity) != {"idVendor": tables["vendorId"], "idProduct": tables["productId"]}:
            problems.append("the udev rule's line %r names %s, not the reader's %s:%s"
                            % (line[:60], identity, tables["vendorId"], tables["productId"]))

    same_figures(root, tables, problems)

    if not problems:
        print("every copy of the codes, the actions, the timings and the figures follows the code")
    return fail(problems)


if __name__ == "__main__":
    sys.exit(main())
