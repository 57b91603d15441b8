#!/bin/sh
# Installs the Debian packages that building, running and testing Tidewick
# need, and only those that are missing. Does nothing when all are there.
set -eu

packages="
  cmake make g++ clang libclang-rt-14-dev pkg-config
  qt6-base-dev libqt6dbus6 libqt6test6 libgl-dev qt6-wayland
  libsqlite3-dev sqlite3
  libsdl2-dev libmount-dev libblkid-dev
  libext2fs-dev nlohmann-json3-dev
  e2fsprogs btrfs-progs xfsprogs dosfstools smartmontools systemd polkitd
  systemd-container mmdebstrap
  dbus-daemon python3-dbusmock python3-dbus python3-gi
  xvfb xauth x11-utils xdotool imagemagick
  xdg-utils fonts-dejavu-core desktop-file-utils man-db dpkg-dev util-linux procps
  hyperfine time lintian strace
"

missing=""
for package in $packages; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
