%BESTSPLIT  [side, ncut, products] = bestSplit(W, y, solved, start, options, solver)
%   The split of the graph W at least normalized cut, with at least
%   options.minSize nodes on each side; ncut is inf when no split leaves
%   that many. y and solved (from ncutSolve) may be given; else W's second
%   vector is solved for, started from the columns of start. A graph in
%   pieces is split between its pieces; pieces too small to be segments stay
%   on the side of the largest piece, which is split along its own vector. A
%   private helper of segmentImage (mcodePartition).
function [side, ncut, products] = bestSplit(W, y, solved, start, options, solver)
  n = size(W, 1);
  minSize = options.minSize;
  side = false(n, 1);
  ncut = inf;
  products = 0;
  if n < 2 * minSize
    return;
  end
  if isempty(y)
    [y, ~, solved] = ncutSolve(W, 2, start, solver, options);
    products = solved.products;
  end
  if solved.components == 1
    [side, ncut] = splitOf(W, y, solved, minSize);
    return;
  end

  % Pieces, largest volume first: the most even split between the first m
  % of them and the rest that leaves minSize nodes on each side.
  sizes = accumarray(solved.component, 1);
  taken = cumsum(sizes(1:end - 1));
  fits = taken >= minSize & n - taken >= minSize;
  if any(fits)
    balance = min(taken, n - taken);
    balance(~fits) = -inf;
    [~, m] = max(balance);
    side = solved.component <= m;
    ncut = 0;
    return;
  end
  [~, largest] = max(sizes);
  idx = find(solved.component == largest);
  if numel(idx) < 2 * minSize
    return;
  end
  Wpiece = within(W, idx);
  if ~isempty(start)
    start = start(idx, :);
  end
  [yPiece, ~, piece] = ncutSolve(Wpiece, 2, start, solver, options);
  products = products + piece.products;
  pieceSide = splitOf(Wpiece, yPiece, piece, minSize);
  if any(pieceSide)
    side(idx(pieceSide)) = true;
    ncut = kWayNcut(W, 1 + side);
  end
end
