#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing: as root through apt-get, otherwise it names them and fails.
# (kelptool's CLI11 and nlohmann-json, libcrypto for BinkP's CRAM-MD5,
# mandoc for the pages' lint.)
# `tools/deps.sh fuzz` adds what the fuzz targets need, `package` what
# the Debian package and its check need (dpkg-dev, lintian).
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v gzip >/dev/null || need+=(gzip)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/openssl/hmac.h ] || need+=(libssl-dev)
command -v mandoc >/dev/null || need+=(mandoc)
command -v man >/dev/null || need+=(man-db)
for extra in "$@"; do
  case "$extra" in
    fuzz)
      command -v clang++ >/dev/null || need+=(clang)
      ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
      ;;
    package)
      command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
      command -v lintian >/dev/null || need+=(lintian)
      ;;
    *) echo "tools/deps.sh: unknown extra $extra (fuzz, package)" >&2; exit 2 ;;
  esac
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "missing packages: ${need[*]}" >&2
  echo "install them with: sudo apt-get install ${need[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${need[@]}"
