#!/usr/bin/env bash
# `make bench`: times KELP on a large generated BBS, each run beside a
# reference measured in the same session on the same disk, and prints one
# table (seconds, reference seconds, ratio, peak resident memory).
#   U on 100,000 inbound packets   vs  cp of the same LOCAL.NET
#   B on 100,000 new records       vs  cp of the P0.NET it wrote
#   B on 1,000,000 old + 10 new    vs  B on 10 old + 10 new (one area)
#   node index, 65,535 entries     vs  the exchange sort (scaled estimate)
# Builds nothing: the Makefile builds first. Environment:
#   KELP_BENCH_REPEAT  best of N for U and for B on 100,000 records (default 1)
#   KELP_BENCH_SMALL_REPEAT  best of N for the one-area B runs (default 5)
#   KELP_BENCH_KEEP=1  keep the scratch directory
#   KELP_BENCH_ARGS    extra gen_large_bbs options for the main BBS
#   KELP_BENCH_PEAK_RSS=1  measure memory with bench/peak_rss even where
#                      /usr/bin/time exists
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
repeat="${KELP_BENCH_REPEAT:-1}"
small_repeat="${KELP_BENCH_SMALL_REPEAT:-5}"

kelp="$build/kelp"
gen="$build/gen_large_bbs"
for tool in "$kelp" "$gen" "$build/node_index_bench" "$build/peak_rss"; do
  [ -x "$tool" ] || { echo "run_benchmarks: $tool is missing (build first: make bench)" >&2; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelp-bench.XXXXXX")"
if [ "${KELP_BENCH_KEEP:-}" = 1 ]; then
  echo "scratch directory (kept): $scratch"
else
  trap 'rm -rf "$scratch"' EXIT
fi

# The stand-ins for the network programs, first on PATH; copied so that
# they are executable whatever the checkout did with their mode bits.
stubs="$scratch/bin"
mkdir -p "$stubs"
cp "$here"/bench/stubs/network1 "$here"/bench/stubs/network2 "$here"/bench/stubs/network3 "$stubs"/
chmod +x "$stubs"/*
unset KELP_ROUND KELP_BENCH_KEEP_P0

# Peak memory through GNU time, or through our own wrapper where it is
# missing; both write the same "Maximum resident set size (kbytes)" line.
if [ "${KELP_BENCH_PEAK_RSS:-}" != 1 ] && [ -x /usr/bin/time ] && /usr/bin/time -v -o /dev/null true 2>/dev/null; then
  rss_cmd=(/usr/bin/time -v -o)
  rss_tool="/usr/bin/time -v"
else
  rss_cmd=("$build/peak_rss" -o)
  rss_tool="bench/peak_rss"
fi

now_ns() { date +%s%N; }
since() { awk -v a="$1" -v b="$(now_ns)" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b <= 0) print "-"; else if (a / b < 0.1) printf "%.4f", a / b; else printf "%.2f", a / b }'; }
rss_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1"; }

# A fresh working copy of a pristine BBS, its writes flushed so that they
# do not fall into the next measurement (nothing is dropped from the cache).
restore() {  # restore <pristine> <work>
  rm -rf "$2"
  cp -a "$1" "$2"
  sync
}

# Runs KELP on a BBS from its usual working directory, console to
# /dev/null; sets T (seconds) and RSS (MB).
run_kelp() {  # run_kelp <bbs> <kelp args...>
  local bbs="$1" t0 rc=0
  shift
  sync
  t0="$(now_ns)"
  (cd "$bbs/cwd" &&
    KELP_DRIVE_C="$bbs/c" KELP_BENCH_NETDIR="$bbs/c/NET" PATH="$stubs:$PATH" \
      "${rss_cmd[@]}" "$scratch/rss.txt" "$kelp" "$@" > /dev/null) || rc=$?
  T="$(since "$t0")"
  if [ "$rc" != 0 ]; then
    echo "run_benchmarks: kelp $* on $bbs ended with status $rc" >&2
    exit 1
  fi
  RSS="$(rss_mb "$scratch/rss.txt")"
}

# cp of a file to a new file beside it, warmed by one copy first; sets T
# (best of $2 runs).
time_cp() {  # time_cp <file> <runs>
  local src="$1" dst="$1.bench-copy" t0 i t
  cp "$src" "$dst" && rm -f "$dst" && sync
  T=""
  for ((i = 0; i < $2; i++)); do
    t0="$(now_ns)"
    cp "$src" "$dst"
    t="$(since "$t0")"
    T="$(min "$T" "$t")"
    rm -f "$dst"
    sync
  done
}

fail() { echo "run_benchmarks: $*" >&2; exit 1; }
# KELP.LOG of a BBS without its CR line ends.
log_of() { tr -d '\r' < "$1/cwd/kelp.log"; }

echo "== generating (scratch $scratch)"
main="$scratch/main.pristine"
t0="$(now_ns)"
# shellcheck disable=SC2086
"$gen" "$main" ${KELP_BENCH_ARGS:-}
echo "   main BBS generated in $(since "$t0") s ($(du -sh "$main" | cut -f1))"
packets="$(awk 'BEGIN { n = 100000 } { for (i = 1; i < NF; i++) if ($i == "--packets") n = $(i + 1) } END { print n }' <<< "${KELP_BENCH_ARGS:-}")"
big="$scratch/big.pristine"
small="$scratch/small.pristine"
"$gen" "$big" --packets 0 --old-records 1000000 --new-records 10 --one-big-area
"$gen" "$small" --packets 0 --old-records 10 --new-records 10 --one-big-area
sync
work="$scratch/work"

# (a) U on LOCAL.NET, against cp of the same file.
echo "== U: kelp U C:\\TARN on $packets packets"
restore "$main" "$work"
local_size="$(stat -c %s "$work/c/NET/LOCAL.NET")"
time_cp "$work/c/NET/LOCAL.NET" 3
u_ref="$T"
# What deleting a file of LOCAL.NET's size costs on this disk (U must): not
# a target, a part of U's time that no copy pays.
rm_t=""
for ((i = 0; i < 3; i++)); do
  cp "$work/c/NET/LOCAL.NET" "$work/c/NET/LOCAL.DEL" && sync
  t0="$(now_ns)"
  rm -f "$work/c/NET/LOCAL.DEL"
  rm_t="$(min "$rm_t" "$(since "$t0")")"
  sync
done
u_t=""
u_rss=""
for ((i = 0; i < repeat; i++)); do
  if [ "$i" != 0 ]; then restore "$main" "$work"; fi
  run_kelp "$work" U 'C:\TARN'
  u_t="$(min "$u_t" "$T")"
  u_rss="$(max "$u_rss" "$RSS")"
  # The hand-off must have ended with the second run on an empty local.net.
  for f in "$work"/c/NET/*; do
    case "${f##*/}" in [lL][oO][cC][aA][lL].[nN][eE][tT]) fail "U left ${f##*/} behind" ;; esac
  done
  if [ "$(log_of "$work" | grep -c '^Mail Received:')" != 2 ]; then fail "U did not end after one second run"; fi
  if log_of "$work" | grep -q 'Hand-off stopped'; then fail "U hand-off chain did not end"; fi
done
u_line="$(log_of "$work" | grep -m1 '^Mail Received:')"
u_imported="$(awk '{ print $4 }' <<< "$u_line")"

# (b) B on the new records, against cp of the P0.NET it wrote; the bench's
# network1 moves P0.NET aside for that.
echo "== B: kelp B C:\\TARN on the new records"
b_t=""
b_rss=""
kept="$scratch/p0.kept"
for ((i = 0; i < repeat; i++)); do
  restore "$main" "$work"
  rm -f "$kept"
  export KELP_BENCH_KEEP_P0="$kept"
  run_kelp "$work" B 'C:\TARN'
  unset KELP_BENCH_KEEP_P0
  b_t="$(min "$b_t" "$T")"
  b_rss="$(max "$b_rss" "$RSS")"
  if [ ! -s "$kept" ]; then fail "B wrote no P0.NET (or network1 did not run)"; fi
done
b_sent="$(log_of "$work" | awk '/^Mail Sent:/ { print $3 }')"
p0_size="$(stat -c %s "$kept")"
cp "$kept" "$work/c/NET/P0.COPY"
time_cp "$work/c/NET/P0.COPY" 3
b_ref="$T"

# (c) B on one area of 1,000,000 old records and 10 new, against the same
# with 10 old records: the scan must not read the old records.
echo "== B: one area, 1,000,000 old + 10 new vs 10 old + 10 new (best of $small_repeat)"
big_t=""; big_rss=""; small_t=""; small_rss=""
for ((i = 0; i < small_repeat; i++)); do
  restore "$big" "$work"
  run_kelp "$work" B 'C:\TARN'
  big_t="$(min "$big_t" "$T")"
  big_rss="$(max "$big_rss" "$RSS")"
  if ! log_of "$work" | grep -q '^Mail Sent: 10$'; then fail "B on the large base did not send 10"; fi
  restore "$small" "$work"
  run_kelp "$work" B 'C:\TARN'
  small_t="$(min "$small_t" "$T")"
  small_rss="$(max "$small_rss" "$RSS")"
  if ! log_of "$work" | grep -q '^Mail Sent: 10$'; then fail "B on the small base did not send 10"; fi
done

# (d) The node index build, by its own benchmark.
echo "== node index"
"${rss_cmd[@]}" "$scratch/rss.txt" "$build/node_index_bench" > "$scratch/node_index.txt"
sed 's/^/   /' "$scratch/node_index.txt"
idx_ms="$(sed -n 's/^BuildNodeIndex, .*: \([0-9.]*\) ms$/\1/p' "$scratch/node_index.txt")"
idx_ref_ms="$(sed -n 's/^exchange sort scaled .*about \([0-9.]*\) ms$/\1/p' "$scratch/node_index.txt")"
idx_rss="$(rss_mb "$scratch/rss.txt")"
idx_t="$(awk -v m="$idx_ms" 'BEGIN { printf "%.4f", m / 1000 }')"
idx_ref="$(awk -v m="$idx_ref_ms" 'BEGIN { printf "%.3f", m / 1000 }')"

verdict() {  # verdict <ratio> <limit> <rss MB>
  awk -v r="$1" -v l="$2" -v m="$3" 'BEGIN {
    s = (l == "" || r <= l) ? "" : "time";
    if (m + 0 >= 16) s = (s == "" ? "" : s "+") "memory";
    print (s == "" ? "ok" : "MISSED (" s ")") }'
}

echo
echo "KELP benchmarks ($(nproc) cpus, scratch on $(df -P "$scratch" | awk 'NR == 2 { print $1 }'), peak memory by $rss_tool)"
printf '%-44s %10s %10s %9s %9s  %s\n' "run" "seconds" "ref s" "ratio" "RSS MB" "target"
row() { printf '%-44s %10s %10s %9s %9s  %s\n' "$@"; }
row "U, $packets packets (ref: cp LOCAL.NET)" "$u_t" "$u_ref" "$(ratio "$u_t" "$u_ref")" "$u_rss" \
  "$(verdict "$(ratio "$u_t" "$u_ref")" 2 "$u_rss") (2x, 16 MB)"
row "B, $b_sent packets sent (ref: cp P0.NET)" "$b_t" "$b_ref" "$(ratio "$b_t" "$b_ref")" "$b_rss" \
  "$(verdict "$(ratio "$b_t" "$b_ref")" 2 "$b_rss") (2x, 16 MB)"
row "B, 1M old + 10 new (ref: 10 old + 10 new)" "$big_t" "$small_t" "$(ratio "$big_t" "$small_t")" "$big_rss" \
  "$(verdict "$(ratio "$big_t" "$small_t")" 1.5 "$big_rss") (1.5x, 16 MB)"
row "B, 10 old + 10 new" "$small_t" "-" "-" "$small_rss" "$(verdict 0 "" "$small_rss") (16 MB)"
row "node index, 65535 entries (ref: exch. sort)" "$idx_t" "$idx_ref" "$(ratio "$idx_t" "$idx_ref")" "$idx_rss" "-"
echo
awk -v n="$packets" -v t="$u_t" -v b="$local_size" -v i="$u_imported" 'BEGIN {
  printf "U: %d packets, LOCAL.NET %.1f MB, %d imported: %.0f packets/s, %.1f MB/s\n", n, b / 1e6, i, n / t, b / 1e6 / t }'
awk -v n="$b_sent" -v t="$b_t" -v b="$p0_size" 'BEGIN {
  printf "B: %d packets, P0.NET %.1f MB: %.0f packets/s, %.1f MB/s\n", n, b / 1e6, n / t, b / 1e6 / t }'
awk -v r="$rm_t" -v c="$u_ref" 'BEGIN {
  printf "deleting a copy of LOCAL.NET (part of U): %.3f s, %.2fx the cp of LOCAL.NET\n", r, r / c }'
echo "runs: U and B best of $repeat, one-area B best of $small_repeat, cp best of 3 after one warm-up copy"
