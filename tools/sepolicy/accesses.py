#!/usr/bin/env python3
"""Runs business-install and business-inspect under strace on a data root laid out as on a device,
turns every system call on a path or a descriptor into the SELinux accesses the kernel checks for
it, and asks each compiled policy (sesearch) for every one of them.

usage: accesses.py --build BUILD_DIR --work DIR --file-contexts FILE... VARIANT=POLICY=PLATFORM...

BUILD_DIR holds business-provision and the installer's end-to-end programs, built for an install
directory and a data directory under BUILD_DIR/tests/install-data, which stands for /data here.
The list of accesses is written to DIR/accesses-PLATFORM.txt. A system call on a path or a
descriptor that trace_model.py does not know fails the check: it has to be mapped before the
policy can be asked for it.
"""

import argparse
import os
import pty
import re
import shutil
import subprocess
import sys

import trace_model

# Who runs the programs on a device, with the standard streams it hands them: the domain that
# opened those descriptors, and the class and type of each of the three.
CALLERS = {
    # adb shell su system business-install ...: adbd's sockets, through the shell and su.
    "su": {"domain": "su", "fd_owner": "adbd", "debug_only": True,
           "streams": [("adbd", "unix_stream_socket")] * 3},
    # The same from an interactive adb shell: the terminal adbd opened.
    "su-terminal": {"domain": "su", "fd_owner": "adbd", "debug_only": True,
                    "streams": [("devpts", "chr_file")] * 3},
    # The product's component (tests/sepolicy/sample): /dev/null in, its own pipes out.
    "component": {"domain": "business_sample_component", "fd_owner": "business_sample_component",
                  "debug_only": False,
                  "streams": [("null_device", "chr_file"),
                              ("business_sample_component", "fifo_file"),
                              ("business_sample_component", "fifo_file")]},
}


def provision(program, *arguments):
    result = subprocess.run([program, *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("accesses: business-provision %s failed: %s" % (
            " ".join(arguments), result.stderr.strip()))


class Device:
    """The data root and the programs at their device paths, and the traced runs on them."""

    def __init__(self, build, work):
        self.root = os.path.realpath(os.path.join(build, "tests", "install-data"))
        self.work = os.path.realpath(work)
        self.system_ext = os.path.join(self.work, "system_ext")
        self.provision = os.path.join(build, "bin", "business-provision")
        self.programs = {}
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(os.path.join(self.system_ext, "bin"))
        for name, built in (("business-install", "business-install-e2e"),
                            ("business-inspect", "business-inspect-install-e2e")):
            path = os.path.join(self.system_ext, "bin", name)
            shutil.copy2(os.path.join(build, "tests", built), path)
            self.programs[name] = path
        self.mapping = [(self.root, "/data"), (self.system_ext, "/system_ext")]
        self.runs = []

    def data(self, device_path):
        return self.root + device_path[len("/data"):]

    def first_boot(self):
        """What init makes at post-fs-data (android/business-inspect.rc)."""
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.data("/data/.business.d/staging"))
        os.chmod(self.data("/data/.business.d"), 0o700)
        os.chmod(self.data("/data/.business.d/staging"), 0o770)
        os.symlink(".business.d/current", self.data("/data/.business"))
        os.makedirs(self.data("/data/local/tmp"))

    def make_pair(self, name, manifest):
        key = os.path.join(self.work, name + ".key")
        records = os.path.join(self.work, name + ".bin")
        manifest_path = os.path.join(self.work, name + ".json")
        with open(manifest_path, "w") as out:
            out.write(manifest)
        provision(self.provision, "create-key", key)
        provision(self.provision, "seal", key, manifest_path, records)
        return key, records

    def push(self, pair):
        """What the operator does on a debug build before the installer runs: adb push of the
        directory business-provision stage wrote, then su copying its two files into the
        staging directory (su is permissive there, so neither step is asked)."""
        pushed = self.data("/data/local/tmp/business-staged")
        shutil.rmtree(pushed, ignore_errors=True)
        provision(self.provision, "stage", *pair, pushed)
        for name in (".key", "records.bin"):
            shutil.copyfile(os.path.join(pushed, name),
                            os.path.join(self.data("/data/.business.d/staging"), name))

    def clear_staging(self):
        for name in (".key", "records.bin"):
            os.unlink(os.path.join(self.data("/data/.business.d/staging"), name))

    def trace(self, label, caller, argv, expect, before=None):
        """Runs argv under strace as |caller| starts it; |before|, run first in the traced
        process, stands for what the caller itself does before the exec."""
        log = os.path.join(self.work, "trace-%02d.txt" % len(self.runs))
        snapshot = {**trace_model.snapshot(self.root), **trace_model.snapshot(self.system_ext)}
        command = ["strace", "-f", "-qq", "-y", "-s", "64", "-o", log]
        if before is None:
            command += ["--", *argv]
        else:
            command += ["--", sys.executable, os.path.join(os.path.dirname(__file__),
                                                           "handover.py"), *before, "--", *argv]
        if caller == "su-terminal":
            primary, secondary = pty.openpty()
            result = subprocess.run(command, stdin=secondary, stdout=secondary, stderr=secondary)
            os.close(secondary)
            os.close(primary)
        else:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
        if result.returncode != expect:
            raise SystemExit("accesses: %s ended with %d, not %d: %s" % (
                label, result.returncode, expect,
                (result.stderr or b"").decode(errors="replace").strip()))
        self.runs.append((label, caller, log, snapshot))


def scenarios(device):
    """A first boot, installs from both callers, the same pair again, inspections, status,
    rollbacks and a refusal: the device's paths through both programs."""
    inspect, install = device.programs["business-inspect"], device.programs["business-install"]
    device.first_boot()
    pair_a = device.make_pair("a", '{"records": [{"slot": 0, "kind": "native", "identifier": '
                              '"agent", "nativeName": "agentd", "nativePath": "bin/agentd"}]}')
    pair_b = device.make_pair("b", '{"records": [{"slot": 3, "kind": "native", "generation": 2, '
                              '"identifier": "worker", "nativeName": "worker", '
                              '"nativePath": "bin/worker"}]}')
    device.trace("a first boot: inspect", "component", [inspect], 2)
    device.trace("a first boot: status", "su", [install, "status"], 0)
    staging = device.data("/data/.business.d/staging")
    device.push(pair_a)
    device.trace("install the pushed pair", "su", [install, staging], 0)
    device.trace("install it again", "su", [install, staging], 0)
    device.clear_staging()
    device.trace("inspect", "component", [inspect], 0)
    device.trace("the component hands a pair over and installs it", "component",
                 [install, staging], 0, before=[staging, *pair_b])
    device.trace("inspect the handed-over pair", "component", [inspect], 0)
    device.trace("status", "component", [install, "status"], 0)
    device.trace("status on a terminal", "su-terminal", [install, "status"], 0)
    device.trace("rollback", "component", [install, "rollback"], 0)
    device.trace("inspect after the rollback", "component", [inspect], 0)
    device.trace("rollback again", "su", [install, "rollback"], 0)
    # What a killed run leaves (a copy, a link under its new name), then a third pair: the
    # next install removes the leftovers and the pair that neither link names any longer.
    leftover = device.data("/data/.business.d/new-1-0123456789abcdef")
    os.mkdir(leftover, 0o700)
    with open(os.path.join(leftover, ".key"), "wb") as out:
        out.write(b"cut short")
    os.symlink("new-1-0123456789abcdef", device.data("/data/.business.d/current.new"))
    pair_c = device.make_pair("c", '{"records": [{"slot": 7, "kind": "native", "identifier": '
                              '"other", "nativeName": "otherd", "nativePath": "bin/otherd"}]}')
    device.trace("a third pair after a killed run", "component", [install, staging], 0,
                 before=[staging, *pair_c])
    device.trace("inspect the third pair", "component", [inspect], 0)
    device.trace("the data directory as STAGED_DIR", "su", [install, device.data("/data/.business")],
                 64)


class Rules:
    """A compiled policy's allow rules for the sources asked about, from one sesearch call per
    source, with its attributes expanded (seinfo): sesearch -A -s SOURCE -t TARGET -c CLASS
    answered for many targets and classes at the cost of one policy load each."""

    def __init__(self, policy):
        self.policy, self.by_source = policy, {}
        out = subprocess.run(["seinfo", "-a", "-x", policy], check=True, capture_output=True,
                             text=True).stdout
        self.members, attribute = {}, None
        for line in out.splitlines():
            match = re.match(r"^\s+attribute (\S+);$", line)
            if match:
                attribute = match.group(1)
                self.members[attribute] = set()
            elif attribute and line.strip():
                self.members[attribute].add(line.strip())

    def allowed(self, source, target, tclass):
        """The permissions the policy gives |source| on |target|:|tclass|."""
        if source not in self.by_source:
            out = subprocess.run(["sesearch", "-A", "-s", source, self.policy], check=True,
                                 capture_output=True, text=True).stdout
            rules = []
            for line in out.splitlines():
                match = re.match(r"^allow (\S+) (\S+):(\S+) (?:\{ ([^}]*) \}|(\S+));$", line)
                if match:
                    rule_target = source if match.group(2) == "self" else match.group(2)
                    rules.append((rule_target, match.group(3),
                                  set((match.group(4) or match.group(5)).split())))
            self.by_source[source] = rules
        perms = set()
        for rule_target, rule_class, rule_perms in self.by_source[source]:
            if rule_class == tclass and (rule_target == target or
                                         target in self.members.get(rule_target, ())):
                perms |= rule_perms
        return perms


def transitions(policy, source, target, tclass):
    out = subprocess.run(["sesearch", "-T", "-s", source, "-t", target, "-c", tclass, policy],
                         check=True, capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line.startswith("type_transition")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--file-contexts", action="append", required=True)
    parser.add_argument("policies", nargs="+", help="VARIANT=POLICY=PLATFORM")
    options = parser.parse_args()

    device = Device(options.build, options.work)
    scenarios(device)
    status = 0
    for platform in sorted({entry.split("=", 2)[2] for entry in options.policies}):
        labels = trace_model.Labels(
            [os.path.join(platform, "private", "file_contexts"), *options.file_contexts],
            os.path.join(platform, "tests", "fc_sort.py"), device.work)
        merged, problems, listing = derive(device, labels, os.path.basename(platform))
        for problem in problems:
            print("check-sepolicy: %s: %s" % (os.path.basename(platform), problem))
            status = 1
        for entry in options.policies:
            variant, policy, policy_platform = entry.split("=", 2)
            if policy_platform == platform:
                status |= ask(policy, "%s %s" % (os.path.basename(platform), variant), variant,
                              merged, listing)
    return status


def derive(device, labels, name):
    """The accesses of every traced run, merged by source, target and class: the permissions,
    some paths and the calls that ask for them; written to the list."""
    accesses, problems, ignored = [], [], {}
    for label, caller_name, log, snapshot in device.runs:
        caller = CALLERS[caller_name]
        found = trace_model.accesses_of_run(log, snapshot, device.mapping, device.root, labels,
                                            caller, ignored)
        for access in found.accesses:
            access.run, access.debug_only = label, caller["debug_only"]
        accesses += found.accesses
        problems += ["%s: %s" % (label, problem) for problem in found.problems]
    merged = {}
    for a in accesses:
        entry = merged.setdefault((a.source, a.target, a.tclass),
                                  {"perms": set(), "debug": set(), "paths": set(),
                                   "calls": set(), "creations": set()})
        entry["debug" if a.debug_only else "perms"].add(a.perm)
        entry["paths"].add(a.path)
        entry["calls"].add(a.call)
        if a.perm == "create":
            entry["creations"].add(a.parent_type)
    listing = os.path.join(device.work, "accesses-%s.txt" % name)
    with open(listing, "w") as out:
        for (source, target, tclass), entry in sorted(merged.items()):
            debug_only = entry["debug"] - entry["perms"]
            out.write("allow %s %s:%s { %s };  # %s%s; %s\n" % (
                source, target, tclass, " ".join(sorted(entry["perms"] | entry["debug"])),
                "debug builds only: %s; " % " ".join(sorted(debug_only)) if debug_only else "",
                ", ".join(sorted(entry["paths"])[:3]), ", ".join(sorted(entry["calls"]))))
    for reason, count in sorted(ignored.items()):
        print("check-sepolicy: %s: the host's alone, not asked: %s (%d calls)" % (
            name, reason, count))
    return merged, problems, listing


def ask(policy, name, variant, merged, listing):
    """Asks |policy| for every access; 1 when any is denied."""
    denied, asked, rules = [], 0, Rules(policy)
    for (source, target, tclass), item in sorted(merged.items()):
        wanted = item["perms"] if variant == "user" else item["perms"] | item["debug"]
        if not wanted:
            continue
        asked += 1
        missing = wanted - rules.allowed(source, target, tclass)
        if missing:
            denied.append("    denied: allow %s %s:%s { %s };  # %s; %s" % (
                source, target, tclass, " ".join(sorted(missing)),
                ", ".join(sorted(item["paths"])[:3]), ", ".join(sorted(item["calls"]))))
        # What a program creates keeps the type it inherits (file_contexts is compared with it
        # as the trace is read), unless a type_transition names another.
        for parent in sorted(item["creations"]):
            for rule in transitions(policy, source, parent, tclass):
                denied.append("    a type_transition labels what %s creates in %s: %s" % (
                    source, parent, rule))
    if denied:
        print("%s: the programs' accesses: %d of %d denied:" % (name, len(denied), asked))
        print("\n".join(denied))
        return 1
    print("%s: the programs' accesses: all %d allowed (%s)" % (name, asked, listing))
    return 0


if __name__ == "__main__":
    sys.exit(main())
