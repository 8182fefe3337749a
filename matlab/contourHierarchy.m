%CONTOURHIERARCHY  Region hierarchy of a boundary map: watershed regions merged by mean border strength (compiled module).
%   regions = contourHierarchy(E)
%   [regions, merges] = contourHierarchy(E, options)
%
%   The ultrametric contour map of Arbelaez, Maire, Fowlkes and Malik
%   (2011, "Contour detection and hierarchical image segmentation", TPAMI
%   33(5), section 4), on the 4-connected pixel grid:
%
%   regions  the watershed by flooding of E (Meyer 1994, "Topographic
%            distance and watershed lines", Signal Processing 38): E's
%            regional minima (4-connected plateaus of one value with no
%            lower 4-neighbour) are the seeds, and the flood takes the
%            pixels in the order of max(E(q), E(p)), p the labelled pixel
%            that reached q (first reached first on ties), each pixel q
%            joining p's region. There are no watershed lines: every pixel
%            belongs to one region. Regions are numbered 1 .. R in the
%            order of their minimum's first pixel (column-major).
%   merges   with B(a, b) the 4-neighbour pixel pairs (p, q), p in region a
%            and q in region b, two touching regions differ by the mean of
%            the map on their common border,
%
%              d(a, b) = sum over B(a, b) of max(E(p), E(q)) / |B(a, b)|.
%
%            The pair of least d is merged (ties: the lower pair [a b]),
%            the union becomes a region of its own whose border with each
%            other region is the union of its parts' borders, and so on
%            until one region is left: R - 1 merges.
%
%   Cutting the tree at a height h (cutHierarchy) gives the segments whose
%   common boundaries all have a mean strength of h or more; the heights
%   never decrease, so the cuts nest (coarser as h grows).
%
%   Inputs:
%     E         the boundary map: an M-by-N real full double or single
%               array of finite values (any range; larger is a stronger
%               boundary), e.g. boundaryStrength's Pb. Single is read as
%               its double values.
%     options   a struct, with these fields or some or none:
%       areaScale   a non-negative finite number of pixels (default 0:
%                   off). A pair whose smaller region has A < areaScale
%                   pixels is scored d(a, b) * A / areaScale instead, so
%                   that small regions (the many small basins of a
%                   textured patch, whose borders are all strong) merge
%                   first.
%       appearance  per-pixel features F, an M-by-N-by-c real full double
%                   or single array of finite values (M-by-N the map's
%                   size; c >= 1). A pair is scored
%                     d(a, b) + appearanceWeight * D(a, b)
%                   (then scaled as above), so that of two borders equally
%                   weak the one between regions of like appearance goes
%                   first. Without appearanceBins F holds values (e.g.
%                   L*a*b*) and D is the Euclidean distance of the two
%                   regions' mean features; with it, F holds bin numbers
%                   and D is the chi-squared distance of the regions'
%                   normalized histograms, the mean over the c channels of
%                     sum over bins j with x_j + y_j > 0 of
%                       (x_j - y_j)^2 / (x_j + y_j) / 2,
%                   in [0, 1]. A union's means and histograms are those of
%                   its pixels.
%       appearanceBins  with appearance: a positive integer B of at most
%                   1024; appearance then holds whole numbers 1 .. B.
%       appearanceWeight  with appearance: a non-negative finite number
%                   (default 1; 0 gives the tree without appearance, the
%                   same bits). segmentImage uses 0.5 with 12 bins of L*,
%                   a*, b* (see help segmentImage).
%
%   Outputs:
%     regions   M-by-N double, the watershed region of each pixel, 1 .. R.
%     merges    (R-1)-by-3 double, one row [a b height] per merge, in merge
%               order, a < b: merge t joins regions a and b into region
%               R + t (the numbering of MATLAB's linkage). height is the
%               pair's score, raised to the largest height merged below
%               it (none below a watershed region), so heights never
%               decrease down the rows; a map of any sign has its scores
%               as heights. An empty map
%               gives empty regions and a 0-by-3 merges.
%
%   Deterministic: the same map and options give the same bits. The flood
%   and the merges take O(n log n) for n pixels; with appearance, each
%   merge rescores all the union's borders, at O(c) (O(c B) with bins)
%   each.
%
%   Ctrl-C stops a call within a fraction of a second: it frees what it made
%   and raises "Interrupted" (identifier contourHierarchy:interrupted).
%
%   Errors (raised as "contourHierarchy: <message>"), checked in this order:
%     "Not enough input arguments", "Too many input arguments"
%     "Too many output arguments"
%     "Boundary map shall be a real full M-by-N double or single array"
%     "Boundary map shall have fewer than 2^31 pixels"
%     "Boundary map shall have finite values"
%     "Options shall be a scalar struct"
%     "Options shall only hold areaScale, appearance, appearanceBins and
%      appearanceWeight"
%     "Option areaScale shall be a non-negative finite number"
%     "Option appearance shall be a real full M-by-N-by-c double or single
%      array, M-by-N the map's size"
%     "Option appearance shall have finite values"
%     "Option appearanceBins shall be a positive integer of at most 1024"
%     "Option appearanceBins needs the option appearance"
%     "Option appearance shall hold bin numbers 1 .. appearanceBins"
%     "Option appearanceWeight shall be a non-negative finite number"
%     "Option appearanceWeight needs the option appearance"
%     "Not enough memory for the scratch"
%     "Not enough memory for the output matrix"
%     "Interrupted"   (Ctrl-C)
%
%   Example:
%     E = zeros(20, 30); E(:, 15) = 1; E(10, 1:14) = 0.5;   % two walls
%     [regions, merges] = contourHierarchy(E);   % 3 regions
%     % merges = [1 2 0.5; 3 4 1]: the weak wall goes first
%     labels = cutHierarchy(regions, merges, 'segments', 2);
%     I = rand(40, 60, 3);
%     Pb = boundaryStrength(I, struct('radii', [2 4]));
%     [regions, merges] = contourHierarchy(Pb, struct('areaScale', 20));
%     labels = cutHierarchy(regions, merges, 'height', 0.2);
%     F = zeros(20, 30); F(11:20, 1:15) = 1;   % the bottom-left region unlike the others
%     [regions, merges] = contourHierarchy(E, struct('appearance', F, 'appearanceWeight', 1));
%     % merges = [1 3 1; 2 4 1.72]: the like regions first, across the strong wall
%
%   This file only documents the module: build it (cmake) and the compiled
%   contourHierarchy beside it is what runs. Where this file shadows a
%   compiled contourHierarchy elsewhere on the path (standing in the source
%   tree's matlab/ folder, say), it calls that one and warns once.
%
%   See also cutHierarchy, boundaryStrength, segmentImage.
function varargout = contourHierarchy(varargin)
  [varargout{1:max(nargout, 1)}] = callShadowed('contourHierarchy', mfilename('fullpath'), varargin, nargout);
end
