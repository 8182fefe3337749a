%NCUTSOLVE  [y, lambda, solved] = ncutSolve(W, k, start, solver, options)
%   W: a sparse matrix, or with ncutEigs its grid form (see sparseWeights).
%   The k generalized eigenvectors y of (D - W) y = lambda D y with the
%   smallest lambda, ascending (n-by-k), their lambda, and solved: the
%   products, the graph's components (components, component: each node's,
%   numbered by volume descending) and the solver that made them ('ncutEigs'
%   or 'eigs'), from segmentImage's solver. With ncutEigs: options.threads,
%   start (a segment's solve, at tolerance 1e-6) and, for k >= 2, the best
%   threshold split of y(:, 2) with options.minSize nodes a side
%   (solved.split, solved.splitNcut); a solve ncutEigs does not converge on
%   (ncutEigs:notConverged) goes to eigsSolve. A private helper of
%   segmentImage.
function [y, lambda, solved] = ncutSolve(W, k, start, solver, options)
  if strcmp(solver, 'ncutEigs')
    opts = struct();
    if ~isempty(options.threads)
      opts.threads = options.threads;
    end
    if ~isempty(start)
      % A segment's solve serves only its split: 1e-6 gives the splits of
      % the default (measured on the sombrero) with a third fewer products.
      opts.start = start;
      opts.tol = 1e-6;
    end
    if k >= 2
      % The best threshold split of y(:, 2), computed in place of
      % thresholdSplit without listing W's entries.
      opts.split = options.minSize;
    end
    try
      [y, lambda, solved] = ncutEigs(W, k, opts);
    catch err
      % A solve that neither LOBPCG nor the Lanczos method converges on
      % (once long thin noisy images, before LOBPCG) goes to eigs with a
      % second look.
      if ~strcmp(err.identifier, 'ncutEigs:notConverged')
        rethrow(err);
      end
      [y, lambda, solved] = eigsSolve(sparseWeights(W, options.threads), k);
      solved.solver = 'eigs';
      return;
    end
    solved.solver = 'ncutEigs';
  else
    [y, lambda, solved] = eigsSolve(W, k);
    solved.solver = 'eigs';
  end
end
