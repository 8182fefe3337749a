%SEGMENTIMAGE  Normalized-cut segmentation of a grey image with torvanel.
%   labels = segmentImage(I) splits the grey image I (M-by-N, real) into
%   regions and returns their labels, an M-by-N double array of 1, 2, ...
%   [labels, info] = segmentImage(I, options) also returns the leading
%   eigenvectors and the time of each stage.
%
%   The method is the normalized cut of Shi and Malik. The weight matrix
%   W = torvanel(I, Ir, Jc, [], spatialSigma, intensitySigma, []) joins
%   every pixel to those within options.radius; with the degrees
%   D = diag(sum(W, 2)) the relaxed cut is the generalized eigenproblem
%   (D - W) y = lambda D y, solved in its symmetric form
%   D^(-1/2) W D^(-1/2) v = (1 - lambda) v, y = D^(-1/2) v, with eigs.
%   The eigenvector of the second smallest lambda is split at the threshold
%   of least normalized cut. Segments are split again, the one with the
%   smallest cut first, while that cut is below options.maxNcut and there
%   are fewer than options.maxSegments.
%
%   options (a struct; missing fields take their defaults):
%     radius          5      pixels joined within this grid distance
%     spatialSigma    radius spatial scale of the weights, in pixels
%     intensitySigma  0.1 of the range of I: intensity scale of the weights
%     maxSegments     4      at most this many segments
%     maxNcut         0.15   split only where the normalized cut is below
%     minSize         1% of the pixels, at least 4: no smaller segment
%     eigenvectors    4      leading nontrivial eigenvectors kept in info
%
%   info:
%     eigenvectors    M-by-N-by-k: the generalized eigenvectors y of the
%                     whole image, 2nd smallest lambda first
%     eigenvalues     their lambda
%     ncuts           the normalized cut of each split made, in order
%     times           seconds spent on pattern, affinity, eigenvectors, splits
%     options         the options used
%
%   Example:
%     I = [zeros(20, 15), ones(20, 15)] + 0.05 * randn(20, 30);
%     labels = segmentImage(I, struct('maxSegments', 2));
%     disp(labels([1 end], [1 end]))   % left and right halves differ
%
%   See also segmentDemo, gridPattern, torvanel.
function [labels, info] = segmentImage(I, options)
  if nargin < 1 || nargin > 2
    error('segmentImage: call as segmentImage(I) or segmentImage(I, options)');
  end
  if nargin < 2
    options = struct();
  end
  if ~(isnumeric(I) || islogical(I)) || ~isreal(I) || issparse(I) || ndims(I) ~= 2 || isempty(I)
    error('segmentImage: I shall be a non-empty real full M-by-N image');
  end
  I = double(I);
  [M, N] = size(I);
  n = M * N;
  options = withDefaults(options, I);

  tic;
  [Ir, Jc] = gridPattern(M, N, options.radius);
  info.times.pattern = toc;

  tic;
  W = torvanel(I, Ir, Jc, [], options.spatialSigma, options.intensitySigma, []);
  clear Ir Jc;
  info.times.affinity = toc;

  % The whole image: its leading eigenvectors, and the first split.
  tic;
  [y, lambda] = smallestEigenvectors(W, options.eigenvectors + 1);
  info.times.eigenvectors = toc;
  info.eigenvectors = reshape(y(:, 2:end), M, N, []);
  info.eigenvalues = lambda(2:end);

  % Best-first recursive bipartition. Each segment's best split is kept
  % until it is applied or found too weak.
  tic;
  labels = ones(n, 1);
  splits = cell(options.maxSegments, 1); % the split of each segment, by label
  ncutOf = inf(options.maxSegments, 1);
  [splits{1}, ncutOf(1)] = bestSplit(W, y(:, 2), options.minSize);
  ncuts = zeros(options.maxSegments - 1, 1);
  splitCount = 0;
  for count = 2:options.maxSegments
    [ncut, parent] = min(ncutOf(1:count - 1));
    if ~(ncut < options.maxNcut)
      break;
    end
    members = find(labels == parent);
    labels(members(splits{parent})) = count;
    splitCount = splitCount + 1;
    ncuts(splitCount) = ncut;
    for label = [parent, count]
      idx = find(labels == label);
      if numel(idx) < 2 * options.minSize
        ncutOf(label) = inf;
        continue;
      end
      Wsub = W(idx, idx);
      ySub = smallestEigenvectors(Wsub, 2);
      [splits{label}, ncutOf(label)] = bestSplit(Wsub, ySub(:, 2), options.minSize);
    end
  end
  labels = reshape(labels, M, N);
  info.ncuts = ncuts(1:splitCount);
  info.times.splits = toc;
  info.options = options;
end

function options = withDefaults(options, I)
  span = max(I(:)) - min(I(:));
  if ~(span > 0 && isfinite(span))
    span = 1;
  end
  defaults = struct('radius', 5, 'spatialSigma', [], 'intensitySigma', 0.1 * span, ...
                    'maxSegments', 4, 'maxNcut', 0.15, 'minSize', max(4, ceil(0.01 * numel(I))), ...
                    'eigenvectors', 4);
  names = fieldnames(options);
  for k = 1:numel(names)
    if ~isfield(defaults, names{k})
      error('segmentImage: unknown option "%s"', names{k});
    end
  end
  names = fieldnames(defaults);
  for k = 1:numel(names)
    if ~isfield(options, names{k}) || isempty(options.(names{k}))
      options.(names{k}) = defaults.(names{k});
    end
  end
  if isempty(options.spatialSigma)
    options.spatialSigma = max(options.radius, 1);
  end
end

% The generalized eigenvectors y of (D - W) y = lambda D y with the k
% smallest lambda, ascending, from the symmetric normalized form
% A = D^(-1/2) W D^(-1/2). Its top eigenvector u = D^(1/2) 1 (lambda = 0)
% is known and deflated: regions with no weight between them make that
% eigenvalue multiple, and a Krylov solver would find only one vector of it.
function [y, lambda] = smallestEigenvectors(W, k)
  n = size(W, 1);
  d = full(sum(W, 2));
  scale = 1 ./ sqrt(d);
  A = spdiags(scale, 0, n, n) * W * spdiags(scale, 0, n, n);
  A = (A + A') / 2; % exactly symmetric for the symmetric solver
  u = sqrt(d) / norm(sqrt(d));
  k = min(k, n);
  if n <= 400
    B = full(A) - u * u';
    [V, E] = eig((B + B') / 2);
  else
    opts.issym = true;
    opts.tol = 1e-8;
    opts.maxit = 1000;
    opts.v0 = 1 + mod((1:n)', 17) / 17; % fixed start: the same result every run
    [V, E] = eigs(@(x) A * x - u * (u' * x), n, k - 1, 'la', opts);
  end
  [mu, order] = sort(diag(E), 'descend');
  V = [u, V(:, order(1:k - 1))];
  lambda = [0; 1 - mu(1:k - 1)];
  y = V .* scale;
end

% The split of the graph W along y at the threshold of least normalized
% cut, with at least minSize nodes on each side; ncut is inf when no split
% leaves that many.
function [side, ncut] = bestSplit(W, y, minSize)
  n = numel(y);
  side = false(n, 1);
  ncut = inf;
  if n < 2 * minSize
    return;
  end
  % Thresholds evenly spaced in value (they find the gap of a nearly
  % two-valued y) and in rank (they find balanced splits of a smooth y).
  sorted = sort(y);
  ranks = unique(round(linspace(minSize, n - minSize, 32)));
  thresholds = unique([sorted(ranks); linspace(sorted(1), sorted(end), 66)'](:));
  X = double(y > thresholds');            % one candidate side per column
  d = full(sum(W, 2));
  assocA = d' * X;                        % assoc(A, V)
  cut = max(assocA - sum(X .* (W * X), 1), 0); % cut(A, B) = assoc(A, V) - assoc(A, A)
  ncuts = cut ./ assocA + cut ./ (sum(d) - assocA);
  sizes = sum(X, 1);
  ncuts(sizes < minSize | sizes > n - minSize) = inf;
  [ncut, best] = min(ncuts);
  if isfinite(ncut)
    side = X(:, best) > 0;
  end
end
