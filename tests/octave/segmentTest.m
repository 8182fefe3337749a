## segmentImage on synthetic images whose regions are known, its
## eigenvectors against the generalized eigenproblem, odd images and options.
function segmentTest ()
endfunction

## True when labels and truth are the same partition of the pixels, up to
## the naming of the regions; else describes how they differ.
%!function checkPartition (labels, truth, what)
%!  assert (size (labels), size (truth));
%!  pairs = unique ([truth(:), labels(:)], "rows");
%!  regions = numel (unique (truth)); segments = numel (unique (labels));
%!  if (rows (pairs) != regions || segments != regions)
%!    counts = accumarray ([truth(:), labels(:)], 1);
%!    error ("%s: %d regions became %d segments; pixels by region (rows) and segment (columns):\n%s", ...
%!           what, regions, segments, disp (counts));
%!  endif
%!endfunction

%!test # two-region and three-region images, with noise, separate into their regions
%! randn ("seed", 7);
%! [x, y] = meshgrid (1:48, 1:36);
%! halves = 1 + (x > 24);
%! disc = 1 + ((x - 30).^2 + (y - 16).^2 < 10^2);
%! stripes = 1 + (x > 16) + (x > 32);
%! square = 1 + (x > 10 & x < 30 & y > 8 & y < 28);
%! cases = {"halves", halves, [0 1], 2;
%!          "disc", disc, [0.2 0.9], 2;
%!          "stripes", stripes, [0 0.5 1], 3;
%!          "dark square", square, [0.7 0.1], 2};
%! for k = 1:rows (cases)
%!   [name, truth, level, count] = cases{k, :};
%!   I = level(truth) + 0.04 * randn (size (truth));
%!   labels = segmentImage (I, struct ("maxSegments", count, "method", "auto"));
%!   checkPartition (labels, truth, name);
%! endfor

%!test # no more segments than the image has regions, given room for more
%! randn ("seed", 8);
%! truth = 1 + (repmat (1:40, 30, 1) > 20);
%! opts = struct ("maxSegments", 5, "maxNcut", 0.05, "method", "auto");
%! labels = segmentImage ([0 1](truth) + 0.04 * randn (30, 40), opts);
%! checkPartition (labels, truth, "halves, up to 5 segments");
%! labels = segmentImage (0.5 + 0.04 * randn (30, 40), opts);
%! checkPartition (labels, ones (30, 40), "flat image, up to 5 segments");

%!test # eigenvectors solve (D - W) y = lambda D y, with the smallest lambda first, for each solver
%! rand ("seed", 9); randn ("seed", 12);
%! [x, y] = meshgrid (1:48, 1:36);
%! pieces = 0.2 + 0.7 * ((x - 30).^2 + (y - 16).^2 < 10^2 | x < 12) + 0.04 * randn (36, 48);
%! images = {"12x15", rand(12, 15), 0.3;                 # the dense path
%!           "30x40", rand(30, 40), 0.3;                 # the Krylov path
%!           "pieces joined by weights near 1e-12", pieces, 0.08}; # two lambda near rounding after 0
%! solvers = {"eigs"};
%! if (exist ("ncutEigs") == 3)
%!   solvers{end+1} = "ncutEigs";
%! endif
%! for s = solvers
%!   for c = 1:rows (images)
%!     [name, I, sigma] = images{c, :};
%!     what = sprintf ("%s, %s", s{1}, name);
%!     opts = struct ("radius", 2, "spatialSigma", 2, "intensitySigma", sigma, "maxSegments", 1, ...
%!                    "eigenvectors", 3, "solver", s{1}, "method", "auto");
%!     [~, info] = segmentImage (I, opts);
%!     [Ir, Jc] = gridPattern (rows (I), columns (I), 2);
%!     W = torvanel (I, Ir, Jc, [], 2, sigma, []);
%!     D = diag (sum (W, 2));
%!     y = reshape (info.eigenvectors, numel (I), []);
%!     lambda = info.eigenvalues(:);
%!     residual = norm ((D - W) * y - D * y .* lambda', "fro") / norm (D * y, "fro");
%!     assert (residual < 1e-6, "%s: relative residual %g", what, residual);
%!     assert (all (diff (lambda) >= -1e-12), "%s: eigenvalues %s", what, mat2str (lambda'));
%!     ## Full reference: the same smallest nontrivial lambda, none missed.
%!     ref = sort (eig (full (D - W), full (D)));
%!     assert (max (abs (lambda - ref(2:4))) < 1e-8, "%s: lambda %s, expected %s", what, ...
%!             mat2str (lambda', 4), mat2str (ref(2:4)', 4));
%!   endfor
%! endfor

%!test # odd images and options: each gives its result or the function's own message
%! randn ("seed", 11);
%! halves = @(m, n) 1 + (repmat (1:n, m, 1) > n / 2);
%! noisy = @(truth) [0 1](truth) + 0.03 * randn (size (truth));
%! salt = [0 1](halves (30, 40)); salt([95 400 1000]) = 9;   # isolated by the tiny intensitySigma
%! tiny = struct ("intensitySigma", 1e-3, "maxSegments", 2);
%! cases = {
%!   "1x1",                 7,                          struct(),                     ones(1, 1);
%!   "1xN",                 noisy(halves(1, 60)),     struct("maxSegments", 2),     halves(1, 60);
%!   "Mx1",                 noisy(halves(1, 60))',    struct("maxSegments", 2),     halves(1, 60)';
%!   "constant",            0.5 * ones(30, 40),        struct("maxNcut", 1),         ones(30, 40);
%!   "constant uint8",      uint8(200 * ones(8, 9)),  struct(),                     ones(8, 9);
%!   "uint8 halves",        uint8(200 * (halves(30, 40) - 1)), struct("maxSegments", 2), halves(30, 40);
%!   "int16 halves",        int16(-300 * halves(30, 40)), struct("maxSegments", 2),  halves(30, 40);
%!   "logical halves",      halves(30, 40) > 1,        struct("maxSegments", 2),     halves(30, 40);
%!   "disconnected",        [0 1](halves(20, 40)),     tiny,                          halves(20, 40);
%!   "isolated pixels",     salt,                       tiny,                          halves(30, 40);
%!   "NaN pixel",           [1 NaN; 0 0],               struct(),                     "I shall have finite values";
%!   "Inf pixel",           [1 -Inf; 0 0],              struct(),                     "I shall have finite values";
%!   "complex",             [1 1i; 0 0],                struct(),                     "I shall be a non-empty real";
%!   "empty",               zeros(0, 3),               struct(),                     "I shall be a non-empty real";
%!   "options a string",    ones(5),                   "radius",                      "options shall be a struct";
%!   "options an array",    ones(5),                   struct("radius", {1, 2}),     "options shall be a struct";
%!   "unknown option",      ones(5),                   struct("radious", 2),         "unknown option \"radious\"";
%!   "radius 0",            ones(5),                   struct("radius", 0),          "radius shall be a finite number of at least 1";
%!   "radius Inf",          ones(5),                   struct("radius", Inf),        "radius shall be a finite number of at least 1";
%!   "spatialSigma -1",     ones(5),                   struct("spatialSigma", -1),   "spatialSigma shall be a positive number";
%!   "intensitySigma 0",    ones(5),                   struct("intensitySigma", 0),  "intensitySigma shall be a positive number";
%!   "intensitySigma NaN",  ones(5),                   struct("intensitySigma", NaN), "intensitySigma shall be a positive number";
%!   "maxSegments 2.5",     ones(5),                   struct("maxSegments", 2.5),   "maxSegments shall be a positive integer";
%!   "maxSegments text",    ones(5),                   struct("maxSegments", "4"),   "maxSegments shall be a positive integer";
%!   "maxNcut -0.1",        ones(5),                   struct("maxNcut", -0.1),      "maxNcut shall be a non-negative number";
%!   "minSize 0",           ones(5),                   struct("minSize", 0),         "minSize shall be a positive integer";
%!   "eigenvectors 0",      ones(5),                   struct("eigenvectors", 0),    "eigenvectors shall be a positive integer";
%!   "threads 1.5",         ones(5),                   struct("threads", 1.5),       "threads shall be a positive integer";
%!   "solver arpack",       ones(5),                   struct("solver", "arpack"),   "solver shall be 'auto', 'ncutEigs' or 'eigs'";
%!   "verbose text",        ones(5),                   struct("verbose", "yes"),     "verbose shall be true or false";
%!   "method Kway",         ones(5),                   struct("method", "Kway"),     "method shall be 'hierarchy', 'auto', 'recursive' or 'kway'";
%!   "method a number",     ones(5),                   struct("method", 2),          "method shall be 'hierarchy', 'auto', 'recursive' or 'kway'";
%!   "kwayVectors 0",       ones(5),                   struct("kwayVectors", 0),     "kwayVectors shall be a positive integer of at most 63";
%!   "kwayVectors 2.5",     ones(5),                   struct("kwayVectors", 2.5),   "kwayVectors shall be a positive integer of at most 63";
%!   "kwayVectors 64",      ones(5),                   struct("kwayVectors", 64),    "kwayVectors shall be a positive integer of at most 63";
%!   "contourSigma 0",      ones(5),                   struct("contourSigma", 0),    "contourSigma shall be a positive number";
%!   "contourSigma NaN",    ones(5),                   struct("contourSigma", NaN),  "contourSigma shall be a positive number";
%! };
%! for c = 1:rows (cases)
%!   [name, I, opts, expected] = cases{c, :};
%!   if (ischar (expected))
%!     try
%!       segmentImage (I, opts);
%!       error ("%s: no error, expected \"%s\"", name, expected);
%!     catch err
%!       assert (index (err.message, ["segmentImage: " expected]) == 1, ...
%!               "%s: message \"%s\", expected \"%s\"", name, err.message, expected);
%!       id = merge (strncmp (expected, "I shall", 7), "segmentImage:image", "segmentImage:option");
%!       assert (strcmp (err.identifier, id), "%s: identifier %s, expected %s", name, err.identifier, id);
%!     end_try_catch
%!   else
%!     [labels, info] = segmentImage (I, setfield (opts, "method", "auto"));
%!     keep = true (size (I));
%!     if (strcmp (name, "isolated pixels")) # the salt pixels may go with either half
%!       keep = I != 9;
%!     endif
%!     checkPartition (labels(keep), expected(keep), name);
%!     assert (all (isfinite (info.eigenvalues(:))) && info.ncut >= 0, "%s: info", name);
%!     if (! isfield (opts, "intensitySigma")) # the same regions by the default method
%!       checkPartition (segmentImage (I, opts), expected, [name ", default method"]);
%!     endif
%!   endif
%! endfor

%!test # extreme grey levels and sigmas: labels, the regions where the weights still tell them apart
%! randn ("seed", 14); rand ("seed", 14);
%! truth = 1 + (repmat (1:30, 20, 1) > 15);
%! noisy = [0.2 0.8](truth) + 0.03 * randn (20, 30);
%! flat = [0 1](truth);
%! quantized = round (4 * rand (20, 30)) / 4; # equal neighbours: differences of exactly 0
%! two = struct ("maxSegments", 2);
%! sigma = @(s, varargin) struct ("intensitySigma", s, varargin{:});
%! space = @(s, varargin) struct ("spatialSigma", s, varargin{:});
%! tiny = realmin * eps; # the smallest subnormal
%! cases = {  # name, image, options, the expected partition ([]: any labels)
%!   "1e300 * I",                         1e300 * noisy,              two,                          truth;
%!   "realmin * I",                       realmin * noisy,            two,                          truth;
%!   "tiny * I",                          tiny * round(noisy / 0.2), two,                           truth;
%!   "realmax * I, range above realmax",  realmax * (noisy - 0.5),    two,                          truth;
%!   "1e200 * I, intensitySigma 1e199",   1e200 * noisy,              sigma(1e199, "maxSegments", 2), truth;
%!   "flat halves, intensitySigma 1e-300", flat,                      sigma(1e-300, "maxSegments", 2), truth;
%!   "flat halves, smallest intensitySigma", flat,                    sigma(tiny, "maxSegments", 2), truth;
%!   "1e300 * flat, intensitySigma 1",    1e300 * flat,               sigma(1, "maxSegments", 2),   truth;
%!   "1e300 * I, spatialSigma 1e300",     1e300 * noisy,              space(1e300, "maxSegments", 2), truth;
%!   "spatialSigma realmax",              noisy,                      space(realmax, "maxSegments", 2), truth;
%!   "spatialSigma Inf",                  noisy,                      space(Inf, "maxSegments", 2), truth;
%!   "constant 1e300",                    1e300 * ones(20, 30),       struct(),                     ones(20, 30);
%!   "constant realmin, intensitySigma 1e-300", realmin * ones(20, 30), sigma(1e-300),             ones(20, 30);
%!   "noisy, intensitySigma 1e-300",      noisy,                      sigma(1e-300),                [];
%!   "quantized, intensitySigma 1e-300",  quantized,                  sigma(1e-300),                [];
%!   "quantized, intensitySigma 1e300",   quantized,                  sigma(1e300),                 [];
%!   "quantized, intensitySigma realmax", quantized,                  sigma(realmax),               [];
%!   "1e300 * quantized, intensitySigma Inf", 1e300 * quantized,      sigma(Inf),                   [];
%!   "-realmax * quantized",              -realmax * quantized,       struct(),                     [];
%!   "spatialSigma 1e-300",               quantized,                  space(1e-300),                [];
%!   "spatialSigma smallest",             noisy,                      space(tiny),                  [];
%!   "1e300 * I, spatialSigma 1e-300, intensitySigma 1e-300", 1e300 * noisy, space(1e-300, "intensitySigma", 1e-300), [];
%! };
%! for c = 1:rows (cases)
%!   [name, I, opts, expected] = cases{c, :};
%!   ## The sigmas are the normalized cut's; the default method gets the images alone.
%!   methods = {"auto"};
%!   if (! any (isfield (opts, {"intensitySigma", "spatialSigma"})))
%!     methods{end+1} = "";
%!   endif
%!   for m = methods
%!     at = name;
%!     o = opts;
%!     if (isempty (m{1}))
%!       at = [name ", default method"];
%!     else
%!       o.method = m{1};
%!     endif
%!     try
%!       [labels, info] = segmentImage (I, o);
%!     catch err
%!       error ("%s: %s", at, err.message);
%!     end_try_catch
%!     count = max (labels(:));
%!     assert (isa (labels, "double") && isequal (size (labels), size (I)), "%s: labels %s %s", ...
%!             at, class (labels), mat2str (size (labels)));
%!     assert (isequal (unique (labels(:))', 1:count), "%s: labels %s", at, mat2str (unique (labels(:))'));
%!     assert (all (isfinite (info.eigenvalues(:))) && all (isfinite (info.eigenvectors(:))), "%s: info", at);
%!     assert (! strcmp (m{1}, "auto") || info.ncut >= 0, "%s: ncut %g", at, info.ncut);
%!     if (! isempty (expected))
%!       checkPartition (labels, expected, at);
%!     endif
%!   endfor
%! endfor

%!test # ordinary grey levels and sigmas, the limits included, are weighed as they are: torvanel's W and its eigenvalues
%! if (exist ("ncutEigs") != 3)
%!   return; # not built with this module
%! endif
%! randn ("seed", 15);
%! noisy = [0.2 0.8](1 + (repmat (1:30, 20, 1) > 15)) + 0.03 * randn (20, 30);
%! cases = {"noisy", noisy, [];
%!          "intensitySigma 1e-150", noisy, 1e-150;
%!          "intensitySigma 1e150", noisy, 1e150;
%!          "intensitySigma Inf", noisy, Inf;
%!          "1e149 * I", 1e149 * noisy, [];
%!          "1e149 * I, intensitySigma Inf", 1e149 * noisy, Inf};
%! for c = 1:rows (cases)
%!   [name, I, sigma] = cases{c, :};
%!   [~, info] = segmentImage (I, struct ("radius", 2, "intensitySigma", sigma, "maxSegments", 1, "method", "auto", ...
%!                                        "returnWeights", true));
%!   if (isempty (sigma))
%!     sigma = 0.1 * (max (I(:)) - min (I(:)));
%!   endif
%!   [Ir, Jc] = gridPattern (rows (I), columns (I), 2);
%!   W = torvanel (I, Ir, Jc, [], 2, sigma, []);
%!   assert (isequal (info.W, W), "%s: info.W is not torvanel's W", name);
%!   [~, lambda] = ncutEigs (W, 5, struct ("split", info.options.minSize));
%!   assert (isequal (info.eigenvalues, lambda(2:end)), "%s: eigenvalues %s, expected %s", name, ...
%!           mat2str (info.eigenvalues', 17), mat2str (lambda(2:end)', 17));
%! endfor

%!test # more than two inputs or outputs: the function's own message; no output gives the labels as ans
%! I = [zeros(20, 15), ones(20, 15)];
%! expected = "segmentImage: call as segmentImage(I) or segmentImage(I, options)";
%! calls = {"segmentImage ()", "segmentImage (I, struct (), 3)", "segmentImage (I, struct (), struct (), 4)", ...
%!          "[a, b, c] = segmentImage (I)", "[a, b, c] = segmentImage (I, struct ())", ...
%!          "[a, b, c, d] = segmentImage (I, struct (), 3)"};
%! for c = 1:numel (calls)
%!   try
%!     eval ([calls{c} ";"]);
%!     error ("%s: no error, expected \"%s\"", calls{c}, expected);
%!   catch err
%!     assert (strcmp (err.message, expected) && strcmp (err.identifier, "segmentImage:call"), ...
%!             "%s: message \"%s\" (%s), expected \"%s\"", calls{c}, err.message, err.identifier, expected);
%!   end_try_catch
%! endfor
%! opts = struct ("maxSegments", 2);
%! [labels, info] = segmentImage (I, opts);
%! assert (isstruct (info) && isfield (info, "ncuts"));
%! segmentImage (I, opts);
%! assert (isequal (ans, labels));
%! assert (isequal (segmentImage (I, opts), labels));

%!test # a disconnected image is split between its pieces at normalized cut 0
%! I = [zeros(20, 20), ones(20, 20)];
%! [labels, info] = segmentImage (I, struct ("intensitySigma", 1e-3, "maxSegments", 2, "method", "auto"));
%! assert (info.ncuts, 0);
%! assert (info.ncut, 0);
%! assert (info.eigenvalues(1), 0); # the second piece's vector, lambda exactly 0
%! checkPartition (labels, 1 + (I > 0), "two pieces");

%!test # a long thin noisy image, where the compiled solver's Lanczos runs may not converge; the default method's labels
%! rand ("seed", 1);
%! I = rand (1, 3000);
%! labels = segmentImage (I, struct ("maxSegments", 2, "method", "auto"));
%! assert (size (labels), [1 3000]);
%! assert (sort (unique (labels(:)))', [1 2]);
%! labels = segmentImage (I, struct ("maxSegments", 2)); # one segment or two: no cut is promised in noise
%! assert (isequal (size (labels), [1 3000]) && max (labels(:)) <= 2 && isequal (unique (labels(:))', 1:max (labels(:))), ...
%!         "default method: labels %s of %s", mat2str (unique (labels(:))'), mat2str (size (labels)));

%!test # the caller's tic is left alone, by either pipeline
%! tic; pause (0.3);
%! segmentImage (rand (20, 30));
%! segmentImage (rand (20, 30), struct ("method", "auto"));
%! assert (toc >= 0.3, "segmentImage reset the caller's timer");

%!test # ncutEigs and the eigs fallback give the same segments and eigenvalues
%! if (exist ("ncutEigs") != 3)
%!   return; # not built with this module
%! endif
%! randn ("seed", 12);
%! [x, y] = meshgrid (1:48, 1:36);
%! truth = 1 + ((x - 30).^2 + (y - 16).^2 < 10^2) + (x < 12);
%! I = [0.2 0.9 0.5](truth) + 0.04 * randn (size (truth));
%! opts = struct ("maxSegments", 3, "solver", "ncutEigs", "method", "auto");
%! [compiled, a] = segmentImage (I, opts);
%! opts.solver = "eigs";
%! [fallback, b] = segmentImage (I, opts);
%! checkPartition (compiled, fallback, "ncutEigs against eigs");
%! assert (a.eigenvalues, b.eigenvalues, 1e-6 * max (b.eigenvalues));
%! assert (a.ncut, b.ncut, 1e-6);

%!test # methods: 'auto' keeps the lower k-way cut at the recursive count of segments; info says which and both cuts
%! if (exist ("ncutPartition") != 3)
%!   return; # not built with this module
%! endif
%! images = {"regions 60x80", regionImage("grey", 60, 80, 0.03), struct("maxSegments", 4);
%!           "regions 45x70, 6 segments", regionImage("grey", 45, 70, 0.05), struct("maxSegments", 6, "maxNcut", 0.5);
%!           "flat", 0.5 * ones(20, 30), struct()};
%! for c = 1:rows (images)
%!   [what, I, o] = images{c, :};
%!   for solver = {"ncutEigs", "eigs"}
%!     o.solver = solver{1};
%!     [recursive, r] = segmentImage (I, setfield (o, "method", "recursive"));
%!     [kway, k] = segmentImage (I, setfield (o, "method", "kway"));
%!     [auto, a] = segmentImage (I, setfield (o, "method", "auto"));
%!     at = sprintf ("%s, %s", what, solver{1});
%!     assert (isequal ({r.method, k.method}, {"recursive", "kway"}) && isnan (r.kwayNcut) && isnan (k.recursiveNcut), at);
%!     assert (isempty (k.ncuts) && max (kway(:)) <= k.options.maxSegments, at);
%!     ## W as segmentImage builds it by default: its cuts summed here.
%!     [Ir, Jc] = gridPattern (rows (I), columns (I), 5);
%!     span = max (I(:)) - min (I(:));
%!     W = torvanel (I, Ir, Jc, [], 5, 0.1 * (span + (span == 0)), []);
%!     for [x, name] = struct ("recursive", r, "kway", k, "auto", a)
%!       labels = eval (name)(:);
%!       cut = 0;
%!       for s = 1:max (labels)
%!         in = labels == s;
%!         cut += full (sum (sum (W(in, ! in)))) / full (sum (sum (W(:, in))));
%!       endfor
%!       assert (abs (x.ncut - cut) <= 1e-10 * (1 + cut), "%s, %s: ncut %.17g against %.17g", at, name, x.ncut, cut);
%!     endfor
%!     assert (a.recursiveNcut, r.ncut, 1e-12);
%!     if (strcmp (a.method, "kway"))
%!       assert (a.kwayNcut < a.recursiveNcut && max (auto(:)) == max (recursive(:)) && a.ncut == a.kwayNcut, at);
%!     else
%!       assert (max (auto(:)) == max (recursive(:)) && a.ncut == a.recursiveNcut, at);
%!     endif
%!     printf ("  %s: recursive %.5g, kway %.5g, auto kept %s\n", at, r.ncut, k.ncut, a.method);
%!   endfor
%! endfor

%!test # the k-way partition finds regions the recursive one misses: a ramp, a disc, a rectangle, a faint ellipse
%! if (exist ("ncutPartition") != 3)
%!   return; # not built with this module
%! endif
%! ## 150x220: over-segmented at full size; 250x400: first partitioned at half size.
%! for sz = {[150 220], [250 400]}
%!   [I, truth] = regionImage ("grey", sz{1}(1), sz{1}(2));
%!   [labels, info] = segmentImage (I, struct ("method", "auto"));
%!   at = sprintf ("%dx%d", sz{1});
%!   [Ir, Jc] = gridPattern (rows (I), columns (I), 5);
%!   W = torvanel (I, Ir, Jc, [], 5, 0.1 * (max (I(:)) - min (I(:))), []);
%!   cut = 0;
%!   for s = 1:max (truth(:))
%!     in = truth(:) == s;
%!     cut += full (sum (sum (W(in, ! in)))) / full (sum (sum (W(:, in))));
%!   endfor
%!   ari = adjustedRandIndex (truth, labels);
%!   printf ("  %s: %s from the %s, ncut %.6g (the regions' %.6g, recursive %.6g), adjusted Rand index %.4f\n", ...
%!           at, info.method, info.kwayFrom, info.ncut, cut, info.recursiveNcut, ari);
%!   assert (strcmp (info.method, "kway") && strcmp (info.kwayFrom, "labels"), at);
%!   assert (ari >= 0.95 && info.ncut <= 1.05 * cut, "%s: adjusted Rand index %.4f, ncut %.6g of the regions' %.6g", ...
%!           at, ari, info.ncut, cut);
%! endfor

%!error <I shall be> segmentImage ("text")
%!error <I shall be> segmentImage (ones (3, 3, 2))
%!error <I shall be> segmentImage (ones (3, 3, 3, 2))
%!error <unknown option> segmentImage (ones (5), struct ("radious", 2))
