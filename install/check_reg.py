#!/usr/bin/env python3
"""Checks the orbcam installation data (install/orbcam.reg) before it ships.

The driver refuses a sensor whose defaults key lacks any of the 132 tuning values, stops its
USB-identifier search at the first missing "VPnn", and lets the lower sensor index win when two
keys list the same camera; a bad file therefore shows only as a camera without a picture. This
script catches those faults at build time.

Usage: check_reg.py [FILE]    (default: orbcam.reg next to this script)
Exit status: 0 when the file is sound, 1 when it has faults (each printed), 2 on wrong usage.
"""

import os
import re
import sys

HEADER = "Windows Registry Editor Version 5.00"
PRODUCT_KEY = ("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles\\Current"
               "\\Software\\KESTREL\\ORB700")
DEFAULTS_KEY = PRODUCT_KEY + "\\DefaultSettings"
SENSORS = ("HV7131R", "MI0360", "OV7648", "OV7630", "IGT99268", "OV7660", "PAS202")

# The nine hardware IDs that make a 0x12 bridge chip report itself as a QX30.
BRIDGE_IDS = (0x0C456120, 0x0C456122, 0x0C456123, 0x0C456128, 0x0C45612A, 0x0C45612B,
              0x0C45612C, 0x0C45612E, 0x0C45612F)
MAX_VP = 32  # the driver looks at VP00..VP31 only


def required_names():
    """The 132 values the driver reads from a sensor's defaults key, in its query order.

    The driver would preset a missing "DumpEEPROM" to 0, but the shipped data spells it out.
    """
    names = ["ASC%04d" % i for i in range(10)]
    names += ["Sensor%04d" % i for i in range(14)]
    names += ["ASIC%04d" % i for i in range(37)]
    names += ["AE%04d" % i for i in [0] + list(range(3, 31))]
    names += ["AWB%04d" % i for i in range(26)]
    names += ["Shell%04d" % i for i in range(4)]
    names += ["Scale0000"]
    names += ["VGASubSample", "USBBandWidthAuto", "USBBandWidth", "SnapShotImageSize",
              "ImageFormatControl", "LowLight", "APInterfaceEnable", "PowerSavingMode",
              "PSMode2Interval1", "PSMode2Interval2", "DumpEEPROM"]
    return names


REQUIRED = required_names()
NEVER_READ = {"AE0001", "AE0002"}   # filled from the user controls, tolerated but ignored
VP_NAME = re.compile(r"^VP(\d\d)$")

# Values the driver divides by or uses as a table index: a wrong one is a crash or a garbage
# read, not just a poor picture. (name, lowest, highest)
BOUNDED = (
    ("ASC0000", 1, 0xFFFFFFFF),   # frames per exposure cycle: the phase counter runs modulo it
    ("ASC0004", 0, 3),            # auxiliary line pair index into four pairs
    ("ASC0009", 0, 3),            # the same for the QX25 bridge
    ("ASC0005", 1, 0xFFFFFFFF),   # divisor of the line-off threshold
    ("ASC0006", 1, 0xFFFFFFFF),   # divisor of the line-on threshold
    ("ASIC0000", 0, 8),           # alternate setting: index into the packet-size table
    ("ASIC0032", 0, 2),           # bridge clock mode
    ("AE0010", 1, 0xFFFFFFFF),    # divisor of the smallest exposure product
    ("AE0011", 1, 0xFFFFFFFF),    # divisor of the largest exposure product
    ("AE0014", 1, 0xFFFFFFFF),    # divisor of the largest exposure product in low light
    ("USBBandWidth", 0, 8),
)

VALUE_LINE = re.compile(r'^"([^"\\]+)"=(.*)$')
DWORD = re.compile(r"^dword:([0-9A-Fa-f]{8})$")


def parse(lines):
    """Yields (line number, kind, payload); kind is 'key', 'value' or 'error'."""
    for number, raw in enumerate(lines, start=1):
        line = raw.rstrip("\r\n")
        if number == 1 or not line.strip() or line.lstrip().startswith(";"):
            continue
        if line.startswith("[") and line.endswith("]"):
            yield number, "key", line[1:-1]
            continue
        match = VALUE_LINE.match(line)
        if match:
            yield number, "value", (match.group(1), match.group(2))
        else:
            yield number, "error", "neither a key, a value nor a comment: %r" % line


def check(text):
    faults = []
    lines = text.splitlines()
    if not lines or lines[0].lstrip("\ufeff").rstrip("\r") != HEADER:
        faults.append("line 1: the header must be %r" % HEADER)

    keys = {}       # key path -> {name: [(line, data)]}
    current = None
    for number, kind, payload in parse(lines):
        if kind == "error":
            faults.append("line %d: %s" % (number, payload))
        elif kind == "key":
            if payload in keys:
                faults.append("line %d: key [%s] appears twice" % (number, payload))
            current = keys.setdefault(payload, {})
        elif current is None:
            faults.append("line %d: value before the first key" % number)
        else:
            name, data = payload
            current.setdefault(name, []).append((number, data))

    for path in (PRODUCT_KEY, DEFAULTS_KEY):
        if path not in keys:
            faults.append("key [%s] is missing" % path)

    known_keys = {PRODUCT_KEY, DEFAULTS_KEY} | {DEFAULTS_KEY + "\\" + s for s in SENSORS}
    for path in keys:
        if path not in known_keys:
            faults.append("key [%s] is not one the driver reads" % path)

    owner_of_id = {}
    for sensor in SENSORS:
        path = DEFAULTS_KEY + "\\" + sensor
        values = keys.get(path)
        if values is None:
            faults.append("%s: key [%s] is missing" % (sensor, path))
            continue
        numbers = {}
        for name, entries in values.items():
            for line, data in entries:
                match = DWORD.match(data)
                if not match:
                    faults.append("line %d: %s \"%s\" is not dword:XXXXXXXX (8 hex digits)"
                                  % (line, sensor, name))
                else:
                    numbers[name] = int(match.group(1), 16)
            if len(entries) > 1:
                faults.append("%s: \"%s\" appears %d times (lines %s)" % (
                    sensor, name, len(entries), ", ".join(str(l) for l, _ in entries)))

        for name in REQUIRED:
            if name not in values:
                faults.append("%s: required value \"%s\" is missing" % (sensor, name))
        for name in values:
            if name not in REQUIRED and name not in NEVER_READ and not VP_NAME.match(name):
                faults.append("%s: \"%s\" is not a value the driver reads" % (sensor, name))

        vp_indices = sorted(int(VP_NAME.match(n).group(1)) for n in values if VP_NAME.match(n))
        if not vp_indices:
            faults.append("%s: no USB identifier (VP00)" % sensor)
        if vp_indices != list(range(len(vp_indices))):
            faults.append("%s: VP entries must run VP00, VP01, ... without gaps (the driver "
                          "stops at the first missing one); found %s" % (sensor, vp_indices))
        if len(vp_indices) > MAX_VP:
            faults.append("%s: more than %d VP entries" % (sensor, MAX_VP))
        for index in vp_indices:
            name = "VP%02d" % index
            if name not in numbers:
                continue
            ident = numbers[name]
            if ident >> 16 == 0 or ident & 0xFFFF == 0:
                faults.append("%s: %s = %08x has a zero vendor or product" % (sensor, name, ident))
            if ident in owner_of_id:
                faults.append("%s: %s = %04X:%04X is also listed by %s" % (
                    sensor, name, ident >> 16, ident & 0xFFFF, owner_of_id[ident]))
            else:
                owner_of_id[ident] = "%s %s" % (sensor, name)

        for name, low, high in BOUNDED:
            if name in numbers and not low <= numbers[name] <= high:
                faults.append("%s: \"%s\" = %d lies outside %d..%d" % (
                    sensor, name, numbers[name], low, high))

    for ident in BRIDGE_IDS:
        if ident not in owner_of_id:
            faults.append("bridge identification ID %04X:%04X is listed by no sensor"
                          % (ident >> 16, ident & 0xFFFF))
    return faults


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "orbcam.reg")
    try:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
    except OSError as error:
        print("check_reg: cannot read %s: %s" % (path, error.strerror), file=sys.stderr)
        return 1
    except UnicodeDecodeError:
        print("check_reg: %s is not UTF-8 or ASCII text" % path, file=sys.stderr)
        return 1
    faults = check(text)
    for fault in faults:
        print("%s: %s" % (path, fault))
    if faults:
        print("check_reg: %d fault(s)" % len(faults), file=sys.stderr)
        return 1
    print("check_reg: %s is sound: %d sensor keys, %d required values each" % (
        path, len(SENSORS), len(REQUIRED)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
