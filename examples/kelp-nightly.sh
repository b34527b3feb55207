#!/bin/sh
# The nightly job of one BBS, for cron: bundle, then unbundle, the second
# whatever the first ended with (a busy BBS or a network program missing
# for B must not keep the night's inbound mail waiting).
#
# Copy it (say to /usr/local/bin/kelp-nightly), set the five values below
# or give them in the environment, and call it from cron:
#
#   0 3 * * * /usr/local/bin/kelp-nightly
#
# Its exit status is U's when that is not 0, B's otherwise (0 done, 1 fatal,
# 3 work left undone, 75 busy: see kelp(1)).

# The host directory of DOS drive C:, as kelp's KELP_DRIVE_C.
: "${KELP_DRIVE_C:=/srv/dos}"
# The TARN directory, as kelp's command line takes it.
[ -n "${KELP_TARN:-}" ] || KELP_TARN='C:\TARN'
# Where the run starts: KELP.LOG, deadmail and a network directory
# without a drive go there.
: "${KELP_WORKDIR:=/srv/dos/TARN}"
# The network programs network1, network2, network3 and NETWORK.
: "${KELP_NETPROGS:=/srv/dos/NET/bin}"
# Where kelp itself is (the package puts it in /usr/bin).
: "${KELP_BINDIR:=/usr/bin}"

export KELP_DRIVE_C
PATH="$KELP_NETPROGS:$KELP_BINDIR:/usr/local/bin:/usr/bin:/bin"
export PATH
cd "$KELP_WORKDIR" || exit 1

kelp B "$KELP_TARN"
bundled=$?
kelp U "$KELP_TARN"
unbundled=$?
[ "$unbundled" -ne 0 ] && exit "$unbundled"
exit "$bundled"
