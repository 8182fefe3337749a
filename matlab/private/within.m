%WITHIN  S = within(W, idx)
%   W(idx, idx) of a symmetric W, as the rows idx of its columns idx: taking
%   columns is a copy of whole columns, so this is faster than indexing
%   both. A private helper of segmentImage (mcodePartition, bestSplit).
function S = within(W, idx)
  S = W(:, idx)';
  S = S(:, idx);
end
