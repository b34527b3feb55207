#!/usr/bin/env bash
# `make bench`: times KELP on generated BBSes, each run beside a reference
# measured in the same session on the same disk, and prints one table
# (seconds, reference seconds, ratio, peak resident memory, target).
#   U on 100,000 inbound packets   vs  bench/io_floor on the same LOCAL.NET
#                                      (and, for scale, cp of it)
#   B on 100,000 new records       vs  cp of the P0.NET it wrote
#   U and B on a 500-packet night  vs  the same runs of $KELP_BENCH_REF
#   B on 1,000,000 old + 10 new    vs  B on 10 old + 10 new (one area)
#   U on 65,536 pre-posts, one per subtype, and on one post to each of
#     65,535 areas: a file or three per area, against a fixed 2 s
#   U, B, kelptool config and doctor on 65,535 areas each tagged in
#     KELPTAGS.NET (KELP_WWIV5=1) vs  the same BBS untagged: U whole and
#                                      what the tags add to each under 1 s
#   node index, 65,535 entries     vs  the exchange sort (scaled estimate)
#   U on one 600 MB post, and on one 200 MB new post of nothing but WWIV's
#     hidden lines (KELP_WWIV5=1)  vs  cp of LOCAL.NET (memory: 16 MB)
#   kelptool pkt show (text and --json) of that 600 MB post, and base dump
#     --bodies of the record U made of it  (memory: 32 MB)
# Builds nothing: the Makefile builds first. Environment:
#   KELP_BENCH_REF     another kelp binary for the night's runs, run with
#                      KELP_THREADS=1 (unset: those rows are skipped)
#   KELP_BENCH_REPEAT  best of N for U and for B on 100,000 records (default 3,
#                      as for io_floor and cp, which they are measured against)
#   KELP_BENCH_SMALL_REPEAT  best of N for the one-area B runs and for the
#                      night's runs of each binary (default 5)
#   KELP_BENCH_EACH_REPEAT  best of N for the one-packet-per-area runs and
#                      the tagged ones (default 3; a run over 5x its target
#                      is not repeated)
#   KELP_BENCH_EACH_LIMIT  seconds after which such a run is stopped and
#                      reported as over the limit (default 30; 0: no limit)
#   KELP_BENCH_KEEP=1  keep the scratch directory
#   KELP_BENCH_ARGS    extra gen_large_bbs options for the main BBS
#   KELP_BENCH_PEAK_RSS=1  measure memory with bench/peak_rss even where
#                      /usr/bin/time exists
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
repeat="${KELP_BENCH_REPEAT:-3}"
small_repeat="${KELP_BENCH_SMALL_REPEAT:-5}"
each_repeat="${KELP_BENCH_EACH_REPEAT:-3}"
each_limit="${KELP_BENCH_EACH_LIMIT:-30}"
ref_kelp="${KELP_BENCH_REF:-}"
# Without timeout(1) the one-packet-per-area runs go on to their end.
if ! command -v timeout > /dev/null; then each_limit=0; fi

kelp="$build/kelp"
gen="$build/gen_large_bbs"
floor_tool="$build/io_floor"
kelptool="$build/kelptool"
for tool in "$kelp" "$kelptool" "$gen" "$floor_tool" "$build/node_index_bench" "$build/peak_rss"; do
  [ -x "$tool" ] || { echo "run_benchmarks: $tool is missing (build first: make bench)" >&2; exit 1; }
done
if [ -n "$ref_kelp" ]; then
  [ -x "$ref_kelp" ] || { echo "run_benchmarks: KELP_BENCH_REF=$ref_kelp is not an executable" >&2; exit 1; }
  ref_kelp="$(cd "$(dirname "$ref_kelp")" && pwd)/$(basename "$ref_kelp")"
fi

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
# /dev/null; sets T (seconds) and RSS (MB). The binary is $kelp, or
# $run_with when set (the reference, alone on one thread). With $run_limit
# set (seconds), a run still going then is stopped and OVER is set to 1.
run_with=""
run_limit=""
run_kelp() {  # run_kelp <bbs> <kelp args...>
  local bbs="$1" t0 rc=0 bin="${run_with:-$kelp}"
  local -a env_cmd=(env) limit_cmd=()
  shift
  if [ -n "$run_with" ]; then env_cmd=(env KELP_THREADS=1); fi
  if [ -n "$run_limit" ] && [ "$run_limit" != 0 ]; then limit_cmd=(timeout -k 5 "$run_limit"); fi
  OVER=0
  sync
  t0="$(now_ns)"
  (cd "$bbs/cwd" &&
    KELP_DRIVE_C="$bbs/c" KELP_BENCH_NETDIR="$bbs/c/NET" PATH="$stubs:$PATH" \
      "${rss_cmd[@]}" "$scratch/rss.txt" "${limit_cmd[@]}" "${env_cmd[@]}" "$bin" "$@" > /dev/null) || rc=$?
  T="$(since "$t0")"
  if [ "${#limit_cmd[@]}" != 0 ] && { [ "$rc" = 124 ] || [ "$rc" = 137 ]; }; then
    OVER=1
  elif [ "$rc" != 0 ]; then
    echo "run_benchmarks: $bin $* on $bbs ended with status $rc" >&2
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

# What every U must have done: LOCAL.NET gone, `runs` runs logged (2 when
# packets were passed on: the hand-off must end with the second run, on
# the empty local.net; 1 when none were), and `imported` packets imported
# (the fourth word of the first Mail Received line) when given.
check_u() {  # check_u <bbs> <runs> [imported]
  local f got
  for f in "$1"/c/NET/*; do
    case "${f##*/}" in [lL][oO][cC][aA][lL].[nN][eE][tT]) fail "U left ${f##*/} behind" ;; esac
  done
  got="$(log_of "$1" | grep -c '^Mail Received:' || true)"
  [ "$got" = "$2" ] || fail "U logged $got runs, not $2"
  if log_of "$1" | grep -q 'Hand-off stopped'; then fail "U hand-off chain did not end"; fi
  if [ -n "${3:-}" ]; then
    got="$(log_of "$1" | awk '/^Mail Received:/ { print $4; exit }')"
    [ "$got" = "$3" ] || fail "U imported $got packets, not $3"
  fi
}

echo "== generating (scratch $scratch)"
main="$scratch/main.pristine"
t0="$(now_ns)"
# shellcheck disable=SC2086
"$gen" "$main" ${KELP_BENCH_ARGS:-}
echo "   main BBS generated in $(since "$t0") s ($(du -sh "$main" | cut -f1))"
gen_arg() {  # gen_arg <option> <default>: its value in KELP_BENCH_ARGS
  awk -v o="$1" -v n="$2" '{ for (i = 1; i < NF; i++) if ($i == o) n = $(i + 1) } END { print n }' <<< "${KELP_BENCH_ARGS:-}"
}
packets="$(gen_arg --packets 100000)"
areas="$(gen_arg --areas 200)"
big="$scratch/big.pristine"
small="$scratch/small.pristine"
night="$scratch/night.pristine"
prepost_each="$scratch/prepost-each.pristine"
post_each="$scratch/post-each.pristine"
tags_each="$scratch/tags-each.pristine"
untagged="$scratch/untagged.pristine"
"$gen" "$big" --packets 0 --old-records 1000000 --new-records 10 --one-big-area
"$gen" "$small" --packets 0 --old-records 10 --new-records 10 --one-big-area
"$gen" "$night" --night
"$gen" "$prepost_each" --prepost-each
"$gen" "$post_each" --post-each
"$gen" "$tags_each" --tags-each
"$gen" "$untagged" --tags-each --no-tags
huge_post="$scratch/huge-post.pristine"
hidden_post="$scratch/hidden-post.pristine"
"$gen" "$huge_post" --huge-post 600
"$gen" "$hidden_post" --hidden-post 200
sync
work="$scratch/work"

# (a) U on LOCAL.NET, against the I/O floor on the same file, and cp of it.
echo "== U: kelp U C:\\TARN on $packets packets, io_floor, cp"
restore "$main" "$work"
local_size="$(stat -c %s "$work/c/NET/LOCAL.NET")"
time_cp "$work/c/NET/LOCAL.NET" 3
u_cp="$T"
# The floor's appends hold every text byte of LOCAL.NET: all of it but the
# 24-byte headers (the generated packets carry no node lists).
floor_t=""
for ((i = 0; i < 3; i++)); do
  restore "$main" "$work"
  mkdir "$work/floor"
  sync
  t0="$(now_ns)"
  "$floor_tool" "$work/c/NET/LOCAL.NET" "$work/floor" "$areas"
  floor_t="$(min "$floor_t" "$(since "$t0")")"
  [ ! -e "$work/c/NET/LOCAL.NET" ] || fail "io_floor left LOCAL.NET behind"
  floor_bytes="$(cat "$work"/floor/* | wc -c)"
  [ "$floor_bytes" = "$((local_size - 24 * packets))" ] ||
    fail "io_floor wrote $floor_bytes bytes, not the $((local_size - 24 * packets)) text bytes of LOCAL.NET"
done
restore "$main" "$work"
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
  check_u "$work" 2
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

# (d) The night: U on 500 packets and B on a few hundred new records, each
# against the reference binary, their runs taking turns; the spread of the
# runs (second best over best, the worse of the two binaries) is the noise.
night_packets=500
night_rows=0
if [ -n "$ref_kelp" ]; then
  night_rows=1
  echo "== the night: U on $night_packets packets, B on its new records, vs $ref_kelp (best of $small_repeat)"
  best_two() { printf '%s\n' "$@" | sort -g | head -2 | tr '\n' ' '; }
  for cmd in U B; do
    mine=()
    theirs=()
    n_rss=""
    for ((i = 0; i < small_repeat; i++)); do
      for who in mine theirs; do
        restore "$night" "$work"
        if [ "$who" = theirs ]; then run_with="$ref_kelp"; fi
        run_kelp "$work" "$cmd" 'C:\TARN'
        run_with=""
        if [ "$cmd" = U ]; then
          check_u "$work" 1 "$night_packets"
        else
          sent="$(log_of "$work" | awk '/^Mail Sent:/ { print $3 }')"
          [ "${sent:-0}" -gt 0 ] || fail "B on the night ($who) sent nothing"
          if [ "$who" = mine ]; then night_sent="$sent"; else night_ref_sent="$sent"; fi
        fi
        if [ "$who" = mine ]; then mine+=("$T"); n_rss="$(max "$n_rss" "$RSS")"; else theirs+=("$T"); fi
      done
    done
    read -r m1 m2 <<< "$(best_two "${mine[@]}")"
    read -r r1 r2 <<< "$(best_two "${theirs[@]}")"
    noise="$(awk -v a="$m1" -v b="$m2" -v c="$r1" -v d="$r2" 'BEGIN {
      x = (a > 0 && b != "") ? b / a - 1 : 0; y = (c > 0 && d != "") ? d / c - 1 : 0
      printf "%.2f", (x > y ? x : y) }')"
    printf -v "night_${cmd}_t" %s "$m1"
    printf -v "night_${cmd}_ref" %s "$r1"
    printf -v "night_${cmd}_noise" %s "$noise"
    printf -v "night_${cmd}_rss" %s "$n_rss"
  done
  # Both must have bundled the same night, or the ratio compares two jobs.
  [ "$night_sent" = "$night_ref_sent" ] || fail "B on the night sent $night_sent, the reference $night_ref_sent"
fi

# (e) One packet for each of tens of thousands of areas: U opens or creates
# a base per area, and for pre-posts reads a list file per area. Against a
# fixed 2 s; a run past $each_limit s is stopped.
each_case() {  # each_case <pristine> <packets>: sets EACH_T, EACH_RSS, EACH_OVER
  local i
  EACH_T=""; EACH_RSS=""; EACH_OVER=0
  for ((i = 0; i < each_repeat; i++)); do
    restore "$1" "$work"
    run_limit="$each_limit"
    run_kelp "$work" U 'C:\TARN'
    run_limit=""
    if [ "$OVER" = 1 ]; then EACH_OVER=1; EACH_T="$T"; EACH_RSS="$RSS"; return; fi
    check_u "$work" 1 "$2"
    EACH_T="$(min "$EACH_T" "$T")"
    EACH_RSS="$(max "$EACH_RSS" "$RSS")"
    # Noise cannot bring a run this far over its target under it.
    if awk -v t="$T" 'BEGIN { exit !(t > 10) }'; then return; fi
  done
}
echo "== U: 65,536 pre-posts, one per subtype (limit ${each_limit} s, best of $each_repeat)"
each_case "$prepost_each" 65536
pre_t="$EACH_T"; pre_rss="$EACH_RSS"; pre_over="$EACH_OVER"
echo "== U: 65,535 areas, one post each (limit ${each_limit} s, best of $each_repeat)"
each_case "$post_each" 65535
post_t="$EACH_T"; post_rss="$EACH_RSS"; post_over="$EACH_OVER"

# (h) 65,535 areas, each with a tag of its own in KELPTAGS.NET: what U, B
# and kelptool read at start-up. Against the same BBS untagged (its lists
# named by subtype), in the same mode and with the same work besides, so
# that the difference is what the tags cost: under 1 s for each, and U on
# its empty LOCAL.NET under 1 s whole. B creates the 131,070 missing base
# files of both, kelptool looks at each area's files: their own cost.
run_tool() {  # run_tool <bbs> <kelptool args...>: sets T; doctor's findings may end it with 1 or 2
  local bbs="$1" t0 rc=0
  shift
  sync
  t0="$(now_ns)"
  (cd "$bbs/cwd" && KELP_DRIVE_C="$bbs/c" "$build/kelptool" "$@" > /dev/null) || rc=$?
  T="$(since "$t0")"
  [ "$rc" -le 2 ] || fail "kelptool $* on $bbs ended with status $rc"
}
tags_case() {  # tags_case <U|B|config|doctor>: sets TAGS_T (tagged), TAGS_REF (untagged), TAGS_RSS
  local i which
  TAGS_T=""; TAGS_REF=""; TAGS_RSS=""
  for ((i = 0; i < each_repeat; i++)); do
    for which in "$tags_each" "$untagged"; do
      restore "$which" "$work"
      case "$1" in
        U | B)
          run_kelp "$work" "$1" 'C:\TARN'
          if [ "$1" = U ]; then check_u "$work" 1 0; fi
          ;;
        *) run_tool "$work" "$1" 'C:\TARN' ;;
      esac
      if [ "$which" = "$tags_each" ]; then
        TAGS_T="$(min "$TAGS_T" "$T")"
        if [ "$1" = U ] || [ "$1" = B ]; then TAGS_RSS="$(max "$TAGS_RSS" "$RSS")"; fi
      else
        TAGS_REF="$(min "$TAGS_REF" "$T")"
      fi
    done
  done
}
echo "== U, B, kelptool config and doctor, KELP_WWIV5=1: 65,535 tagged areas vs untagged (best of $each_repeat)"
export KELP_WWIV5=1
tags_case U; tags_u_t="$TAGS_T"; tags_u_ref="$TAGS_REF"; tags_u_rss="$TAGS_RSS"
tags_case B; tags_b_t="$TAGS_T"; tags_b_ref="$TAGS_REF"; tags_b_rss="$TAGS_RSS"
tags_case config; tags_c_t="$TAGS_T"; tags_c_ref="$TAGS_REF"
tags_case doctor; tags_d_t="$TAGS_T"; tags_d_ref="$TAGS_REF"
unset KELP_WWIV5

# (g) One huge post: its body is copied as it stands, whatever its size,
# also when WWIV's hidden lines are cut out of it (at most 4096 of them,
# the rest kept).
huge_case() {  # huge_case <pristine>: sets HUGE_T, HUGE_CP, HUGE_RSS
  local i
  HUGE_T=""; HUGE_RSS=""
  restore "$1" "$work"
  time_cp "$work/c/NET/LOCAL.NET" 3
  HUGE_CP="$T"
  for ((i = 0; i < repeat; i++)); do
    restore "$1" "$work"
    run_kelp "$work" U 'C:\TARN'
    check_u "$work" 1 1
    HUGE_T="$(min "$HUGE_T" "$T")"
    HUGE_RSS="$(max "$HUGE_RSS" "$RSS")"
  done
}
echo "== U: one 600 MB post (best of $repeat)"
huge_case "$huge_post"
huge_t="$HUGE_T"; huge_cp="$HUGE_CP"; huge_rss="$HUGE_RSS"
# (h) kelptool on the same post: its text, and the body U made of it, go
# out as they are read. $work holds the BBS of the last U run above.
run_tool() {  # run_tool <bbs> <kelptool args...>: sets T and RSS
  local bbs="$1" t0
  shift
  sync
  t0="$(now_ns)"
  (cd "$bbs/cwd" && KELP_DRIVE_C="$bbs/c" "${rss_cmd[@]}" "$scratch/rss.txt" "$kelptool" "$@" > /dev/null) ||
    fail "kelptool $* on $bbs ended with status $?"
  T="$(since "$t0")"
  RSS="$(rss_mb "$scratch/rss.txt")"
}
echo "== kelptool: pkt show and base dump --bodies of the 600 MB post"
run_tool "$work" pkt show 1 "$huge_post/c/NET/LOCAL.NET"
show_t="$T"; show_rss="$RSS"
run_tool "$work" --json pkt show 1 "$huge_post/c/NET/LOCAL.NET"
show_json_t="$T"; show_json_rss="$RSS"
run_tool "$work" base dump 2 'C:\TARN' --bodies
dump_t="$T"; dump_rss="$RSS"

echo "== U, KELP_WWIV5=1: one 200 MB new post of hidden lines (best of $repeat)"
KELP_WWIV5=1 huge_case "$hidden_post"
hidden_t="$HUGE_T"; hidden_cp="$HUGE_CP"; hidden_rss="$HUGE_RSS"

# (f) The node index build, by its own benchmark.
echo "== node index"
"${rss_cmd[@]}" "$scratch/rss.txt" "$build/node_index_bench" > "$scratch/node_index.txt"
sed 's/^/   /' "$scratch/node_index.txt"
idx_ms="$(sed -n 's/^BuildNodeIndex, .*: \([0-9.]*\) ms$/\1/p' "$scratch/node_index.txt")"
idx_ref_ms="$(sed -n 's/^exchange sort scaled .*about \([0-9.]*\) ms$/\1/p' "$scratch/node_index.txt")"
idx_rss="$(rss_mb "$scratch/rss.txt")"
idx_t="$(awk -v m="$idx_ms" 'BEGIN { printf "%.4f", m / 1000 }')"
idx_ref="$(awk -v m="$idx_ref_ms" 'BEGIN { printf "%.3f", m / 1000 }')"

verdict() {  # verdict <ratio> <limit> <rss MB, or "" for no memory target> [MB target, default 16]
  awk -v r="$1" -v l="$2" -v m="$3" -v t="${4:-16}" 'BEGIN {
    s = (l == "" || r <= l) ? "" : "time";
    if (m != "" && m + 0 >= t) s = (s == "" ? "" : s "+") "memory";
    print (s == "" ? "ok" : "MISSED (" s ")") }'
}
# No slower than the reference: ok at or below 1.0, "within noise" up to
# 1 + the measured spread, missed above.
night_verdict() {  # night_verdict <ratio> <noise>
  awk -v r="$1" -v n="$2" 'BEGIN {
    if (r <= 1.0) print "ok"; else if (r <= 1.0 + n) print "ok within noise"; else print "MISSED (time)" }'
}
each_row() {  # each_row <label> <seconds> <rss> <over>
  if [ "$4" = 1 ]; then
    row "$1" "> $each_limit" "-" "-" "$3" "MISSED (time, stopped at $each_limit s) (< 2 s)"
  else
    row "$1" "$2" "-" "-" "$3" "$(verdict "$2" 2 "$3") (< 2 s, 16 MB)"
  fi
}

echo
echo "KELP benchmarks ($(nproc) cpus, scratch on $(df -P "$scratch" | awk 'NR == 2 { print $1 }'), peak memory by $rss_tool)"
printf '%-46s %10s %10s %9s %9s  %s\n' "run" "seconds" "ref s" "ratio" "RSS MB" "target"
row() { printf '%-46s %10s %10s %9s %9s  %s\n' "$@"; }
row "U, $packets packets (ref: io_floor)" "$u_t" "$floor_t" "$(ratio "$u_t" "$floor_t")" "$u_rss" \
  "$(verdict "$(ratio "$u_t" "$floor_t")" 1.25 "$u_rss") (1.25x, 16 MB)"
row "U, $packets packets (ref: cp LOCAL.NET)" "$u_t" "$u_cp" "$(ratio "$u_t" "$u_cp")" "$u_rss" "- (for scale)"
row "io_floor, $packets packets (ref: cp LOCAL.NET)" "$floor_t" "$u_cp" "$(ratio "$floor_t" "$u_cp")" "-" "- (for scale)"
row "B, $b_sent packets sent (ref: cp P0.NET)" "$b_t" "$b_ref" "$(ratio "$b_t" "$b_ref")" "$b_rss" \
  "$(verdict "$(ratio "$b_t" "$b_ref")" 1.3 "$b_rss") (1.3x, 16 MB)"
if [ "$night_rows" = 1 ]; then
  row "U, night of $night_packets packets (ref: KELP_BENCH_REF)" "$night_U_t" "$night_U_ref" \
    "$(ratio "$night_U_t" "$night_U_ref")" "$night_U_rss" \
    "$(night_verdict "$(ratio "$night_U_t" "$night_U_ref")" "$night_U_noise") (<= 1.0, noise $night_U_noise)"
  row "B, night, $night_sent sent (ref: KELP_BENCH_REF)" "$night_B_t" "$night_B_ref" \
    "$(ratio "$night_B_t" "$night_B_ref")" "$night_B_rss" \
    "$(night_verdict "$(ratio "$night_B_t" "$night_B_ref")" "$night_B_noise") (<= 1.0, noise $night_B_noise)"
else
  row "U and B, night of $night_packets packets" "-" "-" "-" "-" "skipped: KELP_BENCH_REF is not set (<= 1.0)"
fi
row "B, 1M old + 10 new (ref: 10 old + 10 new)" "$big_t" "$small_t" "$(ratio "$big_t" "$small_t")" "$big_rss" \
  "$(verdict "$(ratio "$big_t" "$small_t")" 1.5 "$big_rss") (1.5x, 16 MB)"
row "B, 10 old + 10 new" "$small_t" "-" "-" "$small_rss" "$(verdict 0 "" "$small_rss") (16 MB)"
each_row "U, 65536 pre-posts, one per subtype" "$pre_t" "$pre_rss" "$pre_over"
each_row "U, 65535 areas, one post each" "$post_t" "$post_rss" "$post_over"
row "U, one 600 MB post (ref: cp LOCAL.NET)" "$huge_t" "$huge_cp" "$(ratio "$huge_t" "$huge_cp")" "$huge_rss" \
  "$(verdict 0 "" "$huge_rss") (16 MB)"
row "U, 200 MB of hidden lines (ref: cp LOCAL.NET)" "$hidden_t" "$hidden_cp" "$(ratio "$hidden_t" "$hidden_cp")" \
  "$hidden_rss" "$(verdict 0 "" "$hidden_rss") (16 MB)"
row "kelptool pkt show, the 600 MB post" "$show_t" "-" "-" "$show_rss" "$(verdict 0 "" "$show_rss" 32) (32 MB)"
row "kelptool --json pkt show, the 600 MB post" "$show_json_t" "-" "-" "$show_json_rss" \
  "$(verdict 0 "" "$show_json_rss" 32) (32 MB)"
row "kelptool base dump --bodies, its record" "$dump_t" "-" "-" "$dump_rss" "$(verdict 0 "" "$dump_rss" 32) (32 MB)"
# What the tags add, against a fixed 1 s.
tags_row() {  # tags_row <label> <seconds> <ref seconds> <rss>
  local added
  added="$(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.3f", a - b }')"
  row "$1" "$2" "$3" "$(ratio "$2" "$3")" "$4" "$(verdict "$added" 1 "") (tags add $added s, < 1 s)"
}
row "U, 65535 tagged areas (ref: untagged)" "$tags_u_t" "$tags_u_ref" "$(ratio "$tags_u_t" "$tags_u_ref")" \
  "$tags_u_rss" "$(verdict "$tags_u_t" 1 "") (< 1 s)"
tags_row "B, 65535 tagged areas (ref: untagged)" "$tags_b_t" "$tags_b_ref" "$tags_b_rss"
tags_row "kelptool config, 65535 tagged (ref: untagged)" "$tags_c_t" "$tags_c_ref" "-"
tags_row "kelptool doctor, 65535 tagged (ref: untagged)" "$tags_d_t" "$tags_d_ref" "-"
row "node index, 65535 entries (ref: exch. sort)" "$idx_t" "$idx_ref" "$(ratio "$idx_t" "$idx_ref")" "$idx_rss" "-"
echo
awk -v n="$packets" -v t="$u_t" -v b="$local_size" -v i="$u_imported" 'BEGIN {
  printf "U: %d packets, LOCAL.NET %.1f MB, %d imported: %.0f packets/s, %.1f MB/s\n", n, b / 1e6, i, n / t, b / 1e6 / t }'
awk -v n="$b_sent" -v t="$b_t" -v b="$p0_size" 'BEGIN {
  printf "B: %d packets, P0.NET %.1f MB: %.0f packets/s, %.1f MB/s\n", n, b / 1e6, n / t, b / 1e6 / t }'
awk -v r="$rm_t" -v c="$u_cp" 'BEGIN {
  printf "deleting a copy of LOCAL.NET (part of U): %.3f s, %.2fx the cp of LOCAL.NET\n", r, r / c }'
if [ "$night_rows" = 1 ]; then
  echo "night: the other binary is $ref_kelp, run with KELP_THREADS=1; noise: second best over best, the worse binary"
fi
echo "runs: U and B best of $repeat, one-area B and the night best of $small_repeat, io_floor and cp best of 3" \
  "(cp after one warm-up copy), one packet per area best of $each_repeat"
