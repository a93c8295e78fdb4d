#!/usr/bin/env bash
# Models the NEON loops and the scalar path's per-byte loop with llvm-mca,
# as README.md's table gives them: cycles per 16 input bytes on Neoverse N1
# and Apple M1. There is no AArch64 machine to time them on, and timing
# under qemu means nothing. Needs clang and Debian's g++-aarch64-linux-gnu
# (for the target's headers); takes llvm-mca-19, whose N1 model is the
# core's own, where it is installed, and llvm-mca otherwise.
#   bench/model_neon.sh [FILE.s ...]   keeps the assembly it models there
#
# Each loop is one way round it, as segments FROM>TO of the assembly: from
# label FROM to the first branch to TO. A NEON loop takes a pair of 16-byte
# blocks a time round, the scalar loop one byte (or one escape). The labels
# are those clang 14 gives at this commit; the script stops if one is not a
# loop's.
set -euo pipefail
cd "$(dirname "$0")/.."
mca=$(command -v llvm-mca-19 || command -v llvm-mca)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/include
mkdir -p "$build/percent"
printf '#define PERCENT_EXPORT\n' >"$build/percent/export.h"
compile() {
  clang++ --target=aarch64-linux-gnu -std=c++17 -O2 -DPERCENT_PATH_NEON=1 \
    -Iinclude -Icoder -I"$build" -S -o "$work/$1.s" "coder/$1.cpp"
}
compile neon
compile scalar

# The lines of segment FROM>TO of FILE.s.
segment() {
  awk -v from="${2%>*}" -v to="${2#*>}" '
    $1 == from ":" { inside = 1; if ($0 !~ /Loop/) exit 1; next }
    inside && /^[[:space:]]*\/\// { next }
    inside && /^(\.LBB|\/\/ %bb)/ { next }
    inside { print }
    inside && $NF == to { found = 1; exit }
    END { if (!found) exit 1 }' "$work/$1.s"
}

# Cycles per 16 bytes of a loop that takes BYTES bytes a time round.
cycles() {
  local file=$1 segments=$2 bytes=$3 cpu=$4 one
  : >"$work/loop.s"
  for one in $segments; do
    segment "$file" "$one" >>"$work/loop.s" ||
      { echo "no loop at $one in $file.s" >&2; exit 1; }
  done
  "$mca" -mtriple=aarch64 -mcpu="$cpu" -iterations=1000 "$work/loop.s" |
    awk -v bytes="$bytes" '/^Total Cycles:/ { printf "%.1f", $3 / 1000 * 16 / bytes }'
}

printf '| loop | bytes a time | Neoverse N1 | Apple M1 |\n|---|---:|---:|---:|\n'
row() {
  local n1 m1
  n1=$(cycles "$2" "$3" "$4" neoverse-n1)
  m1=$(cycles "$2" "$3" "$4" apple-m1)
  printf '| %s | %s | %s | %s |\n' "$1" "$4" "$n1" "$m1"
}
row 'NEON encode, escape path' neon '.LBB0_6>.LBB0_6' 32
row 'NEON encode, escape-free run' neon '.LBB0_13>.LBB0_13' 32
row 'NEON decode, escape path' neon '.LBB1_6>.LBB1_6' 32
row 'NEON decode, escape-free run' neon '.LBB1_13>.LBB1_13' 32
row 'scalar encode, a byte that passes' scalar '.LBB0_2>.LBB0_2' 1
row 'scalar encode, a byte escaped' scalar '.LBB0_2>.LBB0_6 .LBB0_6>.LBB0_2' 1
row 'scalar decode, a plain byte' scalar '.LBB1_2>.LBB1_2' 1
row 'scalar decode, an escape' scalar '.LBB1_3>.LBB1_3' 3
echo "(cycles per 16 input bytes, modelled by $(basename "$mca"))"
for keep in "$@"; do cp "$work/neon.s" "$keep"; done
