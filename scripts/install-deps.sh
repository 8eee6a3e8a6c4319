#!/usr/bin/env bash
# Installs the Debian packages and npm modules that the build and the tests need.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libasio-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libbrotli-dev brotli libssh-dev libargon2-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  # test peers and the window under test
  socat openssh-server putty-tools tmux screen xvfb xauth openbox dbus dbus-x11
  gnome-keyring webkit2gtk-driver procps psmisc iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq </dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "install-deps: installing nodejs and npm"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends nodejs npm </dev/null
fi

# Front-end and end-to-end test modules, pinned by their lock files.
for dir in web tests/e2e; do
  if [ -f "$dir/package.json" ]; then
    stamp="$dir/node_modules/.install-stamp"
    if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ] || [ "$dir/package.json" -nt "$stamp" ]; then
      echo "install-deps: npm install in $dir"
      if [ -f "$dir/package-lock.json" ]; then (cd "$dir" && npm ci --no-audit --no-fund </dev/null)
      else (cd "$dir" && npm install --no-audit --no-fund </dev/null); fi
      touch "$stamp"
    fi
  fi
done
