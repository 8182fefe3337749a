%CALLSHADOWED  The call of a help-only torvanel.m or ncutEigs.m (self, its
%   full name without .m) that shadows its compiled module: such a file runs
%   only when the current folder, or a folder ahead on the path, holds it (a
%   module beside it would load first). Calls the module the path holds
%   elsewhere with the inputs and outputs given, warning once per session
%   which file shadows which (the flag is kept in the root's appdata: Octave
%   reparses the files on the rehash below, losing persistent values).
function varargout = callShadowed(name, self, inputs, outputs)
  here = fileparts(self);
  module = compiledOnPath(name, here);
  if isempty(module)
    error('%s: the compiled module is not on the path; build it first', name);
  end
  folder = fileparts(module);
  flag = [name 'ShadowWarned'];
  if ~isappdata(0, flag)
    setappdata(0, flag, true);
    if samePath(here, pwd())
      advice = 'change to another folder';
    else
      advice = sprintf('put %s ahead of %s on the path', folder, here);
    end
    state = warning('off', 'backtrace');
    warning([name ':shadowed'], ['%s (help only) shadows the compiled module %s; ' ...
             'calling that one. To call it directly, %s, or build the module into %s.'], ...
            [self '.m'], module, advice, here);
    warning(state);
  end
  % The current folder comes first in both Octave and MATLAB, so from the
  % module's folder the name resolves to the module itself: the call is
  % made from there, and the caller's folder restored however it ends.
  % Octave may keep the name bound to this file across a cd made within
  % the same second, hence the rehash. The check keeps a call that still
  % resolves to this file from recursing.
  back = cd(folder);
  restore = onCleanup(@() returnTo(back)); %#ok<NASGU> runs as the call ends
  if ~loadsFrom(name, module) && exist('OCTAVE_VERSION', 'builtin')
    rehash();
  end
  if ~loadsFrom(name, module)
    error('%s: the compiled module %s does not load from its folder (%s does)', name, module, which(name));
  end
  [varargout{1:max(outputs, 1)}] = feval(name, inputs{:});
end

% Back to the caller's folder, the lookup of names rebuilt for it.
function returnTo(folder)
  cd(folder);
  if exist('OCTAVE_VERSION', 'builtin')
    rehash();
  end
end

% Whether name resolves to module (in the current folder, as found there).
function yes = loadsFrom(name, module)
  [~, ~, extension] = fileparts(module);
  loaded = which(name);
  yes = samePath(loaded, module) || samePath(loaded, fullfile(pwd(), [name extension]));
end

% The first module file name.<extension> in the path's folders, those this
% host loads (Octave: .oct before .mex; MATLAB: mexext), skipping the
% current folder and this file's (a module there would have loaded instead
% of this file); '' when there is none.
function module = compiledOnPath(name, here)
  if exist('OCTAVE_VERSION', 'builtin')
    extensions = {'.oct', '.mex'};
  else
    extensions = {['.' mexext()]};
  end
  module = '';
  folders = strsplit(path(), pathsep);
  for f = 1:numel(folders)
    folder = folders{f};
    if isempty(folder) || strcmp(folder, '.') || samePath(folder, here) || samePath(folder, pwd())
      continue;
    end
    for e = 1:numel(extensions)
      candidate = fullfile(folder, [name extensions{e}]);
      if exist(candidate, 'file')
        module = candidate;
        return;
      end
    end
  end
end

function same = samePath(a, b)
  a = regexprep(a, '[\\/]+$', '');
  b = regexprep(b, '[\\/]+$', '');
  if ispc
    same = strcmpi(a, b);
  else
    same = strcmp(a, b);
  end
end
