#!/usr/bin/env bash
# A run on a small X11 clipboard, side by side on a private Xvfb with the
# pipeline a user might write instead (xclip out, a perl join, xclip in),
# with `xclip -o` alone, and with /bin/true, which shows what starting and
# ending any process costs here. (bench/large_clipboard_bench.sh has the
# 100 MB runs.)
#
#   bench/clipboard_bench.sh [path/to/brenvolisca]   (default: build/brenvolisca)
#
# Needs hyperfine, xvfb, xclip and perl (scripts/install-deps --bench).
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/brenvolisca}")
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
for tool in hyperfine Xvfb xclip perl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A private display; Xvfb writes its number to the descriptor it is given.
Xvfb -displayfd 9 -nolisten tcp -screen 0 640x480x24 9>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
unset WAYLAND_DISPLAY

# Trims every line, drops the blank ones, turns tabs into ",", joins with ","
# and ends the line with CR LF: the same text as the program's.
cat >"$work/join.pl" <<'PERL'
local $/;
my $text = <STDIN> // '';
$text =~ s/\0.*//s;
my @lines = grep { length } map { s/^[\x00-\x20]+|[\x00-\x20]+$//gr =~ s/\t/,/gr }
            split /\r\n|\r|\n/, $text;
print join(',', @lines), @lines ? "\r\n" : '';
PERL
pipeline="xclip -selection clipboard -o | perl $work/join.pl | xclip -selection clipboard -i"

# Puts a file on the clipboard through xclip, which serves it from the
# background, and waits until xclip owns it (its targets, TARGETS and
# UTF8_STRING, are fewer than ours).
cat >"$work/offer.sh" <<'SH'
xclip -selection clipboard -i <"$1"
until [ "$(xclip -selection clipboard -o -t TARGETS 2>/dev/null | wc -l)" = 2 ]; do sleep 0.01; done
SH

printf 'first\tcolumn\r\n  second line  \r\n\r\nthird\r\n' >"$work/small.txt"

# The output of both must agree before their times mean anything.
bash "$work/offer.sh" "$work/small.txt"
"$program"
ours=$(xclip -selection clipboard -o | od -An -c)
bash "$work/offer.sh" "$work/small.txt"
bash -c "$pipeline"
theirs=$(xclip -selection clipboard -o | od -An -c)
[ "$ours" = "$theirs" ] || { echo "clipboard_bench: outputs differ" >&2; exit 1; }

hyperfine --warmup 10 --runs 200 \
  --prepare "bash $work/offer.sh $work/small.txt" \
  -n brenvolisca "$program" -n "xclip | perl | xclip" "$pipeline" \
  -n "xclip -o" "xclip -selection clipboard -o" -n /bin/true /bin/true
