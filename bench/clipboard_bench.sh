#!/usr/bin/env bash
# A run on a small X11 clipboard, side by side on a private Xvfb with the
# pipeline a user might write instead (xclip out, a perl join, xclip in),
# with `xclip -o` alone, and with /bin/true, which shows what starting and
# ending any process costs here. Before every timed run, xclip offers the
# same few lines afresh. (bench/large_clipboard_bench.sh has the 100 MB runs.)
#
#   bench/clipboard_bench.sh [path/to/brenvolisca] [more hyperfine options]
#
# Needs hyperfine, Xvfb, xclip and perl (scripts/install-deps --bench).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$PWD/bench
. "$bench/displays.sh"

program=$(realpath "${1:-build/brenvolisca}")
shift || true
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
for tool in hyperfine Xvfb xclip perl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'stop_servers; rm -rf "$work"' EXIT
start_xvfb "$work"
export DISPLAY=$x11_display
unset WAYLAND_DISPLAY

pipeline="xclip -selection clipboard -o | perl $bench/join.pl | xclip -selection clipboard -t UTF8_STRING -i"
printf 'first\tcolumn\r\n  second line  \r\n\r\nthird\r\n' >"$work/small.txt"

# The output of both must agree before their times mean anything.
sh "$bench/x11_offer.sh" "$work/small.txt"
"$program"
ours=$(xclip -selection clipboard -o | od -An -c)
sh "$bench/x11_offer.sh" "$work/small.txt"
bash -c "$pipeline"
theirs=$(xclip -selection clipboard -o | od -An -c)
[ "$ours" = "$theirs" ] || { echo "clipboard_bench: outputs differ" >&2; exit 1; }

hyperfine --warmup 10 --runs 300 "$@" \
  --prepare "sh $bench/x11_offer.sh $work/small.txt" \
  -n brenvolisca "$program" -n "xclip | perl | xclip" "$pipeline" \
  -n "xclip -o" "xclip -selection clipboard -o" -n /bin/true /bin/true
