## ncutEigsBench (scale, k, options, withEigs): times the compiled
## normalized-cut eigensolver alone on Octave's sombrero image, grey
## (0.2989 R + 0.5870 G + 0.1140 B of the image scaled to [0, 1]), resized
## by scale (1: the full 286x489), with the radius-5 weights of segmentImage
## (spatialSigma 5, intensitySigma 0.1 of the range). Prints the size, the
## time of each run of ncutEigs (k vectors, options as given, default 5 and
## struct ()), its products and restarts, the eigenvalues and the relative
## residuals ||(D - W) y - lambda D y|| / ||D y|| computed here. With
## withEigs true it also runs eigs (tol 1e-10, on the deflated symmetric form
## as segmentImage does: slow) and prints how far its eigenvalues are.
##
##   octave-cli --eval "addpath('build/module', 'bench/octave'); ncutEigsBench(1, 5, struct('threads', 1))"
##   taskset -c 3 octave-cli --eval "..."     # one core
function ncutEigsBench (scale = 1, k = 5, options = struct (), withEigs = false)
  rgb = double (imread (file_in_path (IMAGE_PATH, "octave-sombrero.png"))) / 255;
  I = 0.2989 * rgb(:, :, 1) + 0.5870 * rgb(:, :, 2) + 0.1140 * rgb(:, :, 3);
  if (scale != 1)
    M = round (rows (I) * scale); N = round (columns (I) * scale);
    [c, r] = meshgrid (linspace (1, columns (I), N), linspace (1, rows (I), M));
    I = interp2 (I, c, r, "linear");
  endif
  [M, N] = size (I);
  span = max (I(:)) - min (I(:));
  [Ir, Jc] = gridPattern (M, N, 5);
  W = torvanel (I, Ir, Jc, [], 5, 0.1 * span, []);
  clear Ir Jc;
  printf ("sombrero %dx%d: n = %d, %d stored entries; ncutEigs from %s\n", M, N, M * N, nnz (W), which ("ncutEigs"));
  printf ("options:%s\n", describe (options));

  times = zeros (1, 2);
  for run = 1:2
    t0 = tic ();
    [Y, lambda, info] = ncutEigs (W, k, options);
    times(run) = toc (t0);
  endfor
  printf ("time %.3f s, %.3f s (two runs); %d products, %d LOBPCG iterations, %d Lanczos restarts, %d threads, %d components\n", ...
          times, info.products, info.iterations, info.restarts, info.threads, info.components);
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
