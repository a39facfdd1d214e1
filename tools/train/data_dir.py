#!/usr/bin/python3
"""The one folder that holds the training data, its decoded pools and the training runs:
$MUREL_DATA_DIR, or murel-data under the user's cache folder. Shell scripts ask this
file (`python3 data_dir.py` prints it)."""

import os

DATA_DIR = os.environ.get("MUREL_DATA_DIR") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "murel-data")


def shown(path):
    """path as logs write it: relative to the data folder when inside it, so that a log
    reads the same on every machine."""
    rel = os.path.relpath(os.path.abspath(path), os.path.abspath(DATA_DIR))
    return path if rel.startswith("..") else os.path.join("$MUREL_DATA_DIR", rel)


if __name__ == "__main__":
    print(DATA_DIR)
