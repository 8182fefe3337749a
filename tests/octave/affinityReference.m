## -*- texinfo -*-
## @deftypefn {} {[@var{rows}, @var{cols}, @var{w}] =} affinityReference (@var{I}, @var{Ir}, @var{Jc}, @var{ss}, @var{si})
## The affinities torvanel must return, in plain vectorised m-code: for every
## pattern entry in storage order, its 0-based row and column pixel and its
## weight exp ((-d2) * (1/ss^2) - (t*t) * (1/si^2)), 1 for a self-pair.
## @end deftypefn
function [rows, cols, w] = affinityReference (I, Ir, Jc, ss, si)
  M = rows_of (I);
  n = numel (I);
  Jc = double (Jc(:));
  Ir = double (Ir(:));
  cols = repelem ((0:n-1)', diff (Jc));
  rows = Ir(Jc(1)+1:Jc(end));
  v = double (I(:));
  a = 1 / (ss * ss);
  b = 1 / (si * si);
  dc = floor (rows / M) - floor (cols / M);
  dr = mod (rows, M) - mod (cols, M);
  d2 = dc .^ 2 + dr .^ 2;
  t = v(rows + 1) - v(cols + 1);
  w = exp ((-d2) * a - (t .* t) * b);
  w(rows == cols) = 1;
endfunction

function M = rows_of (I)
  M = size (I, 1);
endfunction
