# Shared by scripts/run and scripts/test. Source it; it defines functions only.

TALVORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Debian packages the build, the tests and the dev backend need.
TALVORA_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-websockets-dev qt6-svg-dev qt6-tools-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript qml6-module-qtquick-dialogs qml6-module-qttest
  qml6-module-qt-labs-folderlistmodel
  qml6-module-qt-labs-qmlmodels
  qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev libmd4c-dev libmd4c-html0 qtkeychain-qt6-dev libbenchmark-dev
  fonts-noto-color-emoji fonts-noto-cjk
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0
  clang libclang-rt-14-dev
  postgresql nodejs
)

ensure_packages() {
  local missing=()
  for p in "${TALVORA_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # npm ships with the nodejs package of some sources and separately on Debian.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  if [ ${#missing[@]} -eq 0 ]; then
    say "system packages: all present"
    return
  fi
  say "installing system packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  local major
  major="$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)"
  if [ "$major" -lt 20 ]; then
    say "warning: Node.js $major found; the dev backend needs Node.js 20 or newer"
  fi
}

# configure_and_build BUILD_DIR BUILD_TYPE [extra cmake args...]
configure_and_build() {
  local dir="$1" type="$2"
  shift 2
  say "configuring $dir ($type)"
  cmake -S "$TALVORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  say "building $dir"
  cmake --build "$dir" --parallel "${TALVORA_JOBS:-$(nproc)}"
}

# build_fuzz_targets BUILD_DIR: the libFuzzer targets, built with clang (the rest of the program is not built there).
build_fuzz_targets() {
  local dir="$1"
  say "configuring $dir (clang, fuzz targets)"
  cmake -S "$TALVORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DTALVORA_BUILD_FUZZ=ON -DTALVORA_BUILD_TESTS=OFF >/dev/null
  say "building $dir"
  cmake --build "$dir" --parallel "${TALVORA_JOBS:-$(nproc)}" --target talvora_fuzz
}

backend() { "$TALVORA_ROOT/dev/backend/backend" "$@"; }

# Exports the dev backend's TALVORA_* settings from its state folder.
load_backend_env() {
  local state="$1"
  set -a
  # shellcheck disable=SC1091
  . "$state/backend.env"
  set +a
}

have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

XVFB_ARGS=(-a -s "-screen 0 1920x1080x24 +extension GLX +render -noreset")
