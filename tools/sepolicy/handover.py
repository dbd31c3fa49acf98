#!/usr/bin/env python3
"""handover.py STAGING KEYFILE RECORDS -- INSTALLER STAGING: what a product's component does to
hand a pair to business-install on a user build, for the policy check to trace: it writes the two
files into the staging directory (new files, its own, synced), runs the installer on that
directory with its standard streams, and removes the two files again, whatever the installer
said. Ends with the installer's status."""

import os
import subprocess
import sys


def write_new(directory, name, data):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                 dir_fd=directory)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)


def main():
    separator = sys.argv.index("--")
    staging, key, records = sys.argv[1:separator]
    installer = sys.argv[separator + 1:]
    payloads = []
    for path in (key, records):
        with open(path, "rb") as source:
            payloads.append(source.read())
    directory = os.open(staging, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        for name, data in zip((".key", "records.bin"), payloads):
            write_new(directory, name, data)
        status = subprocess.call(installer)
        for name in (".key", "records.bin"):
            os.unlink(name, dir_fd=directory)
    finally:
        os.close(directory)
    return status


if __name__ == "__main__":
    sys.exit(main())
