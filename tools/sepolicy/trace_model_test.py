#!/usr/bin/env python3
"""Cases of trace_model: strace lines as the programs produce them, and the accesses and problems
the kernel's checks make of them. Run by tools/check-sepolicy.sh before it trusts the mapping."""

import os
import tempfile
import unittest

import trace_model

ROOT = "/h/data"
MAPPING = [(ROOT, "/data"), ("/h/system_ext", "/system_ext")]
CALLER = {"domain": "caller_t", "fd_owner": "caller_t", "debug_only": False,
          "streams": [("null_device", "chr_file"), ("caller_t", "fifo_file"),
                      ("caller_t", "fifo_file")]}
EXEC = ('1 execve("/h/system_ext/bin/business-install", ["business-install"], 0x1 /* 1 vars */)'
        ' = 0')


class FakeLabels:
    """file_contexts by device path: the install directory's type, the staging directory's, one
    odd name with a type of its own, the programs, and the platform's paths."""

    def type_of(self, path, tclass):
        if path == "/data/.business.d/odd":
            return "odd_file"
        if path.startswith("/data/.business.d/staging"):
            return "staging_t"
        if path.startswith("/data/.business"):
            return "data_t"
        if path == "/data":
            return "root_data_t"
        if path == "/system_ext/bin/business-install":
            return "install_exec_t"
        return {"/": "rootfs", "/system_ext": "system_file",
                "/system_ext/bin": "system_file"}.get(path)


def device_tree():
    """A device after one install: the link init made, current naming a pair."""
    node = trace_model.Node
    return {
        ROOT: node("dir"), ROOT + "/.business": node("lnk_file", ".business.d/current"),
        ROOT + "/.business.d": node("dir"), ROOT + "/.business.d/staging": node("dir"),
        ROOT + "/.business.d/current": node("lnk_file", "pair-1"),
        ROOT + "/.business.d/previous": node("lnk_file", "pair-0"),
        ROOT + "/.business.d/current.new": node("lnk_file", "pair-0"),
        ROOT + "/.business.d/pair-1": node("dir"), ROOT + "/.business.d/pair-0": node("dir"),
        ROOT + "/.business.d/pair-1/.key": node("file"),
        ROOT + "/.business.d/staging/abs": node("lnk_file", "/data/.business.d/pair-1"),
        "/h/system_ext": node("dir"), "/h/system_ext/bin": node("dir"),
        "/h/system_ext/bin/business-install": node("file"),
    }


def accesses(lines, tree=None):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as log:
        log.write("\n".join([EXEC, *lines]) + "\n")
    try:
        run = trace_model.accesses_of_run(log.name, tree or device_tree(), MAPPING, ROOT,
                                          FakeLabels(), CALLER, {})
    finally:
        os.unlink(log.name)
    found = {(a.source, a.target, a.tclass, a.perm, a.path) for a in run.accesses}
    return found, run.problems


D = "business_install"
DIRFD = '3</h/data/.business.d>'

# (name, the lines after the exec, accesses that must be among those found, problems expected:
# each a text that one problem contains)
CASES = [
    ("an O_PATH open follows both links and asks nothing of the pair itself",
     ['1 openat(AT_FDCWD</>, "/h/data/.business", O_RDONLY|O_PATH|O_CLOEXEC) = 3</h/data/'
      '.business.d/pair-1>'],
     {(D, "root_data_t", "dir", "search", "/data"),
      (D, "data_t", "lnk_file", "read", "/data/.business"),
      (D, "data_t", "dir", "search", "/data/.business.d"),
      (D, "data_t", "lnk_file", "read", "/data/.business.d/current")}, []),
    ("an absolute link target is a device path",
     ['1 newfstatat(AT_FDCWD</>, "/h/data/.business.d/staging/abs", {st_mode=S_IFDIR|0700, ...}'
      ', 0) = 0'],
     {(D, "staging_t", "lnk_file", "read", "/data/.business.d/staging/abs"),
      (D, "data_t", "dir", "getattr", "/data/.business.d/pair-1")}, []),
    ("a missing current ends the walk",
     ['1 openat(AT_FDCWD</>, "/h/data/.business/.key", O_RDONLY|O_NOFOLLOW) = -1 ENOENT (No'
      ' such file or directory)'],
     {(D, "data_t", "lnk_file", "read", "/data/.business")}, []),
    ("a new file asks its directory and inherits its type",
     ['1 openat(3</h/data/.business.d/pair-1>, "records.bin", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW'
      '|O_CLOEXEC, 0600) = 4</h/data/.business.d/pair-1/records.bin>'],
     {(D, "data_t", "dir", "add_name", "/data/.business.d/pair-1"),
      (D, "data_t", "dir", "write", "/data/.business.d/pair-1"),
      (D, "data_t", "file", "create", "/data/.business.d/pair-1/records.bin"),
      (D, "data_t", "file", "write", "/data/.business.d/pair-1/records.bin"),
      ("data_t", "labeledfs", "filesystem", "associate", "labeledfs")}, []),
    ("a new entry whose file_contexts type is not its directory's",
     ['1 mkdirat(%s, "odd", 0700) = 0' % DIRFD],
     {(D, "data_t", "dir", "create", "/data/.business.d/odd")}, ["restorecon would relabel"]),
    ("a rename over a link removes the old link",
     ['1 renameat(%s, "current.new", %s, "current") = 0' % (DIRFD, DIRFD)],
     {(D, "data_t", "dir", "remove_name", "/data/.business.d"),
      (D, "data_t", "dir", "add_name", "/data/.business.d"),
      (D, "data_t", "lnk_file", "rename", "/data/.business.d/current.new"),
      (D, "data_t", "lnk_file", "unlink", "/data/.business.d/current")}, []),
    ("an exchange renames and replaces both",
     ['1 renameat2(%s, "current", %s, "previous", RENAME_EXCHANGE) = 0' % (DIRFD, DIRFD)],
     {(D, "data_t", "lnk_file", "rename", "/data/.business.d/current"),
      (D, "data_t", "lnk_file", "rename", "/data/.business.d/previous"),
      (D, "data_t", "lnk_file", "unlink", "/data/.business.d/current"),
      (D, "data_t", "lnk_file", "unlink", "/data/.business.d/previous")}, []),
    ("a directory moved to another directory is reparented",
     ['1 renameat(%s, "pair-0", 4</h/data/.business.d/staging>, "pair-0") = 0' % DIRFD],
     {(D, "data_t", "dir", "reparent", "/data/.business.d/pair-0"),
      (D, "staging_t", "dir", "add_name", "/data/.business.d/staging")},
     ["restorecon would relabel"]),
    ("removing a pair directory and a lock",
     ['1 unlinkat(%s, "pair-0", AT_REMOVEDIR) = 0' % DIRFD,
      '1 flock(5</h/data/.business.d/pair-1/.key>, LOCK_EX|LOCK_NB) = 0'],
     {(D, "data_t", "dir", "rmdir", "/data/.business.d/pair-0"),
      (D, "data_t", "dir", "remove_name", "/data/.business.d"),
      (D, "data_t", "file", "lock", "/data/.business.d/pair-1/.key")}, []),
    ("the exec and the streams the caller hands over",
     ['1 write(1<pipe:[7]>, "installed\\n", 10) = 10'],
     {("caller_t", "install_exec_t", "file", "execute", "/system_ext/bin/business-install"),
      ("caller_t", D, "process", "transition", D),
      (D, "install_exec_t", "file", "entrypoint", "/system_ext/bin/business-install"),
      (D, "caller_t", "fd", "use", "fd"),
      (D, "caller_t", "fifo_file", "write", "stream 1"),
      (D, "null_device", "chr_file", "read", "stream 0")}, []),
    ("a call without a mapping fails",
     ['1 fchmodat(%s, "lock", 0644) = 0' % DIRFD], set(), ["no SELinux mapping"]),
    ("a path outside the device's folders fails",
     ['1 openat(AT_FDCWD</>, "/srv/elsewhere", O_RDONLY) = 3</srv/elsewhere>'], set(),
     ["no device path"]),
    ("a child that runs before its clone line is printed keeps its exec's domain",
     ['5 clone(child_stack=NULL, flags=SIGCHLD <unfinished ...>',
      '6 execve("/h/system_ext/bin/business-install", ["business-install"], 0x1 /* 1 vars */)'
      ' = 0',
      '5 <... clone resumed>, child_tidptr=0x1) = 6',
      '6 openat(3</h/data/.business.d/pair-1>, ".key", O_RDONLY|O_NOFOLLOW) = 4</h/data/'
      '.business.d/pair-1/.key>'],
     {(D, "data_t", "file", "read", "/data/.business.d/pair-1/.key")}, []),
    ("unfinished and resumed halves are one call",
     ['1 readlinkat(%s, "current" <unfinished ...>' % DIRFD,
      '1 <... readlinkat resumed>, "pair-1", 64) = 6'],
     {(D, "data_t", "lnk_file", "read", "/data/.business.d/current")}, []),
]


class TraceModelTest(unittest.TestCase):
    def test_cases(self):
        for name, lines, expected, problems in CASES:
            with self.subTest(name):
                found, reported = accesses(lines)
                self.assertLessEqual(expected, found, sorted(expected - found))
                self.assertEqual(len(reported), len(problems), reported)
                for text, problem in zip(problems, reported):
                    self.assertIn(text, problem)

    def test_no_program_run_is_a_problem(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as log:
            log.write('1 openat(AT_FDCWD</>, "/h/data", O_RDONLY) = 3</h/data>\n')
        try:
            run = trace_model.accesses_of_run(log.name, device_tree(), MAPPING, ROOT,
                                              FakeLabels(), CALLER, {})
        finally:
            os.unlink(log.name)
        self.assertEqual(len(run.problems), 1)
        self.assertIn("no exec", run.problems[0])


if __name__ == "__main__":
    unittest.main()
