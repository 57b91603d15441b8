#!/usr/bin/python3
"""No include of the disk engine goes back up a floor.

Each folder of the engine (disks/model ... disks/engine) and common/base is one
library, and its CMakeLists.txt says which libraries it links. That is the one
statement of the floors: a file may include its own folder's headers and those
of the folders its library reaches through its links, never another's. The
links themselves must not go round in a circle, the base includes nothing of
Qt, and the map docs/disks-floors.dot shows the links as they are. Prints each
fault and exits 1; exits 0 when there is none.

Usage: check-floors.py SOURCE_DIR
"""

import pathlib
import re
import sys

LINKS = re.compile(r"target_link_libraries\(\s*(tidewick_\w+)\s+(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def floors(source):
    """Each floor's folder, by its library's name."""
    found = {"tidewick_base": source / "common" / "base"}
    for lists in sorted((source / "disks").glob("*/CMakeLists.txt")):
        name = "tidewick_disks_" + lists.parent.name
        if re.search(r"add_library\(\s*%s\b" % name, lists.read_text()):
            found[name] = lists.parent
    return found


def links(source, names):
    """The floors each floor's library links, as its CMakeLists.txt says."""
    linked = {name: set() for name in names}
    for lists in [source / "common" / "CMakeLists.txt", *sorted((source / "disks").glob("*/CMakeLists.txt"))]:
        for target, args in LINKS.findall(lists.read_text()):
            if target in linked:
                linked[target] |= {word for word in args.split() if word in names}
    return linked


def map_links(source, names):
    """The links between floors that the map in docs/ shows."""
    edges = re.findall(r"//\s*(\S+)\s*->\s*(\S+)", (source / "docs" / "disks-floors.dot").read_text())
    return {(upper, lower) for upper, lower in edges if upper in names and lower in names}


def reach(linked):
    """Each floor and every floor below it; None when the links go round."""
    reached = {}

    def below(name, path):
        if name in path:
            return None
        if name not in reached:
            found = {name}
            for lower in linked[name]:
                under = below(lower, path + [name])
                if under is None:
                    return None
                found |= under
            reached[name] = found
        return reached[name]

    for name in linked:
        if below(name, []) is None:
            return None
    return reached


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    found = floors(source)
    by_folder = {folder.name: name for name, folder in found.items()}
    reached = reach(links(source, found))
    if reached is None:
        print("the floors' libraries link one another in a circle")
        return 1
    wrong = []
    linked = links(source, found)
    mapped = map_links(source, found)
    if mapped != {(name, lower) for name, lowers in linked.items() for lower in lowers}:
        wrong.append("docs/disks-floors.dot does not show the links the CMakeLists.txt make: "
                     "make it again as docs/CMakeGraphVizOptions.cmake says")
    for name, folder in sorted(found.items()):
        for path in sorted(folder.iterdir()):
            if path.suffix not in (".h", ".cpp"):
                continue
            for included in INCLUDE.findall(path.read_text()):
                top = included.split("/")[0]
                if name == "tidewick_base" and included.startswith("Q"):
                    wrong.append(f"{path.relative_to(source)}: {included}: the base is Qt-free")
                elif "/" in included and top in by_folder and by_folder[top] not in reached[name]:
                    wrong.append(f"{path.relative_to(source)}: {included}: {folder.name}/ does not link {top}/")
    for line in wrong:
        print(line)
    print(f"{len(found)} libraries, {len(wrong)} faults" if wrong else
          f"{len(found)} libraries, every include goes down, and the map shows their links")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
