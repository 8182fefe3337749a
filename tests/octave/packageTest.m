## The Octave package round trip: pkg install into a temporary prefix and
## package list (its dependencies checked), pkg load, pkg describe, every
## function its INDEX and help torvanel's "See also" name is there, and the
## package's torvanel.oct weighs a pattern, and its segmentImage runs its private
## m-code solve. TORVANEL_PACKAGE names the tarball.
function packageTest ()
endfunction

%!test
%! tarball = getenv ("TORVANEL_PACKAGE");
%! assert (exist (tarball, "file") == 2, "TORVANEL_PACKAGE = %s", tarball);
%! root = tempname ();
%! built = fileparts (which ("torvanel"));
%! [oldPrefix, oldArch] = pkg ("prefix");
%! oldLocal = pkg ("local_list");
%! oldGlobal = pkg ("global_list");
%! unwind_protect
%!   mkdir (root);
%!   rmpath (built); # only the package may answer now
%!   pkg ("prefix", fullfile (root, "share"), fullfile (root, "lib"));
%!   pkg ("local_list", fullfile (root, "localList"));
%!   pkg ("global_list", fullfile (root, "globalList"));
%!   pkg ("install", "-local", tarball);
%!   pkg ("load", "torvanel");
%!   [desc, flag] = pkg ("describe", "torvanel");
%!   assert ({desc{1}.name, flag{1}}, {"torvanel", "Loaded"});
%!   assert (cellfun (@(d) d.package, desc{1}.depends, "UniformOutput", false), {"octave"});
%!   text = evalc ('pkg ("describe", "torvanel")');
%!   assert (! isempty (strfind (text, "Package name:")), "pkg describe printed:\n%s", text);
%!   listed = [cellfun(@(c) c.functions, desc{1}.provides, "UniformOutput", false){:}];
%!   seeAlso = regexp (evalc ("help torvanel"), 'See also ([^.]*)\.', "tokens", "once");
%!   assert (! isempty (seeAlso), "no See also in help torvanel");
%!   named = [listed, strtrim(strsplit(seeAlso{1}, ","))];
%!   for k = 1:numel (named)
%!     assert (strncmp (which (named{k}), root, numel (root)), "%s: not in the package (%s)", named{k}, which (named{k}));
%!   endfor
%!   module = which ("torvanel");
%!   assert (strncmp (module, root, numel (root)) && regexp (module, '\.oct$'), "torvanel loads from %s", module);
%!   assert (exist (strrep (module, ".oct", ".mex"), "file") == 3, "no torvanel.mex beside %s", module);
%!   assert (strncmp (which ("gridPattern"), root, numel (root)), "gridPattern from %s", which ("gridPattern"));
%!   I = magic (5) / 25;
%!   [Ir, Jc] = gridPattern (5, 5, 2);
%!   W = torvanel (I, Ir, Jc, [], 2, 0.5, []);
%!   [rows, cols, w] = affinityReference (I, Ir, Jc, 2, 0.5);
%!   [i, j, v] = find (W);
%!   assert ([i - 1, j - 1], [rows, cols]);
%!   assert (v, w);
%!   ## segmentImage's m-code route (its private eigsSolve and mcodePartition) from the package.
%!   halves = [zeros(8, 6), ones(8, 6)];
%!   labels = segmentImage (halves, struct ("method", "recursive", "solver", "eigs", "maxSegments", 2, "radius", 2));
%!   assert (max (labels(:)) == 2 && isequal (labels == labels(1), halves == halves(1)), "segmentImage from the package: labels %s", mat2str (labels));
%!   installed = pkg ("list");
%!   assert (cellfun (@(p) p.name, installed, "UniformOutput", false), {"torvanel"});
%!   pkg ("unload", "torvanel");
%!   pkg ("uninstall", "-local", "torvanel");
%!   assert (isempty (pkg ("list")));
%! unwind_protect_cleanup
%!   pkg ("prefix", oldPrefix, oldArch);
%!   ## Setting a list that does not exist would create it: leave those.
%!   if (exist (oldLocal, "file")) pkg ("local_list", oldLocal); endif
%!   if (exist (oldGlobal, "file")) pkg ("global_list", oldGlobal); endif
%!   addpath (built);
%!   confirm_recursive_rmdir (false, "local");
%!   if (exist (root, "dir")) rmdir (root, "s"); endif
%! end_unwind_protect
