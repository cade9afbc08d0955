#!/usr/bin/env python3
"""Fails a run of the program under a stand-in engine that broke one of the engine's rules.

  tests/standin/check_trace.py TRACE...

Reads each trace the stand-in wrote (one JSON object a line) and prints one line for each line of it
that shows a rule broken: a message loop turned inside a callback ("reentrancy"), another rule
("violation"), a method the program has no business calling ("unexpected"), or a reentrancy
detector's hook the system refused ("detectorBlind"), which leaves the run unproven. Status 1 when
there is one, or when a trace is missing or not made of JSON objects; 0 otherwise, silently. Every
run of the program under a stand-in goes through this one check: the end-to-end scenarios, the
lane's driver, the installer's rows, scripts/run and the benchmarks.
"""
import json
import sys

BROKEN_CALLS = ("reentrancy", "violation", "detectorBlind")


def broken_lines(text):
    """The trace's lines that show a rule broken, each with its number; a line that is no JSON
    object counts as one, since nothing can be said of it."""
    broken = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            entry = json.loads(line)
        except ValueError:
            entry = None
        if not isinstance(entry, dict):
            broken.append((number, "not a JSON object: " + line))
        elif entry.get("call") in BROKEN_CALLS or entry.get("unexpected") is True:
            broken.append((number, line))
    return broken


def problems_in(path):
    try:
        with open(path, encoding="utf-8") as file:
            text = file.read()
    except OSError as error:
        return [f"{path}: no trace to check ({error.strerror})"]
    return [f"{path}:{number}: the program broke one of the engine's rules: {line}"
            for number, line in broken_lines(text)]


def main(paths):
    if not paths:
        print("usage: tests/standin/check_trace.py TRACE...", file=sys.stderr)
        return 2
    problems = [problem for path in paths for problem in problems_in(path)]
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
