#!/usr/bin/env bash
# Writes a one-page PDF with a title and a few lines of text (Helvetica).
#   make-pdf.sh OUT TITLE LINE...
set -euo pipefail
out=$1; title=$2; shift 2

content="BT /F1 22 Tf 72 760 Td ($title) Tj ET"
y=720
for line in "$@"; do
  content+=$'\n'"BT /F1 13 Tf 72 $y Td ($line) Tj ET"
  y=$((y - 28))
done

objects=(
  "<< /Type /Catalog /Pages 2 0 R >>"
  "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>"
  "<< /Length ${#content} >>"$'\n'"stream"$'\n'"$content"$'\n'"endstream"
  "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
)

pdf=$'%PDF-1.4\n'
offsets=()
for i in "${!objects[@]}"; do
  offsets+=("$(printf '%s' "$pdf" | wc -c)")
  pdf+="$((i + 1)) 0 obj"$'\n'"${objects[$i]}"$'\n'"endobj"$'\n'
done
xref=$(printf '%s' "$pdf" | wc -c)
pdf+="xref"$'\n'"0 $(( ${#objects[@]} + 1 ))"$'\n'"0000000000 65535 f "$'\n'
for offset in "${offsets[@]}"; do pdf+="$(printf '%010d 00000 n ' "$offset")"$'\n'; done
pdf+="trailer"$'\n'"<< /Size $(( ${#objects[@]} + 1 )) /Root 1 0 R >>"$'\n'"startxref"$'\n'"$xref"$'\n'"%%EOF"$'\n'
printf '%s' "$pdf" > "$out"
