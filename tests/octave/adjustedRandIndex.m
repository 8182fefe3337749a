## -*- texinfo -*-
## @deftypefn {} {@var{ari} =} adjustedRandIndex (@var{a}, @var{b})
## The adjusted Rand index of Hubert and Arabie (1985) of two labelings of the
## same items: the pairs of items together in both, against the count expected
## of two random labelings with the same cluster sizes, scaled so that the same
## partition (up to the names of its clusters) gives 1,
##
##   ari = (sum_ij C(n_ij, 2) - E) / ((sum_i C(a_i, 2) + sum_j C(b_j, 2)) / 2 - E),
##   E = sum_i C(a_i, 2) sum_j C(b_j, 2) / C(n, 2),
##
## with n_ij the items labelled i in a and j in b, a_i and b_j the row and
## column sums of that table. @var{a} and @var{b} are arrays of any shape with
## the same number of elements, of any labels (numbers, logical or character
## values). Where the denominator is 0 (both labelings put every item in one
## cluster, or both every item on its own, or fewer than two items), the two
## are the same partition and the index is 1.
## @end deftypefn
function ari = adjustedRandIndex (a, b)
  if (nargin != 2)
    print_usage ();
  endif
  if (numel (a) != numel (b))
    error ("adjustedRandIndex: A and B shall label the same number of items (%d and %d)", numel (a), numel (b));
  endif
  [~, ~, a] = unique (a(:));
  [~, ~, b] = unique (b(:));
  table = accumarray ([a(:), b(:)], 1);
  pairs = @(x) sum (x(:) .* (x(:) - 1) / 2);
  together = pairs (table);
  rowPairs = pairs (sum (table, 2));
  columnPairs = pairs (sum (table, 1));
  total = pairs (numel (a));
  if (total == 0)
    ari = 1;
    return;
  endif
  expected = rowPairs * columnPairs / total;
  top = (rowPairs + columnPairs) / 2;
  if (top == expected)
    ari = 1;
  else
    ari = (together - expected) / (top - expected);
  endif
endfunction

## The index from the four pair counts, every pair of items visited once:
## a pairs together in both, b together in the first only, c in the second
## only, d apart in both; ari = 2 (a d - b c) / ((a + b)(b + d) + (a + c)(c + d)).
%!function ari = pairCountIndex (x, y)
%!  x = x(:); y = y(:);
%!  a = 0; b = 0; c = 0; d = 0;
%!  for i = 1:numel (x)
%!    for j = i+1:numel (x)
%!      sx = isequal (x(i), x(j)); sy = isequal (y(i), y(j));
%!      a += sx && sy; b += sx && !sy; c += !sx && sy; d += !sx && !sy;
%!    endfor
%!  endfor
%!  denominator = (a + b) * (b + d) + (a + c) * (c + d);
%!  if (denominator == 0)
%!    ari = 1;
%!  else
%!    ari = 2 * (a * d - b * c) / denominator;
%!  endif
%!endfunction

%!test # a case checked by hand: table [2 1 0; 0 1 2], index 2, expected 6*3/15, max 4.5: (2 - 1.2) / (4.5 - 1.2)
%! assert (adjustedRandIndex ([1 1 1 2 2 2], [1 1 2 2 3 3]), 8 / 33, 4 * eps);
%! assert (adjustedRandIndex ([1 1 2 2], [1 2 1 2]), -0.5, 4 * eps); # no pair together in both: (0 - 2*2/6) / (2 - 2/3)

%!test # the pair-count form on random labelings of up to 40 items, of several shapes and label kinds
%! rand ("seed", 3);
%! for trial = 1:60
%!   n = 2 + mod (trial, 39);
%!   x = floor (rand (n, 1) * (1 + mod (trial, 5)));
%!   y = floor (rand (1, n) * (1 + mod (trial, 7))) - 2; # labels 0 and negative too
%!   if (mod (trial, 3) == 0)
%!     y = x(:)' + (rand (1, n) < 0.2); # nearly the same partition
%!   endif
%!   got = adjustedRandIndex (x, y);
%!   want = pairCountIndex (x, y);
%!   if (abs (got - want) > 1e-12)
%!     error ("trial %d, x = %s, y = %s: %.17g, pair counts give %.17g", trial, mat2str (x'), mat2str (y), got, want);
%!   endif
%!   assert (adjustedRandIndex (y, x), got, 1e-14); # symmetric
%! endfor

%!test # 1 for the same partition under any renaming of its clusters, and for both trivial partitions
%! rand ("seed", 4);
%! x = floor (rand (300, 1) * 6) + 1;
%! rename = [10 -3 7 0.5 99 2];
%! assert (adjustedRandIndex (x, rename(x)), 1, 8 * eps);
%! assert (adjustedRandIndex (reshape (x, 20, 15), "abcdef"(x)), 1, 8 * eps); # shapes and character labels
%! assert (adjustedRandIndex (ones (5, 1), 2 * ones (1, 5)), 1);
%! assert (adjustedRandIndex (1:5, 5:-1:1), 1);
%! assert (adjustedRandIndex (7, 3), 1);
%! assert (adjustedRandIndex (ones (6, 1), 1:6), 0); # one cluster against singletons: no agreement beyond chance

%!test # about 0 for independent random labels: 200 labelings of 20000 items into 5 and 4 clusters
%! rand ("seed", 5);
%! n = 20000;
%! values = zeros (200, 1);
%! for trial = 1:numel (values)
%!   values(trial) = adjustedRandIndex (floor (rand (n, 1) * 5), floor (rand (n, 1) * 4));
%! endfor
%! ## Under independence, with even clusters, the numerator is about
%! ## n (X2 - df) / (2 r c) and the denominator n^2 (r + c - 2) / (4 r c), X2
%! ## the table's chi-square of df = (r - 1)(c - 1) degrees of freedom (spread
%! ## sqrt(2 df)): a standard deviation of 2 sqrt(2 df) / (n (r + c - 2)),
%! ## 7.0e-5 here (6.8e-5 measured). The mean of 200 stays within 5 of its
%! ## standard errors, each value within 8 standard deviations.
%! spread = 2 * sqrt (2 * 4 * 3) / (n * 7);
%! assert (abs (mean (values)) < 5 * spread / sqrt (numel (values)), "mean %g", mean (values));
%! assert (max (abs (values)) < 8 * spread, "largest %g", max (abs (values)));
%! assert (std (values) > spread / 2 && std (values) < 2 * spread, "spread %g against %g", std (values), spread);

%!error <same number of items> adjustedRandIndex ([1 2 3], [1 2])
%!error <Invalid call> adjustedRandIndex ([1 2 3])
