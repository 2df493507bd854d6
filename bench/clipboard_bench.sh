#!/usr/bin/env bash
# The whole run on the X11 clipboard, side by side with the pipeline a user
# might write instead (xclip out, awk join, xclip in), on a private Xvfb:
# a clipboard of a few lines and one of 100 MB; then the peak memory of a
# 100 MB run and of the background owner it leaves behind.
#
#   bench/clipboard_bench.sh [path/to/brenvolisca]   (default: build/brenvolisca)
#
# Needs hyperfine, xvfb, xclip, perl and GNU time (scripts/install-deps --bench).
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/brenvolisca}")
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
for tool in hyperfine Xvfb xclip perl /usr/bin/time; do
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

# Trim, drop blank lines, tabs to ",", join with ",", CR LF at the end.
cat >"$work/join.awk" <<'AWK'
BEGIN { ORS = "" }
{ sub(/\r$/, ""); gsub(/^[ \t]+|[ \t]+$/, ""); if ($0 == "") next
  gsub(/\t/, ","); printf "%s%s", (n++ ? "," : ""), $0 }
END { if (n) printf "\r\n" }
AWK
pipeline="xclip -selection clipboard -o | awk -f $work/join.awk | xclip -selection clipboard -i"

# Puts a file on the clipboard through xclip, which serves it from the
# background, and waits until xclip owns it (its targets, TARGETS and
# UTF8_STRING, are fewer than ours).
cat >"$work/offer.sh" <<'SH'
xclip -selection clipboard -i <"$1"
until [ "$(xclip -selection clipboard -o -t TARGETS 2>/dev/null | wc -l)" = 2 ]; do sleep 0.01; done
SH

printf 'first\tcolumn\r\n  second line  \r\n\r\nthird\r\n' >"$work/small.txt"
perl -e 'my ($i, $n) = (0, 0);
         while ($n < 100_000_000) { my $l = sprintf("  field %d\tvalue %d \n", $i, $i); $i++;
                                    print $l; $n += length $l }' >"$work/large.txt"
large_bytes=$(stat -c %s "$work/large.txt")

# /bin/true is the floor: what starting and ending any process costs here.
echo "== a clipboard of a few lines"
hyperfine --warmup 5 --runs 100 --export-markdown "$work/small.md" \
  --prepare "bash $work/offer.sh $work/small.txt" \
  -n brenvolisca "$program" -n "xclip | awk | xclip" "$pipeline" -n /bin/true /bin/true

echo "== a clipboard of 100 MB ($large_bytes bytes)"
hyperfine --warmup 1 --runs 5 --export-markdown "$work/large.md" \
  --prepare "bash $work/offer.sh $work/large.txt" \
  -n brenvolisca "$program" -n "xclip | awk | xclip" "$pipeline"

echo "== peak memory, 100 MB clipboard ($large_bytes bytes)"
bash "$work/offer.sh" "$work/large.txt"
/usr/bin/time -f "run: maximum resident set %M KiB" "$program"
for pid in $(pgrep -x "$(basename "$program")"); do
  [ "$(readlink "/proc/$pid/exe")" = "$program" ] || continue
  # Reading the text back makes the owner touch every page it serves.
  xclip -selection clipboard -o >/dev/null
  echo "background owner, after serving the text once: $(grep VmHWM "/proc/$pid/status" | tr -s ' \t' ' ')"
done
cat "$work/small.md" "$work/large.md"
