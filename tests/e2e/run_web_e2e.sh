#!/usr/bin/env bash
# End-to-end run of the interface in the real program:
#   tests/e2e/run_web_e2e.sh <build folder> [--offline] [--only <name>,...] [--script <file.mjs>]
# Starts a virtual display, a session bus and WebKitWebDriver of its own,
# runs the WebDriver tests against <build folder>/tavrelo with a temporary
# home and data folder, and stops everything it started. Screenshots stay in
# $TAVRELO_E2E_OUT (default <build folder>/e2e-screenshots). With --offline
# the whole run happens in a network namespace of its own, with loopback
# only: every font, icon and script must come from the program itself.
# With --script, that Node program runs in the same set-up instead of the
# tests (the bridge benchmark uses it). Each file runs from an empty home.
# The offline run takes the files whose first line is "// e2e: offline": the
# interface's own checks, the DLNA server's discovery (multicast on lo) and
# the amplifier remote (its discovery broadcasts). The online run takes the
# others; they would only repeat the offline checks with a network that the
# page must not reach anyway. With --only, the files of those names
# (amp_remote for amp_remote.e2e.mjs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
offline=
marked() {  # marked -l|-L: the files with, or without, the offline mark
  local file list=
  for file in "$here"/*.e2e.mjs; do
    if [[ "$(head -n 1 "$file")" == "// e2e: offline" ]]; then
      [[ "$1" == -l ]] && list+="$file "
    else
      [[ "$1" == -L ]] && list+="$file "
    fi
  done
  printf '%s' "$list"
}
script=$(marked -L)
# A file whose clean-up failed could leave a server or a child that keeps
# node's loop alive, and the file would then wait for CTest's time-out:
# the runner ends once the file's tests and hooks are done.
runner=(node --test --test-concurrency=1 --test-force-exit)
script_args=()
only_args=()
# The tests' documents end their CSS animations and transitions at once
# (tests/e2e/webdriver.mjs); a --script run measures the interface as it is.
export TAVRELO_E2E_STILL_ANIMATIONS=1
# The tests' view paints without compositing, as the program's does for a
# listener without a GPU (under WebDriver it keeps WebKit's default, and the
# display here has no GPU): composited, Mesa's software GL drew each frame
# of the window once more on the processor. WEBKIT_DISABLE_COMPOSITING_MODE=0
# from the caller keeps compositing; a --script run keeps the caller's value.
compositing_asked=${WEBKIT_DISABLE_COMPOSITING_MODE-}
export WEBKIT_DISABLE_COMPOSITING_MODE=${compositing_asked:-1}
while [[ $# -gt 0 ]]; do
  case "$1" in
    --offline) offline=--offline; [[ ${#script_args[@]} -gt 0 || ${#only_args[@]} -gt 0 ]] || script=$(marked -l) ;;
    --only)
      script=
      for name in ${2//,/ }; do script+="$here/$name.e2e.mjs "; done
      only_args=(--only "$2")
      shift ;;
    --script)
      script=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
      runner=(node)
      script_args=(--script "$script")
      unset TAVRELO_E2E_STILL_ANIMATIONS
      if [[ -z "$compositing_asked" ]]; then unset WEBKIT_DISABLE_COMPOSITING_MODE; fi
      shift ;;
  esac
  shift
done

for tool in Xvfb dbus-run-session WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

if [[ "$offline" == "--offline" && -z "${TAVRELO_E2E_IN_NAMESPACE:-}" ]]; then
  command -v unshare >/dev/null || { echo "skipped: unshare is not installed"; exit 77; }
  unshare -rn true 2>/dev/null || { echo "skipped: no network namespaces here"; exit 77; }
  export TAVRELO_E2E_OUT=${TAVRELO_E2E_OUT:-$build/e2e-screenshots-offline}
  # Multicast stays on lo (SSDP searches and announcements), and the program
  # takes 127.0.0.1 as its network address.
  exec unshare -rn env TAVRELO_E2E_IN_NAMESPACE=1 TAVRELO_TEST_ADAPTERS=127.0.0.1 \
    bash -c 'ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec "$0" "$@"' "$0" "$build" --offline "${script_args[@]}" "${only_args[@]}"
fi

# The run's home lies in the build folder, not in the system's temporary
# folder: the paths typed into the GTK choosers pass through their parent,
# and a chooser that completes a name in a folder of thousands of entries
# (a busy /tmp) now and then lost the rest of the typed path.
work=$(mktemp -d "$build/e2e-run.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The display has no GPU, and WebKit's painting on the GPU then runs on
# Mesa's software rasteriser, whose faults end a page now and then (a Skia
# thread of the web process). WebKit paints on the CPU instead.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
# Mesa's software rasteriser still composites the layers, and with its cache
# in each file's empty home it compiled its shaders again at every start of
# the program: about four of the seven processor-seconds a start took. The
# compiled shaders are kept in the build folder instead (Mesa checks them
# against its own build).
export MESA_SHADER_CACHE_DIR="$build/e2e-shader-cache"

mkdir -p "$work/home" "$work/outside" "$work/run" "$work/bus"
chmod 700 "$work/run"
# Each file's session bus activates no service of the system's (a desktop's
# keyring would open its prompt over the program's window), and GTK keeps
# its settings in memory instead of asking the desktop's dconf.
bus_config=$("$here/../support/sealed_bus_config.sh" "$work/bus")
unset DISPLAY
export GSETTINGS_BACKEND=memory GTK_USE_PORTAL=0
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run" GDK_BACKEND=x11 \
  WAYLAND_DISPLAY= FLATPAK_ID= NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  TAVRELO_PROGRAM="$build/tavrelo" TAVRELO_E2E_OUTSIDE="$work/outside" \
  TAVRELO_E2E_OUT="${TAVRELO_E2E_OUT:-$build/e2e-screenshots}"

# The program plays into an ALSA configuration of the run's own: a sink paced
# like a real card under the `file` plugin, whose capture the checks read
# ($TAVRELO_E2E_CAPTURE). The sink also writes, whenever that file is
# missing, the moment the next frame that is not silence plays
# ($TAVRELO_E2E_FIRST_SOUND, CLOCK_MONOTONIC nanoseconds): a benchmark
# removes it before a play and reads when the sound came out. Without the
# test sink (not built), ALSA's own configuration stays.
alsa_sink="$build/tests/alsa/libasound_module_pcm_tavrelo_test.so"
if [[ -f "$alsa_sink" && -f /usr/share/alsa/alsa.conf ]]; then
  cat >"$work/asoundrc" <<ALSA
pcm_type.tavrelo_test { lib "$alsa_sink" }
pcm.e2e_clock { type tavrelo_test rates [ 44100 48000 ] formats [ "S16_LE" "S32_LE" "FLOAT_LE" ] channels [ 2 ] speed 1
                first_sound_file "$work/outside/first-sound" }
pcm.!default { type file slave.pcm "e2e_clock" file "$work/outside/capture.raw" format "raw" truncate false
               hint { show on description "E2E" } }
ALSA
  export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asoundrc" TAVRELO_E2E_CAPTURE="$work/outside/capture.raw" \
    TAVRELO_E2E_FIRST_SOUND="$work/outside/first-sound"
fi

# run_file FILE: one file from an empty home, on a virtual display, a session
# bus and a WebKitWebDriver of its own. What one file leaves behind (a
# process still holding the X server, the single-instance name or the
# driver) then ends with its display and bus, and never holds up the next.
run_file() {
  rm -rf "$HOME" && mkdir -p "$HOME/.tavrelo"
  # Every outside service the configuration names points at a closed port of
  # loopback, so that nothing the page does (a lyrics look-up for the playing
  # track, a cover search) goes to the public service. A test that runs a
  # service of its own adds its address (writeConfig in e2e_support.mjs).
  local closed=http://127.0.0.1:9
  printf '{"volume_initial": 50, "device_default": null, "lrclib_url": "%s", "musicbrainz_url": "%s", "cover_art_url": "%s", "deezer_url": "%s"}\n' \
    "$closed" "$closed" "$closed" "$closed" >"$HOME/.tavrelo/config.json"
  # Xvfb picks a free display itself and writes its number once it accepts
  # clients: two runs at once never race for the same number. Without
  # -noreset it starts over each time its last client leaves, and a client
  # that connects meanwhile now and then never gets an answer: between two
  # programs the checks' own xdotool runs are that last client.
  : >"$work/display"  # exists before the background start opens it: the wait below reads it at once
  Xvfb -displayfd 3 -noreset -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  local xvfb=$! status=0
  pids+=("$xvfb")
  local deadline=$((SECONDS + 30))
  until (($(wc -l <"$work/display") > 0)); do
    if ((SECONDS > deadline)) || ! kill -0 "$xvfb" 2>/dev/null; then
      echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; return 1
    fi
    sleep 0.1
  done
  local port
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  DISPLAY=":$(tr -d '\n' <"$work/display")" TAVRELO_E2E_XVFB_PID="$xvfb" TAVRELO_WEBDRIVER="http://127.0.0.1:$port" \
    dbus-run-session --config-file="$bus_config" -- bash -c '
    G_MESSAGES_DEBUG= WebKitWebDriver --host=127.0.0.1 --port="$0" >"$1/webdriver.log" 2>&1 &
    driver=$!
    deadline=$((SECONDS + 30))
    until (exec 3<>"/dev/tcp/127.0.0.1/$0") 2>/dev/null; do
      if ((SECONDS > deadline)) || ! kill -0 "$driver" 2>/dev/null; then
        echo "WebKitWebDriver does not answer on port $0:" >&2; cat "$1/webdriver.log" >&2; exit 1
      fi
      sleep 0.1
    done
    status=0
    $2 "$3" || status=1
    kill "$driver" 2>/dev/null; wait "$driver" 2>/dev/null
    exit $status' "$port" "$work" "${runner[*]}" "$1" || status=1
  if ((status != 0)); then
    # What the program logged while the file ran tells why a check timed out.
    find "$HOME" -path "*/logs/*" -type f -exec sh -c 'for f; do echo "--- $f (last lines)" >&2; tail -n 60 "$f" >&2; done' sh {} +
    mkdir -p "$TAVRELO_E2E_OUT"
    cp "$work/webdriver.log" "$TAVRELO_E2E_OUT/webdriver-$(basename "$1" .mjs).log"
    tail -20 "$work/webdriver.log" >&2
  fi
  kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true
  return $status
}

status=0
for file in $script; do
  run_file "$file" || status=1
done
((status == 0)) || exit 1
echo "screenshots in $TAVRELO_E2E_OUT"
