## ncutPartition in Octave: its refusals in the order they are checked; its
## labels and cuts against an m-code recursive bipartition (Shi and Malik
## 2000) that solves each segment's copy W(S, S) with ncutEigs; the same
## results on 1 and 4 threads; segmentImage's labels with and without it.
function ncutPartitionTest ()
endfunction

%!function expectError (f, message)
%!  try
%!    f ();
%!  catch err
%!    assert (err.message, ["ncutPartition: " message]);
%!    return;
%!  end_try_catch
%!  error ("no error raised, expected: %s", message);
%!endfunction

%!function [a, b, c] = threeOutputs (varargin)
%!  [a, b, c] = ncutPartition (varargin{:});
%!endfunction

## The weights of the grey image I at radius 3 (spatialSigma 3, intensitySigma 0.1).
%!function W = greyWeights (I)
%!  [Ir, Jc] = gridPattern (rows (I), columns (I), 3);
%!  W = torvanel (I, Ir, Jc, [], 3, 0.1, []);
%!endfunction

## W(idx, idx) as a copy.
%!function S = within (W, idx)
%!  S = W(:, idx)';
%!  S = S(:, idx);
%!endfunction

## The threshold of least normalized cut along y with minSize nodes on each
## side, over every gap between distinct values (nodes ranked by y
## descending, ties in node order); side true on the first s, all false and
## ncut Inf when no s qualifies.
%!function [side, ncut] = thresholdSplit (W, y, minSize)
%!  n = numel (y);
%!  d = full (sum (W, 2));
%!  [ys, order] = sort (y, "descend");
%!  rank = zeros (n, 1);
%!  rank(order) = 1:n;
%!  [i, j, w] = find (W);
%!  assocAA = cumsum (accumarray (max (rank(i), rank(j)), w, [n 1]));
%!  assocAV = cumsum (d(order));
%!  cut = max (assocAV - assocAA, 0);
%!  ncuts = cut ./ assocAV + cut ./ (assocAV(end) - assocAV);
%!  s = (1:n)';
%!  valid = s >= minSize & s <= n - minSize & [ys(1:end-1) > ys(2:end); false] & ! isnan (ncuts);
%!  ncuts(! valid) = Inf;
%!  [ncut, best] = min (ncuts);
%!  side = isfinite (ncut) & rank <= best;
%!endfunction

## sum over segments S of cut(S, V - S) / vol(S), a segment of no volume adding nothing.
%!function ncut = kWayNcut (W, labels)
%!  count = max (labels);
%!  volume = accumarray (labels(:), full (sum (W, 2)), [count 1]);
%!  cut = zeros (count, 1);
%!  for s = 1:count
%!    outside = W * double (labels(:) != s);
%!    cut(s) = sum (outside(labels == s));
%!  endfor
%!  ratio = cut ./ volume;
%!  ratio(volume == 0) = 0;
%!  ncut = sum (ratio);
%!endfunction

## The two smallest eigenvectors of the copy W (start: rows to start from,
## [] for a piece of the whole graph, solved from scratch at ncutEigs's
## default tolerance) and its pieces.
%!function [y, component, components] = solveTwo (W, start)
%!  if (isempty (start))
%!    opts = struct ();
%!  else
%!    opts = struct ("start", start, "tol", 1e-6);
%!  endif
%!  [y, ~, info] = ncutEigs (W, 2, opts);
%!  component = info.component;
%!  components = info.components;
%!endfunction

## A segment's best split (W its copy): along its second vector when it is
## whole; between its pieces (largest volume first) when a cut between the
## first m and the rest leaves minSize nodes on each side, the most even
## one; else the piece of most nodes along its own vector.
%!function [side, ncut] = bestSplit (W, y, component, components, start, minSize)
%!  n = rows (W);
%!  side = false (n, 1);
%!  ncut = Inf;
%!  if (n < 2 * minSize)
%!    return;
%!  endif
%!  if (isempty (y))
%!    [y, component, components] = solveTwo (W, start);
%!  endif
%!  if (components == 1)
%!    [side, ncut] = thresholdSplit (W, y(:, 2), minSize);
%!    return;
%!  endif
%!  sizes = accumarray (component, 1);
%!  taken = cumsum (sizes(1:end-1));
%!  fits = taken >= minSize & n - taken >= minSize;
%!  if (any (fits))
%!    balance = min (taken, n - taken);
%!    balance(! fits) = -Inf;
%!    [~, m] = max (balance);
%!    side = component <= m;
%!    ncut = 0;
%!    return;
%!  endif
%!  [~, largest] = max (sizes);
%!  idx = find (component == largest);
%!  if (numel (idx) < 2 * minSize)
%!    return;
%!  endif
%!  piece = within (W, idx);
%!  if (! isempty (start))
%!    start = start(idx, :);
%!  endif
%!  yPiece = solveTwo (piece, start);
%!  pieceSide = thresholdSplit (piece, yPiece(:, 2), minSize);
%!  if (any (pieceSide))
%!    side(idx(pieceSide)) = true;
%!    ncut = kWayNcut (W, 1 + side);
%!  endif
%!endfunction

## Best-first recursive bipartition on copies: the segment of least split
## cut is split next while it is below maxNcut and there are fewer than
## maxSegments segments; the first split from start(:, 1) and W's pieces
## (whole: the whole solve's info), every other segment solved on W(S, S)
## from start(S, :).
%!function [labels, ncuts, ncut] = referencePartition (W, start, whole, o)
%!  n = rows (W);
%!  maxSegments = min (o.maxSegments, n);
%!  labels = ones (n, 1);
%!  ncuts = zeros (0, 1);
%!  splits = cell (maxSegments, 1);
%!  ncutOf = Inf (maxSegments, 1);
%!  segmentW = cell (maxSegments, 1);
%!  segmentW{1} = W;
%!  if (maxSegments > 1)
%!    [splits{1}, ncutOf(1)] = bestSplit (W, [zeros(n, 1), start(:, 1)], whole.component, whole.components, [], o.minSize);
%!  endif
%!  for count = 2:maxSegments
%!    [cut, parent] = min (ncutOf(1:count-1));
%!    if (! (cut < o.maxNcut))
%!      break;
%!    endif
%!    members = find (labels == parent);
%!    side = splits{parent};
%!    labels(members(side)) = count;
%!    ncuts(end+1, 1) = cut;
%!    parentW = segmentW{parent};
%!    segmentW{parent} = [];
%!    for s = [parent, count]
%!      inside = side == (s == count);
%!      idx = members(inside);
%!      ncutOf(s) = Inf;
%!      if (numel (idx) < 2 * o.minSize || count == maxSegments)
%!        continue;
%!      endif
%!      segmentW{s} = within (parentW, find (inside));
%!      [splits{s}, ncutOf(s)] = bestSplit (segmentW{s}, [], [], 0, start(idx, :), o.minSize);
%!    endfor
%!  endfor
%!  ncut = kWayNcut (W, labels);
%!endfunction

%!test # refusals, each in the order they are checked
%! W = greyWeights ([zeros(4, 3), ones(4, 3)] + 0.01 * magic (6)(1:4, :));
%! n = rows (W);
%! s = [(1:n)' / n, cos((1:n)')];
%! A = W; A(2, 1) += 0.5;
%! N = W; N(2, 1) = -1; N(1, 2) = -1;
%! H = sparse ([1 2 1 3], [2 1 3 1], realmax, n, n);
%! s3 = reshape (s, n, 1, 2);
%! withNaN = s; withNaN(3, 2) = NaN;
%! withInf = s; withInf(1, 1) = Inf;
%! cases = {
%!   @() ncutPartition (),                                   "Not enough input arguments";
%!   @() ncutPartition (W),                                  "Not enough input arguments";
%!   @() ncutPartition (W, s, struct (), 1),                 "Too many input arguments";
%!   @() ncutPartition (full (W), s, struct (), 1),          "Too many input arguments";
%!   @() threeOutputs (W, s),                                "Too many output arguments";
%!   @() threeOutputs (full (W), s),                         "Too many output arguments";
%!   @() ncutPartition (full (W), s),                        "W shall be a real double sparse square matrix";
%!   @() ncutPartition (W(:, 1:end-1), s),                   "W shall be a real double sparse square matrix";
%!   @() ncutPartition (W * 1i, s),                          "W shall be a real double sparse square matrix";
%!   @() ncutPartition (W > 0, s),                           "W shall be a real double sparse square matrix";
%!   @() ncutPartition ({W}, s),                             "W shall be a real double sparse square matrix";
%!   @() ncutPartition (full (W), s(1:end-1, :)),            "W shall be a real double sparse square matrix";
%!   @() ncutPartition (A, s),                               "W shall be symmetric";
%!   @() ncutPartition (A, s(1:end-1, :), 1),                "W shall be symmetric";
%!   @() ncutPartition (N, s),                               "W shall hold finite non-negative weights";
%!   @() ncutPartition (H, s),                               "W shall have finite column sums";
%!   @() ncutPartition (H, s, struct ("tol", 1)),            "W shall have finite column sums";
%!   @() ncutPartition (W, s(1:end-1, :)),                   "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, [s; s]),                          "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, zeros (n, 0)),                    "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, single (s)),                      "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, int32 (s)),                       "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, s * 1i),                          "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, sparse (s)),                      "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, s3),                              "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, withNaN),                         "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, withInf),                         "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, {s}),                             "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, withNaN, 1),                      "start shall be a real finite double matrix of one row per node of W";
%!   @() ncutPartition (W, s, 1),                            "Options shall be a scalar struct";
%!   @() ncutPartition (W, s, struct ("maxSegments", {2, 3})), "Options shall be a scalar struct";
%!   @() ncutPartition (W, s, {}),                           "Options shall be a scalar struct";
%!   @() ncutPartition (W, s, struct ("tol", 1e-6)),         "Options shall only hold maxSegments, maxNcut, minSize, threads, method and labels";
%!   @() ncutPartition (W, s, struct ("maxsegments", 2)),    "Options shall only hold maxSegments, maxNcut, minSize, threads, method and labels";
%!   @() ncutPartition (W, s, struct ("maxSegments", 0, "start", s)), "Options shall only hold maxSegments, maxNcut, minSize, threads, method and labels";
%!   @() ncutPartition (W, s, struct ("maxSegments", 0)),    "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", 2.5)),  "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", -1)),   "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", Inf)),  "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", NaN)),  "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", [2 3])), "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", 2i)),   "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxSegments", "2")),  "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("threads", 0, "maxNcut", -1, "maxSegments", 0)), "Option maxSegments shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("maxNcut", -0.1)),     "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("maxNcut", NaN)),      "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("maxNcut", -Inf)),     "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("maxNcut", [0.1 0.2])), "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("maxNcut", 0.1i)),     "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("maxNcut", "a")),      "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("minSize", 0, "maxNcut", -1)), "Option maxNcut shall be a non-negative number";
%!   @() ncutPartition (W, s, struct ("minSize", 0)),        "Option minSize shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("minSize", 1.5)),      "Option minSize shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("minSize", sparse (2))), "Option minSize shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("threads", 0, "minSize", 0)), "Option minSize shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("threads", 0)),        "Option threads shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("threads", 2.5)),      "Option threads shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("threads", -2)),       "Option threads shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("threads", {{4}})),    "Option threads shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("method", 0, "threads", 0)), "Option threads shall be a positive integer";
%!   @() ncutPartition (W, s, struct ("method", "Kway")),    "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("method", "kway ")),   "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("method", ["kway"; "auto"])), "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("method", {{"kway"}})), "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("method", 1)),         "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("method", repmat ("a", 1, 40))), "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("labels", 0, "method", "x")), "Option method shall be 'recursive', 'kway' or 'auto'";
%!   @() ncutPartition (W, s, struct ("labels", ones (n - 1, 1))), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", [ones(n - 1, 1); 0])), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", [ones(n - 1, 1); 1.5])), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", [ones(n - 1, 1); n + 1])), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", [ones(n - 1, 1); NaN])), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", single (ones (n, 1)))), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", sparse (ones (n, 1)))), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%!   @() ncutPartition (W, s, struct ("labels", complex (ones (n, 1)))), "Option labels shall hold a positive integer of at most n for each of the n nodes of W";
%! };
%! for c = 1:rows (cases)
%!   try
%!     expectError (cases{c, 1}, cases{c, 2});
%!   catch err
%!     error ("case %d (%s): %s", c, func2str (cases{c, 1}), err.message);
%!   end_try_catch
%! endfor

%!test # accepted edges: empty W, empty option values, maxSegments above n, one segment asked for
%! [labels, info] = ncutPartition (sparse (0, 0), zeros (0, 1));
%! assert (size (labels), [0 1]);
%! assert ([info.segments, numel(info.ncuts), info.ncut], [1 0 0]);
%! W = greyWeights ([zeros(4, 3), ones(4, 3)]);
%! Y = ncutEigs (W, 3);
%! empties = struct ("maxSegments", [], "maxNcut", [], "minSize", [], "threads", [], "method", [], "labels", []);
%! assert (ncutPartition (W, Y(:, 2:end), empties), ncutPartition (W, Y(:, 2:end)));
%! [labels, info] = ncutPartition (W, Y(:, 2:end), struct ("maxSegments", 1));
%! assert (labels, ones (24, 1));
%! assert ([info.segments, info.solves, info.ncut], [1 0 0]);
%! labels = ncutPartition (W, Y(:, 2:end), struct ("maxSegments", 1e6, "maxNcut", Inf));
%! assert (sort (labels)', 1:24);   # every node its own segment

## The test images: a grey image of four regions with noise; two images
## side by side not joined (W in pieces); every split allowed; minSize large
## on W in pieces of which no cut between pieces fits (its largest piece
## split alone). Each: W, its options.
%!shared images
%! [I, truth] = regionImage ("grey", 60, 80, 0.03);
%! W1 = greyWeights (I);
%! A = greyWeights (regionImage ("grey", 30, 40, 0.03));
%! B = greyWeights (fliplr (regionImage ("grey", 24, 30, 0.03)));
%! pieces = blkdiag (A, B);
%! big = greyWeights (regionImage ("grey", 40, 60, 0.03));
%! small = greyWeights (0.5 + 0.03 * sin ((1:10)' * (1:12)));
%! images = {
%!   "grey 60x80, defaults but minSize 48",   W1,     struct("maxSegments", 4, "maxNcut", 0.15, "minSize", 48);
%!   "two images side by side (pieces)",      pieces, struct("maxSegments", 5, "maxNcut", 0.2, "minSize", 20);
%!   "grey 60x80, maxNcut Inf",               W1,     struct("maxSegments", 7, "maxNcut", Inf, "minSize", 10);
%!   "pieces 2400 + 120 nodes, minSize 800",  blkdiag(big, small), struct("maxSegments", 3, "maxNcut", Inf, "minSize", 800);
%!   "grey 60x80, minSize 1500",              W1,     struct("maxSegments", 4, "maxNcut", Inf, "minSize", 1500);
%! };

## The reference's segment solves precondition each copy with its own
## matching, the compiled ones with the image's coarsening restricted to
## the segment: both within the tolerance, their vectors differ by about
## it, which may move a split of near-tied thresholds (a forced split of a
## near-uniform segment: maxNcut Inf, minSize 1500). Where the labels
## differ the first split (from the same whole-image vector) must still
## agree, and the k-way cut be within 1% of the reference's.
%!test # the same labels and cuts as the m-code bipartition on copies
%! for c = 1:rows (images)
%!   [what, W, o] = images{c, :};
%!   [Y, ~, whole] = ncutEigs (W, 5);
%!   start = Y(:, 2:end);
%!   [labels, info] = ncutPartition (W, start, o);
%!   [expected, ncuts, ncut] = referencePartition (W, start, whole, o);
%!   assert (info.segments == max (expected), "%s: info.segments %d, expected %d", what, info.segments, max (expected));
%!   if (! isequal (labels, expected))
%!     printf ("  %s: labels differ at %d of %d nodes: ncut %.6g, reference %.6g\n", what, ...
%!             nnz (labels != expected), numel (labels), info.ncut, ncut);
%!     assert (abs (info.ncuts(1) - ncuts(1)) <= 1e-13 * (1 + ncuts(1)), "%s: first split's ncut %.17g, expected %.17g", ...
%!             what, info.ncuts(1), ncuts(1));
%!     assert (info.ncut <= 1.01 * ncut, "%s: ncut %.17g, the reference's %.17g", what, info.ncut, ncut);
%!     continue;
%!   endif
%!   ## The piece cuts and the k-way cut sum in other orders than the
%!   ## reference: within a few ulps of the sums.
%!   assert (numel (info.ncuts) == numel (ncuts) && all (abs (info.ncuts - ncuts) <= 1e-13 * (1 + ncuts)), ...
%!           "%s: ncuts %s, expected %s", what, mat2str (info.ncuts', 17), mat2str (ncuts', 17));
%!   assert (abs (info.ncut - ncut) <= 1e-13 * (1 + ncut), "%s: ncut %.17g, expected %.17g", what, info.ncut, ncut);
%!   printf ("  %s: %d segments, ncuts %s, %d solves\n", what, info.segments, mat2str (info.ncuts', 4), info.solves);
%! endfor

%!test # 1 and 4 threads: the same labels and info, bit for bit
%! for c = 1:rows (images)
%!   [what, W, o] = images{c, :};
%!   Y = ncutEigs (W, 5);
%!   o.threads = 1;
%!   [one, infoOne] = ncutPartition (W, Y(:, 2:end), o);
%!   o.threads = 4;
%!   [four, infoFour] = ncutPartition (W, Y(:, 2:end), o);
%!   assert (isequal ([infoOne.threads, infoFour.threads], [1 4]), "%s: threads %d and %d", what, infoOne.threads, infoFour.threads);
%!   assert (isequal (four, one), "%s: labels differ at %d nodes", what, nnz (four != one));
%!   infoOne.threads = infoFour.threads = 0;
%!   assert (isequaln (infoFour, infoOne), "%s: info differs", what);
%! endfor

%!test # methods: 'kway' and 'auto' say what they did; auto keeps the lower cut at the recursive count
%! for c = 1:rows (images)
%!   [what, W, o] = images{c, :};
%!   Y = ncutEigs (W, 8);
%!   start = Y(:, 2:end);
%!   [recursive, r] = ncutPartition (W, start, setfield (o, "method", "recursive"));
%!   [kway, k] = ncutPartition (W, start, setfield (o, "method", "kway"));
%!   [auto, a] = ncutPartition (W, start, setfield (o, "method", "auto"));
%!   assert (isequal ({r.method, k.method}, {"recursive", "kway"}), what);
%!   assert (isnan (r.kwayNcut) && isnan (k.recursiveNcut) && isempty (k.ncuts), what);
%!   assert (isequal ([r.recursiveNcut, k.kwayNcut, a.recursiveNcut], [r.ncut, k.ncut, r.ncut]), what);
%!   assert (max (kway) == k.segments && k.segments <= o.maxSegments, what);
%!   for [x, name] = struct ("recursive", r, "kway", k, "auto", a)
%!     labels = eval (name);
%!     assert (abs (x.ncut - kWayNcut (W, labels)) <= 1e-12 * (1 + x.ncut), "%s, %s: ncut %.17g", what, name, x.ncut);
%!   endfor
%!   if (strcmp (a.method, "kway"))
%!     assert (a.kwayNcut < r.ncut && max (auto) == r.segments && a.ncut == a.kwayNcut, what);
%!   else
%!     assert (isequal (auto, recursive) && a.ncut == r.ncut, what);
%!   endif
%!   printf ("  %s: recursive %.5g, kway %.5g (%d segments), auto kept %s\n", what, r.ncut, k.ncut, k.segments, a.method);
%! endfor

%!test # segmentImage: the same labels with ncutPartition on the path as without it (its m-code recursion)
%! module = fileparts (which ("torvanel"));
%! assert (isfile (fullfile (module, "ncutPartition.mex")), "no ncutPartition.mex in %s", module);
%! I = regionImage ("grey", 60, 80, 0.03);
%! cases = {struct(), struct("maxSegments", 6, "maxNcut", 0.3, "minSize", 20), struct("maxNcut", Inf, "threads", 3)};
%! cases = cellfun (@(o) setfield (o, "method", "recursive"), cases, "UniformOutput", false);
%! d = tempname ();
%! mkdir (d);
%! unwind_protect
%!   copyfile (fullfile (module, "*"), d);
%!   delete (fullfile (d, "ncutPartition.mex"));
%!   for c = 1:numel (cases)
%!     [compiled, info] = segmentImage (I, cases{c});
%!     assert (! isempty (strfind (evalc ("segmentImage (I, setfield (cases{c}, 'verbose', true));"), "(ncutPartition)")), ...
%!             "case %d: segmentImage did not use ncutPartition", c);
%!     rmpath (module);
%!     addpath (d);
%!     unwind_protect
%!       rehash ();
%!       assert (exist ("ncutPartition") != 3, "ncutPartition still found: %s", which ("ncutPartition"));
%!       [mcode, mInfo] = segmentImage (I, cases{c});
%!       ## Without ncutPartition: 'auto' is the recursive bipartition, 'kway' is refused.
%!       [auto, aInfo] = segmentImage (I, setfield (cases{c}, "method", "auto"));
%!       assert (isequal (auto, mcode) && strcmp (aInfo.method, "recursive") && isnan (aInfo.kwayNcut), ...
%!               "case %d: 'auto' without ncutPartition", c);
%!       try
%!         segmentImage (I, setfield (cases{c}, "method", "kway"));
%!         error ("case %d: 'kway' without ncutPartition was not refused", c);
%!       catch err
%!         assert (err.message, "segmentImage: method 'kway' needs ncutPartition (see buildTorvanel)");
%!         assert (err.identifier, "segmentImage:notBuilt");
%!       end_try_catch
%!     unwind_protect_cleanup
%!       rmpath (d);
%!       addpath (module);
%!       rehash ();
%!     end_unwind_protect
%!     ## The same segments; which side of a split takes the new number
%!     ## follows the sign of its vector, which the compiled solve (on the
%!     ## image's coarsening) and the m-code's (each copy's own) may choose
%!     ## apart.
%!     pairs = unique ([compiled(:) mcode(:)], "rows");
%!     assert (max (compiled(:)) == max (mcode(:)) && rows (pairs) == max (mcode(:)), ...
%!             "case %d: segments differ (%d label pairs, segments %d, m-code %d)", c, rows (pairs), ...
%!             max (compiled(:)), max (mcode(:)));
%!     assert (info.ncuts, mInfo.ncuts, 1e-13);
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

%!test # maxNcut 0 splits nothing, in every method, also where W falls apart and labels are given
%! [Ir, Jc] = gridPattern (6, 7, 2);
%! one = torvanel (rand (6, 7), Ir, Jc, [], 2, 0.3, []);
%! W = blkdiag (one, one, one);
%! n = rows (W);
%! Y = ncutEigs (W, 5);
%! for method = {"recursive", "kway", "auto"}
%!   for given = {[], repmat((1:42)', 3, 1)}
%!     [labels, info] = ncutPartition (W, Y(:, 2:end), struct ("maxNcut", 0, "method", method{1}, "labels", given{1}));
%!     assert (isequal (labels, ones (n, 1)) && info.segments == 1 && info.ncut == 0, ...
%!             "%s, %d given labels: %d segments", method{1}, numel (given{1}), info.segments);
%!   endfor
%!   ## Any positive maxNcut lets the pieces apart.
%!   [~, info] = ncutPartition (W, Y(:, 2:end), struct ("maxNcut", 1e-300, "method", method{1}));
%!   assert (info.segments == 3, "%s, maxNcut 1e-300: %d segments", method{1}, info.segments);
%! endfor

%!test # the k-way method uses the first 63 columns of start
%! I = regionImage ("grey", 20, 24, 0.03);
%! [Ir, Jc] = gridPattern (20, 24, 3);
%! W = torvanel (I, Ir, Jc, [], 3, 0.1, []);
%! Y = ncutEigs (W, 90);
%! o = struct ("method", "kway", "maxSegments", 5);
%! [many, info] = ncutPartition (W, Y(:, 2:end), o);
%! [capped, infoCapped] = ncutPartition (W, Y(:, 2:64), o);
%! assert (isequal (many, capped) && info.ncut == infoCapped.ncut, "labels differ at %d nodes", nnz (many != capped));
%! [fewer, infoFewer] = ncutPartition (W, Y(:, 2:63), o);
%! assert (! isequal (fewer, capped) || infoFewer.ncut != infoCapped.ncut, "62 columns gave the labels of 63");
