#!/usr/bin/env bash
# Runs every fuzz target of a build for a fixed time on a scratch copy of its
# checked-in corpus: fuzz/run.sh BUILD_DIR SECONDS.  Targets run in parallel.
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for exe in "$build"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=${exe##*/fuzz_}
  mkdir -p "$work/$name"
  if [ -d "$here/corpus/$name" ]; then cp -r "$here/corpus/$name/." "$work/$name/"; fi
  "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 "$work/$name" \
    >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -Eo 'Done [0-9]+ runs' "$work/${names[$i]}.log" | tail -1)"
  else
    echo "fuzz ${names[$i]} FAILED:"; tail -50 "$work/${names[$i]}.log"; status=1
  fi
done
exit $status
