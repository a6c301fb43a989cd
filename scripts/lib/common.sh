# Shared by scripts/run and scripts/test: install what is missing, configure and build.

DORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

DORVANE_PACKAGES=(
  cmake ninja-build g++ pkg-config python3
  qt6-base-dev qt6-webengine-dev qt6-tools-dev qt6-tools-dev-tools libgl-dev
  libicu-dev libcpp-httplib-dev zlib1g-dev libmicrohttpd-dev libsqlite3-dev libbenchmark-dev apache2-utils
  nlohmann-json3-dev libpq-dev postgresql
  fonts-noto-cjk xvfb xauth imagemagick curl
  librsvg2-bin dpkg-dev lintian desktop-file-utils appstream man-db iproute2
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=() pkg
  for pkg in "${DORVANE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
  local dir="$DORVANE_ROOT/$1"
  shift
  cmake -S "$DORVANE_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
