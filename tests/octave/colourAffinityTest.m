## colourAffinity in Octave: its weights against an m-code reference (sRGB
## to L*a*b* as IEC 61966-2-1 and CIE 15 give them) for every image class and
## sigmas from tiny to Inf; its refusals and their order; the pattern's
## structure kept entry for entry.
function colourAffinityTest ()
endfunction

## The reference's L*a*b* of the n-by-3 sRGB values C (doubles).
%!function lab = referenceLab (C)
%!  s = min (abs (C), 1e50);
%!  lin = s / 12.92;
%!  high = s > 0.04045;
%!  lin(high) = ((s(high) + 0.055) / 1.055) .^ 2.4;
%!  lin = sign (C) .* lin;
%!  ## The matrix from the primaries' and D65's chromaticities, Y of white 1.
%!  xy = [0.64 0.30 0.15; 0.33 0.60 0.06];
%!  P = [xy(1, :) ./ xy(2, :); 1 1 1; (1 - xy(1, :) - xy(2, :)) ./ xy(2, :)];
%!  white = [0.3127 / 0.3290; 1; (1 - 0.3127 - 0.3290) / 0.3290];
%!  T = P .* (P \ white)';
%!  t = (lin * T') ./ sum (T, 2)';
%!  d = 6 / 29;
%!  f = t / (3 * d^2) + 4 / 29;
%!  f(t > d^3) = nthroot (t(t > d^3), 3);
%!  lab = [116 * f(:, 2) - 16, 500 * (f(:, 1) - f(:, 2)), 200 * (f(:, 2) - f(:, 3))];
%!endfunction

## The reference weights of each pattern entry in storage order, its rows
## and columns from 0; the sRGB values from the class as the help says.
%!function [rows, cols, w, e] = referenceWeights (I, Ir, Jc, ss, sc)
%!  [M, N, ~] = size (I);
%!  n = M * N;
%!  if (isinteger (I))
%!    C = double (reshape (I, n, 3)) / double (intmax (class (I)));
%!  else
%!    C = double (reshape (I, n, 3));
%!  endif
%!  lab = referenceLab (C);
%!  Jc = double (Jc(:)); Ir = double (Ir(:));
%!  cols = repelem ((0:n-1)', diff (Jc));
%!  rows = Ir(Jc(1)+1:Jc(end));
%!  d2 = (floor (rows / M) - floor (cols / M)) .^ 2 + (mod (rows, M) - mod (cols, M)) .^ 2;
%!  dE2 = sum ((lab(rows + 1, :) - lab(cols + 1, :)) .^ 2, 2);
%!  c = min (1 / sc^2, realmax);
%!  colour = dE2 * c;
%!  colour(dE2 == 0) = 0;
%!  e = -d2 / ss^2 - colour;
%!  e(rows == cols) = 0; # a self-pair weighs 1, whatever the sigmas
%!  w = exp (e);
%!endfunction

%!function expectClose (W, I, Ir, Jc, ss, sc, what)
%!  n = rows (I) * columns (I);
%!  assert (issparse (W) && isreal (W) && isequal (size (W), [n n]), "%s: W is %s", what, mat2str (size (W)));
%!  [rows, cols, w, e] = referenceWeights (I, Ir, Jc, ss, sc);
%!  [ir, jc] = matrixPattern (W); # the stored entries, zeros included: the pattern as it came
%!  assert (isequal (double (ir(:)), rows) && isequal (double (jc(:)), double (Jc(:)) - double (Jc(1))), ...
%!          "%s: not the pattern's structure", what);
%!  got = full (W(sub2ind ([n n], rows + 1, cols + 1)));
%!  assert (all (isfinite (got)) && all (got >= 0 & got <= 1), "%s: a weight outside [0, 1]", what);
%!  ## Both compute in double: the weights differ by the exponents'
%!  ## rounding, measured at most 1.9e-14 (1 + |e|) relative over these cases.
%!  allowed = w .* 1e-13 .* (1 + min (abs (e), realmax)) + realmin * eps;
%!  bad = find (! (abs (got - w) <= allowed), 1);
%!  if (! isempty (bad))
%!    error ("%s: W(%d,%d) = %.17g, expected %.17g (exponent %g)", what, rows(bad), cols(bad), got(bad), w(bad), e(bad));
%!  endif
%!endfunction

%!function expectError (f, message)
%!  try
%!    f ();
%!  catch err
%!    assert (err.message, ["colourAffinity: " message]);
%!    return;
%!  end_try_catch
%!  error ("no error raised, expected: %s", message);
%!endfunction

%!function [a, b] = twoOutputs (varargin)
%!  [a, b] = colourAffinity (varargin{:});
%!endfunction

%!test # random colour images of every class and random patterns, against the reference
%! rand ("seed", 2); randn ("seed", 2);
%! classes = {"double", "single", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32", "int64", "logical"};
%! sigmas = [2 10; 1 1e-3; Inf 5; 3 Inf; 0.5 40; 1e-200 20; 2 1e-200];
%! for k = 1:numel (classes)
%!   for s = 1:rows (sigmas)
%!     M = randi ([1 9]); N = randi ([1 9]);
%!     u = rand (M, N, 3);
%!     switch (classes{k})
%!       case {"double", "single"}
%!         I = cast (u, classes{k});
%!       case "logical"
%!         I = u > 0.5;
%!       otherwise
%!         lo = double (intmin (classes{k})); hi = double (intmax (classes{k}));
%!         I = cast (lo + u * (hi - lo), classes{k});
%!     endswitch
%!     [Ir, Jc] = randomPattern (M*N, rand ());
%!     what = sprintf ("%s %dx%d, sigmas %g %g", classes{k}, M, N, sigmas(s, :));
%!     expectClose (colourAffinity (I, Ir, Jc, sigmas(s, 1), sigmas(s, 2)), I, Ir, Jc, sigmas(s, 1), sigmas(s, 2), what);
%!   endfor
%! endfor

%!test # out-of-gamut and huge values, Inf included: finite weights, the reference's
%! I = cat (3, [-2.5 3; 1e300 -Inf], [0.5 -0.01; Inf 1e-300], [1 0; -1e300 0.2]);
%! [Ir, Jc] = gridPattern (2, 2, 2);
%! for sc = [1e-3 10 1e100 Inf]
%!   expectClose (colourAffinity (I, Ir, Jc, 1, sc), I, Ir, Jc, 1, sc, sprintf ("wide values, colourSigma %g", sc));
%! endfor

%!test # colourSigma Inf: distance alone, torvanel's spatial weights bit for bit; equal channels are no grey image
%! rand ("seed", 3);
%! I = rand (6, 7, 3);
%! [Ir, Jc] = gridPattern (6, 7, 3);
%! W = colourAffinity (I, Ir, Jc, 2, Inf);
%! assert (isequal (W, torvanel (zeros (6, 7), Ir, Jc, [], 2, 1, [])));
%! ## The pattern kept as it came, an entry per stored pair, zeros included.
%! Z = colourAffinity (I, Ir, Jc, 1e-300, 1e-300);
%! [ir, jc] = matrixPattern (Z);
%! assert (isequal (ir, Ir) && isequal (jc, Jc));

%!test # Delta E of known colours: white to black 100; red to white and to black as red's L*a*b* (53.24, 80.09, 67.20) give
%! I = reshape ([1 1 1; 0 0 0; 1 0 0], 3, 1, 3);
%! [Ir, Jc] = gridPattern (3, 1, 2);
%! W = colourAffinity (I, Ir, Jc, Inf, 100);
%! assert (full (W(2, 1)), exp (-1), 4 * eps);
%! red = [53.2371 80.0901 67.2033];
%! assert (-log (full (W(3, 1))) * 100^2, sum ((red - [100 0 0]) .^ 2), 0.05);
%! assert (-log (full (W(3, 2))) * 100^2, sum (red .^ 2), 0.05);

%!test # refusals, in the order they are checked
%! I = rand (3, 4, 3);
%! [Ir, Jc] = gridPattern (3, 4, 1);
%! Ir = Ir(:)'; Jc = Jc(:)';
%! cases = {
%!   @() colourAffinity (),                                   "Not enough input arguments";
%!   @() colourAffinity (I, Ir, Jc, 1),                       "Not enough input arguments";
%!   @() colourAffinity (I, Ir, Jc, 1, 1, 1),                 "Too many input arguments";
%!   @() twoOutputs (I, Ir, Jc, 1, 1),                        "Too many output arguments";
%!   @() colourAffinity (rand (3, 4), Ir, Jc, 1, 1),          "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (rand (3, 4, 4), Ir, Jc, 1, 1),       "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (rand (3, 4, 3, 2), Ir, Jc, 1, 1),    "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (I + 1i, Ir, Jc, 1, 1),               "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (repmat ("abc", 3, 1, 3), Ir, Jc, 1, 1), "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity ({I}, Ir, Jc, 1, 1),                  "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (rand (3, 4), double (Ir), Jc, 1, 1), "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (I, double (Ir), Jc, 1, 1),           "Index pair shall be of type UINT32";
%!   @() colourAffinity (I, Ir, int32 (Jc), 1, 1),            "Index pair shall be of type UINT32";
%!   @() colourAffinity (I, Ir, Jc(1:end-1), 1, 1),           "Wrong index representation";
%!   @() colourAffinity (rand (3, 12, 1), Ir, Jc, 1, 1),      "Image shall be a real full numeric or logical M-by-N-by-3 array";
%!   @() colourAffinity (rand (4, 3, 3), Ir, [Jc, Jc(end)], 1, 1), "Wrong index representation";
%!   @() colourAffinity (I, Ir, [Jc(1:3), Jc(2), Jc(5:end)], 1, 1), "Index pair shall have non-decreasing column pointers";
%!   @() colourAffinity (I, Ir(1:end-1), Jc, 1, 1),           "Index pair shall hold as many row indices as its last column pointer";
%!   @() colourAffinity (I, [Ir(1:end-1), uint32(12)], Jc, 1, 1), "Index pair shall have row indices below the number of pixels";
%!   @() colourAffinity (I, [Ir(2), Ir(1), Ir(3:end)], Jc, 1, 1), "Index pair shall have strictly increasing row indices in each column";
%!   @() colourAffinity (I, Ir, Jc, [], 1),                   "Sigma shall be a non-empty real full numeric or logical array";
%!   @() colourAffinity (I, Ir, Jc, 1, "a"),                  "Sigma shall be a non-empty real full numeric or logical array";
%!   @() colourAffinity (I, Ir, Jc, 1, 2i),                   "Sigma shall be a non-empty real full numeric or logical array";
%!   @() colourAffinity (I, Ir, Jc, 0, 1),                    "Sigma shall be positive (Inf allowed)";
%!   @() colourAffinity (I, Ir, Jc, 1, -1),                   "Sigma shall be positive (Inf allowed)";
%!   @() colourAffinity (I, Ir, Jc, 1, NaN),                  "Sigma shall be positive (Inf allowed)";
%!   @() colourAffinity (I, Ir, Jc, -Inf, 1),                 "Sigma shall be positive (Inf allowed)";
%!   @() colourAffinity (I, Ir, Jc, 1, false),                "Sigma shall be positive (Inf allowed)";
%! };
%! for k = 1:rows (cases)
%!   try
%!     expectError (cases{k, 1}, cases{k, 2});
%!   catch err
%!     error ("case %d (%s): %s", k, func2str (cases{k, 1}), err.message);
%!   end_try_catch
%! endfor
%! ## An empty image and its one-pointer pattern: a 0-by-0 result.
%! W = colourAffinity (zeros (0, 5, 3), zeros (1, 0, "uint32"), uint32 (0), 1, 1);
%! assert (issparse (W) && isequal (size (W), [0 0]));
