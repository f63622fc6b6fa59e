#!/usr/bin/env python3
"""Writes stubpack's man page from the program's own --help and --version, so the two texts never
drift apart.

The help is read as blocks between blank lines: "usage:" and its indented lines (SYNOPSIS); plain
paragraphs (DESCRIPTION, where the first sentence up to its colon also gives the NAME line); a
heading line ending in ":" over indented entries (a section of tagged paragraphs: the term, two or
more spaces, its text, continued deeper); and "heading: text" (a section of one paragraph). Any
other shape is an error, and so is a word of the help that the page lost.

usage: man_page.py PROGRAM OUTPUT
"""
import re
import subprocess
import sys


def roff(text, dashes=False):
    text = text.replace("\\", "\\e")
    if dashes:
        text = text.replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def blocks(help_text):
    block = []
    for line in help_text.rstrip("\n").split("\n"):
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def entries(lines, where):
    """(term, text) pairs from '  TERM  text' lines and their deeper continuations."""
    out = []
    for line in lines:
        entry = re.fullmatch(r"  (\S.*?)(?:\s{2,}(\S.*))?", line)
        if entry:
            out.append([entry.group(1), entry.group(2) or ""])
        elif re.match(r" {4,}\S", line) and out:
            out[-1][1] = (out[-1][1] + " " + line.strip()).strip()
        else:
            sys.exit(f"man_page.py: cannot place this line of {where}: {line!r}")
    return out


def convert(help_text, version_text):
    name_version = version_text.split("\n")[0].strip()  # "stubpack 1.0.0"
    program = name_version.split()[0]
    synopsis, description, sections = [], [], []
    for block in blocks(help_text):
        head = block[0]
        if head == "usage:":
            synopsis = [line.strip() for line in block[1:]]
        elif re.fullmatch(r"\S.*:", head) and len(block) > 1:
            sections.append((head[:-1], entries(block[1:], head)))
        elif re.fullmatch(r"[a-z][a-z ]*: \S.*", head):
            title, _, first = head.partition(": ")
            sections.append((title, " ".join([first] + [line.strip() for line in block[1:]])))
        elif all(re.match(r"\S", line) for line in block):
            description.append(" ".join(block))
        else:
            sys.exit(f"man_page.py: cannot place this block of the help: {block!r}")
    if not synopsis or not description:
        sys.exit("man_page.py: the help has no usage block or no description")
    summary = description[0].split(":")[0].rstrip(".")
    summary = summary[0].lower() + summary[1:]

    page = [f'.TH {program.upper()} 1 "" "{name_version}" "User Commands"',
            ".SH NAME", f"{program} \\- {roff(summary)}", ".SH SYNOPSIS", ".nf"]
    page += [roff(line, dashes=True) for line in synopsis]
    page += [".fi", ".SH DESCRIPTION"]
    for i, paragraph in enumerate(description):
        page += ([".PP"] if i else []) + [roff(paragraph)]
    for title, body in sections:
        page.append(f'.SH "{title.upper()}"')
        if isinstance(body, str):
            page.append(roff(body))
            continue
        for term, text in body:
            page += [".TP", ".B " + roff(term, dashes=True), roff(text)]
    page.append("")
    return "\n".join(page)


def check(help_text, page):
    """Every word of the help is on the page once the markup is taken off ("usage:" becomes the
    SYNOPSIS heading, and headings are in capitals)."""
    def words(text):
        return {w.strip(":").upper() for w in text.split()} - {""}
    plain = re.sub(r"^\.(SH|TP|PP|nf|fi|B|TH)\b", "", page, flags=re.M)
    plain = plain.replace('"', " ").replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    lost = words(help_text.replace("usage:", "", 1)) - words(plain)
    if lost:
        sys.exit(f"man_page.py: the page lost these words of the help: {sorted(lost)}")


def main():
    program, output = sys.argv[1], sys.argv[2]
    run = lambda arg: subprocess.run([program, arg], check=True, capture_output=True, text=True).stdout
    help_text, version_text = run("--help"), run("--version")
    page = convert(help_text, version_text)
    check(help_text, page)
    with open(output, "w") as f:
        f.write(page)


if __name__ == "__main__":
    main()
