## results = bandwidthBench (imageFile, sizes, options)
## Times every stage of the segmentation pipeline on one thread and on all
## cores and sets each against its memory floor: the least time the stage
## could take if it did nothing but move the bytes it must move, once, at
## the bandwidth this machine gives,
##
##   floor = bytes / bandwidth,   ratio = time / floor.
##
## bytes is stated per stage below (stageBytes and its callers) as a
## formula of the sizes involved: the image (n = M*N pixels), the pattern's
## entries e, W's entries (8 bytes a value and Octave's index, 8 bytes with
## 64-bit indexing), the eigensolve's products with W (ncutEigs's and
## ncutPartition's info), the block widths. It counts what the stage must
## read and write at least once (a pass over W per block product, not per
## vector), so it is a lower bound, never an estimate of what the code
## does. bandwidth is measured here by bench/streamBench (built by
## bench/CMakeLists.txt): a read-only sum and a triad over three 256 MB
## arrays, best of 20 runs, on one thread and on as many as this process
## has cores; each floor takes the larger of the two (the lower floor).
## The one-thread column is set against the one-thread bandwidth, the
## all-core column against the all-core one.
##
## Reading the ratio: 1 is a stage at the memory's speed; a compiled pass
## over W at 2 to 5 spends most of its time on memory (latency of the
## gathers, its vectors, the caches) and gains little from less
## arithmetic; far above that (tens to thousands) the stage is bound by
## arithmetic or by the interpreter, and the floor says only that memory is
## not what limits it. The rows marked "arith" are such by design
## (boundaryStrength's histograms: each pixel's half-discs hold O(r)
## entering and leaving pixels per radius and orientation, work the bytes
## do not count) and the rows marked "m-code" run in Octave's interpreter.
## Stages of helpers that run on one thread whatever they are given
## (torvanel, colourAffinity, contourHierarchy, the m-code) are marked
## "1 thread"; their all-core time is their one-thread time again.
##
## Stages, the default route (segmentImage (I), method 'hierarchy'), each
## called as segmentImage's hierarchySegmentation and spectralBoundaries
## call it, with the same arguments:
##   boundaries   boundaryStrength (radii 2..32 at 481 pixels, in proportion)
##   spectral:    reduce (Pb's f-by-f block maxima), pattern (gridPattern at
##                radius 3), contourAffinity, ncutEigs (k = 9, split),
##                gradients (sum_k |grad y_k| / sqrt(lambda_k), interpolated
##                to full size, scaled to Pb's 99th percentile)
##   hierarchy    contourHierarchy (areaScale minSize)
##   cut          cutHierarchy at the default height
## the normalized-cut route (method 'auto', maxSegments 4):
##   pattern      gridPattern (radius 5)
##   affinity     torvanel (grey), or colourAffinity, boundaryStrength
##                (radii 3, 6, 12 at 481 pixels), contourAffinity and the
##                product of the two W (colour)
##   eigenvectors ncutEigs (k = 5 where f > 1, else kwayVectors + 1 = 8;
##                split) on W, then on the grid form G
##                (segmentImage's route with ncutEigs: no pattern, no W)
##   splits       ncutPartition, recursive
##   kway start   segmentImage of the image reduced by f (its own pipeline
##                at 1/f^2 the pixels; no floor given)
##   kway         ncutPartition, k-way, from those labels
## and the plain module calls on the grey image's W: torvanel (I, Ir, Jc,
## [], 5, 0.1 * range, []) and ncutEigs (W, 4).
## After each route it runs segmentImage itself and says whether its labels
## are those of the steps here (they should be: the same calls), with its
## own info.times.
##
## Arguments (empty for the default):
##   imageFile  "" (default): Octave's sombrero (octave-sombrero.png, as
##              segmentDemo finds it), grey (0.2989 R + 0.5870 G + 0.1140 B
##              of the image in [0, 1]) and colour (uint8 RGB, as imread
##              gives it); a file: that image as imread gives it (indexed
##              through its map), grey or colour as it is
##   sizes      a cell array of [M N] sizes: each image also interpolated
##              linearly to M-by-N at pixel centres (as segmentBench does),
##              e.g. {[1024 1024]}; default none (the images as they are)
##   options    a struct: threads (the thread counts, default [1 nproc()]),
##              repeats (best of, default 3 below 1e6 pixels, 1 above),
##              stream (the streamBench program; default the newest
##              build*/bench/streamBench of this tree), routes (default
##              {"hierarchy", "auto", "modules"}), colour (also the colour
##              image, default true), native (the images at their own size
##              too, default true)
## results holds one struct per image and route: the stages, their bytes,
## times and ratios.
##
## From the repository root, after cmake --build build (streamBench and the
## modules):
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); bandwidthBench"
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); bandwidthBench('', {[1024 1024]}, struct('native', false))"
## One core for the whole process (streamBench, Octave and BLAS) instead of
## threads 1 in a process free to run anywhere:
##   OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 taskset -c 0 octave-cli --norc --eval "addpath('build/module', 'bench/octave'); bandwidthBench('', {}, struct('threads', 1))"
## (nproc () is then 1, so streamBench measures one thread too).
function results = bandwidthBench (imageFile = "", sizes = {}, options = struct ())
  options = withDefaults (options, struct ("threads", [], "repeats", [], "stream", "", ...
                                           "routes", {{"hierarchy", "auto", "modules"}}, ...
                                           "colour", true, "native", true));
  if (isempty (options.threads))
    options.threads = unique ([1 nproc()]);
  endif
  options.routes = cellstr (options.routes);
  for name = {"boundaryStrength", "contourAffinity", "contourHierarchy", "ncutEigs", "ncutPartition", ...
              "torvanel", "colourAffinity"}
    if (exist (name{1}) != 3)
      error ("bandwidthBench: %s is not built (addpath build/module)", name{1});
    endif
  endfor
  if (! iscell (sizes))
    sizes = {sizes};
  endif

  printf ("bandwidthBench: Octave %s, %d cores available, threads %s\n", version (), nproc (), ...
          sprintf ("%d ", options.threads));
  printf ("load average at the start: %s\n", strtrim (fileread ("/proc/loadavg")));
  bw = streamBandwidth (options);
  idx = indexBytes ();
  printf ("Octave's sparse index: %d bytes, so a W entry is %d bytes\n", idx, 8 + idx);

  images = benchImages (imageFile, sizes, options);
  segmentImage (rand (24, 24)); # every function loaded once
  segmentImage (rand (24, 24), struct ("method", "auto"));
  results = struct ([]);
  for im = images
    printf ("\n==== %s: %d-by-%d%s, %d pixels ====\n", im.name, rows (im.grey), columns (im.grey), ...
            merge (isempty (im.colour), " grey", " colour"), numel (im.grey));
    repeats = options.repeats;
    if (isempty (repeats))
      repeats = merge (numel (im.grey) < 1e6, 3, 1);
    endif
    for route = options.routes(:)'
      switch (route{1})
        case "hierarchy"
          r = hierarchyRoute (im, options.threads, repeats, idx);
        case "auto"
          r = autoRoute (im, options.threads, repeats, idx);
        case "modules"
          if (! isempty (im.colour))
            continue; # on the grey image's W only
          endif
          r = moduleRoute (im, options.threads, repeats, idx);
        otherwise
          error ("bandwidthBench: unknown route %s", route{1});
      endswitch
      printTable (sprintf ("%s, route %s", im.name, route{1}), r.stages, options.threads, bw);
      printf ("%s", r.check);
      r.image = im.name;
      r.route = route{1};
      r.bandwidth = bw;
      results = [results, r]; #ok<AGROW>
    endfor
  endfor
  printf ("\nload average at the end: %s\n", strtrim (fileread ("/proc/loadavg")));
  if (nargout == 0)
    clear results;
  endif
endfunction

## The default route, as hierarchySegmentation and spectralBoundaries in
## segmentImage call its steps.
function r = hierarchyRoute (im, threadCounts, repeats, idx)
  grey = isempty (im.colour);
  [M, N] = size (im.grey);
  n = M * N;
  minSize = max (4, ceil (0.01 * n));
  radii = hierarchyRadii (M, N);
  f = max (1, round (max (M, N) / 240));
  m1 = ceil (M / f);
  n1 = ceil (N / f);
  m = m1 * n1;
  height = merge (grey, 0.8, 0.55);
  stages = struct ([]);
  check = "";
  for t = threadCounts(:)'
    cues = struct ("radii", radii, "threads", t);
    if (grey)
      source = unitRange (im.grey);
      inBytes = 8 * n;
    else
      source = im.colour;
      inBytes = 3 * n * elementBytes (source);
    endif
    [Pb, s] = best (@() boundaryStrength (source, cues), repeats);
    # the image read, Pb written
    S = stage ("boundaries", sprintf ("boundaryStrength, radii %s", sprintf ("%.3g ", radii)), ...
               inBytes + 8 * n, sprintf ("image %d bytes + Pb 8n", inBytes), "arith", s);

    [P, s] = best (@() blockMaxima (Pb, f), repeats);
    S(2) = stage ("spectral reduce", sprintf ("Pb's %d-by-%d block maxima", f, f), ...
                  8 * n + 8 * m, "Pb 8n + P 8m", "m-code", s);
    [pattern, s] = best (@() pair (@gridPattern, m1, n1, 3), repeats);
    [Ir, Jc] = deal (pattern{:});
    e = numel (Ir);
    S(3) = stage ("spectral pattern", sprintf ("gridPattern(%d, %d, 3), e = %d", m1, n1, e), ...
                  4 * e + 4 * (m + 1), "Ir 4e + Jc 4(m+1)", "m-code", s);
    [W, s] = best (@() contourAffinity (P, Ir, Jc, 0.1, struct ("threads", t)), repeats);
    S(4) = stage ("spectral contourAffinity", "intervening contours, sigma 0.1", ...
                  4 * e + 4 * (m + 1) + 8 * m + (8 + idx) * e + idx * (m + 1), ...
                  "Ir, Jc, P read; W written: 4e + 4(m+1) + 8m + (8+idx)e + idx(m+1)", "", s);
    clear Ir Jc pattern;
    k = min (9, m);
    [solved, s] = best (@() eigsCall (W, k, struct ("threads", t, "split", minSize)), repeats);
    [y, lambda, info] = deal (solved{:});
    [bytes, formula] = eigsBytes (info, k, e, m, idx);
    S(5) = stage ("spectral ncutEigs", sprintf ("k = %d, %d products, %d iterations, %s", k, info.products, ...
                                                info.iterations, info.method), bytes, formula, "", s);
    clear W solved;
    [Sg, s] = best (@() spectralGradients (y, lambda, Pb, m1, n1, f), repeats);
    S(6) = stage ("spectral gradients", "|grad y_k| summed, interpolated, scaled", ...
                  8 * (k - 1) * m + 8 * n + 8 * n, "y 8(k-1)m + Pb 8n + S 8n (and two sorts of n)", "m-code", s);
    E = Pb + 0.5 * Sg;
    [tree, s] = best (@() pair (@contourHierarchy, E, struct ("areaScale", minSize)), repeats);
    [regions, merges] = deal (tree{:});
    R = rows (merges) + 1;
    S(7) = stage ("hierarchy", sprintf ("contourHierarchy, %d regions", R), ...
                  8 * n + 8 * n + 24 * (R - 1), "E 8n + regions 8n + merges 24(R-1)", "1 thread", s);
    [labels, s] = best (@() cutHierarchy (regions, merges, "height", height), repeats);
    S(8) = stage ("cut", sprintf ("cutHierarchy, height %g, %d segments", height, max (labels(:))), ...
                  8 * n + 8 * n, "regions 8n + labels 8n", "m-code", s);
    stages = addColumn (stages, S, t);

    tic;
    [pipeLabels, pipeInfo] = segmentImage (merge (grey, im.grey, im.colour), struct ("threads", t));
    whole = toc;
    check = [check, sprintf(["  segmentImage(I, threads %d): %.3f s; its info.times: boundaries %.3f spectral %.3f " ...
                             "hierarchy %.3f cut %.3f; labels %s the steps'\n"], t, whole, ...
                            pipeInfo.times.boundaries, pipeInfo.times.spectral, pipeInfo.times.hierarchy, ...
                            pipeInfo.times.cut, merge (isequal (pipeLabels, labels), "equal to", "NOT equal to"))];
  endfor
  r = struct ("stages", stages, "check", check);
endfunction

## The normalized-cut route (method 'auto', maxSegments 4), as segmentImage
## calls its steps.
function r = autoRoute (im, threadCounts, repeats, idx)
  grey = isempty (im.colour);
  [M, N] = size (im.grey);
  n = M * N;
  minSize = max (4, ceil (0.01 * n));
  maxSegments = 4;
  kwayVectors = min (maxSegments + 3, 63);
  f = max (1, round (max (M, N) / 256));
  # segmentImage's whole-image solve: eigenvectors + 1 vectors where the
  # reduced image starts the k-way partition (f > 1), kwayVectors + 1 else.
  k = min (max (4, kwayVectors * (f == 1)) + 1, n);
  span = max (im.grey(:)) - min (im.grey(:));
  stages = struct ([]);
  check = "";
  for t = threadCounts(:)'
    S = struct ([]);
    [pattern, s] = best (@() pair (@gridPattern, M, N, 5), repeats);
    [Ir, Jc] = deal (pattern{:});
    clear pattern;
    e = numel (Ir);
    S = [S, stage("pattern", sprintf ("gridPattern(%d, %d, 5), e = %d", M, N, e), ...
                  4 * e + 4 * (n + 1), "Ir 4e + Jc 4(n+1)", "m-code", s)];
    wBytes = (8 + idx) * e + idx * (n + 1);
    patternBytes = 4 * e + 4 * (n + 1);
    if (grey)
      [W, s] = best (@() torvanel (im.grey, Ir, Jc, [], 5, 0.1 * span, []), repeats);
      S = [S, stage("affinity", "torvanel, sigmas 5 and 0.1 of the range", 8 * n + patternBytes + wBytes, ...
                    "I 8n + Ir, Jc 4e + 4(n+1) + W (8+idx)e + idx(n+1)", "1 thread", s)];
    else
      inBytes = 3 * n * elementBytes (im.colour);
      [W, s] = best (@() colourAffinity (im.colour, Ir, Jc, 5, 10), repeats);
      S = [S, stage("affinity colourAffinity", "sigmas 5 and Delta E 10", inBytes + patternBytes + wBytes, ...
                    "RGB + Ir, Jc 4e + 4(n+1) + W (8+idx)e + idx(n+1)", "1 thread", s)];
      radii = max (1, min (100, [3 6 12] * max (M, N) / 481));
      [Pb, s] = best (@() boundaryStrength (im.colour, struct ("radii", radii, "threads", t)), repeats);
      S = [S, stage("affinity boundaryStrength", sprintf ("radii %s", sprintf ("%.3g ", radii)), ...
                    inBytes + 8 * n, "RGB + Pb 8n", "arith", s)];
      [C, s] = best (@() contourAffinity (Pb, Ir, Jc, 0.1, struct ("threads", t)), repeats);
      S = [S, stage("affinity contourAffinity", "intervening contours, sigma 0.1", ...
                    8 * n + patternBytes + wBytes, "Pb 8n + Ir, Jc + W", "", s)];
      [W, s] = best (@() W .* C, repeats);
      S = [S, stage("affinity W .* C", "Octave's sparse product", 3 * wBytes, "two W read, one written", ...
                    "1 thread", s)];
      clear C;
    endif
    stencil = double (max (diff (Jc))); # the pairs of an interior pixel, 2h + 1
    clear Ir Jc;

    [solved, s] = best (@() eigsCall (W, k, struct ("threads", t, "split", minSize)), repeats);
    [y, ~, whole] = deal (solved{:});
    clear solved;
    [bytes, formula] = eigsBytes (whole, k, e, n, idx);
    S = [S, stage("eigenvectors", sprintf ("ncutEigs k = %d, %d products, %d iterations, %s", k, whole.products, ...
                                           whole.iterations, whole.method), bytes, formula, "", s)];
    # The same solve on the grid form (segmentImage's route with ncutEigs):
    # the store built in the call, its symmetric half by offset read once a
    # pass, 8 (h + 1) bytes a pixel.
    if (grey)
      G = struct ("image", im.grey, "radius", 5, "spatialSigma", 5, "intensitySigma", 0.1 * span);
    else
      G = struct ("image", sRGBValues (im.colour), "radius", 5, "spatialSigma", 5, "colourSigma", 10, ...
                  "boundary", Pb, "contourSigma", 0.1);
      clear Pb;
    endif
    [solved, s] = best (@() eigsCall (G, k, struct ("threads", t, "split", minSize)), repeats);
    gridWhole = solved{3};
    clear solved G;
    storeBytes = 8 * n * (stencil + 1) / 2;
    b = 1;
    if (strcmp (gridWhole.method, "lobpcg"))
      b = min (k - gridWhole.components + 1, 16);
    endif
    S = [S, stage("eigenvectors, grid form", sprintf ("ncutEigs(G, %d), %d products, store %.0f MB built in the call", ...
                                                      k, gridWhole.products, storeBytes / 2^20), ...
                  gridWhole.products / b * (storeBytes + 8 * n) + gridWhole.products * 16 * n, ...
                  sprintf ("products/%d passes x (store 8n(h+1) + d) + products x 16 bytes x %d nodes", b, n), "", s)];

    opts = struct ("maxSegments", maxSegments, "maxNcut", 0.15, "minSize", minSize, "threads", t);
    [parted, s] = best (@() pair (@ncutPartition, W, y(:, 2:5), opts), repeats);
    [labels, part] = deal (parted{:});
    segments = max (labels);
    # Every column read once (the first pair of solves covers all nodes)
    # and each product's vector at least minSize nodes read and written:
    # ncutPartition does not report the segment sizes of its solves, so
    # this bound is loose.
    S = [S, stage("splits", sprintf ("ncutPartition recursive, %d segments, %d solves, %d products", segments, ...
                                     part.solves, part.products), ...
                  wBytes + part.products * 16 * minSize, "W once + products 16 minSize (loose)", "", s)];

    over = [];
    if (f > 1)
      reduced = blockMeans (merge (grey, im.grey, sRGBValues (im.colour)), f);
      small = struct ("method", "kway", "maxSegments", segments, "maxNcut", inf, ...
                      "minSize", max (1, round (minSize / f^2)), "threads", t, "kwayVectors", kwayVectors);
      [smallLabels, s] = best (@() segmentImage (reduced, small), repeats);
      over = smallLabels(ceil ((1:M)' / f), ceil ((1:N) / f));
      over = over(:);
      S = [S, stage("kway start", sprintf ("segmentImage 'kway' of the %d-by-%d image", rows (reduced), ...
                                           columns (reduced)), NaN, "its own pipeline at 1/f^2 the pixels", "", s)];
    else
      opts4 = struct ("method", "recursive", "maxSegments", 4 * segments, "maxNcut", inf, "minSize", minSize, ...
                      "threads", t);
      [parted, s] = best (@() pair (@ncutPartition, W, y(:, 2:end), opts4), repeats);
      over = parted{1};
      S = [S, stage("kway start", sprintf ("ncutPartition recursive into %d, %d products", 4 * segments, ...
                                           parted{2}.products), wBytes + parted{2}.products * 16 * minSize, ...
                    "W once + products 16 minSize (loose)", "", s)];
    endif
    kwayOpts = struct ("method", "kway", "maxSegments", segments, "maxNcut", inf, "minSize", minSize, ...
                       "labels", over, "threads", t);
    [parted, s] = best (@() pair (@ncutPartition, W, y(:, 2:end), kwayOpts), repeats);
    [kwayLabels, kwayPart] = deal (parted{:});
    q = columns (y) - 1;
    S = [S, stage("kway", sprintf ("ncutPartition k-way, %d vectors, from the %s", q, kwayPart.kwayFrom), ...
                  wBytes + 8 * n * q + 16 * n, "W once + Y 8nq + labels 16n", "", s)];
    if (kwayPart.segments == segments && kwayPart.ncut < part.ncut)
      labels = kwayLabels;
    endif
    clear W y parted;
    stages = addColumn (stages, S, t);

    tic;
    [pipeLabels, pipeInfo] = segmentImage (merge (grey, im.grey, im.colour), struct ("method", "auto", "threads", t));
    wholeTime = toc;
    T = pipeInfo.times;
    check = [check, sprintf(["  segmentImage(I, method auto, threads %d): %.3f s; its info.times: pattern %.3f " ...
                             "affinity %.3f eigenvectors %.3f splits %.3f kway start %.3f kway %.3f; " ...
                             "labels %s the steps'\n"], t, wholeTime, T.pattern, T.affinity, T.eigenvectors, ...
                            T.splits, T.overSegmentation, T.kway, ...
                            merge (isequal (pipeLabels(:), labels(:)), "equal to", "NOT equal to"))];
  endfor
  r = struct ("stages", stages, "check", check);
endfunction

## The plain module calls on the grey image: its weights and their four
## leading vectors.
function r = moduleRoute (im, threadCounts, repeats, idx)
  [M, N] = size (im.grey);
  n = M * N;
  span = max (im.grey(:)) - min (im.grey(:));
  [Ir, Jc] = gridPattern (M, N, 5);
  e = numel (Ir);
  stages = struct ([]);
  for t = threadCounts(:)'
    [W, s] = best (@() torvanel (im.grey, Ir, Jc, [], 5, 0.1 * span, []), repeats);
    S = stage ("torvanel", sprintf ("torvanel(I, Ir, Jc, [], 5, %.3g, []), e = %d", 0.1 * span, e), ...
               8 * n + 4 * e + 4 * (n + 1) + (8 + idx) * e + idx * (n + 1), ...
               "I 8n + Ir, Jc 4e + 4(n+1) + W (8+idx)e + idx(n+1)", "1 thread", s);
    [solved, s] = best (@() eigsCall (W, 4, struct ("threads", t)), repeats);
    info = solved{3};
    [bytes, formula] = eigsBytes (info, 4, e, n, idx);
    S(2) = stage ("ncutEigs(W, 4)", sprintf ("%d products, %d iterations, %s", info.products, info.iterations, ...
                                             info.method), bytes, formula, "", s);
    clear W solved;
    stages = addColumn (stages, S, t);
  endfor
  r = struct ("stages", stages, "check", "");
endfunction

## The least bytes of an ncutEigs call on a graph of nodes nodes and
## entries stored entries: every block product reads W (values and row
## indices, (8+idx) bytes an entry, and its column pointers) and the
## degrees once, and reads and writes each of its vectors,
##   passes ((8+idx) e + idx (nodes+1) + 8 nodes) + products 16 nodes,
## passes = products / b, b the widest block (LOBPCG's k - c + 1 vectors, the
## wanted ones and a guard; 1 for the Lanczos method). The Rayleigh-Ritz
## steps' dense work on the blocks is not counted.
function [bytes, formula] = eigsBytes (info, k, entries, nodes, idx)
  b = 1;
  if (strcmp (info.method, "lobpcg"))
    b = min (k - info.components + 1, 16);
  endif
  passes = info.products / b;
  bytes = passes * ((8 + idx) * entries + idx * (nodes + 1) + 8 * nodes) + info.products * 16 * nodes;
  formula = sprintf ("products/%d passes x (W + d) + products x 16 bytes x %d nodes", b, nodes);
endfunction

function s = stage (name, detail, bytes, formula, note, seconds)
  s = struct ("name", name, "detail", detail, "bytes", bytes, "formula", formula, "note", note, "seconds", seconds);
endfunction

## The stages of one thread count added as a column: seconds(:, column).
function stages = addColumn (stages, S, t)
  if (isempty (stages))
    stages = S;
    for i = 1:numel (S)
      stages(i).seconds = [];
      stages(i).threads = [];
    endfor
  endif
  for i = 1:numel (S)
    stages(i).seconds(end + 1) = S(i).seconds;
    stages(i).threads(end + 1) = t;
    stages(i).detail = S(i).detail;
    stages(i).bytes = S(i).bytes;
  endfor
endfunction

## The table: per stage its bytes, and for each thread count the time, the
## floor bytes / bandwidth(threads) and their ratio.
function printTable (title, stages, threadCounts, bw)
  printf ("\n%s\n", title);
  printf ("  %-26s %10s", "stage", "floor MB");
  for t = threadCounts(:)'
    printf (" | %2d thr: %8s %9s %7s", t, "s", "floor s", "ratio");
  endfor
  printf (" | %s\n", "note");
  for s = stages(:)'
    printf ("  %-26s %10s", s.name, mbText (s.bytes));
    for c = 1:numel (threadCounts)
      floor = s.bytes / (bandwidthOf (bw, threadCounts(c)) * 1e9);
      if (isfinite (floor))
        printf (" | %8s %8.4f %9.5f %7.1f", "", s.seconds(c), floor, s.seconds(c) / floor);
      else
        printf (" | %8s %8.4f %9s %7s", "", s.seconds(c), "-", "-");
      endif
    endfor
    printf (" | %s\n", s.note);
  endfor
  printf ("  bytes:\n");
  for s = stages(:)'
    printf ("    %-26s %s: %s\n", s.name, s.detail, s.formula);
  endfor
endfunction

function text = mbText (bytes)
  if (isfinite (bytes))
    text = sprintf ("%.1f", bytes / 1e6);
  else
    text = "-";
  endif
endfunction

## The floors' bandwidth on t threads, in GB/s: the larger of streamBench's
## sum and triad there (the lower floor).
function b = bandwidthOf (bw, t)
  i = find (bw.threads == t, 1);
  b = max (bw.sum(i), bw.triad(i));
endfunction

## streamBench's sum and triad bandwidth (GB/s) on 1 thread and on every
## count asked for.
function bw = streamBandwidth (options)
  program = options.stream;
  if (isempty (program))
    here = fileparts (mfilename ("fullpath"));
    found = glob (fullfile (here, "..", "..", "build*", "bench", "streamBench"));
    if (isempty (found))
      error ("bandwidthBench: no build*/bench/streamBench; build it (cmake --build build) or give options.stream");
    endif
    dates = cellfun (@(p) stat (p).mtime, found);
    [~, newest] = max (dates);
    program = found{newest};
  endif
  counts = unique ([1, options.threads(:)']);
  command = sprintf ("%s %s", program, sprintf ("%d ", counts));
  [status, out] = system (command);
  if (status != 0)
    error ("bandwidthBench: %s failed:\n%s", command, out);
  endif
  printf ("%s\n%s", command, out);
  bw = struct ("threads", counts, "sum", NaN (size (counts)), "triad", NaN (size (counts)));
  for line = strsplit (out, "\n")
    tok = regexp (line{1}, '^bandwidth (sum|triad) (\d+) ([\d.]+)', "tokens", "once");
    if (! isempty (tok))
      bw.(tok{1})(counts == str2double (tok{2})) = str2double (tok{3});
    endif
  endfor
  if (any (isnan ([bw.sum, bw.triad])))
    error ("bandwidthBench: streamBench gave no figure for some thread count:\n%s", out);
  endif
endfunction

## Bytes of Octave's sparse index type: 8 where it addresses more than
## 2^31 - 1 elements (64-bit indexing), else 4.
function b = indexBytes ()
  b = merge (sizemax () > intmax ("int32"), 8, 4);
endfunction

function b = elementBytes (x)
  b = numel (typecast (cast (0, class (x)), "uint8"));
endfunction

## The images to run: the sombrero grey and colour (or imageFile), at their
## size and at each of sizes.
function images = benchImages (imageFile, sizes, options)
  if (isempty (imageFile))
    file = file_in_path (IMAGE_PATH, "octave-sombrero.png");
    rgb = imread (file);
    name = "sombrero";
  else
    file = imageFile;
    [rgb, map] = imread (file);
    if (! isempty (map))
      rgb = uint8 (round (255 * ind2rgb (rgb, map)));
    endif
    [~, name] = fileparts (file);
  endif
  printf ("image: %s\n", file);
  if (size (rgb, 3) == 3)
    v = double (rgb) / double (intmax (class (rgb)));
    if (islogical (rgb) || isfloat (rgb))
      v = double (rgb);
    endif
    grey = 0.2989 * v(:, :, 1) + 0.5870 * v(:, :, 2) + 0.1140 * v(:, :, 3);
    colour = rgb;
  else
    grey = im2double (rgb);
    colour = [];
  endif
  images = struct ("name", {}, "grey", {}, "colour", {});
  if (options.native)
    images(end + 1) = struct ("name", [name " grey"], "grey", grey, "colour", []);
    if (! isempty (colour) && options.colour)
      images(end + 1) = struct ("name", [name " colour"], "grey", grey, "colour", colour);
    endif
  endif
  for s = sizes(:)'
    sz = s{1};
    g = resized (grey, sz);
    images(end + 1) = struct ("name", sprintf ("%s %dx%d grey", name, sz), "grey", g, "colour", []);
    if (! isempty (colour) && options.colour)
      c = double (colour) / double (intmax (class (colour)));
      c = cat (3, resized (c(:, :, 1), sz), resized (c(:, :, 2), sz), resized (c(:, :, 3), sz));
      images(end + 1) = struct ("name", sprintf ("%s %dx%d colour", name, sz), "grey", g, "colour", c);
    endif
  endfor
endfunction

## I resized to s = [M N] at pixel centres, interpolated linearly, clamped
## to its edge pixels (segmentBench's rule).
function J = resized (I, s)
  at = @(n, m) min (max (((1:m) - 0.5) * n / m + 0.5, 1), n);
  J = interp2 (I, at (columns (I), s(2)), at (rows (I), s(1))', "linear");
endfunction

## The result of fn () and the least of repeats timings: min over runs of
## its seconds.
function [out, seconds] = best (fn, repeats)
  seconds = inf;
  for i = 1:repeats
    out = [];
    t = tic;
    out = fn ();
    seconds = min (seconds, toc (t));
  endfor
endfunction

## {a, b} = fn (varargin{:}): two outputs as one value, for best.
function c = pair (fn, varargin)
  [a, b] = fn (varargin{:});
  c = {a, b};
endfunction

## {Y, lambda, info} = ncutEigs (W, k, opts).
function c = eigsCall (W, k, opts)
  [Y, lambda, info] = ncutEigs (W, k, opts);
  c = {Y, lambda, info};
endfunction

## segmentImage's steps, copied here because they are private to it:
## hierarchyRadii, unitRange, the block maxima and the gradients of
## spectralBoundaries, blockMeans and sRGBValues.

## Radii 2, 4, 8, 16, 32 at 481 pixels on the longer side, in proportion,
## up to 100 and at least 2, 3, 3, 3, 3.
function radii = hierarchyRadii (M, N)
  base = [2 4 8 16 32];
  radii = min (100, max (base * max (M, N) / 481, min (base, 3)));
endfunction

## J = (I / top - low) / width, top = max|I|, low and width the least
## value and range of I / top (all 0 for one grey level).
function J = unitRange (I)
  top = max (abs (I(:)));
  if (top > 0)
    I = I / top;
  endif
  low = min (I(:));
  width = max (I(:)) - low;
  if (width > 0)
    J = (I - low) / width;
  else
    J = zeros (size (I));
  endif
endfunction

## P(i, j) = max of Pb over the f-by-f block (i, j).
function P = blockMaxima (Pb, f)
  [M, N] = size (Pb);
  m = ceil (M / f);
  n = ceil (N / f);
  P = -inf (m * f, n * f);
  P(1:M, 1:N) = Pb;
  P = reshape (max (max (reshape (P, f, m, f, n), [], 1), [], 3), m, n);
endfunction

## S = sum over k >= 2 of |grad y_k| / sqrt(max(lambda_k, 1e-12)) on the
## m-by-n grid, interpolated from block centres to pixel centres, scaled so
## that its 99th percentile is Pb's.
function S = spectralGradients (y, lambda, Pb, m, n, f)
  [M, N] = size (Pb);
  S = zeros (m, n);
  for k = 2:columns (y)
    S = S + gradientMagnitude (reshape (y(:, k), m, n)) / sqrt (max (lambda(k), 1e-12));
  endfor
  r = min (max (((1:M)' - 0.5) / f + 0.5, 1), m);
  c = min (max (((1:N)' - 0.5) / f + 0.5, 1), n);
  if (m > 1)
    S = interp1 ((1:m)', S, r);
  else
    S = repmat (S, M, 1);
  endif
  if (n > 1)
    S = interp1 ((1:n)', S.', c).';
  else
    S = repmat (S, 1, N);
  endif
  top = sort (S(:));
  want = sort (Pb(:));
  q = max (1, round (0.99 * numel (top)));
  if (top(q) > 0 && want(q) > 0)
    S = S * (want(q) / top(q));
  elseif (max (S(:)) > 0)
    S = S * (max (Pb(:)) / max (S(:)));
  endif
endfunction

## |grad v|: central differences inside, one-sided at the ends, 0 across a
## dimension of one.
function g = gradientMagnitude (v)
  [m, n] = size (v);
  gx = zeros (m, n);
  gy = zeros (m, n);
  if (n > 1)
    gx(:, 2:n - 1) = (v(:, 3:n) - v(:, 1:n - 2)) / 2;
    gx(:, 1) = v(:, 2) - v(:, 1);
    gx(:, n) = v(:, n) - v(:, n - 1);
  endif
  if (m > 1)
    gy(2:m - 1, :) = (v(3:m, :) - v(1:m - 2, :)) / 2;
    gy(1, :) = v(2, :) - v(1, :);
    gy(m, :) = v(m, :) - v(m - 1, :);
  endif
  g = sqrt (gx .^ 2 + gy .^ 2);
endfunction

## The means of X (M-by-N-by-c) over f-by-f blocks (edge blocks over the
## pixels they have).
function Y = blockMeans (X, f)
  [M, N, c] = size (X);
  R = sparse (ceil ((1:M) / f), 1:M, 1);
  C = sparse (ceil ((1:N) / f), 1:N, 1);
  counts = full (sum (R, 2)) * full (sum (C, 2))';
  Y = zeros (rows (R), rows (C), c);
  for channel = 1:c
    Y(:, :, channel) = full (R * double (X(:, :, channel)) * C') ./ counts;
  endfor
endfunction

## A colour image's values as colourAffinity reads them: integer classes
## divided by their maximum, others as they are.
function X = sRGBValues (colour)
  if (isinteger (colour))
    X = double (colour) / double (intmax (class (colour)));
  else
    X = double (colour);
  endif
endfunction

function s = withDefaults (s, defaults)
  if (! (isstruct (s) && isscalar (s)))
    error ("bandwidthBench: options shall be a struct");
  endif
  for name = fieldnames (s)'
    if (! isfield (defaults, name{1}))
      error ("bandwidthBench: unknown option %s", name{1});
    endif
  endfor
  for name = fieldnames (defaults)'
    if (! isfield (s, name{1}) || isempty (s.(name{1})))
      s.(name{1}) = defaults.(name{1});
    endif
  endfor
endfunction
