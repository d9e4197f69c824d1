#!/usr/bin/env python3
"""Layering check: a lower folder never includes a higher one, and no engine folder includes a
widget or web-engine header. Usage: check_layering.py [source root] [Qt header folder...]
Prints every offending include and exits 1 when there is one."""
import os
import re
import subprocess
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
qt_dirs = sys.argv[2:]
if not qt_dirs:
    try:
        qt_dirs = [subprocess.check_output(["qmake", "-query", "QT_INSTALL_HEADERS"], text=True).strip()]
    except (OSError, subprocess.CalledProcessError):
        qt_dirs = ["/usr/include/x86_64-linux-gnu/qt5"]

# Widget and web-engine class headers, taken from the installed Qt modules themselves.
FORBIDDEN_MODULES = ("QtWidgets", "QtWebEngineWidgets", "QtWebEngine", "QtWebEngineCore")
forbidden_qt = set(FORBIDDEN_MODULES)
for d in qt_dirs:
    for m in FORBIDDEN_MODULES:
        if os.path.isdir(os.path.join(d, m)):
            forbidden_qt.update(os.listdir(os.path.join(d, m)))

ABOVE_ENGINES = ["ui/", "app/", "modules/"]
CORE_SUBS_HIGH = ["core/jobs/", "core/services/"]
# folder, recurse, forbidden include prefixes (a higher layer)
RULES = [
    ("src/platform", True, ["utils/", "core/", "tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/utils", True, ["core/", "tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core/geo", True, ["core/tiles/", "core/store/", "core/catalog/"] + CORE_SUBS_HIGH
     + ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core/tiles", True, CORE_SUBS_HIGH + ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core/store", True, CORE_SUBS_HIGH + ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core/catalog", True, CORE_SUBS_HIGH + ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core/jobs", True, ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core/services", True, ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/core", False, ["tools/", "update/", "network/"] + ABOVE_ENGINES),
    # Engine tops of the tool, network and update areas: their windows live in ui/ below them.
    ("src/tools", False, ["tools/ui/", "update/", "network/"] + ABOVE_ENGINES),
    ("src/network", False, ["network/ui/", "tools/", "update/"] + ABOVE_ENGINES),
    ("src/update", False, ["update/ui/", "update/updater_module/", "tools/", "network/"] + ABOVE_ENGINES),
    # The updater's install library; its window and start sequence live in updater/ui.
    ("updater", False, ["ui/", "core/", "tools/", "update/", "network/"] + ABOVE_ENGINES),
]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def sources(folder, recurse):
    base = os.path.join(root, folder)
    if not os.path.isdir(base):
        return
    for dirpath, dirnames, filenames in os.walk(base):
        # ui/ folders are window libraries, not engines
        dirnames[:] = sorted(d for d in dirnames if recurse and d != "ui")
        for f in sorted(filenames):
            if f.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, f)


problems = []
for folder, recurse, higher in RULES:
    for path in sources(folder, recurse):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as fh:
            for line in fh:
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, inc = m.groups()
                if kind == '"':
                    for p in higher:
                        if inc.startswith(p):
                            problems.append(f'{rel} includes "{inc}" (a higher layer: {p})')
                else:
                    first, last = inc.split("/")[0], inc.split("/")[-1]
                    if first in FORBIDDEN_MODULES or ("/" not in inc and last in forbidden_qt):
                        problems.append(f"{rel} includes <{inc}> (widgets or web engine in an engine folder)")

for p in problems:
    print("layering: " + p)
if not problems:
    print("layering: ok")
sys.exit(1 if problems else 0)
