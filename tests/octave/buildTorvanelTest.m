## buildTorvanel: the MEX module it builds from the source tree passes the
## gateway tests; the source tree stays clean. TORVANEL_SOURCE names the tree.
function buildTorvanelTest ()
endfunction

%!function files = builtFiles (source)
%!  files = [glob(fullfile (source, "kernel", "*.o")); glob(fullfile (source, "gateway", "*.o"));
%!           glob(fullfile (source, "matlab", "*.mex")); glob(fullfile (source, "matlab", "*.o"))];
%!endfunction

%!test # from the tree's matlab/ folder with the default source folder, then the gateway tests on it
%! source = getenv ("TORVANEL_SOURCE");
%! assert (exist (fullfile (source, "matlab", "buildTorvanel.m"), "file") == 2, "TORVANEL_SOURCE = %s", source);
%! before = builtFiles (source);
%! folder = tempname ();
%! unwind_protect
%!   tests = fullfile (source, "tests", "octave");
%!   script = sprintf (["addpath ('%s'); buildTorvanel ('%s'); rmpath ('%s'); " ...
%!                      "addpath ('%s'); runTestFile ('%s', '%s');"], ...
%!                     fullfile (source, "matlab"), folder, fullfile (source, "matlab"), ...
%!                     tests, fullfile (tests, "gatewayTest.m"), fullfile (folder, "torvanel.mex"));
%!   [status, out] = system (sprintf ('"%s" --norc --no-history --eval "%s" 2>&1', ...
%!                                    fullfile (OCTAVE_HOME (), "bin", "octave-cli"), script));
%!   assert (status == 0, "build and gateway tests failed:\n%s", out);
%!   assert (! isempty (strfind (out, "gatewayTest.m with " )), "no gateway test run:\n%s", out);
%!   assert (builtFiles (source), before);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   if (exist (folder, "dir")) rmdir (folder, "s"); endif
%! end_unwind_protect

%!error <no torvanel sources> buildTorvanel (tempname (), tempdir ())
