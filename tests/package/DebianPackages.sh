#!/usr/bin/env bash
# Builds the Debian packages and checks them: lintian --pedantic shows no tag
# but those the README lists with their reasons; the control fields that
# CPack cannot write are there; every compile had Debian's hardening flags and
# every binary shows them. Then installs the packages, checks what pkg-config
# gives, builds the consumer host against the installed system copy through
# find_package and pkg-config, runs the tool and finds its man page, purges
# the packages and checks that none of their files is left.
#
# Installing packages needs root: a run as any other user skips, saying so.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
    echo "debian packages: $*" >&2
    exit 1
}

if [[ $(id -u) != 0 ]]; then
    echo "debian packages: skipped: installing packages needs root (CI runs this as root)"
    exit 0
fi
packages=(libprotoreg1 libprotoreg-dev protoreg)
for package in "${packages[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == "install ok installed" ]]; then
        fail "$package is installed already; not touching this machine"
    fi
done

rm -rf build/packages/debian
cmake --workflow --preset packages
debs=(build/packages/debian/*.deb)
if ((${#debs[@]} != 3)); then
    fail "expected three packages, found ${#debs[@]}: ${debs[*]}"
fi
for deb in "${debs[@]}"; do
    echo "== $deb"
    dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== lintian --pedantic"
lintian --pedantic --fail-on none "${debs[@]}" | tee "$work/lintian"
while read -r _ _ tag _; do
    grep -qF -- "- \`$tag\`:" README.md ||
        fail "lintian shows $tag, which the README's list of lintian tags does not name: fix it, or list it there with its reason"
done < <(grep -E '^[EWIPXO]: ' "$work/lintian")

echo "== control fields"
while read -r package field expected; do
    deb=(build/packages/debian/"$package"_*.deb)
    actual=$(dpkg-deb --field "${deb[0]}" "$field")
    [[ $actual == "${expected:-}" ]] || fail "$package: $field is '$actual', not '${expected:-}'"
done <<'EOF'
libprotoreg1 Multi-Arch same
libprotoreg-dev Multi-Arch same
protoreg Multi-Arch foreign
protoreg Suggests bash-completion
libprotoreg1 Homepage
libprotoreg-dev Homepage
protoreg Homepage
EOF
if dpkg-deb --ctrl-tarfile build/packages/debian/libprotoreg1_*.deb | tar -t | grep -E '/post(inst|rm)$'; then
    fail "libprotoreg1 has maintainer scripts; its ldconfig trigger does their work"
fi

echo "== hardening"
# Every compile for the packages had the flags that dpkg-buildflags gives
# with all hardening on (run from here, as the build runs it, for the same
# file-prefix map)...
read -r -a flags <<<"$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS) $(
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
commands=$(grep '"command":' build/packages/compile_commands.json) ||
    fail "build/packages/compile_commands.json lists no compile"
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong "${flags[@]}"; do
    if grep -vF -- " $flag " <<<"$commands" >/dev/null; then
        fail "a compile for the packages went without $flag"
    fi
done
# ...and every binary in them bears the marks (fortified calls leave none
# here: no call copies into a buffer whose size the compiler knows).
for deb in "${debs[@]}"; do
    dpkg-deb --extract "$deb" "$work/tree"
done
binaries=0
while IFS= read -r -d '' file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    binaries=$((binaries + 1))
    while IFS='|' read -r mark option pattern; do
        readelf -W "$option" "$file" | grep -E "$pattern" >/dev/null || fail "${file#"$work/tree"} has no $mark"
    done <<'EOF'
read-only relocations (relro)|--program-headers|GNU_RELRO
immediate binding (bindnow)|--dynamic|BIND_NOW|Flags:.* NOW
stack protector|--dyn-syms|__stack_chk_fail
EOF
done < <(find "$work/tree" -type f -print0)
((binaries == 2)) || fail "expected two binaries in the packages (library and tool), found $binaries"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "${debs[@]/#/./}"
# Whatever happens from here on, the machine is left without the packages.
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
listed="$work/files"
dpkg -L "${packages[@]}" | sort -u >"$listed"

echo "== pkg-config"
# Plain /usr paths, which pkg-config leaves out as the system's own.
while IFS='|' read -r option expected; do
    read -r -a words <<<"$(pkg-config "$option" protoreg)"
    actual="${words[*]}"
    [[ $actual == "$expected" ]] || fail "pkg-config $option protoreg gives '$actual', not '$expected'"
done <<'EOF'
--variable=prefix|/usr
--cflags|
--libs|-lprotoreg
EOF

echo "== a host built against the system copy"
cmake -S tests/package/consumer -B "$work/find-package" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$work/find-package"
"$work/find-package/consumer" "$work/find-package.ini"
# shellcheck disable=SC2046 # pkg-config's flags are words of their own
c++ -std=c++17 tests/package/consumer/Consumer.cpp $(pkg-config --cflags --libs protoreg) \
    -o "$work/pkg-config-consumer"
"$work/pkg-config-consumer" "$work/pkg-config.ini"
protoreg --version
man -w protoreg
[[ -f /usr/share/protoreg/schema/protoreg.schema.json ]] || fail "the JSON schema is not installed"

echo "== purge"
apt-get purge -y -q "${packages[@]}"
left=0
while read -r path; do
    if [[ -e $path && ! -d $path ]]; then
        echo "debian packages: $path is left after the purge" >&2
        left=1
    fi
done <"$listed"
if ((left)); then
    exit 1
fi
echo "debian packages: built, lintian-clean but for the README's list, hardened, installed, used and purged"
echo "packages: 1 passed, 0 failed"
