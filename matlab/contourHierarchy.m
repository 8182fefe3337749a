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
%     options   a struct, with this field or none:
%       areaScale   a non-negative finite number of pixels (default 0:
%                   off). A pair whose smaller region has A < areaScale
%                   pixels is scored d(a, b) * A / areaScale instead, so
%                   that small regions (the many small basins of a
%                   textured patch, whose borders are all strong) merge
%                   first.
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
%   Deterministic: the same map gives the same bits. The flood and the
%   merges take O(n log n) for n pixels.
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
%     "Options shall only hold areaScale"
%     "Option areaScale shall be a non-negative finite number"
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
