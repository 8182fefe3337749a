## ncutEigs on graphs of many small pieces, which share their eigenvalues
## (without self-loops every two-node piece has lambda 2, every plain
## triangle 1.5, ...): pairs,
## paths, triangles, stars and mixes of them, some with pieces of 70 to 150
## nodes and some above 2000 nodes, with and without self-loops, plain and
## weighted, with isolated nodes and shuffled node order, against eig of the
## symmetric form N = D^-1/2 W D^-1/2.
function ncutPiecesTest ()
endfunction

## The adjacency (weights 1) of one piece: "pair", "path" (of len nodes),
## "triangle", "star" (len leaves about node 1) or "lone" (one node, no
## edge).
%!function B = piece (kind, len)
%!  switch (kind)
%!    case "pair"
%!      B = sparse ([0 1; 1 0]);
%!    case "path"
%!      B = sparse (1:len - 1, 2:len, 1, len, len);
%!      B = B + B';
%!    case "triangle"
%!      B = sparse (ones (3) - eye (3));
%!    case "star"
%!      B = sparse (ones (1, len), 2:len + 1, 1, len + 1, len + 1);
%!      B = B + B';
%!    case "lone"
%!      B = sparse (1, 1);
%!  endswitch
%!endfunction

## The pieces of a case, c of them: kind and len of each. Mixes draw from the
## small kinds (with lone self-looped nodes when there are self-loops);
## "long" adds 1 to 4 paths of 70 to 150 nodes, "equal long" 2 to 4 paths
## of one such length; "many long" 20 paths of 100 to 150 nodes (above 2000
## nodes in pieces too large for the dense solve), "equal many long" 20 of
## one such length.
%!function list = piecesOf (shape, c, len, loops)
%!  small = {"pair", 2; "path", 3; "path", 4; "path", 5; "path", 6; "triangle", 3; ...
%!           "star", 3; "star", 5; "star", 8};
%!  if (loops)
%!    small(end+1, :) = {"lone", 1};
%!  endif
%!  switch (shape)
%!    case {"pair", "path", "triangle", "star"}
%!      list = repmat ({shape, len}, c, 1);
%!    case "mixed"
%!      list = small(randi (rows (small), c, 1), :);
%!    case "long"
%!      long = randi (4);
%!      list = [small(randi (rows (small), c - long, 1), :); [repmat({"path"}, long, 1), num2cell(randi ([70 150], long, 1))]];
%!    case "equal long"
%!      long = randi ([2 4]);
%!      list = [small(randi (rows (small), c - long, 1), :); repmat({"path", randi([70 150])}, long, 1)];
%!    case "many long"
%!      list = [small(randi (rows (small), c - 20, 1), :); [repmat({"path"}, 20, 1), num2cell(randi ([100 150], 20, 1))]];
%!    case "equal many long"
%!      list = [small(randi (rows (small), c - 20, 1), :); repmat({"path", randi([100 150])}, 20, 1)];
%!  endswitch
%!  list = list(randperm (rows (list)), :);
%!endfunction

## The graph of a case: its pieces, weighted (weights in [0.1, 1.1]) or
## not, a self-loop on every node or none, isolated nodes after them, nodes
## shuffled or not; pieceOf(i) is node i's piece, numbered in the order built.
%!function [W, pieceOf] = graphOf (list, weighted, loops, isolated, shuffled)
%!  blocks = cell (rows (list) + 1, 1);
%!  sizes = zeros (rows (list) + isolated, 1);
%!  for b = 1:rows (list)
%!    B = triu (piece (list{b, :}), 1);
%!    if (weighted)
%!      B(B != 0) = 0.1 + rand (nnz (B), 1);
%!    endif
%!    B = B + B';
%!    m = rows (B);
%!    if (loops)
%!      B = B + spdiags (1 + weighted * (rand (m, 1) - 0.9), 0, m, m);
%!    endif
%!    blocks{b} = B;
%!    sizes(b) = m;
%!  endfor
%!  blocks{end} = sparse (isolated, isolated);
%!  sizes(rows (list) + 1:end) = 1;
%!  W = blkdiag (blocks{:});
%!  pieceOf = repelem ((1:numel (sizes))', sizes)(:);
%!  if (shuffled)
%!    p = randperm (rows (W));
%!    W = W(p, p);
%!    pieceOf = pieceOf(p);
%!  endif
%!endfunction

## The k smallest lambda of (D - W) y = lambda D y: 1 - eig (N) on the nodes
## of positive degree, by eig of the whole N when it is small, else of each
## piece's block of it (N is block-diagonal by pieces, checked); 0 for each
## isolated node.
%!function lambda = referenceLambda (W, pieceOf, k)
%!  d = full (sum (W, 2));
%!  live = d > 0;
%!  s = 1 ./ sqrt (d);
%!  N = spdiags (s(live), 0, nnz (live), nnz (live)) * W(live, live) * spdiags (s(live), 0, nnz (live), nnz (live));
%!  if (nnz (live) <= 300)
%!    e = eig (full (N + N') / 2);
%!  else
%!    [i, j] = find (W);
%!    assert (all (pieceOf(i) == pieceOf(j)), "an edge between pieces");
%!    livePiece = pieceOf(live);
%!    e = [];
%!    for q = unique (livePiece)'
%!      in = livePiece == q;
%!      e = [e; eig(full (N(in, in) + N(in, in)') / 2)];
%!    endfor
%!  endif
%!  lambda = sort ([zeros(nnz (! live), 1); 1 - e]);
%!  lambda = lambda(1:k);
%!endfunction

## The component numbering the help gives: components of positive volume
## by volume descending, ties by their smallest node, then the isolated
## nodes in node order.
%!function component = referenceComponents (W, pieceOf)
%!  d = full (sum (W, 2));
%!  volume = accumarray (pieceOf, d);
%!  first = accumarray (pieceOf, (1:rows (W))', [], @min);
%!  [~, order] = sortrows ([volume == 0, -volume, first]);
%!  rename(order) = 1:numel (order);
%!  component = rename(pieceOf)(:);
%!endfunction

## "" when ncutEigs's answer on W checks out, else what is wrong; the
## method info reports.
%!function [problem, method] = checkGraph (W, pieceOf, k)
%!  problem = "";
%!  method = "(error)";
%!  try
%!    [Y, lambda, info] = ncutEigs (W, k);
%!  catch err
%!    problem = ["error: " err.message];
%!    return;
%!  end_try_catch
%!  method = info.method;
%!  n = rows (W);
%!  d = full (sum (W, 2));
%!  live = d > 0;
%!  ref = referenceLambda (W, pieceOf, k);
%!  component = referenceComponents (W, pieceOf);
%!  c = max (component);
%!  positive = max ([0; component(live)]);  # components of positive volume come first
%!  if (! isequal (size (Y), [n k]) || ! isequal (size (lambda), [k 1]))
%!    problem = sprintf ("Y %s, lambda %s", mat2str (size (Y)), mat2str (size (lambda)));
%!    return;
%!  endif
%!  gap = max (abs (lambda - ref));
%!  if (! (gap <= 2e-8))
%!    [~, t] = max (abs (lambda - ref));
%!    problem = sprintf ("lambda(%d) = %.17g, expected %.17g (largest difference %.3g)", t, lambda(t), ref(t), gap);
%!    return;
%!  endif
%!  if (! isequal (info.component, component))
%!    problem = sprintf ("info.component differs from the documented numbering at %d nodes", ...
%!                       nnz (info.component != component));
%!    return;
%!  endif
%!  if (info.components != c)
%!    problem = sprintf ("info.components %d, expected %d", info.components, c);
%!    return;
%!  endif
%!  unitColumns = positive + 1:min (c, k);  # the isolated nodes' e_i, of D-norm 0
%!  expectedGram = eye (k);
%!  expectedGram(sub2ind ([k k], unitColumns, unitColumns)) = 0;
%!  gram = Y' * (d .* Y);
%!  if (! (max (abs (gram(:) - expectedGram(:))) <= 1e-8))
%!    problem = sprintf ("Y' D Y differs from the identity by %.3g", max (abs (gram(:) - expectedGram(:))));
%!    return;
%!  endif
%!  isolatedNodes = find (! live);
%!  units = full (sparse (isolatedNodes(1:numel (unitColumns)), 1:numel (unitColumns), 1, n, numel (unitColumns)));
%!  if (! isequal (Y(:, unitColumns), units))
%!    problem = "the isolated nodes' columns are not their unit vectors";
%!    return;
%!  endif
%!  R = W' * Y;  # W symmetric: W Y
%!  residual = sqrt (sum ((d .* Y - R - d .* Y .* lambda').^2, 1))' ./ sqrt (sum ((d .* Y).^2, 1))';
%!  residual(unitColumns) = 0;  # 0 / 0: (D - W) e_i = D e_i = 0
%!  bound = 8e-8 * sqrt (max (d(live)) / min (d(live)));
%!  [worst, t] = max (residual);
%!  if (! (worst <= bound))
%!    problem = sprintf ("column %d (lambda %.17g): residual %.3g, above %.3g", t, lambda(t), worst, bound);
%!    return;
%!  endif
%!  reported = info.residuals(:);
%!  if (! isequal (size (reported), [k 1]) || ! all (abs (reported - residual) <= 1e-12 + 0.05 * residual))
%!    [~, t] = max (abs (reported(:) - residual(1:numel (reported))));
%!    problem = sprintf ("info.residuals(%d) = %.3g, recomputed %.3g", t, reported(t), residual(t));
%!    return;
%!  endif
%!  if (! isequal (info.converged, true) || ! ischar (info.method) || isempty (info.method))
%!    problem = sprintf ("info.converged %s, info.method %s", strtrim (disp (info.converged)), strtrim (disp (info.method)));
%!  endif
%!endfunction

%!test # at least 300 graphs of pieces against eig: lambda, D-orthonormality, residuals, components, info
%! if (exist ("ncutEigs") != 3)
%!   return; # not built with this module
%! endif
%! ## shape, the len of its pieces, the piece counts c, the variants (self-loops
%! ## + 2 weighted), k less the components for each: two, or one above 2000 nodes
%! every = 0:3;
%! shapes = {"pair", 2, [10 25 50 120 300], every;
%!           "path", 3, [10 27 80 200], every;
%!           "path", 4, [10 27 80 200], every;
%!           "path", 5, [10 27 80 200], every;
%!           "path", 6, [10 27 80 200], every;
%!           "triangle", 3, [10 27 90 300], every;
%!           "star", 3, [10 40 150], every;
%!           "star", 4, [10 40 150], every;
%!           "star", 5, [10 40 150], every;
%!           "star", 6, [10 40 150], every;
%!           "star", 7, [10 40 150], every;
%!           "star", 8, [10 40 150], every;
%!           "mixed", 0, [10 50 150 300], every;
%!           "long", 0, [10 40 100], every;
%!           "equal long", 0, [12 40 100], every;
%!           ## above 2000 nodes
%!           "triangle", 3, 1000, 0;
%!           "triangle", 3, 700, 3;
%!           "pair", 2, 1010, 0;
%!           "mixed", 0, 700, 3;
%!           "long", 0, 500, [0 3];
%!           "many long", 0, [20 60 150], every;
%!           "equal many long", 0, [20 80], every};
%! cases = {};
%! for s = 1:rows (shapes)
%!   [shape, len, counts, variants] = shapes{s, :};
%!   for c = counts
%!     for variant = variants
%!       loops = bitand (variant, 1) != 0;
%!       weighted = bitand (variant, 2) != 0;
%!       offsets = 1 + mod (numel (cases) + [0, 3], 7);  # k - components: 1 to 7
%!       if (s > 15)
%!         offsets = offsets(1);
%!       endif
%!       for offset = offsets
%!         cases(end+1, :) = {shape, len, c, loops, weighted, offset};
%!       endfor
%!     endfor
%!   endfor
%! endfor
%! failures = {};
%! methods = {};
%! for t = 1:rows (cases)
%!   [shape, len, c, loops, weighted, offset] = cases{t, :};
%!   isolated = 3 * (mod (t, 3) == 0);
%!   shuffled = mod (t, 2) == 0;
%!   rand ("state", t);
%!   list = piecesOf (shape, c, len, loops);
%!   [W, pieceOf] = graphOf (list, weighted, loops, isolated, shuffled);
%!   k = min (c + isolated + offset, rows (W));
%!   [problem, methods{t}] = checkGraph (W, pieceOf, k);
%!   if (! isempty (problem))
%!     failures{end+1} = sprintf ("case %d: %s, len %d, c %d, k %d, self-loops %d, weighted %d, isolated %d, shuffled %d (n %d): %s", ...
%!                                t, shape, len, c, k, loops, weighted, isolated, shuffled, rows (W), problem);
%!   endif
%! endfor
%! [names, ~, kind] = unique (methods);
%! tally = strjoin (cellfun (@(m, n) sprintf ("%s %d", m, n), names, num2cell (accumarray (kind(:), 1))', ...
%!                           "UniformOutput", false), ", ");
%! printf ("ncutPiecesTest: %d graphs, %d failed; methods: %s\n", rows (cases), numel (failures), tally);
%! assert (isempty (failures), "%d of %d graphs failed:\n%s", numel (failures), rows (cases), strjoin (failures, "\n"));
