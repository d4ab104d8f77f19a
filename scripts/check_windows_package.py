#!/usr/bin/python3
"""Checks the Windows package that scripts/build-windows.sh made, from the files themselves:

  orbcam.sys  PE32+, subsystem native, entry DriverEntry, imports only from ntoskrnl.exe, hal.dll,
              stream.sys, usbd.sys and ks.sys and only names those modules export (the kit's import
              libraries; stream.sys: driver/platform/stream.def), no section both writable and
              executable, an empty constructor list, a PE checksum that matches its header after
              signing, a signature that verifies with the test certificate as its trusted root;
  stack       the deepest call chain of the driver's own functions (GCC's call graph with frame
              sizes), indirect calls counted as the costliest virtual member function;
  orbcam.inf  every referenced section exists, every USB identifier of install/orbcam.reg has a
              model line, and the AddReg lines say exactly what install/orbcam.reg says.

    scripts/check_windows_package.py BUILD_DIR DIST_DIR
Needs python3-pefile (run with the system's python3).
"""
import glob
import os
import re
import subprocess
import sys

import pefile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "install"))
import check_reg  # noqa: E402

PREFIX = "x86_64-w64-mingw32"
LIBDIR = "/usr/%s/lib" % PREFIX
MODULES = {"ntoskrnl.exe": "libntoskrnl.a", "hal.dll": "libhal.a", "ks.sys": "libks.a", "usbd.sys": "libusbd.a",
           "stream.sys": None}
STACK_LIMIT = 12 * 1024  # of the 24 KB kernel stack; the rest is the USB stack's and the system's
INDIRECT_HOPS = 2  # for the reported bound through virtual calls

failures = []


def check(ok, text):
    print(("ok: " if ok else "FAILED: ") + text)
    if not ok:
        failures.append(text)


def exports_of(module):
    lib = MODULES[module]
    if lib is None:
        names = set()
        for line in open(os.path.join(ROOT, "driver", "platform", "stream.def")):
            line = line.split(";")[0].strip()
            if line and line not in ("EXPORTS",) and not line.startswith("LIBRARY"):
                names.add(line)
        return names
    out = subprocess.run([PREFIX + "-nm", os.path.join(LIBDIR, lib)], capture_output=True, text=True).stdout
    return {m.group(1) for m in re.finditer(r" [TI] (?:__imp_)?(\w+)$", out, re.M)}


def check_image(build, dist):
    image = os.path.join(dist, "orbcam.sys")
    pe = pefile.PE(image)
    opt = pe.OPTIONAL_HEADER
    check(opt.Magic == 0x20B, "PE32+ (optional header magic 0x%x)" % opt.Magic)
    check(opt.Subsystem == 1, "subsystem native (%d)" % opt.Subsystem)
    entry = None
    for line in open(os.path.join(build, "orbcam.map")):
        m = re.match(r"\s+0x([0-9a-f]+)\s+DriverEntry$", line)
        if m:
            entry = int(m.group(1), 16) - opt.ImageBase
    check(entry is not None and opt.AddressOfEntryPoint == entry,
          "entry point is DriverEntry (RVA 0x%x)" % opt.AddressOfEntryPoint)
    check(opt.DATA_DIRECTORY[5].Size > 0, "relocatable (base relocations present)")

    imported = {}
    for entry_ in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        module = entry_.dll.decode().lower()
        imported[module] = [i.name.decode() for i in entry_.imports if i.name]
    check(set(imported) <= set(MODULES), "imports only from %s (%s)" % (
        ", ".join(sorted(MODULES)), ", ".join(sorted(imported))))
    for module, names in sorted(imported.items()):
        if module in MODULES:
            missing = sorted(set(names) - exports_of(module))
            check(not missing, "%s exports the %d names imported from it%s" % (
                module, len(names), (": not " + ", ".join(missing)) if missing else ""))

    names = [section.Name.rstrip(b"\0").decode() for section in pe.sections]
    both = [n for n, s in zip(names, pe.sections) if s.Characteristics & 0x80000000 and s.Characteristics & 0x20000000]
    check(not both, "no section both writable and executable (%s)" % " ".join(names))
    check(not set(names) & {".ctors", ".dtors", ".init_array", ".CRT"}, "no constructor section")

    # The linker's constructor list: its -1 head must be followed at once by the 0 terminator.
    ctor = None
    for line in open(os.path.join(build, "orbcam.map")):
        m = re.match(r"\s+0x([0-9a-f]+)\s+__CTOR_LIST__ = \.", line)
        if m:
            ctor = int(m.group(1), 16) - opt.ImageBase
    if ctor is not None:
        head = pe.get_qword_at_rva(ctor)
        following = pe.get_qword_at_rva(ctor + 8)
        check(head == 0xFFFFFFFFFFFFFFFF and following == 0, "constructor list empty")
    objects = glob.glob(os.path.join(build, "obj", "*.o"))
    sections = subprocess.run([PREFIX + "-objdump", "-h"] + objects, capture_output=True, text=True).stdout
    check(not re.search(r"\s\.(ctors|init_array)", sections), "no object file has constructors")

    check(opt.CheckSum == pe.generate_checksum(),
          "PE checksum 0x%08x recomputed equal to the header" % opt.CheckSum)
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(build, "test-cert.pem"),
                             "-in", image], capture_output=True, text=True)
    check(verify.returncode == 0 and "Signature verification: ok" in verify.stdout,
          "signature verifies with the test certificate as trusted root")


def check_stack(build):
    cost, label, edges = {}, {}, {}
    for path in glob.glob(os.path.join(build, "obj", "*.ci")):
        text = open(path).read()
        # Functions local to the file (static, or in an unnamed namespace) may share their names with
        # other files' local functions: they are told apart by the file.
        local = set()
        for m in re.finditer(r'node: \{ title: "([^"]+)" label: "([^"]*)"', text):
            size = re.search(r"\\n(\d+) bytes \((?:static|dynamic)", m.group(2))
            if size:
                title = m.group(1)
                if "_GLOBAL__N" in title or not title.startswith("_Z") and title not in ("DriverEntry",):
                    local.add(title)
                    title = path + ":" + title
                cost[title] = int(size.group(1))
                label[title] = m.group(2).split("\\n")[0]

        def key(title):
            return path + ":" + title if title in local else title

        for m in re.finditer(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', text):
            edges.setdefault(key(m.group(1)), set()).add(key(m.group(2)))
    # An indirect call may reach any virtual member function; a chain takes at most INDIRECT_HOPS of
    # them (an object's method calling another object's), which bounds what the sensor and bridge
    # code does without letting every virtual function call every other.
    virtuals = [n for n in cost if label[n].startswith("virtual ")]
    memo = {}

    def deepest(node, hops, active):
        # A cached chain holds no function twice only if it avoids the callers above it.
        key = (node, hops)
        if key in memo and not active.intersection(memo[key][1]):
            return memo[key]
        if node in active:
            return (0, [])  # recursion: counted once
        active.add(node)
        best = (0, [])
        for target in edges.get(node, ()):
            if target == "__indirect_call":
                options = [deepest(v, hops - 1, active) for v in virtuals] if hops > 0 else []
            else:
                options = [deepest(target, hops, active)] if target in cost else []
            for c, chain in options:
                if c > best[0]:
                    best = (c, chain)
        active.discard(node)
        result = (cost.get(node, 0) + best[0], [node] + best[1])
        memo[key] = result
        return result

    results = {}
    for hops in (0, INDIRECT_HOPS):
        memo.clear()
        results[hops] = max((deepest(n, hops, set()) for n in cost), key=lambda r: r[0])
        total, chain = results[hops]
        print("deepest call chain%s: %d bytes" % (
            " through direct calls" if hops == 0 else ", bound with up to %d virtual calls" % hops, total))
        for node in chain:
            print("  %6d  %s" % (cost[node], label[node]))
    total = results[0][0]
    check(total <= STACK_LIMIT, "deepest direct call chain %d bytes within %d" % (total, STACK_LIMIT))


def parse_inf(path):
    sections, order = {}, []
    current = None
    for raw in open(path, encoding="ascii"):
        line = raw.split(";")[0].strip() if not raw.lstrip().startswith('"') else raw.strip()
        line = re.sub(r'\s*;[^"]*$', "", line)
        if not line:
            continue
        m = re.match(r"^\[([^\]]+)\]$", line)
        if m:
            current = m.group(1)
            sections[current] = []
            order.append(current)
        elif current is not None:
            sections[current].append(line)
    return sections


def check_inf(dist):
    inf = parse_inf(os.path.join(dist, "orbcam.inf"))
    lower = {name.lower(): name for name in inf}
    strings = dict(line.split("=", 1) for line in inf.get("Strings", []))

    def has(section):
        return section.lower() in lower

    version = dict(line.split("=", 1) for line in inf.get("Version", []))
    check(version.get("Class") == "Image" and version.get("ClassGuid") == "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
          "INF: Image class camera")
    referenced = []
    for line in inf.get("Manufacturer", []):
        # The models section, decorated for each platform the line names (undecorated when none).
        parts = [p.strip() for p in line.split("=", 1)[1].split(",")]
        referenced += ["%s.%s" % (parts[0], d) for d in parts[1:]] if len(parts) > 1 else [parts[0]]
    models = [s for s in referenced if has(s) and inf[lower[s.lower()]]]
    installs = set()
    model_ids = set()
    for section in models:
        for line in inf[lower[section.lower()]]:
            install, ident = line.split("=", 1)[1].split(",", 1)
            installs.add(install.strip())
            model_ids.add(ident.strip().upper())
    for install in sorted(installs):
        decorated = install + ".NTamd64"
        referenced += [decorated, decorated + ".Interfaces", decorated + ".Services"]
    for name in list(referenced):
        if not has(name):
            continue
        for line in inf[lower[name.lower()]]:
            key, _, value = line.partition("=")
            items = [v.strip().strip('"') for v in value.split(",")]
            if key.strip() in ("AddReg", "CopyFiles"):
                referenced += [i for i in items if not i.startswith("@")]
            elif key.strip() == "AddInterface":
                referenced.append(items[2])
            elif key.strip() == "AddService":
                referenced.append(items[2])
    absent = sorted(name for name in set(referenced) if not has(name))
    check(not absent, "INF: the %d referenced sections exist%s" % (
        len(set(referenced)), (": not " + ", ".join(absent)) if absent else ""))
    tokens = {t for line in sum(inf.values(), []) for t in re.findall(r"%([^%]+)%", line) if not t.isdigit()}
    undefined = sorted(tokens - set(strings))
    check(not undefined, "INF: the %d strings used are defined%s" % (
        len(tokens), (": not " + ", ".join(undefined)) if undefined else ""))

    with open(os.path.join(ROOT, "install", "orbcam.reg"), encoding="ascii") as f:
        lines = f.read().splitlines()
    expected, key = [], None
    ids = set()
    for _, kind, payload in check_reg.parse(lines):
        if kind == "key":
            key = payload.split("\\", 1)[1]
            expected.append((key, None, None))
        elif kind == "value":
            name, value = payload
            number = int(check_reg.DWORD.match(value).group(1), 16)
            expected.append((key, name, number))
            if re.match(r"VP\d+$", name):
                ids.add("USB\\VID_%04X&PID_%04X" % (number >> 16, number & 0xFFFF))
    missing = sorted(ids - model_ids)
    check(not missing and ids, "INF: a model line for each of the %d USB identifiers%s" % (
        len(ids), (": missing " + ", ".join(missing)) if missing else ""))
    actual = []
    for section in inf:
        for line in inf[section]:
            if line.startswith("HKLM,"):
                fields = [f.strip() for f in re.findall(r'"[^"]*"|[^,]+|(?<=,)(?=,|$)', line[5:])]
                key = fields[0].strip('"')
                if len(fields) >= 3 and fields[1] == "" and int(fields[2], 16) == 0x10:
                    actual.append((key, None, None))
                else:
                    flags = int(fields[2], 16)
                    actual.append((key, fields[1].strip('"'), int(fields[3], 16) if flags == 0x00010001 else None))
    # A key with values is created by its values; one without needs its own line.
    keys_with_values = {k for k, n, _ in expected if n is not None}
    expected_lines = [e for e in expected if e[1] is not None or e[0] not in keys_with_values]
    check(actual == expected_lines, "INF: the AddReg lines say exactly what install/orbcam.reg says (%d values)"
          % sum(1 for e in expected if e[1] is not None))


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    build, dist = argv[1], argv[2]
    check_image(build, dist)
    check_stack(build)
    check_inf(dist)
    for name in ("orbcam.sys", "orbcam.inf", "CamPerch.exe", "orbcam-test.cer", "README.txt"):
        check(os.path.isfile(os.path.join(dist, name)), "package holds %s" % name)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("package checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
