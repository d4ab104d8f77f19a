#!/usr/bin/env python3
"""Compares every record declared in driver/platform/ with the driver kit's record of the same name,
as clang lays both out for x64 Windows: field path, offset, size and type must agree.

Both sides are compiled with clang --target=x86_64-w64-windows-gnu and -fdump-record-layouts; ours
from the platform headers' own declarations, the kit's from mingw-w64's kit headers through
driver/platform/kit.h. Each record is reached as the member `value` of a probe record, so that
records of the kit without a tag (typedef struct { ... } NAME) are matched by their typedef name.
Records only the driver has are named Orb...; a record of ours the kit does not declare fails.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLATFORM = os.path.join(ROOT, "driver", "platform")
HEADERS = ["types.h", "kernel.h", "processor.h", "io.h", "ks.h", "stream.h", "usb.h", "registry.h"]


def mingw_cxx_includes():
    base = "/usr/lib/gcc/x86_64-w64-mingw32"
    versions = sorted(d for d in os.listdir(base) if d.endswith("-win32"))
    cxx = os.path.join(base, versions[-1], "include", "c++")
    return ["-isystem", cxx, "-isystem", os.path.join(cxx, "x86_64-w64-mingw32")]


def record_names():
    """Typedef names (or tags) of the complete records our platform headers declare."""
    names = []
    for header in HEADERS:
        lines = open(os.path.join(PLATFORM, header)).read().split("\n")
        depth = 0
        pending = None
        for line in lines:
            stripped = line.split("//")[0]
            if depth == 0:
                m = re.match(r"\s*(typedef\s+)?(struct|union)\s+(\w+)?\s*(:\s*\w+\s*)?\{", stripped)
                if m and not stripped.rstrip().endswith(";"):
                    pending = (m.group(1) is not None, m.group(3))
                elif m and re.search(r"\}\s*(\w+)", stripped):
                    names.append(re.search(r"\}\s*(\w+)", stripped).group(1))
            depth += stripped.count("{") - stripped.count("}")
            if pending and depth == 0 and "}" in stripped:
                is_typedef, tag = pending
                m = re.search(r"\}\s*(\w+)", stripped)
                names.append(m.group(1) if is_typedef and m else tag)
                pending = None
    return [n for n in names if n]


def incomplete_aliases():
    """Tag -> typedef name of the records our headers declare incomplete (typedef struct TAG NAME;),
    for records the kit declares without a tag: a pointer to either names the same record."""
    aliases = {}
    for header in HEADERS:
        for m in re.finditer(r"typedef\s+(?:struct|union)\s+(\w+)\s+(\w+)\s*[,;]", open(os.path.join(PLATFORM, header)).read()):
            if m.group(1) != m.group(2):
                aliases[m.group(1)] = m.group(2)
    return aliases


def dump(source, extra):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as f:
        f.write(source)
        path = f.name
    try:
        cmd = ["clang++", "--target=x86_64-w64-windows-gnu", "-std=c++20", "-fsyntax-only", "-I", ROOT,
               "-Xclang", "-fdump-record-layouts-complete", "-Xclang", "-fdump-record-layouts-canonical",
               "-Wno-everything"] + extra + [path]
        out = subprocess.run(cmd, capture_output=True, text=True)
        if out.returncode != 0:
            sys.stderr.write(out.stderr)
            sys.exit("layout check: the probe did not compile")
        return out.stdout
    finally:
        os.unlink(path)


def normalise(type_text):
    t = re.sub(r"\((unnamed|anonymous) at [^)]*\)", r"(\1)", type_text)
    t = re.sub(r"\b(struct|union|enum|class) ", "", t)
    return t.strip()


PRIMITIVES = {"char": 1, "signed char": 1, "unsigned char": 1, "bool": 1, "short": 2, "unsigned short": 2,
              "wchar_t": 2, "char16_t": 2, "int": 4, "unsigned int": 4, "long": 4, "unsigned long": 4,
              "float": 4, "long long": 8, "unsigned long long": 8, "double": 8}


def parse(text):
    """probe name -> (sizeof, [(path, offset, type)]) for the records named Probe_<NAME>."""
    records = {}
    blocks = text.split("*** Dumping AST Record Layout")
    for block in blocks:
        lines = [l for l in block.split("\n") if "|" in l]
        if not lines:
            continue
        head = lines[0].split("|", 1)[1].strip()
        m = re.match(r"struct Probe_(\w+)$", head)
        if not m:
            continue
        fields = []
        stack = []
        size = None
        for line in lines[1:]:
            left, right = line.split("|", 1)
            if right.strip().startswith("[sizeof="):
                size = int(re.search(r"sizeof=(\d+)", right).group(1))
                continue
            if not left.strip() or "=" in right and "]" in right and "(" not in right:
                continue  # the rest of the size line
            indent = (len(right) - len(right.lstrip(" ")) - 1) // 2
            body = right.strip()
            offset = left.strip()
            if body.endswith(")") or " " not in body:
                name, type_text = "", body
            else:
                type_text, name = body.rsplit(" ", 1)
                if type_text.endswith(")") and "(" in type_text and "at " in type_text and not name:
                    name = ""
            del stack[indent - 1:]
            stack.append(name)
            path = ".".join(p for p in stack[1:] if p)  # below `value`
            if indent == 1:
                continue
            fields.append((path, offset, normalise(type_text), bool(name)))
        records[m.group(1)] = (size, fields)
    return records


def main():
    names = record_names()
    probes = "".join(f"struct Probe_{n} {{ {n} value; }};\n" for n in names)
    ours = dump("".join(f'#include "driver/platform/{h}"\n' for h in HEADERS) + probes, mingw_cxx_includes())
    theirs_names = [n for n in names if not n.startswith("Orb")]
    kit_probes = "".join(f"struct Probe_{n} {{ {n} value; }};\n" for n in theirs_names)
    kit = dump('#include "driver/platform/kit.h"\n' + kit_probes,
               ["-DORB_KIT=1", "-isystem", "/usr/x86_64-w64-mingw32/include/ddk"] + mingw_cxx_includes())
    a, b = parse(ours), parse(kit)
    aliases = incomplete_aliases()
    for name, (size, fields) in a.items():
        renamed = []
        for path, offset, t, named in fields:
            for tag, alias in aliases.items():
                t = re.sub(r"\b%s\b" % tag, alias, t)
            renamed.append((path, offset, t, named))
        a[name] = (size, renamed)
    failures = 0
    for n in theirs_names:
        size, fields = a[n]
        ksize, kfields = b[n]
        problems = []
        if size != ksize:
            problems.append(f"size {size}, kit {ksize}")
        kit_by_path = {}
        for path, offset, t, named in kfields:
            if named:
                kit_by_path.setdefault(path, (offset, t))
        for path, offset, t, named in fields:
            if not named:
                continue  # an anonymous member: its fields are compared by their access paths
            if path not in kit_by_path:
                problems.append(f"{path}: not in the kit's record")
                continue
            koffset, kt = kit_by_path[path]
            if (offset, t) != (koffset, kt):
                problems.append(f"{path}: offset {offset} type {t}; kit offset {koffset} type {kt}")
        if problems:
            failures += 1
            print(f"{n}:")
            for p in problems:
                print(f"  {p}")
    checked = len(theirs_names)
    print(f"layout check: {checked} records against the kit, {failures} differ; "
          f"{len(names) - checked} of the driver's own")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
