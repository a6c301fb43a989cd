# Shared by scripts/run and scripts/test: install what is missing, configure and build.

DORVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# What building and running the client and the server needs (scripts/run).
DORVANE_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-webengine-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-translations-l10n libgl-dev libicu-dev libmicrohttpd-dev libsqlite3-dev
  nlohmann-json3-dev libpq-dev libcli11-dev libcmark-dev librsvg2-bin libsodium-dev libsodium23
  fonts-noto-cjk xvfb xauth imagemagick curl
)
# Everything, for the tests, benchmarks and packages as well (scripts/test, scripts/package).
DORVANE_PACKAGES=(
  "${DORVANE_RUN_PACKAGES[@]}"
  python3 libcpp-httplib-dev zlib1g-dev libbenchmark-dev apache2-utils postgresql haproxy
  dpkg-dev lintian desktop-file-utils appstream man-db iproute2 x11-utils
  openssl python3-prometheus-client chromium chromium-driver python3-selenium
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ensure_packages [packages...]: installs those of the packages (all of DORVANE_PACKAGES when
# none are named) that are missing.
ensure_packages() {
  local missing=() pkg wanted=("$@")
  [ "${#wanted[@]}" -gt 0 ] || wanted=("${DORVANE_PACKAGES[@]}")
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# configure DIR [cmake options...]
configure() {
  local dir="$DORVANE_ROOT/$1"
  shift
  cmake -S "$DORVANE_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# configure_and_build DIR [cmake options...]: configures and builds everything.
configure_and_build() {
  configure "$@"
  cmake --build "$DORVANE_ROOT/$1" -j "$(nproc)"
}
