#!/usr/bin/env python3
"""normalize-transcript.py: a transcript of the end-to-end tests (BUSINESS_TEST_TRANSCRIPT, see
tests/support/process.cc) with its random values named, so that two builds compare line by line.

    BUSINESS_TEST_TRANSCRIPT=old.txt old/build/dev/tests/provision_e2e_test
    BUSINESS_TEST_TRANSCRIPT=new.txt new/build/dev/tests/provision_e2e_test
    diff <(tools/normalize-transcript.py old.txt old) <(tools/normalize-transcript.py new.txt new)

Within each test, every temporary path and every 16-hex-digit value (business key IDs, pair
names) becomes a name numbered by first appearance, so that which values are equal still shows;
the source trees given after the transcript become <ROOT>. The tests that race on purpose are
left out: what they print differs from run to run. Build IDs and the container key ID in the
programs' notes differ between any two build trees and are left as they are."""
import re
import sys

# Tests whose runs race on purpose.
RACING = re.compile(r"InspectionsDuring|AWriterChanging|KilledAtAnyMoment|AnInterruptCalls")

RANDOM = [
    ("TMP", re.compile(r"/tmp/[A-Za-z0-9_.+-]+")),
    ("HEX", re.compile(r"(?<![0-9a-f])[0-9a-f]{16}(?![0-9a-f])")),
]


def normalise(text, roots):
    out = []
    names = {}
    skipping = False
    for line in text.split("\n"):
        if line.startswith("=== "):
            names = {}
            skipping = bool(RACING.search(line))
        if skipping:
            continue
        for root in roots:
            line = line.replace(root, "<ROOT>")
        for kind, pattern in RANDOM:
            table = names.setdefault(kind, {})
            line = pattern.sub(
                lambda m: table.setdefault(m.group(0), f"<{kind}{len(table) + 1}>"), line)
        out.append(line)
    return "\n".join(out)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: normalize-transcript.py TRANSCRIPT [SOURCE_TREE ...]")
    roots = sorted((r.rstrip("/") for r in sys.argv[2:]), key=len, reverse=True)
    with open(sys.argv[1], encoding="latin-1") as transcript:
        sys.stdout.write(normalise(transcript.read(), roots))


if __name__ == "__main__":
    main()
