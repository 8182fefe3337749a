## Runs the %!test blocks of FILE and exits non-zero unless every one passed.
function runTestFile (file)
  [n, nmax] = test (file, "quiet", stdout);
  printf ("%s: %d of %d passed\n", file, n, nmax);
  if (nmax == 0 || n < nmax)
    exit (1);
  endif
endfunction
