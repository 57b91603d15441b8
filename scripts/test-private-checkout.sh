#!/bin/sh
# The tests that run something as another user, from a fresh clone in a folder
# that others cannot enter (0700, as a Debian home folder or mktemp -d is), so
# that none of them relies on a world-readable checkout.
#   scripts/test-private-checkout.sh [CTEST_JOBS]
set -eu
jobs=${1:-4}
source=$(cd "$(dirname "$0")/.." && pwd)
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
chmod 700 "$private"
git clone --quiet --no-hardlinks "$source" "$private/checkout"
cd "$private/checkout"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
ctest --test-dir build --output-on-failure -j"$jobs" -L other-user
