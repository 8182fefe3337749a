%SEGMENTDEMO  Normalized-cut segmentation of an image, written as PNG pictures.
%   segmentDemo() segments the image that ships with Octave
%   (octave-sombrero.png in IMAGE_PATH; in MATLAB, peppers.png) and writes
%   its pictures to the folder torvanel-demo in tempdir.
%   segmentDemo(imageFile, outputDir, options) segments imageFile (any file
%   imread reads; '' for the default) into outputDir ('' for the default),
%   with the options of segmentImage plus
%     maxSide   160  the image is shrunk by block averages until neither
%                    side is longer than this
%   and maxSegments 7 unless given.
%   files = segmentDemo(...) returns the names of the pictures written:
%     input.png         the grey image the segmentation ran on
%     segments.png      the segments in colour over it, boundaries in white
%     eigenvector1..k   the leading generalized eigenvectors as images
%   Each stage's time is printed.
%
%   Example:
%     segmentDemo('', fullfile(tempdir, 'sombrero'), struct('maxSegments', 3))
%
%   See also segmentImage, gridPattern, torvanel.
function files = segmentDemo(imageFile, outputDir, options)
  if nargin < 1 || isempty(imageFile)
    imageFile = defaultImage();
  end
  if nargin < 2 || isempty(outputDir)
    outputDir = fullfile(tempdir, 'torvanel-demo');
  end
  if nargin < 3
    options = struct();
  end
  if ~isfield(options, 'maxSegments')
    options.maxSegments = 7;
  end
  maxSide = 160;
  if isfield(options, 'maxSide')
    maxSide = options.maxSide;
    options = rmfield(options, 'maxSide');
  end

  fprintf('segmentDemo: image %s\n', imageFile);
  tic;
  [grey, factor] = shrink(toGrey(imread(imageFile)), maxSide);
  fprintf('  %-28s %7.3f s  (%d-by-%d, shrunk %d times)\n', 'read, grey, shrink', toc, ...
          size(grey, 1), size(grey, 2), factor);

  [labels, info] = segmentImage(grey, options);
  fprintf('  %-28s %7.3f s  (radius %g)\n', 'pattern (gridPattern)', info.times.pattern, info.options.radius);
  fprintf('  %-28s %7.3f s  (sigmas %g, %g)\n', 'affinity (torvanel)', info.times.affinity, ...
          info.options.spatialSigma, info.options.intensitySigma);
  fprintf('  %-28s %7.3f s  (lambda %s)\n', 'eigenvectors (eigs)', info.times.eigenvectors, ...
          sprintf('%.3g ', info.eigenvalues));
  fprintf('  %-28s %7.3f s  (%d segments, ncuts %s)\n', 'recursive bipartition', info.times.splits, ...
          max(labels(:)), sprintf('%.3g ', info.ncuts));

  tic;
  if ~exist(outputDir, 'dir')
    mkdir(outputDir);
  end
  % Pictures are enlarged back by the shrink factor, so that they can be seen.
  zoom = @(x) repelem(x, factor, factor, 1);
  files = {fullfile(outputDir, 'input.png'), fullfile(outputDir, 'segments.png')};
  imwrite(zoom(grey), files{1});
  imwrite(zoom(overlay(grey, labels)), files{2});
  for k = 1:size(info.eigenvectors, 3)
    files{end + 1} = fullfile(outputDir, sprintf('eigenvector%d.png', k)); %#ok<AGROW>
    imwrite(zoom(colourise(info.eigenvectors(:, :, k))), files{end});
  end
  fprintf('  %-28s %7.3f s\n', 'pictures (imwrite)', toc);
  fprintf('segmentDemo: pictures written to %s:\n', outputDir);
  fprintf('  %s\n', files{:});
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

% Grey values in [0, 1] of an image as imread returns it.
function grey = toGrey(raw)
  if isinteger(raw)
    grey = double(raw) / double(intmax(class(raw)));
  else
    grey = double(raw);
  end
  if size(grey, 3) >= 3
    grey = 0.2989 * grey(:, :, 1) + 0.5870 * grey(:, :, 2) + 0.1140 * grey(:, :, 3);
  else
    grey = grey(:, :, 1);
  end
end

% Block averages of factor-by-factor pixels, the smallest factor with no
% side longer than maxSide; rows and columns that fill no block are dropped.
function [small, factor] = shrink(grey, maxSide)
  factor = max(1, ceil(max(size(grey)) / maxSide));
  M = floor(size(grey, 1) / factor);
  N = floor(size(grey, 2) / factor);
  blocks = reshape(grey(1:M * factor, 1:N * factor), factor, M, factor, N);
  small = reshape(sum(sum(blocks, 1), 3), M, N) / factor^2;
end

% The grey image under translucent segment colours, boundaries in white.
function rgb = overlay(grey, labels)
  palette = [0.90 0.25 0.20; 0.20 0.55 0.90; 0.30 0.80 0.35; 0.95 0.75 0.20;
             0.65 0.35 0.85; 0.20 0.80 0.80; 0.95 0.50 0.70; 0.55 0.55 0.55];
  colours = palette(mod(labels(:) - 1, size(palette, 1)) + 1, :);
  rgb = 0.45 * repmat(grey(:), 1, 3) + 0.55 * colours;
  edge = false(size(labels));
  edge(1:end - 1, :) = labels(1:end - 1, :) ~= labels(2:end, :);
  edge(:, 1:end - 1) = edge(:, 1:end - 1) | labels(:, 1:end - 1) ~= labels(:, 2:end);
  rgb(edge(:), :) = 1;
  rgb = reshape(rgb, [size(labels), 3]);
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
