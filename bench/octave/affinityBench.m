## affinityBench (side, radius, repeats)
## Times torvanel's Octave-native build, its MEX build and the vectorised
## m-code a user would write without it (find the pattern's entries, weigh
## them with exp, build with sparse), on one image and one disc pattern, in
## one process. Prints each time, ns per entry and the ratios.
##
## Run from the repository root after building:
##   octave-cli --norc --eval "addpath('bench/octave'); affinityBench(1024, 5)"
## TORVANEL_OCT and TORVANEL_MEX name the two builds (default: build/module/torvanel.oct
## and build/mex/torvanel.mex). TORVANEL_OCT_BASE names another .oct build to
## compare with: the two are then called alternately, repeats rounds, and the
## ratio of their best times is printed.
function affinityBench (side = 1024, radius = 5, repeats = 3)
  octModule = envOr ("TORVANEL_OCT", fullfile (pwd, "build", "module", "torvanel.oct"));
  mexModule = envOr ("TORVANEL_MEX", fullfile (pwd, "build", "mex", "torvanel.mex"));
  baseModule = getenv ("TORVANEL_OCT_BASE");
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "..", "matlab"));  # gridPattern

  rand ("seed", 42);
  I = rand (side) * 255;
  tic;
  [Ir, Jc] = gridPattern (side, side, radius);
  printf ("image %dx%d, radius %d: %d entries (%.1f per column), pattern built in %.2f s\n",
          side, side, radius, numel (Ir), numel (Ir) / side^2, toc);
  ss = radius / 2;
  si = 20;
  entries = double (Jc(end));

  if (isempty (baseModule))
    tOct = timeModules ({octModule}, I, Ir, Jc, ss, si, repeats);
  else
    t = timeModules ({octModule, baseModule}, I, Ir, Jc, ss, si, repeats);
    tOct = t(1);
    tBase = t(2);
  endif
  tMex = timeModules ({mexModule}, I, Ir, Jc, ss, si, repeats);
  tM = inf;
  for r = 1:max (1, repeats - 1)
    tic;
    W = mcodeAffinity (I, Ir, Jc, ss, si);
    tM = min (tM, toc);
    clear W;
  endfor

  printf ("torvanel.oct  %8.3f s  %7.2f ns/entry\n", tOct, 1e9 * tOct / entries);
  if (! isempty (baseModule))
    printf ("base .oct     %8.3f s  %7.2f ns/entry  (%s)\n", tBase, 1e9 * tBase / entries, baseModule);
  endif
  printf ("torvanel.mex  %8.3f s  %7.2f ns/entry\n", tMex, 1e9 * tMex / entries);
  printf ("m-code        %8.3f s  %7.2f ns/entry\n", tM, 1e9 * tM / entries);
  printf ("radius %d: mex/oct %.2f  m-code/oct %.1f  m-code/mex %.1f\n",
          radius, tMex / tOct, tM / tOct, tM / tMex);
  if (! isempty (baseModule))
    printf ("oct/base %.3f (best of %d alternating calls each)\n", tOct / tBase, repeats);
  endif
endfunction

## The best time of each module, called in turn, repeats rounds.
function t = timeModules (modules, I, Ir, Jc, ss, si, repeats)
  t = inf (size (modules));
  for r = 1:repeats
    for m = 1:numel (modules)
      addpath (fileparts (modules{m}));
      clear torvanel;
      if (! strcmp (which ("torvanel"), modules{m}))
        error ("affinityBench: %s does not load (found %s)", modules{m}, which ("torvanel"));
      endif
      tic;
      W = torvanel (I, Ir, Jc, [], ss, si, []);
      t(m) = min (t(m), toc);
      clear W;
      rmpath (fileparts (modules{m}));
      clear torvanel;
    endfor
  endfor
endfunction

## What a user would write without the module.
function W = mcodeAffinity (I, Ir, Jc, ss, si)
  [M, N] = size (I);
  n = M * N;
  j = repelem ((1:n)', diff (double (Jc(:))));
  i = double (Ir(:)) + 1;
  [ri, ci] = ind2sub ([M N], i);
  [rj, cj] = ind2sub ([M N], j);
  d2 = (ri - rj) .^ 2 + (ci - cj) .^ 2;
  w = exp (-d2 / ss^2 - (I(i) - I(j)) .^ 2 / si^2);
  W = sparse (i, j, w, n, n);
endfunction

function v = envOr (name, default)
  v = getenv (name);
  if (isempty (v))
    v = default;
  endif
endfunction
