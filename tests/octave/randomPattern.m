## -*- texinfo -*-
## @deftypefn {} {[@var{Ir}, @var{Jc}] =} randomPattern (@var{n}, @var{density})
## A random n-by-n pattern with rows increasing in every column, the diagonal
## included, as uint32 row indices and column pointers.
## @end deftypefn
function [Ir, Jc] = randomPattern (n, density)
  S = sprand (n, n, density) | speye (n);
  [i, j] = find (S);
  Ir = uint32 (i - 1);
  Jc = uint32 ([0; cumsum(accumarray(j, 1, [n 1]))]);
endfunction
