%SEGMENTIMAGE  Hierarchical and normalized-cut segmentation of a grey or colour image.
%   labels = segmentImage(I) splits the image I (M-by-N grey or M-by-N-by-3
%   RGB, real, finite, of any numeric class or logical) into regions and
%   returns their labels, an M-by-N double array of 1, 2, ...
%   [labels, info] = segmentImage(I, options) also returns the hierarchy of
%   regions or the cuts made, the leading eigenvectors and the time of each
%   stage.
%
%   The default method, 'hierarchy', builds a merge tree of regions (an
%   ultrametric contour map, after Arbelaez, Maire, Fowlkes and Malik 2011)
%   and cuts it where the boundaries are weaker than options.height, so the
%   number of segments follows the image:
%     1. the boundary map Pb = boundaryStrength(I) (half-disc gradients of
%        L*, a*, b*; of the grey levels mapped to [0, 1] for a grey image)
%        at radii 2, 4, 8, 16 and 32 pixels at 481 pixels on the longer
%        side, in proportion elsewhere (at least 2, 3, 3, 3, 3);
%     2. plus spectralWeight times the spectral boundaries: the graph of Pb's
%        f-by-f block maxima (f the integer nearest the longer side over
%        240) joins pixels within 3 by exp(-max Pb between them /
%        contourSigma) (contourAffinity); its 8 leading nontrivial
%        generalized eigenvectors y_k (ncutEigs) give
%        S = sum_k |grad y_k| / sqrt(lambda_k) at full size, scaled to Pb's
%        99th percentile. Boundaries that the whole image's layout
%        supports are raised, texture edges are not;
%     3. the watershed regions of that map merged, weakest common boundary
%        first (contourHierarchy), regions below minSize pixels first; a
%        pair's score is its border's mean strength plus appearanceWeight
%        times the mean chi-squared distance of the two regions'
%        histograms (12 bins each) of L*, a*, b* and of their texture:
%        the local standard deviation of L*, of a* and of b* over 3-by-3
%        and 9-by-9 windows (at 481 pixels on the longer side, in
%        proportion elsewhere), 9 histograms in all; of a grey image, of
%        its levels and their two deviations, 3 histograms;
%     4. the tree cut at options.height (cutHierarchy), then into at most
%        maxSegments segments.
%   info.hierarchy holds the tree: cutHierarchy(info.hierarchy, 'segments',
%   k) or (info.hierarchy, 'height', h) gives the labels at any k or height
%   with no new solve. On the 100 BSDS500 validation images (colour) see
%   the README for its scores and times (0.85 s a 481x321 image on 5
%   threads, 0.57 s on 15, 2.4 s on one: bench/octave/hierarchyBench.m).
%
%   The other methods ('auto', 'recursive', 'kway') are the normalized cut
%   of Shi and Malik, described next. The weight matrix
%   W = torvanel(I, Ir, Jc, [], spatialSigma, intensitySigma, []) joins
%   every pixel to those within options.radius (with ncutEigs it is given
%   to ncutEigs and ncutPartition as its grid form, the same weights, and
%   never formed as a sparse matrix); with the degrees
%   D = diag(sum(W, 2)) the relaxed cut is the generalized eigenproblem
%   (D - W) y = lambda D y, solved by the compiled eigensolver ncutEigs
%   (or, where it is not built, by eigs, which is slower; segmentImage says
%   so once). The eigenvector of the second smallest lambda is split at the
%   threshold of least normalized cut, over every threshold between two
%   distinct values. Segments are split again, the one with the smallest
%   cut first, while that cut is below options.maxNcut and there are fewer
%   than options.maxSegments. Each segment's eigenproblem is solved on its
%   own weights W(S, S), started from the whole image's eigenvectors: with
%   ncutEigs, by the compiled ncutPartition, which reads W(S, S) inside W
%   (no copy) and solves both halves of a split at the same time; with
%   eigs, or where ncutPartition is not built, here in m-code on copies.
%
%   The k-way partition (options.method 'kway', and 'auto', the default,
%   which tries both) is the better of two (in ncutPartition). One
%   discretizes the whole image's leading vectors at once (Yu and Shi's
%   multiclass spectral clustering): the rows of the first
%   options.kwayVectors nontrivial vectors (options.eigenvectors where f,
%   below, is above 1: the reduced image's labels are the start there)
%   and the constant one, of unit length, are rotated to the nearest partition into as many segments,
%   merged pair by pair into maxSegments at the least normalized cut, a
%   segment of fewer than minSize pixels merged into its best neighbour,
%   then single pixels moved where that lowers the cut; the lowest of 8
%   such runs from different first rows is kept. The other starts from the
%   k-way partition of the image reduced by f (block means; f the integer
%   nearest its longer side over 256 pixels, the same options, maxNcut Inf,
%   minSize / f^2), each pixel taking its block's label, then moves single
%   pixels; where f is 1, from the recursive bipartition into 4 maxSegments
%   segments, merged as above. On a reduced image the graph (radius in its
%   pixels) sees more of the image: on regionImage's grey image (a ramp, a
%   disc, a rectangle and a faint ellipse) it finds the four regions at
%   321x481 and at 1024x1024 (adjusted Rand index 1, the regions' own cut),
%   where the recursive bipartition and the discretization of 7 vectors
%   cut the ramp and miss the ellipse (0.38 to 0.41). The one of more
%   segments, or of as many and a lower cut, is the k-way partition
%   (info.kwayFrom: 'vectors' or 'labels'). maxNcut then merges every two
%   segments whose two-way cut (the weight between them over each one's
%   volume, summed) is maxNcut or more: the recursive bipartition would not
%   have split them. With 'auto' the k-way partition is asked for as many
%   segments as the recursive one made, with no maxNcut merges, and is
%   kept when it has that many segments and a lower k-way cut: never a
%   worse cut than 'recursive' alone. With ncutEigs that choice is
%   ncutPartition's (method 'auto', one call, its segments' solves started
%   from all the vectors it is given), the reduced image's labels made for
%   maxSegments segments and merged by it into the recursive count; with
%   eigs, or after a segment's solve that ncutPartition did not converge
%   on, the recursive bipartition runs first (in m-code), then
%   ncutPartition's k-way partition. It costs the reduced image's
%   segmentation and a k-way partition that solves no eigenproblem; where
%   f is 1, the wider eigensolve (kwayVectors against eigenvectors) and
%   the over-segmentation's solves instead (figures in the README). It
%   needs the compiled ncutPartition ('auto' is 'recursive' where it is
%   not built).

%   Memory: with ncutEigs, no W is formed: ncutEigs and ncutPartition are
%   given its grid form (the image, the boundary map, the radius and the
%   sigmas; see help ncutEigs) and each call holds the weights by stencil
%   offset, (h + 1) doubles a pixel for the 2h + 1 pairs within the radius
%   (41, 328 bytes, at radius 5, against 1296 of the sparse W and 648 of
%   its pattern). ncutEigs adds its hierarchy and blocks (see ncutEigs);
%   ncutPartition, while it solves the two halves of a split, about what
%   one ncutEigs call with k = 2 on the whole image holds, plus about 40
%   bytes per pixel, and its k-way step about 16 q + 40 bytes per pixel (q
%   + 1 the vectors of the whole-image solve). A 1024-by-1024 image at
%   radius 5, method 'auto', 7 segments, peaked at 1217 MB (segmentBench
%   on 15 threads; 2184 MB with the sparse W). With eigs (or returnWeights)
%   W is formed: 16 bytes per entry, and its pattern while it is built.

%   An M-by-N-by-3 image is weighed by colour instead: W = colourAffinity(I,
%   Ir, Jc, spatialSigma, colourSigma), the same spatial term with the CIE
%   L*a*b* colour difference Delta E (I read as sRGB: floating-point and
%   logical values in [0, 1], integer classes divided by their maximum;
%   see help colourAffinity). It needs the compiled colourAffinity (built
%   with torvanel); an image of one colour is one segment.
%
%   A segment whose graph falls apart (weights that underflow to 0 between
%   regions of very different grey level) is split along its pieces first,
%   at normalized cut 0; pieces smaller than options.minSize stay with the
%   segment they are in. An image of one grey level is one segment.
%
%   Any finite image and any accepted sigmas give labels. Where the squares
%   in the weights would overflow or underflow (|I| above 1e150, or an
%   intensitySigma other than Inf outside [1e-150, 1e150]), the weights are
%   computed from (I - min(I(:))) / range and intensitySigma / range (range
%   = max(I(:)) - min(I(:)), computed without overflow): the same weights
%   up to rounding, except that an intensitySigma below 1e-150 of the range
%   acts as 1e-150 of it. Other inputs are weighed as they are. A
%   spatialSigma below about 1e-154 joins no two pixels (each is a piece
%   of its own); above about 1e154 the weights are of intensity alone.
%
%   options (a struct; missing or empty fields take their defaults):
%     radius          5      pixels joined within this grid distance (>= 1)
%     spatialSigma    radius spatial scale of the weights, in pixels (> 0)
%     intensitySigma  0.1 of the range of I: intensity scale (> 0, Inf
%                            for weights of distance alone); grey images
%     colourSigma     10     colour scale in Delta E units (> 0, Inf for
%                            weights of distance alone); RGB images. On
%                            four hues of one grey level with noise
%                            (neighbours 26.6 apart across regions, 5.7
%                            within, medians) 2.5 to 15 find the regions
%                            and 20 or more merge them: 10 is inside
%     contourSigma    0.1    intervening contours, RGB images: each weight
%                            times exp(-Pb_max / contourSigma), Pb_max the
%                            strongest boundary (boundaryStrength, radii
%                            3, 6, 12 pixels at 481 pixels on the longer
%                            side, in proportion elsewhere) on the
%                            segment between the two pixels
%                            (contourAffinity); Inf: none. On 30 BSDS
%                            validation images (maxSegments 6 and 10)
%                            0.1 gave covering 0.499 and 0.496, 0.2
%                            0.475 and 0.474, 0.4 0.491 and 0.448, Inf
%                            0.458 and 0.441
%     method          'hierarchy'  'hierarchy', 'auto', 'recursive' or
%                            'kway' (see above and below)
%     height          0.675 (colour), 0.925 (grey)  method 'hierarchy': the
%                            cut's height, in the units of the merge
%                            score (Pb in [0, 1] plus the spectral term,
%                            plus the appearance term): segments whose
%                            common boundaries all score this or more.
%                            Lower gives more segments. On the 100 BSDS
%                            validation images 0.675 gave the best
%                            covering (0.5891; 0.625 0.5778, 0.65 0.5881,
%                            0.7 0.5890, 0.725 0.5801); made grey, 0.925
%                            (0.5443; 0.875 0.5366, 0.9 0.5380, 0.95
%                            0.5439, 1 0.5300)
%     spectralWeight  0.5    method 'hierarchy': the spectral boundaries'
%                            weight (0: none, no eigenvectors solved).
%                            On the 100 BSDS validation images at their
%                            best heights 0.5 gave covering 0.5517, 1
%                            0.5479 (0.6), 0 0.541 (0.45; before the
%                            spectral gradients were taken at the reduced
%                            size, which gave 0.5561)
%     appearanceWeight  1     method 'hierarchy': the
%                            weight of the regions' appearance in the
%                            merge score: the chi-squared distance (in
%                            [0, 1]) of their histograms of L* (12 bins
%                            over 0 to 100), a* and b* (12 over -50 to
%                            50, the ends taking what lies beyond) and,
%                            with texture, of the local standard
%                            deviations of L*, a* and b* (12 bins over 0
%                            to 15, the top bin taking what lies above;
%                            two windows), the mean over the histograms;
%                            for a grey image, of its levels mapped to
%                            [0, 1] (12 bins) and their deviations (over
%                            0 to 0.15). 0: none. On the 100 BSDS
%                            validation images at their best heights 1
%                            gave covering 0.5891 (0.675), 0.75 0.5871,
%                            1.25 0.5879; without texture 0.5 0.5697
%                            (0.625), 1 0.5621, 0.4 0.5684, 0.75 0.5661,
%                            0 0.5561 (0.55); 8 bins 0.5645, 16 0.5680,
%                            24 0.5668; the distance of the mean L*a*b* /
%                            50 instead 0.5633 (weight 0.12). Made grey:
%                            1 gave 0.5443 (0.925), 0 0.5151 (0.75); on
%                            the first 40, 1.5 0.5369, 0.5 0.5229, 0
%                            0.5034, 1 without texture 0.4783
%     texture         true   method 'hierarchy', with appearanceWeight
%                            above 0: the appearance term also compares
%                            the regions' texture (see appearanceWeight
%                            and step 3 above); false: their levels or
%                            colours alone
%     maxSegments     Inf for 'hierarchy', else 4: at most this many
%                            segments
%     maxNcut         0.15   split only where the normalized cut is below
%     minSize         1% of the pixels, at least 4: no smaller segment
%                            (method 'hierarchy': regions below it merge
%                            first, their scores scaled by their size
%                            over minSize; a small region walled by a
%                            strong boundary can stay)
%     eigenvectors    4      leading nontrivial eigenvectors kept in info
%     threads         all cores  threads of ncutEigs's products
%     solver          'auto'  'ncutEigs', 'eigs', or 'auto' (ncutEigs when
%                            it is on the path, else eigs)
%                            For the normalized-cut methods ('auto' is
%                            both 'recursive' and 'kway', the lower k-way
%                            cut kept; see above):
%     kwayVectors     maxSegments + 3  nontrivial eigenvectors the k-way
%                            partition discretizes where f is 1 (up to
%                            383 pixels on the longer side; a larger
%                            image uses it on its reduced image, its own
%                            partition discretizing eigenvectors), at
%                            most 63 (the default no more; at least
%                            eigenvectors are computed). Sombrero
%                            (reduced by 2), 7 segments: 4 or 7 give a
%                            k-way cut of 0.0229, 10 0.0206, 14 0.0207,
%                            the recursive one 0.0251
%     verbose         false  print one line per stage: its name as it
%                            starts, its time and a detail when it ends
%     returnWeights   false  the normalized-cut methods: return the sparse
%                            W in info.W (formed for it: with ncutEigs the
%                            weights are otherwise never a sparse matrix)
%
%   info:
%     hierarchy       method 'hierarchy': the merge tree, a struct of
%                     regions (M-by-N watershed labels 1 .. R) and merges
%                     ((R-1)-by-3 [a b height]), as contourHierarchy gives
%                     them; cut it with cutHierarchy
%     eigenvectors    M-by-N-by-k: the generalized eigenvectors y of the
%                     whole image, 2nd smallest lambda first (k is at most
%                     the number of pixels less one); method 'hierarchy':
%                     those of the spectral boundaries' graph, at its
%                     reduced size (none with spectralWeight 0)
%     eigenvalues     their lambda
%     ncuts           the normalized cut of each split made, in order (none
%                     when the k-way partition was kept)
%     ncut            the k-way normalized cut of the result: the sum over
%                     segments S of cut(S, rest) / vol(S)
%     method          whose labels these are: 'hierarchy', 'recursive'
%                     or 'kway' (ncuts empty and the cuts NaN for
%                     'hierarchy')
%     recursiveNcut   the k-way cut of the recursive bipartition (NaN when
%     kwayNcut        not run), and of the k-way partition (NaN when not run)
%     kwayFrom        the k-way labels' source: 'vectors', 'labels' (the
%                     reduced image's, or the over-segmentation), '' (not run)
%     products        products with W (or a part of it) of all eigensolves
%     solver          the solver that made the whole image's vectors,
%                     'ncutEigs' or 'eigs' (where ncutEigs did not
%                     converge on them)
%     times           seconds spent on pattern, affinity, eigenvectors,
%                     splits (recursive; 'auto' with ncutEigs: the one
%                     ncutPartition call, its k-way partition in it, kway
%                     then 0), overSegmentation (the k-way start: the
%                     reduced image or the over-segmentation), kway;
%                     method 'hierarchy': boundaries, spectral,
%                     hierarchy, cut (pattern is 0: with ncutEigs no
%                     pattern is made, affinity then the grid form's
%                     inputs and the boundary map)
%     W               with returnWeights (not method 'hierarchy'): the
%                     image's sparse weight matrix
%     options         the options used
%
%   Errors are raised as "segmentImage: ..." for an image that is not a
%   non-empty real finite M-by-N or M-by-N-by-3 array (NaN and Inf pixels
%   are refused), for a colour image without colourAffinity, for
%   options of the wrong type or value, and for more than two inputs or
%   outputs ("segmentImage: call as segmentImage(I) or
%   segmentImage(I, options)"). Their identifiers (err.identifier) tell
%   them apart: segmentImage:image, segmentImage:notBuilt (a compiled
%   function the call needs: colourAffinity, ncutPartition for 'kway',
%   those of 'hierarchy', ncutEigs for solver 'ncutEigs'),
%   segmentImage:option, segmentImage:call, and
%   segmentImage:eigsNotConverged (eigs did not converge on a solve).
%
%   Example:
%     I = [zeros(20, 15), ones(20, 15)] + 0.05 * randn(20, 30);
%     labels = segmentImage(I, struct('maxSegments', 2));
%     disp(labels([1 end], [1 end]))   % left and right halves differ
%     [~, info] = segmentImage(I);
%     three = cutHierarchy(info.hierarchy, 'segments', 3);
%
%   See also segmentDemo, cutHierarchy, contourHierarchy, boundaryStrength,
%   ncutEigs, gridPattern, torvanel.
function varargout = segmentImage(I, varargin)
  % varargout, so that too many inputs or outputs get this message rather
  % than the interpreter's.
  if nargin < 1 || nargin > 2 || nargout > 2
    error('segmentImage:call', '%s', 'segmentImage: call as segmentImage(I) or segmentImage(I, options)');
  end
  if nargin < 2
    options = struct();
  else
    options = varargin{1};
  end
  if ~(isnumeric(I) || islogical(I)) || ~isreal(I) || issparse(I) || ndims(I) > 3 || isempty(I) || ...
     ~any(size(I, 3) == [1 3])
    error('segmentImage:image', '%s', 'segmentImage: I shall be a non-empty real full M-by-N (grey) or M-by-N-by-3 (RGB) image');
  end
  % A colour image is weighed from colour (kept in its class, which
  % colourAffinity reads as sRGB); I is then its M-by-N map of the pixels
  % unlike the first, constant exactly when the image is one colour, which
  % is all the stages below read of it besides its size.
  colour = [];
  if size(I, 3) == 3
    if exist('colourAffinity') ~= 3 %#ok<EXIST> a compiled function
      error('segmentImage:notBuilt', '%s', 'segmentImage: colour images need colourAffinity (see buildTorvanel)');
    end
    colour = I;
    if ~all(isfinite(double(colour(:))))
      error('segmentImage:image', '%s', 'segmentImage: I shall have finite values (no NaN or Inf)');
    end
    I = any(colour ~= colour(1, 1, :), 3);
  end
  I = double(I);
  if ~all(isfinite(I(:)))
    error('segmentImage:image', '%s', 'segmentImage: I shall have finite values (no NaN or Inf)');
  end
  [M, N] = size(I);
  n = M * N;
  [options, relativeSigma] = checkedOptions(options, I);
  solver = solverToUse(options.solver);
  if strcmp(options.method, 'hierarchy')
    varargout = hierarchySegmentation(I, colour, options, solver);
    return;
  end

  % The k-way partition's over-segmentation is made on the image reduced
  % by f (see overSegmentation), taken before the colour image is let go.
  kwayRuns = ~strcmp(options.method, 'recursive') && exist('ncutPartition') == 3; %#ok<EXIST> a compiled function
  f = max(1, round(max(M, N) / coarseSide()));
  reduced = [];
  if kwayRuns && f > 1
    if isempty(colour)
      reduced = blockMeans(I, f);
    else
      reduced = blockMeans(sRGBValues(colour), f);
    end
  end

  % The weights: with ncutEigs, the grid form G of their terms (the image,
  % the boundary map, the radius and the sigmas), which ncutEigs and
  % ncutPartition weigh themselves, held by stencil offset (about 4 bytes
  % an entry, no pattern); with eigs, the sparse W. Both give the same
  % bits; W is formed from G where a stage needs it (eigs after a solve
  % ncutEigs did not converge on, the m-code partition, returnWeights).
  t = beginStage(options, 'weights');
  if isempty(colour)
    [J, intensitySigma] = affinityInputs(I, options.intensitySigma, relativeSigma);
    W = struct('image', J, 'radius', options.radius, 'spatialSigma', options.spatialSigma, ...
               'intensitySigma', intensitySigma);
    clear J;
    detail = sprintf('sigmas %g, %g', options.spatialSigma, options.intensitySigma);
  else
    W = struct('image', sRGBValues(colour), 'radius', options.radius, 'spatialSigma', options.spatialSigma, ...
               'colourSigma', options.colourSigma);
    detail = sprintf('sigmas %g, colour %g', options.spatialSigma, options.colourSigma);
    if isfinite(options.contourSigma)
      % Intervening contours: a pair's weight also falls with the
      % strongest boundary on the segment between them.
      cues = struct('radii', contourRadii(M, N));
      if ~isempty(options.threads)
        cues.threads = options.threads;
      end
      W.boundary = boundaryStrength(colour, cues);
      W.contourSigma = options.contourSigma;
      detail = sprintf('%s, contours %g', detail, options.contourSigma);
    end
    clear colour;
  end
  if ~strcmp(solver, 'ncutEigs')
    W = sparseWeights(W, options.threads);
    detail = sprintf('%s, sparse', detail);
  end
  info.times.affinity = endStage(options, t, detail);
  info.times.pattern = 0;
  if options.returnWeights
    info.W = sparseWeights(W, options.threads);
  end

  % The whole image's leading eigenvectors: options.eigenvectors of them
  % for info, the first split and each segment's start, which the k-way
  % partition also discretizes; where f is 1 (no reduced image to start
  % the k-way partition from) it discretizes kwayVectors of them.
  t = beginStage(options, ['eigenvectors (' solver ')']);
  kept = options.eigenvectors;
  vectors = kept;
  if kwayRuns && f == 1
    vectors = max(vectors, options.kwayVectors);
  end
  k = min(vectors + 1, n);
  [y, lambda, whole] = ncutSolve(W, k, [], solver, options);
  products = whole.products;
  info.eigenvalues = lambda(2:min(kept + 1, end)); % info.eigenvectors at the end: a copy of y's columns
  info.times.eigenvectors = endStage(options, t, sprintf('%d products, lambda %s', ...
                                     whole.products, sprintf('%.4g ', lambda(2:end))));

  labels = ones(n, 1);
  info.ncuts = zeros(0, 1);
  info.recursiveNcut = NaN;
  info.times.splits = 0;
  info.kwayNcut = NaN;
  info.kwayFrom = '';
  info.method = 'recursive';
  info.ncut = NaN;
  info.times.overSegmentation = 0;
  info.times.kway = 0;
  segmenting = max(I(:)) > min(I(:)) && size(y, 2) >= 2; % else one segment

  % 'auto' with ncutEigs: ncutPartition makes the choice in one call (its
  % recursive bipartition, then its k-way partition of the same vectors
  % and of the over-segmentation into as many segments, the lower k-way
  % cut kept). The over-segmentation is made for maxSegments, before the
  % recursive count is known; ncutPartition merges it into that count.
  chosen = false;
  if strcmp(options.method, 'auto') && kwayRuns && strcmp(solver, 'ncutEigs') && segmenting
    t = beginStage(options, sprintf('k-way start (1/%d scale)', f));
    [over, overProducts] = overSegmentation(W, y, reduced, f, M, N, options.maxSegments, options, relativeSigma, solver);
    info.times.overSegmentation = endStage(options, t, sprintf('%d segments', max(over)));
    t = beginStage(options, 'partition (ncutPartition, auto)');
    opts = struct('method', 'auto', 'maxSegments', options.maxSegments, 'maxNcut', options.maxNcut, ...
                  'minSize', options.minSize);
    if ~isempty(over)
      opts.labels = over;
    end
    [autoLabels, part] = partitionCall(W, y(:, 2:end), opts, options);
    if ~isempty(part) % else a segment's solve did not converge: the route below
      chosen = true;
      labels = autoLabels;
      products = products + overProducts + part.products;
      info.ncuts = part.ncuts;
      info.recursiveNcut = part.recursiveNcut;
      info.kwayNcut = part.kwayNcut;
      info.kwayFrom = part.kwayFrom;
      info.method = part.method;
      info.ncut = part.ncut;
      info.times.splits = endStage(options, t, sprintf('%d segments, recursive %.4g, k-way %.4g from the %s, %s kept', ...
                                   part.segments, part.recursiveNcut, part.kwayNcut, part.kwayFrom, part.method));
    end
  end

  % Otherwise (solver 'eigs', method 'recursive' or 'kway', or after a
  % solve ncutPartition did not converge on): the best-first recursive
  % bipartition from the vectors kept, each segment's best split kept
  % until it is applied or found too weak, compiled (ncutPartition: each
  % segment solved on W in place, both halves of a split at once) where
  % the solver is ncutEigs and ncutPartition is built, else in m-code.
  if ~chosen && ~strcmp(options.method, 'kway')
    t = beginStage(options, 'recursive bipartition');
    front = y(:, 1:min(kept + 1, end));
    [labels, info.ncuts, info.recursiveNcut, used, partitioned] = compiledPartition(W, front, I, options, solver);
    route = ' (ncutPartition)';
    if ~partitioned
      [labels, info.ncuts, info.recursiveNcut, used] = mcodePartition(sparseWeights(W, options.threads), front, whole, I, options, solver);
      route = '';
    end
    products = products + used;
    info.ncut = info.recursiveNcut;
    info.times.splits = endStage(options, t, sprintf('%d segments, ncuts %s%s', ...
                                 max(labels), sprintf('%.3g ', info.ncuts), route));
  end

  % Then the k-way partition of the vectors and of an over-segmentation:
  % into maxSegments segments (method 'kway'), or into as many as the
  % recursive one made, kept where its k-way cut is lower ('auto', as
  % ncutPartition chooses).
  segments = max(labels);
  if strcmp(options.method, 'kway')
    segments = options.maxSegments;
  end
  if ~chosen && kwayRuns && segmenting && segments >= 2
    t = beginStage(options, sprintf('k-way start (1/%d scale)', f));
    [over, used] = overSegmentation(W, y, reduced, f, M, N, segments, options, relativeSigma, solver);
    products = products + used;
    info.times.overSegmentation = endStage(options, t, sprintf('%d segments', max(over)));
    t = beginStage(options, 'k-way partition');
    opts = struct('method', 'kway', 'maxSegments', segments, 'maxNcut', inf, 'minSize', options.minSize);
    if ~isempty(over)
      opts.labels = over;
    end
    if strcmp(options.method, 'kway')
      opts.maxNcut = options.maxNcut;
    end
    [kwayLabels, part] = partitionCall(W, y(:, 2:end), opts, options); % solves nothing: always converges
    info.kwayNcut = part.ncut;
    info.kwayFrom = part.kwayFrom;
    if strcmp(options.method, 'kway') || (part.segments == segments && part.ncut < info.recursiveNcut)
      labels = kwayLabels;
      info.ncuts = zeros(0, 1);
      info.method = 'kway';
      info.ncut = part.ncut;
    end
    info.times.kway = endStage(options, t, sprintf('%d segments from the %s, ncut %.4g, %s kept', ...
                               part.segments, part.kwayFrom, part.ncut, info.method));
  elseif ~chosen && strcmp(options.method, 'kway')
    info.method = 'kway';
    info.ncut = 0; % one segment
  end
  info.products = products;
  info.solver = whole.solver; % eigs where ncutEigs gave up on the whole image
  info.options = options;
  info.eigenvectors = reshape(y(:, 2:min(kept + 1, end)), M, N, []);
  varargout = {reshape(labels, M, N), info};
end

% The hierarchy of the image's regions (method 'hierarchy'): its boundary
% map, the watershed regions of the map merged along their weakest common
% boundary (contourHierarchy), cut at options.height, then into at most
% options.maxSegments segments. Returns {labels, info}.
function out = hierarchySegmentation(I, colour, options, solver)
  [M, N] = size(I);
  info = struct();
  info.times = struct('boundaries', 0, 'spectral', 0, 'hierarchy', 0, 'cut', 0);

  t = beginStage(options, 'boundaries (boundaryStrength)');
  cues = struct('radii', hierarchyRadii(M, N));
  if ~isempty(options.threads)
    cues.threads = options.threads;
  end
  if isempty(colour)
    Pb = boundaryStrength(unitRange(I), cues);
  else
    Pb = boundaryStrength(colour, cues);
  end
  info.times.boundaries = endStage(options, t, sprintf('radii %s', sprintf('%.3g ', cues.radii)));

  % The spectral boundaries: where the leading eigenvectors of the image's
  % intervening-contour graph change (a cue of the whole image's layout).
  E = Pb;
  info.eigenvectors = zeros(M, N, 0);
  info.eigenvalues = zeros(0, 1);
  info.products = 0;
  info.solver = '';
  if options.spectralWeight > 0 && max(Pb(:)) > 0
    t = beginStage(options, ['spectral boundaries (' solver ')']);
    [S, y, lambda, solved, f] = spectralBoundaries(Pb, options, solver);
    E = Pb + options.spectralWeight * S;
    kept = min(options.eigenvectors, size(y, 2) - 1);
    info.eigenvectors = reshape(y(:, 2:kept + 1), ceil(M / f), ceil(N / f), kept); % at 1/f scale
    info.eigenvalues = lambda(2:kept + 1);
    info.products = solved.products;
    info.solver = solved.solver;
    info.times.spectral = endStage(options, t, sprintf('1/%d scale, %d products, lambda %s', f, solved.products, ...
                                   sprintf('%.4g ', lambda(2:end))));
  end

  t = beginStage(options, 'hierarchy (contourHierarchy)');
  if isempty(options.appearanceWeight)
    options.appearanceWeight = defaultAppearanceWeight();
  end
  merging = struct('areaScale', options.minSize);
  if options.appearanceWeight > 0
    merging.appearance = appearanceBins(I, colour, hierarchyBins(), options.texture);
    merging.appearanceBins = hierarchyBins();
    merging.appearanceWeight = options.appearanceWeight;
  end
  [regions, merges] = contourHierarchy(E, merging);
  info.hierarchy = struct('regions', regions, 'merges', merges);
  info.times.hierarchy = endStage(options, t, sprintf('%d regions', size(merges, 1) + 1));

  if isempty(options.height)
    options.height = defaultHeight(isempty(colour));
  end
  t = beginStage(options, 'cut (cutHierarchy)');
  labels = cutHierarchy(regions, merges, 'height', options.height);
  if max(labels(:)) > options.maxSegments
    labels = cutHierarchy(regions, merges, 'segments', options.maxSegments);
  end
  info.times.cut = endStage(options, t, sprintf('%d segments', max(labels(:))));
  info.method = 'hierarchy';
  info.ncuts = zeros(0, 1);
  info.ncut = NaN;
  info.recursiveNcut = NaN;
  info.kwayNcut = NaN;
  info.kwayFrom = '';
  info.options = options;
  out = {labels, info};
end

% The half-discs' radii of the hierarchy's boundary map for an M-by-N
% image: 2, 4, 8, 16 and 32 pixels at BSDS's 481 pixels on the longer
% side, in proportion elsewhere, up to 100 and each at least 2, 3, 3, 3,
% 3: halves of fewer pixels hold too few to tell noise from an edge (a
% 20x30 image of two noisy halves gave 46 segments at radii 1 to 2, 3 at
% these floors). On 30 BSDS validation images (areaScale 1% of the pixels)
% these radii gave covering ODS / OIS 0.537 / 0.573, radii 3 to 24 0.534 /
% 0.569, 3 to 12 0.514 / 0.557, 6 to 48 0.514 / 0.558.
function radii = hierarchyRadii(M, N)
  base = [2 4 8 16 32];
  radii = min(100, max(base * max(M, N) / 481, min(base, 3)));
end

% The height the hierarchy is cut at by default: the best single height on
% the 100 BSDS validation images with the appearance and texture terms (see
% the README), in colour (0.675 of 0.5 to 0.875 in steps of 0.025) and made
% grey (0.925 of 0.8 to 1.1). A grey image's map is of L* alone, whose
% histograms differ more than the weighted L*, a*, b* of a colour one.
function h = defaultHeight(grey)
  h = 0.675;
  if grey
    h = 0.925;
  end
end

% The appearance term's weight by default: the best on the BSDS
% validation images with the texture features (see the README): in colour
% 1 of 0.75 to 1.25 (all 100; 0.5 of 0.25 to 1 without texture), made grey
% 1 of 0, 0.5, 1 and 1.5 (the first 40).
function w = defaultAppearanceWeight()
  w = 1;
end

% The bins of each channel's histogram in the appearance term (12 of 5, 8,
% 10, 12, 16 and 24 on the BSDS validation images, see the README).
function b = hierarchyBins()
  b = 12;
end

% The bin numbers 1 .. bins of each pixel's features, M-by-N-by-c: for a
% colour image its L*, a*, b* (L* over [0, 100], a* and b* over [-50, 50],
% the end bins taking what lies beyond) and, with texture, the local
% standard deviations of L*, a*, b* over the windows of textureWindows
% (over [0, 15], the top bin taking what lies above); for a grey image
% (colour empty), its levels mapped to [0, 1] and, with texture, their
% local standard deviations (over [0, 0.15]).
function B = appearanceBins(I, colour, bins, texture)
  if isempty(colour)
    V = unitRange(I);
    low = 0;
    high = 1;
    spread = 0.15;
  else
    V = labOf(colour);
    low = reshape([0 -50 -50], 1, 1, 3);
    high = reshape([100 50 50], 1, 1, 3);
    spread = 15;
  end
  [M, N, c] = size(V);
  windows = [];
  if texture
    windows = textureWindows(M, N);
  end
  % Single: small integers exactly, half the memory of doubles; every plane
  % allocated at once rather than grown one by one.
  B = zeros(M, N, c * (1 + numel(windows)), 'single');
  B(:, :, 1:c) = min(bins, max(1, 1 + floor((V - low) ./ (high - low) * bins)));
  for s = 1:numel(windows)
    for k = 1:c
      B(:, :, s * c + k) = min(bins, 1 + floor(localDeviation(V(:, :, k), windows(s)) / spread * bins));
    end
  end
end

% The windows (odd sides, in pixels) of the texture features: 3 and 9 at
% 481 pixels on the longer side, in proportion elsewhere, at least 3. On
% the 100 BSDS validation images (weight 1, the best height of 0.5 to 0.875)
% 3 and 9 gave covering 0.5891, none 0.5699 (weight 0.5). A first trial
% with zero-padded borders: 3 and 9 0.5872, 5 alone 0.5822, 3, 9 and 17
% 0.5808 (weight 1.25); over [0, 15] Delta E units, against [0, 10] and
% [0, 20] 0.5853, [0, 25] 0.5795 (window 5); of L* alone 0.5778 (window 5,
% weight 0.75), against 0.5814 of all three.
function w = textureWindows(M, N)
  w = max(3, 2 * round([1 4] * max(M, N) / 481) + 1);
end

% The standard deviation of V (M-by-N) over the w-by-w window about each
% pixel (w odd), the image extended by mirror reflection (... 1 0 | 0 1
% ...) as boundaryStrength extends it, so that a border is no texture:
% sqrt(mean(V.^2) - mean(V)^2) over the window, by box sums (cumulative
% sums, O(M N) whatever w).
function D = localDeviation(V, w)
  [M, N] = size(V);
  h = (w - 1) / 2;
  rows = mirrorIndex(-h + 1:M + h, M);
  cols = mirrorIndex(-h + 1:N + h, N);
  P = V(rows, cols);
  mu = boxMean(P, w, M, N);
  D = sqrt(max(0, boxMean(P .^ 2, w, M, N) - mu .^ 2));
end

% Indices 1 .. n of positions i (any integers) reflected at both ends,
% the end pixel repeated (... 2 1 | 1 2 ... n | n n-1 ...).
function k = mirrorIndex(i, n)
  period = 2 * n;
  k = mod(i - 1, period);
  k(k >= n) = period - 1 - k(k >= n);
  k = k + 1;
end

% The means of the w-by-w windows of P ((M + w - 1)-by-(N + w - 1)), M-by-N.
function S = boxMean(P, w, M, N)
  C = cumsum([zeros(1, size(P, 2)); P], 1);
  S = C(w + 1:w + M, :) - C(1:M, :);
  C = cumsum([zeros(M, 1), S], 2);
  S = (C(:, w + 1:w + N) - C(:, 1:N)) / w ^ 2;
end

% L*a*b* of an sRGB image (M-by-N-by-3, its values read as colourAffinity
% reads them: an integer class divided by its maximum, others as they
% are), as colour/colourAffinity.hpp converts it: the IEC 61966-2-1 curve
% (odd beyond 0), the sRGB primaries' matrix to XYZ, D65 white, CIE 15's f.
function Lab = labOf(colour)
  v = double(colour);
  if isinteger(colour)
    v = v / double(intmax(class(colour)));
  end
  s = min(abs(v), 1e50);
  linear = s / 12.92;
  above = s > 0.04045;
  linear(above) = ((s(above) + 0.055) / 1.055) .^ 2.4;
  linear = sign(v) .* linear;
  A = [0.41239079926595951 0.35758433938387796 0.18048078840183429;
       0.21263900587151036 0.71516867876775592 0.072192315360733714;
       0.019330818715591849 0.11919477979462599 0.95053215224966059];
  [M, N, ~] = size(v);
  XYZ = reshape(reshape(linear, [], 3) * A', M, N, 3) ./ reshape(sum(A, 2), 1, 1, 3);
  delta = 6 / 29;
  f = XYZ / (3 * delta^2) + 4 / 29;
  cube = XYZ > delta^3;
  f(cube) = nthroot(XYZ(cube), 3);
  Lab = cat(3, 116 * f(:, :, 2) - 16, 500 * (f(:, :, 1) - f(:, :, 2)), 200 * (f(:, :, 2) - f(:, :, 3)));
end

% The spectral boundaries' weight by default (see the README).
function w = defaultSpectralWeight()
  w = 0.5;
end

% |grad v| of an m-by-n array: central differences inside, one-sided at
% the ends, 0 across a dimension of one (gradient's rule, which for a
% single row or column would return a vector the other way round).
function g = gradientMagnitude(v)
  [m, n] = size(v);
  gx = zeros(m, n);
  gy = zeros(m, n);
  if n > 1
    gx(:, 2:n - 1) = (v(:, 3:n) - v(:, 1:n - 2)) / 2;
    gx(:, 1) = v(:, 2) - v(:, 1);
    gx(:, n) = v(:, n) - v(:, n - 1);
  end
  if m > 1
    gy(2:m - 1, :) = (v(3:m, :) - v(1:m - 2, :)) / 2;
    gy(1, :) = v(2, :) - v(1, :);
    gy(m, :) = v(m, :) - v(m - 1, :);
  end
  g = sqrt(gx .^ 2 + gy .^ 2);
end

% A grey image's values mapped to [0, 1] (all 0 for one grey level),
% without overflow for any finite values: J = (I / top - low) / width, top
% = max|I| (no division where it is 0), low and width the least value and
% the range of I / top.
function [J, top, width] = unitRange(I)
  top = max(abs(I(:)));
  if top > 0
    I = I / top; % in [-1, 1]
  end
  low = min(I(:));
  width = max(I(:)) - low;
  if width > 0
    J = (I - low) / width;
  else
    J = zeros(size(I));
  end
end

% The spectral boundaries of the boundary map Pb (M-by-N): the graph of the
% map's f-by-f block maxima (f the integer nearest its longer side over 240
% pixels) joins pixels within 3 by the intervening contours
% exp(-max Pb / contourSigma); with y_k its generalized eigenvectors and
% lambda_k their values (the 8 after the constant one),
%   S = sum over k of |grad y_k| / sqrt(lambda_k),
% interpolated to full size and scaled so that its 99th percentile is Pb's
% (Arbelaez et al.'s sPb, on a reduced image: 0.3 to 0.7 s a BSDS image,
% against 3.5 s at full size).
function [S, y, lambda, solved, f] = spectralBoundaries(Pb, options, solver)
  [M, N] = size(Pb);
  f = max(1, round(max(M, N) / 240));
  m = ceil(M / f);
  n = ceil(N / f);
  P = -inf(m * f, n * f);
  P(1:M, 1:N) = Pb;
  P = reshape(max(max(reshape(P, f, m, f, n), [], 1), [], 3), m, n);
  W = struct('boundary', P, 'radius', 3, 'contourSigma', options.contourSigma);
  if ~strcmp(solver, 'ncutEigs')
    W = sparseWeights(W, options.threads);
  end
  clear P;
  [y, lambda, solved] = ncutSolve(W, min(9, m * n), [], solver, options);
  % The gradients at the reduced size, their sum interpolated (linearly,
  % block centres to pixel centres): one interpolation instead of one per
  % vector.
  S = zeros(m, n);
  for k = 2:size(y, 2)
    % A zero lambda (a piece of the graph on its own) weighs as 1e-12.
    S = S + gradientMagnitude(reshape(y(:, k), m, n)) / sqrt(max(lambda(k), 1e-12));
  end
  rows = min(max(((1:M)' - 0.5) / f + 0.5, 1), m);
  cols = min(max(((1:N)' - 0.5) / f + 0.5, 1), n);
  if m > 1
    S = interp1((1:m)', S, rows);
  else
    S = repmat(S, M, 1);
  end
  if n > 1
    S = interp1((1:n)', S.', cols).';
  else
    S = repmat(S, 1, N);
  end
  top = sort(S(:));
  want = sort(Pb(:));
  q = max(1, round(0.99 * numel(top)));
  if top(q) > 0 && want(q) > 0
    S = S * (want(q) / top(q));
  elseif max(S(:)) > 0
    S = S * (max(Pb(:)) / max(S(:)));
  end
end

% The longer side, in pixels, of the image the k-way partition is first
% made on (see overSegmentation). On regionImage's grey image (radius 5)
% the recursive bipartition into 16 segments merged into 4 finds the
% low-contrast ellipse at 161x241, 256x256, 321x481 and 342x342 pixels
% (adjusted Rand index 0.98 to 0.999), and not at 512x512 or 1024x1024
% (0.41 to 0.51): the radius sees too little of the image for the
% ellipse's cut to show in the vectors.
function side = coarseSide()
  side = 256;
end

% Labels for the k-way partition to start from (n-by-1, 1, 2, ...; [] where
% a solve did not converge). At f = 1: the recursive bipartition of W into
% 4 times segments segments, maxNcut Inf (an over-segmentation the k-way
% partition merges). At f > 1: the k-way partition into segments segments
% of the image reduced by f (its means over f-by-f blocks, segmented with
% the same options and maxNcut Inf: itself at f = 1), each pixel taking
% its block's label. Merged at the reduced size, where the graph sees
% more of the image (on regionImage's 1024x1024 grey image, 16 segments
% merged at full size give an adjusted Rand index of 0.41, at 256x256
% 0.98). products: of the solves at full size.
function [labels, products] = overSegmentation(W, y, reduced, f, M, N, segments, options, relativeSigma, solver)
  products = 0;
  if f == 1
    opts = struct('method', 'recursive', 'maxSegments', 4 * segments, 'maxNcut', inf, 'minSize', options.minSize);
    [labels, part] = partitionCall(W, y(:, 2:end), opts, options);
    if ~isempty(part)
      products = part.products;
    end
    return;
  end
  opts = options;
  opts.maxSegments = segments;
  opts.maxNcut = inf;
  opts.minSize = max(1, round(options.minSize / f^2));
  opts.method = 'kway';
  opts.verbose = false;
  if ~isempty(relativeSigma)
    opts.intensitySigma = []; % its default: a tenth of the reduced image's range
  end
  small = segmentImage(reduced, opts);
  labels = small(ceil((1:M)' / f), ceil((1:N) / f));
  labels = labels(:);
end

% The means of X (M-by-N-by-c) over f-by-f blocks (edge blocks over the
% pixels they have).
function Y = blockMeans(X, f)
  [M, N, c] = size(X);
  R = sparse(ceil((1:M) / f), 1:M, 1);
  C = sparse(ceil((1:N) / f), 1:N, 1);
  counts = full(sum(R, 2)) * full(sum(C, 2))';
  Y = zeros(size(R, 1), size(C, 1), c);
  for channel = 1:c
    Y(:, :, channel) = full(R * double(X(:, :, channel)) * C') ./ counts;
  end
end

% A colour image's values as colourAffinity reads them: integer classes
% divided by their maximum, others as they are.
function X = sRGBValues(colour)
  if isinteger(colour)
    X = double(colour) / double(intmax(class(colour)));
  else
    X = double(colour);
  end
end

% The recursive bipartition by the compiled ncutPartition, when the solver
% is ncutEigs and ncutPartition is built: labels (n-by-1), the cut of each
% split, the k-way cut, the products of its solves, and partitioned true. partitioned is
% false (and mcodePartition does the work) where it is not built, or
% where a segment's solve did not converge (the m-code then turns to eigs).
function [labels, ncuts, ncut, products, partitioned] = compiledPartition(W, y, I, options, solver)
  labels = [];
  ncuts = [];
  ncut = 0;
  products = 0;
  partitioned = false;
  if ~strcmp(solver, 'ncutEigs') || exist('ncutPartition') ~= 3 %#ok<EXIST> a compiled function
    return;
  end
  n = size(y, 1);
  if ~(max(I(:)) > min(I(:))) || size(y, 2) < 2 % one grey level, or a single pixel: one segment
    labels = ones(n, 1);
    ncuts = zeros(0, 1);
    partitioned = true;
    return;
  end
  opts = struct('maxSegments', options.maxSegments, 'maxNcut', options.maxNcut, 'minSize', options.minSize);
  [labels, part] = partitionCall(W, y(:, 2:end), opts, options);
  if isempty(part)
    return;
  end
  ncuts = part.ncuts;
  ncut = part.ncut;
  products = part.products;
  partitioned = true;
end

% ncutPartition(W, start, opts) on segmentImage's threads; labels and part
% empty where a segment's solve did not converge (its other errors raised).
function [labels, part] = partitionCall(W, start, opts, options)
  if ~isempty(options.threads)
    opts.threads = options.threads;
  end
  try
    [labels, part] = ncutPartition(W, start, opts);
  catch err
    if ~strcmp(err.identifier, 'ncutPartition:notConverged')
      rethrow(err);
    end
    labels = [];
    part = [];
  end
end

% The options with their defaults; relativeSigma is 0.1 when intensitySigma
% took its default (0.1 of the range, whose value in units of I may round
% or underflow), else empty.
function [options, relativeSigma] = checkedOptions(options, I)
  if ~isstruct(options) || ~isscalar(options)
    error('segmentImage:option', '%s', 'segmentImage: options shall be a struct');
  end
  span = max(I(:)) - min(I(:));
  if ~(span > 0)
    span = 1;
  end
  sigma = 0.1 * span;
  if isinf(span) % a range above realmax: its tenth from I / max|I|, which cannot overflow
    top = max(abs(I(:)));
    sigma = 0.1 * (max(I(:)) / top - min(I(:)) / top) * top;
  end
  sigma = max(sigma, realmin * eps); % a range of a few subnormals: its tenth is 0
  defaults = struct('radius', 5, 'spatialSigma', [], 'intensitySigma', sigma, ...
                    'maxSegments', [], 'maxNcut', 0.15, 'minSize', max(4, ceil(0.01 * numel(I))), ...
                    'eigenvectors', 4, 'threads', [], 'solver', 'auto', 'verbose', false, 'colourSigma', 10, ...
                    'returnWeights', false, ...
                    'method', 'hierarchy', 'kwayVectors', [], 'contourSigma', 0.1, 'height', [], ...
                    'spectralWeight', defaultSpectralWeight(), 'appearanceWeight', [], 'texture', true);
  names = fieldnames(options);
  for k = 1:numel(names)
    if ~isfield(defaults, names{k})
      error('segmentImage:option', 'segmentImage: unknown option "%s"', names{k});
    end
  end
  relativeSigma = [];
  if ~isfield(options, 'intensitySigma') || isempty(options.intensitySigma)
    relativeSigma = 0.1;
  end
  segmentsAsked = isfield(options, 'maxSegments') && ~isempty(options.maxSegments);
  names = fieldnames(defaults);
  for k = 1:numel(names)
    if ~isfield(options, names{k}) || isempty(options.(names{k}))
      options.(names{k}) = defaults.(names{k});
    end
  end
  require(ischar(options.method) && any(strcmp(options.method, {'hierarchy', 'auto', 'recursive', 'kway'})), ...
          'method shall be ''hierarchy'', ''auto'', ''recursive'' or ''kway''');
  if ~segmentsAsked
    options.maxSegments = 4;
    if strcmp(options.method, 'hierarchy')
      options.maxSegments = inf;
    end
  end

  isNumber = @(x) (isnumeric(x) || islogical(x)) && isreal(x) && isscalar(x) && ~isnan(x);
  isCount = @(x) isNumber(x) && x >= 1 && x == fix(x) && isfinite(x);
  require(isNumber(options.radius) && options.radius >= 1 && isfinite(options.radius), ...
          'radius shall be a finite number of at least 1');
  if isempty(options.spatialSigma)
    options.spatialSigma = double(options.radius);
  end
  require(isNumber(options.spatialSigma) && options.spatialSigma > 0, 'spatialSigma shall be a positive number');
  require(isNumber(options.intensitySigma) && options.intensitySigma > 0, 'intensitySigma shall be a positive number');
  require(isNumber(options.colourSigma) && options.colourSigma > 0, 'colourSigma shall be a positive number');
  require(isNumber(options.contourSigma) && options.contourSigma > 0, 'contourSigma shall be a positive number');
  require(isCount(options.maxSegments) || (~segmentsAsked && isinf(options.maxSegments)), ...
          'maxSegments shall be a positive integer');
  require(isempty(options.height) || (isNumber(options.height) && isfinite(options.height)), ...
          'height shall be a finite number');
  require(isNumber(options.spectralWeight) && options.spectralWeight >= 0 && isfinite(options.spectralWeight), ...
          'spectralWeight shall be a non-negative finite number');
  require(isempty(options.appearanceWeight) || ...
          (isNumber(options.appearanceWeight) && options.appearanceWeight >= 0 && isfinite(options.appearanceWeight)), ...
          'appearanceWeight shall be a non-negative finite number');
  require(isNumber(options.maxNcut) && options.maxNcut >= 0, 'maxNcut shall be a non-negative number');
  require(isCount(options.minSize), 'minSize shall be a positive integer');
  require(isCount(options.eigenvectors), 'eigenvectors shall be a positive integer');
  if isempty(options.kwayVectors)
    options.kwayVectors = min(options.maxSegments + 3, 63); % the hierarchy uses none
  end
  % ncutPartition's k-way method uses no more (see help ncutPartition).
  require(isCount(options.kwayVectors) && options.kwayVectors <= 63, ...
          'kwayVectors shall be a positive integer of at most 63');
  require(isempty(options.threads) || isCount(options.threads), 'threads shall be a positive integer');
  require(ischar(options.solver) && any(strcmp(options.solver, {'auto', 'ncutEigs', 'eigs'})), ...
          'solver shall be ''auto'', ''ncutEigs'' or ''eigs''');
  if strcmp(options.method, 'kway') && exist('ncutPartition') ~= 3 %#ok<EXIST> a compiled function
    error('segmentImage:notBuilt', '%s', 'segmentImage: method ''kway'' needs ncutPartition (see buildTorvanel)');
  end
  require(isNumber(options.verbose), 'verbose shall be true or false');
  require(isNumber(options.returnWeights), 'returnWeights shall be true or false');
  require(isNumber(options.texture), 'texture shall be true or false');
  if strcmp(options.method, 'hierarchy') && ...
     (exist('contourHierarchy') ~= 3 || exist('boundaryStrength') ~= 3 || exist('contourAffinity') ~= 3) %#ok<EXIST> compiled functions
    error('segmentImage:notBuilt', '%s', 'segmentImage: method ''hierarchy'' needs contourHierarchy, boundaryStrength and contourAffinity (see buildTorvanel)');
  end
  for name = {'radius', 'spatialSigma', 'intensitySigma', 'colourSigma', 'contourSigma', 'maxSegments', 'maxNcut', 'minSize', 'eigenvectors', 'kwayVectors', 'height', 'spectralWeight', 'appearanceWeight'}
    options.(name{1}) = double(options.(name{1}));
  end
  options.verbose = logical(options.verbose);
  options.returnWeights = logical(options.returnWeights);
  options.texture = logical(options.texture);
end

% The half-discs' radii of boundaryStrength for an M-by-N image: 3, 6 and
% 12 pixels at BSDS's 481 pixels on the longer side, in proportion
% elsewhere, at least 1.
function radii = contourRadii(M, N)
  radii = max(1, min(100, [3 6 12] * max(M, N) / 481));
end

% The image and intensity sigma that torvanel weighs. I and sigma as they
% are where (I(p) - I(j))^2 and sigma^2 are finite and sigma^2 is above 0,
% so that their quotient is never Inf/Inf or 0/0 (NaN weights); else the
% same weights up to rounding from (I - min(I)) / range and sigma / range
% (relativeSigma itself when given), with I scaled by max|I| first so that
% nothing overflows. The mapped sigma is kept at 1e-150 at least: its
% square stays a normal double.
function [J, sigma] = affinityInputs(I, sigma, relativeSigma)
  top = max(abs(I(:)));
  if top <= 1e150 && (isinf(sigma) || (sigma >= 1e-150 && sigma <= 1e150))
    J = I;
    return;
  end
  [J, top, width] = unitRange(I);
  if top > 0
    sigma = sigma / top;
  end
  if width > 0
    sigma = sigma / width;
    if ~isempty(relativeSigma)
      sigma = relativeSigma;
    end
  end
  sigma = max(sigma, 1e-150);
end

function require(ok, message)
  if ~ok
    error('segmentImage:option', '%s', ['segmentImage: ' message]);
  end
end

% The solver asked for, or for 'auto' ncutEigs when it is on the path.
function solver = solverToUse(asked)
  persistent told;
  solver = asked;
  built = exist('ncutEigs') == 3; %#ok<EXIST> a compiled function
  if strcmp(asked, 'ncutEigs') && ~built
    error('segmentImage:notBuilt', '%s', 'segmentImage: solver ''ncutEigs'' is not built (see buildTorvanel)');
  end
  if strcmp(asked, 'auto')
    if built
      solver = 'ncutEigs';
    else
      solver = 'eigs';
      if isempty(told)
        told = true;
        fprintf('segmentImage: ncutEigs is not built; using eigs, which is much slower\n');
      end
    end
  end
end

function t = beginStage(options, name)
  if options.verbose
    fprintf('  %-30s', name);
    if exist('OCTAVE_VERSION', 'builtin')
      fflush(stdout);
    end
  end
  t = tic;
end

function seconds = endStage(options, t, detail)
  seconds = toc(t);
  if options.verbose
    fprintf(' %8.3f s  (%s)\n', seconds, detail);
  end
end
