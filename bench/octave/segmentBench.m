## results = segmentBench (sizes, threadCounts, eigsSizes)
## Times segmentImage (radius 5, maxSegments 7, solver 'auto') on Octave's
## sombrero image (286-by-489, grey) scaled by each factor in sizes (default
## [1/4 1/2 1 2]: 1/k by means of k-by-k blocks, k by linear interpolation to
## k times each side), once with each count in threadCounts (default 1 and
## all cores; the threads of ncutEigs). Prints for each run the time of each
## stage, the products with W, the eigenvalues and the k-way normalized cut,
## then the exponent e of time ~ pixels^e between consecutive sizes and from
## the 1/2 to the 2x image. At each factor in eigsSizes (default none) it
## also runs solver 'eigs' and compares its ncut and labels (adjusted Rand
## index) with the first thread count's run. Empty arguments take their
## defaults; results holds one struct per run.
##
## Run from the repository root after building, one core and BLAS on one
## thread, then all cores:
##   OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c 3 octave-cli --norc --eval "addpath('build/module', 'bench/octave'); segmentBench([], 1)"
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); segmentBench([], [], [1/4 1/2])"
function results = segmentBench (sizes = [], threadCounts = [], eigsSizes = [])
  if (isempty (sizes))
    sizes = [1/4 1/2 1 2];
  endif
  if (isempty (threadCounts))
    threadCounts = unique ([1 nproc()]);
  endif
  checkFactors ([sizes(:); eigsSizes(:)]);
  if (! (isnumeric (threadCounts) && all (threadCounts(:) >= 1 & threadCounts(:) == fix (threadCounts(:)))))
    error ("segmentBench: threadCounts shall be positive integers");
  endif
  sizes = sort (sizes(:)');

  file = file_in_path (IMAGE_PATH, "octave-sombrero.png");
  rgb = double (imread (file)) / 255;
  sombrero = 0.2989 * rgb(:, :, 1) + 0.5870 * rgb(:, :, 2) + 0.1140 * rgb(:, :, 3);
  printf ("segmentBench: %s, %d-by-%d, radius 5, maxSegments 7\n", file, rows (sombrero), columns (sombrero));
  printf ("Octave %s, cores available: %d, OMP_NUM_THREADS=%s OPENBLAS_NUM_THREADS=%s\n", ...
          version (), nproc (), envOr ("OMP_NUM_THREADS"), envOr ("OPENBLAS_NUM_THREADS"));
  segmentImage (rand (24, 24), struct ("maxSegments", 2)); # loads every function once

  results = struct ([]);
  for threads = threadCounts(:)'
    printf ("\nthreads %d\n", threads);
    printHeader ();
    for s = sizes
      results = [results, runOnce(scaled (sombrero, s), s, threads, "auto")]; #ok<AGROW>
    endfor
  endfor
  for threads = threadCounts(:)'
    runs = results([results.threads] == threads);
    if (numel (runs) < 2)
      continue;
    endif
    printf ("\nexponent e of time ~ pixels^e, threads %d (solver %s)\n", threads, runs(1).solver);
    printf ("  %-6s %-6s %8s %13s %8s\n", "from", "to", "total", "eigenvectors", "splits");
    pairs = [1:numel(runs) - 1; 2:numel(runs)]';
    half = find ([runs.size] == 1/2);
    twice = find ([runs.size] == 2);
    if (! isempty (half) && ! isempty (twice) && numel (runs) > 2)
      pairs(end + 1, :) = [half, twice];
    endif
    for p = pairs'
      [a, b] = deal (runs(p(1)), runs(p(2)));
      e = @(ta, tb) log (tb / ta) / log (b.pixels / a.pixels);
      printf ("  %-6s %-6s %8.2f %13.2f %8.2f\n", factorName (a.size), factorName (b.size), ...
              e(a.total, b.total), e(a.times.eigenvectors, b.times.eigenvectors), ...
              e(a.times.splits, b.times.splits));
    endfor
  endfor

  if (numel (threadCounts) > 1)
    printf ("\nlabels of each thread count against threads %d\n", threadCounts(1));
    for r = results([results.threads] != threadCounts(1))
      first = results([results.threads] == threadCounts(1) & [results.size] == r.size);
      printf ("  %-6s threads %-3d  adjusted Rand index %.6f  ncut %+.3f %%\n", factorName (r.size), ...
              r.threads, adjustedRand (first.labels, r.labels), 100 * (r.ncut / first.ncut - 1));
    endfor
  endif

  if (! isempty (eigsSizes))
    printf ("\nsolver eigs (threads play no part)\n");
    printHeader ();
    for s = sort (eigsSizes(:)')
      run = runOnce (scaled (sombrero, s), s, threadCounts(1), "eigs");
      results = [results, run]; #ok<AGROW>
      same = results([results.threads] == threadCounts(1) & [results.size] == s & ! strcmp ({results.solver}, "eigs"));
      if (! isempty (same))
        printf ("  %-6s %s against eigs: adjusted Rand index %.6f, ncut %+.3f %%, eigenvalues %s\n", ...
                factorName (s), same(1).solver, adjustedRand (run.labels, same(1).labels), ...
                100 * (same(1).ncut / run.ncut - 1), ...
                sprintf ("%+.2e ", same(1).eigenvalues(:)' ./ run.eigenvalues(:)' - 1));
      endif
    endfor
  endif
  if (nargout == 0)
    clear results; # nothing echoed when called as a command
  endif
endfunction

function run = runOnce (I, s, threads, solver)
  options = struct ("radius", 5, "maxSegments", 7, "threads", threads, "solver", solver);
  t = tic;
  [labels, info] = segmentImage (I, options);
  total = toc (t);
  run = struct ("size", s, "pixels", numel (I), "threads", threads, "solver", info.solver, ...
                "total", total, "times", info.times, "products", info.products, ...
                "ncut", info.ncut, "ncuts", info.ncuts, "eigenvalues", info.eigenvalues, ...
                "labels", labels);
  printf ("  %-6s %-9s %7d  %-8s %7.3f %8.3f %12.3f %8.3f %8.3f %8d %4d  %-9.5g  %s\n", ...
          factorName (s), sprintf ("%dx%d", rows (I), columns (I)), numel (I), info.solver, info.times.pattern, ...
          info.times.affinity, info.times.eigenvectors, info.times.splits, total, info.products, ...
          max (labels(:)), info.ncut, sprintf ("%.5g ", info.eigenvalues));
  fflush (stdout);
endfunction

function printHeader ()
  printf ("  %-6s %-9s %7s  %-8s %7s %8s %12s %8s %8s %8s %4s  %-9s  %s\n", "size", "image", ...
          "pixels", "solver", "pattern", "affinity", "eigenvectors", "splits", "total", ...
          "products", "segs", "ncut", "eigenvalues");
endfunction

## A scale factor s, or 1/s, is an integer.
function checkFactors (factors)
  whole = @(x) abs (x - round (x)) < 1e-9 * x;
  if (! (isnumeric (factors) && isreal (factors) && all (factors > 0 & isfinite (factors)))
      || ! all (whole (factors) | whole (1 ./ factors)))
    error ("segmentBench: sizes shall be factors s with s or 1/s an integer");
  endif
endfunction

## I scaled by s: for s = 1/k the means of k-by-k blocks (edge blocks over
## the pixels they have); for s = k, pixel centres (i - 1/2)/k + 1/2 of the
## original interpolated linearly, clamped to its edge pixels.
function J = scaled (I, s)
  [M, N] = size (I);
  if (s < 1)
    k = round (1 / s);
    R = sparse (ceil ((1:M) / k), 1:M, 1);
    C = sparse (ceil ((1:N) / k), 1:N, 1);
    J = full (R * I * C') ./ (full (sum (R, 2)) * full (sum (C, 2))');
  elseif (s > 1)
    k = round (s);
    at = @(n) min (max (((1:k * n) - 0.5) / k + 0.5, 1), n);
    J = interp2 (I, at (N), at (M)', "linear");
  else
    J = I;
  endif
endfunction

function name = factorName (s)
  if (s < 1)
    name = sprintf ("1/%d", round (1 / s));
  else
    name = sprintf ("%d", round (s));
  endif
endfunction

## Adjusted Rand index of two labelings (1 for the same partition): pair
## counts of the contingency table against their expectation.
function ari = adjustedRand (a, b)
  [~, ~, a] = unique (a(:));
  [~, ~, b] = unique (b(:));
  table = accumarray ([a, b], 1);
  pairs = @(x) sum (x(:) .* (x(:) - 1) / 2);
  index = pairs (table);
  rowPairs = pairs (sum (table, 2));
  colPairs = pairs (sum (table, 1));
  expected = rowPairs * colPairs / pairs (numel (a));
  top = (rowPairs + colPairs) / 2;
  if (top == expected)
    ari = double (index == top);
  else
    ari = (index - expected) / (top - expected);
  endif
endfunction

function value = envOr (name)
  value = getenv (name);
  if (isempty (value))
    value = "unset";
  endif
endfunction
