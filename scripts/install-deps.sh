#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing
# protoreg needs and this machine lacks. The packages come in groups, by need:
#
#   build     the library and the tool (always included)
#   tests     the test suite, its format check, the benchmarks and the Ansible
#             collection's tests
#   cross     the Windows cross builds, and their tests under 32- and 64-bit Wine
#   packages  the Debian packages: built, linted, installed and used
#   all       every group
#
#   scripts/install-deps.sh [GROUP...]      (no group: build)
#
# It prints nothing and changes nothing when every package is installed.
# Installing needs root: run as root, or the script runs apt-get through sudo.
set -euo pipefail

build=(cmake ninja-build g++ pkgconf
    # A save copies the file's ACL and extended attributes with these.
    libacl1-dev libattr1-dev
    # The tool's journal: its digests (OpenSSL's libcrypto) and its reading
    # (nlohmann/json, header-only).
    libssl-dev nlohmann-json3-dev)
tests=(libgtest-dev libgmock-dev clang-format
    # The tool's JSON output is checked against its schema.
    python3-jsonschema
    # Instruction counts (not times) show how an edit's work grows; a
    # copy-on-write file system to save on, made in a loop image.
    valgrind btrfs-progs
    # The benchmarks, beside the INI libraries they are measured against.
    libbenchmark-dev libinih-dev libsimpleini-dev libicu-dev
    # The Ansible collection (contrib/ansible): its plays, ansible-test's
    # unit tests and the linters it passes.
    ansible-core python3-pytest python3-pytest-xdist python3-pytest-forked python3-mock
    yamllint pylint python3-pycodestyle)
cross=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    # GoogleTest's sources, built for Windows with the suite.
    googletest
    # The 64-bit and the 32-bit suite run under Wine.
    wine64 wine32:i386)
packages=(dpkg-dev file lintian man-db)

usage() {
    echo "usage: $0 [build] [tests] [cross] [packages] [all]" >&2
    exit 2
}

wanted=("${build[@]}")
for group in "$@"; do
    case $group in
    build) ;;
    tests) wanted+=("${tests[@]}") ;;
    cross) wanted+=("${cross[@]}") ;;
    packages) wanted+=("${packages[@]}") ;;
    all) wanted+=("${tests[@]}" "${cross[@]}" "${packages[@]}") ;;
    *) usage ;;
    esac
done

native=$(dpkg --print-architecture)
installed() { # installed PACKAGE[:ARCH]; a name without ARCH means this machine's
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' "$1" 2>/dev/null |
        awk -v name="$1" -v native="$1:$native" \
            '$1 == "ii" && ($2 == name || $2 == native) { found = 1 } END { exit !found }'
}

missing=()
new_architectures=()
declare -A seen=()
for package in "${wanted[@]}"; do
    [[ -z ${seen[$package]:-} ]] || continue
    seen[$package]=1
    installed "$package" && continue
    missing+=("$package")
    if [[ $package == *:* ]]; then
        architecture=${package##*:}
        if [[ $architecture != "$native" ]] &&
            ! dpkg --print-foreign-architectures | grep -xF "$architecture" >/dev/null &&
            [[ " ${new_architectures[*]} " != *" $architecture "* ]]; then
            new_architectures+=("$architecture")
        fi
    fi
done

if ((${#missing[@]} > 0)); then
    if ((EUID == 0)); then
        as_root=()
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "install-deps: installing ${missing[*]} needs root: run '$0${*:+ $*}' as root" >&2
        exit 1
    fi
    echo "install-deps: installing ${missing[*]} with apt-get${as_root:+ (through sudo, as root)}"
    for architecture in "${new_architectures[@]}"; do
        echo "install-deps: adding the $architecture architecture to dpkg"
        "${as_root[@]}" dpkg --add-architecture "$architecture"
    done
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake_version=$(cmake --version | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
if ! printf '3.25\n%s\n' "$cmake_version" | sort -V -C; then
    echo "install-deps: CMake $cmake_version is older than 3.25, which protoreg needs (Debian 12 or later has it)" >&2
    exit 1
fi
