#!/usr/bin/env python3
"""The bash completion offers what the parser has: for every command its
options and subcommands, read from the binary's help, and nothing else.

usage: completion_test.py BINARY COMPLETION_SCRIPT
"""
import shlex
import subprocess
import sys

import cli_surface


def complete(script, lines):
    """Runs the completion function once per command line (the last word is
    the one being completed) and returns each answer as a set."""
    program = [f"source {shlex.quote(script)}"]
    for words in lines:
        program += [
            f"COMP_WORDS=({' '.join(shlex.quote(w) for w in words)})",
            f"COMP_CWORD={len(words) - 1}",
            "COMPREPLY=()",
            "_vaxel_agent",
            "printf '%s\\037' \"${COMPREPLY[@]}\"; echo",
        ]
    out = subprocess.run(["bash", "--norc", "--noprofile"], input="\n".join(program) + "\n",
                         capture_output=True, text=True, check=True)
    if out.stderr:
        sys.exit(f"bash: {out.stderr}")
    return [set(filter(None, line.split("\x1f"))) for line in out.stdout.splitlines()]


def main():
    binary = cli_surface.agent_binary(sys.argv[1])
    tree = cli_surface.commands(binary)
    top = tree[""].subcommands
    cases = []  # (command line, expected completions)
    for path, command in tree.items():
        words = ["vaxel-agent", *path.split()]
        cases.append((words + ["--"], {o[0] for o in command.options} | {"--help"}))
        if command.subcommands:
            cases.append((words + [""], set(command.subcommands)))
            cases.append((words + ["help", ""], set(command.subcommands)))
    cases += [
        (["vaxel-agent", "fac"], {"factory", "factory-keygen"}),
        # An option's value is not taken for a command.
        (["vaxel-agent", "--config-dir", "pin", ""], set(top)),
        (["vaxel-agent", "--config-dir=/x", "init", "--t"], {"--tenant", "--tolva-url"}),
        (["vaxel-agent", "--config-dir", "=", "/x", "factory", "i"], {"install"}),
        # Each option is given once.
        (["vaxel-agent", "init", "--tenant", "t", "--t"], {"--tolva-url"}),
        (["vaxel-agent", "help", "factory", ""], set(tree["factory"].subcommands)),
        (["vaxel-agent", "auth", "--pin", ""], set()),
    ]
    if not top or not any(c.options for c in tree.values()):
        sys.exit("the help lists no commands or no options; has its layout changed?")

    failures = 0
    for (words, want), got in zip(cases, complete(sys.argv[2], [w for w, _ in cases])):
        if got != want:
            failures += 1
            print(f"{' '.join(words)!r}: got {sorted(got)}, want {sorted(want)}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
