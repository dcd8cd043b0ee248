# Sourced by the benchmarks that need a desktop: a private X display and
# session bus, and a home of their own under the folder given to
# start_desktop_session. stop_desktop_session ends both.
XVFB_PID= BUS_PID=

start_desktop_session() {
    local work=$1 display_num
    exec 3<> <(:)
    Xvfb -displayfd 3 -noreset -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    read -r -t 20 display_num <&3
    exec 3>&-
    export DISPLAY=":$display_num"
    local bus
    # The bus activates none of the system's services (tests/support/sealed_bus_config.sh).
    mkdir -p "$work/bus"
    local config
    config=$("$(dirname "${BASH_SOURCE[0]}")/../tests/support/sealed_bus_config.sh" "$work/bus")
    bus=$(dbus-daemon --config-file="$config" --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
    BUS_PID=$(sed -n 2p <<<"$bus")
    mkdir -p "$work/home" "$work/run"
    chmod 700 "$work/run"
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
    export XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/run"
    export GDK_BACKEND=x11 NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 WAYLAND_DISPLAY= FLATPAK_ID=
}

stop_desktop_session() {
    [[ -n "$BUS_PID" ]] && kill "$BUS_PID" 2>/dev/null || true
    [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true
}
