## runTestFile (FILE, MODULE): runs the %!test blocks of FILE with MODULE (the
## full path of the torvanel build under test) as the torvanel that loads, and
## exits non-zero unless every block passed.
function runTestFile (file, module)
  addpath (fileparts (module));
  loaded = which ("torvanel");
  if (! strcmp (loaded, module))
    printf ("expected %s to load, found %s\n", module, loaded);
    exit (1);
  endif
  [n, nmax] = test (file, "quiet", stdout);
  printf ("%s with %s: %d of %d passed\n", file, loaded, n, nmax);
  if (nmax == 0 || n < nmax)
    exit (1);
  endif
endfunction
