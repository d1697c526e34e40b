#!/bin/sh
# Prints the runs of runtime/unicode_order.cpp: the characters of the Basic
# Multilingual Plane (surrogates left out) in the order the reference runtime
# (../shared/reference/bin/ref_eval) sorts them under its UTF8EX code page,
# as runs of consecutive code points {first, count}.
# Usage: scripts/unicode_order.sh [path to ref_eval]
set -eu
REF=${1:-../shared/reference/bin/ref_eval}
order=$(mktemp)
trap 'rm -f "$order"' EXIT
for k in $(seq 0 15); do
    "$REF" --set CDP=UTF8EX "(a := {}, AEval(Array(0xFFFF), {|x, i| iif(i >= 0xD800 .AND. i <= 0xDFFF, NIL, AAdd(a, Chr(i)))}), ASort(a), s := '', AEval(a, {|c| s += hb_NumToHex(Asc(c), 4) + ' '}, $((k * 4096 + 1)), 4096), s)" |
        sed 's/^C"//; s/"$//' | tr ' ' '\n' | grep -v '^$' >> "$order"
done
awk '
{ u = strtonum("0x" $0) }
NR == 1 { first = u; count = 1; next }
u == first + count { count++; next }
{ printf "{0x%04X, %d},\n", first, count; first = u; count = 1 }
END { printf "{0x%04X, %d},\n", first, count }' "$order"
