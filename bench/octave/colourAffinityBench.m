## colourAffinityBench (side, radius, repeats)
## Times colourAffinity (its MEX build) against torvanel's MEX and
## Octave-native builds on the same disc pattern and image size: a random
## side-by-side-by-3 colour image and its grey level. Prints each best time,
## ns per entry and the ratios colour/grey.
##
## Run from the repository root after building:
##   octave-cli --norc --eval "addpath('bench/octave'); colourAffinityBench(1024, 5)"
## TORVANEL_MODULE_DIR names the folder of the builds (default build/module).
function colourAffinityBench (side = 1024, radius = 5, repeats = 3)
  folder = getenv ("TORVANEL_MODULE_DIR");
  if (isempty (folder))
    folder = fullfile (pwd, "build", "module");
  endif
  addpath (folder);
  rand ("seed", 42);
  C = rand (side, side, 3);
  G = 0.2989 * C(:, :, 1) + 0.5870 * C(:, :, 2) + 0.1140 * C(:, :, 3);
  tic;
  [Ir, Jc] = gridPattern (side, side, radius);
  entries = double (Jc(end));
  printf ("image %dx%d, radius %d: %d entries (%.1f per column), pattern built in %.2f s\n",
          side, side, radius, entries, entries / side^2, toc);
  ss = radius / 2;

  tColour = inf; tOct = inf; tMex = inf;
  octModule = fullfile (folder, "torvanel.oct");
  mexModule = fullfile (folder, "torvanel.mex");
  for r = 1:repeats
    tic; W = colourAffinity (C, Ir, Jc, ss, 10); tColour = min (tColour, toc); clear W;
    tOct = min (tOct, timeTorvanel (octModule, G, Ir, Jc, ss));
    tMex = min (tMex, timeTorvanel (mexModule, G, Ir, Jc, ss));
  endfor
  ## The L*a*b* conversion alone: a pattern of the self-pairs only.
  n = side^2;
  tic; W = colourAffinity (C, uint32 (0:n-1), uint32 (0:n), ss, 10); tLab = toc; clear W;

  printf ("colourAffinity.mex %8.3f s  %7.2f ns/entry  (of which the L*a*b* pass and a diagonal result %.3f s)\n",
          tColour, 1e9 * tColour / entries, tLab);
  printf ("torvanel.mex       %8.3f s  %7.2f ns/entry\n", tMex, 1e9 * tMex / entries);
  printf ("torvanel.oct       %8.3f s  %7.2f ns/entry\n", tOct, 1e9 * tOct / entries);
  printf ("radius %d: colour.mex/torvanel.mex %.2f  colour.mex/torvanel.oct %.2f (best of %d)\n",
          radius, tColour / tMex, tColour / tOct, repeats);
endfunction

## The time of one torvanel call through the build in file (a copy in a
## folder of its own, so that the other build does not answer).
function t = timeTorvanel (file, G, Ir, Jc, ss)
  persistent folders;
  if (isempty (folders))
    folders = struct ();
  endif
  [~, ~, ext] = fileparts (file);
  key = ext(2:end);
  if (! isfield (folders, key))
    folders.(key) = tempname ();
    mkdir (folders.(key));
    copyfile (file, folders.(key));
  endif
  addpath (folders.(key));
  clear torvanel;
  if (! strcmp (which ("torvanel"), fullfile (folders.(key), ["torvanel" ext])))
    error ("colourAffinityBench: %s does not load (found %s)", file, which ("torvanel"));
  endif
  tic;
  W = torvanel (G, Ir, Jc, [], ss, 0.1, []);
  t = toc;
  clear W;
  rmpath (folders.(key));
  clear torvanel;
endfunction
