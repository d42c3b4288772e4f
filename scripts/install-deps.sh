#!/usr/bin/env bash
# Installs whatever this machine is missing to build and test the reader:
# Debian packages, then the npm packages pinned by package-lock.json.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  nlohmann-json3-dev libfmt-dev libssl-dev libbrotli-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsecret-1-dev libarchive-dev
  xvfb xauth webkit2gtk-driver
  unzip python3 openssl
  # The interface's faces: the Latin one (fontconfig only asks for one of
  # several alternatives, so it may be missing) and the Simplified Chinese one.
  fonts-dejavu-core fonts-noto-cjk
  desktop-file-utils shared-mime-info xdg-utils libgtk-3-bin xdotool matchbox-window-manager
  dbus gnome-keyring libsecret-tools
  clang libclang-rt-14-dev
  # The fuzz build (scripts/fuzz.sh): clang 16 compiles libstdc++'s <expected>.
  clang-16 libclang-rt-16-dev
)
if ! command -v node >/dev/null 2>&1; then
  APT_PACKAGES+=(nodejs npm)
fi

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lockfile changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "install-deps: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi
