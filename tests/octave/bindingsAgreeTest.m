## The Octave-native and the MEX build of torvanel give identical results, bit
## for bit, and identical messages on the same calls.
function bindingsAgreeTest ()
endfunction

%!function out = callWith (module, calls)
%!  addpath (fileparts (module));
%!  clear torvanel;
%!  assert (which ("torvanel"), module);
%!  out = cell (size (calls));
%!  for c = 1:numel (calls)
%!    try
%!      out{c} = torvanel (calls{c}{:});
%!    catch err
%!      out{c} = err.message;
%!    end_try_catch
%!  endfor
%!  rmpath (fileparts (module));
%!  clear torvanel;
%!endfunction

%!function same = bitsEqual (a, b)
%!  if (ischar (a) || ischar (b))
%!    same = isequal (a, b);
%!    return;
%!  endif
%!  [ia, ja, va] = find (a);
%!  [ib, jb, vb] = find (b);
%!  same = isequal (size (a), size (b)) && nzmax (a) == nzmax (b) && isequal (ia, ib) && isequal (ja, jb) ...
%!         && isequal (typecast (va, "uint64"), typecast (vb, "uint64"));
%!endfunction

%!test
%! octModule = getenv ("TORVANEL_OCT");
%! mexModule = getenv ("TORVANEL_MEX");
%! assert (! isempty (octModule) && ! isempty (mexModule));
%! rand ("seed", 3); randn ("seed", 3);
%! calls = {};
%! for trial = 1:40
%!   M = randi ([1 12]); N = randi ([1 12]);
%!   I = randn (M, N) * 4;
%!   [Ir, Jc] = randomPattern (M*N, rand ());
%!   switch (mod (trial, 5))
%!     case 0
%!       I(1) = NaN;
%!     case 1
%!       I = single (I);
%!     case 2
%!       I = uint8 (abs (I) * 20);
%!     case 3
%!       I = int16 (I * 100);
%!     case 4
%!       I = I > 0;
%!   endswitch
%!   ss = randn () * 2;
%!   si = randn () * 3;
%!   calls{end+1} = {I, Ir, Jc, [], ss, si, []};
%! endfor
%! [Ir, Jc] = randomPattern (4, 1);
%! calls{end+1} = {[0 5; 5 NaN], Ir, Jc, [], 0, 0, []};
%! calls{end+1} = {[0 5; 5 NaN], Ir, Jc, [], Inf, 1, []};
%! calls{end+1} = {[0 5; 5 NaN], Ir, Jc, [], 1, 1};
%! doubleIr = double (Ir);
%! calls{end+1} = {[0 5; 5 NaN], doubleIr, Jc, [], 1, 1, []};
%! shortJc = Jc(1:end-1);
%! calls{end+1} = {[0 5; 5 NaN], Ir, shortJc, [], 1, 1, []};
%! reversed = flipud (Ir);
%! calls{end+1} = {[0 5; 5 NaN], reversed, Jc, [], 1, 1, []};
%! calls{end+1} = {{}, Ir, Jc, [], 1, 1, []};
%! calls{end+1} = {[0 5; 5 NaN], Ir, Jc, [], [], 1, []};
%! calls{end+1} = {zeros(0, 3), uint32([]), uint32(0), [], 1, 1, []};
%! calls{end+1} = {zeros(3, 2), uint32([]), zeros(7, 1, "uint32"), [], 1, 1, []};
%! calls{end+1} = {[1 2 3], uint32([77 99 2 0]), uint32([2 3 3 4]), [], 1, 1, []};
%! a = callWith (octModule, calls);
%! b = callWith (mexModule, calls);
%! for c = 1:numel (calls)
%!   assert (bitsEqual (a{c}, b{c}), sprintf ("call %d differs", c));
%! endfor
