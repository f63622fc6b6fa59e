#!/usr/bin/env python3
"""The setup's face (stubpack --icon, --version-info, --manifest, --dpi-aware, --texts) as Windows
reads it, on the real executable under Wine: the version block through GetFileVersionInfoW and
VerQueryValueW, the manifest through the activation-context calls, the icon through the icon
calls (faceread.exe, tests/wine/programs), the texts in the real error box and progress window
(the observer), a translation chosen by the user's language with no code of the stub's (a
language's translation shown to each of its regions, Chinese by script), a Japanese translation
drawn with a Japanese font, the packer's tables (code pages, language tags) against Windows' own
answers, the Linux and the Windows packer judging texts alike, and a setup with every option
running its wizard.

Each class runs in a Wine session of its own, in the locale it names (Wine takes the user's
language and the ANSI code page from it).

usage: e2e_face.py TARGET_BUILD_DIR STUBPACK ARTIFACTS_DIR [unittest arguments]
"""
import os
import re
import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_stub import damaged_payload, pack, record  # noqa: E402

RUN_LEVELS = {"asInvoker": "1", "highestAvailable": "2", "requireAdministrator": "3"}

# What the caption keeps of the window's width for its edges (Wine's and Windows' caption draws
# the text a few pixels in from each side).
CAPTION_MARGIN_PIXELS = 4
TITLE_KINDS = ["W", "i", "Acme 3.0 wird vorbereitet - bitte warten Sie einen Augenblick lang, danke sehr",
               "Preparing the Setup Wizard of Acme Product Suite 2026 Professional Edition Extra"]

ENGLISH = {
    "caption": "Acme 3.0 Setup",
    "corrupt": "The Acme 3.0 package is damaged.\nDownload it again.",
    "progress-title": "Preparing Acme 3.0",
    "progress-text": "Please wait while the Acme 3.0 Setup Wizard gets ready.",
}
GERMAN = {
    "language": "de",
    "caption": "Acme 3.0 Installation",
    "corrupt": "Das Installationspaket von Acme 3.0 ist beschädigt.\nLaden Sie es erneut herunter.",
    "progress-title": "Acme 3.0 wird vorbereitet",
    "progress-text": "Bitte warten Sie, während der Setup-Assistent alle nötigen Daten vorbereitet. "
                     "Das kann einen Augenblick dauern.",
}


def write_texts(path, texts):
    """A texts file of `texts` (key: value, a line feed written as \\n) at `path`."""
    Path(path).write_text("".join(f"{k}={v.replace(chr(10), chr(92) + 'n')}\n" for k, v in texts.items()),
                          encoding="utf-8")
    return str(path)


def texts_file(name, texts):
    """write_texts in the session's folder."""
    return write_texts(e2e_stub.SESSION.path(name), texts)


def bitmap(size, bits):
    """An icon image: header, palette for 8 bits or fewer, pixels and mask, rows 32-bit aligned."""
    row = lambda depth: (size * depth + 31) // 32 * 4  # noqa: E731
    palette = (4 << bits) if bits <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + b"\x5a" * (palette + (row(bits) + row(1)) * size)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    pixels = b"".join(b"\x00" + b"\x40\x60\xc0\xff" * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(pixels)) + chunk(b"IEND", b""))


def ico(frames):
    """An .ico file of (size, bits, image) frames; size 256 is written as 0."""
    out = struct.pack("<HHH", 0, 1, len(frames))
    offset = 6 + 16 * len(frames)
    for size, bits, image in frames:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(image), offset)
        offset += len(image)
    return out + b"".join(image for _, _, image in frames)


class FaceRun(e2e_stub.StubRun):
    LOCALE = "C.UTF-8"
    CODEC = "cp1252"

    @classmethod
    def setUpClass(cls):
        e2e_stub.SESSION = winelib.WineSession(
            programs_dir=os.path.join(e2e_stub.TARGET, "tests/wine/programs"), locale=cls.LOCALE).start()

    @classmethod
    def tearDownClass(cls):
        e2e_stub.SESSION.close()

    def ansi(self, text):
        """A text as the stub's ANSI calls give it in the session's code page."""
        return text.encode(self.CODEC)

    def face(self, name, options, payload=None, resource=None):
        return pack(name, payload=payload, resource=resource, extra=options)

    def read(self, command, setup, *args):
        """faceread.exe's lines for `setup`, values decoded."""
        s = e2e_stub.SESSION
        r = s.run(s.program("faceread.exe"), command, s.to_windows(setup), *args)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return {k: winelib.pct_decode(v).decode("utf-8") for k, v in r.kv.items()}

    def corrupt_setup_seen(self, setup, title, caption, shot):
        """Starts a setup whose payload is corrupt, so that its progress window stays up behind
        the box; gives both as the observer saw them (and a screenshot), and dismisses the box."""
        s = e2e_stub.SESSION
        run = self.start(setup, b"x")
        progress = s.wait_window(title=title, timeout=30)
        box = s.wait_window(cls="#32770", title=caption, timeout=30)
        e2e_stub.screenshot(shot)
        s.press_ok(title=caption)
        self.assertEqual(self.finish(run), 0)
        return progress, box


    def longest_title(self, base, language, payload, lang_id):
        """Packs ever longer titles made of `base` until stubpack refuses one; checks the longest it
        took against Wine's caption font and gives a line for the record."""
        taken = None
        for n in range(1, 200):
            title = (base * 200)[:n]
            texts = {"language": language} if language else {}
            texts["progress-title"] = title
            setup = e2e_stub.SESSION.path("title.exe")
            r = subprocess.run([e2e_stub.STUBPACK, "-q", "-o", setup, "--stub",
                                os.path.join(e2e_stub.TARGET, "stub.exe"), "--wizard-name-first",
                                "--texts", texts_file("title.texts", texts), payload], capture_output=True, text=True)
            if r.returncode != 0:
                self.assertIn("progress-title: it takes about", r.stderr)
                break
            taken = (title, self.read("dialog", setup, lang_id))
        self.assertIsNotNone(taken)
        title, got = taken
        self.assertEqual(got["title"], title)
        needs, room = int(got["title_needs"]), int(got["client_width"]) - CAPTION_MARGIN_PIXELS
        self.assertLessEqual(needs, room, got)
        return (f"{len(title)} characters taken, caption font {got['caption_font']} needs {needs} px of "
                f"{room}: {title!r}")

    def assert_progress_texts_fit(self, texts, name, keys, language_id, options, record_name):
        """Each of `texts` packed as the progress text (beside `keys`) is shown whole in the
        progress window of `language_id`, as Wine lays it out; the figures go to `record_name`."""
        reporter = e2e_stub.SESSION.program("reporter.exe")
        seen = []
        for n, text in enumerate(texts):
            with self.subTest(text=text):
                texts_path = texts_file(f"{name}{n}.texts", {**keys, "progress-text": text})
                setup = self.face(f"{name}{n}.exe", options + ["--texts", texts_path], payload=reporter)
                got = self.read("dialog", setup, language_id)
                seen.append(f"{got['static']} static (estimated), Wine needs {got['needs']} ({got['lines']} "
                            f"lines of {got['line']} px): {text!r}")
                self.assertEqual(got["text"], text)
                self.assertEqual(got["fits"], "1", got)
        record(record_name, seen)


class VersionBlock(FaceRun):
    def test_windows_reads_every_string_and_the_fixed_versions(self):
        strings = {
            "CompanyName": "Acme Gesellschaft für Software",
            "FileDescription": "Acme 3.0 Setup",
            "FileVersion": "3.0.1",
            "InternalName": "acme-setup",
            "LegalCopyright": "© 2026 Acme",
            "LegalTrademarks": "Acme™",
            "OriginalFilename": "AcmeSetup.exe",
            "ProductName": "Acme 日本語版",
            "ProductVersion": "3.0.0.17",
            "Comments": "key=value, 100% sure",
            "PrivateBuild": "built by hand",
            "SpecialBuild": "for one customer",
        }
        options = []
        for key, value in strings.items():
            options += ["--version-info", f"{key}={value}"]
        setup = self.face("AcmeSetup.exe", options, payload=e2e_stub.SESSION.program("reporter.exe"))
        got = self.read("version", setup)
        record("face-version.txt", [f"{k}: {v}" for k, v in sorted(got.items())])
        self.assertEqual(got["signature"], "0xfeef04bd")
        self.assertEqual(got["file_version"], "3.0.1.0")
        self.assertEqual(got["product_version"], "3.0.0.17")
        self.assertEqual(got["file_flags"], "0x28", "VS_FF_PRIVATEBUILD | VS_FF_SPECIALBUILD")
        self.assertEqual((got["file_os"], got["file_type"]), ("0x4", "0x1"), "VOS__WINDOWS32, VFT_APP")
        self.assertEqual(got["translation"], "040904b0")
        self.assertEqual({k: got.get(k) for k in strings}, strings)


class Manifest(FaceRun):
    def test_windows_reads_the_level_and_dpi_awareness(self):
        reporter = e2e_stub.SESSION.program("reporter.exe")
        seen = []
        for level, run_level in RUN_LEVELS.items():
            for dpi in (False, True):
                with self.subTest(level=level, dpi=dpi):
                    setup = self.face(f"{level}-{dpi}.exe", ["--manifest", level] + ["--dpi-aware"] * dpi,
                                      payload=reporter)
                    got = self.read("manifest", setup)
                    seen.append(f"--manifest {level}{' --dpi-aware' if dpi else ''}: run level "
                                f"{got['run_level']}, dpiAware {got['dpi_aware']!r}")
                    self.assertEqual(got["run_level"], run_level)
                    self.assertEqual(got["ui_access"], "0")
                    self.assertEqual(got["dpi_aware"], "true" if dpi else "")
        # A manifest file is taken as given.
        manifest = e2e_stub.SESSION.path("given.manifest")
        Path(manifest).write_text(
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
            '<trustInfo xmlns="urn:schemas-microsoft-com:asm.v2"><security><requestedPrivileges>'
            '<requestedExecutionLevel level="highestAvailable"/></requestedPrivileges></security>'
            '</trustInfo></assembly>\n')
        setup = self.face("given.exe", ["--manifest", manifest], payload=reporter)
        got = self.read("manifest", setup)
        seen.append(f"--manifest FILE (highestAvailable, asm.v2): run level {got['run_level']}")
        self.assertEqual(got["run_level"], "2")
        record("face-manifest.txt", seen)
        # Without one Windows finds none.
        s = e2e_stub.SESSION
        r = s.run(s.program("faceread.exe"), "manifest", s.to_windows(pack("plain.exe", payload=reporter)))
        self.assertEqual(r.returncode, 1)
        self.assertIn("error=CreateActCtxW", r.stdout.decode())


class Icon(FaceRun):
    def test_windows_finds_every_frame_and_picks_by_size(self):
        frames = [(16, 4, bitmap(16, 4)), (32, 8, bitmap(32, 8)), (48, 32, bitmap(48, 32)),
                  (256, 32, png(256))]
        path = e2e_stub.SESSION.path("acme.ico")
        Path(path).write_bytes(ico(frames))
        setup = self.face("AcmeSetup.exe", ["--icon", path], payload=e2e_stub.SESSION.program("reporter.exe"))
        got = self.read("icons", setup)
        record("face-icon.txt", [f"{k}: {v}" for k, v in sorted(got.items())])
        self.assertEqual(got["frames"], "4")
        for i, (size, bits, image) in enumerate(frames):
            self.assertEqual(got[f"frame.{i}"], f"{size}x{size},{bits},{len(image)},{i + 1},{len(image)}")
        self.assertEqual([got[f"pick.{n}"] for n in (16, 32, 48, 256)], ["1", "2", "3", "4"])
        self.assertEqual(got["groups"], "1")
        self.assertEqual((got["large"], got["small"]), ("32x32", "16x16"))


class Texts(FaceRun):
    """Replaced English texts in the real box and progress window."""

    def test_replaced_texts_in_the_box_and_the_progress_window(self):
        setup = self.face("Setup.exe", ["--texts", texts_file("en.texts", ENGLISH)], resource=damaged_payload())
        progress, box = self.corrupt_setup_seen(setup, self.ansi(ENGLISH["progress-title"]),
                                                self.ansi(ENGLISH["caption"]), "face-texts.png")
        self.assertEqual(box.message, self.ansi(ENGLISH["corrupt"]))
        self.assertEqual(progress.texts("static"), [self.ansi(ENGLISH["progress-text"])])

    def test_a_replaced_directory_message_fills_its_path(self):
        texts = {"caption": "Acme %1 Setup", "no-temp-dir": "No folder for Acme:\n\n%1\n\n(100%% sure)"}
        setup = self.face("Setup.exe", ["--texts", texts_file("dir.texts", texts)],
                          payload=e2e_stub.SESSION.program("reporter.exe"))
        missing = e2e_stub.SESSION.to_windows(os.path.join(self.tmp, "no such folder"))
        run = self.start(setup, tmp=missing)
        box = e2e_stub.SESSION.wait_window(cls="#32770", title=b"Acme 1.1.2 Setup", timeout=30)
        text = box.message.replace(b"\r\n", b"\n")
        self.assertRegex(text, rb"^No folder for Acme:\n\n.*no such folder\\?\n\n\(100% sure\)$")
        e2e_stub.SESSION.press_ok(title=b"Acme 1.1.2 Setup")
        self.assertEqual(self.finish(run), 0)

    def test_the_progress_window_shows_every_text_whole(self):
        """The packer's estimate of the lines a text takes, against Wine's own layout of it:
        with the window grown where the estimate says so, DrawText needs no more room than the
        static text has, and breaks no word."""
        texts = [
            ENGLISH["progress-text"],
            "Please wait while the Setup Wizard prepares all neccessary data.",
            GERMAN["progress-text"],
            "Bitte warten Sie, während der Setup-Assistent alle notwendigen Daten vorbereitet. Das kann "
            "einen Augenblick dauern, bitte haben Sie Geduld, es geht gleich weiter.",
            "WWWWWWWWWW MMMMMMMMMM WWWWWWWWWW MMMMMMMMMM WWWWWWWWWW MMMMMMMMMM WWWWWWWWWW",
            "iiiiiiiiii llllllllll iiiiiiiiii llllllllll iiiiiiiiii llllllllll iiiiiiiiii llllllllll "
            "iiiiiiiiii llllllllll",
            "One.\nTwo.\nThree.",
            "A rather long first line that will have to wrap onto another line.\n\nAnd a last one.",
        ]
        self.assert_progress_texts_fit(texts, "fit", {}, "1033", [], "face-progress-fit.txt")

    def test_a_title_the_packer_takes_fits_the_caption(self):
        """The packer's estimate of a title's width, against Wine's caption font: the longest title
        of each kind that stubpack takes needs no more than the window's client width less the
        caption's margin; one character more is refused."""
        reporter = e2e_stub.SESSION.program("reporter.exe")
        seen = []
        for kind in TITLE_KINDS:
            with self.subTest(kind=kind):
                line = self.longest_title(kind, "", reporter, "1033")
                seen.append(line)
        record("face-title-fit.txt", seen)

class LanguagesMixin:
    """A setup with English texts and a German translation, as a user of the session's language
    sees it: the texts Windows picked, in the real box and progress window."""

    EXPECTED = None  # the texts that must show

    def test_the_users_language_picks_the_texts(self):
        setup = self.face("Setup.exe", ["--texts", texts_file("en.texts", ENGLISH),
                                        "--texts", texts_file("de.texts", GERMAN)], resource=damaged_payload())
        want = self.EXPECTED
        progress, box = self.corrupt_setup_seen(setup, self.ansi(want["progress-title"]), self.ansi(want["caption"]),
                                                f"face-language-{self.LOCALE}.png")
        language = "German" if want is GERMAN else "English"
        record(f"face-language-{self.LOCALE}.txt",
               [f"{self.LOCALE}: {language}: caption {box.title!r}, box {box.message!r}, "
                f"progress window {progress.title!r} / {progress.texts('static')!r}"])
        self.assertEqual(box.title, self.ansi(want["caption"]))
        self.assertEqual(box.message, self.ansi(want["corrupt"]))
        self.assertEqual(progress.texts("static"), [self.ansi(want["progress-text"])])


class GermanUser(LanguagesMixin, FaceRun):
    LOCALE = "de_DE.UTF-8"
    EXPECTED = GERMAN


class AustrianUser(LanguagesMixin, FaceRun):
    """A translation tagged `de` (the neutral sublanguage) reaches every region of German."""
    LOCALE = "de_AT.UTF-8"
    EXPECTED = GERMAN


class SwissUser(LanguagesMixin, FaceRun):
    LOCALE = "de_CH.UTF-8"
    EXPECTED = GERMAN


class EnglishUser(LanguagesMixin, FaceRun):
    LOCALE = "en_US.UTF-8"
    EXPECTED = ENGLISH


SIMPLIFIED = {"language": "zh-Hans", "caption": "Acme 3.0 安装程序", "corrupt": "安装包已损坏。请重新下载。",
              "progress-title": "正在准备 Acme 3.0", "progress-text": "请稍候，安装向导正在准备。"}
TRADITIONAL = {"language": "zh-Hant", "caption": "Acme 3.0 安裝程式", "corrupt": "安裝套件已損毀。請重新下載。",
               "progress-title": "正在準備 Acme 3.0", "progress-text": "請稍候，安裝精靈正在準備。"}


class ChineseMixin:
    """Chinese by script: zh-Hans written for zh-CN and zh-SG, zh-Hant for zh-TW, zh-HK and zh-MO,
    so that no Traditional reader falls back to the Simplified texts (as a translation under the
    neutral 0x0004 would have them: Windows' fallback for every Chinese region)."""

    EXPECTED = None

    def test_each_script_reaches_its_readers(self):
        setup = self.face("Setup.exe", ["--texts", texts_file("en.texts", ENGLISH),
                                        "--texts", texts_file("zh-Hans.texts", SIMPLIFIED),
                                        "--texts", texts_file("zh-Hant.texts", TRADITIONAL)], resource=damaged_payload())
        want = self.EXPECTED
        progress, box = self.corrupt_setup_seen(setup, self.ansi(want["progress-title"]), self.ansi(want["caption"]),
                                                f"face-language-{self.LOCALE}.png")
        record(f"face-language-{self.LOCALE}.txt",
               [f"{self.LOCALE}: {want['language']}: caption {box.title.decode(self.CODEC)!r}, progress window "
                f"{progress.title.decode(self.CODEC)!r}"])
        self.assertEqual(box.message, self.ansi(want["corrupt"]))
        self.assertEqual(progress.texts("static"), [self.ansi(want["progress-text"])])


class SimplifiedChineseUser(ChineseMixin, FaceRun):
    LOCALE = "zh_CN.UTF-8"
    CODEC = "cp936"
    EXPECTED = SIMPLIFIED


class TaiwaneseUser(ChineseMixin, FaceRun):
    LOCALE = "zh_TW.UTF-8"
    CODEC = "cp950"
    EXPECTED = TRADITIONAL


class HongKongUser(ChineseMixin, FaceRun):
    LOCALE = "zh_HK.UTF-8"
    CODEC = "cp950"
    EXPECTED = TRADITIONAL


class JapaneseUser(LanguagesMixin, FaceRun):
    """Without Japanese texts the English ones; in code page 932 a character of a text may take two
    bytes of the stub's buffers."""

    LOCALE = "ja_JP.UTF-8"
    CODEC = "cp932"
    EXPECTED = ENGLISH

    def test_the_longest_texts_the_packer_takes_show_whole(self):
        # 63 and 2047 double-byte characters: 126 and 4094 bytes, the terminator after them.
        caption = "日" * 63
        corrupt = ("壊れています" * 342)[:2047]
        setup = self.face("Setup.exe", ["--texts", texts_file("ja.texts", {"language": "ja", "caption": caption,
                                                                            "corrupt": corrupt})],
                          resource=damaged_payload())
        run = self.start(setup, b"x")
        box = e2e_stub.SESSION.wait_window(cls="#32770", title=self.ansi(caption), timeout=30)
        self.assertEqual(box.title, self.ansi(caption))
        self.assertEqual(box.message, self.ansi(corrupt))
        e2e_stub.SESSION.press_ok(title=self.ansi(caption))
        self.assertEqual(self.finish(run), 0)
        longer = subprocess.run([e2e_stub.STUBPACK, "-q", "-o", e2e_stub.SESSION.path("no.exe"), "--stub",
                                 os.path.join(e2e_stub.TARGET, "stub.exe"), "--resource", damaged_payload(),
                                 "--texts", texts_file("ja64.texts", {"language": "ja", "caption": "日" * 64})],
                                capture_output=True, text=True)
        self.assertEqual(longer.returncode, 4)
        self.assertIn("caption is 64 characters; the stub's caption buffer (128 bytes) holds 63", longer.stderr)


JAPANESE = {"language": "ja", "caption": "Acme 3.0 セットアップ", "progress-title": "Acme 3.0 を準備しています",
            "progress-text": "セットアップ ウィザードの準備をしています。しばらくお待ちください。"}


def japanese_font():
    """Whether fontconfig has a font for Japanese (scripts/setup.sh installs IPAGothic)."""
    r = subprocess.run(["fc-list", ":lang=ja", "family"], capture_output=True, text=True)
    return r.returncode == 0 and r.stdout.strip() != ""


class JapaneseFont(FaceRun):
    """A Japanese translation's progress window takes MS Shell Dlg, which Wine maps to the prefix's
    Japanese font: every character has a glyph (MS Sans Serif, the English window's font, has none
    of them and draws boxes). The window as the stub makes it, from the setup's resources in the
    user's language (faceread show), on the screen."""

    LOCALE = "ja_JP.UTF-8"
    CODEC = "cp932"

    def setUp(self):
        super().setUp()
        if not japanese_font():
            self.skipTest("no Japanese font (scripts/setup.sh installs fonts-ipafont-gothic)")

    def test_the_progress_window_draws_japanese_glyphs(self):
        s = e2e_stub.SESSION
        setup = self.face("Setup.exe", ["--texts", texts_file("en.texts", ENGLISH),
                                        "--texts", texts_file("ja.texts", JAPANESE)], resource=damaged_payload())
        shown = s.start_background(s.program("faceread.exe"), "show", s.to_windows(setup), "3000")
        window = s.wait_window(title=self.ansi(JAPANESE["progress-title"]), timeout=30)
        e2e_stub.screenshot("face-ja-font.png")
        got = {k: winelib.pct_decode(v).decode("utf-8") for k, v in shown.wait(timeout=60).kv.items()}
        record("face-ja-font.txt", [f"ja_JP: progress window {got['title']!r}, text {got['text']!r}, font "
                                    f"{got['font']!r}, characters without a glyph: {got['missing_glyphs']}"])
        self.assertEqual(window.texts("static"), [self.ansi(JAPANESE["progress-text"])])
        self.assertEqual(got["text"], JAPANESE["progress-text"])
        self.assertNotEqual(got["font"], "MS Sans Serif")
        self.assertEqual(got["missing_glyphs"], "0")

    def test_japanese_texts_fit_the_window_in_their_font(self):
        """The estimate with MS Shell Dlg's widths, against Wine's layout in the Japanese font."""
        texts = [JAPANESE["progress-text"],
                 "Acme 3.0 セットアップ ウィザードの準備をしています。この処理には数分かかる場合があります。"
                 "しばらくお待ちください。",
                 "Setup Wizard (Acme 3.0) を準備しています: iiiiiiiiii llllllllll WWWWWWWWWW",
                 "準備中\n\nお待ちください。"]
        self.assert_progress_texts_fit(texts, "ja", {"language": "ja"}, "0x11", ["--wizard-name-first"],
                                       "face-progress-fit-ja.txt")

    def test_a_japanese_title_the_packer_takes_fits_the_caption(self):
        reporter = e2e_stub.SESSION.program("reporter.exe")
        record("face-title-fit-ja.txt", [self.longest_title(base, "ja", reporter, "0x11")
                                          for base in ("準備", "Acme 3.0 のセットアップを準備しています。")])


CODE_PAGES = (874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258)
CODE_PAGE_TABLE = Path(__file__).resolve().parents[2] / "tools/stubpack/face/code_pages.inc"


def render_code_page_tables(acps, ranges):
    """The text of tools/stubpack/face/code_pages.inc: `acps` maps a language ID to its ANSI code
    page, `ranges` a code page to the (first, last) ranges of the BMP characters it holds."""
    out = ["// Generated by tests/wine/e2e_face.py (CodePages) from Windows' own answers as Wine gives",
           "// them: GetLocaleInfoW(LOCALE_IDEFAULTANSICODEPAGE) for every ID IsValidLocale takes, and",
           "// WideCharToMultiByte(WC_NO_BEST_FIT_CHARS) and back for every character of the BMP. Not",
           "// edited by hand: the test writes it anew into the build's artifacts when Wine disagrees.",
           "",
           "// Language ID and its ANSI code page (0: none, the language is Unicode only).",
           "const LocaleCodePage kLocaleCodePages[] = {"]
    line = "   "
    for i in sorted(acps):
        item = f" {{0x{i:04x}, {acps[i]}}},"
        if len(line) + len(item) > 100:
            out.append(line)
            line = "   "
        line += item
    out += [line, "};", "",
            "// Each code page's characters: ranges FIRST-LAST and single characters, hex, by blanks.",
            "const CodePageRanges kCodePageRanges[] = {"]
    for cp in sorted(ranges):
        out.append(f"    {{{cp}, R\"(")
        line = ""
        for a, b in ranges[cp]:
            item = f"{a:04x}" if a == b else f"{a:04x}-{b:04x}"
            if line and len(line) + 1 + len(item) > 100:
                out.append(line)
                line = ""
            line += (" " if line else "") + item
        out += [line, ')"},']
    out += ["};", ""]
    return "\n".join(out)


class CodePages(FaceRun):
    """The packer's table of languages' code pages and of each code page's characters is Windows'
    own answer as Wine gives it, whole: written anew from faceread's answers, it is the file in the
    tree byte for byte (a new one lands in the artifacts when it is not)."""

    def test_the_table_is_windows_answer(self):
        s = e2e_stub.SESSION
        faceread = s.program("faceread.exe")
        kv = s.run(faceread, "lcids", timeout=300).kv
        acps = {int(k[4:], 16): int(winelib.pct_decode(v)) for k, v in kv.items() if k.startswith("acp.")}
        ranges = {}
        for cp in CODE_PAGES:
            got = s.run(faceread, "codepage", str(cp), timeout=300).kv
            ranges[cp] = [tuple(int(x, 16) for x in got[f"range.{i}"].split("-")) for i in range(int(got["ranges"]))]
        made = render_code_page_tables(acps, ranges)
        if made != CODE_PAGE_TABLE.read_text():
            Path(e2e_stub.ARTIFACTS).mkdir(parents=True, exist_ok=True)
            Path(e2e_stub.ARTIFACTS, "code_pages.inc").write_text(made)
            self.fail(f"Wine's answers differ from {CODE_PAGE_TABLE}: see artifacts/code_pages.inc")


class TagTable(FaceRun):
    """Every tag stubpack takes (stubpack --languages) against Windows' names for it: a region tag
    is the ID LocaleNameToLCID gives, a language alone the neutral sublanguage of that ID's primary
    language or, where stubpack writes every region, an ID among them; and each ID's code page is
    the one GetLocaleInfoW gives."""

    def test_every_tag_is_windows_own(self):
        listing = subprocess.run([e2e_stub.STUBPACK, "--languages"], capture_output=True, text=True, check=True)
        rows = []
        for line in listing.stdout.splitlines()[1:]:
            tag, rest = line.split(None, 1)
            ids = [int(x, 16) for x in re.findall(r"\(0x([0-9a-f]{4})\)", rest)]
            rows.append((tag, ids, rest.split()[-4]))  # the font is three words
        s = e2e_stub.SESSION
        kv = s.run(s.program("faceread.exe"), "locales", *[tag for tag, _, _ in rows]).kv
        seen = []
        for tag, ids, page in rows:
            with self.subTest(tag=tag):
                windows = int(kv[f"lcid.{tag}"], 16)
                acp = winelib.pct_decode(kv[f"acp.{tag}"]).decode()
                seen.append(f"{tag}: stubpack {', '.join(f'0x{i:04x}' for i in ids)} (code page {page}); "
                            f"Windows 0x{windows:04x} (code page {acp})")
                if len(ids) > 1 or "-" not in tag.replace("zh-Hans", "zh").replace("zh-Hant", "zh"):
                    self.assertTrue(windows in ids or ids == [windows & 0x3FF], (tag, hex(windows)))
                else:
                    self.assertEqual(ids, [windows])
                self.assertEqual(page, "none" if acp == "0" else acp)
        record("face-language-tags.txt", seen)


class Verdicts(FaceRun):
    """The Windows packer judges texts as the Linux one does: the same exit status and the same
    message (the file named as each was given it) for each texts file, the code page's refusals
    included, and the same bytes where both take it."""

    CASES = {
        "german": "language=de\ncaption=Grüße, 5 €\n",
        "polish-in-russian": "language=ru\ncaption=Łódź\n",
        "japanese": "language=ja\nprogress-text=準備しています\n",
        "latin-in-japanese": "language=ja\nprogress-text=Café\n",
        "simplified-in-traditional": "language=zh-Hant\ncorrupt=我们\n",
        "emoji": "caption=Setup \U0001F600\n",
        "u+ffff": "progress-text=\uffffx\n",
        "vietnamese-composed": "language=vi\ncaption=Cài đặt\n",
        "hindi": "language=hi\ncaption=सेटअप\n",
        "unknown-code-page": "language=0x03ff\ncaption=Grüße\n",
        "two-scripts": "language=zh\ncaption=A\n",
        "title-too-wide": "progress-title=" + "W" * 21 + "\n",
        "word-too-wide": "progress-text=" + "M" * 60 + "\n",
    }

    def test_both_packers_judge_alike(self):
        s = e2e_stub.SESSION
        reporter, stub = s.program("reporter.exe"), os.path.join(e2e_stub.TARGET, "stub.exe")
        seen = []
        for name, text in self.CASES.items():
            with self.subTest(name=name):
                path = s.path(f"{name}.texts")
                Path(path).write_text(text, encoding="utf-8")
                here, there = s.path("here.exe"), s.path("there.exe")
                a = subprocess.run([e2e_stub.STUBPACK, "-q", reporter, "-o", here, "--stub", stub,
                                    "--wizard-name-first", "--texts", path], capture_output=True)
                b = s.run(os.path.join(e2e_stub.TARGET, "tools", "stubpack.exe"), "-q", s.to_windows(reporter),
                          "-o", s.to_windows(there), "--stub", s.to_windows(stub), "--wizard-name-first",
                          "--texts", s.to_windows(path), timeout=300)
                linux = a.stderr.decode().replace(path, "FILE")
                windows = b.stderr.decode("utf-8").replace(s.to_windows(path), "FILE").replace("\r\n", "\n")
                seen.append(f"{name}: exit {a.returncode} / {b.returncode}: {linux.strip() or 'taken'}")
                self.assertEqual((a.returncode, linux), (b.returncode, windows))
                if a.returncode == 0:
                    self.assertEqual(Path(there).read_bytes(), Path(here).read_bytes())
        record("face-verdicts.txt", seen)


class EveryOption(FaceRun):
    def test_a_setup_with_the_whole_face_runs_its_wizard(self):
        s = e2e_stub.SESSION
        icon = s.path("acme.ico")
        Path(icon).write_bytes(ico([(16, 4, bitmap(16, 4)), (32, 32, bitmap(32, 32)), (256, 32, png(256))]))
        options = ["--icon", icon, "--version-info", "CompanyName=Acme", "--version-info", "FileVersion=3.0.1",
                   "--version-info", "ProductName=Acme", "--manifest", "requireAdministrator", "--dpi-aware",
                   "--texts", texts_file("en.texts", ENGLISH), "--texts", texts_file("de.texts", GERMAN)]
        reporter = s.program("reporter.exe")
        setup = self.face("AcmeSetup.exe", options, payload=reporter)
        code, report = self.run_reporting(setup, b"/S /D=C:\\Acme")
        self.assertEqual(code, 0)
        self.assertEqual(report["cmdline"], b"/S /D=C:\\Acme")
        self.assertEqual(report["self_crc32"].decode(), e2e_stub.crc32(reporter))
        self.assertEqual(self.left_in_tmp(), [])
        self.assertEqual(self.read("manifest", setup)["run_level"], "3")
        self.assertEqual(self.read("version", setup)["file_version"], "3.0.1.0")

        # The Windows build of the packer writes the same bytes.
        folder = s.mkdtemp("winpack-")
        on_windows = os.path.join(folder, "AcmeSetup.exe")
        win_options = [s.to_windows(o) if os.path.isabs(o) else o for o in options]
        r = s.run(os.path.join(e2e_stub.TARGET, "tools", "stubpack.exe"), "-q", s.to_windows(reporter),
                  "-o", s.to_windows(on_windows), "--stub", s.to_windows(os.path.join(e2e_stub.TARGET, "stub.exe")),
                  *win_options, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(Path(on_windows).read_bytes(), Path(setup).read_bytes())

    def test_the_windows_packer_reads_manifests_alike(self):
        """expat built for Windows from Debian's source (a release of its own, not the host's)
        takes and refuses what the host's takes and refuses, with the same words: the XML the
        packer's own checks see, and what only the parser decides (encodings, entities and their
        limits, malformed bytes)."""
        s = e2e_stub.SESSION
        reporter, stub = s.program("reporter.exe"), os.path.join(e2e_stub.TARGET, "stub.exe")
        asm = '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
        trust = ('<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security>'
                 '<requestedPrivileges><requestedExecutionLevel level="{}"/>'
                 '</requestedPrivileges></security></trustInfo>')
        whole = lambda level="asInvoker", before="", inside="": (  # noqa: E731
            f"{before}{asm}{inside}{trust.format(level)}</assembly>\n")
        laughs = "".join(f'<!ENTITY l{i} "{f"&l{i - 1};" * 10 if i else "lol"}">'
                         for i in range(10))
        cases = [
            # (what, manifest bytes, taken)
            ("plain", whole().encode(), True),
            ("declaration, byte-order mark, comment",
             b"\xef\xbb\xbf" + whole("requireAdministrator",
                                    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                                    "<!-- a comment -->\n").encode(), True),
            ("Latin-1 declared", whole(before='<?xml version="1.0" encoding="ISO-8859-1"?>'
                                             "<!-- caf\xe9 -->").encode("latin-1"), True),
            ("UTF-16 with a byte-order mark", whole("highestAvailable").encode("utf-16"), True),
            ("an internal entity for the level",
             whole("&l;", '<!DOCTYPE assembly [<!ENTITY l "highestAvailable">]>').encode(), True),
            ("a character reference", whole("&#97;sInvoker").encode(), True),
            ("CDATA", whole(inside="<description><![CDATA[a < b]]></description>").encode(), True),
            ("deep nesting", whole(inside="<a>" * 5000 + "</a>" * 5000).encode(), True),
            ("a duplicate attribute", (asm + '\n<trustInfo a="1" a="2"/></assembly>\n').encode(),
             False),
            ("unclosed", (asm + "\n<a>\n").encode(), False),
            ("a mismatched tag", (asm + "<a></b></assembly>").encode(), False),
            ("junk after the root", (whole() + "<x/>").encode(), False),
            ("an unbound prefix", b"<x:assembly manifestVersion='1.0'/>", False),
            ("an undefined entity", whole("&nope;").encode(), False),
            ("an external entity in an attribute",
             whole("&e;", '<!DOCTYPE assembly [<!ENTITY e SYSTEM "file:///etc/hostname">]>')
             .encode(), False),
            ("entities past the amplification limit",
             whole("&l9;", f"<!DOCTYPE assembly [{laughs}]>").encode(), False),
            ("a byte that is no UTF-8", whole(before="<!-- \xff -->").encode("latin-1"), False),
            ("UTF-16 declared, UTF-8 given",
             whole(before='<?xml version="1.0" encoding="UTF-16"?>').encode(), False),
            ("an unknown encoding",
             whole(before='<?xml version="1.0" encoding="x-none"?>').encode(), False),
            ("a NUL byte", whole().encode().replace(b"><", b">\0<", 1), False),
            ("empty", b"", False),
        ]
        folder = s.mkdtemp("manifests-")
        for n, (what, xml, taken) in enumerate(cases):
            with self.subTest(what):
                name = f"{n}.manifest"
                Path(folder, name).write_bytes(xml)
                made_here, made_there = f"here-{n}.exe", f"there-{n}.exe"
                # With the wizard's name first, no hint names the wizard's path, which the two
                # packers are given apart.
                here = subprocess.run([e2e_stub.STUBPACK, "-q", "--wizard-name-first", reporter,
                                       "-o", made_here, "--stub", stub, "--manifest", name],
                                      capture_output=True, cwd=folder)
                there = s.run(os.path.join(e2e_stub.TARGET, "tools", "stubpack.exe"), "-q",
                              "--wizard-name-first", s.to_windows(reporter), "-o", made_there,
                              "--stub", s.to_windows(stub), "--manifest", name,
                              timeout=300, cwd=folder)
                said_there = there.stderr.replace(b"\r\n", b"\n")
                self.assertEqual((here.returncode, here.stderr), (there.returncode, said_there))
                self.assertEqual(here.returncode, 0 if taken else 4, here.stderr)
                if taken:
                    self.assertEqual(Path(folder, made_there).read_bytes(),
                                     Path(folder, made_here).read_bytes())
                else:
                    self.assertIn(f"stubpack: the manifest {name}: ".encode(), here.stderr)

    def test_an_empty_xml_version_is_refused_by_both(self):
        """expat refuses an empty version in the XML declaration itself only from 2.8.3 on
        (upstream's Changes), and the two packers link different expat releases: each refuses it
        alike, whatever its expat."""
        s = e2e_stub.SESSION
        reporter, stub = s.program("reporter.exe"), os.path.join(e2e_stub.TARGET, "stub.exe")
        folder = s.mkdtemp("manifests-")
        Path(folder, "empty.manifest").write_text(
            '<?xml version=""?><assembly xmlns="urn:schemas-microsoft-com:asm.v1" '
            'manifestVersion="1.0"/>\n')
        # A caption of its own and the wizard's name first: no warning but the refusal.
        Path(folder, "caption.texts").write_text("caption=Acme %1 Setup\n")
        face = ["--wizard-name-first", "--texts", "caption.texts", "--manifest", "empty.manifest"]
        here = subprocess.run([e2e_stub.STUBPACK, "-q", reporter, "-o", "here.exe", "--stub", stub, *face],
                              capture_output=True, cwd=folder)
        there = s.run(os.path.join(e2e_stub.TARGET, "tools", "stubpack.exe"), "-q",
                      s.to_windows(reporter), "-o", "there.exe", "--stub", s.to_windows(stub), *face,
                      timeout=300, cwd=folder)
        refusal = (b"stubpack: the manifest empty.manifest: it is not well-formed XML: "
                   b"XML declaration not well-formed at line 1\n")
        for who, r in (("host", here), ("Windows", there)):
            with self.subTest(who):
                self.assertEqual((r.returncode, r.stderr.replace(b"\r\n", b"\n")), (4, refusal))

    def test_texts_that_restate_the_templates_give_todays_bytes(self):
        """The string table and the progress window rebuilt from the template's own texts are the
        template's bytes, so such a setup is the one made without the option."""
        s = e2e_stub.SESSION
        same = {"caption": "Quorvane %1 Setup", "corrupt": e2e_stub.CORRUPT.decode(),
                "no-temp-dir": (e2e_stub.NO_DIR % b"%1").decode(), "no-temp-file": (e2e_stub.NO_FILE % b"%1").decode(),
                "progress-title": e2e_stub.PROGRESS_TITLE.decode(), "progress-text": e2e_stub.PROGRESS_TEXT.decode()}
        reporter = s.program("reporter.exe")
        plain = pack("Setup.exe", payload=reporter)
        restated = self.face("Setup.exe", ["--texts", texts_file("same.texts", same)], payload=reporter)
        self.assertEqual(Path(restated).read_bytes(), Path(plain).read_bytes())


if __name__ == "__main__":
    e2e_stub.TARGET, e2e_stub.STUBPACK, e2e_stub.ARTIFACTS = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
