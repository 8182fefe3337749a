## results = segmentBench (sizes, threadCounts, eigsSizes, methods)
## Times segmentImage (radius 5, maxSegments 7, solver 'auto') on Octave's
## sombrero image (286-by-489, grey) scaled by each factor in sizes (default
## [1/4 1/2 1 2]: 1/k by means of k-by-k blocks, k by linear interpolation to
## k times each side), once with each count in threadCounts (default 1 and
## all cores; the threads of ncutEigs). sizes may instead be a cell array
## whose entries are factors, sizes [M N] (the sombrero interpolated
## linearly to M-by-N at pixel centres (i - 1/2) * 286/M + 1/2 and
## (j - 1/2) * 489/N + 1/2, clamped to the edge pixels) or cells
## {"regionImage", arguments...}: the synthetic image and its true regions
## of [I, truth] = regionImage (arguments...) (tests/octave, on the path).
## Prints for each run the time of each stage, the products with W, the
## k-way normalized cut, the peak memory of the process (VmHWM, reset
## before each run by writing 5 to /proc/self/clear_refs; where Linux
## refuses, the running peak since the process started, marked so; a run
## after others also counts the freed memory the C library kept of theirs:
## the 1024x1024 sombrero, 'auto', peaked at 2481 MB alone and at 2923 MB
## after five runs, so for a run's own peak give one image and method per
## process), the adjusted Rand index of the labels against the truth where there is one;
## then the exponent e of time ~ pixels^e between
## consecutive sombrero images and from the 1/2 to the 2x image. At each
## factor in eigsSizes (default none) it also runs solver 'eigs' and
## compares its ncut and labels (adjusted Rand index) with the first thread
## count's run. methods (default {"auto"}): segmentImage's option method,
## a name or a cell array of names, each run on every image ('hierarchy'
## lines give its own stages in the place of the cut's, and no exponents
## are taken for it); each line says
## which partition was kept and gives the recursive and k-way cuts (start:
## the k-way partition's start, on the reduced image or the
## over-segmentation; kway: the k-way partition itself; 'auto' on ncutEigs
## makes both partitions in one ncutPartition call, under splits, kway 0). A
## synthetic image is segmented into as many segments as it has regions
## (maxSegments). Empty arguments take their defaults; results holds one
## struct per run, in the order of the images by pixel count.
##
## Run from the repository root after building, one core and BLAS on one
## thread, then all cores:
##   OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c 3 octave-cli --norc --eval "addpath('build/module', 'bench/octave'); segmentBench([], 1)"
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); segmentBench([], [], [1/4 1/2])"
## The sombrero, its 2x enlargement and 1024x1024 on all cores:
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); segmentBench({1, 2, [1024 1024]}, nproc ())"
function results = segmentBench (sizes = [], threadCounts = [], eigsSizes = [], methods = {})
  if (isempty (methods))
    methods = {"auto"};
  endif
  methods = cellstr (methods);
  if (isempty (sizes))
    sizes = [1/4 1/2 1 2];
  endif
  if (isempty (threadCounts))
    threadCounts = unique ([1 nproc()]);
  endif
  if (isnumeric (sizes))
    sizes = num2cell (sizes(:)');
  endif
  if (! iscell (sizes))
    error ("segmentBench: sizes shall be factors or a cell array of factors, [M N] sizes and regionImage calls");
  endif
  factors = cellfun (@(s) isnumeric (s) && isscalar (s), sizes(:));
  checkFactors ([cell2mat(sizes(factors))(:); eigsSizes(:)]);
  if (! (isnumeric (threadCounts) && all (threadCounts(:) >= 1 & threadCounts(:) == fix (threadCounts(:)))))
    error ("segmentBench: threadCounts shall be positive integers");
  endif

  file = file_in_path (IMAGE_PATH, "octave-sombrero.png");
  rgb = double (imread (file)) / 255;
  sombrero = 0.2989 * rgb(:, :, 1) + 0.5870 * rgb(:, :, 2) + 0.1140 * rgb(:, :, 3);
  printf ("segmentBench: %s, %d-by-%d, radius 5, maxSegments 7\n", file, rows (sombrero), columns (sombrero));
  printf ("Octave %s, cores available: %d, OMP_NUM_THREADS=%s OPENBLAS_NUM_THREADS=%s\n", ...
          version (), nproc (), envOr ("OMP_NUM_THREADS"), envOr ("OPENBLAS_NUM_THREADS"));
  images = cellfun (@(s) benchImage (sombrero, s), sizes(:)');
  [~, order] = sort ([images.pixels]);
  images = images(order);
  for i = 1:numel (images)
    images(i).index = i;
  endfor
  segmentImage (rand (24, 24), struct ("maxSegments", 2)); # loads every function once
  canReset = peakResets ();
  if (! canReset)
    printf ("peak memory: /proc/self/clear_refs refused; each figure is the running peak since the process started\n");
  endif

  results = struct ([]);
  for threads = threadCounts(:)'
    printf ("\nthreads %d\n", threads);
    printHeader ();
    for image = images
      for method = methods
        results = [results, runOnce(image, threads, "auto", canReset, method{1})]; #ok<AGROW>
      endfor
    endfor
  endfor
  for threads = threadCounts(:)'
    runs = results([results.threads] == threads & ! [results.synthetic] & strcmp ({results.method}, methods{1}));
    if (numel (runs) < 2 || strcmp (methods{1}, "hierarchy"))
      continue;
    endif
    printf ("\nexponent e of time ~ pixels^e, threads %d (solver %s)\n", threads, runs(1).solver);
    printf ("  %-9s %-9s %8s %13s %8s\n", "from", "to", "total", "eigenvectors", "splits");
    pairs = [1:numel(runs) - 1; 2:numel(runs)]';
    half = find ([runs.size] == 1/2);
    twice = find ([runs.size] == 2);
    if (! isempty (half) && ! isempty (twice) && numel (runs) > 2)
      pairs(end + 1, :) = [half, twice];
    endif
    for p = pairs'
      [a, b] = deal (runs(p(1)), runs(p(2)));
      e = @(ta, tb) log (tb / ta) / log (b.pixels / a.pixels);
      printf ("  %-9s %-9s %8.2f %13.2f %8.2f\n", a.name, b.name, ...
              e(a.total, b.total), e(a.times.eigenvectors, b.times.eigenvectors), ...
              e(a.times.splits, b.times.splits));
    endfor
  endfor

  if (numel (threadCounts) > 1)
    printf ("\nlabels of each thread count against threads %d\n", threadCounts(1));
    for r = results([results.threads] != threadCounts(1))
      first = results([results.threads] == threadCounts(1) & [results.image] == r.image & strcmp ({results.method}, r.method));
      printf ("  %-9s threads %-3d  adjusted Rand index %.6f  ncut %+.3f %%\n", r.name, ...
              r.threads, adjustedRand (first.labels, r.labels), 100 * (r.ncut / first.ncut - 1));
    endfor
  endif

  if (! isempty (eigsSizes))
    printf ("\nsolver eigs (threads play no part)\n");
    printHeader ();
    for s = sort (eigsSizes(:)')
      image = benchImage (sombrero, s);
      image.index = NaN;
      run = runOnce (image, threadCounts(1), "eigs", canReset, methods{1});
      results = [results, run]; #ok<AGROW>
      same = results([results.threads] == threadCounts(1) & [results.size] == s & ! strcmp ({results.solver}, "eigs") ...
                     & strcmp ({results.method}, methods{1}));
      if (! isempty (same))
        printf ("  %-9s %s against eigs: adjusted Rand index %.6f, ncut %+.3f %%, eigenvalues %s\n", ...
                image.name, same(1).solver, adjustedRand (run.labels, same(1).labels), ...
                100 * (same(1).ncut / run.ncut - 1), ...
                sprintf ("%+.2e ", same(1).eigenvalues(:)' ./ run.eigenvalues(:)' - 1));
      endif
    endfor
  endif
  if (nargout == 0)
    clear results; # nothing echoed when called as a command
  endif
endfunction

## The image an entry of sizes names: its pixels I, its true regions (empty
## for the sombrero), a name to print and its factor (NaN for other sizes).
function image = benchImage (sombrero, s)
  truth = [];
  factor = NaN;
  if (isnumeric (s) && isscalar (s))
    I = scaled (sombrero, s);
    factor = s;
    name = factorName (s);
  elseif (isnumeric (s) && numel (s) == 2 && all (s >= 1 & s == fix (s)))
    I = resized (sombrero, s);
    name = sprintf ("%dx%d", s);
  elseif (iscell (s) && ! isempty (s) && strcmp (s{1}, "regionImage"))
    if (! exist ("regionImage"))
      error ("segmentBench: regionImage is not on the path (addpath tests/octave)");
    endif
    [I, truth] = regionImage (s{2:end});
    name = "region";
  else
    error ("segmentBench: sizes shall be factors or a cell array of factors, [M N] sizes and regionImage calls");
  endif
  image = struct ("I", I, "truth", truth, "name", name, "size", factor, "pixels", numel (I), "index", 0);
endfunction

function run = runOnce (image, threads, solver, canReset, method)
  I = image.I;
  options = struct ("radius", 5, "maxSegments", 7, "threads", threads, "solver", solver, "method", method);
  if (! isempty (image.truth))
    options.maxSegments = max (image.truth(:));
  endif
  resetPeak ();
  t = tic;
  [labels, info] = segmentImage (I, options);
  total = toc (t);
  peak = statusMB ("VmHWM");
  if (isempty (image.truth))
    ari = NaN;
    truthText = "-";
  else
    ari = truthIndex (image.truth, labels);
    truthText = sprintf ("%.4f", ari);
  endif
  run = struct ("name", image.name, "image", image.index, "size", image.size, "pixels", numel (I), ...
                "threads", threads, "solver", info.solver, "method", method, "kept", info.method, ...
                "total", total, "times", info.times, ...
                "products", info.products, "ncut", info.ncut, "ncuts", info.ncuts, ...
                "recursiveNcut", info.recursiveNcut, "kwayNcut", info.kwayNcut, ...
                "eigenvalues", info.eigenvalues, "peakMB", peak, "peakReset", canReset, ...
                "synthetic", ! isempty (image.truth), "truthIndex", ari, "labels", labels);
  if (strcmp (info.method, "hierarchy"))
    # Its own stages, after the columns the methods share.
    printf ("  %-9s %-9s %7d  %-8s %-9s %s %8.3f %8d %4d  %-9s %-9s %-9s %-9s %7.0f%s %7s\n", ...
            image.name, sprintf ("%dx%d", rows (I), columns (I)), numel (I), info.solver, method, ...
            sprintf ("%-51s", sprintf ("boundaries %.3f spectral %.3f hierarchy %.3f cut %.3f", ...
                                       info.times.boundaries, info.times.spectral, info.times.hierarchy, ...
                                       info.times.cut)), ...
            total, info.products, max (labels(:)), "-", info.method, "-", "-", peak, merge (canReset, " ", "*"), ...
            truthText);
  else
    printf ("  %-9s %-9s %7d  %-8s %-9s %7.3f %8.3f %12.3f %8.3f %8.3f %8.3f %8.3f %8d %4d  %-9.5g %-9s %-9.5g %-9.5g %7.0f%s %7s\n", ...
            image.name, sprintf ("%dx%d", rows (I), columns (I)), numel (I), info.solver, method, info.times.pattern, ...
            info.times.affinity, info.times.eigenvectors, info.times.splits, info.times.overSegmentation, ...
            info.times.kway, total, info.products, ...
            max (labels(:)), info.ncut, info.method, info.recursiveNcut, info.kwayNcut, peak, merge (canReset, " ", "*"), ...
            truthText);
  endif
  fflush (stdout);
endfunction

function printHeader ()
  printf ("  %-9s %-9s %7s  %-8s %-9s %7s %8s %12s %8s %8s %8s %8s %8s %4s  %-9s %-9s %-9s %-9s %8s %7s\n", "size", "image", ...
          "pixels", "solver", "method", "pattern", "affinity", "eigenvectors", "splits", "start", "kway", "total", ...
          "products", "segs", "ncut", "kept", "recursive", "k-way", "peak MB", "ARI");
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

## I resized to s = [M N] at pixel centres, interpolated linearly, clamped
## to its edge pixels.
function J = resized (I, s)
  at = @(n, m) min (max (((1:m) - 0.5) * n / m + 0.5, 1), n);
  J = interp2 (I, at (columns (I), s(2)), at (rows (I), s(1))', "linear");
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

## The adjusted Rand index of labels against the true regions: the shared
## tests/octave/adjustedRandIndex where it is on the path, else the copy here.
function ari = truthIndex (truth, labels)
  if (exist ("adjustedRandIndex"))
    ari = adjustedRandIndex (truth, labels);
  else
    ari = adjustedRand (truth, labels);
  endif
endfunction

## Resets the process's peak resident memory (VmHWM) to its current
## resident size where Linux allows it (5 written to /proc/self/clear_refs,
## Linux 4.0 and later).
function resetPeak ()
  fid = fopen ("/proc/self/clear_refs", "w");
  if (fid >= 0)
    fputs (fid, "5");
    fclose (fid);
  endif
endfunction

## Whether resetPeak takes: 128 MB touched and freed raise the peak, which
## a working reset brings back below it.
function ok = peakResets ()
  x = ones (2^24, 1);
  clear x;
  before = statusMB ("VmHWM");
  resetPeak ();
  ok = statusMB ("VmHWM") < before;
endfunction

function mb = statusMB (field)
  status = fileread ("/proc/self/status");
  kb = regexp (status, [field ':\s*(\d+) kB'], "tokens", "once");
  if (isempty (kb))
    mb = NaN;
  else
    mb = str2double (kb{1}) / 1024;
  endif
endfunction

function value = envOr (name)
  value = getenv (name);
  if (isempty (value))
    value = "unset";
  endif
endfunction
