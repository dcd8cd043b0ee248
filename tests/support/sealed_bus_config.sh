#!/usr/bin/env bash
# sealed_bus_config.sh DIR: writes DIR/session-bus.conf, a session bus
# configuration of the kit's own, and prints its path. The bus listens in
# DIR and activates only the services of DIR/services (none unless a test
# puts its own there): the system's service files stay out, so a desktop's
# keyring, notification daemon, tray watcher, portal or accessibility bus is
# never started behind a test's back (a keyring's first use opens a prompt
# over the program's window). For dbus-run-session --config-file or
# dbus-daemon --config-file.
set -euo pipefail
dir=$(cd "$1" && pwd)
mkdir -p "$dir/services"
cat >"$dir/session-bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
printf '%s\n' "$dir/session-bus.conf"
