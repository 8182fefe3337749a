%BUILDTORVANEL  Build the torvanel, ncutEigs, colourAffinity, ncutPartition, boundaryStrength, contourAffinity and contourHierarchy MEX modules with the host's mex command.
%   buildTorvanel() compiles the MEX modules from the source tree this file
%   sits in (its parent folder, holding kernel/ and gateway/) into this
%   file's folder, with the flags the kernel needs: C++17, -O2, and
%   -ffp-contract=off -fno-fast-math (on Windows with Visual C++:
%   /std:c++17 /O2 /fp:precise).
%   buildTorvanel(outputDir) writes the module to outputDir instead; run
%   from this file's folder, it then says that the help-only torvanel.m and
%   ncutEigs.m there shadow the modules while that is the current folder.
%   buildTorvanel(outputDir, sourceDir) builds from the source tree
%   sourceDir. file = buildTorvanel(...) returns torvanel's full name,
%   [file, ncutFile] = buildTorvanel(...) also ncutEigs's ('' if skipped),
%   [file, ncutFile, colourFile] = buildTorvanel(...) also colourAffinity's
%   ('' if skipped), [file, ncutFile, colourFile, partitionFile] =
%   buildTorvanel(...) also ncutPartition's ('' if skipped).
%   Folder names may hold spaces. A failed build raises an error that
%   holds the compiler's output.
%
%   Source: gateway/mexFunction.cpp; the kernel is header-only (see
%   kernel/CMakeLists.txt), so kernel/ and gateway/ are include folders.
%   ncutEigs (the normalized-cut eigensolver) comes from
%   gateway/ncutEigsMexFunction.cpp with eigensolver/, grid/ (with
%   kernel/, colour/ and boundary/: the grid form's weights) and the Eigen 3 and
%   Spectra headers (Debian: libeigen3-dev libspectra-dev), looked for in
%   EIGEN3_INCLUDE_DIR and SPECTRA_INCLUDE_DIR if set, then in /usr/include,
%   /usr/local/include, /opt/homebrew/include and /opt/local/include; it
%   uses threads (-pthread). Where they are not found, buildTorvanel says so
%   in one line and builds torvanel alone.
%   colourAffinity (the affinities of colour images) comes from
%   gateway/colourAffinityMexFunction.cpp with colour/ (standard library
%   only); a source tree without colour/ skips it, saying so in one line.
%   boundaryStrength and contourAffinity (boundary cues of colour images)
%   come from gateway/boundaryStrengthMexFunction.cpp and
%   gateway/contourAffinityMexFunction.cpp with boundary/, colour/, kernel/
%   and eigensolver/'s thread pool (standard library only), with threads;
%   they are skipped, in one line, where colourAffinity is or boundary/ is
%   missing. contourHierarchy (the region hierarchy of a boundary map)
%   comes from gateway/contourHierarchyMexFunction.cpp with hierarchy/ and
%   kernel/ (standard library only), no threads; a source tree without
%   hierarchy/ skips it, saying so in one line. Every module but torvanel
%   polls for Ctrl-C (MATLAB: -lut).
%   ncutPartition (the recursive bipartition) comes from
%   gateway/ncutPartitionMexFunction.cpp with partition/, eigensolver/,
%   grid/ (as ncutEigs) and the Eigen 3 and Spectra headers, with threads, as ncutEigs; it is
%   skipped, in one line, where ncutEigs is or partition/ is missing.
%   No -march or -mavx2 flags: the kernel picks its AVX2 path at run time.
%   In MATLAB it runs mex (a C++ compiler must be set up: mex -setup C++);
%   in Octave it runs mkoctfile --mex, compiling and linking in a temporary
%   folder so that the source tree stays clean.
%
%   This file lives in the source tree's matlab/ folder; the Octave package
%   does not hold it (pkg install builds the package's modules itself).
%
%   Example (MATLAB, from the source tree's matlab/ folder):
%     buildTorvanel();
%     I = rand(30, 40);
%     [Ir, Jc] = gridPattern(size(I, 1), size(I, 2), 2);
%     W = torvanel(I, Ir, Jc, [], 2, 0.1, []);
%
%   See also torvanel, ncutEigs, gridPattern.
function [file, ncutFile, colourFile, partitionFile] = buildTorvanel(outputDir, sourceDir)
  here = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(outputDir)
    outputDir = here;
  end
  if nargin < 2 || isempty(sourceDir)
    sourceDir = fileparts(here);
  end
  if ~exist(fullfile(sourceDir, 'gateway', 'mexFunction.cpp'), 'file') || ...
     ~exist(fullfile(sourceDir, 'kernel', 'affinity.hpp'), 'file')
    error('buildTorvanel: no torvanel sources in %s; pass the source folder as the second input', sourceDir);
  end
  if ~exist(outputDir, 'dir')
    mkdir(outputDir);
  end
  sourceDir = absoluteFolder(sourceDir);
  outputDir = absoluteFolder(outputDir);
  file = buildModule('torvanel', sourceDir, {fullfile('gateway', 'mexFunction.cpp')}, ...
                     {'kernel', 'gateway'}, outputDir, {}, false, false);
  fprintf('buildTorvanel: built %s\n', file);

  ncutFile = '';
  libraries = eigenAndSpectra();
  if ~exist(fullfile(sourceDir, 'gateway', 'ncutEigsMexFunction.cpp'), 'file') || ...
     ~exist(fullfile(sourceDir, 'eigensolver', 'ncutEigs.hpp'), 'file')
    fprintf('buildTorvanel: ncutEigs skipped: no eigensolver sources in %s\n', sourceDir);
  elseif isempty(libraries)
    fprintf(['buildTorvanel: ncutEigs skipped: the Eigen 3 and Spectra headers were not found ' ...
             '(install them, or set EIGEN3_INCLUDE_DIR and SPECTRA_INCLUDE_DIR)\n']);
  else
    ncutFile = buildModule('ncutEigs', sourceDir, {fullfile('gateway', 'ncutEigsMexFunction.cpp')}, ...
                           {'kernel', 'eigensolver', 'grid', 'colour', 'boundary', 'gateway'}, outputDir, libraries, true, true);
    fprintf('buildTorvanel: built %s\n', ncutFile);
  end

  colourFile = '';
  if ~exist(fullfile(sourceDir, 'gateway', 'colourAffinityMexFunction.cpp'), 'file') || ...
     ~exist(fullfile(sourceDir, 'colour', 'colourAffinity.hpp'), 'file')
    fprintf('buildTorvanel: colourAffinity skipped: no colour sources in %s\n', sourceDir);
  else
    colourFile = buildModule('colourAffinity', sourceDir, {fullfile('gateway', 'colourAffinityMexFunction.cpp')}, ...
                             {'kernel', 'colour', 'gateway'}, outputDir, {}, false, true);
    fprintf('buildTorvanel: built %s\n', colourFile);
  end

  boundaryFiles = {};
  if ~exist(fullfile(sourceDir, 'boundary', 'boundaryStrength.hpp'), 'file') || isempty(colourFile)
    fprintf('buildTorvanel: boundaryStrength and contourAffinity skipped: no boundary or colour sources in %s\n', sourceDir);
  else
    for name = {'boundaryStrength', 'contourAffinity'}
      boundaryFiles{end + 1} = buildModule(name{1}, sourceDir, {fullfile('gateway', [name{1} 'MexFunction.cpp'])}, ...
                                           {'kernel', 'colour', 'eigensolver', 'boundary', 'gateway'}, outputDir, {}, ...
                                           true, true); %#ok<AGROW>
      fprintf('buildTorvanel: built %s\n', boundaryFiles{end});
    end
  end

  hierarchyFile = '';
  if ~exist(fullfile(sourceDir, 'gateway', 'contourHierarchyMexFunction.cpp'), 'file') || ...
     ~exist(fullfile(sourceDir, 'hierarchy', 'ultrametricContours.hpp'), 'file')
    fprintf('buildTorvanel: contourHierarchy skipped: no hierarchy sources in %s\n', sourceDir);
  else
    hierarchyFile = buildModule('contourHierarchy', sourceDir, {fullfile('gateway', 'contourHierarchyMexFunction.cpp')}, ...
                                {'kernel', 'hierarchy', 'gateway'}, outputDir, {}, false, true);
    fprintf('buildTorvanel: built %s\n', hierarchyFile);
  end

  partitionFile = '';
  if ~exist(fullfile(sourceDir, 'gateway', 'ncutPartitionMexFunction.cpp'), 'file') || ...
     ~exist(fullfile(sourceDir, 'partition', 'recursiveBipartition.hpp'), 'file')
    fprintf('buildTorvanel: ncutPartition skipped: no partition sources in %s\n', sourceDir);
  elseif isempty(ncutFile)
    fprintf('buildTorvanel: ncutPartition skipped: it needs the eigensolver sources and headers ncutEigs needs\n');
  else
    partitionFile = buildModule('ncutPartition', sourceDir, {fullfile('gateway', 'ncutPartitionMexFunction.cpp')}, ...
                                {'kernel', 'eigensolver', 'partition', 'grid', 'colour', 'boundary', 'gateway'}, outputDir, libraries, ...
                                true, true);
    fprintf('buildTorvanel: built %s\n', partitionFile);
  end
  noteShadowing(here, outputDir, [{file, ncutFile, colourFile, partitionFile}, boundaryFiles, {hierarchyFile}]);
end

% From the folder holding the help-only torvanel.m, ncutEigs.m,
% colourAffinity.m, ncutPartition.m, boundaryStrength.m, contourAffinity.m
% and contourHierarchy.m, those shadow modules built
% elsewhere (the current folder comes first): says so, and what to do, when
% the modules went to another folder.
function noteShadowing(here, outputDir, built)
  here = absoluteFolder(here);
  if strcmp(here, outputDir) || ~strcmp(here, pwd())
    return;
  end
  shadowing = {};
  for k = 1:numel(built)
    if isempty(built{k})
      continue;
    end
    [~, name] = fileparts(built{k});
    if exist(fullfile(here, [name '.m']), 'file')
      shadowing{end + 1} = [name '.m']; %#ok<AGROW>
    end
  end
  if isempty(shadowing)
    return;
  end
  verb = 'shadows';
  if numel(shadowing) > 1
    verb = 'shadow';
  end
  if numel(shadowing) > 1
    shadowing = [strjoin(shadowing(1:end - 1), ', ') ' and ' shadowing{end}];
  else
    shadowing = shadowing{1};
  end
  fprintf(['buildTorvanel: while the current folder is %s, its help-only %s %s the modules in %s ' ...
           '(calls reach them, with a warning); change to another folder to call them directly, ' ...
           'or build into this one with buildTorvanel()\n'], here, shadowing, verb, outputDir);
end

% The folders holding Eigen/Core and Spectra/SymEigsSolver.h, or {} when
% either is missing.
function folders = eigenAndSpectra()
  roots = {'/usr/include', '/usr/local/include', '/opt/homebrew/include', '/opt/local/include'};
  eigen = firstHolding([{getenv('EIGEN3_INCLUDE_DIR')}, fullfile(roots, 'eigen3')], fullfile('Eigen', 'Core'));
  spectra = firstHolding([{getenv('SPECTRA_INCLUDE_DIR')}, roots], fullfile('Spectra', 'SymEigsSolver.h'));
  if isempty(eigen) || isempty(spectra)
    folders = {};
  else
    folders = unique({eigen, spectra});
  end
end

function folder = firstHolding(candidates, name)
  folder = '';
  for k = 1:numel(candidates)
    if ~isempty(candidates{k}) && exist(fullfile(candidates{k}, name), 'file')
      folder = candidates{k};
      return;
    end
  end
end

% file = buildModule(name, sourceDir, sources, includes, outputDir,
% libraries, threads, polls) compiles the sources and include folders
% (named relative to sourceDir) into the MEX module outputDir/name.<mex
% extension>, with the kernel's flags. Both folders are absolute.
% libraries: further absolute include folders. threads: the module runs
% threads (-pthread); polls: it polls utIsInterruptPending for Ctrl-C
% (MATLAB's libut, -lut).
function file = buildModule(name, sourceDir, sources, includes, outputDir, libraries, threads, polls)
  sources = fullfile(sourceDir, sources);
  includes = [strcat('-I', fullfile(sourceDir, includes)), strcat('-I', libraries)];
  if exist('OCTAVE_VERSION', 'builtin')
    file = fullfile(outputDir, [name '.mex']);
    buildInOctave(sources, includes, file, threads);
  else
    file = fullfile(outputDir, [name '.' mexext]);
    if ispc && ~usesGnuCompiler()
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise', 'OPTIMFLAGS=/O2 /DNDEBUG'};
    elseif threads
      flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math -pthread', ...
               'CXXOPTIMFLAGS=-O2 -DNDEBUG', 'LDFLAGS=$LDFLAGS -pthread'};
    else
      flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', ...
               'CXXOPTIMFLAGS=-O2 -DNDEBUG'};
    end
    if polls
      flags{end + 1} = '-lut';
    end
    % Function syntax: each path reaches mex as one argument, spaces and all.
    mex('-largeArrayDims', flags{:}, includes{:}, sources{:}, '-outdir', outputDir, '-output', name);
  end
end

% Octave: mkoctfile --mex takes its flags from CXXFLAGS in the environment.
% Each source is compiled into a temporary folder and the objects are linked
% there under relative names, since mkoctfile leaves the output name of its
% link command unquoted; the module is then moved to its place. Commands run
% through the shell with every word quoted, their output (stderr included)
% kept for the error.
function buildInOctave(sources, includes, file, threads)
  work = tempname();
  mkdir(work);
  cleanWork = onCleanup(@() confirmedRmdir(work));
  oldFlags = getenv('CXXFLAGS');
  restoreFlags = onCleanup(@() setenv('CXXFLAGS', oldFlags));
  setenv('CXXFLAGS', '-O2 -std=c++17 -ffp-contract=off -fno-fast-math -Wall -Wextra');
  linkFlags = {};
  if threads
    setenv('CXXFLAGS', [getenv('CXXFLAGS') ' -pthread']);
    linkFlags = {'-pthread'};
  end
  % Through feval: MATLAB cannot parse a name that starts with _.
  tool = fullfile(feval('__octave_config_info__', 'bindir'), 'mkoctfile');
  objects = cell(size(sources));
  for k = 1:numel(sources)
    [~, stem] = fileparts(sources{k});
    objects{k} = [stem '.o'];
    runShell(['compiling ' sources{k}], '', ...
             [{tool, '--mex', '-c'}, includes, sources(k), {'-o', fullfile(work, objects{k})}]);
  end
  [~, stem, ext] = fileparts(file);
  runShell(['linking ' file], work, [{tool, '--mex'}, linkFlags, objects, {'-o', [stem ext]}]);
  [moved, message] = movefile(fullfile(work, [stem ext]), file, 'f');
  if ~moved
    error('buildTorvanel: moving the module to %s failed: %s', file, message);
  end
end

% runShell(what, folder, words) runs the command words, each quoted, in the
% shell (from folder unless it is empty) and raises an error holding the
% command and its output if it fails.
function runShell(what, folder, words)
  command = strjoin(cellfun(@shellQuote, words, 'UniformOutput', false), ' ');
  if ~isempty(folder)
    if ispc
      command = ['cd /d ' shellQuote(folder) ' && ' command];
    else
      command = ['cd ' shellQuote(folder) ' && ' command];
    end
  end
  [status, out] = system([command ' 2>&1']);
  if status ~= 0
    error('buildTorvanel: %s failed:\n%s\n%s', what, command, out);
  end
end

% One word for the shell: in POSIX single quotes (a quote inside as '\''),
% in double quotes for Windows' cmd.
function quoted = shellQuote(word)
  if ispc
    quoted = ['"' word '"'];
  else
    quoted = ['''' strrep(word, '''', '''\''''') ''''];
  end
end

% The absolute name of an existing folder.
function folder = absoluteFolder(folder)
  back = cd(folder);
  folder = pwd();
  cd(back);
end

function confirmedRmdir(folder)
  if exist(folder, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(folder, 's');
  end
end

function gnu = usesGnuCompiler()
  config = mex.getCompilerConfigurations('C++', 'Selected');
  gnu = ~isempty(config) && ~isempty(strfind(lower(config.Name), 'mingw')); %#ok<STREMP>
end
