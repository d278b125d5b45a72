#!/usr/bin/env bash
# Builds a card image with the real tools: the tree under FILES is copied onto a fresh volume, then
# the paths listed in DELETE (one a line, relative to FILES) are deleted through the file system.
#   make-card.sh fat32|exfat|ntfs FILES DELETE IMAGE
# Exit 77 when a tool, root, loop devices or FUSE are missing.
set -euo pipefail
fs=$1 files=$(realpath "$2") delete=$(realpath "$3") img=$(realpath -m "$4")
export LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1
need() { for tool in "$@"; do command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 77; }; done; }
rm -f "$img"
case $fs in
fat32)
  need mkfs.fat mcopy mmd mdel
  # FAT32 wants 65525 clusters at least: 34 MB in sectors of one cluster each.
  mkfs.fat --invariant -F 32 -s 1 -C "$img" 34000 >/dev/null
  (cd "$files" && find . -mindepth 1 -type d | sort | while read -r d; do mmd -i "$img" "::/${d#./}"; done)
  (cd "$files" && find . -type f | sort | while read -r f; do mcopy -i "$img" "$f" "::/${f#./}"; done)
  while read -r p; do [ -n "$p" ] && mdel -i "$img" "::/$p"; done < "$delete"
  ;;
exfat|ntfs)
  [ -e /dev/fuse ] || { echo "needs FUSE" >&2; exit 77; }
  truncate -s 32M "$img"
  mnt=$(mktemp -d)
  loop=""
  cleanup() {
    fusermount -u "$mnt" 2>/dev/null || true
    [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
    rmdir "$mnt" 2>/dev/null || true
  }
  trap cleanup EXIT
  if [ "$fs" = exfat ]; then
    need mkfs.exfat mount.exfat-fuse losetup fusermount
    [ -w /dev/loop-control ] || { echo "needs root and loop devices" >&2; exit 77; }
    mkfs.exfat -c 4K -L CARD "$img" >/dev/null
    loop=$(losetup -f --show "$img")
    mount.exfat-fuse "$loop" "$mnt" >/dev/null 2>&1
  else
    need mkntfs ntfs-3g fusermount
    mkntfs -F -Q -T -q -c 4096 -L CARD "$img" >/dev/null 2>&1
    ntfs-3g "$img" "$mnt"
  fi
  cp -r "$files/." "$mnt/"
  while read -r p; do [ -n "$p" ] && rm "$mnt/$p"; done < "$delete"
  sync
  fusermount -u "$mnt"
  # The daemon writes its last metadata after the unmount returns: wait until it has gone.
  for _ in $(seq 100); do pgrep -f -- "$mnt" >/dev/null || break; sleep 0.1; done
  ;;
*) echo "unknown file system: $fs" >&2; exit 2 ;;
esac
