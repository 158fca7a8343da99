#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the benchmarks need.
# Works as root or through sudo, with no standard input (CI=true).
set -euo pipefail

packages=(
  build-essential cmake ninja-build mold pkg-config git python3 ca-certificates
  libsqlite3-dev libcurl4-openssl-dev libxml2-dev nlohmann-json3-dev libyaml-cpp-dev
  libcli11-dev libpcre2-dev libicu-dev libmodest-dev libpoppler-cpp-dev libsodium-dev
  libcpp-httplib-dev libboost-dev libssl-dev libbrotli-dev zlib1g-dev libfmt-dev libhowardhinnant-date-dev
  libpsl-dev publicsuffix
  libexpected-dev libimgui-dev libglfw3-dev libgl-dev libstb-dev fonts-dejavu-core fonts-droid-fallback
  fonts-noto-core fonts-symbola fonts-nanum
  libgtest-dev libgmock-dev libbenchmark-dev libyara-dev time
  python3-feedparser python3-requests python3-lxml
  xvfb xauth libx11-dev libxau-dev libxext-dev libxtst-dev libxdamage-dev sqlite3 strace
  clang-format clang-tidy clang libclang-rt-14-dev
)

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null 2>&1; then
  sudo_cmd=(sudo -n)
else
  echo "setup-deps: run as root or install sudo" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
