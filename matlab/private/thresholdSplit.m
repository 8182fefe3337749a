%THRESHOLDSPLIT  [side, ncut] = thresholdSplit(W, y, minSize)
%   The threshold of least normalized cut along y, over every gap between
%   distinct values, with minSize nodes on each side (ncut inf where there
%   is none). With the nodes in descending order of y, side A after s nodes
%   has assoc(A, V) = cumsum(d) and assoc(A, A) = the weights of the entries
%   whose later end is at most s: one pass over the entries. A private
%   helper of segmentImage (splitOf).
function [side, ncut] = thresholdSplit(W, y, minSize)
  n = numel(y);
  d = full(sum(W, 2));
  [ys, order] = sort(y, 'descend');
  rank = zeros(n, 1);
  rank(order) = 1:n;
  [i, j, w] = find(W);
  assocAA = cumsum(accumarray(max(rank(i), rank(j)), w, [n 1]));
  assocAV = cumsum(d(order));
  cut = max(assocAV - assocAA, 0);
  ncuts = cut ./ assocAV + cut ./ (assocAV(end) - assocAV);
  s = (1:n)';
  valid = s >= minSize & s <= n - minSize & [ys(1:end - 1) > ys(2:end); false] & ~isnan(ncuts);
  ncuts(~valid) = inf;
  [ncut, best] = min(ncuts);
  side = isfinite(ncut) & rank <= best;
end
