#!/bin/bash
# Makes what the end-to-end cases install: the sample product, the packed installer, and a copy
# whose archive is damaged inside one entry's compressed data.
# Usage: pack.sh OUTDIR SETUP-PROGRAM PACKER
set -euo pipefail
out=$1 setup=$2 pack=$3
repo=$(cd "$(dirname "$0")/../../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
"$repo/scripts/make-sample-product" "$out/sample.zip" >/dev/null
"$pack" "$setup" "$out/sample.zip" "$out/kestrelmount-setup" >/dev/null
"$pack" --check "$out/kestrelmount-setup" >/dev/null

# The first mention of the manual's name is its local header; its data follows the name, so a few
# hundred bytes further on lie inside the deflated text.
name=share/doc/kestrelmount/manual.txt
cp "$out/kestrelmount-setup" "$out/kestrelmount-setup-damaged"
at=$(grep -aboF "$name" "$out/kestrelmount-setup-damaged" | head -n 1 | cut -d: -f1)
[ -n "$at" ] || { echo "pack.sh: $name not found in the archive" >&2; exit 1; }
head -c 64 /dev/zero | tr '\0' '\377' |
    dd of="$out/kestrelmount-setup-damaged" bs=1 seek=$((at + ${#name} + 400)) conv=notrunc status=none
if "$pack" --check "$out/kestrelmount-setup-damaged" >/dev/null 2>&1; then
    echo "pack.sh: the damaged installer still checks as sound" >&2
    exit 1
fi
