#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the protoreg developers
# MIT License (see LICENSE in the protoreg sources)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: types
short_description: Manage the protocol type lists of protoreg settings files
version_added: "1.0.0"
description:
  - Adds names to, removes names from, or sets one of the four protocol lists
    of a settings file (C(multi), C(active), C(generate), C(recorded)), or
    reads all four; of one file (I(path)) or of many (I(paths)).
  - Every read and every change is done by the C(protoreg) command-line tool,
    called with C(--json). The module holds no knowledge of the file itself;
    the lists, what is refused, the lock and the save are the tool's, so a
    task behaves exactly as the same C(protoreg) command on that host.
  - All the names of one task are changed in one edit of the tool (one lock,
    one load, one save) of each file; all of them or, when the tool refuses
    the edit of that file, none.
  - The file keeps its encoding (UTF-8, UTF-8 or UTF-16 with a byte-order
    mark), its line ends and every byte outside the four values.
options:
  path:
    description:
      - The settings file.
      - One of I(path) and I(paths) is required.
    type: path
  paths:
    description:
      - The settings files, all edited (or read) by one run of the tool
        (C(--files-from) on standard input), each file on its own, with its
        own lock and save; the task returns a result for each, in
        I(results), in this order.
      - A file that fails fails the task, with the message of each file that
        failed; the others are still edited, and their results returned.
      - An empty list runs nothing and changes nothing.
    type: list
    version_added: "1.1.0"
    elements: path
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
      - A file that root creates in a directory of another user's belongs to
        that user and the directory's group (the tool's rule), unless
        I(owner) or I(group) say otherwise.
      - Not used with I(state=query).
    type: bool
    default: false
  wait:
    description:
      - Seconds to wait while another process edits the file (C(--wait));
        the tool's default (30) when not given. The task then fails with
        cause C(busy).
    type: int
  backup:
    description:
      - Keep a copy of each file that the task changes, beside it, with the
        time in its name (Ansible's own backup, as the file modules make
        it); its name is returned as I(backup_file) (with I(paths), in the
        file's result).
      - The copy is made right before the tool runs, of each regular file
        there is, and removed again where the edit changed nothing or
        failed without writing. The tool takes its lock on the file only
        when it runs, so an edit that another process makes between the copy
        and the tool's lock is not in the copy (the tool's edit keeps it),
        and putting the copy back would lose it; I(journal) and
        C(protoreg undo) take back only this task's change.
      - No copy is made in check mode, or of a file that the task creates.
    type: bool
    version_added: "1.1.0"
    default: false
  journal:
    description:
      - A file on the managed host to which the tool appends a line for each
        file the edit changed, once its save took (C(--journal)), so that
        C(protoreg undo JOURNAL) takes those changes back, newest first. A
        file still as the change left it gets its bytes back exactly (one
        the change created is removed), and one whose lists changed since is
        left alone.
      - The tool creates it where it is missing, readable and writable by its
        owner only, and does not follow a symbolic link there. A journal
        that cannot be opened fails the task before any file is edited; a
        line that cannot be written fails that file (its change took, but
        cannot be taken back from the journal, and the file is C(changed))
        and every file after it, which is not worked on.
      - Give each roll-out its own journal, and keep it until the roll-out
        is kept or undone.
      - Not used in check mode, where the tool saves nothing, or with
        I(state=query) (or nothing to add or take out).
    type: path
    version_added: "1.1.0"
  protoreg:
    description:
      - The path of the C(protoreg) tool on the managed host. By default it
        is looked up on C(PATH).
    type: path
extends_documentation_fragment:
  - ansible.builtin.files
notes:
  - I(mode), I(owner), I(group) and the other attributes of a file are set
    only on a file that the task created (one that did not exist before the
    tool ran, with I(create=true)), right after the tool has made it. A file
    that was there keeps its owner, group and mode; I(unsafe_writes) is not
    used, since the tool makes every save itself.
  - Check mode runs the tool with C(--dry-run), which writes nothing and
    takes no lock.
  - Diff mode returns the tool's unified diff of the file as C(prepared), so
    Ansible prints it as it is (with I(paths), one diff for each file that
    changed). Outside check mode it is the diff of the save itself (the
    tool's C(--diff)), read under the edit's lock, so it shows exactly what
    was written.
  - The names are given to the tool as separate arguments (after C(--)), so
    any name, one that starts with C(-) too, is taken as a name; no C(~) or
    C($VARIABLE) in a name is expanded. For I(state=exact) they are joined
    with commas, as the tool's C(set) takes them, so a name there must not
    hold a comma.
  - A task fails with the tool's own message, and with its C(cause) and
    C(status) (2 for an edit the file cannot hold, 3 for a file that cannot
    be read or written), so a playbook can tell the cause. Where the tool's
    message names one of its options, the module names its own instead
    (I(create=true) for C(--create), I(wait) for C(--wait)).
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
    mode: "0640"

- name: Switch Citrix off, keeping a copy of the file as it was
  protoreg.settings.types:
    path: /home/ann/settings.ini
    list: active
    names: [Citrix]
    state: absent
    backup: true
  register: switched_off

- name: Tell where the copy is
  ansible.builtin.debug:
    msg: "{{ switched_off.backup_file | default('nothing changed, so no copy was kept') }}"

- name: Read the four lists
  protoreg.settings.types:
    path: /home/ann/settings.ini
    state: query
  register: lists

- name: Record Citrix in every user's file, in one run of the tool
  protoreg.settings.types:
    paths:
      - /home/ann/settings.ini
      - /home/bob/settings.ini
    list: recorded
    names: [Citrix]
    create: true
  register: recorded

- name: Tell which files changed
  ansible.builtin.debug:
    msg: "{{ recorded.results | selectattr('changed') | map(attribute='path') | list }}"

- name: Record HTTP for both, keeping a journal of the files changed
  protoreg.settings.types:
    paths:
      - /home/ann/settings.ini
      - /home/bob/settings.ini
    list: recorded
    names: [HTTP]
    journal: /home/ann/record-http.journal

- name: Take that back, each file to its bytes before
  ansible.builtin.command:
    argv: [protoreg, undo, --json, --, /home/ann/record-http.journal]
  register: undone
  changed_when: undone.stdout_lines | map('from_json') | selectattr('changed', 'defined') | selectattr('changed') | list | length > 0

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
  returned: success, with I(path)
  type: list
  elements: str
  sample: [SapGui, SAP_Web, Citrix]
active:
  description: The active list after the edit.
  returned: success, with I(path)
  type: list
  elements: str
  sample: [SapGui, Citrix]
generate:
  description: The generate list after the edit.
  returned: success, with I(path)
  type: list
  elements: str
  sample: [SapGui]
recorded:
  description: The recorded list after the edit.
  returned: success, with I(path)
  type: list
  elements: str
  sample: [SapGui, HTTP]
backup_file:
  description: The copy of the file as it was before the task changed it
    (with I(backup=true), and I(path)).
  returned: when a copy was kept
  type: str
  sample: /home/ann/settings.ini.2411.2026-12-15@10:42:07~
results:
  description:
    - With I(paths), what the task did to each file, in the order of
      I(paths).
    - Each has C(path), C(changed), C(failed) and C(messages) (the tool's
      notices about that file); a file that succeeded has the four lists
      after the edit (C(multi), C(active), C(generate), C(recorded)); one that
      failed has C(error) with the tool's C(cause), C(status) and
      C(message); one that the task changed has C(backup_file) with
      I(backup=true).
    - A failed file is C(changed) where the tool says the file was written
      all the same (causes C(unverified), C(save-mismatch),
      C(save-damaged), and C(journal) where the change took).
  returned: with I(paths), unless the tool gave no answer for each file
  type: list
  elements: dict
  sample:
    - path: /home/ann/settings.ini
      changed: true
      failed: false
      messages: ["'Citrix' is a new type: added to the multi list"]
      multi: [SapGui, Citrix]
      active: [SapGui]
      generate: [SapGui, Citrix]
      recorded: [SapGui]
      backup_file: /home/ann/settings.ini.2411.2026-12-15@10:42:07~
    - path: /home/bob/settings.ini
      changed: false
      failed: true
      messages: []
      error:
        cause: missing
        status: 3
        message: "/home/bob/settings.ini: no such file (use create: true to create it)"
messages:
  description: What the tool said on standard error without failing (a name
    it did not find, a new type, a warning), without its C(protoreg:)
    prefix. With I(paths), a notice that several files gave is told once,
    with their number, and the failures are left to I(results) and I(msg).
  returned: always
  type: list
  elements: str
  sample: ["/home/ann/settings.ini: 'HTTP' is not a known type: nothing to remove"]
cmd:
  description: The command that was run (with I(paths), the names of the
    files go to its standard input).
  returned: when the tool was run
  type: list
  elements: str
  sample: [/usr/bin/protoreg, add, --json, --, /home/ann/settings.ini, active, Citrix]
cause:
  description: What failed, as the tool's stable word (C(missing),
    C(refused), C(busy), C(unreadable), ...); null when the tool refused the
    command line itself (a name it cannot take), and, with I(paths), when
    the files failed for different causes.
  returned: failure
  type: str
  sample: refused
status:
  description: The class of the failure as the tool gives it. 2 for an edit
    the file cannot hold or a name the tool cannot take (nothing written), 3
    for a file that cannot be read or written; with I(paths), null when the
    files that failed differ in it.
  returned: failure
  type: int
  sample: 2
rc:
  description: The exit status of the tool.
  returned: failure
  type: int
  sample: 2
backup_files:
  description: Every copy made with I(backup=true), all kept, where the tool
    gave no answer that tells what it did to each file.
  returned: when the tool's answer could not be read and copies were made
  type: list
  elements: str
  sample: [/home/ann/settings.ini.2411.2026-12-15@10:42:07~]
"""

import grp
import json
import os
import pwd
import re
import stat

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.common.text.converters import to_bytes

EDIT_COMMANDS = {"present": "add", "absent": "remove", "exact": "set"}
LISTS = ("multi", "active", "generate", "recorded")
PREFIX = "protoreg: "
FILE_ARGUMENTS = ("mode", "owner", "group", "seuser", "serole", "selevel", "setype", "attributes")

# The tool's hints that name its own options, and the same hint in the
# module's words. Each is matched at the end of a message, where the tool
# puts its hints, so that a file or type name holding the same words is left
# as it is. Every message of the module goes through module_words().
MODULE_WORDS = (
    (re.compile(r" \(use --create to (create it|add the section)\)$"),
     r" (use create: true to \1)"),
    (re.compile(r"; see --wait\)$"), "; see the option wait)"),
    (re.compile(r": an edit works on one FILE; to edit many files, list them for --files-from "
                r"\(find \.\.\. -print0 \| protoreg \S+ -0 --files-from - \.\.\.\)$"),
     ": the files to edit are given as path, or many of them as paths"),
)

# Failures after which the file no longer holds what it held before the run:
# the changes were saved but not read back as meant (another program changed
# the file since, or it could not be read back), or a save failed part-way
# and could not put all the old contents back.
WRITTEN_CAUSES = ("unverified", "save-mismatch", "save-damaged")
# The cause journal is both a change that took but whose journal line could
# not be written, and a file not worked on after that; only the message
# tells them apart.
JOURNAL_AFTER_SAVE = ": the change took, but "


def module_words(message):
    """MESSAGE of the tool, with its hints about its options put in the module's words."""
    for pattern, replacement in MODULE_WORDS:
        message = pattern.sub(replacement, message)
    return message


def tool_messages(stderr):
    """The tool's lines on standard error, without its prefix and its usage hint."""
    messages = []
    for line in stderr.splitlines():
        if line.startswith("Try '") and line.endswith("for more information."):
            continue
        if line.startswith(PREFIX):
            line = line[len(PREFIX):]
        if line:
            messages.append(module_words(line))
    return messages


def build_command(tool, params, dry_run, diff=False):
    """The tool's command line for the task, as a list of arguments. With
    paths, the tool reads the files' names from standard input (names_input)."""
    many = params.get("paths") is not None
    files_from = ["-0", "--files-from", "-"] if many else []
    state = params["state"]
    if state == "query":
        return [tool, "show", "--json"] + (files_from if many else ["--", params["path"]])
    command = [tool, EDIT_COMMANDS[state], "--json"]
    if dry_run:
        command.append("--dry-run")
    elif diff:
        command.append("--diff")
    if params["create"]:
        command.append("--create")
    if params["wait"] is not None:
        command.extend(["--wait", str(params["wait"])])
    if params.get("journal") and not dry_run:
        # A dry run saves nothing, and so has nothing to journal.
        command.extend(["--journal", params["journal"]])
    command.extend(files_from)
    command.append("--")
    if not many:
        command.append(params["path"])
    command.append(params["list"])
    if state == "exact":
        command.append(",".join(params["names"]))
    else:
        command.extend(params["names"])
    return command


def names_input(paths):
    """The names of PATHS as the tool reads them with -0 --files-from -."""
    return b"".join(to_bytes(path, errors="surrogate_or_strict") + b"\0" for path in paths)


def read_answers(stdout, paths):
    """The tool's JSON object for each of PATHS, in their order, or None when
    its output is not that (a usage error prints none)."""
    answers = []
    for line in stdout.splitlines():
        if not line.strip():
            continue
        try:
            answer = json.loads(line)
        except ValueError:
            return None
        if not isinstance(answer, dict) or answer.get("version") != 1:
            return None
        answers.append(answer)
    if len(answers) != len(paths) or any(answer.get("file") != path
                                         for answer, path in zip(answers, paths)):
        return None
    return answers


def file_result(path, answer):
    """What the task tells of one file, from the tool's object for it."""
    messages = []
    for note in answer.get("notes", []):
        text = module_words(note.get("message", ""))
        messages.append("warning: " + text if note.get("level") == "warning" else text)
    if "error" in answer:
        error = answer["error"]
        error = dict(cause=error.get("cause"), status=error.get("status"),
                     message=module_words(error.get("message", "")))
        written = error["cause"] in WRITTEN_CAUSES or (
            error["cause"] == "journal" and JOURNAL_AFTER_SAVE in error["message"])
        return dict(path=path, failed=True, changed=written, error=error, messages=messages)
    result = dict(path=path, failed=False, changed=bool(answer.get("changed", False)),
                  messages=messages)
    for name in LISTS:
        result[name] = answer[name]
    if "diff" in answer:
        result["diff"] = answer["diff"]
    return result


def check_arguments(module, params, paths):
    """Refuses, before anything is run or written, what the tool or the
    attributes of a created file would fail on half-way through."""
    if params["paths"] is not None:
        for path in paths:
            # The tool passes over an empty name, and a NUL would end one.
            if not path or "\0" in path:
                module.fail_json(msg="paths holds %r, which is no file's name" % path,
                                 cause=None, status=2)
    if params["state"] == "exact":
        for name in params["names"]:
            if "," in name:
                module.fail_json(
                    msg="name %r holds a comma, which a list cannot hold" % name,
                    cause=None, status=2)
    given = [name for name in FILE_ARGUMENTS if params[name] is not None]
    if given and (not params["create"] or params["state"] == "query"):
        module.warn("%s: used only for a file that the task creates (create: true)"
                    % ", ".join(given))
        return
    # The attributes are set after the edit: a name or a mode that cannot be
    # used would fail the task with the files edited and left without them,
    # and a later run, where the files exist, does not set them.
    owner, group, mode = params["owner"], params["group"], params["mode"]
    try:
        if owner is not None and not owner.isdigit():
            pwd.getpwnam(owner)
    except KeyError:
        module.fail_json(msg="owner: there is no user %r on this host" % owner, cause=None, status=2)
    try:
        if group is not None and not group.isdigit():
            grp.getgrnam(group)
    except KeyError:
        module.fail_json(msg="group: there is no group %r on this host" % group, cause=None, status=2)
    if mode is not None:
        try:
            value = mode if isinstance(mode, int) else int(mode, 8)
        except (TypeError, ValueError):
            try:
                value = module._symbolic_mode_to_octal(os.stat("/"), mode)
            except Exception as error:
                module.fail_json(msg="mode must be in octal or symbolic form: %s" % error,
                                 cause=None, status=2)
        if value != stat.S_IMODE(value):
            module.fail_json(msg="mode %r holds more than the permission bits" % (mode,),
                             cause=None, status=2)


def take_backups(module, paths):
    """A copy of each regular file of PATHS (Ansible's backup_local), by
    path. Should one copy fail, the task fails, and the copies made so far
    are removed as it ends."""
    backups = {}
    for path in paths:
        # Not a FIFO or a device, which the tool refuses and a copy would read.
        if path in backups or not os.path.isfile(path):
            continue
        backup = module.backup_local(path)
        if backup:
            module.add_cleanup_file(backup)
            backups[path] = backup
    return backups


def settle_backups(module, backups, results):
    """Keeps the copy of each file that the edit changed, and tells it in the
    file's first result that changed; removes the others."""
    for path, backup in backups.items():
        module.cleanup_files.remove(backup)
        changed = [result for result in results if result["path"] == path and result["changed"]]
        if changed:
            changed[0]["backup_file"] = backup
        else:
            module.cleanup(backup)


def keep_backups(module, backups):
    """Keeps every copy; their names."""
    for backup in backups.values():
        module.cleanup_files.remove(backup)
    return sorted(backups.values())


def set_created_attributes(module, params, created, results):
    """Gives the files that the edit created the owner, group, mode and the
    other attributes of the task; files that were there are left alone."""
    changed = False
    done = set()
    for result in results:
        path = result["path"]
        if path in created and path not in done and result["changed"] and os.path.exists(path):
            done.add(path)
            file_arguments = module.load_file_common_arguments(params, path=path)
            # The file itself, where PATH is a link; with no ~ or $VARIABLE
            # expanded, as the tool took the name.
            file_arguments["path"] = os.path.realpath(path)
            changed = module.set_fs_attributes_if_different(file_arguments, False,
                                                            expand=False) or changed
    return changed


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path"),
            paths=dict(type="list", elements="path"),
            list=dict(type="str", choices=list(LISTS)),
            names=dict(type="list", elements="str", default=[]),
            state=dict(type="str", default="present",
                       choices=["present", "absent", "exact", "query"]),
            create=dict(type="bool", default=False),
            wait=dict(type="int"),
            backup=dict(type="bool", default=False),
            journal=dict(type="path"),
            protoreg=dict(type="path"),
        ),
        mutually_exclusive=[("path", "paths")],
        required_one_of=[("path", "paths")],
        required_if=[
            ("state", "present", ("list",)),
            ("state", "absent", ("list",)),
            ("state", "exact", ("list",)),
        ],
        add_file_common_args=True,
        supports_check_mode=True,
    )
    params = module.params
    state = params["state"]
    many = params["paths"] is not None
    paths = params["paths"] if many else [params["path"]]
    check_arguments(module, params, paths)

    if many and not paths:
        module.exit_json(changed=False, results=[], messages=[])

    tool = params["protoreg"] or module.get_bin_path("protoreg", required=True)

    # One run of the tool over every file: with nothing to add or take out,
    # the lists as they are; else the edit's preview in check mode, or the
    # edit itself, with the diff of its own save in diff mode.
    query = state == "query" or (state in ("present", "absent") and not params["names"])
    edit = not query and not module.check_mode
    if query:
        command = build_command(tool, dict(params, state="query"), dry_run=False)
    else:
        command = build_command(tool, params, dry_run=module.check_mode, diff=module._diff)

    # What the run finds before it: the files it may create, and the backups,
    # made as late as the module can, right before the tool runs.
    created = set(path for path in paths if not os.path.exists(path)) if edit and params["create"] else set()
    backups = take_backups(module, paths) if edit and params["backup"] else {}

    rc, stdout, stderr = module.run_command(
        command, data=names_input(paths) if many else None, binary_data=many,
        # The names are the task's own: no ~ or $VARIABLE in them is expanded.
        expand_user_and_vars=False)
    messages = tool_messages(stderr)
    answers = read_answers(stdout, paths)

    if answers is None or (rc != 0 and not any("error" in answer for answer in answers)):
        # No answer for each file: the tool refused the command line itself
        # (status 2, no file touched), or something kept it from answering
        # (or from ending well, after answering for each file).
        message = messages[-1] if messages else "protoreg gave no answer"
        if rc == 0:
            message = "protoreg gave no JSON answer"
        failure = dict(msg=message, cause=None, status=rc if rc in (2, 3) else None, rc=rc,
                       cmd=command, messages=messages, stdout=stdout, stderr=stderr)
        if rc != 2 and backups:
            # What the tool did is not known: every backup is kept. (With
            # status 2 the tool touched no file, and they go as the task ends.)
            failure["backup_files"] = keep_backups(module, backups)
        module.fail_json(**failure)

    results = [file_result(path, answer) for path, answer in zip(paths, answers)]
    settle_backups(module, backups, results)
    changed = any(result["changed"] for result in results)
    if created and any(params[name] is not None for name in FILE_ARGUMENTS):
        changed = set_created_attributes(module, params, created, results) or changed

    if not many:
        result = results[0]
        outcome = dict(changed=changed, cmd=command, messages=messages)
        if "backup_file" in result:
            outcome["backup_file"] = result["backup_file"]
        if result["failed"]:
            error = result["error"]
            module.fail_json(msg=error["message"], cause=error["cause"], status=error["status"],
                             rc=rc, **outcome)
        for name in LISTS:
            outcome[name] = result[name]
        if module._diff and not query:
            diff = result.get("diff", "")
            outcome["diff"] = dict(prepared=diff) if result["changed"] and diff else {}
        module.exit_json(**outcome)

    outcome = dict(changed=changed, cmd=command, results=results)
    if module._diff and not query:
        outcome["diff"] = [dict(prepared=result["diff"]) for result in results
                           if result["changed"] and result.get("diff")]
    for result in results:
        result.pop("diff", None)
    failed = [result for result in results if result["failed"]]
    # A failed file's message is in its result and in msg; the rest of what
    # the tool said (the notices it told once for many files) stays here.
    told = set(result["error"]["message"] for result in failed)
    outcome["messages"] = [message for message in messages if message not in told]
    if failed:
        causes = set(result["error"]["cause"] for result in failed)
        statuses = set(result["error"]["status"] for result in failed)
        told = "; ".join(result["error"]["message"] for result in failed)
        module.fail_json(
            msg="%d of %d files failed: %s" % (len(failed), len(results), told),
            cause=causes.pop() if len(causes) == 1 else None,
            status=statuses.pop() if len(statuses) == 1 else None, rc=rc, **outcome)
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()
