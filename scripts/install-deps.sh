#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev libpng-dev libtiff-dev libjpeg62-turbo-dev liblcms2-dev libexif-dev
  g++-mingw-w64-x86-64-posix wine64
  clang libclang-rt-14-dev valgrind
  cups cups-filters ghostscript libcups2-dev libcupsimage2-dev
  dpkg-dev file lintian groff-base man-db binutils-mingw-w64-x86-64
  llvm lld unzip
  libpappl-dev cups-ipp-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
