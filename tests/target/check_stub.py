#!/usr/bin/env python3
"""Checks the built stub template with tools that other people wrote: objdump reads its headers and
imports, wrestool lists and extracts its resources. The dialog and the string table are decoded
here byte by byte and compared with what the user must see.

usage: check_stub.py STUB.exe STUB.map
"""
import os
import re
import struct
import subprocess
import sys
import unittest

STUB = MAP = None

CATALOGUE = {
    1: "Quorvane %1 Setup",
    2: "This installation package is corrupt. It could happen if you downloaded it\n"
       "from the Internet. Redownload it and try again.",
    3: "The Setup could not create a temporary directory:\n\n%1\n\n"
       "Make sure you have the permissions needed and try again.",
    5: "The Setup could not create a temporary file:\n\n%1\n\n"
       "Make sure you have the permissions needed and try again.",
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def objdump():
    return run("i686-w64-mingw32-objdump", "-p", STUB).decode()


def resource(type_id, name_id):
    return run("wrestool", "-x", "--raw", "-t", str(type_id), "-n", str(name_id), STUB)


def utf16z(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def sz_or_ordinal(data, at):
    (first,) = struct.unpack_from("<H", data, at)
    if first == 0xFFFF:
        return ("ordinal", struct.unpack_from("<H", data, at + 2)[0]), at + 4
    if first == 0:
        return None, at + 2
    return utf16z(data, at)


class Headers(unittest.TestCase):
    def test_pe32_gui_subsystem_4_with_the_entry_at_startup(self):
        text = objdump()
        self.assertIn("file format pei-i386", text)
        self.assertRegex(text, r"Magic\s+010b\b")  # PE32, not PE32+
        self.assertRegex(text, r"Subsystem\s+00000002\s+\(Windows GUI\)")
        self.assertRegex(text, r"MajorSubsystemVersion\s+4\b")
        self.assertRegex(text, r"MinorSubsystemVersion\s+0\b")
        self.assertRegex(text, r"Time/Date\s+(Thu Jan  1 00:00:00 1970|00000000)")
        entry = int(re.search(r"AddressOfEntryPoint\s+([0-9a-f]+)", text).group(1), 16)
        base = int(re.search(r"ImageBase\s+([0-9a-f]+)", text).group(1), 16)
        startup = re.search(r"^\s+0x([0-9a-f]+)\s+_?StartUp\s*$", open(MAP).read(), re.M)
        self.assertIsNotNone(startup, "the link map names _StartUp")
        self.assertEqual(base + entry, int(startup.group(1), 16))

    def test_imports_kernel32_and_user32_only_in_their_ansi_forms(self):
        text = objdump()
        dlls = re.findall(r"DLL Name: (\S+)", text)
        self.assertEqual(sorted(dlls), ["KERNEL32.dll", "USER32.dll"])
        names = re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\w+)$", text, re.M)
        self.assertGreater(len(names), 10)
        self.assertEqual([n for n in names if n.endswith("W")], [])
        for texts in ("CreateFile", "CreateProcess", "MessageBox", "LoadString", "FormatMessage",
                      "GetTempPath", "GetModuleFileName", "CreateDialogParam", "GetCommandLine"):
            self.assertIn(texts + "A", names)
        # Calls that Windows 95 to XP lack are found at run time: imported, the setup would not
        # load there at all.
        for late in ("SetDefaultDllDirectories", "SetDllDirectoryA", "SetFileInformationByHandle",
                     "GetShortPathNameW", "GetTempPathW", "GetModuleFileNameW"):
            self.assertNotIn(late, names)

    def test_template_fits_in_36_kib(self):
        # Every setup carries the template; liblzma is built for speed, not size, within this.
        # (32 KiB until the workspace's access list, the held wizard and its check, the DLL search
        # and the image bound took another 2 KiB: 34,304 bytes then.)
        self.assertLessEqual(os.path.getsize(STUB), 36 * 1024)

    def test_no_tls_no_certificate_no_runtime_sections(self):
        text = objdump()
        for directory in ("Thread Storage Directory", "Security Directory"):
            line = re.search(r"^Entry \w+ ([0-9a-f]+) ([0-9a-f]+) " + directory, text, re.M)
            self.assertIsNotNone(line, directory)
            self.assertEqual((int(line.group(1), 16), int(line.group(2), 16)), (0, 0), directory)
        sections = run("i686-w64-mingw32-objdump", "-h", STUB).decode()
        for name in (".tls", ".CRT", ".eh_frame", ".pdata"):
            self.assertNotIn(" " + name + " ", sections)


class Resources(unittest.TestCase):
    def test_exactly_the_five_resources_in_english(self):
        listing = run("wrestool", "-l", STUB).decode()
        rows = sorted(re.findall(r"--type=(\d+) --name=(\d+) --language=(\d+) \[.*?size=(\d+)\]",
                                 listing))
        types = sorted((int(t), int(n), int(l)) for t, n, l, _ in rows)
        self.assertEqual(types, [(3, 1, 1033), (5, 1, 1033), (6, 1, 1033), (10, 1, 1033),
                                 (14, 1, 1033)], listing)
        sizes = {int(t): int(s) for t, _, _, s in rows}
        self.assertEqual(sizes[3], 744)   # one 32x32 16-colour image with its mask
        self.assertEqual(sizes[14], 20)   # a group of one
        self.assertEqual(sizes[5], 262)
        self.assertEqual(sizes[6], 744)

    def test_progress_dialog_template_field_by_field(self):
        data = resource(5, 1)
        style, exstyle, count, x, y, cx, cy = struct.unpack_from("<IIHhhhh", data, 0)
        self.assertEqual(style, 0x80C008C0)  # popup, caption, centred, modal frame, font; hidden
        self.assertEqual((exstyle, count, x, y, cx, cy), (0, 1, 0, 0, 186, 54))
        menu, at = sz_or_ordinal(data, 18)
        cls, at = sz_or_ordinal(data, at)
        title, at = utf16z(data, at)
        (points,) = struct.unpack_from("<H", data, at)
        font, at = utf16z(data, at + 2)
        self.assertEqual((menu, cls), (None, None))
        self.assertEqual(title, "Preparing the Setup Wizard")
        self.assertEqual((points, font), (8, "MS Sans Serif"))

        at = (at + 3) & ~3
        style, exstyle, x, y, cx, cy, control_id = struct.unpack_from("<IIhhhhH", data, at)
        self.assertEqual(style, 0x50020001)  # child, visible, group, centred static
        self.assertEqual((exstyle, x, y, cx, cy, control_id), (0, 7, 19, 172, 16, 0xFFFF))
        cls, at = sz_or_ordinal(data, at + 18)
        text, at = utf16z(data, at)
        (extra,) = struct.unpack_from("<H", data, at)
        self.assertEqual(cls, ("ordinal", 0x0082))
        self.assertEqual(text, "Please wait while the Setup Wizard prepares all neccessary data.")
        self.assertEqual(extra, 0)
        self.assertEqual(at + 2, len(data))

    def test_string_table_holds_exactly_the_catalogue(self):
        data = resource(6, 1)
        entries, at = {}, 0
        for string_id in range(16):
            (length,) = struct.unpack_from("<H", data, at)
            text = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            at += 2 + 2 * length
            if length:
                entries[string_id] = text
        self.assertEqual(entries, CATALOGUE)
        self.assertEqual(len(CATALOGUE[2]), 122)
        for text in entries.values():
            self.assertNotIn("\r", text)

    def test_icon_group_names_one_32x32_16_colour_image(self):
        group = resource(14, 1)
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        w, h, colours, _, planes, bits, size, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((reserved, kind, count), (0, 1, 1))
        self.assertEqual((w, h, colours, planes, bits, size, image_id), (32, 32, 16, 1, 4, 744, 1))
        image = resource(3, 1)
        header = struct.unpack_from("<IiiHHI", image, 0)
        self.assertEqual(header, (40, 32, 64, 1, 4, 0))


if __name__ == "__main__":
    STUB, MAP = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
