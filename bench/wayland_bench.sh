#!/usr/bin/env bash
# A small-clipboard run of brenvolisca against the pipeline a user might
# write instead (wl-paste | perl join | wl-copy), side by side with hyperfine
# on a private headless sway. Before every timed run the clipboard is reset
# to the same few lines, served by wl-copy; then again, served by the test
# suite's owner, which answers at once where wl-copy starts a writer process
# for every paste. /bin/true shows the floor: what starting and ending any
# process costs.
#
#   bench/wayland_bench.sh [build-dir] [more hyperfine options, e.g. --export-json F]
#
# As root, sway and every client run as the user nobody (sway refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/displays.sh

build=$(realpath "${1:-build}")
shift || true
binary="$build/brenvolisca"
fake_owner="$build/tests/fake_wayland_owner"
for tool in sway wl-copy wl-paste hyperfine perl setpriv; do
  command -v "$tool" >/dev/null || { echo "wayland_bench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/brenvolisca-bench-XXXXXX)
chmod 755 "$work"
trap 'stop_servers; rm -rf "$work"' EXIT

# The program's own copy, so that no settings file of the build applies and
# its background owners can be told apart.
cp "$binary" "$work/brenvolisca"
[ -x "$fake_owner" ] && cp "$fake_owner" "$work/fake_wayland_owner"
cp bench/join.pl "$work/join.pl"
printf 'alpha\tbeta\r\n   gamma  \r\n\r\ndelta\tepsilon\tzeta\r\n' >"$work/small.txt"
# Waits until the owner has the selection, leaving it to serve.
cat >"$work/responsive_owner.sh" <<'SH'
#!/bin/sh
(./fake_wayland_owner 'text/plain;charset=utf-8' "$(cat small.txt)" &) | head -n1 >/dev/null
SH
chmod 755 "$work/responsive_owner.sh"
# nobody reads and runs these, whatever the umask made of them.
chmod a+rX "$work"/*
start_sway "$work"

cd "$work"
# Every copy names its type, which wl-copy would otherwise ask xdg-mime for.
text='text/plain;charset=utf-8'
# The output of both must agree before their times mean anything.
"${client[@]}" wl-copy -t "$text" <small.txt
"${client[@]}" ./brenvolisca
ours=$("${client[@]}" wl-paste -n | od -An -c)
"${client[@]}" wl-copy -t "$text" <small.txt
"${client[@]}" sh -c "wl-paste -n | perl join.pl | wl-copy -t '$text'"
theirs=$("${client[@]}" wl-paste -n | od -An -c)
[ "$ours" = "$theirs" ] || { echo "wayland_bench: outputs differ" >&2; exit 1; }

compare() {
  local source=$1; shift
  echo "== the clipboard served by $source"
  "${client[@]}" hyperfine --warmup 10 --min-runs 200 "$@" \
    --command-name brenvolisca ./brenvolisca \
    --command-name 'wl-paste | perl | wl-copy' "wl-paste -n | perl join.pl | wl-copy -t '$text'" \
    --command-name /bin/true /bin/true
}
compare wl-copy --prepare "wl-copy -t '$text' < small.txt" "$@"
if [ -x fake_wayland_owner ]; then
  compare "an owner that answers at once" --prepare ./responsive_owner.sh "$@"
fi
