#!/usr/bin/env bash
# Takes Debian's binkd out of its package into <build-dir>/binkd-root, for
# the BinkP tests against a real binkd. The package is never installed
# (that would enable its system service); the tests run the binary on
# 127.0.0.1 only. Without apt-get, or offline, it says so and the tests
# that need binkd are skipped.
set -euo pipefail
build="${1:?usage: $0 <build-dir>}"
root="$build/binkd-root"
[ -x "$root/usr/sbin/binkd" ] && exit 0
command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || { echo "fetch-binkd: no apt-get/dpkg-deb; binkd tests skipped"; exit 0; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && apt-get download binkd >/dev/null 2>&1); then
  echo "fetch-binkd: apt-get download binkd failed; binkd tests skipped"
  exit 0
fi
mkdir -p "$root"
dpkg-deb -x "$work"/binkd_*.deb "$root"
echo "fetch-binkd: $("$root/usr/sbin/binkd" -v 2>&1 | head -1) in $root"
