#!/usr/bin/env bash
# The bash completion of protoreg: commands, options, list names and files.
#   Completion.sh COMPLETION_SCRIPT
set -u
source "$1"
failures=0
expect() {  # expect "<words>" "<wanted replies>"
    read -r -a COMP_WORDS <<<"$1"
    if [[ $1 == *" " ]]; then
        COMP_WORDS+=("")
    fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _protoreg
    local got="${COMPREPLY[*]}"
    if [[ $got != "$2" ]]; then
        echo "completing '$1': got '$got', wanted '$2'"
        failures=$((failures + 1))
    fi
}
expect "protoreg ad" "add"
expect "protoreg no" "no-generate"
expect "protoreg --h" "--help"
expect "protoreg check -" "-q --json --help"
expect "protoreg enable --d" "--dry-run"
expect "protoreg get f.ini a" "active"
expect "protoreg add --create f.ini r" "recorded"
expect "protoreg set f.ini multi " ""
expect "protoreg enable --wait " ""
expect "protoreg enable --wait 5 f.ini A --d" "--dry-run"
expect "protoreg set --wait 5 f.ini r" "recorded"
if ((failures > 0)); then
    exit 1
fi
echo "bash completion: all cases passed"
