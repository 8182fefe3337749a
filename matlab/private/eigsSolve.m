%EIGSSOLVE  [y, lambda, solved] = eigsSolve(W, k)
%   What ncutEigs(W, k) gives, with eigs: the components found first (dmperm
%   of a zero-free diagonal gives them as blocks) and their vectors known
%   (lambda 0); nodes of zero degree stay 0 in the others. solved holds
%   products (with W), components and component. Raises
%   segmentImage:eigsNotConverged where eigs does not converge. A private
%   helper of segmentImage.
function [y, lambda, solved] = eigsSolve(W, k)
  n = size(W, 1);
  d = full(sum(W, 2));
  [~, q, r] = dmperm(double(W > 0) + speye(n));
  sizes = diff(r(:));
  component = zeros(n, 1);
  component(q) = repelem((1:numel(sizes))', sizes);
  volumes = accumarray(component, d);
  firstNode = accumarray(component, (1:n)', [], @min);
  [~, order] = sortrows([-volumes, firstNode]);
  c = numel(volumes);
  rename = zeros(c, 1);
  rename(order) = 1:c;
  component = rename(component);
  volumes = volumes(order);

  % Zero-lambda vectors: the constant, then the D-orthonormalised
  % indicators of the components after the first, unit ones for volume 0.
  zeroCount = min(c, k);
  y = zeros(n, k);
  y(:, 1) = 1 / sqrt(max(sum(d), realmin));
  for m = 2:zeroCount
    if volumes(m) > 0
      z = (component == m) / sqrt(volumes(m));
      for prev = 1:m - 1
        z = z - y(:, prev) * (y(:, prev)' * (d .* z));
      end
      y(:, m) = z / sqrt(z' * (d .* z));
    else
      y(:, m) = component == m;
    end
  end
  lambda = zeros(k, 1);
  products = 0;

  % The rest from B = I + A - 2 U U' on the nodes of positive degree, U the
  % components' vectors D^(1/2) 1_C / sqrt(vol C): its eigenvalues are
  % 2 - lambda, and the components' own go to 0, below every other.
  wanted = k - zeroCount;
  live = find(d > 0);
  if wanted > 0 && numel(live) > wanted
    m = numel(live);
    scale = 1 ./ sqrt(d(live));
    A = spdiags(scale, 0, m, m) * W(live, live) * spdiags(scale, 0, m, m);
    A = (A + A') / 2;
    U = zeros(m, sum(volumes > 0));
    for u = 1:size(U, 2)
      U(:, u) = sqrt(d(live)) .* (component(live) == u) / sqrt(volumes(u));
    end
    if m <= 400
      B = eye(m) + full(A) - 2 * (U * U');
      [V, E] = eig((B + B') / 2);
      [beta, pick] = sort(diag(E), 'descend');
      V = V(:, pick(1:wanted));
    else
      opts.issym = true;
      opts.tol = 1e-6; % same labels as the exact solution; 1e-4 gives wrong eigenvalues silently
      opts.maxit = 3000;
      opts.v0 = 1 + mod((1:m)', 17) / 17; % fixed start: the same result every run
      [V, E, flag, products] = countedEigs(A, U, wanted, opts);
      if flag ~= 0
        error('segmentImage:eigsNotConverged', 'segmentImage: eigs did not converge');
      end
      [beta, pick] = sort(diag(E), 'descend');
      V = V(:, pick);
      % A Krylov run finds one vector of a repeated eigenvalue (pieces joined
      % by weights near rounding give such zeros): look again with what was
      % found deflated too, and take in what it missed. A missed eigenvalue
      % near the top converges fast; a run that does not is taken as none.
      % Each looks from another start: the last one's part in the repeated
      % eigenspace is what was found.
      opts.maxit = 300;
      for again = 1:wanted
        opts.v0 = 1 + mod((1:m)' * (2 * again + 1), 29) / 29;
        [v, e, flag, used] = countedEigs(A, [U, V], 1, opts);
        products = products + used;
        if flag ~= 0 || ~(e > beta(end))
          break;
        end
        [beta, pick] = sort([beta(1:end - 1); e], 'descend');
        V = [V(:, 1:end - 1), v];
        V = V(:, pick);
      end
    end
    y(live, zeroCount + 1:end) = V .* scale;
    lambda(zeroCount + 1:end) = 2 - beta(1:wanted);
  end
  solved = struct('products', products, 'components', c, 'component', component);
end
