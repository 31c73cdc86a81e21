#!/usr/bin/env python3
"""Tests for tools/setup, the check that installs what a command needs.

Nothing is installed or removed for real: each case runs tools/setup on a
package list written here, with a PATH that holds only the few tools it uses
and stand-ins for id (so the case picks root or not), apt-get (which logs its
calls and "installs" a package by creating the file its check names) and,
where the case wants it, sudo.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SETUP = os.path.join(ROOT, "tools", "setup")
BASH = shutil.which("bash")

FAKE_ID = '#!/bin/sh\necho "$FAKE_UID"\n'
FAKE_APT = """#!/bin/sh
IFS= read -r input || true
printf '%s stdin=%s %s\\n' "DEBIAN_FRONTEND=$DEBIAN_FRONTEND" "$input" "$*" >> "$FAKE_LOG"
[ "$1" = install ] || exit 0
for p in "$@"; do
  case $p in -*|install) ;; *) : > "$FAKE_FS/$p" ;; esac
done
exit "${FAKE_APT_STATUS:-0}"
"""

# A list in the format of tools/packages; FS is the folder the stand-in
# apt-get installs into.
PACKAGES = """# package     check               needed by
have-cmd      present-tool        run test ok
have-file     {fs}/have-file      test ok
need-a        {fs}/need-a         run test
need-b        {fs}/need-b         test lint

# a check this list's apt-get never satisfies
wrong-check   {fs}/something-else broken
"""
UPDATE = "DEBIAN_FRONTEND=noninteractive stdin= update -q"
TOOLS = ("dirname", "sort", "paste")   # what tools/setup runs besides id and apt-get


def install(*pkgs):
    return f"DEBIAN_FRONTEND=noninteractive stdin= install -y -q {' '.join(pkgs)}"


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def sandbox(tmp, stand_ins):
    """A PATH of TOOLS and the stand-ins, the list above, an empty apt-get log.
    Returns the environment to run tools/setup in, and the names of its parts."""
    fs, bin_dir = os.path.join(tmp, "fs"), os.path.join(tmp, "bin")
    os.makedirs(fs)
    os.makedirs(bin_dir)
    open(os.path.join(fs, "have-file"), "w").close()
    write_script(os.path.join(bin_dir, "present-tool"), "#!/bin/sh\n")
    write_script(os.path.join(bin_dir, "id"), FAKE_ID)
    if "apt-get" in stand_ins:
        write_script(os.path.join(bin_dir, "apt-get"), FAKE_APT)
    if "sudo" in stand_ins:
        write_script(os.path.join(bin_dir, "sudo"), "#!/bin/sh\nexit 1\n")
    for tool in TOOLS:
        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    packages, log = os.path.join(tmp, "packages"), os.path.join(tmp, "apt.log")
    with open(packages, "w") as f:
        f.write(PACKAGES.format(fs=fs))
    open(log, "w").close()
    env = dict(os.environ, PATH=bin_dir, TASKING_PACKAGES=packages, FAKE_LOG=log, FAKE_FS=fs,
               DEBIAN_FRONTEND="", FAKE_APT_STATUS="100" if "fail" in stand_ins else "0")
    return env, {"fs": fs, "list": packages, "log": log}


def run_setup(env, uid, args):
    """tools/setup ARGS as user UID; standard input stands for a terminal, which
    apt-get must not read. Returns the result and the apt-get calls so far."""
    res = subprocess.run([BASH, SETUP, *args], input="typed by the user\n", capture_output=True,
                         text=True, env=dict(env, FAKE_UID=uid), timeout=30)
    with open(env["FAKE_LOG"]) as f:
        return res, f.read().splitlines()


class Setup(unittest.TestCase):
    # (case, uid, stand-ins on PATH, arguments, exit status, apt-get calls,
    #  what stderr must say; "" = nothing at all, None = anything)
    CASES = [
        ("nothing missing: silent, as root", "0", ("apt-get",), ["ok"], 0, [], ""),
        ("nothing missing: silent, not root", "1000", ("apt-get",), ["ok"], 0, [], ""),
        ("root installs only what the command needs", "0", ("apt-get",), ["run"], 0,
         [UPDATE, install("need-a")], "missing: need-a; installing them"),
        ("two commands, each package once", "0", ("apt-get",), ["run", "test"], 0,
         [UPDATE, install("need-a", "need-b")], "missing: need-a need-b"),
        ("all takes every line", "0", ("apt-get",), ["all"], 1,
         [UPDATE, install("need-a", "need-b", "wrong-check")], None),
        ("not root, with sudo: the one command, nothing installed", "1000",
         ("apt-get", "sudo"), ["test"], 1, [], "\n  sudo apt-get install -y need-a need-b\n"),
        ("not root, no sudo", "1000", ("apt-get",), ["run"], 1, [],
         "\n  su -c 'apt-get install -y need-a'\n"),
        ("no apt-get", "0", (), ["run"], 1, [], "No apt-get here"),
        ("apt-get fails", "0", ("apt-get", "fail"), ["run"], 100,
         [UPDATE, install("need-a")], None),
        ("installed, yet the check still fails", "0", ("apt-get",), ["broken"], 1,
         [UPDATE, install("wrong-check")],
         "wrong-check is installed but {fs}/something-else is still missing"),
        ("unknown command", "0", ("apt-get",), ["tset"], 2, [],
         "no command 'tset' in {list} (known: all broken lint ok run test)"),
    ]

    def test_cases(self):
        for case, uid, stand_ins, args, status, apt_calls, says in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as tmp:
                env, names = sandbox(tmp, stand_ins)
                res, calls = run_setup(env, uid, args)
                self.assertEqual(res.returncode, status, res.stderr)
                self.assertEqual(calls, apt_calls)
                self.assertEqual(res.stdout, "")
                if says == "":
                    self.assertEqual(res.stderr, "")
                elif says is not None:
                    self.assertIn(says.format(**names), res.stderr)

    def test_after_an_install_it_is_quiet(self):
        with tempfile.TemporaryDirectory() as tmp:
            env, _ = sandbox(tmp, ("apt-get",))
            first, calls = run_setup(env, "0", ["test"])
            self.assertEqual((first.returncode, len(calls)), (0, 2), first.stderr)
            again, calls = run_setup(env, "0", ["test"])
            self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
            self.assertEqual(len(calls), 2)

    def test_the_project_asks_for_commands_its_list_has(self):
        """Every `tools/setup NAME` that the Makefile and CI run names a command
        of tools/packages: an unknown name would stop that command."""
        names = set()
        for path in ("Makefile", ".ci/run"):
            with open(os.path.join(ROOT, path)) as f:
                for m in re.finditer(r"(?:\$\(SETUP\)|tools/setup)((?:[ \t]+[\w-]+)+)", f.read()):
                    names.update(m.group(1).split())
        self.assertLessEqual({"run", "test", "all"}, names)
        with tempfile.TemporaryDirectory() as tmp:
            env, _ = sandbox(tmp, ())
            del env["TASKING_PACKAGES"]
            for name in sorted(names):
                # No apt-get on PATH: it reports what is missing, installs nothing.
                res, _ = run_setup(env, "1000", [name])
                self.assertIn(res.returncode, (0, 1), f"{name}: {res.stderr}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
