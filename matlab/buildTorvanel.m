%BUILDTORVANEL  Build the torvanel MEX module with the host's mex command.
%   buildTorvanel() compiles the MEX module from the source tree this file
%   sits in (its parent folder, holding kernel/ and gateway/) into this
%   file's folder, with the flags the kernel needs: C++17, -O2, and
%   -ffp-contract=off -fno-fast-math (on Windows with Visual C++:
%   /std:c++17 /O2 /fp:precise).
%   buildTorvanel(outputDir) writes the module to outputDir instead.
%   buildTorvanel(outputDir, sourceDir) builds from the source tree
%   sourceDir. file = buildTorvanel(...) returns the module's full name.
%
%   Source: gateway/mexFunction.cpp; the kernel is header-only (see
%   kernel/CMakeLists.txt), so kernel/ and gateway/ are include folders.
%   No -march or -mavx2 flags: the kernel picks its AVX2 path at run time. In MATLAB it runs mex (a C++ compiler
%   must be set up: mex -setup C++); in Octave it runs mkoctfile --mex,
%   compiling in a temporary folder so that the source tree stays clean.
%
%   Example (MATLAB, from the source tree's matlab/ folder):
%     buildTorvanel();
%     I = rand(30, 40);
%     [Ir, Jc] = gridPattern(size(I, 1), size(I, 2), 2);
%     W = torvanel(I, Ir, Jc, [], 2, 0.1, []);
%
%   See also torvanel, gridPattern.
function file = buildTorvanel(outputDir, sourceDir)
  here = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(outputDir)
    outputDir = here;
  end
  if nargin < 2 || isempty(sourceDir)
    sourceDir = fileparts(here);
  end
  kernelDir = fullfile(sourceDir, 'kernel');
  gatewayDir = fullfile(sourceDir, 'gateway');
  gateway = fullfile(gatewayDir, 'mexFunction.cpp');
  if ~exist(gateway, 'file') || ~exist(fullfile(kernelDir, 'affinity.hpp'), 'file')
    error('buildTorvanel: no torvanel sources in %s; pass the source folder as the second input', sourceDir);
  end
  sources = {gateway};
  if ~exist(outputDir, 'dir')
    mkdir(outputDir);
  end

  if exist('OCTAVE_VERSION', 'builtin')
    file = fullfile(outputDir, 'torvanel.mex');
    buildInOctave(sources, {['-I' kernelDir], ['-I' gatewayDir]}, file);
  else
    file = fullfile(outputDir, ['torvanel.' mexext]);
    if ispc && ~usesGnuCompiler()
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise', 'OPTIMFLAGS=/O2 /DNDEBUG'};
    else
      flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', ...
               'CXXOPTIMFLAGS=-O2 -DNDEBUG'};
    end
    mex('-largeArrayDims', flags{:}, ['-I' kernelDir], ['-I' gatewayDir], sources{:}, ...
        '-outdir', outputDir, '-output', 'torvanel');
  end
  fprintf('buildTorvanel: built %s\n', file);
end

% Octave: mkoctfile --mex takes its flags from CXXFLAGS in the environment
% and writes objects next to the current folder, so each source is compiled
% in a temporary folder and the objects are linked into the module.
function buildInOctave(sources, includes, file)
  work = tempname();
  mkdir(work);
  cleanWork = onCleanup(@() confirmedRmdir(work));
  oldFlags = getenv('CXXFLAGS');
  restoreFlags = onCleanup(@() setenv('CXXFLAGS', oldFlags));
  setenv('CXXFLAGS', '-O2 -std=c++17 -ffp-contract=off -fno-fast-math -Wall -Wextra');
  objects = cell(size(sources));
  for k = 1:numel(sources)
    [~, stem] = fileparts(sources{k});
    objects{k} = fullfile(work, [stem '.o']);
    [out, status] = mkoctfile('--mex', '-c', includes{:}, sources{k}, '-o', objects{k});
    if status ~= 0
      error('buildTorvanel: compiling %s failed:\n%s', sources{k}, out);
    end
  end
  [out, status] = mkoctfile('--mex', objects{:}, '-o', file);
  if status ~= 0
    error('buildTorvanel: linking %s failed:\n%s', file, out);
  end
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
