#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the protoreg developers
# MIT License (see LICENSE in the protoreg sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: types
short_description: Manage the protocol type lists of a protoreg settings file
version_added: "1.0.0"
description:
  - Adds names to, removes names from, or sets one of the four protocol lists
    of a settings file (C(multi), C(active), C(generate), C(recorded)), or
    reads all four.
  - Every read and every change is done by the C(protoreg) command-line tool,
    called with C(--json). The module holds no knowledge of the file itself;
    the lists, what is refused, the lock and the save are the tool's, so a
    task behaves exactly as the same C(protoreg) command on that host.
  - All the names of one task are changed in one edit of the tool (one lock,
    one load, one save); all of them or, when the tool refuses the edit,
    none.
  - The file keeps its encoding (UTF-8, UTF-8 or UTF-16 with a byte-order
    mark), its line ends and every byte outside the four values.
options:
  path:
    description:
      - The settings file.
    type: path
    required: true
  list:
    description:
      - The list to change.
      - C(multi) holds every type of the configuration, C(active) the types
        switched on, C(generate) those marked for generation, C(recorded) the
        recorded protocols.
      - Required unless I(state=query).
    type: str
    choices: [multi, active, generate, recorded]
  names:
    description:
      - The type names. Names compare exactly (case-sensitive).
      - The tool refuses an empty name and one that holds a comma, a line
        break or a NUL byte.
      - With I(state=exact) an empty I(names) empties the list; only the
        C(recorded) list can be emptied.
      - With I(state=present) or I(state=absent) an empty I(names) changes
        nothing, and the task returns the lists as they are.
    type: list
    elements: str
    default: []
  state:
    description:
      - C(present) adds each name the list lacks (C(protoreg add)); adding to
        C(active) also makes a new name known (adds it to C(multi)); adding
        to C(generate) marks it for generation only.
      - C(absent) takes every copy of each name out of the list
        (C(protoreg remove)); taking a name out of C(multi) also takes it out
        of C(active) and C(generate).
      - C(exact) makes the list exactly I(names), in that order
        (C(protoreg set)).
      - C(query) reads the four lists and changes nothing (C(protoreg show)).
    type: str
    choices: [present, absent, exact, query]
    default: present
  create:
    description:
      - Create the file when it is missing, or add the section C(General) to
        a file that has none (C(--create)). Without it, a missing file fails
        the task.
      - Not used with I(state=query).
    type: bool
    default: false
  wait:
    description:
      - Seconds to wait while another process edits the file (C(--wait));
        the tool's default (30) when not given. The task then fails with
        cause C(busy).
    type: int
  protoreg:
    description:
      - The path of the C(protoreg) tool on the managed host. By default it
        is looked up on C(PATH).
    type: path
notes:
  - Check mode runs the tool with C(--dry-run), which writes nothing and
    takes no lock.
  - Diff mode returns the tool's unified diff of the file as C(prepared), so
    Ansible prints it as it is. Outside check mode it is the diff of the
    save itself (the tool's C(--diff)), read under the edit's lock, so it
    shows exactly what was written.
  - The names are given to the tool as separate arguments (after C(--)), so
    any name, one that starts with C(-) too, is taken as a name. For
    I(state=exact) they are joined with commas, as the tool's C(set) takes
    them, so a name there must not hold a comma.
  - A task fails with the tool's own message, and with its C(cause) and
    C(status) (2 for an edit the file cannot hold, 3 for a file that cannot
    be read or written), so a playbook can tell the cause.
requirements:
  - The C(protoreg) tool (package C(protoreg)) on the managed host.
attributes:
  check_mode:
    description: Runs in check mode, through the tool's C(--dry-run), and
      tells what would change.
    support: full
  diff_mode:
    description: Returns the tool's unified diff of the file.
    support: full
author:
  - protoreg developers
"""

EXAMPLES = r"""
- name: Switch Citrix on for one user
  protoreg.settings.types:
    path: /home/ann/settings.ini
    list: active
    names: [Citrix]

- name: Take HTTP out of the configuration (and so off the active and generate lists)
  protoreg.settings.types:
    path: /home/ann/settings.ini
    list: multi
    names: [HTTP]
    state: absent

- name: Record exactly these protocols, in this order, creating the file if needed
  protoreg.settings.types:
    path: /home/ann/settings.ini
    list: recorded
    names: [SapGui, Citrix]
    state: exact
    create: true

- name: Read the four lists
  protoreg.settings.types:
    path: /home/ann/settings.ini
    state: query
  register: lists

- name: Unmark SapGui, which the tool refuses if it is the only type marked
  protoreg.settings.types:
    path: /home/ann/settings.ini
    list: generate
    names: [SapGui]
    state: absent
  register: result
  ignore_errors: true

- name: Tell a refused edit (cause refused, status 2) from a file that cannot be written (status 3)
  ansible.builtin.debug:
    msg: "{{ result.cause }} ({{ result.status }}): {{ result.msg }}"
  when: result is failed
"""

RETURN = r"""
multi:
  description: The multi list after the edit (with check mode, as it would
    be), as a load of the file gives it.
  returned: success
  type: list
  elements: str
  sample: [SapGui, SAP_Web, Citrix]
active:
  description: The active list after the edit.
  returned: success
  type: list
  elements: str
  sample: [SapGui, Citrix]
generate:
  description: The generate list after the edit.
  returned: success
  type: list
  elements: str
  sample: [SapGui]
recorded:
  description: The recorded list after the edit.
  returned: success
  type: list
  elements: str
  sample: [SapGui, HTTP]
messages:
  description: What the tool said on standard error without failing (a name
    it did not find, a new type, a warning), without its C(protoreg:) prefix.
  returned: always
  type: list
  elements: str
  sample: ["/home/ann/settings.ini: 'HTTP' is not a known type: nothing to remove"]
cmd:
  description: The command that was run.
  returned: always
  type: list
  elements: str
  sample: [/usr/bin/protoreg, add, --json, --, /home/ann/settings.ini, active, Citrix]
cause:
  description: What failed, as the tool's stable word (C(missing),
    C(refused), C(busy), C(unreadable), ...); null when the tool refused the
    command line itself (a name it cannot take).
  returned: failure
  type: str
  sample: refused
status:
  description: The class of the failure as the tool gives it. 2 for an edit
    the file cannot hold or a name the tool cannot take (nothing written), 3
    for a file that cannot be read or written.
  returned: failure
  type: int
  sample: 2
rc:
  description: The exit status of the tool.
  returned: failure
  type: int
  sample: 2
"""

import json

from ansible.module_utils.basic import AnsibleModule

EDIT_COMMANDS = {"present": "add", "absent": "remove", "exact": "set"}
LISTS = ("multi", "active", "generate", "recorded")
PREFIX = "protoreg: "


def tool_messages(stderr):
    """The tool's lines on standard error, without its prefix and its usage hint."""
    messages = []
    for line in stderr.splitlines():
        if line.startswith("Try '") and line.endswith("for more information."):
            continue
        if line.startswith(PREFIX):
            line = line[len(PREFIX):]
        if line:
            messages.append(line)
    return messages


def build_command(tool, params, dry_run, diff=False):
    """The tool's command line for the task, as a list of arguments."""
    state = params["state"]
    if state == "query":
        return [tool, "show", "--json", "--", params["path"]]
    command = [tool, EDIT_COMMANDS[state], "--json"]
    if dry_run:
        command.append("--dry-run")
    elif diff:
        command.append("--diff")
    if params["create"]:
        command.append("--create")
    if params["wait"] is not None:
        command.extend(["--wait", str(params["wait"])])
    command.extend(["--", params["path"], params["list"]])
    if state == "exact":
        command.append(",".join(params["names"]))
    else:
        command.extend(params["names"])
    return command


def read_result(stdout):
    """The tool's JSON object, or None when it printed none (a usage error)."""
    lines = [line for line in stdout.splitlines() if line.strip()]
    if len(lines) != 1:
        return None
    try:
        result = json.loads(lines[0])
    except ValueError:
        return None
    if not isinstance(result, dict) or result.get("version") != 1:
        return None
    return result


def run_tool(module, command):
    """Runs the tool; fails the task with the tool's own words when it fails."""
    rc, stdout, stderr = module.run_command(command)
    messages = tool_messages(stderr)
    result = read_result(stdout)
    if result is not None and "error" in result:
        error = result["error"]
        module.fail_json(msg=error.get("message"), cause=error.get("cause"),
                         status=error.get("status"), rc=rc, cmd=command,
                         messages=messages)
    if rc != 0 or result is None:
        # No JSON: the tool refused the command line itself (status 2), or
        # something kept it from answering at all.
        message = messages[-1] if messages else "protoreg gave no answer"
        if rc == 0:
            message = "protoreg gave no JSON answer"
        module.fail_json(msg=message, cause=None, status=rc if rc in (2, 3) else None,
                         rc=rc, cmd=command, messages=messages, stdout=stdout,
                         stderr=stderr)
    return result, messages


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True),
            list=dict(type="str", choices=list(LISTS)),
            names=dict(type="list", elements="str", default=[]),
            state=dict(type="str", default="present",
                       choices=["present", "absent", "exact", "query"]),
            create=dict(type="bool", default=False),
            wait=dict(type="int"),
            protoreg=dict(type="path"),
        ),
        required_if=[
            ("state", "present", ("list",)),
            ("state", "absent", ("list",)),
            ("state", "exact", ("list",)),
        ],
        supports_check_mode=True,
    )
    params = module.params
    state = params["state"]

    if state == "exact":
        for name in params["names"]:
            if "," in name:
                module.fail_json(
                    msg="name %r holds a comma, which a list cannot hold" % name,
                    cause=None, status=2)

    tool = params["protoreg"] or module.get_bin_path("protoreg", required=True)

    if state == "query" or (state in ("present", "absent") and not params["names"]):
        # Nothing to add or take out: the lists as they are.
        command = build_command(tool, dict(params, state="query"), dry_run=False)
        result, messages = run_tool(module, command)
        module.exit_json(changed=False, cmd=command, messages=messages,
                         **dict((name, result[name]) for name in LISTS))

    # One run of the tool: its preview in check mode, else the edit itself,
    # with the diff of its own save in diff mode.
    command = build_command(tool, params, dry_run=module.check_mode, diff=module._diff)
    result, messages = run_tool(module, command)
    diff = result.get("diff", "")

    outcome = dict(changed=bool(result["changed"]), cmd=command, messages=messages)
    for name in LISTS:
        outcome[name] = result[name]
    if module._diff:
        outcome["diff"] = dict(prepared=diff) if outcome["changed"] and diff else {}
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()
