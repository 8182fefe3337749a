## buildTorvanel: the MEX module it builds from the source tree passes the
## gateway tests; the source tree stays clean; folders may hold spaces; a
## failed build shows the compiler's output; from the tree's matlab/ folder,
## whose help-only torvanel.m, ncutEigs.m and ncutPartition.m shadow modules
## built elsewhere, calls still reach those. TORVANEL_SOURCE names the tree.
function buildTorvanelTest ()
endfunction

%!function files = builtFiles (source)
%!  files = [glob(fullfile (source, "kernel", "*.o")); glob(fullfile (source, "gateway", "*.o"));
%!           glob(fullfile (source, "matlab", "*.mex")); glob(fullfile (source, "matlab", "*.o"))];
%!endfunction

## In a fresh octave-cli: the tree's buildTorvanel with the inputs in ARGS (a
## string of Octave code), then the gateway tests on the MEX module it wrote
## to folder OUT.
%!function buildAndTest (source, args, out)
%!  matlab = fullfile (source, "matlab");
%!  tests = fullfile (source, "tests", "octave");
%!  script = sprintf (["addpath ('%s'); buildTorvanel (%s); rmpath ('%s'); " ...
%!                     "addpath ('%s'); runTestFile ('%s', '%s');"], matlab, args, matlab, ...
%!                    tests, fullfile (tests, "gatewayTest.m"), fullfile (out, "torvanel.mex"));
%!  [status, output] = system (sprintf ('"%s" --norc --no-history --eval "%s" 2>&1', ...
%!                                      fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script));
%!  assert (status == 0, "buildTorvanel (%s) and gateway tests failed:\n%s", args, output);
%!  assert (! isempty (strfind (output, "gatewayTest.m with " )), "no gateway test run:\n%s", output);
%!endfunction

## Copies the sources buildTorvanel needs (kernel/ and gateway/) to folder TO.
%!function copySources (source, to)
%!  mkdir (to);
%!  for d = {"kernel", "gateway"}
%!    [ok, msg] = copyfile (fullfile (source, d{1}), fullfile (to, d{1}));
%!    assert (ok, "copying %s: %s", d{1}, msg);
%!  endfor
%!endfunction

%!function removeFolder (folder)
%!  confirm_recursive_rmdir (false, "local");
%!  if (exist (folder, "dir")) rmdir (folder, "s"); endif
%!endfunction

%!shared source
%! source = getenv ("TORVANEL_SOURCE");
%! assert (exist (fullfile (source, "matlab", "buildTorvanel.m"), "file") == 2, "TORVANEL_SOURCE = %s", source);

%!test # from the tree's matlab/ folder with the default source folder, then the gateway tests on it
%! before = builtFiles (source);
%! folder = tempname ();
%! unwind_protect
%!   buildAndTest (source, sprintf ("'%s'", folder), folder);
%!   assert (builtFiles (source), before);
%! unwind_protect_cleanup
%!   removeFolder (folder);
%! end_unwind_protect

%!test # built elsewhere from the tree's matlab/ folder: the help-only files there reach the modules, warning once
%! folder = tempname ();
%! unwind_protect
%!   mkdir (folder);
%!   out = fullfile (folder, "modules");
%!   inputs = fullfile (folder, "inputs.mat");
%!   results = fullfile (folder, "results.mat");
%!   I = [zeros(20, 15), ones(20, 15)] + 0.05 * sin ((1:20)' * (1:30));
%!   [Ir, Jc] = gridPattern (20, 30, 3);
%!   ss = 3; si = 0.1; k = 3;
%!   save ("-binary", inputs, "I", "Ir", "Jc", "ss", "si", "k");
%!   ## Each call twice (one warning each); the module's own errors come
%!   ## through; the folder is kept; without the build on the path, the
%!   ## help-only files' message.
%!   ## ncutPartition likewise, on the vectors ncutEigs gave, into two segments.
%!   script = sprintf (["cd ('%s'); [~, ~, ~, partitionFile] = buildTorvanel ('%s'); addpath ('%s'); load ('%s'); " ...
%!                      "W = torvanel (I, Ir, Jc, [], ss, si, []); W2 = torvanel (I, Ir, Jc, [], ss, si, []); " ...
%!                      "[Y, lambda] = ncutEigs (W, k); [Y2, lambda2] = ncutEigs (W, k); " ...
%!                      "[labels, part] = ncutPartition (W, Y(:, 2:end), struct ('maxSegments', 2)); " ...
%!                      "labels2 = ncutPartition (W, Y(:, 2:end), struct ('maxSegments', 2)); " ...
%!                      "try, torvanel (); catch e, own = e.message; end; " ...
%!                      "try, ncutEigs (W); catch e, ownNcut = e.message; end; " ...
%!                      "try, ncutPartition (W); catch e, ownPartition = e.message; end; here = pwd (); " ...
%!                      "rmpath ('%s'); try, torvanel (); catch e, missing = e.message; end; " ...
%!                      "try, ncutEigs (); catch e, missingNcut = e.message; end; " ...
%!                      "try, ncutPartition (); catch e, missingPartition = e.message; end; " ...
%!                      "save ('-binary', '%s', 'W', 'W2', 'Y', 'Y2', 'lambda', 'lambda2', 'own', 'ownNcut', " ...
%!                      "'here', 'missing', 'missingNcut', 'partitionFile', 'labels', 'labels2', 'part', " ...
%!                      "'ownPartition', 'missingPartition');"], ...
%!                     fullfile (source, "matlab"), out, out, inputs, out, results);
%!   [status, output] = system (sprintf ('"%s" --norc --no-history --eval "%s" 2>&1', ...
%!                                       fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script));
%!   assert (status == 0, "build and calls failed:\n%s", output);
%!   note = sprintf (["its help-only torvanel.m, ncutEigs.m, colourAffinity.m, ncutPartition.m, boundaryStrength.m, " ...
%!                    "contourAffinity.m and contourHierarchy.m shadow the modules in %s"], out);
%!   assert (! isempty (strfind (output, note)), "no shadowing note from buildTorvanel:\n%s", output);
%!   for name = {"torvanel", "ncutEigs", "ncutPartition"}
%!     warned = sprintf ("%s.m (help only) shadows the compiled module %s", name{1}, fullfile (out, [name{1} ".mex"]));
%!     assert (numel (strfind (output, warned)) == 1, "not one warning \"%s\" in:\n%s", warned, output);
%!   endfor
%!   r = load (results);
%!   n = numel (I);
%!   [rows, cols, w] = affinityReference (I, Ir, Jc, ss, si);
%!   assert (isequal (r.W, sparse (rows + 1, cols + 1, w, n, n)), "torvanel's weights differ from the reference");
%!   assert (isequal (r.W2, r.W), "a second torvanel call differs");
%!   d = full (sum (r.W, 2));
%!   expected = sort (eig (full (diag (d) - r.W), diag (d)));
%!   assert (max (abs (r.lambda - expected(1:k))) < 1e-9, "ncutEigs: lambda %s, expected %s", ...
%!           mat2str (r.lambda', 6), mat2str (expected(1:k)', 6));
%!   D = spdiags (d, 0, n, n);
%!   residual = norm ((D - r.W) * r.Y - D * r.Y * diag (r.lambda), 1) / norm (D * r.Y, 1);
%!   assert (residual < 1e-7 && norm (r.Y' * D * r.Y - eye (k), 1) < 1e-9, "ncutEigs: vectors off");
%!   assert (isequal (r.Y2, r.Y) && isequal (r.lambda2, r.lambda), "a second ncutEigs call differs");
%!   assert (r.own, "torvanel: Not enough input arguments");
%!   assert (r.ownNcut, "ncutEigs: Not enough input arguments");
%!   assert (r.here, fullfile (source, "matlab"));
%!   assert (r.missing, "torvanel: the compiled module is not on the path; build it first");
%!   assert (r.missingNcut, "ncutEigs: the compiled module is not on the path; build it first");
%!   ## ncutPartition: the file returned, the two halves of I as its two
%!   ## segments, the same labels again, its own and the help-only file's messages.
%!   assert (r.partitionFile, fullfile (out, "ncutPartition.mex"));
%!   halves = 1 + (repmat (1:30, 20, 1)(:) > 15);
%!   assert (isequal (r.labels, halves) || isequal (r.labels, 3 - halves), "ncutPartition: labels %s", mat2str (r.labels'));
%!   assert (r.part.segments == 2 && numel (r.part.ncuts) == 1, "ncutPartition: info %s", disp (r.part));
%!   assert (isequal (r.labels2, r.labels), "a second ncutPartition call differs");
%!   assert (r.ownPartition, "ncutPartition: Not enough input arguments");
%!   assert (r.missingPartition, "ncutPartition: the compiled module is not on the path; build it first");
%! unwind_protect_cleanup
%!   removeFolder (folder);
%! end_unwind_protect

%!test # a space in the source and in the output folder
%! root = tempname ();
%! unwind_protect
%!   sources = fullfile (root, "source tree");
%!   out = fullfile (root, "module dir");
%!   copySources (source, sources);
%!   buildAndTest (source, sprintf ("'%s', '%s'", out, sources), out);
%! unwind_protect_cleanup
%!   removeFolder (root);
%! end_unwind_protect

%!test # a failing compile raises an error that holds the compiler's output
%! root = tempname ();
%! unwind_protect
%!   copySources (source, root);
%!   gateway = fullfile (root, "gateway", "mexFunction.cpp");
%!   fid = fopen (gateway, "w"); fputs (fid, "notCxx at all\n"); fclose (fid);
%!   message = "";
%!   try
%!     buildTorvanel (fullfile (root, "out"), root);
%!   catch err
%!     message = err.message;
%!   end_try_catch
%!   assert (! isempty (strfind (message, ["compiling " gateway " failed"])), "message: %s", message);
%!   assert (! isempty (strfind (message, "notCxx")), "no compiler output in: %s", message);
%! unwind_protect_cleanup
%!   removeFolder (root);
%! end_unwind_protect

%!test # git ignores the modules buildTorvanel () writes into matlab/ (MEX extensions of Octave and MATLAB)
%! [status, top] = system (sprintf ("git -C '%s' rev-parse --show-toplevel 2>/dev/null", source));
%! if (status == 0 && strcmp (canonicalize_file_name (strtrim (top)), canonicalize_file_name (source)))
%!   for ext = {"mex", "mexa64", "mexmaci64", "mexmaca64", "mexw64"}
%!     file = ["matlab/torvanel." ext{1}];
%!     assert (system (sprintf ("git -C '%s' check-ignore -q '%s'", source, file)) == 0, "%s is not ignored", file);
%!   endfor
%! endif

%!error <no torvanel sources> buildTorvanel (tempname (), tempdir ())
