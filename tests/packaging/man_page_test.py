#!/usr/bin/env python3
"""The manual page renders without warnings and documents the command line
the parser has: each command in a subsection of its own, with its about text,
every option with its value name, default and environment variable, and no
option the command does not have.

usage: man_page_test.py BINARY PAGE
"""
import os
import re
import subprocess
import sys

import cli_surface


def render(page):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    out = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True, text=True)
    if out.returncode != 0 or out.stderr:
        sys.exit(f"man --warnings -l {page}: status {out.returncode}\n{out.stderr}")
    return out.stdout


def blocks(text):
    """{heading: body}: section headings start in column 0, subsections in
    column 3; bodies have their white space collapsed."""
    found, name = {}, None
    for line in text.splitlines()[1:-1]:  # skip the running header and footer
        if re.match(r"^(\S|   \S)", line):
            name = line.strip()
            found[name] = ""
        elif name:
            found[name] += " " + line.strip()
    return {k: " ".join(v.split()) for k, v in found.items()}


def main():
    binary = cli_surface.agent_binary(sys.argv[1])
    tree = cli_surface.commands(binary)
    text = render(sys.argv[2])
    page = blocks(text)
    flat = " ".join(text.split())
    errors = []

    if not tree[""].subcommands or not any(c.options for c in tree.values()):
        errors.append("the help lists no commands or no options; has its layout changed?")
    if page.get("NAME") != f"vaxel-agent - {tree[''].about}":
        errors.append(f"NAME is {page.get('NAME')!r}")
    if "-h, --help" not in page.get("OPTIONS", ""):
        errors.append("OPTIONS lacks -h, --help")

    for path, command in tree.items():
        heading = path or "OPTIONS"
        body = page.get(heading)
        if body is None:
            errors.append(f"no section for {heading!r}")
            continue
        if path and command.about not in body:
            errors.append(f"{heading}: lacks its about text {command.about!r}")
        for name, value, default, env in command.options:
            if f"{name} {value}" not in body:
                errors.append(f"{heading}: lacks {name} {value}")
            if default and f"default: {default}" not in body:
                errors.append(f"{heading}: lacks the default of {name} ({default})")
            if env and (env not in body or env not in page.get("ENVIRONMENT", "")):
                errors.append(f"{heading}: {name}'s variable {env} not in the block and ENVIRONMENT")
        if path:  # a subsection names no option its command lacks
            known = {option[0] for option in command.options} | {"--help"}
            for stray in sorted(set(re.findall(r"--[a-z][a-z0-9-]*", body)) - known):
                errors.append(f"{heading}: mentions {stray}, which {path} does not take")
        if command.subcommands and f"vaxel-agent {path} help".replace("  ", " ") not in flat:
            errors.append(f"the help subcommand of {heading!r} is not shown")

    for error in errors:
        print(error, file=sys.stderr)
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
