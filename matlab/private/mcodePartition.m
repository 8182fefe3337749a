%MCODEPARTITION  [labels, ncuts, ncut, products] = mcodePartition(W, y, whole, I, options, solver)
%   The recursive bipartition in m-code (where ncutPartition is not built,
%   with solver 'eigs', or after ncutPartition:notConverged), each segment's
%   eigenproblem solved on its copy W(S, S) by ncutSolve: best first, while
%   the least cut is below options.maxNcut and there are fewer than
%   options.maxSegments segments. y and whole are the whole image's vectors
%   and ncutSolve's solved; y(:, 2:end) starts each segment's solve. Returns
%   the labels (n-by-1), the cut of each split, the k-way cut and the
%   products of the segments' solves. A private helper of segmentImage.
function [labels, ncuts, ncut, products] = mcodePartition(W, y, whole, I, options, solver)
  n = size(W, 1);
  products = 0;
  labels = ones(n, 1);
  splits = cell(options.maxSegments, 1); % the split of each segment, by label
  ncutOf = inf(options.maxSegments, 1);
  ncuts = zeros(options.maxSegments - 1, 1);
  splitCount = 0;
  if max(I(:)) > min(I(:)) % an image of one grey level has nothing to segment
    [splits{1}, ncutOf(1), products] = bestSplit(W, y, whole, [], options, solver);
  end
  start = y(:, 2:end); % the whole image's vectors start each segment's solve
  segmentW = cell(options.maxSegments, 1); % the weights within each segment still to split
  segmentW{1} = W;
  for count = 2:options.maxSegments
    [ncut, parent] = min(ncutOf(1:count - 1));
    if ~(ncut < options.maxNcut)
      break;
    end
    members = find(labels == parent); % in the order of segmentW{parent}'s nodes
    side = splits{parent};
    labels(members(side)) = count;
    splitCount = splitCount + 1;
    ncuts(splitCount) = ncut;
    parentW = segmentW{parent};
    segmentW{parent} = [];
    for label = [parent, count]
      inside = side == (label == count);
      idx = members(inside);
      ncutOf(label) = inf;
      if numel(idx) < 2 * options.minSize || count == options.maxSegments
        continue;
      end
      segmentW{label} = within(parentW, find(inside));
      [splits{label}, ncutOf(label), used] = bestSplit(segmentW{label}, [], [], start(idx, :), options, solver);
      products = products + used;
    end
  end
  ncuts = ncuts(1:splitCount);
  ncut = kWayNcut(W, labels);
end
