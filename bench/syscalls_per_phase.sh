#!/bin/bash
# Counts the system calls of every phase of workload 1, the reference's
# bench_dbf beside ours, from one traced run of each (strace -f). Both
# programs write a phase's line as the phase ends, so the calls between two
# such writes are the later phase's (strings are traced long enough to
# show the whole line). The count does not depend on the
# machine, as times do.
# usage (from the project's root, after a Release build in BUILD):
#   bench/syscalls_per_phase.sh [N=20000] [NTX|CDX] [BUILD=build-rel]
set -eu
N=${1:-20000}; DRV=${2:-NTX}; BUILD=${3:-build-rel}
# The reference kit lies beside the checkout, or where TS_REFERENCE_DIR says.
REF=${TS_REFERENCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)/shared/reference}/bin
[ -x "$REF/bench_dbf" ] || { echo "no reference bench_dbf in $REF (set TS_REFERENCE_DIR)" >&2; exit 2; }
OURS=$(cd "$BUILD/bench" && pwd)/bench_dbf_workload
W=$(mktemp -d); trap 'rm -rf "$W"' EXIT
mkdir "$W/r" "$W/o"
(cd "$W/r" && strace -f -qq -s 256 -o "$W/ref.trace" "$REF/bench_dbf" "$N" "$DRV" >/dev/null)
(cd "$W/o" && strace -f -qq -s 256 -o "$W/our.trace" "$OURS" "$N" 1 "DBF$DRV" >/dev/null)
python3 - "$W/ref.trace" "$W/our.trace" "$DRV" <<'PY'
import re, sys, collections
OPS = 100000
# Phases of 100000 operations each: calls per operation are shown for them.
PER_OP = {"seek_keys", "seek", "goto_random", "lock_unlock", "seek_excl"}
call = re.compile(r'^\d+\s+(?:<\.\.\. )?([a-z_0-9]+)')
phase_line = re.compile(r'write\(1, "(?:DBF\w+\\t)?(\w+)\\t\d+\\t[\d.]+\\n"')

def phases(path):
    out, cur = collections.OrderedDict(), collections.Counter()
    for line in open(path, errors="replace"):
        if "resumed>" in line: continue
        m = phase_line.search(line)
        if m:
            out[m.group(1)] = cur
            cur = collections.Counter()
            continue
        # The programs' own report lines are not the phase's work.
        if re.match(r'^\d+\s+write\(1,', line): continue
        c = call.match(line)
        if c and not line.startswith("+++") and "exited with" not in line: cur[c.group(1)] += 1
    return out

ref, ours = phases(sys.argv[1]), phases(sys.argv[2])
def top(c):
    return ", ".join(f"{k} {v}" for k, v in c.most_common(3))
print(f"== DBF{sys.argv[3]}: system calls per phase, reference / ours (per operation where a phase does {OPS})")
print(f"{'phase':15s} {'reference':>10s} {'ours':>10s}  {'ref/op':>7s} {'our/op':>7s}  reference's / our commonest calls")
for ph in ref:
    if ph == "total": continue
    r, o = ref[ph], ours.get(ph, collections.Counter())
    rn, on = sum(r.values()), sum(o.values())
    per = f"{rn / OPS:7.2f} {on / OPS:7.2f}" if ph in PER_OP else " " * 15
    print(f"{ph:15s} {rn:10d} {on:10d}  {per}  {top(r)} / {top(o)}")
PY
