"""Where a setup's run spends its time, step by step, from Wine's relay trace of the run's own
calls: nothing is added to the stub, so this is the shipped template as it runs.

With WINEDEBUG=+timestamp,+relay and the prefix's RelayInclude set to the calls below, Wine logs
each of them as it is made and as it returns, on a millisecond clock. The steps of a run are the
spans between those moments on the stub's own thread (calls returning into its .text), from
launch.exe's CreateProcessA to the return of its wait: start-up (until the stub's first call), the
progress window, LoadPayload (from its resource lookup to the next call, for the temporary path),
the workspace and the file's name, the file's creation, its write, its close (and, where the tree
holds and checks the written file, that), the launch, the wait for the wizard, the file's deletion,
the directory's, the release of the payload (the last LocalFree) and the process's end. Only the
included calls are traced, a few dozen lines a run. liblzma's own frees are among the LocalFree
calls; they fall inside LoadPayload's span, where they belong.
"""

from __future__ import annotations

import re
import statistics

RELAY_INCLUDE = ";".join([
    "KERNEL32.GetCommandLineA", "USER32.CreateDialogParamA", "KERNEL32.FindResourceA",
    "KERNEL32.FindResourceExA", "KERNEL32.GetTempPathA", "KERNEL32.CreateFileA",
    "KERNEL32.WriteFile", "USER32.DestroyWindow", "KERNEL32.CreateProcessA",
    "KERNEL32.WaitForSingleObject", "KERNEL32.DeleteFileA", "KERNEL32.RemoveDirectoryA",
    "KERNEL32.LocalFree", "KERNEL32.ExitProcess", "USER32.MsgWaitForMultipleObjects",
])

WINEDEBUG = "+timestamp,+relay"

_LINE = re.compile(r"^(\d+)\.(\d{3}):([0-9a-f]+):(Call|Ret ) [A-Za-z0-9_]+\.([A-Za-z0-9_]+)"
                   r"\((.*)\)(?: retval=[0-9a-f]+)? ret=([0-9a-f]{8})$")


def _events(log: str) -> list[tuple[int, str, str, str, str, int]]:
    """(ms, thread, "Call" or "Ret", function, arguments, return address) for each relay line."""
    out = []
    for line in log.splitlines():
        m = _LINE.match(line)
        if m:
            sec, ms, tid, kind, name, args, ret = m.groups()
            out.append((int(sec) * 1000 + int(ms), tid, kind.strip(), name, args, int(ret, 16)))
    return out


def steps(log: str, text_low: int, text_high: int, setup_name: str) -> list[tuple[str, int]]:
    """The run's steps in order, (name, ms), from the relay log of launch.exe starting the setup
    named `setup_name`; empty when the log lacks the stub's run."""
    events = _events(log)
    start = next((i for i, e in enumerate(events) if e[2] == "Call" and e[3] == "CreateProcessA"
                  and setup_name.lower() in e[4].lower()), None)
    first = next((i for i, e in enumerate(events) if e[2] == "Call" and e[3] == "GetCommandLineA"
                  and text_low <= e[5] < text_high), None)
    if start is None or first is None:
        return []
    # The stub's own calls: on its first thread, returning into its code.
    ours = [i for i, e in enumerate(events)
            if e[1] == events[first][1] and text_low <= e[5] < text_high]

    def at(name, after, kind="Call", last=False, before=None):
        found = [i for i in ours if i > after and events[i][3] == name and events[i][2] == kind
                 and (before is None or i < before)]
        return (found[-1] if last else found[0]) if found else None

    exit_call = at("ExitProcess", first)
    waited = next((i for i in range(exit_call or 0, len(events))
                   if exit_call is not None and events[i][1] == events[start][1]
                   and events[i][2] == "Ret" and events[i][3] == "MsgWaitForMultipleObjects"), None)
    if exit_call is None or waited is None:
        return []

    # Each mark begins the step named beside it, which lasts until the next mark. A call that a
    # tree does not make leaves its span to the step before.
    marks = [("start-up", start), ("progress window", first)]

    def mark(name, index):
        marks.append((name, index))
        return index if index is not None else marks[-2][1]

    after = mark("LoadPayload", at("FindResourceExA", first) or at("FindResourceA", first))
    after = mark("workspace and file name", at("GetTempPathA", after))
    # A tree that holds its workspace opens it with CreateFileA too, before the file's name is
    # formed: the file's creation is the last CreateFileA before the write.
    write = at("WriteFile", after)
    after = mark("CreateFileA", at("CreateFileA", after, last=write is not None, before=write))
    after = mark("WriteFile", write)
    after = mark("CloseHandle", at("WriteFile", after, kind="Ret"))
    destroy = at("DestroyWindow", after)
    held = at("CreateFileA", after)  # a tree that holds and checks the file opens it again
    if held is not None and destroy is not None and held < destroy:
        mark("the file held and checked", held)
    after = mark("DestroyWindow", destroy)
    after = mark("CreateProcessA", at("CreateProcessA", after))
    after = mark("the wizard's run (the wait)", at("WaitForSingleObject", after))
    after = mark("the file's deletion", at("WaitForSingleObject", after, kind="Ret"))
    after = mark("RemoveDirectoryA", at("RemoveDirectoryA", after))
    mark("release (the last LocalFree)", at("LocalFree", after, last=True))
    marks.extend([("process end", exit_call), ("", waited)])
    marks = [(n, i) for n, i in marks if i is not None]
    out: list[tuple[str, int]] = []
    for (name, i), (_, nxt) in zip(marks, marks[1:]):
        ms = events[nxt][0] - events[i][0]
        if out and out[-1][0] == name:
            out[-1] = (name, out[-1][1] + ms)
        else:
            out.append((name, ms))
    return out


def table(big_runs: list[list[tuple[str, int]]],
          tiny_runs: list[list[tuple[str, int]]]) -> list[str]:
    """Median ms of each step for the big and the tiny setup, and the median of their paired
    differences (the runs alternate, so run i of each was made side by side)."""
    names = [n for n, _ in big_runs[0]] if big_runs else []
    lines = [f"  {'step':<34} {'big':>8} {'tiny':>8} {'big - tiny, paired':>19}"]
    for name in names + ["whole run"]:
        def value(run):
            return sum(ms for _, ms in run) if name == "whole run" else dict(run).get(name, 0)
        big = [value(r) for r in big_runs]
        tiny = [value(r) for r in tiny_runs]
        diff = [b - t for b, t in zip(big, tiny)]
        lines.append(f"  {name:<34} {statistics.median(big):8.1f} {statistics.median(tiny):8.1f}"
                     f" {statistics.median(diff):19.1f}")
    return lines
