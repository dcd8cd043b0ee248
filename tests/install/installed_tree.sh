#!/usr/bin/env bash
# installed_tree.sh BUILD_DIR: installs the build into a temporary prefix,
# checks the tree with the desktop's own validators and readers, and starts
# the installed program from its desktop entry on a display and a bus of its
# own: the window's class is the entry's StartupWMClass, an action of the
# entry reaches the running instance through the hand-over, and "--quit"
# ends it. Answers 77 when a tool it needs is missing.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
id=io.tavrelo.desktop-player
for tool in cmake desktop-file-validate appstreamcli xmllint vips xvfb-run dbus-run-session xdotool xprop gio; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"

# The tree.
for f in bin/tavrelo lib/tavrelo/tavrelo lib/tavrelo/libtavrelo_taglib.so share/applications/$id.desktop \
         share/metainfo/$id.metainfo.xml share/icons/hicolor/48x48/apps/$id.png \
         share/icons/hicolor/128x128/apps/$id.png share/icons/hicolor/256x256/apps/$id.png \
         share/icons/hicolor/scalable/apps/$id.svg share/man/man1/tavrelo.1; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
[ "$(readlink "$prefix/bin/tavrelo")" = ../lib/tavrelo/tavrelo ] || fail "bin/tavrelo is not a relative link to the program"
[ -x "$prefix/lib/tavrelo/tavrelo" ] || fail "the program is not executable"

# The desktop entry and the AppStream file, by their validators.
entry=$prefix/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 || { cat "$tmp/appstream.log"; fail "appstreamcli refused the metainfo"; }
key() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$entry"; }
[ "$(key Exec)" = tavrelo ] || fail "Exec is '$(key Exec)'"
[ "$(key Categories)" = "AudioVideo;Audio;Player;" ] || fail "Categories is '$(key Categories)'"
[ "$(key Icon)" = "$id" ] || fail "Icon is '$(key Icon)'"
wmclass=$(key StartupWMClass)
for action in play-pause:--playpause next:--next previous:--previous; do
  exec_line=$(sed -n "/^\[Desktop Action ${action%%:*}\]/,/^\[/s/^Exec=//p" "$entry")
  [ "$exec_line" = "tavrelo ${action#*:}" ] || fail "action ${action%%:*} runs '$exec_line'"
done
version=$(sed -n 's/^#define TAVRELO_VERSION "\(.*\)"$/\1/p' "$build/generated/include/version.hpp")
xq() { xmllint --xpath "$1" "$metainfo"; }
[ "$(xq 'string(/component/releases/release[1]/@version)')" = "$version" ] || fail "the release is not $version"
[ "$(xq 'string(/component/launchable[@type="desktop-id"])')" = "$id.desktop" ] || fail "launchable does not name the entry"
for lang in fr es de it; do
  for element in summary "description/p"; do
    [ "$(xq "count(/component/$element[@xml:lang=\"$lang\"])")" -ge 1 ] || fail "no $element in $lang"
  done
done
[ "$(xq 'count(/component/screenshots/screenshot/image)')" -ge 1 ] || fail "no screenshot"
[ "$(xq 'string(/component/content_rating/@type)')" = oars-1.1 ] || fail "no content rating"

# The icons: each at its size, and the drawing the program's own icon is
# (the vector artwork stands for icons/icon.png: at 128 pixels they differ
# only along the antialiased edges).
for size in 48 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ "$(vipsheader -f width "$png")x$(vipsheader -f height "$png")" = "${size}x${size}" ] || fail "the ${size} icon is not ${size}x${size}"
done
vips subtract "$prefix/share/icons/hicolor/128x128/apps/$id.png" "$source_dir/icons/icon.png" "$tmp/diff.v"
vips abs "$tmp/diff.v" "$tmp/abs.v"
mean=$(vips avg "$tmp/abs.v")
awk -v m="$mean" 'BEGIN { exit !(m < 4) }' || fail "the 128 icon is not icons/icon.png's drawing (mean difference $mean)"

# The installed program, started from its entry.
cat >"$tmp/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
tmp=$1 prefix=$2 entry=$3 wmclass=$4
export PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share:/usr/share
export XDG_DATA_HOME=$tmp/home/data XDG_CONFIG_HOME=$tmp/home/config XDG_CACHE_HOME=$tmp/home/cache
export NO_AT_BRIDGE=1
gio launch "$entry" >"$tmp/first.log" 2>&1
# The main window: the one the application names itself on; the dock
# matches its WM_CLASS, instance or class by desktop, with StartupWMClass.
window=
for _ in $(seq 1 300); do
  for w in $(xdotool search --classname "^$wmclass\$" 2>/dev/null || true); do
    xprop -id "$w" _GTK_APPLICATION_ID 2>/dev/null | grep -q '"' && window=$w
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { cat "$tmp/first.log"; echo "FAIL: no window of class $wmclass" >&2; exit 1; }
xprop -id "$window" WM_CLASS _GTK_APPLICATION_ID
[ "$(xprop -id "$window" WM_CLASS)" = "WM_CLASS(STRING) = \"$wmclass\", \"$wmclass\"" ] ||
  { echo "FAIL: the window's class is not $wmclass" >&2; exit 1; }
pid=$(xdotool getwindowpid "$window")
[ "$(readlink -f /proc/$pid/exe)" = "$(readlink -f "$prefix/lib/tavrelo/tavrelo")" ] || { echo "FAIL: the window is not the installed program's" >&2; exit 1; }
# An action of the entry: a second start that hands over and ends.
timeout 60 tavrelo --next >"$tmp/second.log" 2>&1 || { cat "$tmp/second.log"; echo "FAIL: the action's start did not hand over" >&2; exit 1; }
for _ in $(seq 1 100); do grep -q "Single-instance callback fired" "$tmp/first.log" && break; sleep 0.1; done
grep -q "Single-instance callback fired" "$tmp/first.log" || { cat "$tmp/first.log"; echo "FAIL: the running instance got no hand-over" >&2; exit 1; }
timeout 60 tavrelo --quit >>"$tmp/second.log" 2>&1
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
kill "$pid"
echo "FAIL: --quit did not end the running instance" >&2
exit 1
SESSION
chmod +x "$tmp/session.sh"
# The session bus activates none of the system's services (a desktop's
# keyring would open its prompt over the window).
mkdir -p "$tmp/bus"
bus_config=$("$source_dir/tests/support/sealed_bus_config.sh" "$tmp/bus")
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --config-file="$bus_config" -- "$tmp/session.sh" "$tmp" "$prefix" "$entry" "$wmclass" \
  2> >(grep -v '^dbus-daemon' >&2) || fail "the installed program did not start from its entry"
echo "installed tree: ok"
