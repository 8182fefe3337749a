## ncutEigs and ncutPartition given the grid form G of an image's terms in
## W's place: the same vectors, values and labels, bit for bit, as the same
## calls on the sparse W that torvanel, colourAffinity and contourAffinity
## build over gridPattern's pattern (their product where G names both
## terms); G's refusals in the order they are checked.
function gridFormTest ()
endfunction

%!function expectError (name, f, message)
%!  try
%!    f ();
%!  catch err
%!    assert (err.message, [name ": " message]);
%!    return;
%!  end_try_catch
%!  error ("no error raised, expected: %s", message);
%!endfunction

## The sparse W that G stands for, built by the affinity functions.
%!function W = sparseOf (G)
%!  [M, N, ~] = size (G.image);
%!  if (isempty (G.image))
%!    [M, N] = size (G.boundary);
%!  endif
%!  [Ir, Jc] = gridPattern (M, N, G.radius);
%!  W = [];
%!  if (size (G.image, 3) == 3)
%!    W = colourAffinity (G.image, Ir, Jc, G.spatialSigma, G.colourSigma);
%!  elseif (! isempty (G.image))
%!    W = torvanel (G.image, Ir, Jc, [], G.spatialSigma, G.intensitySigma, []);
%!  endif
%!  if (! isempty (G.boundary))
%!    B = contourAffinity (G.boundary, Ir, Jc, G.contourSigma);
%!    if (isempty (W))
%!      W = B;
%!    else
%!      W = W .* B;
%!    endif
%!  endif
%!endfunction

## G with only the fields given (empty image or boundary: that term left out).
%!function G = gridForm (image, boundary, radius, sigmas)
%!  G = struct ("image", image, "boundary", boundary, "radius", radius);
%!  names = fieldnames (sigmas);
%!  for f = 1:numel (names)
%!    G.(names{f}) = sigmas.(names{f});
%!  endfor
%!endfunction

## Two regions with noise and a ramp: grey, colour and a boundary map.
%!function [grey, colour, Pb] = images (M, N)
%!  [c, r] = meshgrid (1:N, 1:M);
%!  inside = (r - M / 2) .^ 2 + (c - N / 3) .^ 2 < (M / 3) ^ 2;
%!  grey = 0.2 + 0.5 * inside + 0.02 * sin (r + 2 * c) + 0.1 * c / N;
%!  colour = cat (3, grey, 0.6 - 0.4 * inside + 0.03 * cos (r), 0.3 + 0.2 * (c > N / 2));
%!  Pb = abs (conv2 (double (inside), [1 -1; 1 -1] / 2, "same"));
%!endfunction

%!test # every kind of G against its sparse W: ncutEigs (vectors, values, info) and ncutPartition
%! [grey, colour, Pb] = images (23, 31);
%! cases = {
%!   "grey",               grey,   [], 3,   struct("spatialSigma", 3, "intensitySigma", 0.1);
%!   "grey, radius 1.5",   grey,   [], 1.5, struct("spatialSigma", 2, "intensitySigma", 0.2);
%!   "grey, Inf sigma",    grey,   [], 2,   struct("spatialSigma", Inf, "intensitySigma", 0.1);
%!   "colour",             colour, [], 3,   struct("spatialSigma", 3, "colourSigma", 10);
%!   "boundary",           [],     Pb, 3,   struct("contourSigma", 0.1);
%!   "grey x boundary",    grey,   Pb, 3,   struct("spatialSigma", 3, "intensitySigma", 0.1, "contourSigma", 0.2);
%!   "colour x boundary",  colour, Pb, 2,   struct("spatialSigma", 2, "colourSigma", 10, "contourSigma", 0.1)};
%! for c = 1:rows (cases)
%!   G = gridForm (cases{c, 2:5});
%!   W = sparseOf (G);
%!   for threads = [1 3]
%!     what = sprintf ("%s, %d threads", cases{c, 1}, threads);
%!     o = struct ("threads", threads);
%!     [Y1, l1, i1] = ncutEigs (W, 6, o);
%!     [Y2, l2, i2] = ncutEigs (G, 6, o);
%!     assert (isequal (Y1, Y2) && isequal (l1, l2), "%s: vectors differ", what);
%!     assert (isequal ([i1.products i1.iterations], [i2.products i2.iterations]), "%s: products differ", what);
%!     assert (isequal (i1.component, i2.component), "%s: components differ", what);
%!     for method = {"recursive", "auto"}
%!       p = struct ("method", method{1}, "maxSegments", 4, "maxNcut", Inf, "minSize", 10, "threads", threads);
%!       [L1, r1] = ncutPartition (W, Y1(:, 2:end), p);
%!       [L2, r2] = ncutPartition (G, Y1(:, 2:end), p);
%!       assert (isequal (L1, L2), "%s, %s: labels differ", what, method{1});
%!       assert (isequal (r1.ncut, r2.ncut) && isequal (r1.products, r2.products), "%s, %s: cuts differ", what, method{1});
%!     endfor
%!   endfor
%! endfor

%!test # the split option's sweep cut, and k-way labels given, on G as on W
%! [grey] = images (20, 24);
%! G = gridForm (grey, [], 3, struct ("spatialSigma", 3, "intensitySigma", 0.1));
%! W = sparseOf (G);
%! [~, ~, i1] = ncutEigs (W, 3, struct ("split", 5));
%! [~, ~, i2] = ncutEigs (G, 3, struct ("split", 5));
%! assert (isequal (i1.split, i2.split) && isequal (i1.splitNcut, i2.splitNcut));
%! Y = ncutEigs (W, 5);
%! given = 1 + (mod (0:rows (Y) - 1, 20)' >= 10) + 2 * ((0:rows (Y) - 1)' >= 240);
%! p = struct ("method", "kway", "maxSegments", 3, "labels", given);
%! assert (isequal (ncutPartition (W, Y(:, 2:end), p), ncutPartition (G, Y(:, 2:end), p)));

%!test # G's refusals, in the order they are checked, by both functions
%! [grey, colour, Pb] = images (6, 7);
%! g = struct ("image", grey, "radius", 2, "spatialSigma", 2, "intensitySigma", 0.1);
%! c = struct ("image", colour, "radius", 2, "spatialSigma", 2, "colourSigma", 10);
%! b = struct ("boundary", Pb, "radius", 2, "contourSigma", 0.1);
%! with = @(G, name, value) setfield (G, name, value);
%! huge = with (g, "image", [0 1e308; -1e308 0]);
%! huge.intensitySigma = Inf;
%! nan = grey; nan(2, 3) = NaN;
%! imageMessage = "G.image shall be a real full double M-by-N or M-by-N-by-3 array of finite values";
%! boundaryMessage = "G.boundary shall be a real full double matrix of finite non-negative values, of G.image's rows and columns";
%! sigmaMessage = ["G shall hold the sigmas of its terms and no others, each positive (Inf allowed): " ...
%!                 "spatialSigma and intensitySigma with a grey image, spatialSigma and colourSigma with a " ...
%!                 "colour one, contourSigma with a boundary"];
%! cases = {
%!   [g g],                              "G shall be a scalar struct";
%!   with(g, "sigma", 1),               "G shall only hold image, boundary, radius, spatialSigma, intensitySigma, colourSigma and contourSigma";
%!   with(g, "image", single(grey)),   imageMessage;
%!   with(g, "image", uint8(grey)),    imageMessage;
%!   with(g, "image", grey * 1i),       imageMessage;
%!   with(g, "image", sparse(grey)),   imageMessage;
%!   with(g, "image", nan),             imageMessage;
%!   with(g, "image", cat(3, grey, grey)), imageMessage;
%!   with(b, "boundary", -Pb),          boundaryMessage;
%!   with(b, "boundary", single(Pb)),  boundaryMessage;
%!   with(with(g, "boundary", Pb(:, 1:end-1)), "contourSigma", 0.1), boundaryMessage;
%!   rmfield(g, "image"),               "G shall hold an image, a boundary or both";
%!   with(g, "image", []),              "G shall hold an image, a boundary or both";
%!   rmfield(g, "radius"),              "G.radius shall be a non-negative number";
%!   with(g, "radius", -1),             "G.radius shall be a non-negative number";
%!   with(g, "radius", NaN),            "G.radius shall be a non-negative number";
%!   with(g, "radius", [1 2]),          "G.radius shall be a non-negative number";
%!   rmfield(g, "intensitySigma"),      sigmaMessage;
%!   with(g, "intensitySigma", 0),      sigmaMessage;
%!   with(g, "colourSigma", 10),        sigmaMessage;
%!   with(c, "intensitySigma", 1),      sigmaMessage;
%!   rmfield(c, "spatialSigma"),        sigmaMessage;
%!   with(b, "spatialSigma", 2),        sigmaMessage;
%!   with(g, "boundary", Pb),           sigmaMessage};
%! for k = 1:rows (cases)
%!   G = cases{k, 1};
%!   expectError ("ncutEigs", @() ncutEigs (G, 2), cases{k, 2});
%!   expectError ("ncutPartition", @() ncutPartition (G, ones (42, 1)), cases{k, 2});
%! endfor
%! ## Then the checks of k, start and the options, counted in G's pixels,
%! ## and last the weights G gives.
%! weightsMessage = "G's weights shall be finite (a grey image's values differ by more than the largest double with intensitySigma Inf)";
%! expectError ("ncutEigs", @() ncutEigs (huge, 2), weightsMessage);
%! expectError ("ncutPartition", @() ncutPartition (huge, ones (4, 1)), weightsMessage);
%! expectError ("ncutEigs", @() ncutEigs (g, 43), "k shall be an integer from 1 to the size of W");
%! expectError ("ncutEigs", @() ncutEigs (g, 2, struct ("start", ones (41, 1))), ...
%!              "Option start shall be a real full double matrix of finite values with as many rows as W");
%! expectError ("ncutPartition", @() ncutPartition (g, ones (41, 1)), ...
%!              "start shall be a real finite double matrix of one row per node of W");
