#!/usr/bin/env python3
"""Describes every audio file under a folder as CSV: one row per file with
the library's description (kind, format, rate, channels, duration, ...);
files the library refuses get their error in the last column.

    python3 examples/describe_tree.py FOLDER [OUT.csv]
"""

import csv
import os
import sys

import vekaudio

COLUMNS = ["file", "kind", "formatString", "sampleRate", "channels", "sampleSize", "formatTag", "bitrate",
           "durationMs", "samples", "size", "error"]


def describe(folder):
    """(relative path, description or error) of each file under folder, in name order."""
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            try:
                row = vekaudio.info(path)
            except vekaudio.ComError as e:
                row = {"error": f"{e.description} (0x{e.hresult:08X})"}
            row["file"] = os.path.relpath(path, folder)
            yield row


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = open(argv[2], "w", newline="", encoding="utf-8") if len(argv) == 3 else sys.stdout
    try:
        writer = csv.DictWriter(out, COLUMNS, extrasaction="ignore")
        writer.writeheader()
        for row in describe(argv[1]):
            writer.writerow(row)
    finally:
        if out is not sys.stdout:
            out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
