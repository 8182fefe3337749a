%CUTHIERARCHY  Labels of a region hierarchy cut at a number of segments or a height.
%   labels = cutHierarchy(regions, merges, 'segments', k)
%   labels = cutHierarchy(regions, merges, 'height', h)
%   labels = cutHierarchy(hierarchy, ...)
%
%   regions (M-by-N labels 1 .. R) and merges ((R-1)-by-3 rows [a b height]
%   in merge order, merge t making region R + t, heights non-decreasing)
%   are a merge tree as contourHierarchy returns it; hierarchy is a struct
%   with these two fields, as segmentImage's info.hierarchy. The cut applies
%   the first merges:
%     'segments', k   the first R - k merges: k segments (k from 1 to R;
%                     larger k gives the R regions)
%     'height', h     every merge of height below h: the segments whose
%                     common boundaries are all h or stronger
%   labels is M-by-N, 1 .. the number of segments, numbered in the order of
%   their first pixel (column-major). Cutting needs no new solve: the
%   labels at every k come from one tree.
%
%   Example:
%     E = zeros(20, 30); E(:, 15) = 1; E(10, 1:14) = 0.5;   % two walls
%     [regions, merges] = contourHierarchy(E);
%     labels = cutHierarchy(regions, merges, 'height', 0.75);   % 2 segments
%
%   See also contourHierarchy, segmentImage.
function labels = cutHierarchy(varargin)
  if nargin >= 1 && isstruct(varargin{1})
    if nargin ~= 3 || ~isscalar(varargin{1}) || ~all(isfield(varargin{1}, {'regions', 'merges'}))
      error('cutHierarchy: call as cutHierarchy(regions, merges, kind, value) or cutHierarchy(hierarchy, kind, value)');
    end
    args = [{varargin{1}.regions, varargin{1}.merges}, varargin(2:3)];
  elseif nargin == 4
    args = varargin;
  else
    error('cutHierarchy: call as cutHierarchy(regions, merges, kind, value) or cutHierarchy(hierarchy, kind, value)');
  end
  [regions, merges, kind, value] = args{:};
  if ~isnumeric(merges) || ~isreal(merges) || ndims(merges) ~= 2 || size(merges, 2) ~= 3 || ...
     ~all(isfinite(merges(:)))
    error('cutHierarchy: merges shall be a real (R-1)-by-3 array of finite values');
  end
  merges = double(merges);
  R = size(merges, 1) + 1;
  t = (1:R - 1)';
  if any(merges(:, 1) ~= round(merges(:, 1))) || any(merges(:, 2) ~= round(merges(:, 2))) || ...
     any(merges(:, 1) < 1) || any(merges(:, 2) < 1) || any(merges(:, 1) >= R + t) || ...
     any(merges(:, 2) >= R + t) || any(merges(:, 1) == merges(:, 2)) || ...
     numel(unique(merges(:, 1:2))) ~= 2 * (R - 1)
    error('cutHierarchy: merges shall join two existing regions each, each region merged once');
  end
  if ~(isnumeric(regions) || islogical(regions)) || ~isreal(regions) || ndims(regions) ~= 2 || ...
     any(regions(:) ~= round(regions(:))) || any(regions(:) < 1) || any(regions(:) > R)
    error('cutHierarchy: regions shall be an M-by-N array of labels 1 to R, R - 1 the rows of merges');
  end
  if ~ischar(kind) || ~any(strcmp(kind, {'segments', 'height'}))
    error('cutHierarchy: kind shall be ''segments'' or ''height''');
  end
  if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || isnan(value)
    error('cutHierarchy: value shall be a real number');
  end
  if strcmp(kind, 'segments')
    if value < 1 || value ~= round(value)
      error('cutHierarchy: segments shall be a positive integer');
    end
    applied = max(0, R - double(value));
  else
    applied = sum(merges(:, 3) < value); % heights are non-decreasing: a prefix
  end

  % Each region's segment: the top of the applied merges above it. Going
  % from the last applied merge down, a merged region's top is passed on to
  % its two parts.
  top = (1:2 * R - 1)';
  for t = applied:-1:1
    top(merges(t, 1:2)) = top(R + t);
  end
  segment = top(double(regions));
  [~, first, numbers] = unique(segment(:), 'first');
  [~, order] = sort(first);
  rank(order) = 1:numel(order);
  labels = reshape(rank(numbers), size(regions));
end
