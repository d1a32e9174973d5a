"""A simulated fleet for the protoreg.settings collection: many hosts, all
reached with the local connection, each with its own directory of settings
files, and the checks of what the play made of them.

    fleet.py make DIR                 the hosts, their files and the inventory
    fleet.py sums DIR                 a checksum of every file of the fleet
    fleet.py recap LOG FIRST|AGAIN    the play's recap is as each run expects
    fleet.py check DIR TOOL           every file as the play means it, read
                                      back with protoreg show --json, with
                                      its encoding and line ends kept
    fleet.py rollout DIR SUMS         the canary roll-out (rollout.yml) stopped
                                      after the refusing host's batch: the
                                      hosts up to it changed and kept a
                                      journal, the others are as in SUMS

Each host has three users. ann and bob have a file, in one of five
encodings and line ends (rotated over the users and hosts); dee has none,
so the play creates it. One host is set up so that the play's removal is
refused there: its ann has only HTTP marked for generation, and taking HTTP
out of the configuration would empty the generate list.
"""

import hashlib
import json
import os
import re
import subprocess
import sys

HOSTS = ["host%02d" % number for number in range(1, 21)]
REFUSING = "host13"
USERS = ["ann", "bob", "dee"]

# name, encoding, line end, byte-order mark
FORMS = [
    ("utf-8", "utf-8", "\n", b""),
    ("utf-8-crlf", "utf-8", "\r\n", b""),
    ("utf-8-bom", "utf-8", "\r\n", b"\xef\xbb\xbf"),
    ("utf-16le-bom-crlf", "utf-16-le", "\r\n", b"\xff\xfe"),
    ("utf-16le-bom-lf", "utf-16-le", "\n", b"\xff\xfe"),
]

COMMENT = "; Einstellungen für Zürich, gepflegt von Jürgen"


def settings_text(multi, active, generate, recorded):
    return "\n".join([
        COMMENT,
        "[General]",
        "Type=Multi",
        "AdditionalTypes=" + ",".join(multi),
        "ActiveTypes=" + ",".join(active),
        "GenerateTypes=" + ",".join(generate),
        "RecordedProtocols=" + ",".join(recorded),
        "",
        "[Display]",
        "Title=Größe und Maß",
        "",
    ])


# user: the lists before the play, and after it
PROFILES = {
    "ann": (
        (["SapGui", "HTTP", "Citrix"], ["SapGui", "HTTP"], ["SapGui"], ["SapGui", "HTTP"]),
        (["SapGui", "Citrix"], ["SapGui", "Citrix"], ["SapGui"], ["SapGui", "Citrix"]),
    ),
    "bob": (
        (["SapGui", "SAP_Web", "HTTP", "Größe"], ["SAP_Web", "Größe"], ["SAP_Web"], []),
        (["SapGui", "SAP_Web", "Größe", "Citrix"], ["SAP_Web", "Größe", "Citrix"], ["SAP_Web"],
         ["SapGui", "Citrix"]),
    ),
    # No file: the play creates it.
    "dee": (
        None,
        (["Citrix"], ["Citrix"], ["Citrix"], ["SapGui", "Citrix"]),
    ),
}

# On the refusing host the removal fails for ann (who keeps what the first
# task made), is done for the others, and the third task does not run.
REFUSING_PROFILES = {
    "ann": (
        (["SapGui", "HTTP", "Citrix"], ["SapGui", "HTTP"], ["HTTP"], ["SapGui", "HTTP"]),
        (["SapGui", "HTTP", "Citrix"], ["SapGui", "HTTP", "Citrix"], ["HTTP"], ["SapGui", "HTTP"]),
    ),
    "bob": (
        PROFILES["bob"][0],
        (["SapGui", "SAP_Web", "Größe", "Citrix"], ["SAP_Web", "Größe", "Citrix"], ["SAP_Web"], []),
    ),
    "dee": (None, (["Citrix"], ["Citrix"], ["Citrix"], [])),
}

LISTS = ("multi", "active", "generate", "recorded")


def profiles(host):
    return REFUSING_PROFILES if host == REFUSING else PROFILES


def form_of(host_index, user_index):
    return FORMS[(host_index + user_index) % len(FORMS)]


def host_dir(root, host):
    return os.path.join(root, "hosts", host)


def make(root):
    inventory = {"fleet": {"hosts": {}, "vars": {
        "ansible_connection": "local",
        "ansible_python_interpreter": "/usr/bin/python3",
        "users": USERS,
    }}}
    for host_index, host in enumerate(HOSTS):
        directory = host_dir(root, host)
        os.makedirs(directory)
        inventory["fleet"]["hosts"][host] = {"settings_dir": directory}
        for user_index, user in enumerate(USERS):
            before = profiles(host)[user][0]
            if before is None:
                continue
            encoding, end, bom = form_of(host_index, user_index)[1:]
            text = settings_text(*before).replace("\n", end)
            with open(os.path.join(directory, user + ".ini"), "wb") as f:
                f.write(bom + text.encode(encoding))
    # JSON is YAML: Ansible's YAML inventory reads it, with real lists.
    with open(os.path.join(root, "inventory.yml"), "w", encoding="utf-8") as f:
        json.dump(inventory, f, indent=1)


def sums(root):
    for host in HOSTS:
        for user in USERS:
            path = os.path.join(host_dir(root, host), user + ".ini")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            else:
                digest = "missing"
            print(digest, path)


RECAP = re.compile(r"^(\S+)\s*:\s*ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)")


def recap(log, run):
    """FIRST: every host changed, only the refusing host failed, with the
    tool's message. AGAIN: nothing changed anywhere, the same failure."""
    with open(log, encoding="utf-8") as f:
        text = f.read()
    hosts = {}
    for line in text.splitlines():
        match = RECAP.match(line)
        if match:
            hosts[match.group(1)] = [int(group) for group in match.groups()[1:]]
    problems = []
    if sorted(hosts) != HOSTS:
        problems.append("the recap names %s, not the fleet" % sorted(hosts))
    for host, (ok, changed, unreachable, failed) in sorted(hosts.items()):
        want_failed = 1 if host == REFUSING else 0
        if failed != want_failed or unreachable:
            problems.append("%s: failed=%d unreachable=%d" % (host, failed, unreachable))
        if run == "FIRST" and not changed:
            problems.append("%s: nothing changed on the first run" % host)
        if run == "AGAIN" and changed:
            problems.append("%s: changed=%d on a run that should change nothing" % (host, changed))
        if host != REFUSING and ok != 3:
            problems.append("%s: ok=%d, not the play's three tasks" % (host, ok))
    refusal = re.compile(r"failed: \[%s\] \(item=ann\) => .*this would empty the generate list"
                         % REFUSING)
    if not refusal.search(text) or '"cause": "refused"' not in text:
        problems.append("%s's failure does not give the tool's message and cause" % REFUSING)
    for problem in problems:
        print("recap:", problem)
    return not problems


def check(root, tool):
    problems = []
    for host_index, host in enumerate(HOSTS):
        for user_index, user in enumerate(USERS):
            before, after = profiles(host)[user]
            path = os.path.join(host_dir(root, host), user + ".ini")
            done = subprocess.run([tool, "show", "--json", "--", path], capture_output=True,
                                  check=False)
            if done.returncode != 0:
                problems.append("%s: show failed: %s" % (path, done.stderr.decode(errors="replace")))
                continue
            lists = json.loads(done.stdout)
            got = tuple(lists[name] for name in LISTS)
            if got != tuple(after):
                problems.append("%s: %s, not %s" % (path, got, tuple(after)))
            if before is None:
                continue
            form, encoding, end, bom = form_of(host_index, user_index)
            with open(path, "rb") as f:
                data = f.read()
            if not data.startswith(bom) or data[len(bom):len(bom) + 3] == b"\xef\xbb\xbf":
                problems.append("%s: the byte-order mark of %s is not kept" % (path, form))
                continue
            text = data[len(bom):].decode(encoding)
            bare = text.replace("\r\n", "") if end == "\r\n" else text
            if "\r" in bare or (end == "\r\n" and "\n" in bare):
                problems.append("%s: the line ends of %s are not kept" % (path, form))
            if not text.startswith(COMMENT + end) or "Title=Größe und Maß" + end not in text:
                problems.append("%s: the other lines of %s are not kept" % (path, form))
    for problem in problems:
        print("check:", problem)
    return not problems


def rollout(root, before):
    """The roll-out's batches are the first host, the next twelve (up to the
    refusing host), then the rest, which it does not reach."""
    with open(before, encoding="utf-8") as f:
        digests = dict(reversed(line.split(" ", 1)) for line in f.read().splitlines())
    reached = HOSTS[:HOSTS.index(REFUSING) + 1]
    problems = []
    for host in HOSTS:
        directory = host_dir(root, host)
        changed = []
        for user in USERS:
            path = os.path.join(directory, user + ".ini")
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digests[path]:
                    changed.append(user)
        journal = os.path.exists(os.path.join(directory, "rollout.journal"))
        if host in reached and (not changed or not journal):
            problems.append("%s: reached, but changed %s and journal %s" % (host, changed, journal))
        if host not in reached and (changed or journal):
            problems.append("%s: not reached, but changed %s and journal %s" % (host, changed, journal))
    for problem in problems:
        print("rollout:", problem)
    return not problems


def main():
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
        return 0
    if command == "sums":
        sums(sys.argv[2])
        return 0
    if command == "recap":
        return 0 if recap(sys.argv[2], sys.argv[3]) else 1
    if command == "check":
        return 0 if check(sys.argv[2], sys.argv[3]) else 1
    if command == "rollout":
        return 0 if rollout(sys.argv[2], sys.argv[3]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
