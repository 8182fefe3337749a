## -*- texinfo -*-
## @deftypefn {} {@var{labels} =} hierarchyCut (@var{I}, @var{setting})
## A segmenter for @code{bsdsBench} that scores one hierarchy at many
## heights: @code{segmentImage (I, base)} once per image, base being
## @var{setting} without its @code{height} field, then
## @code{cutHierarchy (info.hierarchy, "height", setting.height)} for every
## height asked of that image, capped at @code{setting.maxSegments} as
## segmentImage caps them. The labels are those of
## @code{segmentImage (I, setting)}, so a sweep of heights, as the benchmark of a hierarchical
## segmenter scores its ultrametric contour map at every threshold, costs
## one segmentation per image.
##
## The hierarchy of the last image and base seen is kept in this process
## (bsdsBench's workers run an image's settings one after another). The
## first call of an image takes the segmentation's time, the others the
## cut's: bsdsBench's time for the sweep is the one to read.
##
## @example
## bsdsBench ("/path/to/BSDS500/val", [], @@hierarchyCut, ...
##            struct ("height", num2cell (0.3:0.025:1), "threads", 3), struct ("workers", 5))
## @end example
## @end deftypefn
function labels = hierarchyCut (I, setting)
  persistent key hierarchy
  if (! isstruct (setting) || ! isscalar (setting) || ! isfield (setting, "height"))
    error ("hierarchyCut: SETTING shall be a struct with a height field");
  endif
  base = rmfield (setting, "height");
  ## The image by its size and two weighted sums of its values, with the
  ## base options: a worker runs one image's settings in a row, so this
  ## tells a new image or base from the last one.
  x = double (I(:));
  seen = {size(I), class(I), sum(x), sum(x .* (1:numel(x))'), base};
  if (! isequal (seen, key))
    [~, info] = segmentImage (I, base);
    if (! isfield (info, "hierarchy"))
      error ("hierarchyCut: the method of these options gives no hierarchy");
    endif
    hierarchy = info.hierarchy;
    key = seen;
  endif
  labels = cutHierarchy (hierarchy, "height", setting.height);
  if (isfield (base, "maxSegments") && max (labels(:)) > base.maxSegments)
    labels = cutHierarchy (hierarchy, "segments", base.maxSegments);
  endif
endfunction
