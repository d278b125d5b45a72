#!/usr/bin/env bash
# Installs every build and test dependency with apt-get. Idempotent: a run with
# everything present only asks dpkg and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-regex-dev libtinyxml2-dev libcli11-dev nlohmann-json3-dev
  qt6-base-dev qt6-image-formats-plugins qt6-svg-dev xvfb xauth desktop-file-utils appstream fonts-dejavu-core fonts-wqy-microhei libxml2-utils qt6-translations-l10n
  clang libclang-rt-14-dev
  dosfstools mtools ntfs-3g exfatprogs exfat-fuse fdisk gdisk faketime attr sleuthkit
  xz-utils zstd zlib1g-dev libjpeg62-turbo-dev
  libraw-dev libheif-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  fuse3 libfuse3-dev gddrescue
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
