%SPLITOF  [side, ncut] = splitOf(W, y, solved, minSize)
%   The best threshold split of y(:, 2): ncutEigs's where it gave one
%   (solved.split, the same sweep, compiled), else thresholdSplit's. A
%   private helper of segmentImage (bestSplit).
function [side, ncut] = splitOf(W, y, solved, minSize)
  if isfield(solved, 'split')
    side = solved.split;
    ncut = solved.splitNcut;
  else
    [side, ncut] = thresholdSplit(W, y(:, 2), minSize);
  end
end
