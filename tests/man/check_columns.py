#!/usr/bin/env python3
"""Fails when a cell of a column list (.Bl -column) in a manual page is wider
than its column's width: man-db and mandoc then run the cell into the next
column ("15.5 sconnecting"). Every column but the last, whose text wraps,
must hold its widest cell.

    check_columns.py PAGE...
"""

import re
import shlex
import sys

# Macros whose name is not shown; those that quote their argument add two characters.
QUOTING = {"Qq", "Dq", "Sq", "Ql"}
MACRO = re.compile(r"^[A-Z][a-z][a-z]?$")


def shown(text):
    """How wide the text is once rendered: escapes one character, macro names none."""
    text = re.sub(r"\\\(..|\\\[[^]]*\]|\\[~ e-]", "x", text).replace("\\&", "")
    width, words = 0, []
    for word in text.split():
        if MACRO.match(word):
            width += 2 if word in QUOTING else 0
        else:
            words.append(word.strip('"'))
    return width + len(" ".join(words))


def problems(path):
    found, widths = [], None
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            line = line.rstrip("\n")
            if line.startswith(".Bl -column"):
                arguments = shlex.split(line.replace("\\", "\\\\"))[2:]
                widths = [a for a in arguments if not a.startswith("-") and a not in ("indent", "left", "center")]
            elif line.startswith(".El"):
                widths = None
            elif widths and line.startswith(".It "):
                cells = line[len(".It "):].split(" Ta ")
                for column, (cell, width) in enumerate(zip(cells[:-1], widths)):
                    if shown(cell) > shown(width):
                        found.append("%s:%d: column %d holds %r (%d wide), wider than its width %r (%d)"
                                     % (path, number, column + 1, cell, shown(cell), width, shown(width)))
    return found


def main():
    found = [problem for path in sys.argv[1:] for problem in problems(path)]
    for problem in found:
        print(problem)
    print("%d cells wider than their column" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
