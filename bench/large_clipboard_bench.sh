#!/usr/bin/env bash
# 100 MB clipboards, on X11 (a private Xvfb) and on Wayland (a private
# headless sway), each run of brenvolisca timed side by side with its
# transfer floor: the pipeline that only moves the bytes, out of the
# clipboard and back into it. Two shapes: CSV-like lines, and one long line
# with a TAB every 40 bytes, whose result is as long as the text. Then the
# peak memory of a run, and of the background owner it leaves behind once it
# has served the text once.
#
#   bench/large_clipboard_bench.sh [path/to/brenvolisca] [more hyperfine options]
#
# Needs hyperfine, Xvfb, xclip, sway, wl-clipboard, perl and GNU time
# (scripts/install-deps --bench). As root, sway and its clients run as the
# user nobody (sway refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."

program=$(realpath "${1:-build/brenvolisca}")
shift || true
[ -x "$program" ] || { echo "no program at $program: build it first" >&2; exit 1; }
for tool in hyperfine Xvfb xclip sway wl-copy wl-paste perl setpriv /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps --bench" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brenvolisca-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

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
Xvfb -displayfd 9 -nolisten tcp -screen 0 640x480x24 9>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
x11_env=(env -u WAYLAND_DISPLAY DISPLAY=":$(head -1 "$work/display")")

# Puts a file on the clipboard through xclip, which serves it from the
# background, and waits until xclip owns it (its two targets are fewer than
# ours).
cat >"$work/x11_offer.sh" <<'SH'
xclip -selection clipboard -i <"$1"
until [ "$(xclip -selection clipboard -o -t TARGETS 2>/dev/null | wc -l)" = 2 ]; do sleep 0.01; done
SH
for shape in csv line; do
  echo "== X11, 100 MB, $shape ($(stat -c %s "$work/$shape.txt") bytes)"
  "${x11_env[@]}" hyperfine --warmup 1 --runs 10 "$@" \
    --prepare "bash $work/x11_offer.sh $work/$shape.txt" \
    -n brenvolisca "$program" \
    -n "xclip -o | cat | xclip -i" \
    "xclip -selection clipboard -o | cat | xclip -selection clipboard -i"
  "${x11_env[@]}" bash "$work/x11_offer.sh" "$work/$shape.txt"
  "${x11_env[@]}" /usr/bin/time -f "    run: peak resident %M KiB" "$program"
  owner_peak "${x11_env[*]} xclip -selection clipboard -o" \
    "${x11_env[*]} xclip -selection clipboard -i"
done

# -- Wayland ---------------------------------------------------------------
runtime="$work/runtime"
mkdir -m 700 "$runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody: "$runtime"
  as_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
printf 'xwayland disable\n' >"$work/config"
chmod 644 "$work/config"
wl_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY XDG_RUNTIME_DIR="$runtime" HOME="$runtime")
"${wl_env[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c "$work/config" >/dev/null 2>&1 &
pids+=($!)
socket=
for _ in $(seq 500); do
  socket=$(ls "$runtime" 2>/dev/null | grep -E '^wayland-[0-9]+$' | head -n1 || true)
  [ -n "$socket" ] && break
  sleep 0.02
done
[ -n "$socket" ] || { echo "sway opened no socket" >&2; exit 1; }
client=("${wl_env[@]}" WAYLAND_DISPLAY="$socket" "${as_user[@]}")
floor="wl-paste -n | cat | wl-copy -t 'text/plain;charset=utf-8'"
for shape in csv line; do
  echo "== Wayland, 100 MB, $shape ($(stat -c %s "$work/$shape.txt") bytes)"
  "${client[@]}" hyperfine --warmup 1 --runs 10 "$@" \
    --prepare "wl-copy -t 'text/plain;charset=utf-8' <$work/$shape.txt" \
    -n brenvolisca "$program" -n "wl-paste | cat | wl-copy" "$floor"
  "${client[@]}" wl-copy -t 'text/plain;charset=utf-8' <"$work/$shape.txt"
  "${client[@]}" /usr/bin/time -f "    run: peak resident %M KiB" "$program"
  owner_peak "${client[*]} wl-paste -n" "${client[*]} wl-copy -c"
done
