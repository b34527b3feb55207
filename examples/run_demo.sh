#!/usr/bin/env bash
# `make demo`: builds the demo BBS in a scratch copy (./demo), puts stand-ins
# for the network programs on PATH and runs the nightly job on it: bundle,
# then unbundle.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
demo="$here/demo"
rm -rf "$demo"
mkdir -p "$demo"
"$build/kelp_demo_bbs" "$demo"

export KELP_DRIVE_C="$demo/c"
export KELP_DEMO_NETDIR="$demo/c/NET"
export PATH="$here/examples/netprogs:$build:$PATH"
cd "$demo/cwd"

echo "== kelp B C:\\TARN"
"$build/kelp" B 'C:\TARN'
echo "== kelp U C:\\TARN"
"$build/kelp" U 'C:\TARN'
echo "== KELP.LOG"
cat kelp.log 2>/dev/null || echo "(no log lines)"
echo "== network programs run"
cat "$demo/netprogs.log" 2>/dev/null || echo "(none)"
