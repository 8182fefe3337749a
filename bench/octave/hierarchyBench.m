## -*- texinfo -*-
## @deftypefn {} {} hierarchyBench (@var{imageFile}, @var{repeats})
## Times segmentImage's default method ('hierarchy') stage by stage on one
## image: boundaryStrength, the spectral boundaries (ncutEigs at half
## size), contourHierarchy and the cut, on one thread, five and every core,
## the best of @var{repeats} runs (default 3) of each. @var{imageFile}
## defaults to Octave's sombrero in colour. Prints the seconds per stage,
## the whole call, the regions and the segments.
##
## From the repository root, after a build:
## @example
## octave-cli --norc --eval "addpath('build/module', 'bench/octave'); hierarchyBench()"
## @end example
## @end deftypefn
function hierarchyBench (imageFile = "", repeats = 3)
  if (isempty (imageFile))
    imageFile = file_in_path (IMAGE_PATH, "octave-sombrero.png");
  endif
  I = imread (imageFile);
  cores = nproc ();
  stages = {"boundaries", "spectral", "hierarchy", "cut"};
  printf ("hierarchyBench: %s, %d-by-%d-by-%d, best of %d\n", imageFile, rows (I), columns (I), size (I, 3), repeats);
  printf ("%8s %12s %12s %12s %12s %10s %9s %9s\n", "threads", stages{:}, "call", "regions", "segments");
  for threads = unique ([1, min(5, cores), cores])
    best = inf (1, numel (stages) + 1);
    for r = 1:repeats
      t = tic ();
      [labels, info] = segmentImage (I, struct ("threads", threads));
      call = toc (t);
      seconds = cellfun (@(s) info.times.(s), stages);
      best = min (best, [seconds, call]);
    endfor
    printf ("%8d %12.3f %12.3f %12.3f %12.3f %10.3f %9d %9d\n", threads, best, ...
            rows (info.hierarchy.merges) + 1, max (labels(:)));
  endfor
endfunction
