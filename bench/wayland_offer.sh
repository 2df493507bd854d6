#!/bin/sh
# wayland_offer.sh FILE [OWNER]: puts FILE on the clipboard, served from the
# background by wl-copy or, given OWNER (the test suite's
# fake_wayland_owner), by an owner that answers every paste at once, as an
# application does; returns once the compositor has the new selection.
# Exits 1 when no owner took the clipboard in time.
if [ -n "$2" ]; then
  # Byte for byte: $(...) alone would drop the text's final line breaks.
  text=$(cat "$1"; printf x)
  # The owner says "ready" once the compositor has its selection, and
  # serves on after this script has ended.
  ready=$( ("$2" 'text/plain;charset=utf-8' "${text%x}" &) | timeout 10 head -n1)
  [ "$ready" = ready ] && exit 0
  exit 1
fi
wl-copy -t 'text/plain;charset=utf-8' <"$1" || exit 1
