#!/usr/bin/env bash
# Draws resources/icons/toolbar/*.png, the program icons and the splash image from icons.txt.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
g++ -std=c++17 -fPIC -o "$tmp/gen_icons" "$here/gen_icons.cpp" $(pkg-config --cflags --libs Qt5Svg Qt5Widgets)
QT_QPA_PLATFORM=offscreen "$tmp/gen_icons" "$here/icons.txt" "$here/../../resources"
