#!/usr/bin/env bash
# Small-clipboard runs against the least a run can do: on a private Xvfb
# against x11_protocol_limit (bench/x11_protocol_limit.cpp: the five round
# trips of the protocol and nothing else), and on a private headless sway
# against `wl-paste -n` alone, which does part of what a run does. The pairs
# are timed in interleaved rounds: each round times both commands of a pair
# with hyperfine, the clipboard offered afresh before every run; the ratio is
# taken per round and the median of the rounds' ratios is reported, with
# their spread, which is how noisy the machine was meanwhile. With wl-copy
# serving, bench/wayland_read_floor (the run's read alone) is timed against
# `wl-paste -n` too: how much of that run is wl-copy's answer. Then the
# minor page faults of one run of each (medians of 21).
#
#   bench/clipboard_limit_bench.sh [build-dir] [rounds] [runs per round]
#
# The build directory needs brenvolisca, bench/x11_protocol_limit and
# bench/wayland_read_floor (BRENVOLISCA_BENCHMARKS) and
# tests/fake_wayland_owner (BRENVOLISCA_TESTS),
# as the release preset builds them. To pin it to two processors:
#   taskset -c 2,3 bench/clipboard_limit_bench.sh build
# As root, sway and its clients run as the user nobody (sway refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$PWD/bench
. "$bench/displays.sh"
. "$bench/rounds.sh"

build=$(realpath "${1:-build}")
rounds=${2:-15}
runs=${3:-20}
for tool in hyperfine Xvfb xclip sway wl-copy wl-paste setpriv python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --test" >&2; exit 1; }
done
for file in brenvolisca bench/x11_protocol_limit bench/wayland_read_floor tests/fake_wayland_owner; do
  [ -x "$build/$file" ] || { echo "no $build/$file: build the release preset first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brenvolisca-bench-XXXXXX)
chmod 755 "$work"
trap 'stop_servers; rm -rf "$work"' EXIT
# Copies, so that no settings file of the build applies, readable by nobody.
cp "$build/brenvolisca" "$build/bench/x11_protocol_limit" "$build/bench/wayland_read_floor" \
  "$build/tests/fake_wayland_owner" "$work/"
printf 'first\tcolumn\r\n  second line  \r\n\r\nthird\r\n' >"$work/small.txt"
cat >"$work/responsive_owner.sh" <<'SH'
#!/bin/sh
(./fake_wayland_owner 'text/plain;charset=utf-8' "$(cat small.txt)" &) | head -n1 >/dev/null
SH
chmod 755 "$work/responsive_owner.sh"
chmod a+rX "$work"/*
results=$work/results
mkdir -m 777 "$results"

# faults NAME PREFIX PREPARE CMD: the median of the minor page faults of 21
# runs, counted into a file of its own for each NAME (the commands' users
# differ).
faults() {
  local name=$1 prefix=$2 prepare=$3 cmd=$4 i
  for i in $(seq 21); do
    $prefix sh -c "$prepare" >/dev/null 2>&1
    $prefix /usr/bin/time -f %R -o "$results/faults.$name" $cmd >/dev/null
    cat "$results/faults.$name"
  done | sort -n | sed -n 11p
}

cd "$work"
start_xvfb "$work"
x11="${x11_env[*]}"
rounds x11 "$x11" "sh $bench/x11_offer.sh small.txt" brenvolisca ./brenvolisca \
  x11_protocol_limit ./x11_protocol_limit -N
echo "x11 minor page faults: brenvolisca $(faults x11-run "$x11" "sh $bench/x11_offer.sh small.txt" ./brenvolisca)," \
  "x11_protocol_limit $(faults x11-limit "$x11" "sh $bench/x11_offer.sh small.txt" ./x11_protocol_limit)"

start_sway "$work"
wl="${client[*]}"
rounds wayland-wl-copy "$wl" "sh -c \"wl-copy -t 'text/plain;charset=utf-8' < small.txt\"" brenvolisca ./brenvolisca \
  "wl-paste -n" "wl-paste -n" -N
rounds wayland-wl-copy-read "$wl" "sh -c \"wl-copy -t 'text/plain;charset=utf-8' < small.txt\"" wayland_read_floor \
  ./wayland_read_floor "wl-paste -n" "wl-paste -n" -N
rounds wayland-responsive "$wl" ./responsive_owner.sh brenvolisca ./brenvolisca \
  "wl-paste -n" "wl-paste -n" -N
echo "wayland minor page faults: brenvolisca $(faults wayland-run "$wl" "wl-copy -t 'text/plain;charset=utf-8' < small.txt" ./brenvolisca)," \
  "wl-paste -n $(faults wayland-paste "$wl" "wl-copy -t 'text/plain;charset=utf-8' < small.txt" "wl-paste -n")"
