"""The command line as the binary's own help describes it, so that the manual
page and the completion are checked against the parser, not against a copy.

Each command path ("", "init", "pin set", ...) maps to its options and its
subcommands. -h/--help is left out: every command has it.
"""
import collections
import os
import re
import subprocess

OPTION = re.compile(
    r"^\s+(?:-\w, )?(--[a-z][a-z0-9-]*)(?: <([A-Z_]+)>)?"
    r"(?:.*?\[default: ([^\]]*)\])?(?:.*?\[env: ([A-Z_]+)[^\]]*\])?")

# about: the first line of the help; options: [(name, value name, default,
# env)]; subcommands: names, "help" included.
Command = collections.namedtuple("Command", "about options subcommands")


def agent_binary(default):
    return os.environ.get("VAXEL_AGENT_BIN") or default


def help_text(binary, path):
    # A bare environment keeps the help free of [env: NAME=value] values.
    out = subprocess.run([binary, "help", *path], env={"PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, check=True)
    return out.stdout


def sections(text):
    """Splits help text into its titled blocks ("Commands", "Options")."""
    blocks, title = {}, None
    for line in text.splitlines():
        if re.match(r"^\w[\w ]*:$", line):
            title = line[:-1]
            blocks[title] = []
        elif title and line.strip():
            blocks[title].append(line)
    return blocks


def commands(binary, path=()):
    """{command path: Command} for path and every command below it."""
    text = help_text(binary, path)
    blocks = sections(text)
    options = []
    for line in blocks.get("Options", []):
        m = OPTION.match(line)
        if not m:
            raise ValueError(f"help of {' '.join(path) or 'vaxel-agent'}: unreadable option {line!r}")
        if m.group(1) != "--help":
            options.append(m.groups())
    names = [line.split()[0] for line in blocks.get("Commands", [])]
    tree = {" ".join(path): Command(text.splitlines()[0], options, names)}
    for name in names:
        if name != "help":
            tree.update(commands(binary, (*path, name)))
    return tree
