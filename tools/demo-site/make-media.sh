#!/usr/bin/env bash
# Makes the demo site's media: seg0.ts .. seg3.ts, two seconds each of a moving test
# pattern and a beeping tone, MPEG-TS, cut at key frames so that any run of them joined
# in order plays; aes/ holds the same segments encrypted with AES-128-CBC under the key
# aes/key.bin, segment k with k as its IV; fmp4/ holds the same picture and sound as
# fragmented MP4, init.mp4 and seg0.m4s .. seg3.m4s. Kept in the given folder and made
# again only when missing.
set -euo pipefail

out=${1:?usage: make-media.sh OUTPUT_FOLDER}
segments=4
seconds=2
last=$((segments - 1))

if [ -f "$out/seg$last.ts" ] && [ -f "$out/.complete" ] && [ -f "$out/aes/.complete" ] && [ -f "$out/fmp4/.complete" ]; then
  exit 0
fi
command -v ffmpeg >/dev/null || { echo "make-media: ffmpeg is missing (./scripts/install-deps.sh ffmpeg)" >&2; exit 1; }
command -v openssl >/dev/null || { echo "make-media: openssl is missing (./scripts/install-deps.sh openssl)" >&2; exit 1; }

mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
total=$((segments * seconds))
source=(-nostdin -hide_banner -loglevel error
  -f lavfi -i "testsrc=size=320x240:rate=25:duration=$total"
  -f lavfi -i "sine=frequency=660:beep_factor=4:duration=$total"
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0
  -c:a aac -b:a 64k)

if [ ! -f "$out/seg$last.ts" ] || [ ! -f "$out/.complete" ]; then
  ffmpeg "${source[@]}" -f segment -segment_time "$seconds" -segment_format mpegts "$work/seg%d.ts"
  for k in $(seq 0 $last); do
    [ -s "$work/seg$k.ts" ] || { echo "make-media: ffmpeg made no seg$k.ts" >&2; exit 1; }
    mv "$work/seg$k.ts" "$out/seg$k.ts"
  done
  touch "$out/.complete"
fi

if [ ! -f "$out/aes/.complete" ]; then
  mkdir -p "$out/aes"
  key=6f7276616e74612d64656d6f2d6b6579 # "orvanta-demo-key"
  printf 'orvanta-demo-key' >"$out/aes/key.bin"
  for k in $(seq 0 $last); do
    openssl enc -aes-128-cbc -K "$key" -iv "$(printf '%032x' "$k")" -in "$out/seg$k.ts" -out "$work/aes$k.ts"
    mv "$work/aes$k.ts" "$out/aes/seg$k.ts"
  done
  touch "$out/aes/.complete"
fi

if [ ! -f "$out/fmp4/.complete" ]; then
  mkdir -p "$work/fmp4" "$out/fmp4"
  ffmpeg "${source[@]}" -f hls -hls_time "$seconds" -hls_list_size 0 -hls_playlist_type vod \
    -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
    -hls_segment_filename "$work/fmp4/seg%d.m4s" "$work/fmp4/index.m3u8"
  for name in init.mp4 $(seq -f 'seg%g.m4s' 0 $last); do
    [ -s "$work/fmp4/$name" ] || { echo "make-media: ffmpeg made no fmp4/$name" >&2; exit 1; }
    mv "$work/fmp4/$name" "$out/fmp4/$name"
  done
  touch "$out/fmp4/.complete"
fi
