#!/usr/bin/env bash
# Ctrl-C during a long ncutEigs solve: an interactive Octave session is
# sent SIGINT mid-solve and must then answer its next call with a right
# result, the interrupted call never having finished.
#   interruptTest.sh OCTAVE_CLI MODULE_DIR
# MODULE_DIR holds the ncutEigs build under test (.oct or .mex) and torvanel.
set -euo pipefail
octave=$1
modules=$2
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$octave" --norc --no-history --no-line-editing --interactive <"$work/in" >"$work/out" 2>&1 &
pid=$!
exec 3>"$work/in"

# Waits up to $2 seconds for the text $1 in the session's output.
waitFor() {
  for _ in $(seq 1 $(($2 * 20))); do
    grep -q -- "$1" "$work/out" && return 0
    sleep 0.05
  done
  echo "interruptTest: no \"$1\" within $2 s; the session said:" >&2
  cat "$work/out" >&2
  return 1
}

# A 600x600 image at radius 3 (10 M entries) and a tolerance that takes one
# thread far longer than the wait below to reach.
cat >&3 <<OCTAVE
addpath('$modules');
I = reshape(mod((1:360000) * 7919, 1000), 600, 600) / 1000;
[Ir, Jc] = gridPattern(600, 600, 3);
W = torvanel(I, Ir, Jc, [], 3, 0.1, []);
disp('ready')
OCTAVE
waitFor ready 120
echo "[Y, lambda] = ncutEigs(W, 6, struct('tol', 1e-13, 'threads', 1)); disp('solve finished')" >&3
sleep 2
kill -INT "$pid"
# The next call: a small graph whose answer is known, lambda of a 4-node path.
echo "P = sparse([1 2 2 3 3 4], [2 1 3 2 4 3], 1); [~, l] = ncutEigs(P, 4); printf('next call: %.12f\n', l(2))" >&3
waitFor "next call:" 20
got=$(sed -n 's/.*next call: \([0-9.]*\).*/\1/p' "$work/out")
# 1 - cos(pi/3) for the second lambda of a 4-node path.
if [ "$got" != "0.500000000000" ]; then
  echo "interruptTest: the call after the interrupt gave $got, not 0.500000000000" >&2
  exit 1
fi
if grep -q "solve finished" "$work/out"; then
  echo "interruptTest: the interrupted solve ran to its end" >&2
  exit 1
fi
echo "exit" >&3
exec 3>&-
wait "$pid" || true
echo "interruptTest: interrupted, and the next call answered ($modules)"
