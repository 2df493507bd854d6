#!/usr/bin/env bash
# What the failure report's message box costs the program: builds brenvolisca
# with and without it and measures both side by side with hyperfine:
#   - the libraries each loads at start (the box's must not be among them);
#   - a successful run on a small clipboard, under a private Xvfb with xclip
#     as the clipboard's first owner (skipped when runs do not succeed);
#   - a failing run without a display, where the box's helper is not started
#     at all, as the program finds no display first.
# Usage: bench/failure_dialog_cost.sh [hyperfine options, instead of
#        --warmup 20 --runs 300]
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-bench-dialog
for variant in with without; do
  flag=ON
  [ "$variant" = without ] && flag=OFF
  cmake -S . -B "$out/$variant" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBRENVOLISCA_TESTS=OFF -DBRENVOLISCA_DIALOG=$flag >/dev/null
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
stat -c '%8s bytes  %n' "$without" "$with" "$out/with/brenvolisca-report"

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
