#!/usr/bin/python3
"""A tagger that finishes an interrupted run, for checking the kill harnesses
themselves: stopped at any instant and run again, it leaves every file tagged
exactly once, so a harness that fails it is wrong.

    resuming_tagger.py LIST

Started as /usr/bin/python3 itself, not through a launcher that starts it
as a child: a harness stops the process it started, at its Nth call.

Its record, .fenzulik-run, holds the work list and a mark for each file done.
A file's copy is made whole under a name of the record before the names are
exchanged; whether an exchange was made is told by the contents, since the
copy is the tag and the other's bytes. A full disk ends it with 61. It
heeds no other process and leaves no TEMP.DIR or TEMP.TMP.
"""
import ctypes
import errno
import fnmatch
import os
import shutil
import sys

TAG = os.environ.get("FZ_TAG", "%AO").encode()
RECORD = ".fenzulik-run"
libc = ctypes.CDLL(None, use_errno=True)


def exchange(a, b):
    if libc.renameat2(-100, a.encode(), -100, b.encode(), 2) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), a)


def durable(path, data):
    with open(path, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sync_dir(path="."):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(fd)
    os.close(fd)


def expand(list_file):
    here = sorted(os.listdir("."))
    names = []
    for line in read(list_file).decode().replace("\r", "\n").split("\n"):
        line = line.strip()
        if line:
            names += [n for n in here if os.path.isfile(n) and fnmatch.fnmatch(n.lower(), line.lower())]
    return names


def main():
    for stale in (RECORD + ".new", RECORD + ".old"):
        shutil.rmtree(stale, ignore_errors=True)
    if not os.path.isdir(RECORD):
        os.mkdir(RECORD + ".new")
        durable(os.path.join(RECORD + ".new", "list"), "\n".join(expand(sys.argv[1])).encode())
        durable(os.path.join(RECORD + ".new", "RECORD.1"), b"")
        sync_dir(RECORD + ".new")
        os.rename(RECORD + ".new", RECORD)
        sync_dir()
    names = [n for n in read(os.path.join(RECORD, "list")).decode().split("\n") if n]
    for i, name in enumerate(names):
        done, ready = os.path.join(RECORD, "done.%d" % i), os.path.join(RECORD, "ready.%d" % i)
        if os.path.exists(done):
            continue
        if os.path.exists(ready) and read(name) == TAG + read(ready):
            pass  # exchanged before the stop
        else:
            if not os.path.exists(ready):
                part = os.path.join(RECORD, "part.%d" % i)
                durable(part, TAG + read(name))
                os.rename(part, ready)
            exchange(ready, name)
        sync_dir()
        durable(done, b"")
        sync_dir(RECORD)
        os.unlink(ready)
    os.rename(RECORD, RECORD + ".old")
    sync_dir()
    shutil.rmtree(RECORD + ".old")


if __name__ == "__main__":
    try:
        main()
    except OSError as e:
        if e.errno in (errno.ENOSPC, errno.EDQUOT):
            print("Disk full")
            sys.exit(61)
        raise
