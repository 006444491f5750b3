# SPDX-License-Identifier: GPL-2.0-or-later
"""Standard input to standard output without the top-level "version" member of the JSON
document, for scripts/compare-builds.sh: the version is expected to change between builds.

Everything else is kept byte for byte (numbers as written, key order, layout): the member is
cut out of the text, found by scanning it, not by parsing and writing it again. Text that is
not a JSON object, or has no such member, passes unchanged."""

import sys


def skip_string(text, i):
    """Index past the string that starts at text[i] (a quote)."""
    i += 1
    while i < len(text):
        if text[i] == "\\":
            i += 2
        elif text[i] == '"':
            return i + 1
        else:
            i += 1
    return i


def without_version(text):
    start = len(text) - len(text.lstrip())
    if not text[start:start + 1] == "{":
        return text
    depth = 0
    i = start
    member = None  # where the current top-level member starts (after "{" or ",")
    while i < len(text):
        c = text[i]
        if c == '"':
            end = skip_string(text, i)
            if depth == 1 and member is not None and text[member:i].strip() == "":
                rest = text[end:].lstrip()
                if text[i:end] == '"version"' and rest.startswith(":"):
                    return cut(text, member, end)
            i = end
            continue
        if c in "{[":
            depth += 1
            if depth == 1:
                member = i + 1
        elif c in "}]":
            depth -= 1
        elif c == "," and depth == 1:
            member = i + 1
        i += 1
    return text


def cut(text, member, key_end):
    """text without the member whose key ends at key_end, and one comma beside it."""
    depth = 0
    i = key_end
    while i < len(text):
        c = text[i]
        if c == '"':
            i = skip_string(text, i)
            continue
        if c in "{[":
            depth += 1
        elif c in "}]":
            if depth == 0:
                break
            depth -= 1
        elif c == "," and depth == 0:
            # a member follows: drop ours with its comma
            return text[:member] + text[i + 1:].lstrip(" \t\r\n")
        i += 1
    # the last member: drop the comma before it
    before = text[:member].rstrip()
    if before.endswith(","):
        before = before[:-1]
    return before + text[i:]


# Bytes that are not UTF-8 pass through as they are.
text = sys.stdin.buffer.read().decode("utf-8", "surrogateescape")
sys.stdout.buffer.write(without_version(text).encode("utf-8", "surrogateescape"))
