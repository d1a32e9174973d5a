"""The types module's arguments and results, against what the real protoreg
tool answered to the same commands (fixtures/, made by record_fixtures.py).

run_command is replaced only to hand back those recorded answers; each call
must be the command recorded, argument for argument.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

from ansible_collections.protoreg.settings.plugins.modules import types

TOOL = "/usr/bin/protoreg"
FIXTURES = os.path.join(os.path.dirname(__file__), "fixtures")
LISTS = ("multi", "active", "generate", "recorded")


class ModuleExit(Exception):
    def __init__(self, failed, result):
        super(ModuleExit, self).__init__(result)
        self.failed = failed
        self.result = result


def exit_json(self, **kwargs):
    raise ModuleExit(False, kwargs)


def fail_json(self, **kwargs):
    raise ModuleExit(True, kwargs)


def recorded_calls(case):
    with open(os.path.join(FIXTURES, case + ".json"), encoding="utf-8") as f:
        return json.load(f)["calls"]


def run_module(monkeypatch, params, calls, check_mode=False, diff=False):
    """Runs the module with PARAMS; each run_command gets the next of CALLS."""
    args = dict(params, _ansible_check_mode=check_mode, _ansible_diff=diff)
    monkeypatch.setattr(basic, "_ANSIBLE_ARGS", to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args})))
    monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
    monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)
    monkeypatch.setattr(basic.AnsibleModule, "get_bin_path",
                        lambda self, name, required=False, opt_dirs=None: TOOL)
    pending = list(calls)
    seen = []

    def run_command(self, args, **kwargs):
        assert not isinstance(args, str), "the tool must be given an argument list"
        assert pending, "unexpected command %r" % (args,)
        call = pending.pop(0)
        assert args == [TOOL] + call["argv"]
        seen.append(args)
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
    ("missing", dict(path="missing.ini", list="active", names=["Citrix"]),
     "missing.ini: no such file (use --create to create it)", "missing", 3),
    ("show_missing", dict(path="missing.ini", state="query"),
     "missing.ini: no such file", "missing", 3),
    # The tool refuses these command lines before it looks at the file, and
    # prints no JSON: its message on standard error is the cause.
    ("comma_name", dict(path="settings.ini", list="recorded", names=["a,b"]),
     "type name 'a,b' holds a comma, a line break or a NUL byte, which the list text "
     "cannot hold", None, 2),
    ("set_multi_empty", dict(path="settings.ini", list="multi", names=[], state="exact"),
     "the multi list cannot be emptied: the library ignores empty text for it", None, 2),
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
    (dict(list="active", names=["A"]), "missing required arguments: path"),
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


def test_output_that_is_not_the_tools_json_fails(monkeypatch):
    calls = [dict(recorded_calls("add_held")[0], stdout="Segmentation fault\n")]
    done = run_module(monkeypatch, dict(path="settings.ini", list="active", names=["SapGui"]),
                      calls)
    assert done.failed
    assert done.result["msg"] == "protoreg gave no JSON answer"
