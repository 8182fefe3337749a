%KWAYNCUT  ncut = kWayNcut(W, labels)
%   The k-way normalized cut of labels (1, 2, ...) on W: the sum over
%   segments S of cut(S, V - S) / assoc(S, V); a segment of no volume adds
%   nothing. cut(S, V - S) is the sum over S of W' times the indicator of V
%   - S: one product per segment, no list of W's entries. A private helper
%   of segmentImage (mcodePartition, bestSplit).
function ncut = kWayNcut(W, labels)
  labels = labels(:);
  count = max(labels);
  volume = accumarray(labels, full(sum(W, 2)), [count 1]);
  cut = zeros(count, 1);
  for s = 1:count
    outside = W' * double(labels ~= s); % W is symmetric: the dot-product form
    cut(s) = sum(outside(labels == s));
  end
  ratio = cut ./ volume;
  ratio(volume == 0) = 0;
  ncut = sum(ratio);
end
