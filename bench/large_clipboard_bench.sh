#!/usr/bin/env bash
# 100 MB clipboards, on X11 (a private Xvfb) and on Wayland (a private
# headless sway), each run of brenvolisca timed side by side with its
# transfer floor: the pipeline that only moves the bytes, out of the
# clipboard and back into it. Two shapes: CSV-like lines, and one long line
# with a TAB every 40 bytes, whose result is as long as the text. Then the
# peak memory of a run, and of the background owner it leaves behind once it
# has served the text once. Each pair is timed in interleaved rounds
# (bench/rounds.sh): the median of the rounds' ratios, with their spread.
#
#   bench/large_clipboard_bench.sh [path/to/brenvolisca] [rounds] [runs per round]
#
# To pin it to two processors: taskset -c 2,3 bench/large_clipboard_bench.sh
#
# Needs hyperfine, Xvfb, xclip, sway, wl-clipboard, perl and GNU time
# (scripts/install-deps --bench). As root, sway and its clients run as the
# user nobody (sway refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$PWD/bench
. "$bench/displays.sh"
. "$bench/rounds.sh"

program=$(realpath "${1:-build/brenvolisca}")
rounds=${2:-5}
runs=${3:-3}
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
for tool in hyperfine Xvfb xclip sway wl-copy wl-paste perl setpriv python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brenvolisca-bench-XXXXXX)
chmod 755 "$work"
trap 'stop_servers; rm -rf "$work"' EXIT

# The program's own copy, so that no settings file of the build applies and
# its background owners can be told apart.
cp "$program" "$work/brenvolisca"
program="$work/brenvolisca"

perl -e 'my ($i, $n) = (0, 0);
         while ($n < 100_000_000) {
           my $l = sprintf(" %d,field\t%d value\t\tx%d \r\n", $i, $i * 7, $i % 97); $i++;
           print $l; $n += length $l }' >"$work/csv.txt"
perl -e 'my $field = "x" x 39; print "$field\t" for 1 .. 2_500_000' >"$work/line.txt"
chmod a+r "$work"/*.txt
results=$work/results
mkdir -m 777 "$results"

# The background owners of $program now alive.
owners() {
  local pid
  for pid in $(pgrep -x brenvolisca); do
    [ "$(readlink "/proc/$pid/exe")" = "$program" ] && echo "$pid"
  done
  return 0
}

# Prints the peak memory of the background owner of $program after `read`
# (a command) has taken the text once; then `take` (a command) takes the
# clipboard, which ends the owner, so that the next run's owner is the only
# one.
owner_peak() {
  local read=$1 take=$2 pid
  for pid in $(owners); do
    eval "$read" >/dev/null
    echo "    background owner, after serving once: $(awk '/VmHWM/ {print $2}' "/proc/$pid/status") KiB"
  done
  eval "$take" </dev/null
  for _ in $(seq 200); do [ -z "$(owners)" ] && break; sleep 0.05; done
}

# -- X11 -------------------------------------------------------------------
start_xvfb "$work"

for shape in csv line; do
  echo "== X11, 100 MB, $shape ($(stat -c %s "$work/$shape.txt") bytes)"
  rounds "x11-$shape" "${x11_env[*]}" "sh $bench/x11_offer.sh $work/$shape.txt" \
    brenvolisca "$program" "xclip -o | cat | xclip -i" \
    "xclip -selection clipboard -o | cat | xclip -selection clipboard -t UTF8_STRING -i"
  "${x11_env[@]}" sh "$bench/x11_offer.sh" "$work/$shape.txt"
  "${x11_env[@]}" /usr/bin/time -f "    run: peak resident %M KiB" "$program"
  owner_peak "${x11_env[*]} xclip -selection clipboard -o" \
    "${x11_env[*]} xclip -selection clipboard -t UTF8_STRING -i"
done

# -- Wayland ---------------------------------------------------------------
start_sway "$work"
floor="wl-paste -n | cat | wl-copy -t 'text/plain;charset=utf-8'"
for shape in csv line; do
  echo "== Wayland, 100 MB, $shape ($(stat -c %s "$work/$shape.txt") bytes)"
  rounds "wayland-$shape" "${client[*]}" "wl-copy -t 'text/plain;charset=utf-8' <$work/$shape.txt" \
    brenvolisca "$program" "wl-paste | cat | wl-copy" "$floor"
  "${client[@]}" wl-copy -t 'text/plain;charset=utf-8' <"$work/$shape.txt"
  "${client[@]}" /usr/bin/time -f "    run: peak resident %M KiB" "$program"
  owner_peak "${client[*]} wl-paste -n" "${client[*]} wl-copy -c"
done
