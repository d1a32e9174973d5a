#!/usr/bin/env bash
# The bash completion of protoreg: commands, options, list names, files, and
# the type names of the settings file on the command line.
# The script is the one the build made from the tool's tables.
#   Completion.sh COMPLETION_SCRIPT PROTOREG_TOOL
set -u
# The build fills in every word of the template.
if grep -nE '@[A-Z_]+@' "$1"; then
    echo "words of the template left unfilled in $1"
    exit 1
fi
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
expect "protoreg check -" "-q -l -z --active --generate --json --files-from -0 --jobs --help"
expect "protoreg enable --dr" "--dry-run"
expect "protoreg check --a" "--active"
expect "protoreg edit --s" "--steps"
expect "protoreg get f.ini a" "active"
expect "protoreg add --create f.ini r" "recorded"
expect "protoreg set f.ini multi " ""
expect "protoreg enable --wait " ""
expect "protoreg enable --jobs " ""
expect "protoreg enable --wait 5 f.ini A --d" "--dry-run --diff"
expect "protoreg set --wait 5 f.ini r" "recorded"
expect "protoreg --wait 5 d" "disable"
expect "protoreg edit --steps f" "f.ini"
expect "protoreg lint f.ini f" "f.ini"
# Nothing where the command takes nothing more, nor for an unknown command.
expect "protoreg show f.ini " ""
expect "protoreg get f.ini active " ""
expect "protoreg check f.ini Citrix " ""
expect "protoreg frob -" ""
# Type names, from the file on the command line, of the list that matters.
expect "protoreg enable f.ini S" "SapGui SAP_Web"
expect "protoreg enable f.ini T" 'Two\ words'
expect "protoreg disable f.ini " "SapGui Citrix"
expect "protoreg no-generate f.ini " "SapGui"
expect "protoreg remove f.ini recorded " "HTTP"
expect "protoreg add f.ini recorded S" "SapGui SAP_Web"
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
expect "protoreg edit f.ini no-generate " "enable disable generate no-generate add remove set SapGui"
expect "protoreg edit f.ini add recorded S" "SapGui SAP_Web"
expect "protoreg edit f.ini enable A set r" "recorded"
expect "protoreg edit f.ini set multi " ""
expect "protoreg edit f.ini set multi A,B " "enable disable generate no-generate add remove set"
expect "protoreg edit --files-from list en" "enable"
expect "protoreg show --files-from f" "f.ini"
if ((failures > 0)); then
    exit 1
fi
echo "bash completion: all cases passed"
