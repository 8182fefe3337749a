%SPARSEWEIGHTS  W = sparseWeights(W, threads)
%   The sparse weight matrix of W's grid form (a struct of ncutEigs's and
%   ncutPartition's: image, boundary, radius and sigmas), formed by the
%   affinity functions over gridPattern's pattern: torvanel (grey image) or
%   colourAffinity (colour image), times contourAffinity (boundary map);
%   the same bits as the weights ncutEigs forms from the struct. A sparse W
%   is returned as it is. threads (optional, [] for all cores): those of
%   contourAffinity. A private helper of segmentImage.
function W = sparseWeights(W, threads)
  if ~isstruct(W)
    return;
  end
  G = W;
  if isfield(G, 'image')
    [M, N, ~] = size(G.image);
  else
    [M, N] = size(G.boundary);
  end
  [Ir, Jc] = gridPattern(M, N, G.radius);
  W = [];
  if isfield(G, 'image') && size(G.image, 3) == 3
    W = colourAffinity(G.image, Ir, Jc, G.spatialSigma, G.colourSigma);
  elseif isfield(G, 'image')
    W = torvanel(G.image, Ir, Jc, [], G.spatialSigma, G.intensitySigma, []);
  end
  if isfield(G, 'boundary')
    opts = struct();
    if nargin > 1 && ~isempty(threads)
      opts.threads = threads;
    end
    B = contourAffinity(G.boundary, Ir, Jc, G.contourSigma, opts);
    if isempty(W)
      W = B;
    else
      W = W .* B;
    end
  end
end
