"""Records what the real protoreg tool answers to the commands that the unit
tests of the types module expect it to run, into fixtures/CASE.json.

    /usr/bin/python3 record_fixtures.py PROTOREG_TOOL

Each case runs its commands in order in a fresh directory that holds
settings.ini (SETTINGS below), held.ini (HELD: Citrix active and marked for
generation), plain.ini (PLAIN: no settings), a directory dir.ini and no
missing.ini. A command is
its arguments, or a dict with them ("argv"), the names it reads on standard
input ("stdin", NUL-ended, for -0 --files-from -), a file whose edit lock
another process holds while it runs ("locked") and the most bytes it may
write to a file ("file_size_limit"). A fixture keeps, for each
command, its arguments after the tool's path, its standard input, its exit
status, its standard output and its standard error. Rerun it when the
tool's output changes, and review the difference of the fixtures.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import fcntl
import json
import os
import resource
import signal
import struct
import subprocess
import sys
import tempfile

SETTINGS = (
    "[General]\r\nType=Multi\r\nAdditionalTypes=SapGui,Citrix,HTTP\r\n"
    "ActiveTypes=SapGui,HTTP\r\nGenerateTypes=SapGui\r\nRecordedProtocols=SapGui\r\n"
)

HELD = (
    "[General]\r\nType=Multi\r\nAdditionalTypes=SapGui,Citrix,HTTP\r\n"
    "ActiveTypes=SapGui,Citrix\r\nGenerateTypes=SapGui,Citrix\r\nRecordedProtocols=SapGui\r\n"
)

PLAIN = "; no settings here\r\n"

FILES = {"settings.ini": SETTINGS, "held.ini": HELD, "plain.ini": PLAIN}

# The edit lock: a write lock of the open file description on byte 2^62
# (docs/saving.md, "The locks").
EDIT_LOCK = struct.pack("hhqqi", fcntl.F_WRLCK, os.SEEK_SET, 1 << 62, 1, 0)


def names(*paths):
    return "".join(path + "\0" for path in paths)


MANY = ["-0", "--files-from", "-"]

CASES = {
    "add_new": [["add", "--json", "--", "settings.ini", "active", "Citrix", "Q"]],
    "add_held": [["add", "--json", "--", "settings.ini", "active", "SapGui"]],
    "remove_multi": [["remove", "--json", "--", "settings.ini", "multi", "HTTP"]],
    "remove_unknown": [["remove", "--json", "--", "settings.ini", "multi", "Nope"]],
    "set_recorded": [["set", "--json", "--", "settings.ini", "recorded", "HTTP,SapGui"]],
    "set_recorded_empty": [["set", "--json", "--", "settings.ini", "recorded", ""]],
    "set_multi_empty": [["set", "--json", "--", "settings.ini", "multi", ""]],
    "check_add": [["add", "--json", "--dry-run", "--", "settings.ini", "active", "Citrix"]],
    "check_add_held": [["add", "--json", "--dry-run", "--", "settings.ini", "active", "SapGui"]],
    "diff_add": [["add", "--json", "--diff", "--", "settings.ini", "active", "Citrix"]],
    "show": [["show", "--json", "--", "settings.ini"]],
    "show_missing": [["show", "--json", "--", "missing.ini"]],
    "refused": [["remove", "--json", "--", "settings.ini", "generate", "SapGui"]],
    "missing": [["add", "--json", "--", "missing.ini", "active", "Citrix"]],
    "create": [["add", "--json", "--create", "--", "missing.ini", "active", "Citrix"]],
    "comma_name": [["add", "--json", "--", "settings.ini", "recorded", "a,b"]],
    "wait": [["remove", "--json", "--wait", "5", "--", "settings.ini", "active", "-h"]],
    "add_citrix": [["add", "--json", "--", "settings.ini", "active", "Citrix"]],
    "create_existing": [["add", "--json", "--create", "--", "settings.ini", "active", "Citrix"]],
    "check_create": [["add", "--json", "--dry-run", "--create", "--", "missing.ini", "active",
                      "Citrix"]],
    "not_settings": [["add", "--json", "--", "plain.ini", "active", "Citrix"]],
    "busy": [{"argv": ["add", "--json", "--wait", "0", "--", "settings.ini", "active", "Citrix"],
              "locked": "settings.ini"}],
    "type_is_file": [["add", "--json", "--", "settings.ini", "active", "./held.ini"]],
    "many_add": [{"argv": ["add", "--json"] + MANY + ["--", "active", "Citrix"],
                  "stdin": names("settings.ini", "missing.ini", "held.ini")}],
    "many_create": [{"argv": ["add", "--json", "--create"] + MANY + ["--", "active", "Citrix"],
                     "stdin": names("settings.ini", "missing.ini")}],
    "journal": [["add", "--json", "--journal", "j.journal", "--", "settings.ini", "active",
                 "Citrix"]],
    # A journal that cannot be opened stops the run before any file.
    "journal_unopenable": [["add", "--json", "--journal", "dir.ini", "--", "settings.ini",
                            "active", "Citrix"]],
    # The file's save takes, but its journal line does not fit in the bytes
    # the process may write to a file.
    "journal_full": [{"argv": ["add", "--json", "--journal", "j.journal", "--", "settings.ini",
                               "active", "Citrix"], "file_size_limit": 512}],
    "many_journal": [{"argv": ["add", "--json", "--journal", "j.journal"] + MANY
                      + ["--", "active", "Citrix"],
                      "stdin": names("settings.ini", "held.ini")}],
    "many_edit": [{"argv": ["add", "--json"] + MANY + ["--", "active", "Citrix"],
                   "stdin": names("settings.ini", "held.ini")}],
    "many_check": [{"argv": ["add", "--json", "--dry-run"] + MANY + ["--", "active", "Citrix"],
                    "stdin": names("settings.ini", "held.ini")}],
    "many_diff": [{"argv": ["add", "--json", "--diff"] + MANY + ["--", "active", "Citrix"],
                   "stdin": names("settings.ini", "held.ini")}],
    "many_show": [{"argv": ["show", "--json"] + MANY, "stdin": names("settings.ini", "held.ini")}],
    "many_refused": [{"argv": ["remove", "--json"] + MANY + ["--", "generate", "SapGui"],
                      "stdin": names("settings.ini", "held.ini", "plain.ini")}],
    "many_busy": [{"argv": ["add", "--json", "--wait", "0"] + MANY + ["--", "active", "Citrix"],
                   "stdin": names("settings.ini", "held.ini"), "locked": "settings.ini"}],
    "many_not_regular": [{"argv": ["add", "--json"] + MANY + ["--", "active", "Citrix"],
                          "stdin": names("settings.ini", "dir.ini")}],
    "many_unknown_active": [{"argv": ["set", "--json"] + MANY + ["--", "active", "SapGui,Nope"],
                             "stdin": names("settings.ini")}],
    "many_comma_name": [{"argv": ["add", "--json"] + MANY + ["--", "recorded", "a,b"],
                         "stdin": names("settings.ini")}],
}


def limit_file_size(limit):
    """None, or what the child runs first to write no file past LIMIT bytes:
    a write past it then fails (EFBIG) rather than ending the process."""
    if limit is None:
        return None

    def limit_it():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_it


def run(tool, command, work, env):
    """Runs COMMAND of a case in WORK, as the fixture keeps it."""
    if not isinstance(command, dict):
        command = {"argv": command}
    lock = None
    if "locked" in command:
        lock = os.open(os.path.join(work, command["locked"]), os.O_RDWR)
        fcntl.fcntl(lock, fcntl.F_OFD_SETLK, EDIT_LOCK)
    try:
        stdin = command.get("stdin")
        done = subprocess.run([tool] + command["argv"], cwd=work, env=env, capture_output=True,
                              input=None if stdin is None else stdin.encode("utf-8"),
                              preexec_fn=limit_file_size(command.get("file_size_limit")),
                              check=False)
    finally:
        if lock is not None:
            os.close(lock)
    call = {"argv": command["argv"], "rc": done.returncode,
            "stdout": done.stdout.decode("utf-8", "surrogateescape"),
            "stderr": done.stderr.decode("utf-8", "surrogateescape")}
    if stdin is not None:
        call["stdin"] = stdin
    return call


def main():
    tool = sys.argv[1]
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
    os.makedirs(here, exist_ok=True)
    env = dict(os.environ, LC_ALL="C", LANG="C")
    for case, commands in sorted(CASES.items()):
        with tempfile.TemporaryDirectory() as work:
            for name, text in FILES.items():
                with open(os.path.join(work, name), "w", encoding="utf-8", newline="") as f:
                    f.write(text)
            os.mkdir(os.path.join(work, "dir.ini"))
            calls = [run(tool, command, work, env) for command in commands]
        with open(os.path.join(here, case + ".json"), "w", encoding="utf-8") as f:
            json.dump({"calls": calls}, f, indent=2, sort_keys=True)
            f.write("\n")
        print("recorded", case)


if __name__ == "__main__":
    main()
