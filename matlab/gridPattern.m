%GRIDPATTERN  Pattern of the pixel pairs within a distance, ready for torvanel.
%   [Ir, Jc] = gridPattern(M, N, r) is the pattern, in torvanel's
%   compressed-column form, of every pair of pixels of an M-by-N image whose
%   grid offsets dc (columns) and dr (rows) satisfy dc^2 + dr^2 <= r^2,
%   each pixel with itself included. Both are uint32 column vectors: Jc has
%   M*N+1 column pointers and the rows of column j (pixels counted from 0,
%   pixel p at row mod(p, M) and column floor(p / M)) are
%   Ir(Jc(j+1)+1 : Jc(j+2)), increasing. Pass them straight on:
%
%       I = rand(40, 60);
%       [Ir, Jc] = gridPattern(size(I, 1), size(I, 2), 3);
%       W = torvanel(I, Ir, Jc, [], 3, 0.1, []);
%
%   r is a non-negative real scalar; r = 0 gives the self-pairs alone. Every
%   interior pixel has about pi*r^2 partners, so the pattern of a
%   1-megapixel image with r = 10 holds about 3.2e8 entries (1.3 GB of
%   uint32). The image must have fewer than 2^32 pixels and the pattern
%   fewer than 2^32 entries: larger ones are refused before any allocation.
%
%   See also matrixPattern, torvanel.
function [Ir, Jc] = gridPattern(M, N, r)
  if nargin ~= 3
    error('gridPattern: call as gridPattern(M, N, r)');
  end
  isCount = @(x) isnumeric(x) && isreal(x) && isscalar(x) && x >= 0 && x == fix(x) && isfinite(x);
  if ~isCount(M) || ~isCount(N)
    error('gridPattern: M and N shall be non-negative integer scalars');
  end
  if ~(isnumeric(r) && isreal(r) && isscalar(r) && r >= 0 && ~isnan(r))
    error('gridPattern: r shall be a non-negative real scalar');
  end
  M = double(M);
  N = double(N);
  r = double(r);

  % Sizes before any array, since pixels and entries are counted in uint32.
  % The entries of column offset dc, whose rows reach |dr| <= h, number
  % sum((M - |dr|) (N - |dc|)) = ((2h + 1) M - h (h + 1)) (N - |dc|), h being
  % floor(sqrt(r^2 - dc^2)) corrected to the disc test used below.
  if M * N >= 2^32
    error('gridPattern: %.0f pixels do not fit uint32 indices (at most 2^32 - 1)', M * N);
  end
  rowReach = min(floor(r), max(M - 1, 0));
  colReach = min(floor(r), max(N - 1, 0));
  discCols = -colReach:colReach;
  h = min(floor(sqrt(max(r^2 - discCols.^2, 0))), rowReach);
  h = h + ((h + 1).^2 + discCols.^2 <= r^2 & h < rowReach) - (h.^2 + discCols.^2 > r^2);
  total = sum(((2 * h + 1) * M - h .* (h + 1)) .* (N - abs(discCols)));
  if total >= 2^32
    error('gridPattern: %.0f entries do not fit uint32 column pointers', total);
  end

  % Offsets (dr, dc) within the disc, no longer than the grid, sorted by dc
  % then dr: pixel p + dc*M + dr then increases with the offset's position.
  % Along dc the offsets [-R, R] are listed as disc columns; kc is each
  % offset's disc column.
  [dr, dc] = ndgrid(-rowReach:rowReach, discCols);
  inDisc = dr.^2 + dc.^2 <= r^2;
  dr = reshape(dr(inDisc), [], 1);
  dc = reshape(dc(inDisc), [], 1);

  % Offsets by pixel row: rowOk(k, i+1) says offset k stays inside the grid's
  % rows from pixel row i; the same for every image column.
  pixelRow = 0:M-1;
  rowOk = (dr + pixelRow >= 0) & (dr + pixelRow <= M - 1);
  rowBase = dc * M + dr + pixelRow; % target pixel minus c*M

  % Partners of each pixel: per image column c, the sum over the offsets
  % whose column c + dc lies inside the grid.
  [~, kc] = ismember(dc, discCols);
  perDiscCol = zeros(numel(discCols), M);
  for k = 1:numel(discCols)
    perDiscCol(k, :) = sum(rowOk(kc == k, :), 1);
  end
  c = 0:N-1;
  colOk = (discCols' + c >= 0) & (discCols' + c <= N - 1); % disc column by image column
  counts = perDiscCol' * colOk; % M-by-N partners per pixel, total in all
  Jc = uint32([0; cumsum(counts(:))]);

  % Rows, one image column at a time into the preallocated result: the
  % offsets that stay in the grid, for each pixel of that column in turn.
  % Columns that every disc column fits share one block, shifted by c*M
  % (kept as from column colReach, so that it holds no negative pixel).
  Ir = zeros(total, 1, 'uint32');
  interior = all(colOk, 1);
  if any(interior)
    interiorBlock = uint32(rowBase(rowOk) + colReach * M);
  end
  next = 0;
  for col = c
    if interior(col + 1)
      block = interiorBlock + uint32((col - colReach) * M);
    else
      keep = colOk(kc, col + 1);
      ok = rowOk(keep, :);
      base = rowBase(keep, :);
      block = uint32(base(ok) + col * M);
    end
    Ir(next + 1 : next + numel(block)) = block;
    next = next + numel(block);
  end
end
