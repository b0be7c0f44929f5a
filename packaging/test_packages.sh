#!/usr/bin/env bash
# Makes the Debian packages from a build, checks them with lintian, installs
# them into a throwaway root with dpkg, runs the installed programs from
# there, removes them again and checks that nothing of them is left. The
# machine's own packages are not touched (only ldconfig, which the library's
# maintainer scripts call, runs on it), so runs of this on other builds at
# the same time cannot clash.
#   test_packages.sh BUILD_DIR [FILE...]   (FILEs: under /usr, to be installed)
set -euo pipefail
build=$(cd "$1" && pwd)
shift
expected_files=("$@")
work=$(mktemp -d "${TMPDIR:-/tmp}/bliptone-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# dpkg installs as root (the library's maintainer scripts run ldconfig).
[ "$(id -u)" = 0 ] || { echo "SKIP: the package test runs as root"; exit 77; }

# The packages, into a folder of this run's own (the build's own staging
# folder is left to whoever runs cpack there).
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
packages=("$work"/packages/*.deb)
[ -e "${packages[0]}" ] || fail "cpack made no package"
for package in "${packages[@]}"; do
    echo "$(basename "$package"): $(stat -c %s "$package") bytes"
    dpkg-deb --field "$package" Depends Recommends
done

# No lintian errors; what else it says is shown (README: Debian packages).
lintian --fail-on error --pedantic "${packages[@]}" >"$work/lintian.log" 2>&1 || status=$?
grep -v "^running with root" "$work/lintian.log" || true
[ "${status:-0}" = 0 ] || fail "lintian reports errors"

# The dependencies are packages that this machine has, at the versions
# asked (the throwaway root below has no libraries of its own).
apt-get install --simulate --no-install-recommends "${packages[@]}" >"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "the packages' dependencies cannot be installed"; }

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root has no shell to run the maintainer scripts in, so they run on the
# machine (the library's call ldconfig, which needs root).
in_root=(dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-script-chrootless)
"${in_root[@]}" --install "${packages[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "dpkg --install"; }

# The installed programs, with the machine's libraries.
"$root/usr/bin/blipfar" /h >"$work/help.txt" || fail "blipfar /h exited with $?"
grep -q "^Usage:  BLIPFAR" "$work/help.txt" || fail "blipfar /h printed no usage"
# A short sample: 2000 bytes of a square wave, played by blipfar into a WAV,
# which bliptone then plays again through the installed players.
for i in $(seq 50); do printf '\x20%.0s' $(seq 20); printf '\xe0%.0s' $(seq 20); done >"$work/square.raw"
BLIPTONE_OUTPUT="$work/square.wav" "$root/usr/bin/blipfar" "$work/square.raw" 40 >/dev/null ||
    fail "blipfar to a WAV exited with $?"
"$root/usr/bin/bliptone" play "$work/square.wav" -o "$work/played.wav" --quiet 2>"$work/play.log" ||
    { cat "$work/play.log"; fail "bliptone play failed"; }
[ "$(head -c 4 "$work/played.wav")" = RIFF ] || fail "bliptone play wrote no WAV"
[ "$(man -M "$root/usr/share/man" -w blipirq)" = "$root/usr/share/man/man1/blipirq.1.gz" ] ||
    fail "man -w blipirq does not find the installed page"
# The library: a C example from the installed examples, built with
# pkg-config against the installed header and library alone, and run.
pc_file=$(find "$root/usr/lib" -name bliptone.pc)
[ -n "$pc_file" ] || fail "not in the packages: bliptone.pc"
examples=$root/usr/share/doc/libbliptone-dev/examples
read -ra flags <<<"$(PKG_CONFIG_LIBDIR=$(dirname "$pc_file") pkg-config --cflags --libs bliptone)"
cc -o "$work/play_raw" "$examples/play_raw.c" "${flags[@]}" 2>"$work/cc.log" ||
    { cat "$work/cc.log"; fail "the example play_raw.c does not build against the installed library"; }
LD_LIBRARY_PATH=$(dirname "$(find "$root/usr/lib" -name libbliptone.so.0)") \
    "$work/play_raw" "$work/square.raw" 11025 "$work/example.wav" >/dev/null ||
    fail "the example play_raw exited with $?"
[ "$(head -c 4 "$work/example.wav")" = RIFF ] || fail "the example play_raw wrote no WAV"
readelf -d "$work/play_raw" | grep -q "NEEDED.*libbliptone\.so\.0" ||
    fail "the example is not linked with libbliptone.so.0"

for file in "${expected_files[@]}"; do
    [ -f "$root/usr/$file" ] || fail "not in the packages: /usr/$file"
done

# Removal leaves nothing but dpkg's own records.
names=()
for package in "${packages[@]}"; do names+=("$(dpkg-deb --field "$package" Package)"); done
"${in_root[@]}" --purge "${names[@]}" >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; fail "dpkg --purge"; }
left=$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/lib" -not -path "$root/var/lib/dpkg" \
            -not -path "$root/var/lib/dpkg/*")
[ -z "$left" ] || fail "left after removal: $left"
echo "packages built, installed, run and removed: ${names[*]}"
