## contourHierarchy and cutHierarchy in Octave: a map of walls whose regions
## and merges are worked out by hand, the cuts of random maps' trees at every
## number of segments and at heights against a replay of the merges with a
## union-find, the struct form, and the refusals of both.
function hierarchyTest ()
endfunction

## The labels after the first `applied` merges: each region's root in a
## union-find of the merges, numbered in the order of their first pixel.
%!function labels = replayCut (regions, merges, applied)
%!  R = rows (merges) + 1;
%!  parent = 1:2*R-1;
%!  for t = 1:applied
%!    parent(merges(t, 1:2)) = R + t;
%!  endfor
%!  root = zeros (1, R);
%!  for r = 1:R
%!    x = r;
%!    while (parent(x) != x)
%!      x = parent(x);
%!    endwhile
%!    root(r) = x;
%!  endfor
%!  labels = zeros (size (regions));
%!  number = zeros (1, 2*R-1);
%!  next = 0;
%!  for p = 1:numel (regions)
%!    x = root(regions(p));
%!    if (number(x) == 0)
%!      number(x) = ++next;
%!    endif
%!    labels(p) = number(x);
%!  endfor
%!endfunction

%!function expectError (f, start, what)
%!  try
%!    f ();
%!  catch err
%!    assert (strncmp (err.message, start, numel (start)), "%s: message \"%s\", expected \"%s...\"", what, ...
%!            err.message, start);
%!    return;
%!  end_try_catch
%!  error ("%s: no error raised, expected: %s", what, start);
%!endfunction

%!function [a, b, c] = threeOutputs (f, varargin)
%!  [a, b, c] = f (varargin{:});
%!endfunction

%!test # two walls: the regions and merges worked out by hand, with and without areaScale
%! ## The seeds flood at level 0 in pixel order: the left basins take the
%! ## column of 1s but for the crossing (10, 15), which the right basin
%! ## reaches first. Areas 149, 150, 301; the left basins share 14 pairs of
%! ## 0.5 and each shares 11 pairs of 1 with the right one.
%! E = zeros (20, 30); E(:, 15) = 1; E(10, 1:14) = 0.5;
%! expected = 3 * ones (20, 30);
%! expected(1:10, 1:14) = 1; expected(1:9, 15) = 1; expected(11:20, 1:15) = 2;
%! cases = {{E},                                  [1 2 0.5; 3 4 1];
%!          {single(E)},                          [1 2 0.5; 3 4 1];
%!          {E, struct()},                        [1 2 0.5; 3 4 1];
%!          {E, struct("areaScale", 200)},        [1 2 0.5 * 149 / 200; 3 4 1];
%!          {E, struct("areaScale", int16(1000))}, [1 2 0.5 * 149 / 1000; 3 4 299 / 1000]};
%! for k = 1:rows (cases)
%!   [regions, merges] = contourHierarchy (cases{k, 1}{:});
%!   assert (regions, expected);
%!   assert (merges, cases{k, 2}, 1e-15);
%! endfor
%! assert (contourHierarchy (E), expected); # one output
%! [regions, merges] = contourHierarchy (zeros (0, 4));
%! assert (size (regions), [0 4]);
%! assert (size (merges), [0 3]);
%! [regions, merges] = contourHierarchy (7);
%! assert ({regions, size(merges)}, {1, [0 3]});
%! assert (cutHierarchy (regions, merges, "segments", 1), 1);

%!test # cuts at every number of segments and at heights against the union-find replay
%! rand ("seed", 3);
%! for trial = 1:12
%!   M = randi ([1 14]); N = randi ([2 14]);
%!   if (mod (trial, 2))
%!     E = round (rand (M, N) * 4) / 4; # plateaus and ties
%!   else
%!     E = rand (M, N);
%!   endif
%!   options = struct ("areaScale", (trial > 6) * 4);
%!   [regions, merges] = contourHierarchy (E, options);
%!   R = max (regions(:));
%!   assert (size (merges), [R - 1, 3]);
%!   assert (all (diff (merges(:, 3)) >= 0), "trial %d: heights decrease", trial);
%!   what = sprintf ("trial %d, %dx%d, %d regions", trial, M, N, R);
%!   for k = [1:R, R + 2]
%!     labels = cutHierarchy (regions, merges, "segments", k);
%!     assert (isequal (labels, replayCut (regions, merges, max (0, R - k))), "%s: segments %d", what, k);
%!     assert (max (labels(:)) == min (k, R) && numel (unique (labels)) == min (k, R), "%s: segments %d", what, k);
%!   endfor
%!   heights = merges(:, 3)';
%!   for h = [-Inf, unique(heights), (heights(1:end-1) + heights(2:end)) / 2, max([heights 0]) + 1, Inf]
%!     labels = cutHierarchy (regions, merges, "height", h);
%!     assert (isequal (labels, replayCut (regions, merges, sum (heights < h))), "%s: height %.17g", what, h);
%!   endfor
%!   k = randi (R);
%!   hierarchy = struct ("regions", regions, "merges", merges, "other", 1);
%!   assert (isequal (cutHierarchy (hierarchy, "segments", k), cutHierarchy (regions, merges, "segments", k)), ...
%!           "%s: struct form", what);
%!   assert (isequal (cutHierarchy (int32 (regions), single (merges), "segments", k), ...
%!                    cutHierarchy (regions, merges, "segments", k)), "%s: integer regions, single merges", what);
%! endfor

%!test # cutHierarchy's refusals: each raises an error of its own
%! regions = [1 1 2; 3 3 2];
%! merges = [1 2 0.5; 3 4 1];
%! s = struct ("regions", regions, "merges", merges);
%! pre = "cutHierarchy: ";
%! call = [pre "call as"];
%! bad = {{},                                                   call,                     "no inputs";
%!        {regions, merges, "segments"},                        call,                     "three inputs, no struct";
%!        {regions, merges, "segments", 1, 2},                  call,                     "five inputs";
%!        {s, "segments"},                                      call,                     "struct, two inputs";
%!        {struct("regions", regions), "segments", 1},          call,                     "struct without merges";
%!        {[s s], "segments", 1},                               call,                     "struct array";
%!        {regions, merges(:, 1:2), "segments", 1},             [pre "merges"],           "merges of two columns";
%!        {regions, {1 2 0.5}, "segments", 1},                  [pre "merges"],           "merges a cell";
%!        {regions, merges + 1i, "segments", 1},                [pre "merges"],           "complex merges";
%!        {regions, [1 2 NaN; 3 4 1], "segments", 1},           [pre "merges"],           "a NaN height";
%!        {regions, [1 2 0.5; 3 5 1], "segments", 1},           [pre "merges"],           "a region not made yet";
%!        {regions, [1 1 0.5; 3 4 1], "segments", 1},           [pre "merges"],           "a region merged with itself";
%!        {regions, [1 2 0.5; 1 4 1], "segments", 1},           [pre "merges"],           "a region merged twice";
%!        {regions, [1.5 2 0.5; 3 4 1], "segments", 1},         [pre "merges"],           "a fractional id";
%!        {regions, [0 2 0.5; 3 4 1], "segments", 1},           [pre "merges"],           "id 0";
%!        {[1 1 2; 3 4 2], merges, "segments", 1},              [pre "regions"],          "a label above R";
%!        {[1 1 2; 3 0 2], merges, "segments", 1},              [pre "regions"],          "label 0";
%!        {[1 1 2; 3 2.5 2], merges, "segments", 1},            [pre "regions"],          "a fractional label";
%!        {"abc", merges, "segments", 1},                       [pre "regions"],          "char regions";
%!        {cat(3, regions, regions), merges, "segments", 1},    [pre "regions"],          "3-D regions";
%!        {regions, merges, "levels", 1},                       [pre "kind"],             "unknown kind";
%!        {regions, merges, 5, 1},                              [pre "kind"],             "kind a number";
%!        {regions, merges, "height", NaN},                     [pre "value"],            "NaN value";
%!        {regions, merges, "height", [1 2]},                   [pre "value"],            "two values";
%!        {regions, merges, "height", "1"},                     [pre "value"],            "char value";
%!        {regions, merges, "height", 1i},                      [pre "value"],            "complex value";
%!        {regions, merges, "height", []},                      [pre "value"],            "empty value";
%!        {regions, merges, "segments", 0},                     [pre "segments"],         "0 segments";
%!        {regions, merges, "segments", 2.5},                   [pre "segments"],         "2.5 segments";
%!        {s, "segments", -1},                                  [pre "segments"],         "struct form, -1 segments"};
%! for k = 1:rows (bad)
%!   expectError (@() cutHierarchy (bad{k, 1}{:}), bad{k, 2}, bad{k, 3});
%! endfor

%!test # contourHierarchy's refusals in the order of its checks, its help
%! E = rand (4, 5);
%! pre = "contourHierarchy: ";
%! bad = {{},                                  "Not enough input arguments";
%!        {E, struct(), 1},                    "Too many input arguments";
%!        {int8(E)},                           "Boundary map shall be a real full M-by-N double or single array";
%!        {E + 1i},                            "Boundary map shall be a real full M-by-N double or single array";
%!        {sparse(E)},                         "Boundary map shall be a real full M-by-N double or single array";
%!        {rand(3, 3, 2)},                     "Boundary map shall be a real full M-by-N double or single array";
%!        {[E NaN(4, 1)], 1},                  "Boundary map shall have finite values";
%!        {[E; Inf(1, 5)]},                    "Boundary map shall have finite values";
%!        {E, 1},                              "Options shall be a scalar struct";
%!        {E, struct("threads", 2)},           "Options shall only hold areaScale, appearance, appearanceBins and appearanceWeight";
%!        {E, struct("areaScale", -1)},        "Option areaScale shall be a non-negative finite number";
%!        {E, struct("areaScale", [1 2])},     "Option areaScale shall be a non-negative finite number";
%!        {E, struct("areaScale", "5")},       "Option areaScale shall be a non-negative finite number";
%!        {E, struct("appearance", rand(5, 4))}, "Option appearance shall be a real full M-by-N-by-c double or single array, M-by-N the map's size";
%!        {E, struct("appearance", ones(4, 5, 2), "appearanceBins", 0)}, "Option appearanceBins shall be a positive integer of at most 1024";
%!        {E, struct("appearance", 3 * ones(4, 5), "appearanceBins", 2)}, "Option appearance shall hold bin numbers 1 .. appearanceBins";
%!        {E, struct("appearance", E, "appearanceWeight", -1)}, "Option appearanceWeight shall be a non-negative finite number";
%!        {E, struct("appearanceWeight", 1)},  "Option appearanceWeight needs the option appearance"};
%! for k = 1:rows (bad)
%!   expectError (@() contourHierarchy (bad{k, 1}{:}), [pre bad{k, 2}], sprintf ("case %d", k));
%! endfor
%! expectError (@() threeOutputs (@contourHierarchy, "x"), [pre "Too many output arguments"], "three outputs");
%! text = evalc ("help contourHierarchy");
%! assert (! isempty (strfind (text, "areaScale")) && ! isempty (strfind (text, "appearanceBins")) ...
%!         && ! isempty (strfind (text, "contourHierarchy:interrupted")), text);
