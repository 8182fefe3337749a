## buildTorvanel: the MEX module it builds from the source tree passes the
## gateway tests; the source tree stays clean; folders may hold spaces; a
## failed build shows the compiler's output. TORVANEL_SOURCE names the tree.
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
