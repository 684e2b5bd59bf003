#!/usr/bin/env python3
"""Converts every audio file under a folder into another folder, keeping
the tree, in one output format:

    python3 examples/convert_folder.py SRC DST [--format mp3:44100,128,2] [--ext .mp3]

A file that fails is reported and skipped; the exit status is 1 when any
file failed. Existing outputs are left alone.
"""

import argparse
import os
import sys

import vekaudio


def convert_tree(src, dst, spec, ext):
    """Converts each file; returns (converted, failed) lists of relative paths."""
    converted, failed = [], []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            source = os.path.join(root, name)
            relative = os.path.relpath(source, src)
            target = os.path.join(dst, os.path.splitext(relative)[0] + ext)
            if os.path.exists(target):
                continue
            os.makedirs(os.path.dirname(target), exist_ok=True)
            try:
                vekaudio.convert(source, target, format=spec)
                converted.append(relative)
            except (vekaudio.ComError, ValueError) as e:
                print(f"{relative}: {e}", file=sys.stderr)
                failed.append(relative)
    return converted, failed


def main(argv):
    parser = argparse.ArgumentParser(description="Converts a folder of audio files.")
    parser.add_argument("src")
    parser.add_argument("dst")
    parser.add_argument("--format", default="mp3:44100,128,2", help="output format spec (vekaudio formats)")
    parser.add_argument("--ext", default=".mp3", help="extension of the outputs, which names their kind")
    args = parser.parse_args(argv[1:])
    try:
        vekaudio.parse_format(args.format)
    except ValueError as e:
        parser.error(str(e))
    converted, failed = convert_tree(args.src, args.dst, args.format, args.ext)
    print(f"{len(converted)} converted, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
