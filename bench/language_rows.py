"""Which translation each user sees, for setups that two stubpacks make from the same texts:

    python3 bench/language_rows.py BEFORE_STUBPACK AFTER_STUBPACK OUTDIR LOCALE...

Each setup carries English texts and the translations of one row (de-DE, de, 7, fr-FR, fr, es-ES,
es, zh-CN with zh-TW, zh-Hans with zh-Hant, ja-JP, ja), each text marked with its tag, around a
damaged payload, packed into this tree's template (build/target/stub.exe): the language is
Windows' choice among the resources, not the stub's, so only the packers' language IDs differ.
For each LOCALE (a glibc locale such as de_AT.UTF-8; with LOCPATH set, locales compiled there by
localedef count too) one Wine session runs every setup and prints the corrupt box's text (the
stub's LoadStringA) and the progress window's title (faceread show: the stub's dialog). A row
that a packer refuses is printed with its message.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "tests" / "wine"))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_face import write_texts  # noqa: E402

ROWS = {"de-DE": ["de-DE"], "de": ["de"], "7": ["7"], "fr-FR": ["fr-FR"], "fr": ["fr"],
        "es-ES": ["es-ES"], "es": ["es"], "zh-CN+zh-TW": ["zh-CN", "zh-TW"],
        "zh-Hans+zh-Hant": ["zh-Hans", "zh-Hant"], "ja-JP": ["ja-JP"], "ja": ["ja"]}


def pack(packer: str, folder: Path, tags: list[str], damaged: Path) -> str:
    """The setup's path, or why the packer refused it."""
    folder.mkdir(parents=True, exist_ok=True)
    setup = folder / "Setup.exe"
    args = [packer, "-q", "-o", str(setup), "--stub", str(root / "build/target/stub.exe"),
            "--resource", str(damaged), "--texts",
            write_texts(folder / "en.texts", {"caption": "Acme Setup", "corrupt": "[en] corrupt",
                                              "progress-title": "[en] preparing"})]
    for tag in tags:
        args += ["--texts", write_texts(folder / f"{tag}.texts",
                                        {"language": tag, "corrupt": f"[{tag}] corrupt",
                                         "progress-title": f"[{tag}] preparing"})]
    done = subprocess.run(args, capture_output=True, text=True)
    return str(setup) if done.returncode == 0 else f"refused ({done.returncode}): {done.stderr.strip()}"


def main(argv: list[str]) -> int:
    if len(argv) < 4:
        sys.exit(__doc__)
    before, after, out, locales = argv[0], argv[1], Path(argv[2]), argv[3:]
    out.mkdir(parents=True, exist_ok=True)
    if os.environ.get("LOCPATH"):
        locpath = os.environ["LOCPATH"]
        winelib.locale_available = lambda name: os.path.isdir(os.path.join(locpath, name))
    damaged = out / "damaged.payload"
    damaged.write_bytes(e2e_stub.DAMAGED_PAYLOAD)
    setups = {(label, row): pack(packer, out / f"{label}-{row}", tags, damaged)
              for label, packer in (("before", before), ("after", after))
              for row, tags in ROWS.items()}
    for (label, row), setup in setups.items():
        if not setup.endswith(".exe"):
            print(f"{label} | {row} | {setup}", flush=True)
    programs = root / "build/target/tests/wine/programs"
    for locale in locales:
        with winelib.WineSession(programs_dir=programs, locale=locale) as session:
            tmp = session.to_windows(session.mkdtemp("temp-"))
            for (label, row), setup in setups.items():
                if not setup.endswith(".exe"):
                    continue
                win = session.to_windows(setup)
                box = session.launch_answering(win, b'"' + win.encode() + b'" x', tmp=tmp)
                shown = session.run(session.program("faceread.exe"), "show", win, "0")
                title = winelib.pct_decode(shown.kv.get("title", "")).decode()
                print(f"{locale} | {label} | {row} | box {box.box_text.decode()!r} | "
                      f"window {title!r}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
