## segmentImage on colour images: regions of one grey level told apart by
## hue, grey images given as three equal channels, the weights it solves on
## (colourAffinity's), the colourSigma option and the colour refusals.
function colourSegmentTest ()
endfunction

%!test # regions of one grey level and different hues, with noise: found by colour, not by grey
%! [I, truth] = regionImage ("colour", 60, 90);
%! grey = 0.2989 * I(:, :, 1) + 0.5870 * I(:, :, 2) + 0.1140 * I(:, :, 3);
%! opts = struct ("maxSegments", 4, "method", "auto");
%! [labels, info] = segmentImage (I, opts);
%! ari = adjustedRandIndex (labels, truth);
%! assert (ari >= 0.95, "colour: adjusted Rand index %.4f, %d segments", ari, max (labels(:)));
%! assert (info.options.colourSigma, 10);
%! ## The grey image holds only the noise: no segmentation of it finds the regions.
%! greyAri = adjustedRandIndex (segmentImage (grey, opts), truth);
%! assert (greyAri < 0.5, "the grey image alone gave adjusted Rand index %.4f", greyAri);
%! ## uint8 and single images of the same colours: the same regions.
%! for c = {@(x) uint8 (round (255 * min (max (x, 0), 1))), @single}
%!   labels = segmentImage (c{1} (I), opts);
%!   ari = adjustedRandIndex (labels, truth);
%!   assert (ari >= 0.95, "%s: adjusted Rand index %.4f", class (c{1} (I)), ari);
%! endfor

%!test # a grey image given as M-by-N-by-3 with equal channels segments into its grey regions, by either pipeline
%! randn ("seed", 21);
%! [x, y] = meshgrid (1:48, 1:36);
%! cases = {"halves", 1 + (x > 24), [0.2 0.8];
%!          "disc", 1 + ((x - 30).^2 + (y - 16).^2 < 10^2), [0.3 0.9];
%!          "stripes", 1 + (x > 16) + (x > 32), [0.1 0.5 0.9]};
%! for k = 1:rows (cases)
%!   [name, truth, level] = cases{k, :};
%!   G = level(truth) + 0.03 * randn (size (truth));
%!   for form = {G, uint8(round (255 * min (max (G, 0), 1)))}
%!     I = repmat (form{1}, [1 1 3]);
%!     for method = {"auto", "hierarchy"}
%!       labels = segmentImage (I, struct ("maxSegments", numel (level), "method", method{1}));
%!       ari = adjustedRandIndex (labels, truth);
%!       assert (ari >= 0.95, "%s (%s, equal channels, %s): adjusted Rand index %.4f", name, class (I), method{1}, ari);
%!     endfor
%!   endfor
%! endfor
%! ## One colour everywhere: one segment, as for an image of one grey level.
%! flat = repmat (reshape ([0.8 0.3 0.1], 1, 1, 3), 20, 30);
%! for method = {"auto", "hierarchy"}
%!   [labels, info] = segmentImage (flat, struct ("maxNcut", 1, "method", method{1}));
%!   assert (isequal (labels, ones (20, 30)) && isempty (info.ncuts), "one colour, %s: %d segments", method{1}, max (labels(:)));
%! endfor

%!test # W is colourAffinity's (times contourAffinity's) with the options' sigmas, and the eigenvalues its
%! if (exist ("ncutEigs") != 3)
%!   return; # not built with this module
%! endif
%! [I, ~] = regionImage ("colour", 24, 30);
%! for opts = {struct("radius", 2), struct("radius", 2, "colourSigma", 4, "spatialSigma", 1.5), ...
%!             struct("radius", 2, "colourSigma", Inf), struct("radius", 2, "contourSigma", 0.2)}
%!   o = opts{1};
%!   o.maxSegments = 1;
%!   o.method = "auto";
%!   o.returnWeights = true;
%!   [~, info] = segmentImage (I, o);
%!   [Ir, Jc] = gridPattern (24, 30, 2);
%!   W = colourAffinity (I, Ir, Jc, info.options.spatialSigma, info.options.colourSigma);
%!   if (isfinite (info.options.contourSigma)) # intervening contours, radii in proportion to 481 pixels
%!     Pb = boundaryStrength (I, struct ("radii", max (1, [3 6 12] * 30 / 481)));
%!     W = W .* contourAffinity (Pb, Ir, Jc, info.options.contourSigma);
%!   endif
%!   assert (isequal (info.W, W), "colourSigma %g: info.W is not the affinities' W", info.options.colourSigma);
%!   [~, lambda] = ncutEigs (W, 5, struct ("split", info.options.minSize));
%!   assert (isequal (info.eigenvalues, lambda(2:end)), "colourSigma %g: eigenvalues %s, expected %s", ...
%!           info.options.colourSigma, mat2str (info.eigenvalues', 17), mat2str (lambda(2:end)', 17));
%! endfor

%!test # colour refusals: colourSigma's values, the image's shape and values
%! I = rand (6, 7, 3);
%! nanImage = I; nanImage(2, 3, 2) = NaN;
%! infImage = I; infImage(1, 1, 3) = Inf;
%! cases = {I,                struct("colourSigma", 0),    "colourSigma shall be a positive number";
%!          I,                struct("colourSigma", -1),   "colourSigma shall be a positive number";
%!          I,                struct("colourSigma", NaN),  "colourSigma shall be a positive number";
%!          I,                struct("colourSigma", "10"), "colourSigma shall be a positive number";
%!          I,                struct("colourSigma", [1 2]), "colourSigma shall be a positive number";
%!          rand(6, 7, 2),    struct(),                    "I shall be a non-empty real full M-by-N (grey) or M-by-N-by-3 (RGB) image";
%!          rand(6, 7, 4),    struct(),                    "I shall be a non-empty real full M-by-N (grey) or M-by-N-by-3 (RGB) image";
%!          rand(6, 7, 3, 2), struct(),                   "I shall be a non-empty real full M-by-N (grey) or M-by-N-by-3 (RGB) image";
%!          zeros(0, 7, 3),   struct(),                    "I shall be a non-empty real full";
%!          I + 1i,           struct(),                    "I shall be a non-empty real full";
%!          nanImage,         struct(),                    "I shall have finite values (no NaN or Inf)";
%!          infImage,         struct(),                    "I shall have finite values (no NaN or Inf)"};
%! for k = 1:rows (cases)
%!   message = "";
%!   try
%!     segmentImage (cases{k, 1}, cases{k, 2});
%!   catch err
%!     message = err.message;
%!   end_try_catch
%!   assert (index (message, ["segmentImage: " cases{k, 3}]) == 1, "case %d: message \"%s\", expected \"%s\"", ...
%!           k, message, cases{k, 3});
%! endfor
%! ## Grey images take colourSigma and ignore it: today's weights, in either pipeline.
%! G = rand (10, 12);
%! for method = {"auto", "hierarchy"}
%!   [~, a] = segmentImage (G, struct ("maxSegments", 2, "colourSigma", 3, "method", method{1}));
%!   [~, b] = segmentImage (G, struct ("maxSegments", 2, "method", method{1}));
%!   assert (isequal (a.eigenvalues, b.eigenvalues), "%s", method{1});
%! endfor

%!test # without colourAffinity on the path, a colour image gets segmentImage's own message; grey ones still segment, by either pipeline
%! here = fileparts (which ("segmentImage"));
%! folder = tempname ();
%! mkdir (folder);
%! unwind_protect
%!   for f = {"segmentImage.m", "gridPattern.m", "torvanel.oct", "torvanel.mex", "ncutEigs.oct", "ncutEigs.mex", ...
%!            "boundaryStrength.mex", "contourAffinity.mex", "contourHierarchy.mex", "cutHierarchy.m", "private"}
%!     if (exist (fullfile (here, f{1}), "file"))
%!       copyfile (fullfile (here, f{1}), folder);
%!     endif
%!   endfor
%!   script = sprintf (["addpath ('%s'); try, segmentImage (rand (5, 6, 3)); catch e, disp (e.message); end; " ...
%!                      "disp (size (segmentImage (rand (5, 6)))); disp (size (segmentImage (rand (7, 8), struct ('method', 'auto'))))"], ...
%!                     folder);
%!   [status, output] = system (sprintf ('"%s" --norc --no-history --eval "%s" 2>&1', ...
%!                                       fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script));
%!   assert (status == 0, "%s", output);
%!   assert (! isempty (strfind (output, "segmentImage: colour images need colourAffinity (see buildTorvanel)")), "%s", output);
%!   assert (! isempty (regexp (output, '5\s+6')), "the grey image did not segment by default:\n%s", output);
%!   assert (! isempty (regexp (output, '7\s+8')), "the grey image did not segment by the normalized cut:\n%s", output);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
