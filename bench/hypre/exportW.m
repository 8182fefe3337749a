## exportW (file, threadCounts): writes the grey sombrero's W (radius 5,
## spatialSigma 5, intensitySigma 0.1 of the range: ncutEigsBench's) to
## file for hypreLobpcgBench, as int64 n, int64 entries, int64 Jc(n+1),
## int64 Ir(entries) (from 0), double Pr(entries), and times ncutEigs (W, 4)
## on each of threadCounts (default [1 7]), the best of 3, with its
## lambda, for comparison with hypre's.
##   octave-cli --norc --eval "addpath('build/module', 'bench/hypre'); exportW('/tmp/sombreroW.bin')"
function exportW (file, threadCounts = [1 7])
  rgb = double (imread (file_in_path (IMAGE_PATH, "octave-sombrero.png"))) / 255;
  I = 0.2989 * rgb(:, :, 1) + 0.5870 * rgb(:, :, 2) + 0.1140 * rgb(:, :, 3);
  [M, N] = size (I);
  [Ir, Jc] = gridPattern (M, N, 5);
  W = torvanel (I, Ir, Jc, [], 5, 0.1 * (max (I(:)) - min (I(:))), []);
  [i, ~, v] = find (W);
  counts = full (sum (W != 0, 1)); # the nonzeros of each column, in find's order (stored zeros left out)
  fid = fopen (file, "w");
  fwrite (fid, [rows(W); numel(i)], "int64");
  fwrite (fid, [0, cumsum(counts)], "int64");
  fwrite (fid, i - 1, "int64");
  fwrite (fid, v, "double");
  fclose (fid);
  printf ("exportW: %s, n = %d, %d entries\n", file, rows (W), numel (i));
  for t = threadCounts
    best = inf;
    for r = 1:3
      tic;
      [~, lambda, info] = ncutEigs (W, 4, struct ("threads", t));
      best = min (best, toc);
    endfor
    printf ("  ncutEigs(W, 4), threads %d: %.3f s (best of 3), %d products, %d iterations, lambda %s\n", ...
            t, best, info.products, info.iterations, sprintf ("%.10g ", lambda));
  endfor
endfunction
