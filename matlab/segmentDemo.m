%SEGMENTDEMO  Segmentation of an image by segmentImage, written as PNG pictures.
%   segmentDemo() segments the image that ships with Octave
%   (octave-sombrero.png in IMAGE_PATH, 286-by-489; in MATLAB, peppers.png)
%   and writes its pictures to the folder torvanel-demo in tempdir.
%   segmentDemo(imageFile, outputDir, options) segments imageFile (any file
%   imread reads; '' for the default) into outputDir ('' for the default),
%   with the options of segmentImage plus
%     maxSide   1024 images with a longer side are shrunk by averaging
%                    factor-by-factor blocks, the least factor that brings
%                    both sides to at most maxSide (blocks at the right and
%                    bottom edges average the pixels they have): by default
%                    an image of up to 1024-by-1024 is segmented at full size
%   and verbose true unless given. segmentImage's defaults choose the
%   number of segments (its method 'hierarchy', cut at its height).
%
%   The image is read as values in [0, 1]: an indexed image through its
%   colour map, an integer image scaled by its class's range, logical and
%   floating-point values as they are. An RGB image (or indexed, through its
%   map) stays in colour and is segmented by colour (colourAffinity's CIE
%   L*a*b* Delta E, segmentImage's colourSigma, whose value the last line
%   prints); where colourAffinity is not built it is made grey (0.2989 R +
%   0.5870 G + 0.1140 B) and a line says so. Grey images stay grey. The
%   default image is segmented in colour too.
%
%   [files, labels, I, info] = segmentDemo(...) returns the names of the
%   pictures written, all at the size segmented:
%     input.png         the image the segmentation ran on (grey or RGB)
%     segments.png      the segments in colour over its grey level,
%                       boundaries in white
%     boundaries.png    the image itself with the segments' boundaries
%                       drawn over it (black, edged in white)
%     eigenvector1..k   the leading generalized eigenvectors as images
%                       (those of the hierarchy's spectral boundaries are
%                       solved at a reduced size and shown blown up to
%                       the image's, block by block)
%   and the labels, the image I (M-by-N or M-by-N-by-3) and the info of
%   segmentImage.
%   A line per stage (read, the stages of segmentImage, pictures) is
%   printed as it starts and completed with its time when it ends; read's
%   once the file is read, so that the reader's warnings come before it.
%
%   Example:
%     segmentDemo('', fullfile(tempdir, 'sombrero'), struct('maxSegments', 3))
%     segmentDemo('', '', struct('method', 'auto', 'maxSegments', 7))  % normalized cut
%
%   See also segmentImage, gridPattern, torvanel.
function [files, labels, I, info] = segmentDemo(imageFile, outputDir, options)
  byDefault = nargin < 1 || isempty(imageFile);
  if byDefault
    imageFile = defaultImage();
  end
  if nargin < 2 || isempty(outputDir)
    outputDir = fullfile(tempdir, 'torvanel-demo');
  end
  if nargin < 3
    options = struct();
  end
  if ~isName(imageFile)
    error('segmentDemo: imageFile shall be a file name');
  end
  if ~isName(outputDir)
    error('segmentDemo: outputDir shall be a folder name');
  end
  if ~isstruct(options) || ~isscalar(options)
    error('segmentDemo: options shall be a struct');
  end
  maxSide = 1024;
  if isfield(options, 'maxSide')
    if ~isempty(options.maxSide)
      maxSide = options.maxSide;
    end
    options = rmfield(options, 'maxSide');
  end
  if ~(isnumeric(maxSide) && isreal(maxSide) && isscalar(maxSide) && maxSide >= 1 ...
       && maxSide == fix(maxSide) && isfinite(maxSide))
    error('segmentDemo: maxSide shall be a positive integer');
  end
  if ~isfield(options, 'verbose')
    options.verbose = true;
  end

  fprintf('segmentDemo: %s\n', char(imageFile));
  % The file is read before its line starts: the reader's warnings (e.g.
  % libpng's about a PNG's chunks) would otherwise split the line.
  t = tic;
  [raw, map] = imread(imageFile);
  beginStage('read');
  keepColour = exist('colourAffinity') == 3; %#ok<EXIST> a compiled function
  [I, factor] = shrink(toImage(raw, map, keepColour), double(maxSide));
  if factor == 1
    how = 'segmented as it is';
  else
    how = sprintf('shrunk %d times to %d-by-%d', factor, size(I, 1), size(I, 2));
  end
  endStage(t, sprintf('%d-by-%d %s%s, %s', size(raw, 1), size(raw, 2), class(raw), ...
                      kindOf(raw, map), how));
  if ~keepColour && (~isempty(map) || size(raw, 3) >= 3)
    fprintf('segmentDemo: colourAffinity is not built; segmenting the grey image\n');
  end

  [labels, info] = segmentImage(I, options);

  t = beginStage('pictures');
  if ~exist(outputDir, 'dir') && ~mkdir(outputDir)
    error('segmentDemo: the output folder cannot be created');
  end
  files = {fullfile(outputDir, 'input.png'), fullfile(outputDir, 'segments.png'), ...
           fullfile(outputDir, 'boundaries.png')};
  imwrite(I, files{1});
  imwrite(overlay(greyOf(I), labels), files{2});
  imwrite(outlined(I, labels), files{3});
  for k = 1:size(info.eigenvectors, 3)
    files{end + 1} = fullfile(outputDir, sprintf('eigenvector%d.png', k)); %#ok<AGROW>
    imwrite(colourise(fullSize(info.eigenvectors(:, :, k), size(I, 1), size(I, 2))), files{end});
  end
  endStage(t, sprintf('%d PNGs, %d-by-%d', numel(files), size(I, 1), size(I, 2)));

  if size(I, 3) == 3
    weighed = sprintf(', by colour: colourSigma %g Delta E', info.options.colourSigma);
  else
    weighed = '';
  end
  if strcmp(info.method, 'hierarchy')
    how = sprintf('hierarchy of %d regions cut at height %g', size(info.hierarchy.merges, 1) + 1, ...
                  info.options.height);
  else
    how = sprintf('normalized cut %.4g', info.ncut);
  end
  fprintf('segmentDemo: %d segments, %s (%s, %d products%s); pictures in %s:\n', ...
          max(labels(:)), how, info.solver, info.products, weighed, outputDir);
  fprintf('  %s\n', files{:});
end

% An m-by-n picture blown up to M-by-N by repeating each value over its
% block (m and n are M and N over a whole factor f, rounded up). f is read
% off the longer side: the shorter can be a single block of any factor (a
% 1-by-2048 image at f = 9 is 1-by-228).
function X = fullSize(X, M, N)
  if N >= M
    f = ceil(N / size(X, 2));
  else
    f = ceil(M / size(X, 1));
  end
  X = X(min(ceil((1:M)' / f), end), min(ceil((1:N) / f), end));
end

function ok = isName(x)
  ok = (ischar(x) && (isrow(x) || isempty(x))) || (isa(x, 'string') && isscalar(x));
end

function file = defaultImage()
  if exist('IMAGE_PATH') %#ok<EXIST> Octave: the images it ships
    file = file_in_path(IMAGE_PATH, 'octave-sombrero.png');
  else
    file = which('peppers.png');
  end
  if isempty(file)
    error('segmentDemo: no default image found; pass an image file');
  end
end

% Progress lines in the format of segmentImage's verbose stages.
function t = beginStage(name)
  fprintf('  %-30s', name);
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  end
  t = tic;
end

function endStage(t, detail)
  fprintf(' %8.3f s  (%s)\n', toc(t), detail);
end

function kind = kindOf(raw, map)
  if ~isempty(map)
    kind = ' indexed';
  elseif size(raw, 3) >= 3
    kind = ' RGB';
  else
    kind = ' grey';
  end
end

% The image as imread returns it, as values in [0, 1] for an indexed or
% integer image: M-by-N-by-3 for RGB (an alpha channel dropped), made grey
% unless keepColour; M-by-N for grey (grey and alpha).
function I = toImage(raw, map, keepColour)
  if ~isempty(map)
    raw = ind2rgb(raw, map);
  elseif isinteger(raw)
    low = double(intmin(class(raw)));
    raw = (double(raw) - low) / (double(intmax(class(raw))) - low);
  else
    raw = double(raw);
  end
  if size(raw, 3) >= 3
    I = raw(:, :, 1:3);
    if ~keepColour
      I = greyOf(I);
    end
  else
    I = raw(:, :, 1);
  end
end

% The grey level of an RGB image, 0.2989 R + 0.5870 G + 0.1140 B; a grey
% image as it is.
function grey = greyOf(I)
  if size(I, 3) == 3
    grey = 0.2989 * I(:, :, 1) + 0.5870 * I(:, :, 2) + 0.1140 * I(:, :, 3);
  else
    grey = I;
  end
end

% Means of factor-by-factor blocks, factor the least that leaves no side
% longer than maxSide: small = (R * image * C') ./ (blocks' pixel counts)
% for each channel, R (ceil(M/factor)-by-M) and C (ceil(N/factor)-by-N)
% summing rows and columns by block. Edge blocks hold fewer pixels, so a
% side shorter than factor becomes one pixel, never none.
function [small, factor] = shrink(image, maxSide)
  [M, N, channels] = size(image);
  factor = max(1, ceil(max(M, N) / maxSide));
  if factor == 1
    small = image;
    return;
  end
  R = sparse(ceil((1:M) / factor), 1:M, 1);
  C = sparse(ceil((1:N) / factor), 1:N, 1);
  counts = full(sum(R, 2)) * full(sum(C, 2))';
  small = zeros(size(R, 1), size(C, 1), channels);
  for c = 1:channels
    small(:, :, c) = full(R * image(:, :, c) * C') ./ counts;
  end
end

% The grey image under translucent segment colours, boundaries in white.
function rgb = overlay(grey, labels)
  palette = [0.90 0.25 0.20; 0.20 0.55 0.90; 0.30 0.80 0.35; 0.95 0.75 0.20;
             0.65 0.35 0.85; 0.20 0.80 0.80; 0.95 0.50 0.70; 0.55 0.55 0.55];
  colours = palette(mod(labels(:) - 1, size(palette, 1)) + 1, :);
  rgb = 0.45 * repmat(min(max(grey(:), 0), 1), 1, 3) + 0.55 * colours;
  edge = boundaryOf(labels);
  rgb(edge(:), :) = 1;
  rgb = reshape(rgb, [size(labels), 3]);
end

% The image (grey or RGB) with the segments' boundaries drawn over it: the
% pixels on a boundary (those with a right or lower neighbour in another
% segment) black, the pixels next to them lightened halfway to white, so
% that the line shows on dark and light regions alike.
function rgb = outlined(I, labels)
  rgb = reshape(repmat(min(max(I, 0), 1), [1, 1, 4 - size(I, 3)]), [], 3);
  edge = boundaryOf(labels);
  near = edge;
  near(2:end, :) = near(2:end, :) | edge(1:end - 1, :);
  near(1:end - 1, :) = near(1:end - 1, :) | edge(2:end, :);
  near(:, 2:end) = near(:, 2:end) | edge(:, 1:end - 1);
  near(:, 1:end - 1) = near(:, 1:end - 1) | edge(:, 2:end);
  rgb(near(:) & ~edge(:), :) = 0.5 + 0.5 * rgb(near(:) & ~edge(:), :);
  rgb(edge(:), :) = 0;
  rgb = reshape(rgb, [size(labels), 3]);
end

% The pixels with a right or lower neighbour in another segment.
function edge = boundaryOf(labels)
  edge = false(size(labels));
  edge(1:end - 1, :) = labels(1:end - 1, :) ~= labels(2:end, :);
  edge(:, 1:end - 1) = edge(:, 1:end - 1) | labels(:, 1:end - 1) ~= labels(:, 2:end);
end

% An eigenvector image in the jet colours, scaled to its own range.
function rgb = colourise(values)
  span = max(values(:)) - min(values(:));
  if ~(span > 0)
    span = 1;
  end
  map = jet(256);
  index = 1 + round(255 * (values - min(values(:))) / span);
  rgb = reshape(map(index(:), :), [size(values), 3]);
end
