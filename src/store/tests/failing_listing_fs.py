#!/usr/bin/env python3
"""A folder whose listing fails once, for the store's listing tests.

Mounts a FUSE file system at MOUNTPOINT holding the named empty sub-folders
and empty files, listed in the order given (folders first). Its listing
hands out one entry per read; the read of the
entry at position FAIL_AT fails once with EIO, and the next read goes on with
that same entry, as a file system with a passing fault would. Files can be
removed. Runs until it is unmounted or sent SIGTERM.

  failing_listing_fs.py MOUNTPOINT FAIL_AT --folders NAME... --files NAME...
"""
import argparse
import errno
import stat
import time

from fusepy import FUSE, FuseOSError, Operations


class OnceFailingListing(Operations):
    def __init__(self, folders, files, fail_at):
        self.entries = list(folders) + list(files)
        self.folders = set(folders)
        self.files = set(files)
        self.fail_at = fail_at
        self.failed = False
        self.positions = {}
        self.next_handle = 1

    def getattr(self, path, fh=None):
        name = path[1:]
        if path == "/" or name in self.folders:
            mode, links = stat.S_IFDIR | 0o700, 2
        elif name in self.files:
            mode, links = stat.S_IFREG | 0o600, 1
        else:
            raise FuseOSError(errno.ENOENT)
        now = time.time()
        return {"st_mode": mode, "st_nlink": links, "st_size": 0,
                "st_atime": now, "st_mtime": now, "st_ctime": now}

    def opendir(self, path):
        handle = self.next_handle
        self.next_handle += 1
        self.positions[handle] = 0
        return handle

    def readdir(self, path, fh):
        if path != "/":
            return []
        entries = self.entries
        at = self.positions.get(fh, 0)
        if at == self.fail_at and not self.failed:
            self.failed = True
            raise FuseOSError(errno.EIO)
        if at >= len(entries):
            return []
        self.positions[fh] = at + 1
        return [(entries[at], None, at + 1)]

    def releasedir(self, path, fh):
        self.positions.pop(fh, None)
        return 0

    def unlink(self, path):
        if path[1:] not in self.files:
            raise FuseOSError(errno.ENOENT)
        self.files.discard(path[1:])
        self.entries.remove(path[1:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mountpoint")
    parser.add_argument("fail_at", type=int)
    parser.add_argument("--folders", nargs="*", default=[])
    parser.add_argument("--files", nargs="*", default=[])
    args = parser.parse_args()
    FUSE(OnceFailingListing(args.folders, args.files, args.fail_at), args.mountpoint,
         foreground=True, nothreads=True)


if __name__ == "__main__":
    main()
