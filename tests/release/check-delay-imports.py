#!/usr/bin/env python3
"""Checks the delay imports of a Windows program without running it.

  check-delay-imports.py PROGRAM.exe [--expect DLL,...]

Every delay-import descriptor is found and walked: each slot of its address table must start out
pointing into the image's code (the load thunk that the first call runs), never 0 or elsewhere,
and each name it asks for must be exported by the DLL it names, as the toolchain's import
library for that DLL lists the exports. --expect names DLLs that must be among those delay-loaded.

GNU ld leaves the delay-import entry of the data directory empty, so the descriptors are found by
scanning the image for their exact shape. Exit code 0 when every check holds.
"""
import argparse
import os
import re
import struct
import subprocess
import sys

IMAGE_SCN_CNT_CODE = 0x00000020
IMAGE_SCN_MEM_EXECUTE = 0x20000000
DELAY_IMPORT_DIRECTORY = 13
DESCRIPTOR = struct.Struct("<8I")  # attributes, name, module handle, IAT, INT, bound, unload, time
DLL_NAME = re.compile(rb"[A-Za-z0-9_.-]+\.dll", re.IGNORECASE)
TOOLCHAINS = {0x14C: "i686-w64-mingw32", 0x8664: "x86_64-w64-mingw32"}


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a Windows program (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from(
            "<HHIIIHH", data, pe + 4
        )
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic == 0x10B:
            self.pointer_size, self.image_base = 4, struct.unpack_from("<I", data, optional + 28)[0]
            directories = optional + 96
        elif magic == 0x20B:
            self.pointer_size, self.image_base = 8, struct.unpack_from("<Q", data, optional + 24)[0]
            directories = optional + 112
        else:
            raise ValueError("unknown optional header magic 0x%x" % magic)
        self.delay_directory = struct.unpack_from(
            "<II", data, directories + 8 * DELAY_IMPORT_DIRECTORY
        )
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name = data[at : at + 8].rstrip(b"\0").decode("ascii", "replace")
            vsize, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            flags = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append((name, rva, max(vsize, raw_size), raw_size, raw_at, flags))

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        return None

    def offset(self, rva):
        section = self.section_of(rva)
        if section is None or rva - section[1] >= section[3]:
            return None
        return section[4] + rva - section[1]

    def is_code(self, rva):
        section = self.section_of(rva)
        return section is not None and bool(
            section[5] & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)
        )

    def c_string(self, rva, limit=256):
        at = self.offset(rva)
        if at is None:
            return None
        end = self.data.find(b"\0", at, at + limit)
        return None if end < 0 else self.data[at:end]

    def pointer(self, rva):
        at = self.offset(rva)
        if at is None:
            return None
        return struct.unpack_from("<Q" if self.pointer_size == 8 else "<I", self.data, at)[0]

    def descriptors(self):
        """(rva, fields) of every delay-import descriptor: from the data directory when the linker
        filled it, otherwise by their shape (RVA-based attributes, a DLL name, tables in the image).
        """
        found = []
        rva, size = self.delay_directory
        if rva:
            at = rva
            while True:
                fields = DESCRIPTOR.unpack_from(self.data, self.offset(at))
                if not any(fields):
                    break
                found.append((at, fields))
                at += DESCRIPTOR.size
            return found
        for name, base, _, raw_size, raw_at, _ in self.sections:
            for delta in range(0, raw_size - DESCRIPTOR.size + 1, 4):
                fields = DESCRIPTOR.unpack_from(self.data, raw_at + delta)
                if self.looks_like_descriptor(fields):
                    found.append((base + delta, fields))
        return found

    def looks_like_descriptor(self, fields):
        attributes, name, module, iat, names, _, _, _ = fields
        if attributes != 1 or not all((name, module, iat, names)):
            return False
        if (
            any(self.offset(rva) is None for rva in (name, iat, names))
            or self.section_of(module) is None
        ):
            return False
        text = self.c_string(name)
        return text is not None and DLL_NAME.fullmatch(text) is not None


def exports_of(dll, machine, cache={}):
    """The names the toolchain's import library for DLL says it exports (the hint/name entries of
    its members), or None when there is no such library."""
    key = (dll.lower(), machine)
    if key in cache:
        return cache[key]
    triplet = TOOLCHAINS[machine]
    library = "/usr/%s/lib/lib%s.a" % (triplet, os.path.splitext(dll.lower())[0])
    if not os.path.exists(library):
        cache[key] = None
        return None
    dump = subprocess.run(
        ["%s-objdump" % triplet, "-s", "-j", ".idata$6", library],
        check=True,
        stdout=subprocess.PIPE,
    ).stdout.decode("ascii", "replace")
    names = set()
    for block in dump.split("Contents of section .idata$6:")[1:]:
        raw = bytearray()
        for line in block.splitlines()[1:]:
            m = re.match(r"^ [0-9a-f]{4,} ((?:[0-9a-f]{2,8} ?){1,4})", line)
            if not m:
                break
            raw += bytes.fromhex(m.group(1).replace(" ", ""))
        name = bytes(raw[2:]).split(b"\0", 1)[0]  # a 2-byte hint, then the name
        if name:
            names.add(name.decode("ascii"))
    cache[key] = names
    return names


def check(path, expected):
    with open(path, "rb") as f:
        image = Image(f.read())
    if image.machine not in TOOLCHAINS:
        return ["unknown machine 0x%x" % image.machine], {}
    problems = []
    summary = {}
    ordinal_flag = 1 << (8 * image.pointer_size - 1)
    for at, (_, name_rva, _, iat, names, _, _, _) in image.descriptors():
        dll = image.c_string(name_rva).decode("ascii")
        exports = exports_of(dll, image.machine)
        if exports is None:
            problems.append("%s: no import library in the toolchain lists its exports" % dll)
        count = 0
        while True:
            entry = image.pointer(names + count * image.pointer_size)
            if entry is None:
                problems.append("%s: name table runs outside the image" % dll)
                break
            if entry == 0:
                break
            slot_rva = iat + count * image.pointer_size
            initial = image.pointer(slot_rva)
            if entry & ordinal_flag:
                what = "ordinal %d" % (entry & 0xFFFF)
                problems.append("%s: %s is asked for by ordinal" % (dll, what))
            else:
                text = image.c_string(entry + 2)
                what = text.decode("ascii", "replace") if text else "(unreadable name)"
                if exports is not None and what not in exports:
                    problems.append(
                        "%s!%s: not exported by %s (its import library does not "
                        "list it)" % (dll, what, dll)
                    )
            if initial is None:
                problems.append("%s!%s: its address slot lies outside the image" % (dll, what))
            elif initial == 0:
                problems.append("%s!%s: its address slot starts out 0" % (dll, what))
            elif not image.is_code(initial - image.image_base):
                problems.append(
                    "%s!%s: its address slot starts out at 0x%x, outside the code"
                    % (dll, what, initial)
                )
            count += 1
        if count == 0:
            problems.append("%s: a descriptor without names" % dll)
        summary[dll.upper()] = summary.get(dll.upper(), 0) + count
    for dll in expected:
        if dll.upper() not in summary:
            problems.append(
                "%s is not delay-loaded (delay-loaded: %s)"
                % (dll, ", ".join(sorted(summary)) or "none")
            )
    return problems, summary


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--expect", default="", help="DLLs that must be delay-loaded, by comma")
    args = parser.parse_args()
    expected = [d for d in args.expect.split(",") if d]
    try:
        problems, summary = check(args.program, expected)
    except (OSError, ValueError, struct.error) as error:
        print("delay-import check: %s: %s" % (args.program, error), file=sys.stderr)
        return 1
    if not summary and not expected:
        problems.append("no delay imports found")
    for problem in problems[:40]:
        print(
            "delay-import check: %s: %s" % (os.path.basename(args.program), problem),
            file=sys.stderr,
        )
    if len(problems) > 40:
        print("delay-import check: ... and %d more" % (len(problems) - 40), file=sys.stderr)
    if problems:
        return 1
    print(
        "delay-import check: %s: %s"
        % (
            os.path.basename(args.program),
            ", ".join("%s %d" % (dll, n) for dll, n in sorted(summary.items())),
        )
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
