#!/usr/bin/env bash
# The gateway's service unit keeps its sandbox: `systemd-analyze security`
# scores it at most MAX (default 3.0, "OK"). Exits 77 (skipped) where there
# is no systemd-analyze that reads unit files offline.
set -euo pipefail
unit="${1:?usage: check-unit-security.sh UNIT_FILE [MAX]}"
max="${2:-3.0}"
analyze=$(command -v systemd-analyze || true)
if [ -z "$analyze" ] || ! "$analyze" security --help 2>/dev/null | grep -q -- '--offline'; then
  echo "systemd-analyze with --offline is not available: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A template is scored as one of its instances.
name=$(basename "$unit")
cp "$unit" "$work/${name/@./@ttyUSB0.}"
out=$("$analyze" security --offline=yes --no-pager "$work/${name/@./@ttyUSB0.}" 2>&1) || true
echo "$out" | grep -v '✓'
score=$(echo "$out" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
if [ -z "$score" ]; then
  echo "no overall exposure level in the output"
  exit 1
fi
if awk -v s="$score" -v m="$max" 'BEGIN { exit !(s > m) }'; then
  echo "exposure $score is above $max"
  exit 1
fi
echo "exposure $score (at most $max)"
