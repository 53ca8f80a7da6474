#!/usr/bin/env bash
# Makes the demo site's media: seg0.ts .. seg3.ts, two seconds each of a moving test
# pattern and a beeping tone, MPEG-TS, cut at key frames so that any run of them joined
# in order plays. Kept in the given folder and made again only when missing.
set -euo pipefail

out=${1:?usage: make-media.sh OUTPUT_FOLDER}
segments=4
seconds=2

if [ -f "$out/seg$((segments - 1)).ts" ] && [ -f "$out/.complete" ]; then
  exit 0
fi
command -v ffmpeg >/dev/null || { echo "make-media: ffmpeg is missing (./scripts/install-deps.sh ffmpeg)" >&2; exit 1; }

mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
total=$((segments * seconds))
ffmpeg -nostdin -hide_banner -loglevel error \
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=$total" \
  -f lavfi -i "sine=frequency=660:beep_factor=4:duration=$total" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 \
  -c:a aac -b:a 64k \
  -f segment -segment_time "$seconds" -segment_format mpegts "$work/seg%d.ts"
for k in $(seq 0 $((segments - 1))); do
  [ -s "$work/seg$k.ts" ] || { echo "make-media: ffmpeg made no seg$k.ts" >&2; exit 1; }
  mv "$work/seg$k.ts" "$out/seg$k.ts"
done
touch "$out/.complete"
