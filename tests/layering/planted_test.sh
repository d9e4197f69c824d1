#!/usr/bin/env bash
# Each planted include, alone in a copy of the sources, must make the layering check fail.
set -euo pipefail
src=$1
qt=$2
check=$src/scripts/check_layering.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plant() {  # <file> <line>
  rm -rf "$work/tree"; mkdir -p "$work/tree"
  cp -r "$src/src" "$work/tree/src"
  cp -r "$src/updater" "$work/tree/updater"
  echo "$2" >>"$work/tree/$1"
  if python3 "$check" "$work/tree" "$qt" >"$work/out" 2>&1; then
    echo "planted '$2' in $1 was not caught"; cat "$work/out"; exit 1
  fi
  grep -q "layering: $1" "$work/out" || { echo "wrong report for $1"; cat "$work/out"; exit 1; }
}
python3 "$check" "$src" "$qt" >/dev/null   # the untouched tree passes
plant src/core/geo/polygon_list.h '#include "core/tiles/tile_math.h"'
plant src/core/store/tile_cache.cpp '#include "core/jobs/task_model.h"'
plant src/core/catalog/map_source.cpp '#include "core/services/region_api.h"'
plant src/utils/settings.cpp '#include "core/geo/datum_shift.h"'
plant src/core/jobs/task_model.cpp '#include <QWidget>'
plant src/core/tiles/tile_imaging.cpp '#include <QtWidgets/QLabel>'
plant src/utils/logging.cpp '#include <QWebEngineView>'
plant src/tools/tile_mosaic.cpp '#include "ui/common/prompter.h"'
plant updater/install_steps.cpp '#include <QDialog>'
plant updater/update_log.cpp '#include "ui/progress_dialog.h"'
echo "planted includes: all caught"
