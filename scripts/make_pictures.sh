#!/usr/bin/env bash
# Draws the README's pictures, docs/pictures/*.svg, from the screens of a built program:
#   scripts/make_pictures.sh [--check] [DRAW_SCREENS]
# DRAW_SCREENS is the build's quilmark_draw_screens (build/release/tests/quilmark_draw_screens by
# default), which runs that build's program. With --check, the pictures are drawn into a scratch
# folder and compared with the committed ones: any difference fails, with the command that draws
# them anew.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ ${1-} == --check ]]; then
  check=1
  shift
fi
draw=${1:-build/release/tests/quilmark_draw_screens}
pictures=docs/pictures

if ((!check)); then
  "$draw" "$pictures"
  exit 0
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$draw" "$scratch"
if ! diff -ru "$pictures" "$scratch" >"$scratch.diff"; then
  cat "$scratch.diff" >&2
  rm -f "$scratch.diff"
  echo "The pictures in $pictures are not the program's screens now; draw them again with:" >&2
  echo "  scripts/make_pictures.sh $draw" >&2
  exit 1
fi
rm -f "$scratch.diff"
echo "the pictures in $pictures are the program's screens"
