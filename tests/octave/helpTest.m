## help torvanel shows the module's full help, whichever build loads; the
## README's Octave example reads image files as it says.
function helpTest ()
endfunction

%!test
%! text = evalc ("help torvanel");
%! assert (! isempty (strfind (text, "W = torvanel(I, Ir, Jc, [], spatialSigma, intensitySigma, [])")), text);
%! assert (! isempty (strfind (text, "Index pair shall be of type UINT32")), text);
%! assert (! isempty (strfind (text, "gridPattern(M, N, r)")), text);

## Runs CODE, the README's reading lines, on FILE in a workspace of its own.
%!function I = readWith (code, file)
%!  eval (strrep (code, '"myImage.png"', ['"' file '"']));
%!endfunction

%!test # the README's reading lines give one grey M-by-N image in [0, 1] from grey, 16-bit, RGB and indexed PNGs
%! readme = fullfile (fileparts (which ("runTestFile")), "..", "..", "README.md");
%! block = regexp (fileread (readme), '## Using it from Octave\n.*?```\n(.*?)```', "tokens", "once");
%! assert (! isempty (block), "no Octave example in %s", readme);
%! lines = regexprep (strsplit (block{1}, "\n"), '^>> ', "");
%! first = find (! cellfun (@isempty, strfind (lines, 'imread("myImage.png")')), 1);
%! last = find (! cellfun (@isempty, strfind (lines, "gridPattern(")), 1) - 1;
%! assert (! isempty (first) && last >= first, "no reading lines in:\n%s", block{1});
%! code = strjoin (lines(first:last), "\n");
%! G = uint8 (reshape (0:5:255, 4, 13));
%! rgb = cat (3, G, 255 - G, fliplr (G));
%! X = uint8 (mod (double (G) / 5 * 7, 5)); # every colour of the map
%! map = [0 0 0; 255 0 0; 0 255 0; 0 0 255; 128 64 32] / 255;
%! luma = @(c) 0.298936021293775 * c(:, :, 1) + 0.587043074451121 * c(:, :, 2) + 0.114020904255103 * c(:, :, 3);
%! cases = {"grey.png",    {G},                   double(G) / 255;
%!          "grey16.png",  {uint16(G) * 257 + 1}, (double (G) * 257 + 1) / 65535;
%!          "rgb.png",     {rgb},                 luma(double (rgb) / 255);
%!          "indexed.png", {X, map},              luma(reshape (map(double (X) + 1, :), [size(X) 3]))};
%! folder = tempname ();
%! mkdir (folder);
%! unwind_protect
%!   for k = 1:rows (cases)
%!     file = fullfile (folder, cases{k, 1});
%!     imwrite (cases{k, 2}{:}, file);
%!     if (k == 4)
%!       assert (imfinfo (file).ColorType, "indexed");
%!     endif
%!     I = readWith (code, file);
%!     expected = cases{k, 3};
%!     assert (isa (I, "double") && isequal (size (I), size (expected)), "%s: %s %s, expected double %s", ...
%!             cases{k, 1}, class (I), mat2str (size (I)), mat2str (size (expected)));
%!     assert (I, expected, 1e-3);
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
