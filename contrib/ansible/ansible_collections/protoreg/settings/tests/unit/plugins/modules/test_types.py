"""The types module's arguments and results, against what the real protoreg
tool answered to the same commands (fixtures/, made by record_fixtures.py).

run_command is replaced only to hand back those recorded answers; each call
must be the command recorded, argument for argument.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import stat

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

from ansible_collections.protoreg.settings.plugins.modules import types
from ansible_collections.protoreg.settings.tests.unit.plugins.modules import record_fixtures

TOOL = "/usr/bin/protoreg"
FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures")
LISTS = ("multi", "active", "generate", "recorded")


class ModuleExit(Exception):
    def __init__(self, failed, result):
        super(ModuleExit, self).__init__(result)
        self.failed = failed
        self.result = result


# As Ansible's own, these remove the files that the module left for removal.
def exit_json(self, **kwargs):
    self.do_cleanup_files()
    raise ModuleExit(False, kwargs)


def fail_json(self, **kwargs):
    self.do_cleanup_files()
    raise ModuleExit(True, kwargs)


def recorded_calls(case):
    with open(os.path.join(FIXTURES, case + ".json"), encoding="utf-8") as f:
        return json.load(f)["calls"]


def run_module(monkeypatch, params, calls, check_mode=False, diff=False, effect=None):
    """Runs the module with PARAMS; each run_command gets the next of CALLS,
    and must be its command, with its names on standard input where it has
    them. EFFECT(call), when given, does to the files what the tool did."""
    args = dict(params, _ansible_check_mode=check_mode, _ansible_diff=diff)
    monkeypatch.setattr(basic, "_ANSIBLE_ARGS", to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args})))
    monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
    monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)
    get_bin_path = basic.AnsibleModule.get_bin_path
    monkeypatch.setattr(basic.AnsibleModule, "get_bin_path",
                        lambda self, name, required=False, opt_dirs=None:
                        TOOL if name == "protoreg" else get_bin_path(self, name, required, opt_dirs))
    pending = list(calls)
    other_command = basic.AnsibleModule.run_command

    def run_command(self, args, **kwargs):
        if not (args if isinstance(args, str) else args[0]).startswith(TOOL):
            # Ansible's own helpers (lsattr for a backup's attributes).
            return other_command(self, args, **kwargs)
        assert not isinstance(args, str), "the tool must be given an argument list"
        assert pending, "unexpected command %r" % (args,)
        call = pending.pop(0)
        assert args == [TOOL] + call["argv"]
        # A name is the task's own: run_command must not expand ~ or $X in it.
        assert kwargs.get("expand_user_and_vars") is False
        if "stdin" in call:
            assert kwargs.get("data") == call["stdin"].encode("utf-8", "surrogateescape")
            assert kwargs.get("binary_data") is True, "the names must go to the tool as they are"
        else:
            assert kwargs.get("data") is None
        if effect is not None:
            effect(call)
        return call["rc"], call["stdout"], call["stderr"]

    monkeypatch.setattr(basic.AnsibleModule, "run_command", run_command)
    with pytest.raises(ModuleExit) as exited:
        types.main()
    assert not pending, "commands not run: %r" % (pending,)
    return exited.value


def lists_of(case, call=-1):
    answer = json.loads(recorded_calls(case)[call]["stdout"])
    return dict((name, answer[name]) for name in LISTS)


# case, params, check mode, diff mode, expected changed, expected messages
SUCCEEDING = [
    ("add_new", dict(path="settings.ini", list="active", names=["Citrix", "Q"]),
     False, False, True, ["settings.ini: 'Q' is a new type: added to the multi list"]),
    ("add_held", dict(path="settings.ini", list="active", names=["SapGui"], state="present"),
     False, False, False, []),
    ("remove_multi", dict(path="settings.ini", list="multi", names=["HTTP"], state="absent"),
     False, False, True, []),
    ("remove_unknown", dict(path="settings.ini", list="multi", names=["Nope"], state="absent"),
     False, False, False, ["settings.ini: 'Nope' is not a known type: nothing to remove"]),
    ("set_recorded", dict(path="settings.ini", list="recorded", names=["HTTP", "SapGui"],
                          state="exact"),
     False, False, True, []),
    ("set_recorded_empty", dict(path="settings.ini", list="recorded", names=[], state="exact"),
     False, False, True, []),
    ("create", dict(path="missing.ini", list="active", names=["Citrix"], create=True),
     False, False, True, ["missing.ini: 'Citrix' is a new type: added to the multi list"]),
    ("wait", dict(path="settings.ini", list="active", names=["-h"], state="absent", wait=5),
     False, False, False, ["settings.ini: '-h' is not a known type: nothing to switch off"]),
    ("check_add", dict(path="settings.ini", list="active", names=["Citrix"]),
     True, False, True, []),
    ("check_add_held", dict(path="settings.ini", list="active", names=["SapGui"]),
     True, True, False, []),
    ("check_add", dict(path="settings.ini", list="active", names=["Citrix"]),
     True, True, True, []),
    ("diff_add", dict(path="settings.ini", list="active", names=["Citrix"]),
     False, True, True, []),
    ("show", dict(path="settings.ini", state="query"), False, False, False, []),
    ("show", dict(path="settings.ini", state="query"), True, True, False, []),
    # Nothing to add or take out: the lists are read, nothing is edited.
    ("show", dict(path="settings.ini", list="active", names=[], state="present"),
     False, False, False, []),
    ("show", dict(path="settings.ini", list="multi", state="absent"), True, False, False, []),
]


@pytest.mark.parametrize("case,params,check_mode,diff,changed,messages", SUCCEEDING)
def test_result_is_the_tools_answer(monkeypatch, case, params, check_mode, diff, changed,
                                    messages):
    calls = recorded_calls(case)
    done = run_module(monkeypatch, params, calls, check_mode, diff)
    assert not done.failed, done.result
    result = done.result
    assert result["changed"] is changed
    assert result["messages"] == messages
    assert result["cmd"] == [TOOL] + calls[-1]["argv"]
    # The lists of the last answer: with check mode, as the edit would leave them.
    for name, names in lists_of(case).items():
        assert result[name] == names
    if not diff:
        assert "diff" not in result
    elif changed:
        prepared = result["diff"]["prepared"]
        assert prepared == json.loads(calls[0]["stdout"])["diff"]
        assert prepared.startswith("--- settings.ini\n+++ settings.ini\n@@ ")
        assert "\n-ActiveTypes=SapGui,HTTP\r\n+ActiveTypes=SapGui,HTTP,Citrix\r\n" in prepared
    elif params.get("state") != "query":
        assert result["diff"] == {}


def test_check_mode_edits_only_through_a_dry_run(monkeypatch):
    # Every command run in check mode carries --dry-run (the recorded call
    # list of check_add has no other command, and a second call would fail).
    done = run_module(monkeypatch, dict(path="settings.ini", list="active", names=["Citrix"]),
                      recorded_calls("check_add"), check_mode=True, diff=True)
    assert "--dry-run" in done.result["cmd"]


# case, params, message, cause, status
FAILING = [
    ("refused", dict(path="settings.ini", list="generate", names=["SapGui"], state="absent"),
     "settings.ini: this would empty the generate list, and a file with an empty generate "
     "list reads as if every active type were marked for generation; mark another type for "
     "generation first, or switch the types off", "refused", 2),
    # The tool's hints name its options; the task names the module's.
    ("missing", dict(path="missing.ini", list="active", names=["Citrix"]),
     "missing.ini: no such file (use create: true to create it)", "missing", 3),
    ("not_settings", dict(path="plain.ini", list="active", names=["Citrix"]),
     'plain.ini: no section "General" and no "ExtraKeys" types: not a settings file? '
     "(use create: true to add the section)", "not-settings", 3),
    ("busy", dict(path="settings.ini", list="active", names=["Citrix"], wait=0),
     "settings.ini: the file is being edited by another process (waited 0 s; see the option wait)",
     "busy", 3),
    ("show_missing", dict(path="missing.ini", state="query"),
     "missing.ini: no such file", "missing", 3),
    # The tool refuses these command lines before it looks at the file, and
    # prints no JSON: its message on standard error is the cause.
    ("comma_name", dict(path="settings.ini", list="recorded", names=["a,b"]),
     "type name 'a,b' holds a comma, a line break or a NUL byte, which the list text "
     "cannot hold", None, 2),
    ("set_multi_empty", dict(path="settings.ini", list="multi", names=[], state="exact"),
     "the multi list cannot be emptied: the library ignores empty text for it", None, 2),
    ("type_is_file", dict(path="settings.ini", list="active", names=["./held.ini"]),
     "type name './held.ini' is the name of a file: the files to edit are given as path, or many "
     "of them as paths", None, 2),
]


@pytest.mark.parametrize("case,params,message,cause,status", FAILING)
@pytest.mark.parametrize("check_mode", [False, True])
def test_failure_names_the_tools_cause(monkeypatch, case, params, message, cause, status,
                                       check_mode):
    calls = recorded_calls(case)
    if check_mode and params.get("state") != "query":
        # The same refusal comes from the dry run; the answer is recorded
        # for the edit, which the dry run gives alike.
        calls = [dict(call, argv=call["argv"][:2] + ["--dry-run"] + call["argv"][2:])
                 for call in calls]
    done = run_module(monkeypatch, params, calls, check_mode=check_mode)
    assert done.failed
    assert done.result["msg"] == message
    assert done.result["cause"] == cause
    assert done.result["status"] == status
    assert done.result["rc"] == calls[-1]["rc"]
    assert not any(name in done.result for name in LISTS)


def test_a_name_with_a_comma_is_not_joined_into_exact_text(monkeypatch):
    # set takes the list as comma-separated text: "a,b" would become two names.
    done = run_module(monkeypatch, dict(path="settings.ini", list="recorded",
                                        names=["x", "a,b"], state="exact"), [])
    assert done.failed
    assert done.result["msg"] == "name 'a,b' holds a comma, which a list cannot hold"
    assert done.result["status"] == 2


@pytest.mark.parametrize("params,message", [
    (dict(path="settings.ini", names=["A"]), "state is present but all of the following are missing: list"),
    (dict(path="settings.ini", names=["A"], state="exact"), "state is exact but all of the following are missing: list"),
    (dict(path="settings.ini", list="hidden", names=["A"]), "value of list must be one of"),
    (dict(list="active", names=["A"]), "one of the following is required: path, paths"),
    (dict(path="settings.ini", paths=["settings.ini"], list="active", names=["A"]),
     "parameters are mutually exclusive: path|paths"),
    (dict(paths=["settings.ini", ""], list="active", names=["A"]), "paths holds '', which is no file's name"),
    (dict(paths=["a\0b.ini"], list="active", names=["A"]), "paths holds 'a\\x00b.ini', which is no file's name"),
    (dict(path="settings.ini", list="active", names=["A"], create=True, owner="no-such-user-x"),
     "owner: there is no user 'no-such-user-x' on this host"),
    (dict(paths=["settings.ini"], list="active", names=["A"], create=True, group="no-such-group-x"),
     "group: there is no group 'no-such-group-x' on this host"),
    (dict(path="settings.ini", list="active", names=["A"], create=True, mode="u=rwz"),
     "mode must be in octal or symbolic form"),
    (dict(path="settings.ini", list="active", names=["A"], create=True, mode="177777"),
     "mode '177777' holds more than the permission bits"),
    (dict(path="settings.ini", list="active", names=["A"], state="gone"), "value of state must be one of"),
])
def test_arguments_are_checked_before_the_tool_runs(monkeypatch, params, message):
    done = run_module(monkeypatch, params, [])
    assert done.failed
    assert message in done.result["msg"]


def test_the_tool_path_given_is_the_one_run(monkeypatch):
    calls = recorded_calls("show")
    args = dict(path="settings.ini", state="query", protoreg="/opt/protoreg/bin/protoreg")
    monkeypatch.setattr(basic, "_ANSIBLE_ARGS", to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args})))
    monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
    monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)

    def no_lookup(self, *args, **kwargs):
        raise AssertionError("the tool must not be looked up on PATH when it is given")

    monkeypatch.setattr(basic.AnsibleModule, "get_bin_path", no_lookup)
    run = []

    def run_command(self, args, **kwargs):
        run.append(args)
        return calls[0]["rc"], calls[0]["stdout"], calls[0]["stderr"]

    monkeypatch.setattr(basic.AnsibleModule, "run_command", run_command)
    with pytest.raises(ModuleExit) as exited:
        types.main()
    assert not exited.value.failed
    assert run == [["/opt/protoreg/bin/protoreg"] + calls[0]["argv"]]


def test_a_failing_exit_status_fails_the_task_though_each_file_was_answered(monkeypatch):
    # Status 3 is also output that could not be written.
    calls = [dict(recorded_calls("add_held")[0], rc=3,
                  stderr="protoreg: cannot write the output: No space left on device\n")]
    done = run_module(monkeypatch, dict(path="settings.ini", list="active", names=["SapGui"]),
                      calls)
    assert done.failed
    assert done.result["msg"] == "cannot write the output: No space left on device"
    assert done.result["status"] == 3


def test_output_that_is_not_the_tools_json_fails(monkeypatch):
    calls = [dict(recorded_calls("add_held")[0], stdout="Segmentation fault\n")]
    done = run_module(monkeypatch, dict(path="settings.ini", list="active", names=["SapGui"]),
                      calls)
    assert done.failed
    assert done.result["msg"] == "protoreg gave no JSON answer"


# Many files: one run of the tool over all of them, a result for each.

def answers_of(case):
    """The tool's JSON objects of CASE's one call, by file."""
    return [json.loads(line) for line in recorded_calls(case)[0]["stdout"].splitlines()]


# case, params, check mode, diff mode, for each file (changed, cause or None)
MANY_SUCCEEDING = [
    ("many_create", dict(paths=["settings.ini", "missing.ini"], list="active", names=["Citrix"],
                         create=True),
     False, False, [(True, None), (True, None)]),
    ("many_check", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"]),
     True, False, [(True, None), (False, None)]),
    ("many_diff", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"]),
     False, True, [(True, None), (False, None)]),
    ("many_check", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"]),
     True, True, [(True, None), (False, None)]),
    ("many_show", dict(paths=["settings.ini", "held.ini"], state="query"),
     False, False, [(False, None), (False, None)]),
    # Nothing to add: the lists are read.
    ("many_show", dict(paths=["settings.ini", "held.ini"], list="active", names=[]),
     True, True, [(False, None), (False, None)]),
    ("many_unknown_active", dict(paths=["settings.ini"], list="active", names=["SapGui", "Nope"],
                                 state="exact"),
     False, False, [(True, None)]),
]

# case, params, for each file (changed, cause or None), msg, cause, status
MANY_FAILING = [
    ("many_add", dict(paths=["settings.ini", "missing.ini", "held.ini"], list="active",
                      names=["Citrix"]),
     [(True, None), (False, "missing"), (False, None)],
     "1 of 3 files failed: missing.ini: no such file (use create: true to create it)", "missing", 3),
    ("many_busy", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"], wait=0),
     [(False, "busy"), (False, None)],
     "1 of 2 files failed: settings.ini: the file is being edited by another process (waited 0 s; "
     "see the option wait)", "busy", 3),
    # Different causes and classes: the task names neither.
    ("many_refused", dict(paths=["settings.ini", "held.ini", "plain.ini"], list="generate",
                          names=["SapGui"], state="absent"),
     [(False, "refused"), (True, None), (False, "not-settings")],
     "2 of 3 files failed: settings.ini: this would empty the generate list, and a file with an "
     "empty generate list reads as if every active type were marked for generation; mark another "
     "type for generation first, or switch the types off; plain.ini: no section \"General\" and "
     "no \"ExtraKeys\" types: not a settings file?", None, None),
]


def check_file_results(case, params, results, files):
    """Each result is the tool's answer for its file, in the order of paths."""
    assert [result["path"] for result in results] == params["paths"]
    for result, answer, (changed, cause) in zip(results, answers_of(case), files):
        assert result["changed"] is changed
        assert result["failed"] is (cause is not None)
        assert "diff" not in result
        if cause is None:
            assert "error" not in result
            for name in LISTS:
                assert result[name] == answer[name]
        else:
            assert result["error"]["cause"] == cause
            assert result["error"]["status"] == answer["error"]["status"]
            assert not any(name in result for name in LISTS)
        assert result["messages"] == [note["message"] if note["level"] == "note"
                                      else "warning: " + note["message"]
                                      for note in answer.get("notes", [])]


@pytest.mark.parametrize("case,params,check_mode,diff,files", MANY_SUCCEEDING)
def test_many_files_are_one_run_with_a_result_each(monkeypatch, case, params, check_mode, diff,
                                                   files):
    # run_module fails on a second command: each case is one run.
    calls = recorded_calls(case)
    assert len(calls) == 1
    done = run_module(monkeypatch, params, calls, check_mode, diff)
    assert not done.failed, done.result
    check_file_results(case, params, done.result["results"], files)
    assert done.result["changed"] is any(changed for changed, cause in files)
    assert done.result["cmd"] == [TOOL] + calls[0]["argv"]
    assert not any(name in done.result for name in LISTS)
    if not diff:
        assert "diff" not in done.result
    elif params.get("names"):
        # One diff for each file that changed, as the tool gave it.
        assert done.result["diff"] == [dict(prepared=answer["diff"]) for answer in answers_of(case)
                                       if answer["changed"]]
        assert len(done.result["diff"]) == sum(changed for changed, cause in files)


@pytest.mark.parametrize("case,params,files,message,cause,status", MANY_FAILING)
def test_a_failed_file_fails_the_task_with_every_result(monkeypatch, case, params, files, message,
                                                        cause, status):
    calls = recorded_calls(case)
    done = run_module(monkeypatch, params, calls)
    assert done.failed
    assert done.result["msg"] == message
    assert done.result["cause"] == cause
    assert done.result["status"] == status
    assert done.result["rc"] == calls[0]["rc"] == 3
    check_file_results(case, params, done.result["results"], files)
    assert done.result["changed"] is any(changed for changed, cause in files)
    # The failures are told in msg and the results, not again in messages.
    assert not any(result["error"]["message"] in done.result["messages"]
                   for result in done.result["results"] if result["failed"])


def test_a_notice_that_many_files_share_is_told_once(monkeypatch):
    done = run_module(monkeypatch, dict(paths=["settings.ini"], list="active",
                                        names=["SapGui", "Nope"], state="exact"),
                      recorded_calls("many_unknown_active"))
    assert done.result["messages"] == [
        "warning: settings.ini: 'Nope' is in the active list but not in the multi list "
        "(see 'protoreg lint')"]
    assert done.result["results"][0]["messages"] == [
        "warning: 'Nope' is in the active list but not in the multi list (see 'protoreg lint')"]


def test_a_usage_error_over_many_files_fails_with_the_tools_message(monkeypatch):
    done = run_module(monkeypatch, dict(paths=["settings.ini"], list="recorded", names=["a,b"]),
                      recorded_calls("many_comma_name"))
    assert done.failed
    assert done.result["msg"] == ("type name 'a,b' holds a comma, a line break or a NUL byte, "
                                  "which the list text cannot hold")
    assert done.result["cause"] is None
    assert done.result["status"] == 2
    assert "results" not in done.result


@pytest.mark.parametrize("stdout", [
    # One answer short, an answer for another file, and not JSON.
    "\n".join(json.dumps(answer) for answer in answers_of("many_check")[:1]) + "\n",
    "\n".join(json.dumps(dict(answer, file="other.ini")) for answer in answers_of("many_check")) + "\n",
    "Segmentation fault\n",
])
def test_an_answer_that_is_not_one_object_for_each_file_fails(monkeypatch, stdout):
    calls = [dict(recorded_calls("many_check")[0], stdout=stdout)]
    done = run_module(monkeypatch, dict(paths=["settings.ini", "held.ini"], list="active",
                                        names=["Citrix"]), calls, check_mode=True)
    assert done.failed
    assert done.result["msg"] == "protoreg gave no JSON answer"
    assert "results" not in done.result


def test_no_paths_run_nothing(monkeypatch):
    done = run_module(monkeypatch, dict(paths=[], list="active", names=["Citrix"]), [])
    assert not done.failed
    assert done.result == dict(changed=False, results=[], messages=[])


@pytest.mark.parametrize("params,check_mode,command", [
    # The names go to standard input, NUL-ended; no FILE operand.
    (dict(paths=["a.ini", "b.ini"], list="active", names=["-x", "Citrix"]), False,
     ["add", "--json", "-0", "--files-from", "-", "--", "active", "-x", "Citrix"]),
    (dict(paths=["a.ini"], list="recorded", names=["A", "B"], state="exact", create=True, wait=3,
          journal="/var/lib/j"), False,
     ["set", "--json", "--create", "--wait", "3", "--journal", "/var/lib/j", "-0", "--files-from",
      "-", "--", "recorded", "A,B"]),
    (dict(path="a.ini", list="multi", names=["A"], state="absent", journal="/var/lib/j"), False,
     ["remove", "--json", "--journal", "/var/lib/j", "--", "a.ini", "multi", "A"]),
    # A dry run saves nothing, so it journals nothing.
    (dict(path="a.ini", list="multi", names=["A"], journal="/var/lib/j"), True,
     ["add", "--json", "--dry-run", "--", "a.ini", "multi", "A"]),
    (dict(paths=["a.ini"], list="multi", names=["A"], journal="/var/lib/j"), True,
     ["add", "--json", "--dry-run", "-0", "--files-from", "-", "--", "multi", "A"]),
    (dict(paths=["a.ini"], state="query", journal="/var/lib/j"), False,
     ["show", "--json", "-0", "--files-from", "-"]),
    (dict(path="a.ini", state="query", journal="/var/lib/j"), False, ["show", "--json", "--", "a.ini"]),
])
def test_the_command_built(params, check_mode, command):
    full = dict(dict(path=None, paths=None, list=None, names=[], state="present", create=False,
                     wait=None, journal=None), **params)
    assert types.build_command(TOOL, full, dry_run=check_mode) == [TOOL] + command


def test_the_names_are_nul_ended_bytes():
    assert types.names_input(["a.ini", "dir/ü b.ini", "-"]) == b"a.ini\0dir/\xc3\xbc b.ini\0-\0"


# case, params, check mode, changed, msg or None (success)
JOURNAL = [
    ("journal", dict(path="settings.ini", list="active", names=["Citrix"], journal="j.journal"),
     False, True, None),
    ("many_journal", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"],
                          journal="j.journal"), False, True, None),
    # Check mode runs a dry run, which journals nothing.
    ("check_add", dict(path="settings.ini", list="active", names=["Citrix"], journal="j.journal"),
     True, True, None),
    ("many_check", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"],
                        journal="j.journal"), True, True, None),
    # Nothing to edit: the lists are read, with no journal.
    ("show", dict(path="settings.ini", list="active", names=[], journal="j.journal"),
     False, False, None),
    # The journal cannot be opened: the tool stops before any file.
    ("journal_unopenable", dict(path="settings.ini", list="active", names=["Citrix"],
                                journal="dir.ini"),
     False, False, "cannot open the journal dir.ini: Is a directory"),
    # The save took, the journal line did not: the file is changed, and failed.
    ("journal_full", dict(path="settings.ini", list="active", names=["Citrix"], journal="j.journal"),
     False, True, "settings.ini: the change took, but cannot write the journal j.journal: File too "
                  "large: it cannot be taken back from the journal"),
]


@pytest.mark.parametrize("case,params,check_mode,changed,message", JOURNAL)
def test_the_journal_goes_to_each_edit_that_saves(monkeypatch, case, params, check_mode, changed,
                                                  message):
    calls = recorded_calls(case)
    done = run_module(monkeypatch, params, calls, check_mode=check_mode)
    assert done.result.get("changed", False) is changed
    assert ("--journal" in done.result["cmd"]) is (not check_mode and case != "show")
    if message is None:
        assert not done.failed, done.result
    else:
        assert done.failed
        assert done.result["msg"] == message
        assert done.result["status"] == 3


# The messages: the tool's hints about its options in the module's words.

@pytest.mark.parametrize("tool,module", [
    ("a.ini: no such file (use --create to create it)",
     "a.ini: no such file (use create: true to create it)"),
    ("a.ini: no section \"General\" and no \"ExtraKeys\" types: not a settings file? "
     "(use --create to add the section)",
     "a.ini: no section \"General\" and no \"ExtraKeys\" types: not a settings file? "
     "(use create: true to add the section)"),
    ("a.ini: a read lock that a program which may only read the file holds keeps edits out "
     "(waited 30 s; see --wait)",
     "a.ini: a read lock that a program which may only read the file holds keeps edits out "
     "(waited 30 s; see the option wait)"),
    ("type name 'x/y' is the name of a file: an edit works on one FILE; to edit many files, list "
     "them for --files-from (find ... -print0 | protoreg no-generate -0 --files-from - ...)",
     "type name 'x/y' is the name of a file: the files to edit are given as path, or many of them "
     "as paths"),
    # Only the hint at the end: a file name that holds the same words stays.
    ("a (use --create to create it).ini: not a regular file",
     "a (use --create to create it).ini: not a regular file"),
    ("a.ini: 'Q' is a new type: added to the multi list", "a.ini: 'Q' is a new type: added to the multi list"),
])
def test_module_words(tool, module):
    assert types.module_words(tool) == module


def test_no_recorded_message_names_an_option_of_the_tool():
    # Every message that the tool gave to the recorded commands, as the task
    # passes it on: none tells the user of an option the module does not have.
    option = re.compile(r"(?<![\w-])--?[a-z0-9][\w-]*")
    seen = 0
    for name in sorted(os.listdir(FIXTURES)):
        for call in recorded_calls(name[:-len(".json")]):
            texts = types.tool_messages(call["stderr"])
            for line in call["stdout"].splitlines():
                answer = json.loads(line)
                texts += [note["message"] for note in answer.get("notes", [])]
                if "error" in answer:
                    texts.append(answer["error"]["message"])
            for text in texts:
                seen += 1
                # Names are quoted, and may be spelt like options.
                unquoted = re.sub(r"'[^']*'", "''", types.module_words(text))
                assert not option.search(unquoted), (name, text)
    assert seen > 20


# backup: a copy of each file the task changes, made right before the tool runs.

def tool_writes(changes):
    """An effect: the tool writes CHANGES (path: bytes) and checks, as it
    starts, that each existing file has its copy beside it with its bytes."""
    seen = {}

    def effect(call):
        for path in changes:
            if os.path.exists(path):
                with open(path, "rb") as f:
                    before = f.read()
                copies = [name for name in os.listdir(".") if name.startswith(path + ".")]
                assert len(copies) == 1, copies
                with open(copies[0], "rb") as f:
                    assert f.read() == before
                seen[path] = before
        for path, data in changes.items():
            if data is not None:
                with open(path, "wb") as f:
                    f.write(data)
    effect.seen = seen
    return effect


def make_files(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    for name, text in (("settings.ini", record_fixtures.SETTINGS), ("held.ini", record_fixtures.HELD),
                       ("plain.ini", record_fixtures.PLAIN)):
        with open(name, "w", encoding="utf-8", newline="") as f:
            f.write(text)


def copies_in(directory):
    return sorted(name for name in os.listdir(directory) if name.endswith("~"))


def answer_of(case, **changes):
    """CASE's recorded call, with its answer's fields changed by CHANGES."""
    call = recorded_calls(case)[0]
    return dict(call, stdout=json.dumps(dict(json.loads(call["stdout"]), **changes)) + "\n")


NEW_SETTINGS = b"[General]\r\nAdditionalTypes=SapGui\r\n"


def test_a_backup_holds_the_file_as_it_was_before_the_edit(monkeypatch, tmp_path):
    make_files(monkeypatch, tmp_path)
    effect = tool_writes({"settings.ini": NEW_SETTINGS})
    done = run_module(monkeypatch, dict(path="settings.ini", list="active", names=["Citrix"],
                                        backup=True), recorded_calls("add_citrix"), effect=effect)
    assert not done.failed, done.result
    assert done.result["changed"] is True
    backup = done.result["backup_file"]
    assert backup.startswith("settings.ini.") and backup.endswith("~")
    assert copies_in(".") == [backup]
    with open(backup, "rb") as f:
        assert f.read() == record_fixtures.SETTINGS.encode("utf-8")
    # The copy was there, with those bytes, when the tool ran.
    assert effect.seen == {"settings.ini": record_fixtures.SETTINGS.encode("utf-8")}


# case, params, check mode: no copy is left, and none is returned
NO_BACKUP = [
    ("add_held", dict(path="settings.ini", list="active", names=["SapGui"]), False),
    ("check_add", dict(path="settings.ini", list="active", names=["Citrix"]), True),
    ("create", dict(path="missing.ini", list="active", names=["Citrix"], create=True), False),
    ("refused", dict(path="settings.ini", list="generate", names=["SapGui"], state="absent"), False),
    ("comma_name", dict(path="settings.ini", list="recorded", names=["a,b"]), False),
    ("show", dict(path="settings.ini", state="query"), False),
    ("many_check", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"]), True),
    ("many_busy", dict(paths=["settings.ini", "held.ini"], list="active", names=["Citrix"], wait=0),
     False),
]


@pytest.mark.parametrize("case,params,check_mode", NO_BACKUP)
def test_no_backup_is_kept_where_nothing_changed(monkeypatch, tmp_path, case, params, check_mode):
    make_files(monkeypatch, tmp_path)
    made = []
    backup_local = basic.AnsibleModule.backup_local

    def spy(self, path):
        made.append(path)
        return backup_local(self, path)

    monkeypatch.setattr(basic.AnsibleModule, "backup_local", spy)
    done = run_module(monkeypatch, dict(params, backup=True), recorded_calls(case),
                      check_mode=check_mode)
    assert "backup_file" not in done.result
    assert all("backup_file" not in result for result in done.result.get("results", []))
    assert copies_in(".") == []
    # In check mode, for a query, and of a file that is not there, none is made.
    if check_mode or case in ("show", "create"):
        assert made == []


def test_backups_over_many_files_are_told_for_each_file_that_changed(monkeypatch, tmp_path):
    make_files(monkeypatch, tmp_path)
    effect = tool_writes({"settings.ini": NEW_SETTINGS, "held.ini": None})
    done = run_module(monkeypatch, dict(paths=["settings.ini", "held.ini"], list="active",
                                        names=["Citrix"], backup=True),
                      recorded_calls("many_edit"), effect=effect)
    assert not done.failed, done.result
    changed, held = done.result["results"]
    assert changed["changed"] and not held["changed"]
    assert "backup_file" not in held
    assert copies_in(".") == [changed["backup_file"]]
    with open(changed["backup_file"], "rb") as f:
        assert f.read() == record_fixtures.SETTINGS.encode("utf-8")
    # Both were copied before the tool ran; held.ini's copy went when it did not change.
    assert set(effect.seen) == {"settings.ini", "held.ini"}


def test_only_regular_files_are_copied(monkeypatch, tmp_path):
    # A directory (or a FIFO, which a copy would wait on) is the tool's to refuse.
    make_files(monkeypatch, tmp_path)
    os.mkdir("dir.ini")
    made = []
    backup_local = basic.AnsibleModule.backup_local

    def spy(self, path):
        made.append(path)
        return backup_local(self, path)

    monkeypatch.setattr(basic.AnsibleModule, "backup_local", spy)
    done = run_module(monkeypatch, dict(paths=["settings.ini", "dir.ini"], list="active",
                                        names=["Citrix"], backup=True),
                      recorded_calls("many_not_regular"), effect=tool_writes({"settings.ini": NEW_SETTINGS}))
    assert made == ["settings.ini"]
    assert done.failed
    assert done.result["msg"] == "1 of 2 files failed: dir.ini: not a regular file"
    assert done.result["results"][0]["backup_file"] in copies_in(".")


def test_a_file_listed_twice_has_one_backup(monkeypatch, tmp_path):
    make_files(monkeypatch, tmp_path)
    # The tool edits the file twice, the second time finding nothing to do.
    call = recorded_calls("many_edit")[0]
    first, held = call["stdout"].splitlines()
    again = json.dumps(dict(json.loads(first), changed=False))
    call = dict(call, stdin="settings.ini\0held.ini\0settings.ini\0",
                stdout="\n".join([first, held, again]) + "\n")
    done = run_module(monkeypatch, dict(paths=["settings.ini", "held.ini", "settings.ini"],
                                        list="active", names=["Citrix"], backup=True), [call],
                      effect=tool_writes({"settings.ini": NEW_SETTINGS}))
    assert not done.failed, done.result
    results = done.result["results"]
    assert [result["changed"] for result in results] == [True, False, False]
    assert copies_in(".") == [results[0]["backup_file"]]
    assert "backup_file" not in results[2]


@pytest.mark.parametrize("cause,message,changed", [
    ("save-mismatch", "the changes were saved, but the file does not hold them", True),
    ("unverified", "the changes were saved, but could not be read back", True),
    ("save-damaged", "the save failed part-way", True),
    ("journal", "the change took, but cannot write the journal j: File too large: it cannot be "
                "taken back from the journal", True),
    ("journal", "not worked on: cannot write the journal j: File too large", False),
    ("save-failed", "the save did not take; the file is as it was", False),
    ("moved", "another program kept changing the file", False),
])
def test_a_failed_save_keeps_the_backup_where_the_file_was_written(monkeypatch, tmp_path, cause,
                                                                   message, changed):
    make_files(monkeypatch, tmp_path)
    error = dict(cause=cause, status=3, message="settings.ini: " + message)
    call = dict(argv=["add", "--json", "--", "settings.ini", "active", "Citrix"], rc=3,
                stdout=json.dumps(dict(version=1, file="settings.ini", error=error)) + "\n",
                stderr="protoreg: settings.ini: " + message + "\n")
    done = run_module(monkeypatch, dict(path="settings.ini", list="active", names=["Citrix"],
                                        backup=True), [call])
    assert done.failed
    assert done.result["cause"] == cause
    assert done.result["changed"] is changed
    assert ("backup_file" in done.result) is changed
    assert copies_in(".") == ([done.result["backup_file"]] if changed else [])


def test_every_backup_is_kept_when_the_tool_does_not_tell_what_it_did(monkeypatch, tmp_path):
    make_files(monkeypatch, tmp_path)
    call = dict(recorded_calls("many_add")[0], rc=-11, stdout="", stderr="")
    done = run_module(monkeypatch, dict(paths=["settings.ini", "missing.ini", "held.ini"],
                                        list="active", names=["Citrix"], backup=True), [call])
    assert done.failed
    assert done.result["msg"] == "protoreg gave no answer"
    assert sorted(done.result["backup_files"]) == copies_in(".")
    assert len(copies_in(".")) == 2


def test_no_edit_is_made_when_a_backup_cannot_be_made(monkeypatch, tmp_path):
    make_files(monkeypatch, tmp_path)
    made = []

    def backup_local(self, path):
        if path == "held.ini":
            self.fail_json(msg="Could not make backup of held.ini")
        with open(path + ".copy~", "wb") as f:
            f.write(b"copy")
        made.append(path)
        return path + ".copy~"

    monkeypatch.setattr(basic.AnsibleModule, "backup_local", backup_local)
    done = run_module(monkeypatch, dict(paths=["settings.ini", "held.ini"], list="active",
                                        names=["Citrix"], backup=True), [])
    assert done.failed
    assert done.result["msg"] == "Could not make backup of held.ini"
    assert made == ["settings.ini"]
    # The copy made before goes with the task.
    assert copies_in(".") == []


# owner, group, mode: only for the files that the task created.

@pytest.mark.parametrize("case,params,created", [
    ("create", dict(path="missing.ini", list="active", names=["Citrix"], create=True), ["missing.ini"]),
    ("many_create", dict(paths=["settings.ini", "missing.ini"], list="active", names=["Citrix"],
                         create=True), ["missing.ini"]),
    ("create_existing", dict(path="settings.ini", list="active", names=["Citrix"], create=True), []),
])
def test_attributes_are_set_only_on_created_files(monkeypatch, tmp_path, case, params, created):
    make_files(monkeypatch, tmp_path)
    os.chmod("settings.ini", 0o664)
    set_on = []
    set_fs_attributes = basic.AnsibleModule.set_fs_attributes_if_different

    def spy(self, file_args, changed, diff=None, expand=True):
        set_on.append(file_args)
        return set_fs_attributes(self, file_args, changed, diff, expand)

    monkeypatch.setattr(basic.AnsibleModule, "set_fs_attributes_if_different", spy)

    def tool_creates(call):
        with open("missing.ini", "w", encoding="utf-8") as f:
            f.write("[General]\n")
        os.chmod("missing.ini", 0o644)

    done = run_module(monkeypatch, dict(params, mode="0600", group=str(os.getgid())),
                      recorded_calls(case), effect=tool_creates)
    assert not done.failed, done.result
    assert [os.path.basename(args["path"]) for args in set_on] == created
    assert all(args["mode"] == "0600" and args["group"] == str(os.getgid()) and args["owner"] is None
               for args in set_on)
    assert all(os.path.isabs(args["path"]) for args in set_on)
    if created:
        assert stat.S_IMODE(os.stat("missing.ini").st_mode) == 0o600
    # A file that was there keeps its mode.
    assert stat.S_IMODE(os.stat("settings.ini").st_mode) == 0o664


@pytest.mark.parametrize("case,params,check_mode", [
    # Nothing is created in check mode, and without create nothing is.
    ("check_create", dict(path="missing.ini", list="active", names=["Citrix"], create=True), True),
    ("add_new", dict(path="settings.ini", list="active", names=["Citrix", "Q"]), False),
    ("show", dict(path="settings.ini", state="query", create=True), False),
])
def test_attributes_are_not_set_where_no_file_is_created(monkeypatch, tmp_path, case, params,
                                                         check_mode):
    make_files(monkeypatch, tmp_path)

    def no_attributes(self, *args, **kwargs):
        raise AssertionError("no file was created")

    monkeypatch.setattr(basic.AnsibleModule, "set_fs_attributes_if_different", no_attributes)
    warnings = []
    monkeypatch.setattr(basic.AnsibleModule, "warn", lambda self, warning: warnings.append(warning))
    done = run_module(monkeypatch, dict(params, mode="0600", owner="root"), recorded_calls(case),
                      check_mode=check_mode)
    assert not done.failed, done.result
    # Given where they cannot be used, they are warned of.
    assert warnings == ([] if params.get("create") and params.get("state") != "query" else
                        ["mode, owner: used only for a file that the task creates (create: true)"])
