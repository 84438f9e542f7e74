#!/usr/bin/env bash
# Builds the program, makes a demo folder laid out as drive c: and starts the
# program in its data folder.
# Without a display it runs under Xvfb and saves a screenshot of the main
# window instead (demo/main-window.png).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"

build="$here/build-release"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORRINDEL_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target orrindel orrindel-db

# The demo folder is the demo's drive c: the program works in its orrindel_app
# folder, and paths with a drive letter ("c:\hmg\customers.dbf", the companion
# folders, "c:/orrindel_app") land inside it.
demo="${ORRINDEL_DEMO_DIR:-$here/demo}"
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
"$build/tools/orrindel-db" demo-drive "$demo" --demo "${ORRINDEL_DEMO_CUSTOMERS:-200}"
cp -n "$here/assets/clients2.ico" "$here/assets/aboutketra.jpg" "$demo/orrindel_app/" 2>/dev/null || true

export ORRINDEL_DRIVE_C="$demo"
cd "$demo/orrindel_app"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$build/app/orrindel"
else
    echo "No display: running under Xvfb and saving $demo/main-window.png"
    xvfb-run -a -s "-screen 0 1280x800x24" "$build/app/orrindel" --screenshot "$demo/main-window.png"
    echo "Screenshot saved: $demo/main-window.png"
fi
