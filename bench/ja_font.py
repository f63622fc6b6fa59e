"""The Japanese progress window that two stubpacks make from the same texts, under ja_JP: its
font, the characters the font has no glyph for, and a screenshot of each:

    python3 bench/ja_font.py BEFORE_STUBPACK AFTER_STUBPACK OUTDIR

Both setups carry the same ja-JP texts around a damaged payload in this tree's template
(build/target/stub.exe); faceread shows the setup's own dialog as the stub does and reports its
font and missing glyphs; OUTDIR/ja-before.png and ja-after.png are the screenshots.
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "tests" / "wine"))
import e2e_stub  # noqa: E402
import winelib  # noqa: E402
from e2e_face import JAPANESE, write_texts  # noqa: E402

JA = {**JAPANESE, "language": "ja-JP"}


def main(argv: list[str]) -> int:
    if len(argv) != 3:
        sys.exit(__doc__)
    before, after, out = argv[0], argv[1], Path(argv[2])
    out.mkdir(parents=True, exist_ok=True)
    damaged, texts = out / "damaged.payload", out / "ja.texts"
    damaged.write_bytes(e2e_stub.DAMAGED_PAYLOAD)
    write_texts(texts, JA)
    programs = root / "build/target/tests/wine/programs"
    with winelib.WineSession(programs_dir=programs, locale="ja_JP.UTF-8") as session:
        for label, packer in (("before", before), ("after", after)):
            setup = out / f"ja-{label}.exe"
            subprocess.run([packer, "-q", "-o", str(setup), "--stub",
                            str(root / "build/target/stub.exe"), "--resource", str(damaged),
                            "--texts", str(texts)], check=True)
            shown = session.start_background(session.program("faceread.exe"), "show",
                                             session.to_windows(str(setup)), "3000")
            session.wait_window(title=JA["progress-title"].encode("cp932"), timeout=30)
            shot = session.screenshot(str(out / f"ja-{label}.png"))
            got = {k: winelib.pct_decode(v).decode() for k, v in shown.wait(timeout=60).kv.items()}
            print(f"{label}: font {got.get('font')!r}, characters without a glyph "
                  f"{got.get('missing_glyphs')}, screenshot {shot}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
