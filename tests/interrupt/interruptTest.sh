#!/usr/bin/env bash
# Ctrl-C in each long stage, in one interactive Octave session: torvanel's
# affinities, ncutEigs's solve, colourAffinity's two passes (L*a*b* and the
# pattern), ncutPartition's k-way partition from vectors and from many given
# labels, contourHierarchy's flood and merges. Each call is sent SIGINT while it runs; the prompt must come back
# within a second (each latency is printed), the interrupted call must not
# have finished, and the session must answer its next call of that function
# rightly.
#   interruptTest.sh OCTAVE_CLI MODULE_DIR
# MODULE_DIR holds the builds under test (.oct or .mex) and the m-files
# (gridPattern).
set -euo pipefail
octave=$1
modules=$2
limit=1 # seconds from SIGINT to the prompt's next answer
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkfifo "$work/in"
"$octave" --norc --no-history --no-line-editing --interactive <"$work/in" >"$work/out" 2>&1 &
pid=$!
exec 3>"$work/in"
failures=()
report=()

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

# True when the text $1 appears in the session's output within $2 seconds.
appears() {
  for _ in $(seq 1 $(($2 * 20))); do
    grep -q -- "$1" "$work/out" && return 0
    sleep 0.05
  done
  return 1
}

# Sends the lines on standard input and waits up to $2 s for the text $1.
prepare() {
  cat >&3
  waitFor "$1" "$2"
}

# stage NAME FUNCTION DELAY POLLS CALL NEXT EXPECTED
# Sends CALL (an assignment to a fresh name), waits until it has begun and
# DELAY seconds more, sends SIGINT and takes the time until the prompt
# answers. POLLS 1: the call must have been stopped by its poll: a MEX build
# raises "FUNCTION: Interrupted", an Octave-native one passes on Octave's own
# interrupt (silent), neither may have finished, and the prompt must answer
# within the limit. POLLS 0: FUNCTION does not poll: the prompt waits for
# the call's end, whose latency is printed, not held to the limit (it is
# the call's own time, which the machine's load stretches). No other error
# may end the call. Then NEXT must print "NAME next: EXPECTED".
stage() {
  local name=$1 function=$2 delay=$3 polls=$4 call=$5 next=$6 expected=$7
  echo "printf('$name calling\n'); fflush(stdout); $call; printf('$name finished\n'); fflush(stdout);" >&3
  waitFor "$name calling" 60
  sleep "$delay"
  local sent
  sent=$(date +%s.%N)
  kill -INT "$pid"
  # A SIGINT at an idle prompt (the call over already) swallows the line
  # after it: then the line is sent again.
  local idle=no
  echo "printf('$name back %.6f\n', time()); fflush(stdout);" >&3
  if ! appears "$name back" 5; then
    idle=yes
    echo "printf('$name back %.6f\n', time()); fflush(stdout);" >&3
  fi
  waitFor "$name back" 60
  local back latency finished=no
  back=$(sed -n "s/.*$name back \([0-9.]*\).*/\1/p" "$work/out" | head -1)
  latency=$(awk -v a="$back" -v b="$sent" 'BEGIN { printf "%.3f", a - b }')
  grep -q "$name finished" "$work/out" && finished=yes
  local said errors stopped=no
  said=$(sed -n "/$name calling/,/$name back/p" "$work/out")
  errors=$(grep -o "error: .*" <<<"$said" | grep -v "error: $function: Interrupted" || true)
  grep -q "error: $function: Interrupted" <<<"$said" && stopped=yes
  local build=mex
  [ -e "$modules/$function.oct" ] && build=oct
  local how="SIGINT ${delay} s after the call began"
  [ "$polls" = 0 ] && how="$how; $function does not poll"
  [ "$stopped" = yes ] && how="$how, stopped by its poll"
  [ "$finished" = yes ] && how="$how, the call ran to its end"
  [ "$idle" = yes ] && how="$how, the prompt idle: asked again after 5 s"
  report+=("$name ($function.$build): ${latency} s ($how)")
  if [ "$polls" = 1 ] && awk -v l="$latency" -v m="$limit" 'BEGIN { exit !(l > m) }'; then
    failures+=("$name: the prompt came back ${latency} s after SIGINT, more than ${limit} s")
  fi
  if [ "$polls" = 1 ] && [ "$finished" = yes ]; then
    failures+=("$name: the interrupted call ran to its end")
  elif [ "$polls" = 1 ] && [ "$build" = mex ] && [ "$stopped" = no ]; then
    failures+=("$name: the MEX build did not raise \"$function: Interrupted\"")
  fi
  if [ -n "$errors" ]; then
    failures+=("$name: the call ended with \"$errors\", not by the interrupt")
  fi
  echo "$next" >&3
  waitFor "$name next:" 60
  local got
  got=$(sed -n "s/.*$name next: \([0-9.]*\).*/\1/p" "$work/out")
  if [ "$got" != "$expected" ]; then
    failures+=("$name: the call after the interrupt gave $got, not $expected")
  fi
}

prepare ready 60 <<OCTAVE
addpath('$modules');
disp('ready')
OCTAVE

# torvanel on a 1024x1024 grey image at radius 3 (30 M entries): it does not
# poll, so the prompt waits for the call's end (0.2 s .oct, 0.5 s .mex on an
# idle machine, up to 2 s under a parallel ctest).
prepare "grid ready" 120 <<OCTAVE
[x, y] = meshgrid((0.5:1024) / 1024);
G = 0.5 + 0.5 * sin(7 * x) .* cos(5 * y);
[Ir, Jc] = gridPattern(1024, 1024, 3);
disp('grid ready')
OCTAVE
stage torvanel torvanel 0.1 0 "Wt = torvanel(G, Ir, Jc, [], 1.5, 0.1, [])" \
  "Wt = torvanel([0 1], uint32([0 1 0 1]), uint32([0 2 4]), [], 1, 1, []); printf('torvanel next: %.12f\n', full(Wt(1, 2)))" \
  0.135335283237

# ncutEigs on a 600x600 image at radius 3 (10 M entries) with a tolerance
# that takes one thread far longer than the wait to reach; then a 4-node
# path, whose second lambda is 1 - cos(pi/3).
prepare "eigs ready" 60 <<OCTAVE
I = reshape(mod((1:360000) * 7919, 1000), 600, 600) / 1000;
[IrE, JcE] = gridPattern(600, 600, 3);
WE = torvanel(I, IrE, JcE, [], 3, 0.1, []);
clear IrE JcE
disp('eigs ready')
OCTAVE
stage ncutEigs ncutEigs 2 1 "[Y, lambda] = ncutEigs(WE, 6, struct('tol', 1e-13, 'threads', 1))" \
  "P = sparse([1 2 2 3 3 4], [2 1 3 2 4 3], 1); [~, l] = ncutEigs(P, 4); printf('ncutEigs next: %.12f\n', l(2))" \
  0.500000000000
echo "clear WE" >&3

# colourAffinity on a 4096x4096 uint8 colour image: its L*a*b* pass alone
# (the pattern of the self-pairs; the pass takes some 1.5 s, the host's
# share of the call 0.4 s), then its pass over a pattern of 3 pixels drawn at
# random in each column (50 M entries, each a cache miss: after 1.5 s of
# L*a*b* and 0.4 s of the host's creation of the result, the pass takes
# some 2 s). A radius-5 disc of as many entries would spend most of the call
# in the host (the creation and, in Octave, the copy of the result), where
# no poll runs. Then white against black (Delta E 100) one pixel apart.
nextColour="Wc = colourAffinity(cat(3, [1 0], [1 0], [1 0]), uint32([0 1 0 1]), uint32([0 2 4]), 1, 100);"
prepare "lab ready" 60 <<OCTAVE
rand('seed', 1);
C4 = uint8(255 * rand(4096, 4096, 3));
n4 = 4096^2;
Ir4 = uint32(0:n4 - 1); Jc4 = uint32(0:n4);
disp('lab ready')
OCTAVE
stage colourLab colourAffinity 0.5 1 "Wl = colourAffinity(C4, Ir4, Jc4, 2, 10)" \
  "$nextColour printf('colourLab next: %.12f\n', full(Wc(1, 2)))" 0.135335283237
prepare "pass ready" 120 <<OCTAVE
h4 = floor(n4 / 3);
Ir4 = zeros(1, 3 * n4, 'uint32');
for k = 0:2
  Ir4(k + 1:3:end) = uint32(k * h4 + floor(rand(1, n4) * h4));
end
Jc4 = uint32(0:3:3 * n4);
disp('pass ready')
OCTAVE
stage colourPass colourAffinity 2.4 1 "Wp = colourAffinity(C4, Ir4, Jc4, 2, 10)" \
  "$nextColour printf('colourPass next: %.12f\n', full(Wc(1, 2)))" 0.135335283237
echo "clear C4 Ir4 Jc4" >&3

# ncutPartition's k-way partition on 4 threads: the 1024x1024 image's W at
# radius 3 and 6 smooth vectors (some 2.6 s); then one vector (the
# discretization's restarts take some 0.8 s) and the labels of its 2x2-pixel
# blocks, whose merge of 262144 segments into 8 runs on past the SIGINT.
# Then two separate pairs of nodes, which make two segments.
prepare "kway ready" 60 <<OCTAVE
W = torvanel(G, Ir, Jc, [], 1.5, 0.1, []);
clear Ir Jc
S = zeros(1024^2, 6);
for c = 1:6
  S(:, c) = cos(pi * c * x(:)) + 0.3 * cos(pi * (7 - c) * y(:));
end
[xi, yi] = meshgrid(0:1023);
blocks = floor(yi(:) / 2) + 512 * floor(xi(:) / 2) + 1;
clear x y xi yi
disp('kway ready')
OCTAVE
nextPartition="lp = ncutPartition(sparse([1 2 3 4], [2 1 4 3], 1), [1; 1; -1; -1], struct('method', 'kway', 'maxSegments', 2));"
stage kway ncutPartition 1 1 "lk = ncutPartition(W, S, struct('method', 'kway', 'threads', 4, 'maxSegments', 8))" \
  "$nextPartition printf('kway next: %d%d%d%d\n', lp)" 1122
stage kwayLabels ncutPartition 2 1 \
  "lb = ncutPartition(W, S(:, 1), struct('method', 'kway', 'threads', 4, 'maxSegments', 8, 'labels', blocks))" \
  "$nextPartition printf('kwayLabels next: %d%d%d%d\n', lp)" 1122

# contourHierarchy on 2048x2048 of uniform noise (some 840000 watershed
# regions: 6 s, most of it the flood and the merges, which poll every 2^18
# pixels and every 1024 merges). Then a map of two basins and a wall, which
# joins the first basin (reached first).
prepare "hierarchy ready" 60 <<OCTAVE
rand('seed', 2);
H = rand(2048);
disp('hierarchy ready')
OCTAVE
stage hierarchy contourHierarchy 1 1 "[hr, hm] = contourHierarchy(H)" \
  "[nr, nm] = contourHierarchy([0 1 0]); printf('hierarchy next: %d%d%d\n', nr)" 112

echo "exit" >&3
exec 3>&-
wait "$pid" || true
echo "interruptTest: Ctrl-C latency ($modules):"
printf '  %s\n' "${report[@]}"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'interruptTest: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "interruptTest: every polling stage answered Ctrl-C within ${limit} s, and every next call answered ($modules)"
