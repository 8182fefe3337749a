## segmentImage on synthetic images whose regions are known, its
## eigenvectors against the generalized eigenproblem, and segmentDemo's files.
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
%!   labels = segmentImage (I, struct ("maxSegments", count));
%!   checkPartition (labels, truth, name);
%! endfor

%!test # no more segments than the image has regions, given room for more
%! randn ("seed", 8);
%! truth = 1 + (repmat (1:40, 30, 1) > 20);
%! labels = segmentImage ([0 1](truth) + 0.04 * randn (30, 40), struct ("maxSegments", 5, "maxNcut", 0.05));
%! checkPartition (labels, truth, "halves, up to 5 segments");
%! labels = segmentImage (0.5 + 0.04 * randn (30, 40), struct ("maxSegments", 5, "maxNcut", 0.05));
%! checkPartition (labels, ones (30, 40), "flat image, up to 5 segments");

%!test # eigenvectors solve (D - W) y = lambda D y, with the smallest lambda first
%! rand ("seed", 9);
%! for c = {[12 15], [30 40]} # the dense and the eigs path
%!   I = rand (c{1});
%!   opts = struct ("radius", 2, "spatialSigma", 2, "intensitySigma", 0.3, "maxSegments", 1, "eigenvectors", 3);
%!   [~, info] = segmentImage (I, opts);
%!   [Ir, Jc] = gridPattern (rows (I), columns (I), 2);
%!   W = torvanel (I, Ir, Jc, [], 2, 0.3, []);
%!   D = diag (sum (W, 2));
%!   y = reshape (info.eigenvectors, numel (I), []);
%!   lambda = info.eigenvalues(:);
%!   residual = norm ((D - W) * y - D * y .* lambda', "fro") / norm (D * y, "fro");
%!   assert (residual < 1e-6, "size %s: relative residual %g", mat2str (c{1}), residual);
%!   assert (all (diff (lambda) >= -1e-12) && lambda(1) > 1e-12, "eigenvalues %s", mat2str (lambda'));
%!   ## Full reference: the same smallest nontrivial lambda.
%!   ref = sort (eig (full (D - W), full (D)));
%!   assert (lambda, ref(2:4), 1e-8);
%! endfor

%!test # segmentDemo on an image file writes its pictures
%! folder = tempname ();
%! unwind_protect
%!   mkdir (folder);
%!   [x, y] = meshgrid (1:90, 1:60);
%!   picture = uint8 (200 * ((x - 45).^2 + (y - 30).^2 < 20^2) + 30);
%!   imwrite (cat (3, picture, picture / 2, picture), fullfile (folder, "disc.png"));
%!   files = segmentDemo (fullfile (folder, "disc.png"), fullfile (folder, "out"), ...
%!                        struct ("maxSide", 45, "maxSegments", 2));
%!   names = cellfun (@(f) [nthargout(2, @fileparts, f) ".png"], files, "UniformOutput", false);
%!   assert (names, {"input.png", "segments.png", "eigenvector1.png", "eigenvector2.png", ...
%!                   "eigenvector3.png", "eigenvector4.png"});
%!   for k = 1:numel (files)
%!     im = imread (files{k});
%!     assert (size (im, 1), 60, files{k}); # shrunk 2 times and enlarged back
%!     assert (size (im, 2), 90, files{k});
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

%!error <I shall be> segmentImage ("text")
%!error <I shall be> segmentImage (ones (3, 3, 3))
%!error <unknown option> segmentImage (ones (5), struct ("radious", 2))
