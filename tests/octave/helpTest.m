## help torvanel shows the module's full help, whichever build loads.
function helpTest ()
endfunction

%!test
%! text = evalc ("help torvanel");
%! assert (! isempty (strfind (text, "W = torvanel(I, Ir, Jc, [], spatialSigma, intensitySigma, [])")), text);
%! assert (! isempty (strfind (text, "Index pair shall be of type UINT32")), text);
%! assert (! isempty (strfind (text, "gridPattern(M, N, r)")), text);
