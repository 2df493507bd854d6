#!/usr/bin/env bash
# What the failure report's box costs: builds brenvolisca with and without it
# and measures both side by side with hyperfine:
#   - the libraries each loads at start (the toolkit must not be among them);
#   - a successful run on a small clipboard, under a private Xvfb with xclip
#     as the clipboard's first owner (skipped when runs do not succeed);
#   - a failing run without a display, where the box's helper is not started
#     at all, as the program finds no display first;
# then the box itself (bench/report_box_timing.py): the time from the start of
# a failing run to the box being the focused window and to the run's end
# once Return dismissed it, and the helper's resident memory, on Xvfb with
# openbox and on a headless sway without Xwayland: beside a session bus of
# their own, beside one that never answers, without one, and (X11) beside a
# Wayland compositor that never answers. With BEFORE=DIR, the same for the
# build in DIR (its brenvolisca and its helper).
# Usage: bench/report_box_cost.sh [hyperfine options, instead of
#        --warmup 20 --runs 300]
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-bench-report-box
for variant in with without; do
  flag=ON
  [ "$variant" = without ] && flag=OFF
  cmake -S . -B "$out/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBRENVOLISCA_TESTS=OFF -DBRENVOLISCA_REPORT_BOX=$flag >/dev/null
  cmake --build "$out/$variant" >/dev/null
done
with=$PWD/$out/with/brenvolisca
without=$PWD/$out/without/brenvolisca
runs=(--warmup 20 --runs 300)
[ $# -gt 0 ] && runs=("$@")

echo "== libraries loaded at start (NEEDED)"
for variant in with without; do
  printf '%-8s %s\n' "$variant" "$(readelf -d "$out/$variant/brenvolisca" |
    sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
done
echo "== sizes"
stat -c '%8s bytes  %n' "$without" "$with" "$out/with/brenvolisca-report-box"

xclip_pid=
coproc XVFB { exec Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 -noreset 2>/dev/null; }
xvfb_pid=$XVFB_PID
cleanup() {
  [ -n "$xclip_pid" ] && kill "$xclip_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
read -r number <&"${XVFB[0]}"
export DISPLAY=:$number

printf 'one\ttwo\r\n  three  \r\n\r\n' |
  xclip -quiet -selection clipboard -t UTF8_STRING -i >/dev/null 2>&1 &
xclip_pid=$!
until xclip -selection clipboard -o -t TARGETS >/dev/null 2>&1; do sleep 0.02; done

echo "== successful run, small clipboard (DISPLAY=$DISPLAY)"
if "$without" 2>/dev/null; then
  hyperfine -N "${runs[@]}" -n without "$without" -n with "$with"
else
  echo "skipped: a run does not succeed in this tree (exit status $?)"
fi

echo "== failing run, no display"
(unset DISPLAY; hyperfine -N -i "${runs[@]}" -n without "$without" -n with "$with")

echo "== the box on the screen (10 runs each)"
bench=$PWD/bench
boxes=$(mktemp -d)
chmod 755 "$boxes"
source "$bench/displays.sh"
trap 'cleanup; stop_servers; rm -rf "$boxes"' EXIT
XDG_CONFIG_HOME=$boxes openbox --sm-disable >/dev/null 2>&1 &
openbox_pid=$!
server_pids+=($openbox_pid)
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  kill -0 "$openbox_pid" 2>/dev/null || { echo "openbox exited" >&2; exit 1; }
  sleep 0.02
done
start_sway "$boxes"
# As a person runs it: as the user nobody when run as root, on X11 too.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
for build in "$out/with" ${BEFORE:+"$BEFORE"}; do
  echo "-- $build"
  for surroundings in --bus=real --bus=silent --bus=none --compositor=silent; do
    python3 "$bench/report_box_timing.py" x11 "$build" 10 $surroundings -- \
      env -u WAYLAND_DISPLAY DISPLAY="$DISPLAY" "${as_user[@]}" || echo "x11 $surroundings: no box"
  done
  for surroundings in --bus=real --bus=silent --bus=none; do
    python3 "$bench/report_box_timing.py" sway "$build" 10 $surroundings -- "${client[@]}" ||
      echo "sway $surroundings: no box"
  done
done
