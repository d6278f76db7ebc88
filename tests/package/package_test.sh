#!/usr/bin/env bash
# Builds the Debian package from an already built tree (cpack installs what is built, it
# builds nothing), checks its control fields, its files and its changelog's version, has
# lintian find no error or warning in it, then runs what it unpacks: gelt-cli, and then the
# monitor started with --connect, each from a directory outside the build tree, have to read
# the unpacked virtual meter through the unpacked link library.
#
#   package_test.sh BUILD_DIR VERSION [CPACK]
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
cpack=${3:-cpack}
deadline_s=30

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# scripts/install-deps installs every one of them: a missing tool is a fault of the set-up.
for tool in "$cpack" dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian file readelf mkfifo \
    pdftotext appstreamcli desktop-file-validate; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps)"
done
[ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake (configure it first)"

tmp=$(mktemp -d)
sim_pid=
monitor_pid=
cleanup() {
    local status=$?
    exec 3>&-
    for pid in $monitor_pid $sim_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ $status -ne 0 ]; then
        for log in cpack.log sim.out sim.err cli.out cli.err monitor.out monitor.err; do
            [ -s "$tmp/$log" ] && { echo "--- $log"; uniq "$tmp/$log" | tail -n 40; }
        done
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A meter that has gone makes a write to its fifo fail instead of ending the script unexplained.
trap '' PIPE

# --- the package --------------------------------------------------------------------------
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack could not build the package"
deb=$tmp/out/gelt-monitor_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$tmp/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = gelt-monitor ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
# Computed from the binaries: the runtime libraries of Qt and libmodbus, never a -dev package;
# with them the service report's font, and Qt's GUI library, whose offscreen platform lets
# gelt-cli make a report without a display.
names=$(tr ',|' '\n' <<<"$depends" | awk '{print $1}')
for needed in libqt6widgets6 libqt6gui6 libmodbus5 libc6 fonts-dejavu-core; do
    grep -qxF "$needed" <<<"$names" || fail "Depends lacks $needed: $depends"
done
dev=$(grep -E -- '-dev$' <<<"$names" || true)
[ -z "$dev" ] || fail "Depends names development packages: $dev"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
private=$root/usr/lib/gelt-monitor

# Exactly these files and links: no tests, benchmarks or static libraries slip in.
expected='usr/bin/gelt-cli
usr/bin/gelt-monitor
usr/bin/gelt-sim
usr/lib/gelt-monitor/c_files/main.so
usr/lib/gelt-monitor/gelt-cli
usr/lib/gelt-monitor/gelt-monitor
usr/lib/gelt-monitor/gelt-sim
usr/lib/udev/rules.d/70-gelt-monitor.rules
usr/share/applications/org.gelt_monitor.GeltMonitor.desktop
usr/share/bash-completion/completions/gelt-cli
usr/share/doc/gelt-monitor/README.md
usr/share/doc/gelt-monitor/changelog.gz
usr/share/doc/gelt-monitor/copyright
usr/share/icons/hicolor/scalable/apps/gelt-monitor.svg
usr/share/man/man1/gelt-cli.1.gz
usr/share/man/man1/gelt-monitor.1.gz
usr/share/man/man1/gelt-sim.1.gz
usr/share/metainfo/org.gelt_monitor.GeltMonitor.metainfo.xml'
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the package holds
$actual
instead of
$expected"

# A new version needs its changelog entry: the first one carries the package's version.
changelog_version=$(zcat "$root/usr/share/doc/gelt-monitor/changelog.gz" |
    dpkg-parsechangelog -l - -S Version)
[ "$changelog_version" = "$version" ] ||
    fail "the changelog's first entry is $changelog_version, the project is $version" \
        "(add an entry to packaging/changelog)"

# Policy as lintian checks it, the manual pages included (it runs man on each with warnings
# on): not one error or warning.
if ! lint=$(lintian --fail-on error,warning "$deb" 2>&1); then
    tags=$(grep -E '^[EW]: ' <<<"$lint" || true)
    fail "lintian finds fault with the package:
${tags:-$lint}"
fi

for program in gelt-monitor gelt-cli gelt-sim; do
    [ -x "$private/$program" ] || fail "$program is not executable"
    [ -L "$root/usr/bin/$program" ] || fail "usr/bin/$program is not a symlink"
    [ "$(readlink -f "$root/usr/bin/$program")" = "$(readlink -f "$private/$program")" ] ||
        fail "usr/bin/$program leads to $(readlink "$root/usr/bin/$program")"
done
for elf in "$private/gelt-monitor" "$private/gelt-cli" "$private/gelt-sim" \
    "$private/c_files/main.so"; do
    if readelf -d "$elf" | grep -E 'RPATH|RUNPATH'; then
        fail "$(basename "$elf") carries a library search path"
    fi
done

desktop=$root/usr/share/applications/org.gelt_monitor.GeltMonitor.desktop
for line in 'Exec=gelt-monitor' 'Icon=gelt-monitor' 'Type=Application' \
    'Categories=Utility;Engineering;'; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry lacks $line"
done
for key in 'Name\[ru\]' 'Comment\[ru\]'; do
    grep -q "^$key=." "$desktop" || fail "the desktop entry has no ${key//\\/}"
done
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses the desktop entry"

# The software centres' entry: valid with no error or warning, naming the desktop entry, with
# every release of the changelog, the newest first.
metainfo=$root/usr/share/metainfo/org.gelt_monitor.GeltMonitor.metainfo.xml
if ! check=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1) ||
    grep -qE '^[EW]: ' <<<"$check"; then
    fail "appstreamcli validate refuses the metainfo:
$check"
fi
grep -qF '<launchable type="desktop-id">org.gelt_monitor.GeltMonitor.desktop</launchable>' \
    "$metainfo" || fail "the metainfo does not name the desktop entry"
releases=$(sed -n 's/^ *<release version="\([^"]*\)" date="[0-9-]*">$/\1/p' "$metainfo")
changelog_versions=$(zcat "$root/usr/share/doc/gelt-monitor/changelog.gz" |
    dpkg-parsechangelog -l - --all --format rfc822 | sed -n 's/^Version: //p')
[ "$releases" = "$changelog_versions" ] ||
    fail "the metainfo's releases are '$(echo $releases)', the changelog's '$(echo $changelog_versions)'"
for program in gelt-monitor gelt-cli gelt-sim; do
    grep -qF "<binary>$program</binary>" "$metainfo" || fail "the metainfo provides no $program"
done

# The adapters' rule: every rule line tags with uaccess (or jumps past the rules), each family
# is there, and udev itself reads it without a complaint. udevadm test runs in a mount namespace
# of its own, with only this rule to read and /dev and /run of its own to write into, so
# nothing of this machine's is touched; where no namespace can be made it is left out.
rule=$root/usr/lib/udev/rules.d/70-gelt-monitor.rules
odd=$(grep -vE '^(#|$)|TAG\+="uaccess"$|GOTO="gelt_monitor_end"$|^LABEL="gelt_monitor_end"$' "$rule" ||
    true)
[ -z "$odd" ] || fail "the udev rule has lines that neither tag nor jump: $odd"
for vendor in 0403 1a86 10c4 067b; do
    grep -qF "ATTRS{idVendor}==\"$vendor\"" "$rule" || fail "the udev rule leaves out vendor $vendor"
done
if command -v udevadm >/dev/null && [ -d /usr/lib/udev/rules.d ] && unshare -m true 2>/dev/null; then
    mkdir "$tmp/rules" "$tmp/no-rules"
    cp "$rule" "$tmp/rules/"
    read_rule=$(unshare -m sh -c '
        mount -t tmpfs none /run && mount -t tmpfs none /dev &&
        mount --bind "$1" /usr/lib/udev/rules.d && mount --bind "$2" /etc/udev/rules.d &&
        udevadm test --action=add /class/tty/tty 2>&1' sh "$tmp/rules" "$tmp/no-rules") ||
        fail "udevadm test failed: $read_rule"
    grep -qF "Reading rules file: /usr/lib/udev/rules.d/70-gelt-monitor.rules" <<<"$read_rule" ||
        fail "udevadm did not read the rule: $read_rule"
    if complaints=$(grep -F "70-gelt-monitor.rules:" <<<"$read_rule"); then
        fail "udevadm finds fault with the rule: $complaints"
    fi
    echo "package: udevadm test read the adapters' rule without a complaint"
else
    echo "package: udevadm test left out (no udevadm, or no mount namespace here)"
fi

# gelt-cli's completion: bash takes it, for gelt-cli.
bash --norc --noprofile -c 'source "$1" && complete -p gelt-cli' bash \
    "$root/usr/share/bash-completion/completions/gelt-cli" |
    grep -qxF "complete -F _gelt_cli gelt-cli" ||
    fail "the bash completion does not complete gelt-cli"

# The maintainer scripts that tell udev of it: there, and shell that parses.
for script in postinst postrm; do
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" >"$tmp/$script" ||
        fail "the package has no $script"
    sh -n "$tmp/$script" || fail "$script does not parse"
done

# --- the unpacked programs ----------------------------------------------------------------
# Run from a directory of its own with nothing of the build tree reachable: the monitor finds
# its link library beside its own executable.
# The monitor keeps its settings in a folder of the test's own: none of the user's are read or
# written.
mkdir "$tmp/run" "$tmp/xdg" "$tmp/config"
chmod 700 "$tmp/xdg"
cd "$tmp/run"
unset LD_LIBRARY_PATH LD_PRELOAD GELT_PORTS
export XDG_RUNTIME_DIR=$tmp/xdg XDG_CONFIG_HOME=$tmp/config

# Waits up to $deadline_s seconds for a command to succeed, trying ten times a second.
wait_until() {  # description, command...
    local what=$1
    shift
    local end=$((SECONDS + deadline_s))
    while [ "$SECONDS" -le "$end" ]; do
        "$@" && return 0
        kill -0 "$sim_pid" 2>/dev/null || fail "the virtual meter ended while waiting for $what"
        if [ -n "$monitor_pid" ] && ! kill -0 "$monitor_pid" 2>/dev/null; then
            fail "the monitor ended while waiting for $what"
        fi
        sleep 0.1
    done
    fail "no $what within $deadline_s s"
}

# The meter reads its commands from a fifo that this script holds open on descriptor 3.
mkfifo "$tmp/sim.in"
"$root/usr/bin/gelt-sim" <"$tmp/sim.in" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
exec 3>"$tmp/sim.in"
has_port() { [ "$(wc -l <"$tmp/sim.out")" -ge 1 ]; }
wait_until "port from the virtual meter" has_port
port=$(head -n 1 "$tmp/sim.out")
[ -e "$port" ] || fail "the virtual meter names a port that does not exist: $port"

# gelt-cli from its link on the PATH, with the port as the monitor's list offers it: one
# record of an archive into a file of the archive tab's header and no row (the meter's mode
# journal starts empty at entry 511).
GELT_PORTS=$port "$root/usr/bin/gelt-cli" archive read modes --first 511 --count 1 \
    -o "$tmp/modes.csv" >"$tmp/cli.out" 2>"$tmp/cli.err" ||
    fail "gelt-cli could not read the virtual meter: $(cat "$tmp/cli.err")"
[ "$(cat "$tmp/cli.out")" = "Записей: 1, строк в файле: 0" ] ||
    fail "gelt-cli says '$(cat "$tmp/cli.out")'"
[ "$(wc -l <"$tmp/modes.csv")" -eq 1 ] || fail "gelt-cli wrote $(wc -l <"$tmp/modes.csv") lines"

# A service report with no display and no platform named: the installed Qt's offscreen
# platform and the font of the Depends, its Cyrillic text embedded.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM GELT_PORTS=$port \
    "$root/usr/bin/gelt-cli" report -o "$tmp/report.pdf" >"$tmp/cli.out" 2>"$tmp/cli.err" ||
    fail "gelt-cli could not make a report: $(cat "$tmp/cli.err")"
pdftotext "$tmp/report.pdf" "$tmp/report.txt" || fail "pdftotext cannot read the report"
grep -q "Сервисный отчёт" "$tmp/report.txt" ||
    fail "the report's text is not there: $(head -n 3 "$tmp/report.txt")"

QT_QPA_PLATFORM=offscreen GELT_PORTS=$port "$root/usr/bin/gelt-monitor" --connect \
    >"$tmp/monitor.out" 2>"$tmp/monitor.err" &
monitor_pid=$!

# Asks for the request log and looks for the answered probe of 400001 (function 3, address 0).
ends() { grep -c '^end$' "$tmp/sim.out" || true; }
ends_before=0
log_listed() { [ "$(ends)" -gt "$ends_before" ]; }
probe_answered() {
    ends_before=$(ends)
    echo requests >&3
    wait_until "request log from the virtual meter" log_listed
    grep -qE '^1 3 0 [0-9]+ ok answered ' "$tmp/sim.out"
}
wait_until "answered read of 400001 from the monitor" probe_answered
# The connect is kept where the README says, in the folder given for the test.
connect_kept() { grep -qxF "port=$port" "$tmp/config/gelt-monitor/gelt-monitor.conf" 2>/dev/null; }
wait_until "kept connection in $tmp/config/gelt-monitor/gelt-monitor.conf" connect_kept

# The process is the unpacked monitor, and the link library it talks through is the unpacked one.
[ "$(readlink "/proc/$monitor_pid/exe")" = "$(readlink -f "$private/gelt-monitor")" ] ||
    fail "the monitor runs $(readlink "/proc/$monitor_pid/exe")"
libraries=$(awk '$6 ~ /main\.so$/ {print $6}' "/proc/$monitor_pid/maps" | sort -u)
[ "$libraries" = "$(readlink -f "$private/c_files/main.so")" ] ||
    fail "the monitor loaded the link library from '$libraries'"

echo quit >&3
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes), Depends: $depends"
echo "package: the unpacked gelt-cli (a service report too) and monitor read the unpacked virtual meter on $port"
