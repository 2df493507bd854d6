#!/bin/sh
# x11_offer.sh FILE: puts FILE on the clipboard through xclip, which serves it
# from the background, and waits until xclip owns it (its targets, TARGETS and
# UTF8_STRING, are fewer than ours); offers it again should that xclip be
# gone meanwhile. Exits 1 when no xclip took the clipboard in time.
for attempt in 1 2 3 4 5; do
  xclip -selection clipboard -t UTF8_STRING -i <"$1"
  for wait in $(seq 500); do
    [ "$(xclip -selection clipboard -o -t TARGETS 2>/dev/null | wc -l)" = 2 ] && exit 0
    sleep 0.01
  done
done
exit 1
