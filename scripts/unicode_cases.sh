#!/bin/sh
# Prints the ranges of runtime/unicode_cases.cpp: the letters of the Basic
# Multilingual Plane and their simple case mappings as the reference runtime
# (../shared/reference/bin/ref_eval) gives them under its UTF8EX code page.
# Usage: scripts/unicode_cases.sh [path to ref_eval]
set -eu
REF=${1:-../shared/reference/bin/ref_eval}
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for k in $(seq 0 15); do
    base=$((k * 4096))
    c="Chr(i - 1 + $base)"
    "$REF" --set CDP=UTF8EX "(s := '', AEval(Array(4096), {|x, i| s += hb_NumToHex(Asc(Upper($c)), 4) + hb_NumToHex(Asc(Lower($c)), 4) + iif(IsUpper($c), 'U', iif(IsLower($c), 'L', '-')) + ' '}), s)" |
        sed 's/^C"//; s/"$//' | tr ' ' '\n' | grep -v '^$' >> "$rows"
done
# One range per run of code points alike: capitals (a small letter at a fixed
# distance), small letters (a capital at a fixed distance), or alternating
# capital and small letter pairs.
awk '
function kind(u) { return substr(row[u], 9, 1) }
function delta(u) { return kind(u) == "U" ? lo[u] - u : kind(u) == "L" ? up[u] - u : 0 }
function pair(u) { return kind(u) == "U" && delta(u) == 1 && kind(u + 1) == "L" && delta(u + 1) == -1 }
{ u = NR - 1; row[u] = $0; up[u] = strtonum("0x" substr($0, 1, 4)); lo[u] = strtonum("0x" substr($0, 5, 4)) }
END {
    n = NR
    for (u = 0; u < n;) {
        if (kind(u) == "-") { u++; continue }
        if (pair(u)) {
            for (k = u; k < n && pair(k); k += 2) {}
            printf "{0x%04X, 0x%04X, kPairs, 0},\n", u, k - 1
            u = k
            continue
        }
        for (k = u; k + 1 < n && kind(k + 1) == kind(u) && delta(k + 1) == delta(u) && !pair(k + 1); k++) {}
        printf "{0x%04X, 0x%04X, %s, %d},\n", u, k, kind(u) == "U" ? "kUpper" : "kLower", delta(u)
        u = k + 1
    }
}' "$rows"
