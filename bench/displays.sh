# Private display servers for the benchmark scripts, which source this file.
# Each function adds the servers it starts to the array `server_pids`, which
# the caller ends (stop_servers) when it exits.

server_pids=()

stop_servers() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# start_xvfb DIR: a private Xvfb, whose display number it picks itself;
# sets `x11_display`, its name, and `x11_env`, a command prefix that reaches
# it and no Wayland display.
start_xvfb() {
  local dir=$1
  Xvfb -displayfd 9 -nolisten tcp -screen 0 640x480x24 9>"$dir/display" >/dev/null 2>&1 &
  server_pids+=($!)
  for _ in $(seq 200); do [ -s "$dir/display" ] && break; sleep 0.05; done
  [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  x11_display=":$(head -1 "$dir/display")"
  x11_env=(env -u WAYLAND_DISPLAY DISPLAY="$x11_display")
}

# start_sway DIR: a private headless sway with its runtime directory in DIR
# (as the user nobody when run as root: sway refuses root); sets `client`, a
# command prefix that runs a program as sway's user against it and no X
# display.
start_sway() {
  local dir=$1 runtime=$1/runtime socket=
  mkdir -m 700 "$runtime"
  local as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody: "$runtime"
    as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  fi
  printf 'xwayland disable\n' >"$dir/sway.config"
  chmod 644 "$dir/sway.config"
  local wl_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY
                XDG_RUNTIME_DIR="$runtime" HOME="$runtime")
  "${wl_env[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    "${as_user[@]}" sway -c "$dir/sway.config" >/dev/null 2>&1 &
  local sway=$!
  server_pids+=($sway)
  for _ in $(seq 500); do
    socket=$(ls "$runtime" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -n1 || true)
    [ -n "$socket" ] && break
    kill -0 "$sway" 2>/dev/null || { echo "sway exited" >&2; return 1; }
    sleep 0.02
  done
  [ -n "$socket" ] || { echo "sway opened no socket" >&2; return 1; }
  client=("${wl_env[@]}" WAYLAND_DISPLAY="$socket" "${as_user[@]}")
}
