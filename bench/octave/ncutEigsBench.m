## ncutEigsBench (scale, k, options, withEigs, runs): times the compiled
## normalized-cut eigensolver alone on Octave's sombrero image, grey
## (0.2989 R + 0.5870 G + 0.1140 B of the image scaled to [0, 1]), with the
## radius-5 weights of segmentImage (spatialSigma 5, intensitySigma 0.1 of
## the range). scale names the images: a factor or a vector of factors (1:
## the full 286x489; others by linear interpolation on a grid spanning the
## original's corner pixels), or a cell array whose entries are factors or
## sizes [M N] (the sombrero interpolated linearly to M-by-N at pixel
## centres (i - 1/2) * 286/M + 1/2 and (j - 1/2) * 489/N + 1/2, clamped to
## the edge pixels), e.g. {1, 2, [1024 1024]}. For each image it prints the
## size, the time of the pattern and the weights, the time of each of runs
## (default 2) calls of ncutEigs (k vectors, options as given, default 5
## and struct ()), its products, iterations and restarts, the eigenvalues
## and the relative residuals ||(D - W) y - lambda D y|| / ||D y|| computed
## here, and the peak memory of the process (VmHWM) while building W and
## during each call. The peak is reset before each (5 written to
## /proc/self/clear_refs); where Linux refuses that, the running peak since
## the process started is printed and marked so. With withEigs true it
## also runs eigs (tol 1e-10, on the deflated symmetric form as segmentImage
## does: slow) and prints how far its eigenvalues are.
##
## One core (threads 1, taskset), then all cores:
##   taskset -c 3 octave-cli --norc --eval "addpath('build/module', 'bench/octave'); ncutEigsBench(1, 5, struct('threads', 1))"
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); ncutEigsBench(1, 5, struct(), true)"   # and eigs
## The sombrero, its 2x enlargement and 1024x1024, one call each:
##   octave-cli --norc --eval "addpath('build/module', 'bench/octave'); ncutEigsBench({1, 2, [1024 1024]}, 5, struct(), false, 1)"
function ncutEigsBench (scale = 1, k = 5, options = struct (), withEigs = false, runs = 2)
  if (isnumeric (scale))
    scale = num2cell (scale(:)');
  endif
  if (! (iscell (scale) && all (cellfun (@(s) isnumeric (s) && any (numel (s) == [1 2]) && all (s > 0), scale(:)))))
    error ("ncutEigsBench: scale shall be factors or a cell array of factors and [M N] sizes");
  endif
  rgb = double (imread (file_in_path (IMAGE_PATH, "octave-sombrero.png"))) / 255;
  sombrero = 0.2989 * rgb(:, :, 1) + 0.5870 * rgb(:, :, 2) + 0.1140 * rgb(:, :, 3);
  printf ("ncutEigs from %s\noptions:%s\n", which ("ncutEigs"), describe (options));
  canReset = peakResets ();
  for s = scale(:)'
    benchImage (resized (sombrero, s{1}), k, options, withEigs, runs, canReset);
  endfor
endfunction

function benchImage (I, k, options, withEigs, runs, canReset)
  [M, N] = size (I);
  span = max (I(:)) - min (I(:));
  baseline = resetPeak ();
  t0 = tic ();
  [Ir, Jc] = gridPattern (M, N, 5);
  tPattern = toc (t0);
  t0 = tic ();
  W = torvanel (I, Ir, Jc, [], 5, 0.1 * span, []);
  tAffinity = toc (t0);
  clear Ir Jc;
  peak = statusMB ("VmHWM");
  printf ("\nsombrero %dx%d: n = %d, %d stored entries; pattern %.3f s, weights %.3f s\n", ...
          M, N, M * N, nnz (W), tPattern, tAffinity);
  printf ("  peak memory building W: %s (%.0f MB before)\n", peakText (peak, canReset), baseline);

  times = zeros (1, runs);
  for run = 1:runs
    clear Y lambda info;
    baseline = resetPeak ();
    t0 = tic ();
    [Y, lambda, info] = ncutEigs (W, k, options);
    times(run) = toc (t0);
    peak = statusMB ("VmHWM");
    printf ("  run %d: %.3f s, peak memory %s (%.0f MB before, W %.0f MB)\n", run, times(run), ...
            peakText (peak, canReset), baseline, sparseBytes (W) / 2^20);
    fflush (stdout);
  endfor
  printf ("  %d products, %d LOBPCG iterations, %d Lanczos restarts, %d threads, %d components, method %s\n", ...
          info.products, info.iterations, info.restarts, info.threads, info.components, info.method);
  d = full (sum (W, 2));
  R = W' * Y; # the dot-product form: W is symmetric
  res = zeros (k, 1);
  for t = 1:k
    res(t) = norm (d .* Y(:, t) - R(:, t) - lambda(t) * d .* Y(:, t)) / norm (d .* Y(:, t));
  endfor
  printf ("  lambda %-24s residual (here)   residual (info)\n", "");
  for t = 1:k
    printf ("  %2d  %.17g   %10.3e       %10.3e\n", t, lambda(t), res(t), info.residuals(t));
  endfor
  G = Y' * (d .* Y);
  printf ("  max |Y' D Y - I| = %.3e\n", max (abs (G(:) - reshape (eye (k), [], 1))));

  if (withEigs)
    t0 = tic ();
    mu = eigsReference (W, d, k);
    printf ("eigs (tol 1e-10): %.1f s\n", toc (t0));
    for t = 1:k
      printf ("  %2d  %.17g   ncutEigs - eigs = %10.3e\n", t, mu(t), lambda(t) - mu(t));
    endfor
  endif
endfunction

## The grey sombrero I resized: by the factor s on a grid spanning its
## corner pixels (s = 1: as it is), or for s = [M N] to M-by-N at pixel
## centres, clamped to the edge pixels.
function J = resized (I, s)
  if (isscalar (s))
    if (s == 1)
      J = I;
      return;
    endif
    M = round (rows (I) * s); N = round (columns (I) * s);
    [c, r] = meshgrid (linspace (1, columns (I), N), linspace (1, rows (I), M));
  else
    at = @(n, m) min (max (((1:m) - 0.5) * n / m + 0.5, 1), n);
    [c, r] = meshgrid (at (columns (I), s(2)), at (rows (I), s(1)));
  endif
  J = interp2 (I, c, r, "linear");
endfunction

## Bytes of a real sparse matrix's arrays: values and row indices of each
## entry, and the column pointers (Octave's index type, 8 bytes here).
function b = sparseBytes (W)
  b = 16 * nnz (W) + 8 * (columns (W) + 1);
endfunction

## Resets the process's peak resident memory (VmHWM) to its current
## resident size where Linux allows it (5 written to /proc/self/clear_refs,
## Linux 4.0 and later) and returns that size in MB.
function rss = resetPeak ()
  fid = fopen ("/proc/self/clear_refs", "w");
  if (fid >= 0)
    fputs (fid, "5");
    fclose (fid);
  endif
  rss = statusMB ("VmRSS");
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

function text = peakText (peak, reset)
  if (reset)
    text = sprintf ("%.0f MB", peak);
  else
    text = sprintf ("%.0f MB (the running peak since start: clear_refs refused)", peak);
  endif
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

## The k smallest lambda from eigs on A = D^-1/2 W D^-1/2 with u = D^1/2 1
## deflated (lambda = 1 - eigenvalue of A), as segmentImage does.
function lambda = eigsReference (W, d, k)
  n = rows (W);
  s = 1 ./ sqrt (d);
  A = spdiags (s, 0, n, n) * W * spdiags (s, 0, n, n);
  A = (A + A') / 2;
  u = sqrt (d) / norm (sqrt (d));
  opts.issym = true; opts.tol = 1e-10; opts.maxit = 3000; opts.p = 40;
  global benchA benchU
  benchA = A; benchU = u;
  [~, E, flag] = eigs (@deflatedProduct, n, k - 1, "la", opts);
  if (flag != 0)
    printf ("eigs: flag %d\n", flag);
  endif
  lambda = [0; sort(1 - diag (E))];
endfunction

function y = deflatedProduct (x)
  global benchA benchU
  y = benchA' * x - benchU * (benchU' * x);
endfunction

function text = describe (options)
  text = "";
  for [value, name] = options
    if (isscalar (value))
      text = [text sprintf(" %s %g", name, value)];
    else
      text = [text sprintf(" %s %dx%d", name, rows (value), columns (value))];
    endif
  endfor
endfunction
