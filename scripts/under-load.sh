#!/usr/bin/env bash
# Runs a command while every core is kept busy, to show that tests do not depend on the machine's
# load. One stress-ng CPU worker per core (or --workers N) runs at normal priority beside the
# command and is stopped when this script ends, whatever the outcome.
#   scripts/under-load.sh [--workers N] [--runs K] [--all] command [args...]
# With --runs K the command runs K times in a row under the same load; the script stops at the
# first failing run and ends with its exit status, or with --all runs all K and ends with 1 when
# any failed. Each run's outcome and time are printed, and a count at the end.
set -euo pipefail

workers=$(nproc)
runs=1
all=0
while [ $# -gt 0 ]; do
  case "$1" in
    --workers) workers=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --all) all=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [--workers N] [--runs K] [--all] command [args...]" >&2
  exit 2
fi
if ! command -v stress-ng >/dev/null; then
  echo "stress-ng is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

stress-ng --cpu "$workers" --cpu-method all --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT
echo "load: stress-ng --cpu $workers (pid $load)"

failed=0
for ((i = 1; i <= runs; i++)); do
  start=$(date +%s)
  status=0
  "$@" || status=$?
  echo "run $i of $runs: exit $status after $(($(date +%s) - start)) s"
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    if [ "$all" -eq 0 ]; then
      exit "$status"
    fi
  fi
done
echo "$((runs - failed)) of $runs runs passed"
[ "$failed" -eq 0 ]
