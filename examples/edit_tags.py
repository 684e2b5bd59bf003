#!/usr/bin/env python3
"""Edits an audio file's tags and (WAVE files) markers, then prints them:

    python3 examples/edit_tags.py FILE [--set NAME=VALUE]... [--marker POS:LABEL[:NOTE]]... [--clear-markers]

Tag names are Title, Artist, Album, Comments, Copyright, Composer, URL,
EncodedBy, Genre, OriginalArtist, Year and Track (any case); marker positions
are bytes of audio data.
"""

import argparse
import json
import sys

import vekaudio


def main(argv):
    parser = argparse.ArgumentParser(description="Edits tags and markers.")
    parser.add_argument("file")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--marker", action="append", default=[], metavar="POS:LABEL[:NOTE]")
    parser.add_argument("--clear-markers", action="store_true")
    args = parser.parse_args(argv[1:])

    tags = vekaudio.tags(args.file)
    for assignment in args.set:
        name, _, value = assignment.partition("=")
        try:
            tags[name] = value
        except (KeyError, ValueError):
            parser.error(f"--set {assignment}: not a tag field with a value of its type")
    if args.clear_markers:
        tags.markers.clear()
    for spec in args.marker:
        position, _, rest = spec.partition(":")
        label, _, note = rest.partition(":")
        if not position.isdigit() or not label:
            parser.error(f"--marker {spec}: expected POS:LABEL[:NOTE]")
        tags.markers.append(vekaudio.Marker(int(position), 0, label, note))
    if args.set or args.marker or args.clear_markers:
        tags.save()
        tags = vekaudio.tags(args.file)
    print(json.dumps({"tags": dict(tags), "markers": [m._asdict() for m in tags.markers]}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
