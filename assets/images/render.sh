#!/bin/sh
# Renders the program's pictures from their SVG sources in src/.
# Needs rsvg-convert (Debian package librsvg2-bin). Run from anywhere: ./assets/images/render.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
command -v rsvg-convert >/dev/null 2>&1 || { echo "rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

# name            width  height
while read -r name width height; do
    [ -n "$name" ] || continue
    rsvg-convert --width "$width" --height "$height" --keep-aspect-ratio \
        --output "$here/$name.png" "$here/src/$name.svg"
    echo "rendered $name.png (${width}x${height})"
done <<'LIST'
bg_login          1920   1200
logo              256    256
mobile_logo       256    256
mobile_top_bar_bg 1200   320
ic_msg_err_state  64     64
user_icon         256    256
pro_bg_round      1080   300
award             128    128
award_gray        128    128
LIST
