#!/usr/bin/env bash
# Builds the liquid renderer and encodes its frames into server/liquid-loop.mp4, which the
# usage server serves to the orbs. Needs g++ and ffmpeg with libx264 (Debian: g++ ffmpeg).
# Takes a few minutes on 2 cores.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
out=${1:-$repo/server/liquid-loop.mp4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -std=c++17 -O2 -pthread -o "$work/liquid" "$here/liquid.cpp"
mkdir -p "$(dirname "$out")"

# One keyframe a second keeps seeking cheap: the orb scrubs by setting currentTime.
# aq-mode 3 spends bits on the dark gradients, where banding would show first.
# The colour matrix is converted and tagged as BT.709 so browsers show the same amber.
# The orb covers its square box with the clip, so only the centre square of a frame is
# ever seen: that square, at 448 px (the 224 px box on a 2x screen), is all we keep,
# which makes each orb's decoder hold a fifth of the pixels.
"$work/liquid" | ffmpeg -hide_banner -loglevel warning -y \
    -f rawvideo -pix_fmt rgb24 -video_size 1280x720 -framerate 24 -i - \
    -frames:v 478 -an \
    -vf "crop=720:720,scale=448:448:flags=lanczos:out_color_matrix=bt709:out_range=tv,format=yuv420p" \
    -color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv \
    -c:v libx264 -profile:v high -preset slow -crf 17 -x264-params aq-mode=3 \
    -g 24 -keyint_min 24 -sc_threshold 0 \
    -movflags +faststart \
    "$out"
echo "wrote $out"
