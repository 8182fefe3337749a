## gridPattern and matrixPattern against brute-force patterns, and torvanel
## on the patterns they give.
function patternTest ()
endfunction

## The pattern of all pixel pairs within distance r, from the full table of
## pixel pairs.
%!function [Ir, Jc] = bruteGrid (M, N, r)
%!  n = M * N;
%!  Ir = zeros (0, 1); Jc = zeros (n + 1, 1);
%!  for j = 0:n-1
%!    for p = 0:n-1
%!      dc = floor (p / M) - floor (j / M);
%!      dr = mod (p, M) - mod (j, M);
%!      if (dc^2 + dr^2 <= r^2)
%!        Ir(end+1, 1) = p;
%!      endif
%!    endfor
%!    Jc(j + 2) = numel (Ir);
%!  endfor
%!  Ir = uint32 (Ir); Jc = uint32 (Jc);
%!endfunction

## The pattern of a matrix, one column and one row at a time.
%!function [Ir, Jc] = bruteMatrix (S)
%!  n = columns (S);
%!  Ir = zeros (0, 1); Jc = zeros (n + 1, 1);
%!  for j = 1:n
%!    for i = 1:rows (S)
%!      if (S(i, j) != 0)
%!        Ir(end+1, 1) = i - 1;
%!      endif
%!    endfor
%!    Jc(j + 1) = numel (Ir);
%!  endfor
%!  Ir = uint32 (Ir); Jc = uint32 (Jc);
%!endfunction

%!function expectPattern (Ir, Jc, refIr, refJc, what)
%!  if (! (isa (Ir, "uint32") && isa (Jc, "uint32") && iscolumn (Jc) && (iscolumn (Ir) || isempty (Ir))))
%!    error ("%s: Ir %s %s, Jc %s %s, expected uint32 columns", what, class (Ir), mat2str (size (Ir)), ...
%!           class (Jc), mat2str (size (Jc)));
%!  endif
%!  if (! isequal (Jc, refJc))
%!    k = find (Jc != refJc, 1);
%!    error ("%s: Jc(%d) = %d, expected %d", what, k, Jc(k), refJc(k));
%!  endif
%!  if (! isequal (Ir(:), refIr(:)))
%!    k = find (Ir(:) != refIr(:), 1);
%!    error ("%s: Ir(%d) = %d, expected %d", what, k, Ir(k), refIr(k));
%!  endif
%!endfunction

%!test # grids with edges and corners, thin grids, radii from 0 to past the grid
%! grids = [1 1; 1 6; 6 1; 2 2; 3 5; 5 3; 7 7; 4 9; 9 4];
%! radii = [0 0.5 1 1.5 2 2.3 3 5 20];
%! for g = 1:rows (grids)
%!   for r = radii
%!     M = grids(g, 1); N = grids(g, 2);
%!     [Ir, Jc] = gridPattern (M, N, r);
%!     [refIr, refJc] = bruteGrid (M, N, r);
%!     expectPattern (Ir, Jc, refIr, refJc, sprintf ("gridPattern (%d, %d, %g)", M, N, r));
%!   endfor
%! endfor

%!test # integer classes for the sizes, an empty grid
%! [Ir, Jc] = gridPattern (uint8 (4), int32 (3), single (1.5));
%! [refIr, refJc] = bruteGrid (4, 3, 1.5);
%! expectPattern (Ir, Jc, refIr, refJc, "gridPattern (uint8 4, int32 3, single 1.5)");
%! [Ir, Jc] = gridPattern (0, 5, 2);
%! expectPattern (Ir, Jc, zeros (0, 1, "uint32"), uint32 (0), "gridPattern (0, 5, 2)");

%!test # the module weighs a grid pattern entry for entry
%! rand ("seed", 3);
%! for c = {[5 8 2], [8 5 3.5], [1 9 2], [6 6 0]}
%!   M = c{1}(1); N = c{1}(2); r = c{1}(3);
%!   I = rand (M, N);
%!   [Ir, Jc] = gridPattern (M, N, r);
%!   W = torvanel (I, Ir, Jc, [], 2, 0.3, []);
%!   [rows, cols, w] = affinityReference (I, Ir, Jc, 2, 0.3);
%!   [i, j, v] = find (W);
%!   assert ([i - 1, j - 1], [rows, cols]);
%!   assert (v, w);
%! endfor

%!test # matrixPattern: sparse of several densities and classes, logical full and sparse
%! rand ("seed", 4);
%! cases = {sparse(0, 0), speye(5), sprand(7, 7, 0.3), sprand(12, 12, 0.05), sparse(ones(4)), ...
%!          sparse(6, 6), rand(8) > 0.6, sparse(rand(9) > 0.8), sparse([0 NaN; Inf 0]), ...
%!          sprand(6, 6, 0.5) * 1i, sparse(single(rand(5) > 0.5))};
%! for k = 1:numel (cases)
%!   S = cases{k};
%!   [Ir, Jc] = matrixPattern (S);
%!   [refIr, refJc] = bruteMatrix (S);
%!   expectPattern (Ir, Jc, refIr, refJc, sprintf ("matrixPattern, case %d (%s %s)", k, class (S), ...
%!                                                  mat2str (size (S))));
%! endfor

%!test # the module returns exactly the pattern of the matrix it was given
%! rand ("seed", 5);
%! I = rand (4, 5);
%! S = sprand (20, 20, 0.2) | speye (20);
%! [Ir, Jc] = matrixPattern (S);
%! W = torvanel (I, Ir, Jc, [], 1, 1, []);
%! assert (spones (W), spones (S));

%!test # matrixPattern gives back the pattern of torvanel's result, stored zeros and NaN weights included
%! rand ("seed", 6);
%! I = rand (6, 7); I(5) = NaN;
%! n = numel (I);
%! [gridIr, gridJc] = gridPattern (6, 7, 2.5);
%! [randomIr, randomJc] = randomPattern (n, 0.3);
%! sparseIr = []; sparseJc = zeros (n + 1, 1); # a few columns, most empty
%! for j = find (rand (1, n) < 0.2)
%!   sparseIr = [sparseIr; sort(randperm (n, randi (n)))' - 1];
%!   sparseJc(j + 1:end) = numel (sparseIr);
%! endfor
%! patterns = {gridIr, gridJc; randomIr, randomJc; uint32(sparseIr), uint32(sparseJc)};
%! ## intensitySigma 1e-200 makes every weight across different values underflow to 0
%! for c = {{1e-200, "underflowed"}, {0.3, "plain"}}
%!   for k = 1:rows (patterns)
%!     [Ir, Jc] = patterns{k, :};
%!     W = torvanel (I, Ir, Jc, [], 2, c{1}{1}, []);
%!     [backIr, backJc] = matrixPattern (W);
%!     expectPattern (backIr, backJc, Ir, Jc, sprintf ("pattern %d, %s weights", k, c{1}{2}));
%!   endfor
%! endfor
%! W = torvanel (I, gridIr, gridJc, [], 2, 1e-200, []);
%! assert (any (nonzeros (W) == 0) && any (isnan (nonzeros (W))), "no stored zero or NaN to keep");
%! [backIr, backJc] = matrixPattern (torvanel (zeros (0, 3), uint32 ([]), uint32 (0), [], 1, 1, []));
%! expectPattern (backIr, backJc, zeros (0, 1, "uint32"), uint32 (0), "empty image");

## Sizes too large for uint32 are refused before any allocation (the grids
## here would need gigabytes): pixels, entries, a radius past a huge grid.
%!error <4900000000 pixels do not fit uint32> gridPattern (70000, 70000, 0)
%!error <4294967296 pixels do not fit uint32> gridPattern (65536, 65536, 0)
%!error <4294967296 entries do not fit uint32> gridPattern (1, 65536, 1e5)
%!error <entries do not fit uint32> gridPattern (40000, 40000, 3)
%!error <entries do not fit uint32> gridPattern (60000, 60000, 1e6)
%!error <M and N shall be> gridPattern (-1, 3, 1)
%!error <M and N shall be> gridPattern (2.5, 3, 1)
%!error <M and N shall be> gridPattern ([2 3], 3, 1)
%!error <r shall be> gridPattern (2, 3, -1)
%!error <r shall be> gridPattern (2, 3, NaN)
%!error <call as> gridPattern (2, 3)
%!error <square sparse or logical> matrixPattern (sparse (2, 3))
%!error <square sparse or logical> matrixPattern (eye (3))
%!error <call as> matrixPattern ()
