## Tests of bsdsBench (bench/octave) on a made-up set of two images with
## segmenters of known labels: the table holds bsdsMeasures' scores of
## each call, a failing call is counted and the rest still run, in this
## process and in worker processes (an error, and a call killed at the
## time limit).

%!shared dir, truths, blocks, cleanup
%! if (! exist ("bsdsBench", "file"))
%!   addpath (fullfile (fileparts (which ("runTestFile")), "..", "..", "bench", "octave"));
%! endif
%! dir = tempname ();
%! mkdir (fullfile (dir, "images"));
%! mkdir (fullfile (dir, "groundTruth"));
%! blocks = @(k, m, n) kron (reshape (1:k^2, k, k), ones (ceil (m / k), ceil (n / k)))(1:m, 1:n);
%! truths = {{blocks(2, 12, 8), blocks(3, 12, 8)}, {blocks(1, 8, 12), blocks(4, 8, 12), blocks(2, 8, 12)}};
%! sizes = {[12 8], [8 12]};
%! for i = 1:2
%!   imwrite (zeros ([sizes{i}, 3], "uint8"), fullfile (dir, "images", sprintf ("im%d.jpg", i)));
%!   groundTruth = cellfun (@(s) struct ("Segmentation", uint16 (s)), truths{i}, "uniformoutput", false);
%!   save ("-v7", fullfile (dir, "groundTruth", sprintf ("im%d.mat", i)), "groundTruth");
%! endfor
%! imwrite (zeros (4, 4, 3, "uint8"), fullfile (dir, "images", "without.jpg"));  # no segmentations: left out
%! cleanup = onCleanup (@() removeTree (dir));

%!function removeTree (dir)
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (dir, "s");
%!endfunction

%!function labels = blockSegmenter (I, k)
%!  labels = kron (reshape (1:k^2, k, k), ones (ceil (rows (I) / k), ceil (columns (I) / k)))(1:rows (I), 1:columns (I));
%!  if (k == 3 && rows (I) == 8)
%!    error ("no three for this one");
%!  endif
%!endfunction

%!test
%! evalc ("r = bsdsBench (dir, [], @blockSegmenter, {1, 2, 3}, struct ('workers', 0));");
%! assert (r.ids, {"im1", "im2"});
%! for i = 1:2
%!   for k = 1:3
%!     if (i == 2 && k == 3)
%!       continue;
%!     endif
%!     [c, p, v] = bsdsMeasures (blocks (k, size (truths{i}{1}, 1), size (truths{i}{1}, 2)), truths{i});
%!     assert ([r.covering(i, k), r.pri(i, k), r.voi(i, k)], [c, p, v], 1e-14);
%!     assert (r.status{i, k}, "ok");
%!   endfor
%! endfor
%! assert (r.status{2, 3}, "error");
%! assert (r.message{2, 3}, "no three for this one");
%! assert (isnan (r.covering(2, 3)));
%! assert (r.kept, [true; false]);
%! [ods, ois] = bsdsSummary (r.covering, r.pri, r.voi);
%! assert ([r.ods; r.ois], [ods; ois]);
%! assert (r.ods(1), max (r.covering(1, :)));

%!test
%! ## worker processes: an error (labels one row short) and calls over the
%! ## time limit (a sleep of 20 s; two in a row for im1), the others scored
%! sleeps = @(I, k) (k == 2) || (k == 3 && rows (I) == 12);
%! slow = @(I, k) blocks (k + system (sprintf ("sleep %d", 20 * sleeps (I, k))), rows (I) - (k == 3 && rows (I) == 8), columns (I));
%! out = evalc ("r = bsdsBench (dir, [], slow, {1, 2, 3}, struct ('workers', 2, 'timeLimit', 1));");
%! assert (r.status, {"ok", "timeout", "timeout"; "ok", "timeout", "error"});
%! ## one machine region covers a human segmentation by the sum of its regions' squared shares
%! shares = @(t) sum ((accumarray (t(:), 1) / numel (t)) .^ 2);
%! assert (r.covering(:, 1), cellfun (@(ts) mean (cellfun (shares, ts)), truths(:)), 1e-14);
%! assert (isnan (r.covering(:, 2:3)));
%! assert (! isempty (strfind (out, "failed calls: 4 of 6")));

%!test
%! ## hierarchyCut: the labels of segmentImage at every height and cap, from
%! ## one hierarchy per image; a new image or new base options make a new one
%! if (exist ("contourHierarchy") == 3)
%!   a = regionImage ("colour", 48, 64);
%!   b = regionImage ("grey", 48, 64, 0.05);
%!   cases = {a, struct("height", 0.3); a, struct("height", 0.8); b, struct("height", 0.3); ...
%!            b, struct("height", 0.3, "minSize", 40); b, struct("height", 0.1, "maxSegments", 2); ...
%!            a, struct("height", 0.55)};
%!   for k = 1:rows (cases)
%!     want = segmentImage (cases{k, :});
%!     got = hierarchyCut (cases{k, :});
%!     assert (isequal (got, want), "case %d: %d segments, segmentImage's %d", k, max (got(:)), max (want(:)));
%!   endfor
%! endif
