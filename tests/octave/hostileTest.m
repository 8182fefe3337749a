## torvanel under malformed calls: every input slot given every class, empty,
## N-d, NaN and Inf values, a Jc claiming far more entries than Ir holds, too
## few inputs, too many outputs. Each call must return exactly the reference
## result or raise "torvanel: " and the message the documented order of checks
## gives for it; the process keeps running, and many mixed calls leave its
## resident memory flat. The Octave-native build, out of address space at any
## array of its result, gives the fixed message and keeps none of them.
function hostileTest ()
endfunction

## The message the first failing check gives, "" for a good call: the
## contract of README.md ("Calling it"), written out in m-code. n counts the
## image as M x (everything after the first dimension), as the MEX API does.
%!function m = expectedMessage (args, nout)
%!  m = "";
%!  if (numel (args) < 7)
%!    m = "Not enough input arguments"; return;
%!  elseif (nout > 1)
%!    m = "Too many output arguments"; return;
%!  endif
%!  [I, Ir, Jc] = args{1:3};
%!  n = prod (size (I));
%!  isArray = @(x) (isnumeric (x) || islogical (x)) && ! iscomplex (x) && ! issparse (x);
%!  if (! isa (Ir, "uint32") || ! isa (Jc, "uint32"))
%!    m = "Index pair shall be of type UINT32"; return;
%!  elseif (numel (Jc) != n + 1)
%!    m = "Wrong index representation"; return;
%!  elseif (! isArray (I))
%!    m = "Image shall be a real full numeric or logical matrix"; return;
%!  endif
%!  Jc = double (Jc(:));
%!  if (any (diff (Jc) < 0))
%!    m = "Index pair shall have non-decreasing column pointers"; return;
%!  elseif (Jc(end) > numel (Ir))
%!    m = "Index pair shall hold as many row indices as its last column pointer"; return;
%!  endif
%!  for j = 1:n                                  # column by column, the range first
%!    rows = double (Ir(Jc(j)+1:Jc(j+1)));
%!    if (any (rows >= n))
%!      m = "Index pair shall have row indices below the number of pixels"; return;
%!    elseif (any (diff (rows) <= 0))
%!      m = "Index pair shall have strictly increasing row indices in each column"; return;
%!    endif
%!  endfor
%!  if (! isArray (args{5}) || isempty (args{5}) || ! isArray (args{6}) || isempty (args{6}))
%!    m = "Sigma shall be a non-empty real full numeric or logical array"; return;
%!  endif
%!endfunction

## Calls torvanel with nout outputs (0: the result lands in ans).
%!function [W, err] = callWith (args, nout)
%!  W = []; err = "";
%!  try
%!    if (nout == 0)
%!      torvanel (args{:});
%!      W = ans;
%!    elseif (nout == 1)
%!      W = torvanel (args{:});
%!    else
%!      out = cell (1, nout);
%!      [out{:}] = torvanel (args{:});
%!    endif
%!  catch e
%!    err = e.message;
%!  end_try_catch
%!endfunction

## "" when the call behaved as the contract says, else what went wrong.
%!function problem = checkCall (args, nout)
%!  problem = "";
%!  expected = expectedMessage (args, nout);
%!  [W, err] = callWith (args, nout);
%!  if (! isempty (expected))
%!    if (! strcmp (err, ["torvanel: " expected]))
%!      problem = sprintf ("raised \"%s\", expected \"torvanel: %s\"", err, expected);
%!    endif
%!    return;
%!  elseif (! isempty (err))
%!    problem = sprintf ("refused a good call: %s", err);
%!    return;
%!  endif
%!  [I, Ir, Jc] = args{1:3};
%!  n = numel (I);
%!  if (! (issparse (W) && isreal (W) && isa (W, "double") && isequal (size (W), [n n])))
%!    problem = "the result is not an n-by-n real sparse matrix"; return;
%!  endif
%!  if (n == 0)
%!    [rows, cols, w] = deal (zeros (0, 1));
%!  else
%!    [rows, cols, w] = affinityReference (I, Ir, Jc, double (args{5}(1)), double (args{6}(1)));
%!  endif
%!  [i, j, v] = find (W);
%!  [i, j, v] = deal (i(:), j(:), v(:));
%!  if (! isequal (i - 1, rows) || ! isequal (j - 1, cols))
%!    problem = "the result's pattern differs from the input's"; return;
%!  endif
%!  same = (typecast (v, "uint64") == typecast (w, "uint64")) | (isnan (v) & isnan (w));
%!  if (! all (same))
%!    k = find (! same, 1);
%!    problem = sprintf ("entry %d (row %d, column %d): %.17g, expected %.17g", k, rows(k), cols(k), v(k), w(k));
%!  endif
%!endfunction

## Runs every case {description, args, nout}; fails listing each misbehaving one.
%!function checkAll (cases)
%!  problems = {};
%!  for c = 1:rows (cases)
%!    try
%!      p = checkCall (cases{c, 2}, cases{c, 3});
%!    catch e
%!      p = ["checking it failed: " e.message];
%!    end_try_catch
%!    if (! isempty (p))
%!      problems{end+1} = sprintf ("%s: %s", cases{c, 1}, p);
%!    endif
%!  endfor
%!  assert (isempty (problems), "\n%s", strjoin (problems, "\n"));
%!endfunction

## x in every class and kind a caller could pass instead: {name, value}.
%!function v = variants (x)
%!  d = double (x);
%!  v = {"double", d; "single", single(d); "int8", int8(d); "uint8", uint8(d); "int16", int16(d);
%!       "uint16", uint16(d); "int32", int32(d); "uint32", uint32(d); "int64", int64(d);
%!       "uint64", uint64(d); "logical", d != 0; "char", repmat("a", size (d));
%!       "cell", num2cell(d); "struct", struct("v", d);
%!       "struct array", repmat(struct("v", 1), size (d)); "function handle", @sin;
%!       "complex", d + 2i; "sparse", sparse(d); "sparse logical", sparse(d != 0);
%!       "[]", []; "empty uint32", zeros(0, 1, "uint32"); "0x3", zeros(0, 3);
%!       "1x1xN in its class", reshape(x, 1, 1, []); "twice along dimension 3 in its class", cat(3, x, x)};
%!endfunction

## A good call on a 3x4 image (M != N, so rows and columns cannot be mixed up).
%!function args = goodCall ()
%!  I = reshape (0:11, 3, 4) * 0.3;
%!  I(5) = -2;
%!  rand ("seed", 7);
%!  [Ir, Jc] = randomPattern (12, 0.4);
%!  args = {I, Ir, Jc, [], 1.5, 2, []};
%!endfunction

%!test # every input slot given every class and kind
%! base = goodCall ();
%! cases = cell (0, 3);
%! for slot = 1:7
%!   v = variants (base{slot});
%!   for k = 1:rows (v)
%!     args = base;
%!     args{slot} = v{k, 2};
%!     cases(end+1, :) = {sprintf("input %d as %s", slot, v{k, 1}), args, 1};
%!   endfor
%! endfor
%! checkAll (cases);

%!test # too few inputs, too many outputs, extra inputs, no output
%! base = goodCall ();
%! cases = cell (0, 3);
%! for nin = 0:9
%!   args = [base, {"extra", {}}](1:nin);
%!   for nout = 0:3
%!     cases(end+1, :) = {sprintf("%d inputs, %d outputs", nin, nout), args, nout};
%!   endfor
%! endfor
%! checkAll (cases);

%!test # NaN and Inf in every slot
%! base = goodCall ();
%! cases = cell (0, 3);
%! for x = {NaN, Inf, -Inf}
%!   for slot = 1:7
%!     args = base;
%!     if (slot == 1)
%!       args{1}([2 7]) = x{1};
%!     elseif (slot == 2 || slot == 3)
%!       args{slot} = double (args{slot});
%!       args{slot}(end) = x{1};
%!     else
%!       args{slot} = x{1};
%!     endif
%!     cases(end+1, :) = {sprintf("%g in input %d", x{1}, slot), args, 1};
%!   endfor
%!   args = base;
%!   args{1}(:) = x{1};
%!   cases(end+1, :) = {sprintf("image all %g", x{1}), args, 1};
%!   args = base;
%!   args([5 6]) = x;
%!   cases(end+1, :) = {sprintf("both sigmas %g", x{1}), args, 1};
%!   args{1}(2) = x{1};
%!   cases(end+1, :) = {sprintf("both sigmas and a pixel %g", x{1}), args, 1};
%!   for s = {0, -0, -3, single(x{1}), int8(-1), true, false}
%!     args = base;
%!     args{5} = s{1};
%!     args{6} = x{1};
%!     cases(end+1, :) = {sprintf("sigmas %g and %g", double (s{1}), x{1}), args, 1};
%!   endfor
%! endfor
%! checkAll (cases);

%!test # faulty index pairs, each beside an otherwise good call
%! base = goodCall ();
%! [I, Ir, Jc] = base{1:3};
%! nz = double (Jc(end));
%! k = find (diff (double (Jc)) >= 2, 1);       # a column with two rows or more
%! at = double (Jc(k)) + 1;
%! faults = {
%!   "Jc claiming 4e9 entries beside four-element Ir", {[1 2; 3 4], uint32([0 1 2 3]), uint32([0 1 2 3 4e9])};
%!   "Jc all 4e9 beside four-element Ir", {[1 2; 3 4], uint32([0 1 2 3]), uint32([0 4e9 4e9 4e9 4e9])};
%!   "Jc(end) = intmax", {I, Ir, [Jc(1:end-1); intmax("uint32")]};
%!   "Jc decreasing", {I, Ir, [Jc(1:2); Jc(4) + 1; Jc(4:end)]};
%!   "Jc starting past Ir", {I, Ir, Jc + nz};
%!   "Jc one short", {I, Ir, Jc(1:end-1)};
%!   "Jc one long", {I, Ir, [Jc; Jc(end)]};
%!   "Jc empty", {I, Ir, uint32([])};
%!   "Jc as 1x1x13", {I, Ir, reshape(Jc, 1, 1, [])};
%!   "Jc as a row", {I, Ir, Jc'};
%!   "Ir one short", {I, Ir(1:end-1), Jc};
%!   "Ir empty", {I, uint32([]), Jc};
%!   "Ir as a 1x1xk array", {I, reshape(Ir, 1, 1, []), Jc};
%!   "Ir longer than Jc(end)", {I, [Ir; uint32([99; 4e9])], Jc};
%!   "row n", {I, [Ir(1:end-1); 12], Jc};
%!   "row intmax", {I, [intmax("uint32"); Ir(2:end)], Jc};
%!   "rows swapped in a column", {I, Ir([1:at-1, at+1, at, at+2:end]), Jc};
%!   "a duplicate row", {I, Ir([1:at, at, at+2:end]), Jc};
%!   "rows swapped in a column, row n in the last", {I, [Ir([1:at-1, at+1, at, at+2:end-1]); 12], Jc};
%!   "rows swapped and row n in one column", {I, [Ir(1:at-1); 12; Ir(at:end)], [Jc(1:k); Jc(k+1:end) + 1]};
%!   "every column empty", {I, uint32([]), zeros(13, 1, "uint32")};
%!   "empty image, one pointer", {zeros(0, 3), uint32([]), uint32(0)};
%!   "empty image, pointer 4e9", {zeros(3, 0), uint32([1 2]), uint32(4e9)};
%!   "N-d image 3x2x2", {reshape(I, 3, 2, 2), Ir, Jc};
%!   "N-d image 1x3x4", {reshape(I, 1, 3, 4), Ir, Jc};
%! };
%! cases = cell (0, 3);
%! for f = 1:rows (faults)
%!   cases(end+1, :) = {faults{f, 1}, [faults{f, 2}, base(4:7)], 1};
%! endfor
%! checkAll (cases);

%!function runMixed (mixed, count)
%!  for c = 1:count
%!    try
%!      W = torvanel (mixed{mod (c, numel (mixed)) + 1}{:});
%!    catch
%!    end_try_catch
%!  endfor
%!endfunction

## A field of /proc/self/status, in kB: VmRSS the resident memory, VmSize the address space.
%!function kb = statusKb (field)
%!  status = fileread ("/proc/self/status");
%!  kb = str2double (regexp (status, [field ':\s*(\d+)'], "tokens", "once"){1});
%!endfunction

%!test # ten thousand mixed calls leave the resident memory flat
%! base = goodCall ();
%! rand ("seed", 11);
%! I = rand (40, 40);
%! [Ir, Jc] = randomPattern (1600, 0.004);       # about 12000 entries: 190 kB per result
%! big = {I, Ir, Jc, [], 3, 0.5, []};
%! mixed = {base, big, [big(1:2), {Jc(1:end-1)}, big(4:7)], [big(1:4), {[]}, big(6:7)], ...
%!          [{num2cell(I)}, big(2:7)], [{I}, {[Ir(1:end-1); 1600]}, big(3:7)], ...
%!          [{I}, {double(Ir)}, big(3:7)], big(1:6), ...
%!          {[1 2; 3 4], uint32([0 1 2 3]), uint32([0 1 2 3 4e9]), [], 1, 1, []}};
%! runMixed (mixed, 1000);                       # warm-up: the allocator's pools settle
%! before = statusKb ("VmRSS");
%! runMixed (mixed, 10000);
%! after = statusKb ("VmRSS");
%! printf ("hostileTest: VmRSS %d kB before, %d kB after 10000 mixed calls (%+d kB)\n", before, after, after - before);
%! assert (after - before < 20 * 1024, "resident memory grew by %d kB", after - before);

%!test # the address space running out at each array of the result: the fixed message, nothing left allocated
%! ## Octave-native build only: in Octave the MEX build's result comes from
%! ## Octave's mxCreateSparse, which raises its own message (and keeps the
%! ## values it had allocated when the row indices fail).
%! if (! endsWith (which ("torvanel"), ".oct"))
%!   return;
%! endif
%! n = 6e6;                                      # the diagonal: three arrays of 48 MB, above malloc's mmap threshold
%! args = {zeros(2000, 3000, "uint8"), uint32(0:n-1)', uint32(0:n)', [], 1, 1, []};
%! for room = [24 72 120]                        # MB of address space left: the first, second, third array fails
%!   before = statusKb ("VmSize");
%!   message = "";
%!   [status, out] = system (sprintf ("prlimit --pid %d --as=%d:", getpid (), 1024 * before + room * 2^20));
%!   assert (status == 0, "prlimit: %s", out);
%!   unwind_protect
%!     try
%!       W = torvanel (args{:});
%!     catch err
%!       message = err.message;
%!     end_try_catch
%!   unwind_protect_cleanup
%!     system (sprintf ("prlimit --pid %d --as=unlimited:", getpid ()));
%!   end_unwind_protect
%!   grown = statusKb ("VmSize") - before;
%!   assert (message, "torvanel: Not enough memory for the output matrix");
%!   assert (grown < 8 * 1024, "%d MB of room: the address space grew by %d kB", room, grown);
%! endfor
%! W = torvanel (args{:});
%! assert (nnz (W) == n && all (nonzeros (W) == 1));

## ncutEigs beside this torvanel: every input slot, and every option, given
## every class and kind. Each call returns its vectors or raises one of its
## fixed messages.
%!function W = ncutGraph ()
%!  [Ir, Jc] = gridPattern (4, 5, 1);
%!  W = torvanel (reshape (0:19, 4, 5) / 19, Ir, Jc, [], 1, 0.5, []);
%!endfunction

%!function m = ncutMessages ()
%!  m = {"Not enough input arguments", "Too many input arguments", "Too many output arguments", ...
%!       "W shall be a real double sparse square matrix", "W shall be symmetric", ...
%!       "W shall hold finite non-negative weights", "W shall have finite column sums", ...
%!       "k shall be an integer from 1 to the size of W", "Options shall be a scalar struct", ...
%!       "Options shall only hold threads, tol, maxIterations, subspace, start and split", ...
%!       "Option threads shall be a positive integer", "Option tol shall be a number between 0 and 1", ...
%!       "Option maxIterations shall be a positive integer", "Option subspace shall be a positive integer", ...
%!       "Option start shall be a real full double matrix of finite values with as many rows as W", ...
%!       "Option split shall be a positive integer", "Option split needs k of at least 2", gridMessages(){:}};
%!endfunction

## The grid form's messages (a struct in W's place), ncutEigs's and ncutPartition's.
%!function m = gridMessages ()
%!  m = {"G shall be a scalar struct", ...
%!       "G shall only hold image, boundary, radius, spatialSigma, intensitySigma, colourSigma and contourSigma", ...
%!       "G shall hold an image, a boundary or both"};
%!endfunction

## A refusal must be one of ncutEigs's own messages.
%!function expectOwnMessage (err, messages, what)
%!  assert (strncmp (err.message, "ncutEigs: ", 10) && any (strcmp (err.message(11:end), messages)), ...
%!          "%s: %s", what, err.message);
%!endfunction

%!test # ncutEigs: every input slot given every class and kind
%! W = ncutGraph ();
%! base = {W, 3, struct("threads", 2, "split", 3)};
%! messages = ncutMessages ();
%! for slot = 1:3
%!   x = base{slot};
%!   if (issparse (x)) x = full (x); endif   # variants makes its own sparse kinds
%!   if (isstruct (x)) x = 2; endif           # and its own structs
%!   v = variants (x);
%!   for c = 1:rows (v)
%!     args = base;
%!     args{slot} = v{c, 2};
%!     what = sprintf ("ncutEigs input %d as %s", slot, v{c, 1});
%!     try
%!       [Y, lambda] = ncutEigs (args{:});
%!       assert (rows (Y) == 20 && columns (Y) == numel (lambda) && all (isfinite (lambda)) && issorted (lambda), ...
%!               "%s: returned %s and lambda %s", what, mat2str (size (Y)), mat2str (lambda'));
%!     catch err
%!       expectOwnMessage (err, messages, what);
%!     end_try_catch
%!   endfor
%! endfor

%!test # ncutEigs: every option given every class and kind, with info
%! W = ncutGraph ();
%! messages = ncutMessages ();
%! options = {"threads", 2; "tol", 1e-8; "maxIterations", 50; "subspace", 10; "start", ones(20, 1); "split", 3};
%! for o = 1:rows (options)
%!   name = options{o, 1};
%!   v = variants (options{o, 2});
%!   for c = 1:rows (v)
%!     opts = struct ();
%!     opts.(name) = v{c, 2};
%!     what = sprintf ("ncutEigs option %s as %s", name, v{c, 1});
%!     try
%!       [Y, lambda, info] = ncutEigs (W, 3, opts);
%!       assert (isequal (size (Y), [20 3]) && isequal (size (lambda), [3 1]) && all (isfinite (lambda)) ...
%!               && issorted (lambda), "%s: returned %s and lambda %s", what, mat2str (size (Y)), mat2str (lambda'));
%!       withSplit = strcmp (name, "split") && ! isempty (v{c, 2});
%!       assert (isfield (info, "split") == withSplit && isfield (info, "splitNcut") == withSplit, ...
%!               "%s: info holds %s", what, strjoin (fieldnames (info)', ", "));
%!       if (withSplit)
%!         assert (islogical (info.split) && isequal (size (info.split), [20 1]) && isscalar (info.splitNcut) ...
%!                 && (any (info.split) == isfinite (info.splitNcut)), "%s: split %s, splitNcut %g", what, ...
%!                 mat2str (info.split'), info.splitNcut);
%!       endif
%!     catch err
%!       expectOwnMessage (err, messages, what);
%!     end_try_catch
%!   endfor
%! endfor
