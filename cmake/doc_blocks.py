#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The fenced code blocks of the README and of the pages in docs/, for the builds, tests and CI
steps that run them, so that the text cannot drift from what the project does. The one way code
leaves the documentation.

  doc_blocks.py PAGE HEADING LANGUAGE
      prints the first LANGUAGE block of the section that opens with HEADING
  doc_blocks.py --links ROOT
      checks that every relative link of ROOT/README.md and ROOT/docs/*.md leads to a file
  doc_blocks.py PAGE HEADING console --samples DIR
      writes each "$ command" line of the section's console blocks to DIR/sampleN.cmd and
      the lines under it, its expected output, to DIR/sampleN.out; prints how many
"""

import re
import sys
from pathlib import Path


def section(text, heading):
    """The lines of the section that opens with a line starting with heading, to the next '## '
    (a page's '# ' title opens the part before its first '## ')."""
    lines = text.splitlines()
    for start, line in enumerate(lines):
        if line.startswith(heading):
            end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("## ")), len(lines))
            return lines[start + 1 : end]
    return []


def blocks(text, heading, language):
    """Every block fenced as language in the section, each as its lines."""
    found, current = [], None
    for line in section(text, heading):
        if current is None and line == "```" + language:
            current = []
        elif current is not None and line == "```":
            found.append(current)
            current = None
        elif current is not None:
            current.append(line)
    return found


def first_block(text, heading, language):
    """The first such block as text (lines ending in newlines), or None."""
    found = blocks(text, heading, language)
    return "".join(line + "\n" for line in found[0]) if found else None


def console_samples(text, heading):
    """(command, expected output) for each '$ ' line of the section's console blocks."""
    samples = []
    for block in blocks(text, heading, "console"):
        for line in block:
            if line.startswith("$ "):
                samples.append([line[2:], ""])
            elif samples:
                samples[-1][1] += line + "\n"
    return samples


def broken_links(root):
    """(page, target) for each relative link of the README and docs/ whose file does not exist."""
    broken = []
    for page in [root / "README.md", *sorted((root / "docs").glob("*.md"))]:
        for target in re.findall(r"\]\(([^)\s]+)\)", page.read_text(encoding="utf-8")):
            path = target.split("#", 1)[0]
            if path and not re.match(r"[a-z]+:", path) and not (page.parent / path).exists():
                broken.append((page.relative_to(root), target))
    return broken


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--links":
        broken = broken_links(Path(arguments[1]))
        for page, target in broken:
            print(f"{page}: {target} does not exist")
        sys.exit(1 if broken else 0)
    if len(arguments) == 3:
        block = first_block(Path(arguments[0]).read_text(encoding="utf-8"), arguments[1], arguments[2])
        if block is None:
            sys.exit(f"no {arguments[2]} block under {arguments[1]!r} in {arguments[0]}")
        sys.stdout.write(block)
        return
    if len(arguments) == 5 and arguments[2] == "console" and arguments[3] == "--samples":
        samples = console_samples(Path(arguments[0]).read_text(encoding="utf-8"), arguments[1])
        for number, (command, output) in enumerate(samples, 1):
            Path(arguments[4], f"sample{number}.cmd").write_text(command + "\n", encoding="utf-8")
            Path(arguments[4], f"sample{number}.out").write_text(output, encoding="utf-8")
        print(len(samples))
        return
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
