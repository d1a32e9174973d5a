"""Records what the real protoreg tool answers to the commands that the unit
tests of the types module expect it to run, into fixtures/CASE.json.

    /usr/bin/python3 record_fixtures.py PROTOREG_TOOL

Each case runs its commands in order in a fresh directory that holds
settings.ini (SETTINGS below) and no missing.ini; a fixture keeps, for each
command, its arguments after the tool's path, its exit status, its standard
output and its standard error. Rerun it when the tool's output changes, and
review the difference of the fixtures.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import subprocess
import sys
import tempfile

SETTINGS = (
    "[General]\r\nType=Multi\r\nAdditionalTypes=SapGui,Citrix,HTTP\r\n"
    "ActiveTypes=SapGui,HTTP\r\nGenerateTypes=SapGui\r\nRecordedProtocols=SapGui\r\n"
)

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
}


def main():
    tool = sys.argv[1]
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
    os.makedirs(here, exist_ok=True)
    env = dict(os.environ, LC_ALL="C", LANG="C")
    for case, commands in sorted(CASES.items()):
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(work, "settings.ini"), "w", encoding="utf-8", newline="") as f:
                f.write(SETTINGS)
            calls = []
            for argv in commands:
                done = subprocess.run([tool] + argv, cwd=work, env=env, capture_output=True,
                                      check=False)
                calls.append({"argv": argv, "rc": done.returncode,
                              "stdout": done.stdout.decode("utf-8", "surrogateescape"),
                              "stderr": done.stderr.decode("utf-8", "surrogateescape")})
        with open(os.path.join(here, case + ".json"), "w", encoding="utf-8") as f:
            json.dump({"calls": calls}, f, indent=2, sort_keys=True)
            f.write("\n")
        print("recorded", case)


if __name__ == "__main__":
    main()
