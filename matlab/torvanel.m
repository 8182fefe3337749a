%TORVANEL  Sparse Gaussian affinities of pixel pairs (compiled module).
%   W = torvanel(I, Ir, Jc, [], spatialSigma, intensitySigma, [])
%
%   Weighs the pixel pairs named by a sparsity pattern: for each pair of
%   pixels p and j of the grey image I,
%
%     W(p,j) = exp(-(dc^2 + dr^2) / spatialSigma^2 - (I(p) - I(j))^2 / intensitySigma^2)
%
%   where dc and dr are their column and row offsets on the grid, and
%   W(j,j) = 1. This is the weight matrix of spectral segmentation
%   (normalized cuts). The result has exactly the pattern that came in,
%   entry for entry and in the same order.
%
%   Inputs:
%     I               the image: one grey M-by-N matrix, real and full, of
%                     any numeric class or logical, read in its own class.
%                     An M-by-N-by-3 RGB array counts as M-by-3N pixels, so
%                     a pattern made for M-by-N gets "Wrong index
%                     representation": make it grey first, e.g.
%                     I = rgb2gray(im2double(X)).
%     Ir              uint32 row indices of the pattern, pixels counted from
%                     0: column j's rows are Ir(Jc(j+1)+1 : Jc(j+2)),
%                     strictly increasing, each below M*N.
%     Jc              uint32 column pointers, M*N+1 of them, non-decreasing.
%     4th input       a placeholder: any value, e.g. [].
%     spatialSigma    the spatial scale, in pixels (its first element).
%     intensitySigma  the intensity scale, in units of I (its first element).
%     7th input       a placeholder: any value, e.g. [].
%
%   Pixel p (from 0) is at row mod(p, M) and column floor(p / M).
%   gridPattern(M, N, r) gives the pattern of all pairs within distance r,
%   matrixPattern(S) the pattern of any n-by-n sparse or logical matrix S:
%   its stored entries, so matrixPattern(W) of a result W gives back its Ir
%   and Jc, entries whose weight underflowed to 0 included.
%
%   Result:
%     W               the M*N-by-M*N sparse double matrix of the weights.
%                     Zero or infinite sigmas give the IEEE results: 1 for a
%                     self-pair, 0 or NaN otherwise.
%
%   Errors, raised as "torvanel: <message>", the first failing check wins:
%     Not enough input arguments            fewer than seven inputs
%     Too many output arguments             more than one output
%     Index pair shall be of type UINT32    Ir or Jc is not uint32
%     Wrong index representation            Jc does not hold M*N+1 pointers
%     Image shall be a real full numeric or logical matrix
%     Image shall have fewer pixels than the host's sparse index type can address
%     Index pair shall have non-decreasing column pointers
%     Index pair shall have fewer entries than the host's sparse index type can address
%     Index pair shall hold as many row indices as its last column pointer
%     Index pair shall have row indices below the number of pixels
%     Index pair shall have strictly increasing row indices in each column
%     Sigma shall be a non-empty real full numeric or logical array
%     Not enough memory for the output matrix
%   In Octave the last comes from torvanel.oct (the Octave-native build,
%   which Octave loads first). The MEX build torvanel.mex cannot give it
%   there: Octave's mxCreateSparse raises Octave's own out-of-memory error
%   instead, e.g. "torvanel: failed to allocate 512000000 bytes of memory",
%   or "out of memory or dimension too large for Octave's index type"
%   without the prefix.
%
%   Example:
%     I = [0 0 1 1; 0 0 1 1; 0 0 1 1];          % two flat regions
%     [Ir, Jc] = gridPattern(size(I, 1), size(I, 2), 1.5);
%     W = torvanel(I, Ir, Jc, [], 1.5, 0.3, []);
%     [W(4, 1), W(4, 7)]    % within a region 0.64, across the edge 9.6e-06
%
%   This file only documents the module: the compiled module beside it is
%   what runs; where this file shadows one elsewhere on the path (standing
%   in the source tree's matlab/ folder, say), it calls that one and warns
%   once. Build it with cmake, or with buildTorvanel (MATLAB or Octave),
%   which lives in the source tree's matlab/ folder. The Octave package
%   (pkg install) holds the module, gridPattern, matrixPattern, segmentImage
%   and segmentDemo, but not buildTorvanel: pkg install builds the module.
%
%   See also gridPattern, matrixPattern, segmentImage, segmentDemo.
function varargout = torvanel(varargin)
  [varargout{1:max(nargout, 1)}] = callShadowed('torvanel', mfilename('fullpath'), varargin, nargout);
end
