"""Run real Windows programs under 32-bit Wine on a virtual X display, for end-to-end tests.

One WineSession is one isolated world: its own temporary WINEPREFIX (and HOME), its own Xvfb
display, its own wineserver. Everything it starts is stopped, and its directory removed, by
close(), which runs on leaving a `with` block, at interpreter exit and on SIGTERM.

    with WineSession() as s:
        r = s.launch(s.program_win("reporter.exe"), b'"a b" c', tmp=s.to_windows(s.mkdtemp()))
        box = s.wait_window(cls="#32770")

Python 3 standard library only. The programs it drives are built from tests/wine/programs; see
tests/wine/README.md for their command lines and output.
"""

from __future__ import annotations

import atexit
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterable, Mapping, Sequence

PROGRAMS = ("reporter.exe", "launch.exe", "observer.exe", "msgbox.exe")
HERE = Path(__file__).resolve().parent
REPO_ROOT = HERE.parent.parent

# Mono and Gecko would be offered on first start, and winemenubuilder writes menu entries and file
# associations outside the prefix; none of them is wanted in a test.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# A booted prefix that sessions copy instead of booting their own (make_template(); CTest's
# fixture sets it for every Wine test).
TEMPLATE_ENV = "WINE_HARNESS_TEMPLATE"


class WineError(RuntimeError):
    """A harness step failed (not the program under test)."""


class WineTimeout(WineError):
    """Something did not happen, or did not end, in time."""


# ----------------------------------------------------------------------------------------------
# Encoding shared with the programs (tests/wine/programs/pct.h)

def pct_encode(data: bytes) -> str:
    """Bytes outside 0x21..0x7E, '%' and '=' become %XX; the rest stays as it is."""
    return "".join(
        chr(b) if 0x21 <= b <= 0x7E and b not in (0x25, 0x3D) else "%%%02X" % b for b in data
    )


def pct_decode(text: str) -> bytes:
    """Inverse of pct_encode; a '%' not followed by two hex digits stays literal."""
    out = bytearray()
    raw = text.encode("latin-1")
    i = 0
    while i < len(raw):
        if raw[i] == 0x25 and i + 2 < len(raw) and _is_hex(raw[i + 1 : i + 3]):
            out.append(int(raw[i + 1 : i + 3], 16))
            i += 3
        else:
            out.append(raw[i])
            i += 1
    return bytes(out)


def _is_hex(two: bytes) -> bool:
    return len(two) == 2 and all(c in b"0123456789abcdefABCDEF" for c in two)


def parse_kv(text: str | bytes) -> dict[str, str]:
    """key=value lines into a dict of still-encoded values (a repeated key keeps its last value)."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    result: dict[str, str] = {}
    for line in text.splitlines():
        line = line.rstrip("\r")
        if "=" in line:
            key, value = line.split("=", 1)
            result[key] = value
    return result


def read_report(path: str | os.PathLike, timeout: float = 0.0) -> dict[str, bytes]:
    """The reporter's report as key -> exact bytes, waiting up to `timeout` s for it to appear.

    The reporter renames the finished report into place, so a file that exists is complete.
    Numbers stay bytes too: int(report["exit_code"]) works on bytes.
    """
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() >= deadline:
            raise WineTimeout(f"no report at {path}")
        time.sleep(0.05)
    with open(path, "rb") as f:
        return {k: pct_decode(v) for k, v in parse_kv(f.read()).items()}


# ----------------------------------------------------------------------------------------------
# Paths

def unix_to_windows(path: str | os.PathLike) -> str:
    """An absolute Unix path as Wine sees it through drive Z: ('/x/y' -> 'Z:\\x\\y')."""
    p = os.path.abspath(os.fspath(path))
    return "Z:" + p.replace("/", "\\")


def windows_to_unix(path: str, prefix: str | os.PathLike) -> str:
    """A Windows path in `prefix` back to Unix, through the prefix's dosdevices links."""
    if len(path) < 2 or path[1] != ":":
        raise ValueError(f"not an absolute Windows path: {path!r}")
    drive = os.path.join(os.fspath(prefix), "dosdevices", path[0].lower() + ":")
    rest = path[2:].replace("\\", "/").lstrip("/")
    return os.path.normpath(os.path.join(os.path.realpath(drive), rest))


def find_programs(hint: str | os.PathLike | None = None) -> Path:
    """The directory holding the built harness programs.

    Looks at `hint`, then $WINE_HARNESS_PROGRAMS, then <repo>/build*/tests/wine/programs (the most
    recently built one wins).
    """
    candidates: list[Path] = []
    for given in (hint, os.environ.get("WINE_HARNESS_PROGRAMS")):
        if given:
            candidates.append(Path(given))
    if candidates:
        for c in candidates:
            if all((c / p).is_file() for p in PROGRAMS):
                return c.resolve()
        raise WineError(f"harness programs ({', '.join(PROGRAMS)}) not found in {candidates[0]}")
    found = [
        d for d in REPO_ROOT.glob("build*/tests/wine/programs")
        if all((d / p).is_file() for p in PROGRAMS)
    ]
    if not found:
        raise WineError(
            "harness programs not built: build target wine_harness_programs with the mingw "
            "toolchain, or point WINE_HARNESS_PROGRAMS at them"
        )
    return max(found, key=lambda d: max((d / p).stat().st_mtime for p in PROGRAMS)).resolve()


def wine_fonts_dir() -> Path | None:
    """The fonts folder of Wine's data directory (share/wine/fonts beside the `wine` command's
    bin folder: /usr/share/wine/fonts for Debian's packages), or None."""
    wine = shutil.which("wine")
    if not wine:
        return None
    fonts = Path(os.path.realpath(wine)).parent.parent / "share" / "wine" / "fonts"
    return fonts if fonts.is_dir() else None


def locale_available(name: str) -> bool:
    """Whether the Unix locale `name` (say "ja_JP.UTF-8") is generated on this machine."""
    want = name.lower().replace("-", "")
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    return any(line.strip().lower().replace("-", "") == want for line in out.splitlines())


def missing_tools() -> list[str]:
    """The host tools a session needs that are not installed (empty when all are there)."""
    return [t for t in ("wine", "wineserver", "wineboot", "Xvfb", "import") if not shutil.which(t)]


# ----------------------------------------------------------------------------------------------
# Prefixes

def _wine_env(prefix: Path, home: Path, display: str, locale: str) -> dict[str, str]:
    """The environment of every process of a session (and of the template's boot)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("WINE")}
    env.update(
        WINEPREFIX=str(prefix),
        WINEARCH="win32",
        WINEDEBUG="-all",
        WINEDLLOVERRIDES=DLL_OVERRIDES,
        DISPLAY=display,
        # A private HOME: the prefix's shell folders would otherwise link into the real one.
        HOME=str(home),
        # One fixed locale, hence one ANSI code page (1252 unless told otherwise), so byte-exact
        # checks mean the same on every machine.
        LC_ALL=locale,
        LANG=locale,
    )
    for k in ("LANGUAGE", "LC_CTYPE", "LC_MESSAGES", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        env.pop(k, None)
    return env


# Debian's Wine names its server's socket folder (/tmp/wine-XXXXXX) in this file of the prefix.
SERVER_DIR_FILE = "wineserver"


def make_template(dest: str | os.PathLike) -> Path:
    """Boots a prefix (`wineboot -i`, no display needed) into `dest`/prefix for sessions to copy,
    replacing what was there; `dest`/home is the HOME it was booted with, which its shell
    folders link to. Built beside `dest` and renamed into place."""
    dest = Path(dest).resolve()
    dest.parent.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=dest.name + ".new-", dir=dest.parent))
    try:
        (work / "home").mkdir()
        env = _wine_env(work / "prefix", work / "home", "", "C.UTF-8")
        env.pop("DISPLAY")
        boot = subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
        if boot.returncode != 0:
            raise WineError(f"wineboot -i failed ({boot.returncode}): {boot.stderr!r}")
        # The registry reaches its files when the server ends.
        subprocess.run(["wineserver", "-w"], env=env, timeout=120, check=True)
        _remove_server_dir(work / "prefix")
        (work / "prefix" / SERVER_DIR_FILE).unlink(missing_ok=True)
        _relink(work / "prefix", work / "home", dest / "home")
        if dest.exists():
            old = Path(tempfile.mkdtemp(prefix=dest.name + ".old-", dir=dest.parent))
            dest.rename(old / dest.name)
            shutil.rmtree(old, ignore_errors=True)
        work.rename(dest)
    except BaseException:
        shutil.rmtree(work, ignore_errors=True)
        raise
    return dest


def _copy_template(template: Path, prefix: Path, home: Path) -> None:
    source = template / "prefix"
    if not (source / "system.reg").is_file():
        raise WineError(f"no prefix template in {template} (make it with: winelib.py template DIR)")
    # cp keeps the symbolic links (drives, shell folders) and the times (Wine compares the
    # prefix's .update-timestamp with its own wine.inf, and an older one boots it again).
    subprocess.run(["cp", "-a", "--reflink=auto", str(source), str(prefix)], check=True)
    _relink(prefix, template / "home", home)


def _relink(prefix: Path, old_home: Path, new_home: Path) -> None:
    """Points the prefix's links into `old_home` (its shell folders) at `new_home`."""
    users = prefix / "drive_c" / "users"
    for link in users.rglob("*") if users.is_dir() else ():
        if link.is_symlink():
            target = Path(os.readlink(link))
            if target == old_home or old_home in target.parents:
                link.unlink()
                link.symlink_to(new_home / target.relative_to(old_home))


def _server_dirs(prefix: Path) -> list[Path]:
    """Where the prefix's wineserver may keep its socket: Debian's Wine in a folder of its own
    under the temp dir, named in the prefix's file `wineserver` (once the server or a program
    has made it); upstream Wine in /tmp/.wine-UID."""
    try:
        st = prefix.stat()
    except OSError:
        return []
    leaf = f"server-{st.st_dev:x}-{st.st_ino:x}"
    try:
        name = (prefix / SERVER_DIR_FILE).read_text().strip()
    except OSError:
        return [Path("/tmp") / f".wine-{os.getuid()}" / leaf]
    if not name.startswith("wine-") or "/" in name:
        return []
    return [Path(root) / name / leaf for root in dict.fromkeys((tempfile.gettempdir(), "/tmp"))]


def _remove_server_dir(prefix: Path) -> None:
    """Removes the socket folder that Debian's Wine made for this prefix's server (it leaves one
    per prefix behind otherwise). Only once the server has ended."""
    if not (prefix / SERVER_DIR_FILE).is_file():
        return
    for folder in _server_dirs(prefix):
        shutil.rmtree(folder, ignore_errors=True)
        try:
            folder.parent.rmdir()
        except OSError:
            pass

# ----------------------------------------------------------------------------------------------
# Results

@dataclass
class Result:
    """How a program run under wine ended. Wine's exit status keeps only the low 8 bits of the
    Windows exit code; launch() reports the full one."""

    returncode: int | None
    stdout: bytes
    stderr: bytes
    timed_out: bool = False

    @property
    def kv(self) -> dict[str, str]:
        return parse_kv(self.stdout)


@dataclass
class LaunchResult:
    exit_code: int            # the child's full 32-bit exit code
    child_pid: int            # its Windows process id
    result: Result            # the launch.exe run itself


@dataclass
class Copy:
    """One of several copies started together by launch_copies()."""

    pid: int                  # its Windows process id
    exit_code: int | None     # None: still running at the timeout (then it was terminated)
    boxes: int                # message boxes it showed (each answered with OK)
    box_text: bytes | None    # the first box's text


def _rect(value: str | None) -> tuple[int, int, int, int] | None:
    if not value:
        return None
    left, top, right, bottom = (int(v) for v in value.split(","))
    return left, top, right, bottom


def _num(value: str | None) -> int | None:
    return None if value is None else int(value, 0)


@dataclass
class Control:
    """A child window as the observer saw it. Rects are screen coordinates (l, t, r, b)."""

    hwnd: int
    parent: int
    cls: str
    text: bytes
    id: int
    style: int
    exstyle: int
    visible: bool
    enabled: bool
    rect: tuple[int, int, int, int]

    @classmethod
    def from_kv(cls, kv: Mapping[str, str], p: str) -> "Control":
        return cls(
            hwnd=_num(kv[p + "hwnd"]),
            parent=_num(kv.get(p + "parent", "0")),
            cls=pct_decode(kv[p + "class"]).decode("latin-1"),
            text=pct_decode(kv.get(p + "text", "")),
            id=_num(kv.get(p + "id", "0")),
            style=_num(kv.get(p + "style", "0")),
            exstyle=_num(kv.get(p + "exstyle", "0")),
            visible=kv.get(p + "visible") == "1",
            enabled=kv.get(p + "enabled") == "1",
            rect=_rect(kv.get(p + "rect")),
        )


@dataclass
class Window:
    """A top-level window as the observer saw it. Texts are the exact ANSI bytes."""

    hwnd: int
    cls: str
    title: bytes
    pid: int
    tid: int
    style: int
    exstyle: int
    visible: bool
    enabled: bool
    sysmenu: bool
    topmost: bool
    owner: int
    rect: tuple[int, int, int, int]
    # The fields below come only from wait/dump, not from list.
    foreground: bool | None = None
    client: tuple[int, int, int, int] | None = None
    client_origin: tuple[int, int] | None = None
    workarea: tuple[int, int, int, int] | None = None
    screen: tuple[int, int, int, int] | None = None
    matches: int | None = None
    children: list[Control] = field(default_factory=list)
    buttons: list[Control] = field(default_factory=list)
    message: bytes | None = None          # a message box's text
    icon: str | None = None               # error/warning/information/question/application/none/unknown
    icon_scores: dict[str, float] = field(default_factory=dict)
    raw: dict[str, str] = field(default_factory=dict, repr=False)

    @classmethod
    def from_kv(cls, kv: Mapping[str, str], p: str = "") -> "Window":
        w = cls(
            hwnd=_num(kv[p + "hwnd"]),
            cls=pct_decode(kv[p + "class"]).decode("latin-1"),
            title=pct_decode(kv.get(p + "title", "")),
            pid=_num(kv.get(p + "pid", "0")),
            tid=_num(kv.get(p + "tid", "0")),
            style=_num(kv.get(p + "style", "0")),
            exstyle=_num(kv.get(p + "exstyle", "0")),
            visible=kv.get(p + "visible") == "1",
            enabled=kv.get(p + "enabled") == "1",
            sysmenu=kv.get(p + "sysmenu") == "1",
            topmost=kv.get(p + "topmost") == "1",
            owner=_num(kv.get(p + "owner", "0")),
            rect=_rect(kv.get(p + "rect")),
            raw={k[len(p):]: v for k, v in kv.items() if k.startswith(p)},
        )
        if p:
            return w
        w.foreground = kv.get("foreground") == "1" if "foreground" in kv else None
        w.client = _rect(kv.get("client"))
        if kv.get("client_origin"):
            x, y = kv["client_origin"].split(",")
            w.client_origin = (int(x), int(y))
        w.workarea = _rect(kv.get("workarea"))
        w.screen = _rect(kv.get("screen"))
        w.matches = _num(kv.get("matches"))
        w.children = [Control.from_kv(kv, f"child.{i}.") for i in range(int(kv.get("children", 0)))]
        by_hwnd = {c.hwnd: c for c in w.children}
        w.buttons = [
            by_hwnd.get(_num(kv[f"button.{i}.hwnd"])) or Control.from_kv(kv, f"button.{i}.")
            for i in range(int(kv.get("buttons", 0)))
        ]
        w.message = pct_decode(kv["message"]) if "message" in kv else None
        w.icon = kv.get("icon")
        for item in filter(None, kv.get("icon_scores", "").split(",")):
            name, score = item.split(":")
            w.icon_scores[name] = float(score)
        return w

    @property
    def size(self) -> tuple[int, int]:
        return self.rect[2] - self.rect[0], self.rect[3] - self.rect[1]

    def texts(self, cls: str | None = None) -> list[bytes]:
        """The texts of the child windows (of one class, ignoring case, if given), in Z order."""
        return [c.text for c in self.children if cls is None or c.cls.lower() == cls.lower()]


class Background:
    """A program started with WineSession.start_background()."""

    def __init__(self, popen: subprocess.Popen, out_path: str, err_path: str, what: str):
        self._popen = popen
        self._out, self._err = out_path, err_path
        self.what = what

    @property
    def pid(self) -> int:
        """The Unix pid of the wine process (not the Windows process id)."""
        return self._popen.pid

    def poll(self) -> int | None:
        return self._popen.poll()

    @property
    def running(self) -> bool:
        return self._popen.poll() is None

    def output(self) -> tuple[bytes, bytes]:
        """What it has printed so far."""
        return Path(self._out).read_bytes(), Path(self._err).read_bytes()

    def wait(self, timeout: float = 60.0, kill_on_timeout: bool = True) -> Result:
        """Waits for it to end; on timeout kills it (unless told not to) and raises WineTimeout."""
        try:
            rc = self._popen.wait(timeout)
        except subprocess.TimeoutExpired:
            if kill_on_timeout:
                self.kill()
            out, err = self.output()
            raise WineTimeout(
                f"{self.what} still running after {timeout}s\nstdout: {out!r}\nstderr: {err!r}"
            ) from None
        out, err = self.output()
        return Result(rc, out, err)

    def kill(self) -> None:
        if self._popen.poll() is None:
            _kill_group(self._popen)


def _kill_group(popen: subprocess.Popen) -> None:
    try:
        os.killpg(popen.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        popen.wait(10)
    except subprocess.TimeoutExpired:
        pass


def _die_with_parent() -> None:
    """In a child before exec: get SIGTERM when the test process dies, however it dies."""
    try:
        import ctypes

        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:
        pass


# ----------------------------------------------------------------------------------------------
# The session

class WineSession:
    """An isolated Wine prefix on a display, with helpers to run and watch programs in it.

    display: None starts a private Xvfb (screen WxHxDEPTH); "env" uses $DISPLAY; any other value
    (":1") is used as it is. $WINE_HARNESS_DISPLAY, when set, takes the place of None, so a person
    can watch a run on a real screen.
    keep: leave the directory (prefix, reports, screenshots) in place after close().
    wine_decorations: make windows unmanaged (X11 Driver Managed=N, Decorated=N), so that on a
    display without a window manager (Xvfb) Wine draws captions and frames as Windows would and
    closing a window does not wait for a window manager.
    locale: LC_ALL and LANG of every process; Wine takes the ANSI code page from it (C.UTF-8:
    1252, ja_JP.UTF-8: 932) and converts file names through it, so it must be generated.
    template: a folder made by make_template(), copied as the prefix in place of `wineboot -i`
    (which costs each session seconds of CPU); None takes $WINE_HARNESS_TEMPLATE, "" boots.
    """

    def __init__(
        self,
        programs_dir: str | os.PathLike | None = None,
        display: str | None = None,
        screen: str = "1024x768x24",
        keep: bool = False,
        base_dir: str | os.PathLike | None = None,
        wine_decorations: bool = True,
        locale: str = "C.UTF-8",
        template: str | os.PathLike | None = None,
        server_log: str | os.PathLike | None = None,
    ):
        self.programs_dir = find_programs(programs_dir)
        # Where the wineserver writes its request trace (-d1): what each call reached the server
        # as, access lists included. None: no trace.
        self.server_log = os.fspath(server_log) if server_log is not None else None
        self.template = os.fspath(template) if template is not None else os.environ.get(TEMPLATE_ENV, "")
        self._display_choice = display if display is not None else os.environ.get("WINE_HARNESS_DISPLAY")
        self.screen = screen
        self.keep = keep
        self._base_dir = base_dir
        self._wine_decorations = wine_decorations
        self.locale = locale
        self.root: Path | None = None
        self.prefix: Path | None = None
        self.workdir: Path | None = None
        self.display: str | None = None
        self.env: dict[str, str] = {}
        self._xvfb: subprocess.Popen | None = None
        self._wineserver: subprocess.Popen | None = None
        self._background: list[Background] = []
        self._counter = 0
        self._closed = False
        self._started = False
        self._lock = threading.Lock()

    # -- lifecycle ------------------------------------------------------------------------------

    def __enter__(self) -> "WineSession":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.close()

    def start(self) -> "WineSession":
        """Creates the prefix (about 10 s: wineboot), the display and a wineserver."""
        if self._started:
            return self
        missing = missing_tools()
        if missing:
            raise WineError("missing tools: " + ", ".join(missing))
        if self.locale != "C.UTF-8" and not locale_available(self.locale):
            raise WineError(f"locale {self.locale} is not generated (scripts/setup.sh does that)")
        self._started = True
        atexit.register(self.close)
        _close_on_sigterm()
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def _start(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="wine-harness-", dir=self._base_dir))
        self.prefix = self.root / "prefix"
        self.workdir = self.root / "work"
        home = self.root / "home"
        self.workdir.mkdir()
        home.mkdir()

        if self._display_choice is None:
            self.display = self._start_xvfb()
        elif self._display_choice == "env":
            self.display = os.environ.get("DISPLAY") or ""
            if not self.display:
                raise WineError('display="env" but DISPLAY is not set')
        else:
            self.display = self._display_choice

        self.env = env = _wine_env(self.prefix, home, self.display, self.locale)

        if self.template:
            _copy_template(Path(self.template), self.prefix, home)
        else:
            self.prefix.mkdir()
        # Our own wineserver, in the foreground so close() holds its pid, and persistent so each
        # `wine` does not start a new one (with its services). Its 30 s linger also ends it if the
        # test process is killed without running close().
        trace = open(self.server_log, "wb") if self.server_log else None
        try:
            self._wineserver = subprocess.Popen(
                ["wineserver", "-f", "-p30", *(["-d1"] if trace else [])], env=env,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=trace or subprocess.DEVNULL, start_new_session=True,
                preexec_fn=_die_with_parent,
            )
        finally:
            if trace:
                trace.close()
        self._wait_for_server()
        if not self.template:
            boot = self.run_wine(["wineboot", "-i"], timeout=180, direct=True)
            if boot.returncode != 0:
                raise WineError(f"wineboot -i failed ({boot.returncode}): {boot.stderr!r}")
        self._link_wine_fonts()
        if self._wine_decorations:
            # Xvfb has no window manager. Unmanaged windows get their caption and frame drawn by
            # Wine, as on Windows, and hiding one does not wait 2 s for a window manager's answer
            # ("wait_for_withdrawn_state ... timed out") each time a window goes away.
            self.import_registry({"HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver":
                                  {"Managed": "N", "Decorated": "N"}})
        # Wine stops its services and desktop process once no program of the session runs, and
        # a persistent wineserver does not start them again: the next program that needs them
        # waits 10 s for RpcSs. A program that lives as long as the session prevents that; it
        # looks at the windows once, so that it holds the desktop too.
        keeper_report = self.path("keeper-report.txt")
        self.start_background(
            self.program("reporter.exe"),
            env={"REPORT_FILE": self.to_windows(keeper_report), "REPORT_HOLD_MS": str(0xFFFFFFFF)})
        read_report(keeper_report, timeout=60)
        # This proves the programs run at all.
        probe = self.observe("list", check=False)
        if "windows" not in probe.kv:
            raise WineError(f"observer.exe does not run: {probe!r}")

    def _wait_for_server(self, timeout: float = 60.0) -> None:
        """Waits until the wineserver listens. A program started before that makes its own socket
        folder, or (Debian's Wine) reads the folder's name before the server has made it and
        ends at once: `chdir to /tmp/wine-XXXXXX/server-...: No such file or directory`."""
        deadline = time.monotonic() + timeout
        while not any((d / "socket").exists() for d in _server_dirs(self.prefix)):
            if self._wineserver.poll() is not None:
                raise WineError(f"wineserver ended at once ({self._wineserver.returncode})")
            if time.monotonic() > deadline:
                raise WineTimeout(f"wineserver not listening after {timeout} s")
            time.sleep(0.01)

    def _link_wine_fonts(self) -> None:
        """Links Wine's own fonts (Marlett for the caption buttons, Tahoma, MS Sans Serif, ...)
        into the prefix's Fonts folder, where Debian's Wine 8 finds them. Its other place, the
        data directory's fonts folder, it names with a mixed separator (`Z:\\usr\\share\\wine\\
        ../fonts`, which never resolves; fonts-wine installs into /usr/share/wine/fonts), so
        without this the caption buttons' glyphs come from DejaVu Sans as the letters 0, 1, r."""
        source = wine_fonts_dir()
        if source is None:
            return
        fonts = self.prefix / "drive_c" / "windows" / "Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        present = {p.name.lower() for p in fonts.iterdir()}
        for font in sorted(source.iterdir()):
            if font.is_file() and font.name.lower() not in present:
                (fonts / font.name).symlink_to(font)

    def _start_xvfb(self) -> str:
        read_fd, write_fd = os.pipe()
        try:
            with open(self.root / "xvfb.log", "wb") as log:
                self._xvfb = subprocess.Popen(
                    ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten",
                     "tcp", "-noreset"],
                    pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=log, start_new_session=True, preexec_fn=_die_with_parent,
                )
        finally:
            os.close(write_fd)
        # Xvfb picks a free display itself and writes its number once it accepts connections.
        data = b""
        deadline = time.monotonic() + 30
        import select

        with os.fdopen(read_fd, "rb", buffering=0) as r:
            while not data.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or self._xvfb.poll() is not None:
                    raise WineError(
                        "Xvfb did not start: " + (self.root / "xvfb.log").read_text(errors="replace"))
                if select.select([r], [], [], left)[0]:
                    chunk = r.read(64)
                    if not chunk:
                        continue
                    data += chunk
        return ":" + data.decode().strip()

    def close(self) -> None:
        """Stops everything the session started and removes its directory. Safe to call twice."""
        with self._lock:
            if self._closed or not self._started:
                return
            self._closed = True
        for bg in self._background:
            try:
                bg.kill()
            except Exception:
                pass
        if self.prefix is not None and self._wineserver is not None:
            try:
                subprocess.run(["wineserver", "-k"], env=self.env, timeout=20,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except Exception:
                pass
            try:
                self._wineserver.wait(20)
            except subprocess.TimeoutExpired:
                _kill_group(self._wineserver)
        if self._xvfb is not None:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(10)
            except subprocess.TimeoutExpired:
                _kill_group(self._xvfb)
        if self.prefix is not None:
            _remove_server_dir(self.prefix)
        if self.root is not None and not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # -- paths ----------------------------------------------------------------------------------

    def to_windows(self, path: str | os.PathLike) -> str:
        return unix_to_windows(path)

    def to_unix(self, path: str) -> str:
        return windows_to_unix(path, self.prefix)

    def program(self, name: str) -> str:
        """Unix path of a harness program, e.g. program("reporter.exe")."""
        return str(self.programs_dir / name)

    def program_win(self, name: str) -> str:
        return self.to_windows(self.program(name))

    def mkdtemp(self, prefix: str = "tmp-") -> str:
        """A fresh directory inside the session (a Unix path; to_windows() for Windows)."""
        return tempfile.mkdtemp(prefix=prefix, dir=self.workdir)

    def path(self, name: str) -> str:
        """A fresh file name inside the session, not yet created."""
        self._counter += 1
        return str(self.workdir / f"{self._counter:03d}-{name}")

    # -- running --------------------------------------------------------------------------------

    def _command(self, exe: str | os.PathLike, args: Sequence[str], direct: bool) -> list[str]:
        # `direct`: exe is a Wine tool name (wineboot) run by itself, not a program for `wine`.
        return [os.fspath(exe), *args] if direct else ["wine", os.fspath(exe), *args]

    def _env(self, extra: Mapping[str, str] | None) -> dict[str, str]:
        env = dict(self.env)
        if extra:
            env.update(extra)
        return env

    def run_wine(
        self,
        argv: Sequence[str],
        timeout: float = 60.0,
        env: Mapping[str, str] | None = None,
        cwd: str | None = None,
        direct: bool = False,
    ) -> Result:
        """Runs `wine argv[0] argv[1:]` (or argv itself if direct) and waits, at most `timeout`
        s; then its process group is killed and the Result says timed_out. Output goes through
        files, not pipes: a wine process may leave daemons holding its pipes open."""
        cmd = self._command(argv[0], list(argv[1:]), direct)
        out_path, err_path = self.path("stdout"), self.path("stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            p = subprocess.Popen(cmd, env=self._env(env), cwd=cwd or str(self.workdir),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 start_new_session=True)
            timed_out = False
            try:
                rc = p.wait(timeout)
            except subprocess.TimeoutExpired:
                _kill_group(p)
                rc, timed_out = None, True
        return Result(rc, Path(out_path).read_bytes(), Path(err_path).read_bytes(), timed_out)

    def run(self, exe: str | os.PathLike, *args: str, timeout: float = 60.0,
            env: Mapping[str, str] | None = None, cwd: str | None = None) -> Result:
        """Runs a Windows program (a Unix or Windows path) under wine and waits for it."""
        return self.run_wine([os.fspath(exe), *args], timeout=timeout, env=env, cwd=cwd)

    def start_background(self, exe: str | os.PathLike, *args: str,
                         env: Mapping[str, str] | None = None, cwd: str | None = None) -> Background:
        """Starts a Windows program under wine and returns at once (see Background)."""
        cmd = self._command(exe, list(args), False)
        out_path, err_path = self.path("stdout"), self.path("stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            p = subprocess.Popen(cmd, env=self._env(env), cwd=cwd or str(self.workdir),
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 start_new_session=True)
        bg = Background(p, out_path, err_path, " ".join(cmd))
        self._background.append(bg)
        return bg

    def import_registry(self, keys: Mapping[str, Mapping[str, str]]) -> None:
        """Writes string values (key -> name -> value, with no quote or backslash in names and
        values) into the prefix's registry, all in one `reg import`."""
        text = "REGEDIT4\r\n" + "".join(
            f"\r\n[{key}]\r\n" + "".join(f'"{name}"="{v}"\r\n' for name, v in values.items())
            for key, values in keys.items())
        settings = self.path("settings.reg")
        Path(settings).write_text(text, encoding="ascii")
        r = self.run_wine(["reg", "import", self.to_windows(settings)], timeout=60)
        if r.returncode != 0:
            raise WineError(f"reg import failed: {r.stdout!r} {r.stderr!r}")

    # -- launch.exe -----------------------------------------------------------------------------

    def launch_args(
        self,
        program: str,
        cmdline: bytes | None,
        tmp: str | None = None,
        show: int | None = None,
        cwd: str | None = None,
        env: Mapping[str, str] | None = None,
        unset: Iterable[str] = (),
        window_title: str | None = None,
        child_timeout_ms: int | None = None,
        copies: int | None = None,
        wide: bool = False,
    ) -> list[str]:
        """The launch.exe argument list for these settings (Windows paths: program, tmp, cwd).

        cmdline: the child's exact command line, or None for a NULL lpCommandLine.
        env: set in launch.exe's environment, which the child inherits; unset: removed from it.
        wide: program, tmp and cwd may hold any character (cmdline is then UTF-8): TMP/TEMP are
        set and the child started through the wide calls, which the ANSI code page cannot bar.
        """
        args = [self.program("launch.exe")]
        if wide:
            args.append("--wide")
            program, tmp, cwd = (None if p is None else pct_encode(p.encode("utf-8"))
                                 for p in (program, tmp, cwd))
        if cmdline is None:
            args.append("--no-cmdline")
        else:
            if b"\0" in cmdline:
                raise ValueError("a command line cannot hold a NUL byte")
            file = self.path("cmdline.bin")
            Path(file).write_bytes(cmdline)
            args += ["--cmdline-file", self.to_windows(file)]
        if tmp is not None:
            args += ["--tmp", tmp]
        if show is not None:
            args += ["--show", str(show)]
        if cwd is not None:
            args += ["--cwd", cwd]
        for k, v in (env or {}).items():
            args += ["--env", f"{k}={v}"]
        for k in unset:
            args += ["--unset", k]
        if window_title is not None:
            args += ["--window", window_title]
        if child_timeout_ms is not None:
            args += ["--timeout", str(child_timeout_ms)]
        if copies is not None:
            args += ["--copies", str(copies)]
        args.append(program)
        return args

    def launch(self, program: str, cmdline: bytes | None, timeout: float = 60.0,
               **settings) -> LaunchResult:
        """Runs `program` (a Windows path) through launch.exe with an exact command line and waits.
        Settings are those of launch_args(). Raises WineError if launch.exe could not start it,
        WineTimeout if it ran past `timeout` s."""
        args = self.launch_args(program, cmdline, **settings)
        r = self.run_wine(args, timeout=timeout)
        return self._launch_result(r, program)

    def launch_copies(self, program: str, cmdline: bytes | None, copies: int,
                      timeout: float = 300.0, wine_env: Mapping[str, str] | None = None,
                      **settings) -> list[Copy]:
        """Starts `copies` copies of `program` at one instant (all created suspended, then resumed
        back to back), answers every message box they show with OK, and waits for all of them.
        Settings are those of launch_args() (child_timeout_ms bounds the whole); `wine_env` goes
        into the Unix environment of Wine's processes, for what Wine itself reads there when a
        process starts (WINEDLLOVERRIDES: a variable set on the Windows side does not reach it).
        Raises WineError if not all could be started."""
        args = self.launch_args(program, cmdline, copies=copies, **settings)
        r = self.run_wine(args, timeout=timeout, env=wine_env)
        kv = r.kv
        if r.timed_out or int(kv.get("copies", "0")) != copies:
            raise WineError(f"launch of {copies} copies of {program} failed ({r.returncode}): "
                            f"{r.stdout[-2000:]!r} {r.stderr[-2000:]!r}")
        return [
            Copy(pid=int(kv[f"copy.{i}.pid"]),
                 exit_code=int(kv[f"copy.{i}.exit_code"]) if f"copy.{i}.exit_code" in kv else None,
                 boxes=int(kv[f"copy.{i}.boxes"]),
                 box_text=pct_decode(kv[f"copy.{i}.box_text"]) if f"copy.{i}.box_text" in kv else None)
            for i in range(copies)
        ]

    def launch_answering(self, program: str, cmdline: bytes | None, timeout: float = 120.0,
                         **settings) -> Copy:
        """launch() that answers any message box the program shows with OK, and says how many
        there were and what the first one said, instead of waiting for a test to answer it."""
        return self.launch_copies(program, cmdline, 1, timeout=timeout, **settings)[0]

    def start_launch(self, program: str, cmdline: bytes | None, **settings) -> Background:
        """launch() in the background; finish with launch_result(bg.wait())."""
        args = self.launch_args(program, cmdline, **settings)
        return self.start_background(*args)

    def launch_result(self, r: Result, program: str = "") -> LaunchResult:
        return self._launch_result(r, program)

    @staticmethod
    def _launch_result(r: Result, program: str) -> LaunchResult:
        kv = r.kv
        if r.timed_out:
            raise WineTimeout(f"launch of {program} timed out; stdout {r.stdout!r}")
        if "exit_code" not in kv:
            raise WineError(f"launch of {program} failed ({r.returncode}): {r.stdout!r} {r.stderr!r}")
        return LaunchResult(int(kv["exit_code"]), int(kv.get("child_pid", "0")), r)

    # -- observer.exe ---------------------------------------------------------------------------

    def observe(self, command: str, *args: str, timeout: float = 30.0, check: bool = True) -> Result:
        """Runs observer.exe COMMAND ARGS. With check, a usage error or failure raises."""
        r = self.run_wine([self.program("observer.exe"), command, *args], timeout=timeout + 30)
        if r.timed_out or (check and r.returncode not in (0, 1)):
            raise WineError(f"observer {command} {args} failed ({r.returncode}): {r.stdout!r} {r.stderr!r}")
        return r

    @staticmethod
    def _selector(title: bytes | str | None, cls: str | None, pid: int | None, hwnd: int | None,
                  include_hidden: bool) -> list[str]:
        args: list[str] = []
        if title is not None:
            args += ["--title", pct_encode(title.encode("latin-1") if isinstance(title, str) else title)]
        if cls is not None:
            args += ["--class", pct_encode(cls.encode("latin-1"))]
        if pid is not None:
            args += ["--pid", str(pid)]
        if hwnd is not None:
            args += ["--hwnd", hex(hwnd)]
        if include_hidden:
            args.append("--include-hidden")
        if not args or args == ["--include-hidden"]:
            raise ValueError("give at least one of title, cls, pid, hwnd")
        return args

    def windows(self, include_hidden: bool = False) -> list[Window]:
        """All top-level windows, in Z order (visible ones only unless include_hidden)."""
        kv = self.observe("list", *(["--include-hidden"] if include_hidden else [])).kv
        return [Window.from_kv(kv, f"window.{i}.") for i in range(int(kv.get("windows", 0)))]

    def wait_window(self, title: bytes | str | None = None, cls: str | None = None,
                    pid: int | None = None, hwnd: int | None = None, include_hidden: bool = False,
                    timeout: float = 15.0) -> Window:
        """Waits for a top-level window to match and returns its full dump; raises WineTimeout.
        title: exact (str is taken as latin-1 bytes); cls: exact, ignoring case."""
        sel = self._selector(title, cls, pid, hwnd, include_hidden)
        r = self.observe("wait", *sel, "--timeout", str(int(timeout * 1000)), timeout=timeout)
        if r.returncode != 0:
            raise WineTimeout(f"no window {sel} within {timeout}s; there are: {self._describe()}")
        return Window.from_kv(r.kv)

    def find_window(self, title: bytes | str | None = None, cls: str | None = None,
                    pid: int | None = None, hwnd: int | None = None,
                    include_hidden: bool = False) -> Window | None:
        """The matching window's full dump now, or None."""
        sel = self._selector(title, cls, pid, hwnd, include_hidden)
        r = self.observe("dump", *sel)
        return Window.from_kv(r.kv) if r.returncode == 0 else None

    def wait_gone(self, title: bytes | str | None = None, cls: str | None = None,
                  pid: int | None = None, hwnd: int | None = None, include_hidden: bool = False,
                  timeout: float = 15.0) -> bool:
        """Waits until no window matches; True if that happened within `timeout` s."""
        sel = self._selector(title, cls, pid, hwnd, include_hidden)
        r = self.observe("gone", *sel, "--timeout", str(int(timeout * 1000)), timeout=timeout)
        return r.returncode == 0

    def close_window(self, title: bytes | str | None = None, cls: str | None = None,
                     pid: int | None = None, hwnd: int | None = None, timeout: float = 15.0) -> int:
        """Posts WM_CLOSE to the matching window (waiting for it first); returns its handle."""
        sel = self._selector(title, cls, pid, hwnd, False)
        r = self.observe("close", *sel, "--timeout", str(int(timeout * 1000)), timeout=timeout)
        if r.returncode != 0:
            raise WineTimeout(f"nothing to close: {sel}; there are: {self._describe()}")
        return int(r.kv["hwnd"], 0)

    def press(self, button_id: int, title: bytes | str | None = None, cls: str | None = None,
              pid: int | None = None, hwnd: int | None = None, timeout: float = 15.0) -> None:
        """Clicks (BM_CLICK) the button with this id in the matching window."""
        sel = self._selector(title, cls, pid, hwnd, False)
        r = self.observe("press", *sel, "--id", str(button_id), "--timeout", str(int(timeout * 1000)),
                         timeout=timeout)
        if r.returncode != 0:
            raise WineError(f"could not press {button_id} in {sel}: {r.stdout!r}")

    def press_ok(self, title: bytes | str | None = None, cls: str | None = "#32770",
                 pid: int | None = None, hwnd: int | None = None, timeout: float = 15.0) -> None:
        """Presses OK in a message box (by default: any #32770) and waits until it has gone."""
        sel = self._selector(title, cls, pid, hwnd, False)
        r = self.observe("press-ok", *sel, "--timeout", str(int(timeout * 1000)), timeout=timeout)
        if r.returncode != 0:
            raise WineTimeout(f"OK not pressed, or the box stayed: {sel}: {r.stdout!r}")

    def _describe(self) -> str:
        try:
            return "; ".join(f"{w.cls!r} {w.title!r}" for w in self.windows()) or "none"
        except Exception as e:  # only for an error message
            return f"(could not list: {e})"

    # -- screen ---------------------------------------------------------------------------------

    def screenshot(self, path: str | os.PathLike | None = None) -> str:
        """A PNG of the whole display; returns its path (in the session unless given)."""
        path = os.fspath(path) if path is not None else self.path("screen.png")
        r = subprocess.run(["import", "-display", self.display, "-window", "root", path],
                           env=self.env, capture_output=True, timeout=60)
        if r.returncode != 0 or not os.path.exists(path):
            raise WineError(f"screenshot failed: {r.stderr!r}")
        return path


_sigterm_installed = False


def _close_on_sigterm() -> None:
    """Makes SIGTERM (as from a test runner's timeout) unwind normally, so close() runs."""
    global _sigterm_installed
    if _sigterm_installed or threading.current_thread() is not threading.main_thread():
        return
    if signal.getsignal(signal.SIGTERM) is signal.SIG_DFL:
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    _sigterm_installed = True


def test_classes(script: str | os.PathLike) -> list[str]:
    """The names of the test classes that `script` (a unittest file) runs, in its order."""
    import importlib.util
    import unittest

    script = Path(script).resolve()
    sys.path.insert(0, str(script.parent))
    spec = importlib.util.spec_from_file_location(script.stem, script)
    module = importlib.util.module_from_spec(spec)
    sys.modules[script.stem] = module
    spec.loader.exec_module(module)
    names: list[str] = []

    def walk(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            elif type(test).__name__ not in names:
                names.append(type(test).__name__)

    walk(unittest.defaultTestLoader.loadTestsFromModule(module))
    return names


USAGE = """usage: winelib.py template DIR    boot a prefix into DIR for sessions to copy
       winelib.py classes FILE    list the test classes of a test file (one CTest test each)"""

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("template", "classes"):
        sys.exit(USAGE)
    if sys.argv[1] == "classes":
        print(";".join(test_classes(sys.argv[2])))
        sys.exit(0)
    missing = missing_tools()
    if missing:
        print("SKIP: not installed: " + ", ".join(missing))
        sys.exit(77)
    print(make_template(sys.argv[2]))
