## torvanel in Octave: results against the m-code reference, bit for bit; the
## argument contract with its messages and their order; every image class.
function gatewayTest ()
endfunction

%!function W = callGood (I, Ir, Jc, ss, si)
%!  W = torvanel (I, Ir, Jc, [], ss, si, []);
%!endfunction

%!function expectSame (W, I, Ir, Jc, ss, si)
%!  n = numel (I);
%!  assert (issparse (W) && isreal (W) && isequal (size (W), [n n]));
%!  [rows, cols, w] = affinityReference (I, Ir, Jc, ss, si);
%!  [i, j, v] = find (W);
%!  assert (i - 1, rows);
%!  assert (j - 1, cols);
%!  same = (typecast (v, "uint64") == typecast (w, "uint64")) | (isnan (v) & isnan (w));
%!  if (! all (same))
%!    k = find (! same, 1);
%!    error ("entry %d (row %d, column %d): %.17g, expected %.17g", k, rows(k), cols(k), v(k), w(k));
%!  endif
%!endfunction

%!function [a, b] = twoOutputs (varargin)
%!  [a, b] = torvanel (varargin{:});
%!endfunction

%!function expectError (f, message)
%!  try
%!    f ();
%!  catch err
%!    assert (err.message, ["torvanel: " message]);
%!    return;
%!  end_try_catch
%!  error ("no error raised, expected: %s", message);
%!endfunction

%!test # random images and patterns, bit for bit against the reference
%! rand ("seed", 1); randn ("seed", 1);
%! for trial = 1:60
%!   M = randi ([1 9]); N = randi ([1 9]);
%!   I = randn (M, N) * 3;
%!   if (mod (trial, 5) == 0) I(randi (M*N)) = NaN; endif
%!   if (mod (trial, 7) == 0) I(randi (M*N)) = Inf; endif
%!   [Ir, Jc] = randomPattern (M*N, rand ());
%!   ss = randn () * 2; si = randn () * 2;
%!   expectSame (callGood (I, Ir, Jc, ss, si), I, Ir, Jc, ss, si);
%! endfor

%!test # the 2x2 worked example
%! W = callGood ([0 1; 0 1], uint32 (repmat (0:3, 1, 4)), uint32 (0:4:16), 1, 1);
%! e = exp (-(0:3));
%! assert (full (W), [e([1 2 3 4]); e([2 1 4 3]); e([3 4 1 2]); e([4 3 2 1])]);
%! assert (full (W), full (W'));

%!test # zero and infinite sigmas, self-pairs with NaN and Inf values
%! I = [0; 5; 5; NaN];
%! [Ir, Jc] = randomPattern (4, 1);
%! for s = {[0 1], [1 0], [Inf 1], [1 Inf], [0 0], [-2 -3]}
%!   expectSame (callGood (I, Ir, Jc, s{1}(1), s{1}(2)), I, Ir, Jc, s{1}(1), s{1}(2));
%! endfor
%! W = callGood (I, Ir, Jc, 0, 0);
%! assert (full (diag (W)), ones (4, 1));
%! assert (isnan (W(3, 2)) && W(2, 1) == 0);

%!test # every image class is read in its own class, equal to its double copy
%! rand ("seed", 2);
%! D = round (rand (4, 5) * 100);
%! [Ir, Jc] = randomPattern (20, 0.5);
%! ref = callGood (D, Ir, Jc, 1.5, 40);
%! classes = {"single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"};
%! for c = classes
%!   W = callGood (cast (D, c{1}), Ir, Jc, 1.5, 40);
%!   assert (isequal (W, ref), c{1});
%! endfor
%! L = D > 50;
%! assert (isequal (callGood (L, Ir, Jc, 1.5, 0.5), callGood (double (L), Ir, Jc, 1.5, 0.5)));
%! U = uint8 ([0 255; 255 0]);
%! [Ir, Jc] = randomPattern (4, 1);
%! expectSame (callGood (U, Ir, Jc, 1, 100), double (U), Ir, Jc, 1, 100);

%!test # accepted shapes and ignored inputs
%! I = magic (3);
%! [Ir, Jc] = randomPattern (9, 0.4);
%! ref = callGood (I, Ir, Jc, 2, 3);
%! assert (isequal (torvanel (I, Ir, Jc', {}, 2, 3, "ignored"), ref));
%! assert (isequal (torvanel (I, Ir', reshape (Jc, 1, 1, 10), struct (), 2, 3, @sin, 8, 9), ref));
%! assert (isequal (torvanel (I, Ir, Jc, [], [2 5], int8 (3), []), ref));
%! torvanel (I, Ir, Jc, [], 2, 3, []);
%! assert (isequal (ans, ref));
%! for shape = {[0 0], [0 3], [3 0]}
%!   W = torvanel (zeros (shape{1}), uint32 ([]), uint32 (0), [], 1, 1, []);
%!   assert (issparse (W) && isequal (size (W), [0 0]));
%! endfor

%!test # the messages, in the order of the checks
%! I = magic (3);
%! [Ir, Jc] = randomPattern (9, 0.4);
%! expectError (@() torvanel (I, Ir, Jc, [], 1, 1), "Not enough input arguments");
%! expectError (@() torvanel (), "Not enough input arguments");
%! expectError (@() twoOutputs (I, Ir, Jc, [], 1, 1, []), "Too many output arguments");
%! expectError (@() twoOutputs (I, Ir, Jc, [], 1, 1), "Not enough input arguments");
%! expectError (@() torvanel (I, double (Ir), Jc, [], 1, 1, []), "Index pair shall be of type UINT32");
%! expectError (@() torvanel (I, Ir, int32 (Jc), [], 1, 1, []), "Index pair shall be of type UINT32");
%! expectError (@() torvanel (I, double (Ir), Jc(1:3), [], 1, 1, []), "Index pair shall be of type UINT32");
%! expectError (@() torvanel (I, Ir, Jc(1:9), [], 1, 1, []), "Wrong index representation");
%! expectError (@() torvanel (I, Ir, [Jc; Jc(end)], [], 1, 1, []), "Wrong index representation");
%! expectError (@() torvanel ({1}, Ir, Jc, [], 1, 1, []), "Wrong index representation");

%!test # the refusals that keep the module and the host safe
%! I = magic (3);
%! [Ir, Jc] = randomPattern (9, 0.4);
%! m = "Image shall be a real full numeric or logical matrix";
%! expectError (@() torvanel (num2cell (I), Ir, Jc, [], 1, 1, []), m);
%! expectError (@() torvanel (I + 1i, Ir, Jc, [], 1, 1, []), m);
%! expectError (@() torvanel (sparse (I), Ir, Jc, [], 1, 1, []), m);
%! expectError (@() torvanel (repmat ("a", 3, 3), Ir, Jc, [], 1, 1, []), m);
%! bad = Jc; bad(3) = bad(4) + 1;
%! expectError (@() torvanel (I, Ir, bad, [], 1, 1, []), "Index pair shall have non-decreasing column pointers");
%! bad = Jc; bad(end) = 4e9;
%! expectError (@() torvanel (I, Ir, bad, [], 1, 1, []), "Index pair shall hold as many row indices as its last column pointer");
%! expectError (@() torvanel (I, Ir(1:end-1), Jc, [], 1, 1, []), "Index pair shall hold as many row indices as its last column pointer");
%! bad = Ir; bad(end) = 9;
%! expectError (@() torvanel (I, bad, Jc, [], 1, 1, []), "Index pair shall have row indices below the number of pixels");
%! expectError (@() torvanel (I, uint32 ([1 0]), uint32 ([0 2 2 2 2 2 2 2 2 2]), [], 1, 1, []), "Index pair shall have strictly increasing row indices in each column");
%! expectError (@() torvanel (I, uint32 ([1 1]), uint32 ([0 2 2 2 2 2 2 2 2 2]), [], 1, 1, []), "Index pair shall have strictly increasing row indices in each column");
%! m = "Sigma shall be a non-empty real full numeric or logical array";
%! for sigma = {[], {1}, "5", 1i, sparse(1), struct()}
%!   expectError (@() torvanel (I, Ir, Jc, [], sigma{1}, 1, []), m);
%!   expectError (@() torvanel (I, Ir, Jc, [], 1, sigma{1}, []), m);
%! endfor

%!test # empty results and results with spare room are valid Octave matrices
%! cases = {
%!   "0x3 image", zeros(0, 3), uint32([]), uint32(0);
%!   "every column empty", zeros(3, 2), uint32([]), zeros(7, 1, "uint32");
%!   "1x1 image, no entry", 5, uint32([]), uint32([0; 0]);
%!   "Jc(1) > 0", [1 2 3], uint32([77 99 2 0]), uint32([2 3 3 4]);
%!   "Jc(1) > 0, one column", [1 2 3], uint32([8 9 0 1 2]), uint32([2 2 5 5]);
%! };
%! for c = 1:rows (cases)
%!   [name, I, Ir, Jc] = cases{c, :};
%!   n = numel (I);
%!   F = zeros (n);
%!   w = [];
%!   if (Jc(end) > Jc(1))
%!     [rows, cols, w] = affinityReference (I, Ir, Jc, 1, 1);
%!     F(sub2ind ([n n], rows + 1, cols + 1)) = w;
%!   endif
%!   W = callGood (I, Ir, Jc, 1, 1);
%!   assert (issparse (W) && isequal (size (W), [n n]) && nnz (W) == numel (w), name);
%!   assert (nzmax (W) >= max (nnz (W), 1), name);
%!   assert (isequal (full (W), F) && isequal (full (W'), F') && isequal (W * ones (n, 1), F * ones (n, 1)), name);
%!   if (n > 0)                                 # an entry added in the spare room, or past it
%!     W(n, 1) = 7; F(n, 1) = 7;
%!     W(1, n) = 8; F(1, n) = 8;
%!     assert (isequal (full (W), F) && isequal (full (W + W'), F + F'), name);
%!   endif
%! endfor

%!test # a pattern with Jc(1) > 0: earlier rows are never visited
%! W = torvanel ([1 2 3], uint32 ([77 99 2 0]), uint32 ([2 3 3 4]), [], 1, 1, []);
%! assert (full (W), [0 0 exp(-8); 0 0 0; exp(-8) 0 0]);
