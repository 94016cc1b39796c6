#!/usr/bin/env python3
"""Counts, from a build made by scripts/dead-code, the functions of both
programs' own sources that no shipped program keeps after --gc-sections: those
a test program keeps (only tests reach them), those only a benchmark or the
fuzz corpus replay keeps, and those nothing keeps (nothing calls them).

A function is a section .text.<symbol> of an object of the project that is in
no section group: a function defined in one of the project's .cpp files (the
inline and template code headers give every object comes in groups). An
archive member a program links but the linker never loads keeps none of its
functions in that program."""
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-gc")
listing = os.environ.get("DEAD_CODE_LIST") == "1"

# What each linked program is: what ships, what only developers run, tests.
DEV_TOOLS = {"bin/widget_gallery"}


def kind_of(program):
    if program.startswith("bench/"):
        return "bench"
    if program.startswith("fuzz/"):
        return "fuzz"
    if program in DEV_TOOLS:
        return "tool"
    if program.startswith("bin/") or program.startswith("console/src/js_engine/"):
        return "product"
    return "test"


def program_of(log):
    return os.path.relpath(log, build)[: -len(".gc-log")]


def project_archive(path):
    return path.endswith(".a") and not os.path.isabs(path) and path.split("/")[0] in ("desktop", "console")


def project_object(path):
    return path.endswith(".o") and path.split("/")[0] in ("desktop", "console", "fuzz")


def input_key(path):
    """An input as the programs share it: an archive member as it is, an
    object by the source it was compiled from (a test program may compile a
    source of the product itself)."""
    if path.endswith(")"):
        return path
    if os.path.isabs(path):
        path = path.split("/build/", 1)[-1]
    if "/CMakeFiles/" not in path:
        return path
    folder, rest = path.split("/CMakeFiles/", 1)
    source = rest.split("/", 1)[1] if "/" in rest else rest
    return os.path.normpath(os.path.join(folder, source.replace("__", "..")))[: -len(".o")]


MEMBER = re.compile(r"^(\S+\.a\([^)]+\))")
REMOVED = re.compile(r"removing unused section '([^']+)' in file '([^']+)'")


def read_link(program):
    """The project archives and objects a program links, the inputs the linker
    loaded and the (input, section) pairs it dropped."""
    args_file = os.path.join(build, program + ".gc-args")
    with open(args_file) as f:
        args = shlex.split(f.read()[len("link:") :])
    archives = {a for a in args if project_archive(a)}
    objects = {a for a in args if project_object(a.split("/build/", 1)[-1]) and not a.endswith(".a")}
    removed = set()
    with open(os.path.join(build, program + ".gc-log"), errors="replace") as f:
        for line in f:
            m = REMOVED.search(line)
            if m:
                removed.add((input_key(m.group(2)), m.group(1)))
    # The map's first part names each archive member the linker loaded; the
    # objects given on the command line are loaded whole.
    loaded = {input_key(o) for o in objects}
    with open(os.path.join(build, program + ".gc-map"), errors="replace") as f:
        for line in f:
            if line.startswith("Discarded input sections") or line.startswith("Memory Configuration"):
                break
            m = MEMBER.match(line)
            if m:
                loaded.add(m.group(1))
    return archives, objects, loaded, removed


FILE = re.compile(r"^File: (.*)$")
SECTION = re.compile(r"^\s*\[\s*\d+\]\s+(\S+)\s+PROGBITS\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S*)")


def functions_in(path):
    """Each member (or the object itself) of `path` → the names of the
    sections of its own functions."""
    out = subprocess.run(["readelf", "-SW", path], capture_output=True, text=True, check=False).stdout
    found = defaultdict(set)
    member = path
    for line in out.splitlines():
        m = FILE.match(line)
        if m:
            member = m.group(1)
            continue
        m = SECTION.match(line)
        if m and m.group(1).startswith(".text.") and "G" not in m.group(2) and "X" in m.group(2):
            found[member].add(m.group(1))
    return found


def demangle(symbols):
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True, text=True, check=True).stdout
    return dict(zip(symbols, out.splitlines()))


logs = []
for top, _dirs, files in os.walk(build):
    if "/CMakeFiles" in top:
        continue
    logs += [os.path.join(top, f) for f in files if f.endswith(".gc-log")]
links = {}
for log in sorted(logs):
    program = program_of(log)
    if os.path.exists(os.path.join(build, program + ".gc-args")):
        links[program] = read_link(program)
    else:
        print(f"dead-code: {program} has no link record; relink it", file=sys.stderr)

# Every function of the project that a shipped program links.
universe = {}  # (input, section) -> program folder it belongs to
for program, (archives, objects, _loaded, _removed) in links.items():
    if kind_of(program) != "product":
        continue
    for path in sorted(archives | objects):
        for member, sections in functions_in(os.path.join(build, path)).items():
            member = os.path.relpath(member, build) if os.path.isabs(member) else member
            for section in sections:
                universe[(input_key(member), section)] = path.split("/")[0]

kept = defaultdict(set)  # (input, section) -> the kinds of program that keep it
for program, (archives, objects, loaded, removed) in links.items():
    kind = kind_of(program)
    for member, section in universe:
        if member in loaded and (member, section) not in removed:
            kept[(member, section)].add(kind)

symbols = sorted({s[len(".text.") :] for _m, s in universe})
names = demangle(symbols)

SKIP = ("_GLOBAL__sub_I_", "__static_initialization_and_destruction")
# Code of libraries that an object holds on its own: templates instantiated on
# a type local to a function, and the C libraries' static inline helpers.
LIBRARY = ("std::", "__gnu_cxx::", "boost::", "nlohmann::", "fmt::", "toml::", "YAML::", "testing::", "icu_")
C_INLINE = re.compile(r"^(U_[A-Z_]+|__[a-z_]+|_?[A-Z][A-Za-z]*_[A-Za-z_]+)$")


def library_code(name):
    """Whether a demangled name is a library's code rather than a project's:
    its qualified name (before the parameters) starts in a library's
    namespace, or it is a template instantiated with its return type first."""
    name = name.replace("(anonymous namespace)", "{anonymous}")
    at = name.find("operator()")
    cut = name.find("(", at + len("operator()") if at >= 0 else 0)
    head = name[:cut] if cut >= 0 else name
    depth = 0
    for c in head:
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == " " and depth == 0 and not head.startswith("operator"):
            if "operator" not in head.split("::")[-1]:
                return True
    return head.startswith(LIBRARY) or bool(C_INLINE.match(head))

ORDER = ["product", "tool", "bench", "fuzz", "test"]
classes = defaultdict(lambda: defaultdict(set))
for (member, section), program in universe.items():
    symbol = section[len(".text.") :]
    name = names.get(symbol, symbol)
    if symbol.startswith(SKIP) or "{lambda" in name or library_code(name):
        continue
    kinds = kept.get((member, section), set())
    cls = next((k for k in ORDER if k in kinds), "none")
    # Constructors and destructors come in several symbols of one name.
    classes[program][cls].add((name, member))

# A function the product keeps in one of its forms is kept.
for program in classes:
    live = {key for key in classes[program]["product"]}
    for cls in list(classes[program]):
        if cls != "product":
            classes[program][cls] -= live

LABEL = {
    "none": "nothing calls",
    "test": "only tests reach",
    "bench": "only a benchmark reaches",
    "fuzz": "only the fuzz corpus replay reaches",
    "tool": "only a developer tool reaches",
    "product": "the product keeps",
}
for program, title in (("desktop", "pavo (desktop/)"), ("console", "brindle (console/src/)")):
    print(title)
    for cls in ["none", "test", "bench", "fuzz", "tool", "product"]:
        print(f"  {LABEL[cls]}: {len(classes[program][cls])}")
        if listing and cls != "product":
            for name, member in sorted(classes[program][cls], key=lambda k: (k[1], k[0])):
                print(f"    {member}: {name}")
