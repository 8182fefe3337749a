## -*- texinfo -*-
## @deftypefn {} {@var{results} =} bsdsBench (@var{imageDir}, @var{truthDir}, @var{segmenter}, @var{settings}, @var{options})
## The region benchmark of the Berkeley Segmentation Dataset (Arbelaez,
## Maire, Fowlkes and Malik 2011, "Contour detection and hierarchical image
## segmentation", IEEE TPAMI 33(5), section 3.2): runs a segmenter over a
## sweep of settings on every image of a folder and scores the labels
## against the human segmentations by segmentation covering, the
## probabilistic Rand index (PRI) and the variation of information (VoI, in
## bits), each at the optimal dataset scale (ODS) and the optimal image
## scale (OIS).
##
## @var{imageDir} holds the images (*.jpg), @var{truthDir} a file
## @code{<id>.mat} per image @code{<id>.jpg}, holding the cell
## @code{groundTruth} of structs with a @code{Segmentation} label array of
## the image's size. With @var{truthDir} empty, @var{imageDir} is the folder
## of a split with @code{images/} and @code{groundTruth/} in it. Images
## without a segmentation file are left out (and counted).
##
## @var{segmenter} is called as @code{labels = segmenter (I, setting)}, I as
## imread gives it (a BSDS image: 481x321 or 321x481 uint8 RGB), for each
## entry of @var{settings} (a cell array or struct array). Defaults:
## @code{@@(I, s) segmentImage (I, s)} (colour, its defaults) and
## the hierarchy's heights 0.575, 0.625, 0.675, 0.725 and 0.775
## (segmentImage's default method; 0.675 its colour default), each with @code{threads}
## floor (nproc () / workers) (the thread count changes no label). For the
## normalized cut, pass e.g. @code{struct ("method", "auto", "maxSegments",
## @{4, 6, 8, 12, 16@})}.
##
## The measures, with several human segmentations of each image (as read
## here from the paper):
## @itemize
## @item covering: the covering of each human segmentation G by the
## machine segmentation S, C(S -> G) = 1/N sum over the regions R of G of
## |R| max_S' |R n S'| / |R u S'|, averaged over the image's human
## segmentations (the machine segmentation has to explain all of them);
## @item PRI: the Rand index with each pair's probability of being together
## estimated by the mean over the human segmentations, which is the mean of
## the Rand index against each;
## @item VoI: H(S) + H(G) - 2 I(S, G), averaged over the human segmentations.
## @end itemize
## An image's score at a setting is that mean over its humans. ODS is the
## best setting for the whole set, scored by the mean over the images at
## that one setting; OIS is the mean over the images of each image's score
## at its own best setting. Each measure chooses its own settings, the
## largest covering and PRI and the least VoI (see @code{bsdsSummary}). The
## paper's third covering column ("Best", single regions taken from any level
## of a hierarchy) has no counterpart for a flat segmenter and is not given.
##
## A call that fails (an error, labels of the wrong size, a crash of the
## worker process, or longer than @var{options}.timeLimit) is counted as
## failed, listed at the end, and the sweep goes on. ODS and OIS are taken
## over the images with a score at every setting, each setting's own line
## over its own successful calls.
##
## @var{options} (a struct, every field optional):
## @table @code
## @item workers
## worker processes (octave-cli) running images at the same time, default 1;
## 0 runs every call in this process (no time limit, no crash isolation).
## @item timeLimit
## seconds one segmenter call may take before its process is killed, the
## call counted as failed and the image's remaining settings run in a new
## process; default 600.
## @item images
## a count (the first so many, by name) or a cell array of ids; default all.
## @item outputDir
## keeps each image's results there (@code{<id>.mat}); a later run with the
## same settings reuses them and runs only what is missing. By default a
## temporary folder, removed at the end.
## @item octave
## the octave-cli the workers run, default the one of this Octave.
## @end table
##
## Prints each image as it ends, then a line per setting (mean covering, PRI,
## VoI and segments over its successful calls, seconds per call, failures),
## the ODS and OIS table, the time per image (the segmenter's calls alone, the
## whole sweep, and the wall time of the run divided by the images), and the
## failures. @var{results} holds the ids, settings, their names, the
## images-by-settings arrays @code{covering}, @code{pri}, @code{voi},
## @code{seconds}, @code{segments}, @code{status} and @code{message}, and
## @code{ods}, @code{ois}, @code{best} ([covering, PRI, VoI]), @code{kept} and
## @code{wallSeconds}.
##
## From the repository root, after a build, on the BSDS500 validation split
## (5 processes of 3 threads on a 15-core machine):
## @example
## octave-cli --norc --eval "addpath('build/module', 'bench/octave'); bsdsBench('/path/to/BSDS500/val', [], [], [], struct('workers', 5))"
## @end example
## @end deftypefn
function results = bsdsBench (imageDir, truthDir = "", segmenter = [], settings = [], options = struct ())
  if (nargin < 1)
    print_usage ();
  endif
  if (isempty (options))
    options = struct ();
  endif
  options = withDefaults (options);
  if (isempty (truthDir))
    truthDir = fullfile (imageDir, "groundTruth");
    imageDir = fullfile (imageDir, "images");
  endif
  if (! isfolder (imageDir) || ! isfolder (truthDir))
    error ("bsdsBench: no folder %s or %s", imageDir, truthDir);
  endif
  if (isempty (segmenter))
    segmenter = @(I, setting) segmentImage (I, setting);
  endif
  if (! is_function_handle (segmenter))
    error ("bsdsBench: SEGMENTER shall be a function handle labels = segmenter (I, setting)");
  endif
  if (isempty (settings))
    threads = max (1, floor (nproc () / max (1, options.workers)));
    settings = struct ("height", {0.575, 0.625, 0.675, 0.725, 0.775}, "threads", threads);
  endif
  if (isstruct (settings))
    settings = num2cell (settings(:)');
  elseif (! iscell (settings))
    settings = num2cell (settings(:)');
  endif
  settings = settings(:)';
  names = settingNames (settings);

  [ids, imageFiles, truthFiles, missing] = listImages (imageDir, truthDir, options.images);
  if (isempty (ids))
    error ("bsdsBench: no image of %s has its segmentations in %s", imageDir, truthDir);
  endif
  keep = ! isempty (options.outputDir);
  work = options.outputDir;
  if (! keep)
    work = tempname ();
  endif
  if (! isfolder (work))
    mkdir (work);
  endif

  nI = numel (ids);
  nS = numel (settings);
  printf ("bsdsBench: %d images of %s (%d without segmentations left out), %d settings\n", ...
          nI, imageDir, missing, nS);
  printf ("Octave %s, %d cores available, %d worker processes, time limit %s per call\n", version (), nproc (), ...
          options.workers, merge (options.workers > 0, sprintf ("%g s", options.timeLimit), "none"));
  fflush (stdout);

  done = cell (nI, 1);       # struct arrays of bsdsRunImage, one per image
  wall = tic;
  if (options.workers == 0)
    for i = 1:nI
      task = struct ("imageFile", imageFiles{i}, "truthFile", truthFiles{i}, "segmenter", segmenter, ...
                     "settings", {settings}, "todo", 1:nS);
      done{i} = bsdsRunImage (task);
      printImage (i, nI, ids{i}, done{i});
    endfor
  else
    done = runWorkers (ids, imageFiles, truthFiles, segmenter, settings, options, work);
  endif
  wallSeconds = toc (wall);
  if (! keep)
    confirm_recursive_rmdir (false, "local");
    rmdir (work, "s");
  endif

  fields = {"covering", "pri", "voi", "seconds", "segments"};
  for f = fields
    results.(f{1}) = NaN (nI, nS);
  endfor
  results.status = repmat ({"missing"}, nI, nS);
  results.message = repmat ({""}, nI, nS);
  for i = 1:nI
    for r = done{i}(:)'
      for f = fields
        results.(f{1})(i, r.setting) = r.(f{1});
      endfor
      results.status{i, r.setting} = r.status;
      results.message{i, r.setting} = r.message;
    endfor
  endfor
  ok = strcmp (results.status, "ok");
  [ods, ois, best, kept] = bsdsSummary (results.covering, results.pri, results.voi);

  printf ("\n  %-28s %8s %8s %8s %9s %10s %7s\n", "setting", "covering", "PRI", "VoI", "segments", "s/call", "failed");
  for k = 1:nS
    o = ok(:, k);
    printf ("  %-28s %8.4f %8.4f %8.4f %9.2f %10.2f %7d\n", names{k}, meanOf (results.covering(o, k)), ...
            meanOf (results.pri(o, k)), meanOf (results.voi(o, k)), meanOf (results.segments(o, k)), ...
            meanOf (results.seconds(o, k)), sum (! o));
  endfor
  printf ("\n  over %d of %d images (those with every setting scored)\n", sum (kept), nI);
  printf ("  %-9s %8s %8s  %s\n", "", "ODS", "OIS", "ODS setting");
  labels = {"covering", "PRI", "VoI"};
  for m = 1:3
    printf ("  %-9s %8.4f %8.4f  %s\n", labels{m}, ods(m), ois(m), merge (best(m) > 0, names{max (best(m), 1)}, "-"));
  endfor
  sweep = sum (results.seconds(kept, :), 2);
  printf ("\n  time per image: %.2f s per call, %.2f s for the sweep of %d settings (segmenter only, %d images); ", ...
          meanOf (results.seconds(ok)), meanOf (sweep), nS, sum (kept));
  printf ("wall %.1f s for %d images, %.2f s per image with %d workers\n", wallSeconds, nI, wallSeconds / nI, options.workers);
  [fk, fi] = find (! ok');     # image by image
  printf ("  failed calls: %d of %d\n", numel (fi), nI * nS);
  for j = 1:numel (fi)
    printf ("    %-10s %-28s %-8s %s\n", ids{fi(j)}, names{fk(j)}, results.status{fi(j), fk(j)}, ...
            results.message{fi(j), fk(j)});
  endfor

  results.ids = ids;
  results.settings = settings;
  results.names = names;
  results.ods = ods;
  results.ois = ois;
  results.best = best;
  results.kept = kept;
  results.wallSeconds = wallSeconds;
  if (nargout == 0)
    clear results;
  endif
endfunction

## The mean of x's elements, NaN for none.
function m = meanOf (x)
  if (isempty (x))
    m = NaN;
  else
    m = mean (x(:));
  endif
endfunction

function options = withDefaults (options)
  defaults = struct ("workers", 1, "timeLimit", 600, "images", [], "outputDir", "", ...
                     "octave", fullfile (OCTAVE_HOME (), "bin", "octave-cli"));
  for f = fieldnames (options)'
    if (! isfield (defaults, f{1}))
      error ("bsdsBench: unknown option %s", f{1});
    endif
  endfor
  for f = fieldnames (defaults)'
    if (! isfield (options, f{1}) || isempty (options.(f{1})))
      options.(f{1}) = defaults.(f{1});
    endif
  endfor
  if (! (isscalar (options.workers) && options.workers >= 0 && options.workers == fix (options.workers)))
    error ("bsdsBench: workers shall be a count of processes (0 for this one)");
  endif
  if (! (isscalar (options.timeLimit) && options.timeLimit > 0))
    error ("bsdsBench: timeLimit shall be a positive number of seconds");
  endif
endfunction

function [ids, imageFiles, truthFiles, missing] = listImages (imageDir, truthDir, which)
  files = dir (fullfile (imageDir, "*.jpg"));
  names = sort ({files.name});
  ids = regexprep (names, '\.jpg$', "");
  has = cellfun (@(id) isfile (fullfile (truthDir, [id ".mat"])), ids);
  missing = sum (! has);
  ids = ids(has);
  if (iscell (which))
    unknown = setdiff (which, ids);
    if (! isempty (unknown))
      error ("bsdsBench: no image %s with its segmentations", unknown{1});
    endif
    ids = which(:)';
  elseif (! isempty (which))
    ids = ids(1:min (which, numel (ids)));
  endif
  imageFiles = cellfun (@(id) fullfile (imageDir, [id ".jpg"]), ids, "uniformoutput", false);
  truthFiles = cellfun (@(id) fullfile (truthDir, [id ".mat"]), ids, "uniformoutput", false);
endfunction

## Names for the table: for struct settings of the same fields, the fields
## whose values differ over the sweep (all of them where none does).
function names = settingNames (settings)
  names = cell (size (settings));
  if (all (cellfun (@isstruct, settings)) && numel (settings) > 0
      && all (cellfun (@(s) isequal (sort (fieldnames (s)), sort (fieldnames (settings{1}))), settings)))
    fields = fieldnames (settings{1});
    varies = cellfun (@(f) numel (settings) > 1 && ! all (cellfun (@(s) isequal (s.(f), settings{1}.(f)), settings)), fields);
    if (! any (varies))
      varies(:) = true;
    endif
    for k = 1:numel (settings)
      parts = cellfun (@(f) sprintf ("%s=%s", f, valueText (settings{k}.(f))), fields(varies), "uniformoutput", false);
      names{k} = strjoin (parts', " ");
    endfor
  else
    names = cellfun (@valueText, settings, "uniformoutput", false);
  endif
endfunction

function text = valueText (v)
  if (ischar (v))
    text = v;
  elseif ((isnumeric (v) || islogical (v)) && numel (v) <= 4)
    text = mat2str (v, 4);
  else
    text = sprintf ("<%s %s>", mat2str (size (v)), class (v));
  endif
endfunction

function printImage (i, n, id, done)
  ok = strcmp ({done.status}, "ok");
  printf ("  [%3d/%d] %-10s covering %s  %6.1f s  failed %d\n", i, n, id, ...
          sprintf ("%.3f ", [done.covering]), sum ([done(ok).seconds]), sum (! ok));
  fflush (stdout);
endfunction

## Runs the images in up to options.workers octave-cli processes, one image
## (its settings not yet done) per process. A process whose current call
## passes the time limit is killed; that call, or the one a crashed process
## was in, is recorded as failed and the image's remaining settings go to a
## new process.
function done = runWorkers (ids, imageFiles, truthFiles, segmenter, settings, options, work)
  nI = numel (ids);
  nS = numel (settings);
  done = cell (nI, 1);
  todo = cell (nI, 1);
  for i = 1:nI
    done{i} = reuse (fullfile (work, [ids{i} ".mat"]), settings);
    todo{i} = setdiff (1:nS, [done{i}.setting]);
  endfor
  queue = find (! cellfun (@isempty, todo))';
  for i = setdiff (1:nI, queue)
    printImage (i, nI, ids{i}, done{i});
  endfor
  finished = nI - numel (queue);
  running = struct ("pid", {}, "image", {}, "todo", {}, "launched", {});
  benchDir = fileparts (mfilename ("fullpath"));
  searchPath = path ();
  while (! isempty (queue) || ! isempty (running))
    while (numel (running) < options.workers && ! isempty (queue))
      i = queue(1);
      queue(1) = [];
      running(end + 1) = launch (i, ids{i}, imageFiles{i}, truthFiles{i}, segmenter, settings, todo{i}, ...
                                 searchPath, benchDir, options.octave, work); #ok<AGROW>
    endwhile
    pause (0.25);
    j = 1;
    while (j <= numel (running))
      r = running(j);
      [progress, since] = readProgress (fullfile (work, [ids{r.image} ".progress"]), r.launched);
      [pid, status] = waitpid (r.pid, WNOHANG ());
      killed = false;
      if (pid != r.pid && time () - since > options.timeLimit + 60 * (progress == 0))
        kill (r.pid, SIG ().KILL);
        [~, status] = waitpid (r.pid);
        killed = true;
        pid = r.pid;
      endif
      if (pid != r.pid)
        j++;
        continue;
      endif
      i = r.image;
      file = fullfile (work, [ids{i} ".mat"]);
      ran = reuse (file, settings, true);
      ran = ran(ismember ([ran.setting], r.todo));
      done{i} = [done{i}(:)', ran(:)'];          # 0-by-1 and 1-by-0 alike
      left = setdiff (r.todo, [ran.setting]);
      if (! isempty (left))
        if (killed)
          why = sprintf ("timeout: over %g s, process killed", options.timeLimit);
        else
          why = sprintf ("worker process ended (%s)%s", statusText (status), ...
                         lastLine (fullfile (work, [ids{i} ".log"])));
        endif
        stuck = progress;
        if (! ismember (stuck, left))
          stuck = left;                  # it ended before its first call: all of them
        endif
        for k = stuck(:)'
          done{i}(end + 1) = struct ("setting", k, "status", merge (killed, "timeout", "crash"), "message", why, ...
                                     "seconds", NaN, "segments", NaN, "covering", NaN, "pri", NaN, ...
                                     "voi", NaN, "each", []);
        endfor
        left = setdiff (left, stuck);
      endif
      [~, order] = sort ([done{i}.setting]);
      done{i} = done{i}(order);
      saveResults (file, done{i}, settings);
      running(j) = [];
      if (! isempty (left))
        todo{i} = left;
        queue = [i, queue]; #ok<AGROW> its remaining settings next
      else
        finished++;
        printImage (finished, nI, ids{i}, done{i});
      endif
    endwhile
  endwhile
endfunction

function r = launch (i, id, imageFile, truthFile, segmenter, settings, todo, searchPath, benchDir, octave, work)
  progressFile = fullfile (work, [id ".progress"]);
  task = struct ("imageFile", imageFile, "truthFile", truthFile, "segmenter", segmenter, ...
                 "settings", {settings}, "todo", todo, "progressFile", progressFile, ...
                 "resultFile", fullfile (work, [id ".part.mat"]));
  taskFile = fullfile (work, [id ".task.mat"]);
  save ("-binary", taskFile, "task", "searchPath");
  for f = {progressFile, task.resultFile}
    if (isfile (f{1}))
      delete (f{1});
    endif
  endfor
  code = sprintf ("addpath ('%s'); bsdsRunImage ('%s');", strrep (benchDir, "'", "''"), strrep (taskFile, "'", "''"));
  command = sprintf ("exec %s --norc --no-history --eval %s > %s 2>&1", shellQuoted (octave), shellQuoted (code), ...
                     shellQuoted (fullfile (work, [id ".log"])));
  pid = system (command, false, "async");
  r = struct ("pid", pid, "image", i, "todo", todo, "launched", time ());
endfunction

## The call a worker is in (0 before its first) and when it started.
function [k, since] = readProgress (file, launched)
  k = 0;
  since = launched;
  fid = fopen (file, "r");
  if (fid < 0)
    return;
  endif
  v = fscanf (fid, "%f", 2);
  fclose (fid);
  if (numel (v) == 2)
    k = v(1);
    since = v(2);
  endif
endfunction

## The calls saved for an image: its results file (with the same settings),
## or with part the worker's own file beside it.
function done = reuse (file, settings, part = false)
  done = struct ("setting", {}, "status", {}, "message", {}, "seconds", {}, "segments", {}, ...
                 "covering", {}, "pri", {}, "voi", {}, "each", {});
  if (part)
    file = regexprep (file, '\.mat$', ".part.mat");
    if (isfile (file))
      saved = load (file, "done");
      done = saved.done;
    endif
  elseif (isfile (file))
    saved = load (file, "done", "settings");
    if (isequal (saved.settings, settings))
      done = saved.done;
    endif
  endif
endfunction

function saveResults (file, done, settings)
  save ("-binary", file, "done", "settings");
endfunction

function text = statusText (status)
  if (WIFEXITED (status))
    text = sprintf ("exit status %d", WEXITSTATUS (status));
  elseif (WIFSIGNALED (status))
    text = sprintf ("signal %d", WTERMSIG (status));
  else
    text = sprintf ("status %d", status);
  endif
endfunction

function text = lastLine (file)
  text = "";
  if (isfile (file))
    lines = strsplit (strtrim (fileread (file)), "\n");
    lines = lines(! cellfun (@isempty, strtrim (lines)));
    if (! isempty (lines))
      text = [": " strtrim(lines{end})];
    endif
  endif
endfunction

function q = shellQuoted (s)
  q = ["'" strrep(s, "'", "'\\''") "'"];
endfunction
