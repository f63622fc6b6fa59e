#!/usr/bin/env python3
"""Prints the include arrows between the packer's layers: "from -> to  count", one line per pair,
from the quoted includes of every source and header under tools/stubpack (its bench included).

A file's layer is the folder it lies in under tools/stubpack (base, pe, payload, face, cli,
bench); a file directly in tools/stubpack is a layer of its own, named by its stem, so a tree
without layer folders shows its arrows file by file. An include resolves as the compiler resolves
it: beside the including file first, then in the layer folders; one outside the packer is named
by its folder relative to the top of the tree (src/ui). An include that resolves nowhere is
printed as "?name".

usage: include_arrows.py [--each] [TREE]    (TREE: the top of the source tree, default: this one's)
  --each   also print every include behind each arrow
"""
import collections
import os
import re
import signal
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SUFFIXES = (".h", ".hpp", ".c", ".cpp")


def main(argv):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # quietly, into head and the like
    each = "--each" in argv
    args = [a for a in argv if a != "--each"]
    if len(args) > 1 or any(a.startswith("-") for a in args):
        sys.exit(__doc__)
    top = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    packer = os.path.join(top, "tools", "stubpack")

    files = []
    for folder, dirs, names in os.walk(packer):
        dirs.sort()
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith(SUFFIXES)]
    by_name = collections.defaultdict(list)
    for f in files:
        by_name[os.path.basename(f)].append(f)

    def layer(path):
        rel = os.path.relpath(path, packer)
        if rel.startswith(".."):
            return os.path.dirname(os.path.relpath(path, top)) or os.path.relpath(path, top)
        parts = rel.split(os.sep)
        return parts[0] if len(parts) > 1 else os.path.splitext(parts[0])[0]

    arrows = collections.Counter()
    behind = collections.defaultdict(list)
    for f in files:
        with open(f, encoding="utf-8") as text:
            for name in INCLUDE.findall(text.read()):
                beside = os.path.normpath(os.path.join(os.path.dirname(f), name))
                if os.path.exists(beside):
                    target = beside
                elif len(by_name.get(name, [])) == 1:
                    target = by_name[name][0]
                else:
                    target = None
                src, dst = layer(f), (layer(target) if target else "?" + name)
                if src == dst:
                    continue
                arrows[src, dst] += 1
                behind[src, dst].append(f"{os.path.relpath(f, packer)}: {name}")

    for (src, dst), count in sorted(arrows.items()):
        print(f"{src} -> {dst}  {count}")
        if each:
            for line in behind[src, dst]:
                print(f"    {line}")


if __name__ == "__main__":
    main(sys.argv[1:])
