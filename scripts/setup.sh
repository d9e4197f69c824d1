#!/usr/bin/env bash
# Installs what building, running and testing need, on Debian 12. A second run is fast:
# apt is asked only for missing packages, npm only when the lock file changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev qtwebengine5-dev libqt5webchannel5-dev
  libqt5opengl5-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libsqlite3-dev libsqlitecpp-dev sqlite3
  libgdal-dev gdal-bin python3-gdal libproj-dev proj-bin libgeos-dev libxlsxwriter-dev libpng-dev libjpeg-dev
  libzip-dev zipcmp zipmerge ziptool unzip qtkeychain-qt5-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus-x11 fonts-noto-cjk fonts-symbola curl time python3
)

missing=()
# node and npm may come from another source with npm bundled; ask apt only when absent.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Page libraries: pinned in web/package-lock.json, copied into resources/ (ignored by git).
cd "$here/web"
stamp=node_modules/.velmar-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
mkdir -p "$here/resources/ol"
cp node_modules/ol/dist/ol.js "$here/resources/ol/ol.js"
cp node_modules/ol/ol.css "$here/resources/ol/ol.css"
if [ ! -f "$here/resources/cesium/Cesium.js" ] || [ "$stamp" -nt "$here/resources/cesium/Cesium.js" ]; then
  rm -rf "$here/resources/cesium"
  cp -r node_modules/cesium/Build/Cesium "$here/resources/cesium"
fi
echo "setup: done"
