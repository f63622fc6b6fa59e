#!/usr/bin/env python3
"""Runs the demo setup executable under Wine the way a user would start it, and saves screenshots.

On a real display ($DISPLAY set) the wizard stays until you press its Close button; on the virtual
display that is used otherwise, the script presses it.

usage: run_demo.py SETUP.exe TARGET_BUILD_DIR OUT_DIR
"""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "wine"))
import winelib  # noqa: E402

WIZARD_TITLE = "Quorvane 1.1.2 Setup Wizard (demo)"
CLOSE_BUTTON = 100


def main():
    setup, target, out = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    out.mkdir(parents=True, exist_ok=True)
    on_screen = bool(os.environ.get("DISPLAY"))
    with winelib.WineSession(programs_dir=Path(target) / "tests/wine/programs",
                             display="env" if on_screen else None) as s:
        tmp = s.mkdtemp("temp-")
        command_line = b'"' + s.to_windows(setup).encode() + b'" /demo "an argument with spaces"'
        run = s.start_launch(s.to_windows(setup), command_line, tmp=s.to_windows(tmp))
        wizard = s.wait_window(title=WIZARD_TITLE, timeout=60)
        shot = s.screenshot(out / "demo-wizard.png")
        print("the wizard shows:")
        for text in wizard.texts("static"):
            print("   ", text.decode("latin-1"))
        print("workspace while it runs:", ", ".join(os.listdir(tmp)))
        if on_screen:
            print("press Close in the wizard to finish")
        else:
            s.press(CLOSE_BUTTON, title=WIZARD_TITLE)
        code = s.launch_result(run.wait(timeout=3600 if on_screen else 60)).exit_code
        left = os.listdir(tmp)
        print(f"setup exited with {code}; left in the temporary folder: {left or 'nothing'}")
        print("screenshot:", shot)
        return 0 if code == 0 and not left else 1


if __name__ == "__main__":
    sys.exit(main())
