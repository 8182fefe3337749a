## -*- texinfo -*-
## @deftypefn  {} {[@var{I}, @var{truth}] =} regionImage ()
## @deftypefnx {} {[@var{I}, @var{truth}] =} regionImage (@var{kind}, @var{M}, @var{N})
## @deftypefnx {} {[@var{I}, @var{truth}] =} regionImage (@var{kind}, @var{M}, @var{N}, @var{noise})
## A synthetic image of known regions and its M-by-N labels @var{truth}
## (1 .. c, each region a label). The same arguments give the same image on
## every call: the noise comes from a fixed seed, and the state of randn is
## restored afterwards.
##
## @var{kind} (default "grey", @var{M}-by-@var{N} 321 by 481):
## @itemize
## @item "grey": an M-by-N image of four regions, 1 the background, a ramp
## from 0.2 (left) to 0.45 (right); 2 a bright disc, 0.9; 3 a mid-grey
## rectangle, 0.6; 4 a low-contrast ellipse, the ramp plus 0.15; with
## Gaussian noise of standard deviation @var{noise} (default 0.02).
## @item "colour": an M-by-N-by-3 RGB image of the same four regions, each of
## one colour, all of the same grey level 0.2989 R + 0.5870 G + 0.1140 B =
## 0.5 (before the noise) and of hues 90 degrees apart; noise of
## @var{noise} (default 0.02) on each channel.
## @end itemize
##
## The shapes scale with the image: the disc's centre is at 0.35 M, 0.25 N
## and its radius 0.2 min(M, N), the rectangle spans rows 0.15 M to 0.45 M
## and columns 0.55 N to 0.85 N, the ellipse is centred at 0.72 M, 0.65 N
## with semi-axes 0.13 M and 0.2 N. On images too small for a region to
## cover any pixel, the labels present are renumbered 1 .. c.
## @end deftypefn
function [I, truth] = regionImage (kind = "grey", M = 321, N = 481, noise = [])
  if (! any (strcmp (kind, {"grey", "colour"})))
    error ("regionImage: KIND shall be \"grey\" or \"colour\"");
  endif
  if (! (isscalar (M) && isscalar (N) && M >= 1 && N >= 1 && M == fix (M) && N == fix (N)))
    error ("regionImage: M and N shall be positive integers");
  endif
  [x, y] = meshgrid ((0:N-1) + 0.5, (0:M-1) + 0.5); # pixel centres
  side = min (M, N);
  truth = ones (M, N);
  truth((x - 0.25 * N).^2 + (y - 0.35 * M).^2 <= (0.2 * side)^2) = 2;
  truth(x >= 0.55 * N & x <= 0.85 * N & y >= 0.15 * M & y <= 0.45 * M) = 3;
  truth(((x - 0.65 * N) / (0.2 * N)).^2 + ((y - 0.72 * M) / (0.13 * M)).^2 <= 1) = 4;

  state = randn ("state");
  randn ("state", 20031);
  if (strcmp (kind, "grey"))
    if (isempty (noise))
      noise = 0.02;
    endif
    ramp = 0.2 + 0.25 * x / N;
    I = ramp;
    I(truth == 2) = 0.9;
    I(truth == 3) = 0.6;
    I(truth == 4) = ramp(truth == 4) + 0.15;
    I += noise * randn (M, N);
  else
    if (isempty (noise))
      noise = 0.02;
    endif
    ## Colours g (1, 1, 1) / sum(w) + a (cos(h) u + sin(h) v), u and v an
    ## orthonormal basis of the plane w' c = 0, w the grey weights: every
    ## colour has grey level g. a = 0.25 keeps every channel of these four hues within [0.25, 0.75].
    w = [0.2989; 0.5870; 0.1140];
    u = [w(2); -w(1); 0];
    u /= norm (u);
    v = cross (w, u);
    v /= norm (v);
    g = 0.5;
    hues = [0 90 180 270] * pi / 180;
    colours = g / sum (w) + 0.25 * (u * cos (hues) + v * sin (hues)); # 3-by-4
    I = zeros (M, N, 3);
    for channel = 1:3
      I(:, :, channel) = reshape (colours(channel, truth), M, N);
    endfor
    I += noise * randn (M, N, 3);
  endif
  randn ("state", state);

  [~, ~, truth] = unique (truth);
  truth = reshape (truth, M, N);
endfunction

%!test # the regions have the levels given, the noise its spread; labels 1..4
%! [I, truth] = regionImage ();
%! assert (size (I), [321 481]);
%! assert (unique (truth(:))', 1:4);
%! [x, ~] = meshgrid ((0:480) + 0.5, 1:321);
%! clean = 0.2 + 0.25 * x / 481;
%! clean(truth == 2) = 0.9; clean(truth == 3) = 0.6; clean(truth == 4) += 0.15;
%! residue = I - clean;
%! assert (std (residue(:)), 0.02, 1e-3);
%! assert (abs (mean (residue(:))) < 3 * 0.02 / sqrt (numel (I)));
%! counts = accumarray (truth(:), 1)';
%! assert (all (counts > 0.04 * numel (I)), "region sizes %s", mat2str (counts));

%!test # the same image on every call, at 1024x1024 too, and the caller's randn state kept
%! randn ("seed", 1); before = randn ("state");
%! [A, ta] = regionImage ("grey", 1024, 1024);
%! assert (randn ("state"), before);
%! randn (5, 5);
%! [B, tb] = regionImage ("grey", 1024, 1024);
%! assert (isequal (A, B) && isequal (ta, tb));
%! assert (unique (ta(:))', 1:4);

%!test # colour: the regions share one grey level and differ in hue; each channel within [0, 1] before the noise
%! [I, truth] = regionImage ("colour", 60, 90, 0);
%! assert (size (I), [60 90 3]);
%! assert (unique (truth(:))', 1:4);
%! grey = 0.2989 * I(:, :, 1) + 0.5870 * I(:, :, 2) + 0.1140 * I(:, :, 3);
%! assert (grey, 0.5 * ones (60, 90), 1e-14);
%! assert (min (I(:)) >= 0 && max (I(:)) <= 1);
%! pixels = reshape (I, [], 3);
%! colours = zeros (4, 3);
%! for r = 1:4
%!   colours(r, :) = pixels(find (truth == r, 1), :);
%!   assert (all (all (abs (pixels(truth == r, :) - colours(r, :)) < 1e-15)), "region %d has one colour", r);
%! endfor
%! distances = sqrt (sum ((permute (colours, [1 3 2]) - permute (colours, [3 1 2])).^2, 3));
%! assert (min (distances(! eye (4))) > 0.3, "colour distances %s", mat2str (distances, 3));
%! [noisy, ~] = regionImage ("colour", 60, 90);
%! assert (std (noisy(:) - I(:)), 0.02, 2e-3);

%!test # any size: tiny and thin images still have labels 1..c
%! for sz = [1 1; 1 30; 30 1; 3 4; 17 9]'
%!   [I, truth] = regionImage ("grey", sz(1), sz(2));
%!   assert (size (I), sz');
%!   assert (unique (truth(:))', 1:max (truth(:)));
%! endfor

%!error <KIND> regionImage ("gray")
%!error <positive integers> regionImage ("grey", 0, 5)
