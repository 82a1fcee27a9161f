#!/bin/bash
# Makes what the end-to-end cases install: the sample product, the packed installer, a copy whose
# archive is damaged inside one entry's compressed data, and a bigger installer (the sample with
# a few thousand more files) whose extraction and move last long enough to be interrupted.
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

# The bigger product: the sample with 3,000 more files (2 KiB each, little to compress) in 30
# folders, zipped the same way.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/web/bulk"
awk -v dir="$stage/web/bulk" 'BEGIN {
    srand(7)
    for (d = 0; d < 30; d++) {
        system("mkdir " dir "/part" d)
        for (f = 0; f < 100; f++) {
            file = dir "/part" d "/blob" f ".bin"
            for (l = 0; l < 32; l++) {
                line = ""
                for (c = 0; c < 8; c++) line = line sprintf("%08x", int(rand() * 4294967296))
                print substr(line, 1, 63) > file
            }
            close(file)
        }
    }
}'
find "$stage/web" -exec touch -h -d '2024-01-01 00:00:00 UTC' {} +
cp "$out/sample.zip" "$out/sample-big.zip"
(cd "$stage" && zip -q -r -y -X "$out/sample-big.zip" web/bulk)
"$pack" "$setup" "$out/sample-big.zip" "$out/kestrelmount-setup-big" >/dev/null
"$pack" --check "$out/kestrelmount-setup-big" >/dev/null
