#!/usr/bin/env bash
# The bash completion of protoreg: commands, options, list names, files, and
# the type names of the settings file on the command line.
#   Completion.sh COMPLETION_SCRIPT PROTOREG_TOOL
set -u
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$2" "$scratch/protoreg"
PATH=$scratch:$PATH
cd "$scratch" || exit 1
printf '[General]\nAdditionalTypes=SapGui,SAP_Web,Citrix,Two words\nActiveTypes=SapGui,Citrix\nGenerateTypes=SapGui\nRecordedProtocols=HTTP\n' >f.ini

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
expect "protoreg l" "lint"
expect "protoreg --h" "--help"
expect "protoreg check -" "-q --json --files-from -0 --jobs --help"
expect "protoreg enable --dr" "--dry-run"
expect "protoreg edit --s" "--steps"
expect "protoreg get f.ini a" "active"
expect "protoreg add --create f.ini r" "recorded"
expect "protoreg set f.ini multi " ""
expect "protoreg enable --wait " ""
expect "protoreg enable --jobs " ""
expect "protoreg enable --wait 5 f.ini A --d" "--dry-run --diff"
expect "protoreg set --wait 5 f.ini r" "recorded"
# Type names, from the file on the command line, of the list that matters.
expect "protoreg enable f.ini S" "SapGui SAP_Web"
expect "protoreg enable f.ini T" 'Two\ words'
expect "protoreg disable f.ini " "SapGui Citrix"
expect "protoreg no-generate f.ini " "SapGui"
expect "protoreg remove f.ini recorded " "HTTP"
expect "protoreg check f.ini C" "Citrix"
expect "protoreg enable missing.ini S" ""
expect "protoreg enable --files-from list S" ""
expect "protoreg enable --files-from list --create " ""
# An edit's steps: a command, then its LIST or names.
expect "protoreg edit f.ini " "enable disable generate no-generate add remove set"
expect "protoreg edit f.ini disable C" "Citrix"
expect "protoreg edit f.ini disable Citrix re" "remove"
expect "protoreg edit f.ini remove " "multi active generate recorded"
expect "protoreg edit f.ini remove recorded H" "HTTP"
expect "protoreg edit --files-from list en" "enable"
expect "protoreg show --files-from f" "f.ini"
if ((failures > 0)); then
    exit 1
fi
echo "bash completion: all cases passed"
