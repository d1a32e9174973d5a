#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them, builds
# the consumer host against the installed system copy through find_package
# and pkg-config, runs the tool and finds its man page, then purges the
# packages and checks that none of their files is left.
#
# Installing packages needs root: a run as any other user skips, saying so.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [[ $(id -u) != 0 ]]; then
    echo "debian packages: skipped: installing packages needs root (CI runs this as root)"
    exit 0
fi
packages=(libprotoreg1 libprotoreg-dev protoreg)
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "debian packages: $package is installed already; not touching this machine" >&2
        exit 1
    fi
done

rm -rf build/packages/debian
cmake --workflow --preset packages
debs=(build/packages/debian/*.deb)
if ((${#debs[@]} != 3)); then
    echo "debian packages: expected three packages, found ${#debs[@]}: ${debs[*]}" >&2
    exit 1
fi
for deb in "${debs[@]}"; do
    echo "== $deb"
    dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
done

echo "== lintian"
lintian --fail-on error "${debs[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "${debs[@]/#/./}"
# Whatever happens from here on, the machine is left without the packages.
trap 'apt-get purge -y -q "${packages[@]}" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
listed="$work/files"
dpkg -L "${packages[@]}" | sort -u >"$listed"

echo "== a host built against the system copy"
cmake -S tests/package/consumer -B "$work/find-package" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$work/find-package"
"$work/find-package/consumer" "$work/find-package.ini"
c++ -std=c++17 tests/package/consumer/Consumer.cpp $(pkg-config --cflags --libs protoreg) \
    -o "$work/pkg-config-consumer"
"$work/pkg-config-consumer" "$work/pkg-config.ini"
protoreg --version
man -w protoreg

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
echo "debian packages: built, lintian-clean of errors, installed, used and purged"
echo "packages: 1 passed, 0 failed"
