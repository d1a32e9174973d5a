#!/usr/bin/env bash
# The Ansible collection protoreg.settings, offline, against the protoreg tool
# given (the one just built):
#
#   tests/ansible/run.sh PROTOREG_TOOL
#
#  1. lint: yamllint (the collection's YAML, the play, and each module's
#     DOCUMENTATION, EXAMPLES and RETURN), pycodestyle and pylint with the
#     settings ansible-test uses for collections, ansible-doc of each module;
#  2. ansible-test: the sanity tests that run offline, and the unit tests;
#  3. the collection built with ansible-galaxy and installed offline from
#     its tarball into a fresh path, from which every play below runs: the
#     module's EXAMPLES as written, on a copy of examples/settings.ini;
#  4. a FIFO planted where a settings file should be: a query fails at once;
#  5. a simulated fleet (tests/ansible/fleet.py): a --check --diff run that
#     changes no byte and shows the diffs, a first run that changes every host
#     and leaves the files as meant, a second run that changes nothing and
#     shows no diff; one host's edit is refused by the tool, which the play
#     reports with the tool's message while the other hosts carry on;
#  6. the options about files on one host (files.yml): a backup holds the
#     file's old bytes, and none is kept where nothing changed; 200 files are
#     one task and one run of the tool (a wrapper counts its runs), with a
#     result for each, and a failed file fails the task with its message in
#     the module's words; the mode (and, as root, the owner and group) given
#     is set on the created files and on no file that was there;
#  7. a canary roll-out on the fleet with a journal on each host
#     (rollout.yml), which the refusing host stops after its batch, and its
#     roll-back with protoreg undo (rollback.yml): --check changes no byte,
#     then every file is byte for byte as before the roll-out, and a second
#     roll-back changes nothing.
#
# Exits 77 (skipped) where ansible-core or the linters are not installed
# (scripts/install-deps.sh tests), except under CI, where that fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
collection=$source_dir/contrib/ansible/ansible_collections/protoreg/settings
tool=$(realpath "$1")
skip=77

python=/usr/bin/python3
for program in $python /usr/bin/ansible-playbook /usr/bin/ansible-galaxy /usr/bin/ansible-doc \
    /usr/bin/ansible-test /usr/bin/yamllint /usr/bin/pylint; do
    if [[ ! -x $program ]]; then
        echo "$program is not installed (scripts/install-deps.sh tests): the Ansible collection is not tested"
        exit "$([[ -n ${CI:-} ]] && echo 1 || echo $skip)"
    fi
done
for module in pytest pycodestyle mock xdist; do
    if ! $python -c "import $module" 2>/dev/null; then
        echo "the Python module $module is not installed (scripts/install-deps.sh tests): the Ansible collection is not tested"
        exit "$([[ -n ${CI:-} ]] && echo 1 || echo $skip)"
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/protoreg-ansible.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/tmp"
# Nothing is written to the user's home or the source tree.
export HOME=$work/home ANSIBLE_HOME=$work/home/.ansible ANSIBLE_LOCAL_TEMP=$work/tmp
export ANSIBLE_REMOTE_TMP=$work/tmp ANSIBLE_CONFIG=$here/ansible.cfg ANSIBLE_NOCOLOR=1
export PYTHONDONTWRITEBYTECODE=1 LC_ALL=C.UTF-8
# The module finds the tool on PATH, as it does on a managed host.
PATH=$(dirname "$tool"):$PATH
export PATH

milliseconds() { echo $(($(date +%s%N) / 1000000)); }
seconds() { # seconds SINCE: the time since SINCE (milliseconds), in seconds
    local spent=$(($(milliseconds) - $1))
    printf '%d.%d' $((spent / 1000)) $((spent % 1000 / 100))
}
started=$(milliseconds)
step_started=$started
step() { # step NAME: ends the step before, with its time
    [[ -z ${step_name:-} ]] || printf '%-44s %6s s\n' "$step_name" "$(seconds "$step_started")"
    step_name=$1
    step_started=$(milliseconds)
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# ansible-test wants the collection at ansible_collections/NAMESPACE/NAME;
# a copy keeps its output out of the source tree.
copy=$work/source/ansible_collections/protoreg/settings
mkdir -p "$(dirname "$copy")"
cp -r "$collection" "$copy"
cd "$copy"

step "lint: yamllint"
yamllint -s -d '{extends: default, rules: {line-length: {max: 160}}}' \
    galaxy.yml meta changelogs "$here/site.yml" "$here/files.yml" "$here/rollout.yml" "$here/rollback.yml"
for module in plugins/modules/*.py; do
    for part in DOCUMENTATION EXAMPLES RETURN; do
        $python -c 'import ast, sys
tree = ast.parse(open(sys.argv[1]).read())
print(next(node.value.value.strip("\n") for node in tree.body if isinstance(node, ast.Assign)
           and node.targets[0].id == sys.argv[2]))' "$module" "$part" |
            yamllint -s -d '{extends: default, rules: {line-length: {max: 160}, document-start: disable}}' - ||
            fail "$module: $part"
    done
done

step "lint: pycodestyle, pylint"
python_files=$(find . "$here" -name '*.py' | sort)
# shellcheck disable=SC2086
$python -m pycodestyle --max-line-length=160 --ignore=E402,W503,W504,E741 $python_files
sanity=$($python -c 'import ansible_test, os; print(os.path.dirname(ansible_test.__file__))')/_util/controller/sanity
# shellcheck disable=SC2086
PYTHONPATH=$work/source pylint -sn --rcfile "$sanity/pylint/config/collection.cfg" $python_files

step "ansible-test sanity (offline tests)"
# The rest (ansible-doc, import, pep8, pylint, runtime-metadata,
# validate-modules, yamllint) install their tools from PyPI; the lint above
# runs Debian's.
ansible-test sanity --python 3.11 --color no \
    --test action-plugin-docs --test compile --test empty-init \
    --test future-import-boilerplate --test ignores --test line-endings \
    --test metaclass-boilerplate --test no-assert --test no-basestring \
    --test no-dict-iteritems --test no-dict-iterkeys --test no-dict-itervalues \
    --test no-get-exception --test no-illegal-filenames --test no-main-display \
    --test no-smart-quotes --test no-unicode-literals --test replace-urlopen \
    --test shebang --test symlinks --test use-argspec-type-path --test use-compat-six \
    2>&1 | grep -v 'Using locale'

step "ansible-test units"
ansible-test units --local --python 3.11 --color no 2>&1 | grep -v 'Using locale'

step "ansible-galaxy collection build, install"
ansible-galaxy collection build --output-path "$work" "$copy" >/dev/null
version=$($python -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["version"])' "$copy/galaxy.yml")
tarball=$work/protoreg-settings-$version.tar.gz
[[ -f $tarball ]] || fail "no $tarball"
export ANSIBLE_COLLECTIONS_PATH=$work/collections
ansible-galaxy collection install --offline -p "$work/collections" "$tarball" >/dev/null
installed=$work/collections/ansible_collections/protoreg/settings
[[ -f $installed/plugins/modules/types.py && -f $installed/README.md ]] || fail "the collection is not installed"
cd "$work"

step "ansible-doc"
ansible-doc protoreg.settings.types >"$work/doc.txt"
grep -q "^> PROTOREG.SETTINGS.TYPES *($installed/plugins/modules/types.py)" "$work/doc.txt" ||
    fail "ansible-doc does not show the installed module"
ansible-doc -l protoreg.settings | grep -q '^protoreg.settings.types ' || fail "ansible-doc -l"

step "the module's examples"
# Run as written, with the users' homes in /home/ moved to a directory of the
# test's: ann's file a copy of the example settings file, bob's missing until
# an example creates it. The last two show the cause of a refused edit.
mkdir -p "$work/examples/home/ann" "$work/examples/home/bob"
cp "$source_dir/examples/settings.ini" "$work/examples/home/ann/settings.ini"
$python - "$installed/plugins/modules/types.py" "$work/examples/home/" >"$work/examples.yml" <<'END'
import ast
import sys
import yaml
tree = ast.parse(open(sys.argv[1], encoding="utf-8").read())
examples = next(node.value.value for node in tree.body
                if isinstance(node, ast.Assign) and node.targets[0].id == "EXAMPLES")
tasks = yaml.safe_load(examples.replace("/home/", sys.argv[2]))
print(yaml.safe_dump([{"name": "The examples", "hosts": "all", "gather_facts": False,
                       "tasks": tasks}]))
END
ansible-playbook -i localhost, -c local -e ansible_python_interpreter=$python \
    "$work/examples.yml" >"$work/examples.log" 2>&1 || {
    cat "$work/examples.log"
    fail "the module's examples"
}
grep -q '"msg": "refused (2): .*this would empty the generate list' "$work/examples.log" || {
    cat "$work/examples.log"
    fail "the module's examples: no refusal"
}

step "a FIFO planted as the settings file"
# state=query of a FIFO fails at once with the tool's cause; it never waits
# for a writer (a timeout would end a run that did).
mkfifo "$work/planted.ini"
status=0
timeout 60 ansible localhost -i localhost, -c local -e ansible_python_interpreter=$python \
    -m protoreg.settings.types -a "path=$work/planted.ini state=query" >"$work/fifo.log" 2>&1 ||
    status=$?
[[ $status == 2 ]] || {
    cat "$work/fifo.log"
    fail "state=query of a FIFO: exit status $status"
}
grep -q '"cause": "not-regular"' "$work/fifo.log" || {
    cat "$work/fifo.log"
    fail "state=query of a FIFO: no cause not-regular"
}

fleet=$work/fleet
mkdir "$fleet"
$python "$here/fleet.py" make "$fleet"
play() { # play LOG [OPTIONS...]: the play on the fleet, whose one refusing host fails it
    local status=0
    ansible-playbook -i "$fleet/inventory.yml" --forks 10 "${@:2}" "$here/site.yml" >"$1" 2>&1 || status=$?
    # 2: some host failed, which the refusing host does.
    [[ $status == 2 ]] || {
        cat "$1"
        fail "ansible-playbook $*: exit status $status"
    }
}

step "fleet: --check --diff"
$python "$here/fleet.py" sums "$fleet" >"$work/sums.before"
play "$work/check.log" --check --diff
$python "$here/fleet.py" sums "$fleet" >"$work/sums.check"
cmp -s "$work/sums.before" "$work/sums.check" || {
    diff "$work/sums.before" "$work/sums.check"
    fail "--check changed files"
}
$python "$here/fleet.py" recap "$work/check.log" FIRST || fail "--check --diff: the recap"
# Each file shows its diff: ann's and bob's, and the creation of dee's.
for host_dir in "$fleet"/hosts/*; do
    for user in ann bob dee; do
        grep -qF -- "--- $host_dir/$user.ini" "$work/check.log" || fail "--check --diff shows no diff of $host_dir/$user.ini"
    done
done
grep -q '^+AdditionalTypes=SapGui,SAP_Web,HTTP,Größe,Citrix' "$work/check.log" || fail "--check --diff: no diff of bob's multi list"

step "fleet: first run"
play "$work/first.log"
$python "$here/fleet.py" recap "$work/first.log" FIRST || fail "first run: the recap"
$python "$here/fleet.py" check "$fleet" "$tool" || fail "first run: the files"
$python "$here/fleet.py" sums "$fleet" >"$work/sums.first"

step "fleet: second run, --diff"
play "$work/second.log" --diff
grep -q '^--- /' "$work/second.log" && fail "the second run shows a diff"
$python "$here/fleet.py" recap "$work/second.log" AGAIN || fail "second run: the recap"
$python "$here/fleet.py" sums "$fleet" >"$work/sums.second"
cmp -s "$work/sums.first" "$work/sums.second" || fail "the second run changed files"

step "files: backup, paths in one run, created files' attributes"
# files.yml tells what it is given; here the files are checked afterwards.
files=$work/files
mkdir -p "$files/many" "$files/home"
cp "$source_dir/examples/settings.ini" "$files/backup.ini"
cp "$source_dir/examples/settings.ini" "$files/original.ini"
for number in $(seq 1 150); do
    cp "$source_dir/examples/settings.ini" "$files/many/u$number.ini"
done
cp "$source_dir/examples/settings.ini" "$files/home/existing.ini"
chmod 0604 "$files"/many/*.ini "$files/home/existing.ini"
as_root=false
if [[ $(id -u) == 0 ]]; then
    as_root=true
    mkdir "$files/home/nobody"
    chown nobody:nogroup "$files/home/nobody"
fi
# The tool, each run counted: a task over many files is one run.
counting=$work/counting/protoreg
mkdir "$(dirname "$counting")"
printf '#!/bin/sh\necho run >>"%s"\nexec "%s" "$@"\n' "$files/runs" "$tool" >"$counting"
chmod +x "$counting"
ansible-playbook -i localhost, -c local -e ansible_python_interpreter=$python \
    -e "{\"dir\": \"$files\", \"counting\": \"$counting\", \"as_root\": $as_root}" \
    "$here/files.yml" >"$work/files.log" 2>&1 || {
    cat "$work/files.log"
    fail "files.yml"
}
[[ $(wc -l <"$files/runs") == 2 ]] || fail "two tasks over 200 files ran the tool $(wc -l <"$files/runs") times, not twice"
attributes() { stat -c '%U:%G %a' -- "$@"; }
# The files that were there keep their mode; the created ones have the task's.
[[ $(stat -c %a -- "$files"/many/u{1..150}.ini | sort -u) == 604 ]] || fail "a file that was there lost its mode"
[[ $(stat -c %a -- "$files"/many/u{151..200}.ini | sort -u) == 640 ]] || fail "a created file has not the mode given"
[[ $(stat -c %a -- "$files/home/existing.ini") == 604 ]] || fail "existing.ini lost its mode"
[[ $(stat -c %a -- "$files/home/created.ini") == 640 ]] || fail "created.ini has not the mode given"
if [[ $as_root == true ]]; then
    [[ $(attributes "$files/home/existing.ini") == "root:root 604" ]] || fail "existing.ini: $(attributes "$files/home/existing.ini")"
    [[ $(attributes "$files/home/created.ini") == "nobody:root 640" ]] || fail "created.ini: $(attributes "$files/home/created.ini")"
    # The tool gives the file in nobody's directory to nobody and the
    # directory's group; the task's group or owner, where given, wins.
    [[ $(attributes "$files/home/nobody/settings.ini") == "nobody:root 600" ]] ||
        fail "nobody/settings.ini: $(attributes "$files/home/nobody/settings.ini")"
    [[ $(stat -c '%U:%G' -- "$files/home/nobody/owned.ini") == "root:nogroup" ]] ||
        fail "nobody/owned.ini: $(attributes "$files/home/nobody/owned.ini")"
fi

step "fleet: a canary roll-out with journals, stopped"
play_of() { # play_of PLAY LOG STATUS [OPTIONS...]: PLAY on the fleet, which exits with STATUS
    local status=0
    ansible-playbook -i "$fleet/inventory.yml" --forks 10 "${@:4}" "$here/$1" >"$2" 2>&1 || status=$?
    [[ $status == "$3" ]] || {
        cat "$2"
        fail "ansible-playbook $1 ${*:4}: exit status $status"
    }
}
$python "$here/fleet.py" sums "$fleet" >"$work/sums.rollout-before"
play_of rollout.yml "$work/rollout.log" 2
$python "$here/fleet.py" rollout "$fleet" "$work/sums.rollout-before" || {
    cat "$work/rollout.log"
    fail "the roll-out did not stop where it should"
}
$python "$here/fleet.py" sums "$fleet" >"$work/sums.rollout-after"

step "fleet: roll-back with undo, --check"
play_of rollback.yml "$work/rollback-check.log" 0 --check
$python "$here/fleet.py" sums "$fleet" | cmp -s - "$work/sums.rollout-after" || fail "rollback --check changed files"
[[ $(grep -Ec '^host[0-9]+ *: ok=2 +changed=1 ' "$work/rollback-check.log") == 13 ]] || {
    cat "$work/rollback-check.log"
    fail "rollback --check does not tell a change on each of the 13 hosts the roll-out reached"
}

step "fleet: roll-back with undo"
play_of rollback.yml "$work/rollback.log" 0
$python "$here/fleet.py" sums "$fleet" >"$work/sums.rollback"
cmp -s "$work/sums.rollout-before" "$work/sums.rollback" || {
    diff "$work/sums.rollout-before" "$work/sums.rollback"
    fail "the roll-back did not leave every file as before the roll-out"
}
play_of rollback.yml "$work/rollback-again.log" 0
grep -Eq 'changed=[1-9]' "$work/rollback-again.log" && fail "a second roll-back changed something"
$python "$here/fleet.py" sums "$fleet" | cmp -s - "$work/sums.rollout-before" || fail "a second roll-back changed files"

step ""
printf '%-44s %6s s\n' "all" "$(seconds "$started")"
echo "the Ansible collection passed"
