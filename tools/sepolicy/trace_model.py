"""From an strace log to the SELinux accesses the kernel checks: the path walk of every call (search
on each directory, read on each symbolic link followed), the permission on the object, what
creating, renaming and removing an entry asks of its directory, and the descriptors a caller
hands over. Paths are those of the device (the data root standing for /data), their types from
file_contexts, those of new objects the ones they inherit."""

import os
import re
import subprocess

# Programs at their device paths, and the domain each runs in.
PROGRAM_DOMAINS = {
    "/system_ext/bin/business-install": "business_install",
    "/system_ext/bin/business-inspect": "business_inspect",
}

# Calls that the kernel checks nothing of on a file, or whose only file check is the use of a
# descriptor handed over (fd use, added for every call on descriptors 0 to 2).
NO_FILE_CHECK = {
    "close", "fsync", "fdatasync", "lseek", "dup", "dup2", "dup3", "brk", "mprotect", "munmap",
    "madvise", "mremap", "arch_prctl", "set_tid_address", "set_robust_list", "rseq", "getrandom",
    "rt_sigaction", "rt_sigprocmask", "rt_sigpending", "rt_sigreturn", "sigaltstack", "futex",
    "getpid", "gettid", "getuid", "geteuid", "getgid", "getegid", "exit", "exit_group",
    "nanosleep", "clock_nanosleep", "clock_gettime", "gettimeofday", "sched_yield", "uname",
    "getcwd", "restart_syscall",
}

# What the host's C library does that bionic does not, on a device: the dynamic loader's cache,
# and getpwuid, which glibc answers from /etc/passwd through NSS and nscd, bionic for system's
# uid from its own table. The libraries themselves become the device's system libraries.
HOST_ONLY = [
    (re.compile(r"^/etc/ld\.so\.(cache|preload)$"), "the host loader's cache"),
    (re.compile(r"^/etc/(nsswitch\.conf|passwd|group)$|^/$|^/var/run/nscd/socket$"),
     "glibc's user database (getpwuid); bionic answers it for system without a file"),
]
HOST_LIBRARY = re.compile(r"^(/usr)?/lib(64|32|x32)?/")
LIBRARY = "the host's libraries, looked up (opening one is asked as the device's system_lib_file)"


class Access:
    def __init__(self, source, target, tclass, perm, path, call, parent_type=None):
        self.source, self.target, self.tclass, self.perm = source, target, tclass, perm
        self.path, self.call, self.parent_type = path, call, parent_type
        self.run, self.debug_only = None, False


class Labels:
    """file_contexts lookups: the platform's and the product's files, sorted as the platform
    build sorts them (its fc_sort.py), asked through libselinux (matchpathcon)."""

    def __init__(self, files, fc_sort, work):
        self.sorted = os.path.join(work, "file_contexts.%d" % abs(hash(tuple(files))))
        subprocess.run(["python3", "-B", fc_sort, "-i", *files, "-o", self.sorted], check=True)
        self.cache = {}

    def type_of(self, path, tclass):
        key = (path, tclass)
        if key not in self.cache:
            mode = {"file": "file", "dir": "dir", "lnk_file": "lnk_file",
                    "chr_file": "chr_file"}[tclass]
            out = subprocess.run(["matchpathcon", "-f", self.sorted, "-m", mode, path],
                                 capture_output=True, text=True).stdout
            match = re.search(r"\S+:\S+:(\S+):\S+\s*$", out)
            self.cache[key] = match.group(1) if match else None
        return self.cache[key]


class Node:
    def __init__(self, kind, target=None, type_=None):
        self.kind, self.target, self.type = kind, target, type_


def snapshot(root):
    """Kind and link target of everything under root, before a run."""
    nodes = {}
    for directory, subdirectories, files in os.walk(root):
        nodes[directory] = Node("dir")
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if os.path.islink(path):
                nodes[path] = Node("lnk_file", os.readlink(path))
                if name in subdirectories:
                    subdirectories.remove(name)
            elif os.path.isfile(path):
                nodes[path] = Node("file")
    return nodes


def split_arguments(text):
    """The top-level arguments of a call as strace prints them."""
    parts, depth, current, quoted, escaped = [], 0, "", False, False
    for char in text:
        if quoted:
            current += char
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                quoted = False
            continue
        if char == '"':
            quoted = True
        elif char in "[{(<":
            depth += 1
        elif char in "]})>":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        current += char
    if current.strip():
        parts.append(current.strip())
    return parts


def unquote(text):
    match = re.match(r'^"(.*)"(\.\.\.)?$', text, re.S)
    return match.group(1).encode().decode("unicode_escape") if match else None


def fd_path(text):
    """The path strace -y gives a descriptor: '3</a/b>' is '/a/b'; None for AT_FDCWD alone."""
    match = re.match(r"^(-?\d+|AT_FDCWD)<(.*)>$", text)
    if not match:
        return None
    return re.sub(r" \(deleted\)$", "", match.group(2))


def fd_number(text):
    match = re.match(r"^(\d+)<", text)
    return int(match.group(1)) if match else None


LINE = re.compile(r"^(\d+) +(\w+)\((.*)\) += (-?\d+|0x[0-9a-f]+|\?)(?:<[^>]*>)?"
                  r"(?: ([A-Z][A-Z0-9_]+)\b)?.*$")


def lines_of(log):
    """(pid, call, arguments, result, errno) per finished call, unfinished ones joined."""
    pending = {}
    with open(log, errors="replace") as text:
        for raw in text:
            raw = raw.rstrip("\n")
            match = re.match(r"^(\d+) +(.*) <unfinished \.\.\.>$", raw)
            if match:
                pending[match.group(1)] = match.group(2)
                continue
            match = re.match(r"^(\d+) +<\.\.\. \w+ resumed>(.*)$", raw)
            if match:
                raw = match.group(1) + " " + pending.pop(match.group(1), "") + match.group(2)
            match = LINE.match(raw)
            if match:
                pid, call, arguments, result, error = match.groups()
                yield int(pid), call, arguments, result, error, raw


class Run:
    """One traced run: the accesses it asks for, and what could not be mapped."""

    def __init__(self, nodes, mapping, root, labels, caller, ignored):
        self.nodes, self.mapping, self.root, self.labels = nodes, mapping, root, labels
        self.caller, self.ignored = caller, ignored
        self.accesses, self.problems = [], []
        for path, node in nodes.items():
            node.type = labels.type_of(self.device(path), node.kind)

    def device(self, path):
        for host, device in self.mapping:
            if path == host or path.startswith(host + "/"):
                return device + path[len(host):]
        return None

    def host(self, target):
        """A link's target on the host: an absolute one names a device path."""
        if target.startswith("/"):
            for host, device in self.mapping:
                if target == device or target.startswith(device + "/"):
                    return host + target[len(device):]
        return target

    def add(self, source, path, tclass, perms, call, type_=None, parent_type=None):
        # Paths outside the mapped folders (/, /dev/null) are the device's own.
        device = (self.device(path) or path) if path.startswith("/") else path
        if type_ is None:
            node = self.nodes.get(path)
            type_ = node.type if node is not None else self.labels.type_of(device, tclass)
        if type_ is None:
            self.problems.append("%s: no file_contexts type for %s (%s)" % (call, device, tclass))
            return
        for perm in perms:
            self.accesses.append(Access(source, type_, tclass, perm, device, call, parent_type))

    def walk(self, source, start, path, follow_last, call, depth=0):
        """Looks |path| up from the directory |start| as the kernel does; the host path it
        reaches, or None when a component is missing."""
        if depth > 8:
            self.problems.append("%s: too many links in %s" % (call, path))
            return None
        current = "/" if path.startswith("/") else start
        parts = [part for part in path.split("/") if part]
        for index, part in enumerate(parts):
            if self.device(current) is not None:
                self.add(source, current, "dir", ["search"], call)
            elif any(host == os.path.join(current, part) or host.startswith(
                    os.path.join(current, part) + "/") for host, _ in self.mapping):
                # Into /data or /system_ext from the device's root.
                self.add(source, "/", "dir", ["search"], call)
            following = current if part == "." else (
                os.path.dirname(current) if part == ".." else os.path.join(current, part))
            last = index == len(parts) - 1
            node = self.nodes.get(following)
            if self.device(following) is not None and node is None:
                return following if last else None
            if node is not None and node.kind == "lnk_file" and (follow_last or not last):
                self.add(source, following, "lnk_file", ["read"], call)
                following = self.walk(source, os.path.dirname(following),
                                      self.host(node.target), True, call, depth + 1)
                if following is None:
                    return None
            current = following
        return current

    def host_only(self, path):
        if path is None or self.device(path) is not None:
            return None
        if path.startswith("pipe:") or path.startswith("/dev/"):
            return None
        for pattern, reason in HOST_ONLY:
            if pattern.search(path):
                return reason
        if HOST_LIBRARY.search(path):
            return LIBRARY
        return "unmapped"

    def object_class(self, path):
        node = self.nodes.get(path)
        if node is not None:
            return node.kind
        if path.startswith("/dev/"):
            return "chr_file"
        return None

    def on_descriptor(self, source, argument, perms, call):
        """A call on a descriptor: the caller's three as the caller profile says, files by
        their paths."""
        number, path = fd_number(argument), fd_path(argument)
        if number is not None and number <= 2 and self.device(path or "") is None:
            owner_type, tclass = self.caller["streams"][number]
            self.add(source, "fd", "fd", ["use"], call, type_=self.caller["fd_owner"])
            if perms:
                self.add(source, "stream %d" % number, tclass, perms, call, type_=owner_type)
            return
        reason = self.host_only(path)
        if reason == LIBRARY:
            if perms:
                self.library(source, call)
            return
        if reason is not None:
            self.skip(reason, call, path)
            return
        tclass = self.object_class(path)
        if tclass is None:
            self.problems.append("%s: descriptor of %s not known" % (call, path))
            return
        if perms:
            self.add(source, path, tclass, perms, call)

    def outside(self, source, path, call):
        """True when |path| is the host's alone: a library, asked as the device's, or a file that
        glibc reads where bionic reads none; false for the device's paths."""
        reason = self.host_only(path)
        if reason is None:
            return False
        if reason == LIBRARY:
            self.library(source, call)
        else:
            self.skip(reason, call, path)
        return True

    def library(self, source, call):
        """A library the loader maps: on a device one of /system/lib64 or an APEX's."""
        self.add(source, "/system/lib64", "file", ["getattr", "open", "read", "map", "execute"],
                 call, type_="system_lib_file")

    def skip(self, reason, call, path):
        if reason == "unmapped":
            self.problems.append("%s: %s is no device path this check knows" % (call, path))
        else:
            self.ignored[reason] = self.ignored.get(reason, 0) + 1

    def create(self, source, parent, path, kind, call, target=None):
        parent_type = self.nodes[parent].type
        device = self.device(path)
        self.add(source, parent, "dir", ["write", "add_name"], call)
        self.add(source, path, kind, ["create"], call, type_=parent_type, parent_type=parent_type)
        self.add(parent_type, "labeledfs", "filesystem", ["associate"], call, type_="labeledfs")
        expected = self.labels.type_of(device, kind)
        if expected != parent_type:
            self.problems.append("%s: %s is created as %s (its directory's type) but "
                                 "file_contexts says %s: restorecon would relabel it" %
                                 (call, device, parent_type, expected))
        self.nodes[path] = Node(kind, target, parent_type)

    def remove(self, source, path, kind, call):
        self.add(source, os.path.dirname(path), "dir", ["write", "remove_name"], call)
        self.add(source, path, kind, ["rmdir" if kind == "dir" else "unlink"], call)
        for name in [n for n in self.nodes if n == path or n.startswith(path + "/")]:
            del self.nodes[name]

    def move(self, source, old, new, call, exchange=False):
        old_node, new_node = self.nodes[old], self.nodes.get(new)
        self.add(source, os.path.dirname(old), "dir", ["write", "remove_name"], call)
        self.add(source, old, old_node.kind, ["rename"], call)
        if old_node.kind == "dir" and os.path.dirname(old) != os.path.dirname(new):
            self.add(source, old, "dir", ["reparent"], call)
        self.add(source, os.path.dirname(new), "dir",
                 ["write", "add_name"] + (["remove_name"] if new_node else []), call)
        if new_node is not None:
            self.add(source, new, new_node.kind,
                     ["rmdir" if new_node.kind == "dir" else "unlink"], call)
        if exchange:
            self.add(source, new, new_node.kind, ["rename"], call)
            self.add(source, old, old_node.kind, ["unlink"], call)
            self.add(source, os.path.dirname(old), "dir", ["add_name"], call)
        moved = {}
        for name in list(self.nodes):
            for origin, destination in ((old, new), (new, old)) if exchange else ((old, new),):
                if name == origin or name.startswith(origin + "/"):
                    moved[destination + name[len(origin):]] = self.nodes[name]
        for name in [n for n in self.nodes if n in (old, new) or n.startswith(old + "/") or
                     n.startswith(new + "/")]:
            del self.nodes[name]
        self.nodes.update(moved)
        for name, node in moved.items():
            expected = self.labels.type_of(self.device(name), node.kind)
            if expected != node.type:
                self.problems.append("%s: %s keeps %s where file_contexts says %s: restorecon "
                                     "would relabel it" % (call, self.device(name), node.type,
                                                           expected))


def start_of(arguments, index, cwd):
    """The directory a *at call starts from."""
    path = fd_path(arguments[index])
    return path if path is not None else cwd


def accesses_of_run(log, nodes, mapping, root, labels, caller, ignored):
    """Every access of one traced run. Until a process executes one of the two programs it is
    the caller, whose own calls (a script standing for the product's component) are asked only
    where they touch the data root."""
    nodes = {path: Node(node.kind, node.target) for path, node in nodes.items()}
    run = Run(nodes, mapping, root, labels, caller, ignored)
    # A child's first calls may come before the line of the clone that made it, which strace
    # prints when the parent returns: who made whom is read first.
    parents = {}
    for pid, call, _, result, _, _ in lines_of(log):
        if call in ("clone", "clone3", "vfork", "fork") and result not in ("-1", "?"):
            parents[int(result)] = pid
    domains, cwd, programs_run = {}, "/", 0
    for pid, call, text, result, error, raw in lines_of(log):
        source = domains.get(pid)
        if source is None:
            source = domains[pid] = domains.get(parents.get(pid), caller["domain"])
        arguments = split_arguments(text)
        ok = result not in ("-1", "?")
        where = call
        if call in ("clone", "clone3", "vfork", "fork"):
            if source in PROGRAM_DOMAINS.values():
                run.add(source, "self", "process", ["fork"], where, type_=source)
            continue
        if call == "execve":
            path = unquote(arguments[0])
            if ok:
                device = run.device(os.path.join(cwd, path))
                if device in PROGRAM_DOMAINS:
                    execute(run, source, os.path.join(cwd, path), device, PROGRAM_DOMAINS[device],
                            caller)
                    domains[pid] = PROGRAM_DOMAINS[device]
                    programs_run += 1
            continue
        strict = source in PROGRAM_DOMAINS.values()
        if not strict and not any(root in argument for argument in arguments):
            continue
        try:
            handle(run, source, call, arguments, ok, error, cwd, strict)
        except (IndexError, KeyError) as failure:
            run.problems.append("%s: cannot map (%r): %s" % (call, failure, raw[:200]))
    if programs_run == 0:
        run.problems.append("%s shows no exec of either program" % log)
    return run


def execute(run, caller_domain, path, device, domain, caller):
    """An exec of one of the programs by its caller, with the domain transition, and the
    descriptors the caller hands over, which the kernel checks at the transition."""
    call = "execve"
    run.walk(caller_domain, "/", path, True, call)
    run.add(caller_domain, path, "file", ["getattr", "open", "read", "execute"], call)
    run.add(caller_domain, domain, "process", ["transition"], call, type_=domain)
    run.add(domain, path, "file", ["entrypoint"], call)
    run.add(domain, caller_domain, "process", ["sigchld"], call, type_=caller_domain)
    for number, (owner_type, tclass) in enumerate(caller["streams"]):
        run.add(domain, "fd", "fd", ["use"], call, type_=caller["fd_owner"])
        perms = ["read"] if number == 0 else ["write"]
        if tclass in ("unix_stream_socket",) or owner_type == "devpts":
            perms = ["read", "write"]
        run.add(domain, "stream %d" % number, tclass, perms, call, type_=owner_type)


def flag_set(text):
    return set(re.split(r"[|\s]+", text)) if text else set()


def handle(run, source, call, a, ok, error, cwd, strict):
    if call in NO_FILE_CHECK:
        for argument in a:
            if fd_number(argument) is not None and fd_number(argument) <= 2 and \
                    run.device(fd_path(argument) or "") is None:
                run.on_descriptor(source, argument, [], call)
        return
    if call in ("openat", "open"):
        start = start_of(a, 0, cwd) if call == "openat" else cwd
        path, flags = (unquote(a[1]), flag_set(a[2])) if call == "openat" else (unquote(a[0]),
                                                                                flag_set(a[1]))
        if run.outside(source, os.path.join(start, path), call):
            return
        existed = run.nodes.get(os.path.normpath(os.path.join(start, path)))
        follow = "O_NOFOLLOW" not in flags
        final = run.walk(source, start, path, follow, call)
        if final is None or not ok or "O_PATH" in flags:
            return
        if "O_CREAT" in flags and existed is None and final not in run.nodes:
            run.create(source, os.path.dirname(final), final, "file", call)
        tclass = run.object_class(final)
        perms = ["open"]
        if "O_WRONLY" in flags or "O_RDWR" in flags:
            perms.append("append" if "O_APPEND" in flags else "write")
        if "O_WRONLY" not in flags:
            perms.append("read")
        if "O_TRUNC" in flags:
            perms.append("write")
        run.add(source, final, tclass, perms, call)
        return
    if call in ("newfstatat", "statx", "stat", "lstat", "fstatat64", "stat64", "lstat64"):
        if call in ("stat", "lstat", "stat64", "lstat64"):
            start, path, flags = cwd, unquote(a[0]), {"AT_SYMLINK_NOFOLLOW"} if "lstat" in call \
                else set()
        else:
            start, path = start_of(a, 0, cwd), unquote(a[1])
            flags = flag_set(a[3] if call != "statx" else a[2])
        if path == "" and "AT_EMPTY_PATH" in flags:
            run.on_descriptor(source, a[0], ["getattr"], call)
            return
        if run.outside(source, os.path.join(start, path), call):
            return
        final = run.walk(source, start, path, "AT_SYMLINK_NOFOLLOW" not in flags, call)
        if final is not None and ok:
            run.add(source, final, run.object_class(final), ["getattr"], call)
        return
    if call in ("fstat", "fstat64", "fstatfs"):
        run.on_descriptor(source, a[0], ["getattr"], call)
        return
    if call in ("read", "pread64", "readv"):
        run.on_descriptor(source, a[0], ["read"], call)
        return
    if call in ("write", "pwrite64", "writev"):
        run.on_descriptor(source, a[0], ["write"], call)
        return
    if call == "getdents64":
        run.on_descriptor(source, a[0], ["read"], call)
        return
    if call == "flock":
        run.on_descriptor(source, a[0], ["lock"], call)
        return
    if call == "fcntl":
        command = a[1]
        perms = ["lock"] if re.match(r"F_(OFD_)?SETLKW?", command) else []
        if command.startswith("F_SETFL") and "O_APPEND" in command:
            perms = ["write"]
        run.on_descriptor(source, a[0], perms, call)
        return
    if call == "ioctl":
        run.on_descriptor(source, a[0], ["ioctl"], call)
        return
    if call in ("fchmod", "fchown", "ftruncate"):
        run.on_descriptor(source, a[0], ["write" if call == "ftruncate" else "setattr"], call)
        return
    if call == "mmap":
        if fd_number(a[4]) is not None:
            perms = ["map", "read"] + (["execute"] if "PROT_EXEC" in a[2] else [])
            run.on_descriptor(source, a[4], perms, call)
        return
    if call in ("readlinkat", "readlink"):
        start, path = (start_of(a, 0, cwd), unquote(a[1])) if call == "readlinkat" else (
            cwd, unquote(a[0]))
        final = run.walk(source, start, path, False, call)
        if final is not None and ok:
            run.add(source, final, "lnk_file", ["read"], call)
        return
    if call in ("mkdirat", "mkdir", "symlinkat", "symlink"):
        if call == "mkdirat":
            start, path, kind, target = start_of(a, 0, cwd), unquote(a[1]), "dir", None
        elif call == "mkdir":
            start, path, kind, target = cwd, unquote(a[0]), "dir", None
        elif call == "symlinkat":
            start, path, kind, target = start_of(a, 1, cwd), unquote(a[2]), "lnk_file", unquote(
                a[0])
        else:
            start, path, kind, target = cwd, unquote(a[1]), "lnk_file", unquote(a[0])
        final = run.walk(source, start, path, False, call)
        if final is not None and ok:
            run.create(source, os.path.dirname(final), final, kind, call, target)
        return
    if call in ("renameat", "renameat2", "rename"):
        if call == "rename":
            old = run.walk(source, cwd, unquote(a[0]), False, call)
            new = run.walk(source, cwd, unquote(a[1]), False, call)
            flags = set()
        else:
            old = run.walk(source, start_of(a, 0, cwd), unquote(a[1]), False, call)
            new = run.walk(source, start_of(a, 2, cwd), unquote(a[3]), False, call)
            flags = flag_set(a[4]) if call == "renameat2" else set()
        if ok and old is not None and new is not None:
            run.move(source, old, new, call, exchange="RENAME_EXCHANGE" in flags)
        return
    if call in ("unlinkat", "unlink", "rmdir"):
        if call == "unlinkat":
            start, path, directory = start_of(a, 0, cwd), unquote(a[1]), "AT_REMOVEDIR" in a[2]
        else:
            start, path, directory = cwd, unquote(a[0]), call == "rmdir"
        final = run.walk(source, start, path, False, call)
        if final is not None and ok:
            run.remove(source, final, "dir" if directory else run.object_class(final), call)
        return
    if call in ("access", "faccessat", "faccessat2"):
        start, path, mode = (cwd, unquote(a[0]), a[1]) if call == "access" else (
            start_of(a, 0, cwd), unquote(a[1]), a[2])
        if run.outside(source, os.path.join(start, path), call):
            return
        final = run.walk(source, start, path, True, call)
        perms = [perm for flag, perm in (("R_OK", "read"), ("W_OK", "write"), ("X_OK", "execute"))
                 if flag in mode]
        if final is not None and ok and perms:
            run.add(source, final, run.object_class(final), perms, call)
        return
    if call in ("socket", "connect") and strict:
        if (call == "socket" and "AF_UNIX" in a[0]) or (call == "connect" and
                                                       "/var/run/nscd/socket" in a[1]):
            run.skip(HOST_ONLY[1][1], call, "/var/run/nscd/socket")
            return
    if call == "prlimit64" and a[2] == "NULL":
        return
    if strict:
        run.problems.append("%s: no SELinux mapping for this call; add it to "
                            "tools/sepolicy/trace_model.py" % call)
