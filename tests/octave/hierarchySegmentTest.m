## segmentImage's default method, the region hierarchy: regions of distinct
## colours and of grey levels of any class and scale, the labels against a
## replay of the merges in info.hierarchy, the spectral stage's info, images
## of one colour, one pixel or one line, and the refusals of its options.
function hierarchySegmentTest ()
endfunction

## An M-by-N image of four regions tiling it (the left half, the top and the
## bottom of the right half, a disc in the left half): C in four distinct
## colours with noise of 0.02 on each channel, G at grey levels 1000 + 300 *
## region with noise of 20; truth their labels.
%!function [C, G, truth] = tiles (M, N)
%!  [x, y] = meshgrid (1:N, 1:M);
%!  truth = 1 + (x > 0.5 * N) .* (1 + (y > 0.55 * M));
%!  truth((x - 0.25 * N).^2 + (y - 0.5 * M).^2 < (0.25 * M)^2) = 4;
%!  colours = [0.85 0.2 0.2; 0.2 0.7 0.3; 0.2 0.3 0.85; 0.9 0.85 0.3];
%!  randn ("seed", 1);
%!  C = reshape (colours(truth, :), M, N, 3) + 0.02 * randn (M, N, 3);
%!  G = 1000 + 300 * truth + 20 * randn (M, N);
%!endfunction

## The labels of the tree h (h.regions, h.merges: rows [a b height], merge t
## making node R + t) after its first `applied` merges: each region follows
## its node up merge by merge; segments numbered in the order of their first
## pixel (column-major).
%!function labels = replayCut (h, applied)
%!  R = rows (h.merges) + 1;
%!  node = (1:R)';
%!  for t = 1:applied
%!    node(node == h.merges(t, 1) | node == h.merges(t, 2)) = R + t;
%!  endfor
%!  segment = node(h.regions(:));
%!  name = zeros (2 * R - 1, 1);
%!  labels = zeros (size (h.regions));
%!  for p = 1:numel (segment)
%!    if (name(segment(p)) == 0)
%!      name(segment(p)) = max (name) + 1;
%!    endif
%!    labels(p) = name(segment(p));
%!  endfor
%!endfunction

%!test # the default finds regions of distinct colours, and of grey levels in any class and scale
%! [C, G, truth] = tiles (120, 160);
%! [labels, info] = segmentImage (C);
%! assert (strcmp (info.method, "hierarchy") && strcmp (info.options.method, "hierarchy") ...
%!         && isinf (info.options.maxSegments), "default method %s, maxSegments %g", info.method, info.options.maxSegments);
%! ari = adjustedRandIndex (labels, truth);
%! assert (ari >= 0.95, "colour: adjusted Rand index %.4f, %d segments", ari, max (labels(:)));
%! cases = {"uint8 colour",                    uint8(round (255 * min (max (C, 0), 1)));
%!          "grey 1000 + 300 * region",        G;
%!          "uint16 grey",                     uint16(G);
%!          "grey times 1e300",                1e300 * G;
%!          "grey times 1e-300",               1e-300 * G;
%!          "grey of range above realmax",     realmax * ((G - 1650) / 700);
%!          "grey, dark and light swapped",    -G};
%! for c = 1:rows (cases)
%!   [name, I] = cases{c, :};
%!   labels = segmentImage (I);
%!   ari = adjustedRandIndex (labels, truth);
%!   assert (ari >= 0.95, "%s: adjusted Rand index %.4f, %d segments", name, ari, max (labels(:)));
%! endfor

%!test # labels: the tree in info cut at the height, or where that leaves more, at maxSegments
%! [C, ~, truth] = tiles (60, 80);
%! cases = {struct(); struct("maxSegments", 1); struct("maxSegments", 2); struct("maxSegments", 3);
%!          struct("height", 0.2); struct("height", 0.8); struct("height", 1.5, "maxSegments", 3);
%!          struct("height", -1); struct("height", -1, "maxSegments", 5)};
%! capped = 0;
%! for c = 1:rows (cases)
%!   [labels, info] = segmentImage (C, cases{c});
%!   h = info.hierarchy;
%!   what = sprintf ("height %g, maxSegments %g", info.options.height, info.options.maxSegments);
%!   R = rows (h.merges) + 1;
%!   assert (isequal (size (h.regions), size (truth)) && isequal (unique (h.regions(:))', 1:R) ...
%!           && columns (h.merges) == 3 && all (diff (h.merges(:, 3)) >= 0), "%s: info.hierarchy", what);
%!   expected = replayCut (h, sum (h.merges(:, 3) < info.options.height));
%!   if (max (expected(:)) > info.options.maxSegments)
%!     expected = replayCut (h, R - info.options.maxSegments);
%!     capped++;
%!   endif
%!   assert (isequal (labels, expected), "%s: %d segments, the tree gives %d; %d pixels differ", what, ...
%!           max (labels(:)), max (expected(:)), nnz (labels != expected));
%!   assert (max (labels(:)) <= info.options.maxSegments, "%s: %d segments", what, max (labels(:)));
%! endfor
%! assert (capped >= 1, "no height cut had more than maxSegments segments");

%!test # spectralWeight 0 solves nothing; by default the eigenvectors of the spectral stage, the same by either solver
%! [C, G] = tiles (60, 80);
%! for I = {C, G}
%!   [~, info] = segmentImage (I{1}, struct ("spectralWeight", 0));
%!   assert (size (info.eigenvectors, 3) == 0 && isempty (info.eigenvalues) && info.products == 0, ...
%!           "spectralWeight 0: %d eigenvectors, %d products", size (info.eigenvectors, 3), info.products);
%!   [~, a] = segmentImage (I{1}, struct ("solver", "ncutEigs"));
%!   [~, b] = segmentImage (I{1}, struct ("solver", "eigs"));
%!   assert (strcmp (a.solver, "ncutEigs") && strcmp (b.solver, "eigs") && a.products > 0, ...
%!           "solvers %s and %s, %d products", a.solver, b.solver, a.products);
%!   lambda = a.eigenvalues(:);
%!   assert (numel (lambda) == a.options.eigenvectors && size (a.eigenvectors, 3) == numel (lambda) ...
%!           && all (isfinite (a.eigenvectors(:))), "%d eigenvalues, eigenvectors %s", numel (lambda), ...
%!           mat2str (size (a.eigenvectors)));
%!   assert (all (lambda > 0) && all (diff (lambda) >= 0) && all (lambda <= 2), "eigenvalues %s", mat2str (lambda', 4));
%!   assert (max (abs (lambda - b.eigenvalues(:))) <= 1e-6 * max (lambda), "eigenvalues %s by ncutEigs, %s by eigs", ...
%!           mat2str (lambda', 6), mat2str (b.eigenvalues(:)', 6));
%! endfor

%!test # the appearance term: on by default, read from the image's values in any class
%! [C, G] = tiles (60, 80);
%! C = round (255 * min (max (C, 0), 1)) / 255;
%! [~, a] = segmentImage (C);
%! [~, b] = segmentImage (uint8 (255 * C));
%! [~, none] = segmentImage (C, struct ("appearanceWeight", 0));
%! assert (a.options.appearanceWeight == 1 && a.options.height == 0.675 && a.options.texture, ...
%!         "colour defaults: weight %g, height %g, texture %d", a.options.appearanceWeight, a.options.height, ...
%!         a.options.texture);
%! assert (isequal (a.hierarchy, b.hierarchy), "double and uint8 of the same colours: different trees");
%! assert (! isequal (a.hierarchy.merges, none.hierarchy.merges), "colour: the same tree with appearanceWeight 0");
%! [~, g] = segmentImage (G);
%! [~, g0] = segmentImage (G, struct ("appearanceWeight", 0));
%! [~, g1] = segmentImage (G, struct ("appearanceWeight", 1));
%! assert (g.options.appearanceWeight == 1 && g.options.height == 0.925 && isequal (g.hierarchy, g1.hierarchy) ...
%!         && ! isequal (g1.hierarchy.merges, g0.hierarchy.merges), "grey: weight %g, height %g by default", ...
%!         g.options.appearanceWeight, g.options.height);

%!test # the texture features: the tree of the map and of features computed here, window by window
%! ## A grey image (its features are its levels mapped to [0, 1] and their
%! ## local standard deviations) of 100x250, where the windows are 3 and 5:
%! ## noise on the left, a smooth ramp on the right, so that the deviations
%! ## span many bins. Spectral term off: the map is boundaryStrength's.
%! M = 100;  N = 250;
%! randn ("seed", 4);
%! [x, y] = meshgrid (1:N, 1:M);
%! G = 40 + 20 * (x > N / 2) + 3 * y / M + 6 * randn (M, N) .* (x <= N / 2);
%! J = (G - min (G(:))) / (max (G(:)) - min (G(:)));
%! bins = 12;
%! features = min (bins, max (1, 1 + floor (J * bins)));
%! for w = [3 5]
%!   ## The deviation over the w-by-w window, the image mirrored at its
%!   ## borders (the border pixel repeated), summed offset by offset.
%!   h = (w - 1) / 2;
%!   reflect = @(i, n) min (max (i, 1 - i), 2 * n + 1 - i);
%!   s1 = zeros (M, N);  s2 = zeros (M, N);
%!   for di = -h:h
%!     for dj = -h:h
%!       V = J(reflect ((1:M) + di, M), reflect ((1:N) + dj, N));
%!       s1 += V;  s2 += V .^ 2;
%!     endfor
%!   endfor
%!   sd = sqrt (max (0, s2 / w^2 - (s1 / w^2) .^ 2));
%!   features(:, :, end + 1) = min (bins, 1 + floor (sd / 0.15 * bins));
%! endfor
%! opts = struct ("spectralWeight", 0, "appearanceWeight", 0.5);
%! [~, info] = segmentImage (G, opts);
%! base = [2 4 8 16 32];
%! Pb = boundaryStrength (J, struct ("radii", min (100, max (base * N / 481, min (base, 3)))));
%! [regions, merges] = contourHierarchy (Pb, struct ("areaScale", info.options.minSize, "appearance", features, ...
%!                                                  "appearanceBins", bins, "appearanceWeight", 0.5));
%! assert (isequal (info.hierarchy.regions, regions), "texture: the regions differ");
%! assert (rows (merges) > 10 && isequal (info.hierarchy.merges, merges), ...
%!         "texture: %d merges; the first that differs: %d", rows (merges), ...
%!         find (any (info.hierarchy.merges != merges, 2), 1));
%! ## texture false: the levels' histogram alone
%! [~, plain] = segmentImage (G, setfield (opts, "texture", false));
%! [~, expected] = contourHierarchy (Pb, struct ("areaScale", info.options.minSize, "appearance", features(:, :, 1), ...
%!                                             "appearanceBins", bins, "appearanceWeight", 0.5));
%! assert (isequal (plain.hierarchy.merges, expected) && ! isequal (expected, merges), ...
%!         "texture false: not the tree of the levels alone");

%!test # one colour or one grey level: one segment; one pixel; a row or a column of two halves: the halves
%! randn ("seed", 2);
%! line = [0.2 0.8](1 + (1:60 > 30)) + 0.03 * randn (1, 60);
%! two = struct ("maxSegments", 2);
%! cases = {"one colour",       repmat(reshape ([0.8 0.3 0.1], 1, 1, 3), 20, 30),    struct(), ones(20, 30);
%!          "one colour uint8", uint8(repmat (reshape ([9 200 40], 1, 1, 3), 8, 9)), struct(), ones(8, 9);
%!          "one grey level",   -1e300 * ones(20, 30),                             struct(), ones(20, 30);
%!          "one pixel",        7,                                                 struct(), 1;
%!          "one RGB pixel",    reshape([0.1 0.5 0.9], 1, 1, 3),                   struct(), 1;
%!          "1x60 halves",      line,                                              two,      1 + (1:60 > 30);
%!          "60x1 halves",      line',                                             two,      1 + ((1:60)' > 30)};
%! for c = 1:rows (cases)
%!   [name, I, opts, expected] = cases{c, :};
%!   try
%!     labels = segmentImage (I, opts);
%!   catch err
%!     error ("%s: %s", name, err.message);
%!   end_try_catch
%!   assert (isequal (size (labels), size (expected)) && adjustedRandIndex (labels, expected) == 1 ...
%!           && isequal (unique (labels(:))', 1:max (expected(:))), "%s: labels %s", name, mat2str (labels));
%! endfor

%!test # the options of the hierarchy: refusals
%! cases = {"height", NaN; "height", Inf; "height", -Inf; "height", "a"; "height", [1 2];
%!          "spectralWeight", -1; "spectralWeight", Inf; "spectralWeight", NaN; "spectralWeight", [1 2];
%!          "appearanceWeight", -1; "appearanceWeight", Inf; "appearanceWeight", NaN; "appearanceWeight", [1 2];
%!          "appearanceWeight", "a"; "texture", NaN; "texture", [true false]; "texture", "yes"};
%! for c = 1:rows (cases)
%!   [option, value] = cases{c, :};
%!   message = "";
%!   try
%!     segmentImage (rand (6, 7), struct (option, value));
%!   catch err
%!     message = err.message;
%!   end_try_catch
%!   assert (index (message, "segmentImage: ") == 1 && ! isempty (strfind (message, option)), ...
%!           "%s %s: message \"%s\"", option, num2str (value), message);
%! endfor
