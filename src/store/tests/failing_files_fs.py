#!/usr/bin/env python3
"""A folder whose chosen file operations fail, for the store's tests of
passing faults.

Mounts ROOT at MOUNTPOINT with FUSE: every operation is passed through to
ROOT, except that an operation named by a --fail rule fails with EIO when
the name of a file it acts on contains the rule's NAME (for a rename: the old
name or the new one). A rule fails COUNT times and then lets the operation
through; with COUNT 0 it fails every time. Runs until it is unmounted or sent
SIGTERM.

  failing_files_fs.py ROOT MOUNTPOINT [--fail OPERATION NAME COUNT]...

OPERATION is one of: write, fsync, truncate, rename.
"""
import argparse
import errno
import os

from fusepy import FUSE, FuseOSError, Operations

OPERATIONS = ("write", "fsync", "truncate", "rename")


class FailingFiles(Operations):
    def __init__(self, root, rules):
        self.root = root
        self.rules = rules

    def real(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def fault(self, operation, *paths):
        names = [os.path.basename(path) for path in paths]
        for rule in self.rules:
            if rule["operation"] != operation:
                continue
            if not any(rule["name"] in name for name in names):
                continue
            if rule["left"] is None:
                raise FuseOSError(errno.EIO)
            if rule["left"] > 0:
                rule["left"] -= 1
                raise FuseOSError(errno.EIO)

    def getattr(self, path, fh=None):
        st = os.lstat(self.real(path))
        keys = ("st_mode", "st_nlink", "st_size", "st_uid", "st_gid",
                "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(st, key) for key in keys}

    def statfs(self, path):
        st = os.statvfs(self.real(path))
        keys = ("f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail",
                "f_files", "f_ffree", "f_favail", "f_flag", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self.real(path))

    def mkdir(self, path, mode):
        os.mkdir(self.real(path), mode)

    def rmdir(self, path):
        os.rmdir(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def chmod(self, path, mode):
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times)

    def rename(self, old, new):
        self.fault("rename", old, new)
        os.rename(self.real(old), self.real(new))

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self.fault("write", path)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        self.fault("truncate", path)
        if fh is None:
            os.truncate(self.real(path), length)
        else:
            os.ftruncate(fh, length)

    def fsync(self, path, datasync, fh):
        self.fault("fsync", path)
        if datasync:
            os.fdatasync(fh)
        else:
            os.fsync(fh)

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        os.close(fh)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("mountpoint")
    parser.add_argument("--fail", nargs=3, action="append", default=[],
                        metavar=("OPERATION", "NAME", "COUNT"))
    args = parser.parse_args()
    rules = []
    for operation, name, count in args.fail:
        if operation not in OPERATIONS:
            parser.error("unknown operation " + operation)
        rules.append({"operation": operation, "name": name,
                      "left": int(count) if int(count) > 0 else None})
    FUSE(FailingFiles(os.path.realpath(args.root), rules), args.mountpoint,
         foreground=True, nothreads=True)


if __name__ == "__main__":
    main()
