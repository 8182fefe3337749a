%MATRIXPATTERN  Pattern of a square sparse or logical matrix, ready for torvanel.
%   [Ir, Jc] = matrixPattern(S) is the pattern of the n-by-n matrix S (sparse
%   of any class, or logical, full or sparse) in torvanel's compressed-column
%   form: uint32 column vectors with Jc holding n+1 column pointers and the
%   rows of column j (counted from 0) being Ir(Jc(j+1)+1 : Jc(j+2)),
%   increasing. For an M-by-N image n is M*N and pixel p (from 0) sits at
%   row mod(p, M) and column floor(p / M):
%
%       I = magic(4);
%       S = speye(16) | sprand(16, 16, 0.2);   % pairs to weigh
%       [Ir, Jc] = matrixPattern(S);
%       W = torvanel(I, Ir, Jc, [], 2, 5, []);
%
%   The pattern of a sparse S is its stored entries, whatever their values
%   (NaN, and stored zeros too), so that matrixPattern(W) of a torvanel
%   result W gives back the Ir and Jc it was made from, entries whose weight
%   underflowed to 0 included. That of a full logical S is its true entries.
%   The pattern must hold fewer than 2^32 entries.
%
%   See also gridPattern, torvanel.
function [Ir, Jc] = matrixPattern(S)
  if nargin ~= 1
    error('matrixPattern: call as matrixPattern(S)');
  end
  if ~(issparse(S) || islogical(S)) || ndims(S) ~= 2 || size(S, 1) ~= size(S, 2)
    error('matrixPattern: S shall be a square sparse or logical matrix');
  end
  n = size(S, 1);
  [i, j] = find(S); % stored entries of a sparse S, in column-major order
  if numel(i) >= 2^32
    error('matrixPattern: %d entries do not fit uint32 column pointers', numel(i));
  end
  Ir = uint32(i(:) - 1);
  Jc = uint32([0; cumsum(accumarray(j(:), 1, [n 1]))]);
end
