#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The deepest stack of each exported function of the library.

Reads the call graphs that GCC writes with -fstack-usage -fcallgraph-info=su
(one .ci file per object, each function's own frame in its label) from the
folders given, and reports for every RMAP_ function its own frame plus the
deepest chain of calls below it. Fails (exit status 1) when any exceeds the
limit, or when a depth cannot be known: a frame of dynamic size, a call
through a pointer, or recursion. Calls that leave the library (memcpy,
memset, malloc, free) are named but counted as nothing: their frames belong
to the C library the program links.

    .ci/stack_usage.py [--limit BYTES] [--markdown] OBJECT_DIR...
"""
import argparse
import pathlib
import shutil
import subprocess
import re
import sys

NODE = re.compile(r'^node: \{ title: "(?P<title>[^"]*)" label: "(?P<label>[^"]*)"')
EDGE = re.compile(r'^edge: \{ sourcename: "(?P<source>[^"]*)" targetname: "(?P<target>[^"]*)"')
FRAME = re.compile(r'\\n(?P<bytes>\d+) bytes \((?P<kind>[a-z,]+)\)$')


class Graph:
    def __init__(self):
        self.frames = {}  # title -> (bytes, kind) for the functions defined in the library
        self.calls = {}  # title -> set of titles
        self.by_name = {}  # name without its file prefix -> title

    def read(self, path):
        for line in path.read_text().splitlines():
            node = NODE.match(line)
            if node:
                frame = FRAME.search(node["label"])
                if frame:
                    self.frames[node["title"]] = (int(frame["bytes"]), frame["kind"])
                    self.by_name.setdefault(node["title"].rsplit(":", 1)[-1], node["title"])
                continue
            edge = EDGE.match(line)
            if edge:
                self.calls.setdefault(edge["source"], set()).add(edge["target"])


# GCC emits one body for a complete and a base object constructor (or
# destructor) and names the edge after the one it calls.
ALIASES = ((re.compile(r"C1E"), "C2E"), (re.compile(r"D1E"), "D2E"))


def defined(graph, title):
    """The title under which the called function has its frame, if any: GCC
    may prefix a function's own node with its file but not the calls of it."""
    for candidate in [title] + [p.sub(r, title) for p, r in ALIASES]:
        if candidate in graph.frames:
            return candidate
        if candidate in graph.by_name:
            return graph.by_name[candidate]
    return title


def deepest(graph, title, problems, external, path=()):
    """(bytes, chain) of the deepest stack from title down."""
    title = defined(graph, title)
    if title in path:
        problems.add(f"recursion: {' -> '.join(path + (title,))}")
        return 0, [title]
    if title not in graph.frames:
        if title == "__indirect_call":
            problems.add(f"a call through a pointer in {path[-1]}")
        else:
            external.add(title)
        return 0, [title]
    size, kind = graph.frames[title]
    if kind != "static" and kind != "dynamic,bounded":
        problems.add(f"{title}: a frame of unbounded size ({kind})")
    best = (0, [])
    for callee in sorted(graph.calls.get(title, ())):
        below = deepest(graph, callee, problems, external, path + (title,))
        if below[0] > best[0]:
            best = below
    return size + best[0], [title] + best[1]


def readable(titles):
    """Function names as C++ spells them, where c++filt is at hand."""
    names = [t.rsplit(":", 1)[-1] for t in titles]
    if names and shutil.which("c++filt"):
        out = subprocess.run(["c++filt", "-p"], input="\n".join(names), capture_output=True, text=True).stdout
        names = out.splitlines() or names
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("dirs", nargs="+", type=pathlib.Path)
    parser.add_argument("--limit", type=int, default=512)
    parser.add_argument("--markdown", action="store_true", help="print a table for docs/bare-metal.md")
    args = parser.parse_args()

    graph = Graph()
    files = [f for d in args.dirs for f in sorted(d.glob("*.ci"))]
    if not files:
        sys.exit(f"no .ci files in {' '.join(map(str, args.dirs))}: build with -fstack-usage -fcallgraph-info=su")
    for f in files:
        graph.read(f)
    exported = sorted(t for t in graph.frames if t.startswith("RMAP_"))
    problems, external = set(), set()
    results = [(name, *deepest(graph, name, problems, external)) for name in exported]

    if args.markdown:
        print("| function | deepest stack (bytes) |\n| --- | --- |")
        for name, size, _ in results:
            print(f"| `{name}` | {size} |")
    else:
        for name, size, chain in sorted(results, key=lambda r: (-r[1], r[0])):
            print(f"{size:6d}  {name}" + (f"  (via {' -> '.join(readable(chain[1:]))})" if len(chain) > 1 else ""))
    over = [(name, size) for name, size, _ in results if size > args.limit]
    deepest_size = max(size for _, size, _ in results)
    print(f"{len(results)} exported functions, deepest {deepest_size} bytes (limit {args.limit})"
          + (f"; outside the library: {', '.join(sorted(external))}" if external else ""), file=sys.stderr)
    for problem in sorted(problems):
        print(f"failed: {problem}", file=sys.stderr)
    for name, size in over:
        print(f"failed: {name} needs {size} bytes of stack, more than {args.limit}", file=sys.stderr)
    return 1 if problems or over else 0


if __name__ == "__main__":
    sys.exit(main())
