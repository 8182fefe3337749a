%NCUTEIGS  Eigenvectors of the normalized cut (compiled module).
%   [Y, lambda] = ncutEigs(W, k)
%   [Y, lambda, info] = ncutEigs(W, k, options)
%
%   Solves (D - W) y = lambda D y, D = diag(sum(W, 2)), for the k smallest
%   lambda of a sparse symmetric weight matrix W, as the normalized cut
%   (Shi and Malik) needs them. W is read in place, never copied.
%
%   Inputs:
%     W        n-by-n real double sparse, symmetric (W(i,j) == W(j,i)
%              exactly), every stored value finite and >= 0. Stored zeros
%              are no edge; diagonal entries (self-loops) count in the
%              degree only.
%              Or the grid form G of an image's weights, a struct (see
%              "The grid form" below): W is then never a sparse matrix.
%     k        an integer from 1 to n.
%     options  a struct; every field is optional, an empty value takes the
%              default:
%       threads        threads of the checks of W and of the products
%                      with it (default: the cores this process may run
%                      on, as its CPU affinity says (taskset), one per
%                      65536 stored entries at least). Any count gives the
%                      same results, bit for bit.
%       tol            convergence tolerance, between 0 and 1 (default
%                      1e-8): each vector's residual in the symmetric form,
%                      ||N v - (1 - lambda) v|| with N = D^-1/2 W D^-1/2 and
%                      v = D^1/2 y, is below tol * (2 - lambda). On the
%                      286x489 sombrero (k = 5) 1e-8 gives the second
%                      vector of 1e-13 to 1.3e-7 of its largest entry; a
%                      loose one (1e-4) can converge to wrong eigenvalues.
%                      The bound is absolute: with r <= 2 tol the residual
%                      and g the distance from lambda to the nearest other
%                      eigenvalue, lambda is within about r^2/g of the true
%                      one and y within an angle of about r/g. Tiny lambda of
%                      long thin graphs are then known only roughly (a path
%                      of 10^6 nodes has lambda_2 = 4.9e-12 and g = 1.5e-11:
%                      at 1e-8 lambda_2 is off by 6e-3 of itself, y by 1%):
%                      for them ask for tol of about g times the accuracy
%                      wanted. A tol that rounding keeps the iteration from
%                      reaching ends with "did not converge" once its
%                      iterations run out or its residuals stop falling
%                      (a 200000-node path: 1e-12 in 8 s; 1e-15 ends so
%                      after 300 iterations, 14 s).
%       maxIterations  bounds every path (default 1000): LOBPCG's
%                      iterations (at most 300) and the restarts of all
%                      Lanczos runs of the call together.
%       subspace       Krylov subspace dimension (default: 40 more than
%                      the vectors of positive lambda to find, with one
%                      more found as a guard): larger takes fewer
%                      products, each costlier.
%       start          n-by-m real double matrix of vectors y to start from,
%                      e.g. the eigenvectors of a larger graph restricted to
%                      this one's nodes; m may be 0. LOBPCG starts from the
%                      best vectors of their span and of a fixed
%                      pseudo-random block; the Lanczos iteration from their
%                      sum (each D-normalised) plus a fixed small
%                      pseudo-random part. Without it the start is fixed,
%                      so runs repeat exactly.
%       split          minSize, a positive integer (needs k >= 2): info
%                      also gets the best threshold cut of y = Y(:, 2), the
%                      split of recursive segmentation (default: none;
%                      computed only when info is asked for). With the
%                      nodes ranked by y descending (ties in node order),
%                      A_s the first s, d = sum(W, 2):
%                        assoc(s) = sum(d(A_s)), within(s) = the sum of
%                        W(i,j) over i, j in A_s, cut(s) = max(assoc(s) -
%                        within(s), 0), ncut(s) = cut(s)/assoc(s) +
%                        cut(s)/(sum(d) - assoc(s)),
%                      s runs from minSize to n - minSize where y of rank s
%                      is strictly above y of rank s+1 and ncut(s) is not
%                      NaN; the first s of least ncut wins. The sums run
%                      as cumsum(accumarray(max(rank(i), rank(j)), w)) and
%                      cumsum(d(order)) over [i, j, w] = find(W) do, so
%                      m-code computing them so gets the same bits; a cut
%                      of 0 may come out a few ulps above it.
%
%   Outputs:
%     Y        n-by-k: the vectors y, D-normalised (y' D y = 1) and
%              mutually D-orthogonal, lambda ascending.
%     lambda   k-by-1: the eigenvalues, ascending.
%     info     products    vectors multiplied by W (LOBPCG's preconditioner
%                          passes over W included)
%              restarts    Lanczos restarts (0 when LOBPCG converged)
%              iterations  LOBPCG iterations (0 when it did not run)
%              components  connected components c, isolated nodes included
%              component   n-by-1: each node's component, numbered 1..c in
%                          the order described below
%              threads     threads the products ran on (0: none was needed)
%              converged   true (a solve that does not converge is an error)
%              residuals   k-by-1: ||(D - W) y - lambda D y|| / ||D y|| of
%                          the vectors returned
%              method      the path that gave the vectors of lambda > 0 of
%                          the components above 64 nodes: 'lobpcg',
%                          'lanczos' or 'dense' ('dense' too when all are
%                          that small; 'closed form' when k <= c)
%              fallback    why the path before it gave way (e.g. "Lanczos
%                          broke down (an operator of few distinct
%                          eigenvalues)"); '' when none did
%              split       (option split only) n-by-1 logical: true on the
%                          nodes of A_s of the winning s; all false when
%                          no s qualifies or the least ncut is Inf
%              splitNcut   (option split only) ncut(s) of the winning s,
%                          Inf when none
%
%   Disconnected graphs: nodes are joined by stored entries W(i,j) > 0 with
%   i ~= j. With c components, lambda(1:c) are exactly 0. Components are
%   numbered by volume (sum of their degrees) descending, ties by their
%   smallest node; nodes of zero degree (isolated) come last, in node
%   order. Y(:, 1) is the constant 1/sqrt(sum(D(:))); Y(:, c) for the
%   following components of positive volume is the indicator of component c
%   D-orthogonalised against the columns before it and D-normalised; an
%   isolated node's column is its unit vector e_i (of norm 1: its D-norm is
%   0). When every node is isolated the columns are e_1, e_2, ... If k <= c
%   only these are returned. The vectors of lambda > 0 are D-orthogonal to
%   all of them and zero on isolated nodes.
%
%   Errors, raised as "ncutEigs: <message>", the first failing check wins:
%     Not enough input arguments            fewer than two inputs
%     Too many input arguments              more than three
%     Too many output arguments             more than three
%     W shall be a real double sparse square matrix
%     W shall be symmetric
%     W shall hold finite non-negative weights
%     W shall have finite column sums       the degrees, or their total,
%                                           overflow
%     k shall be an integer from 1 to the size of W   (so W may not be empty)
%     Options shall be a scalar struct
%     Options shall only hold threads, tol, maxIterations, subspace, start and split
%     Option threads shall be a positive integer
%     Option tol shall be a number between 0 and 1
%     Option maxIterations shall be a positive integer
%     Option subspace shall be a positive integer
%     Option start shall be a real full double matrix of finite values with as many rows as W
%     Option split shall be a positive integer
%     Option split needs k of at least 2
%     Not enough memory
%     The eigensolver did not converge      no path gave vectors that pass
%                                           the final check (see Method)
%                                           within maxIterations
%   "The eigensolver did not converge" has the identifier
%   ncutEigs:notConverged, "Interrupted" ncutEigs:interrupted (err.identifier):
%   test those, not the text.
%   Ctrl-C stops a call within a fraction of a second (the solver polls
%   between passes over W; its threads end and its memory is freed): the
%   Octave-native build passes on Octave's own interrupt, the MEX build
%   raises "Interrupted" (Octave and MATLAB). The dense solve polls between
%   its stages and vectors; its tridiagonalisation (0.8 s at 2000 nodes)
%   runs to its end first.
%
%   Method: the spectrum of a graph is the union of its components'.
%   Components of at most 64 nodes are each solved densely on their own (many
%   equal pieces give eigenvalues of high multiplicity that no Krylov space
%   holds). The larger ones together: on graphs above 2000 nodes LOBPCG
%   (locally optimal block preconditioned conjugate gradient, Knyazev 2001)
%   finds the vectors of lambda > 0, D-orthogonal to the components' (15 at
%   a time, a block of 16 columns holding them and one guard vector; more
%   in batches of 15, each D-orthogonal to those before), with a multigrid
%   preconditioner for D - W (double pairwise aggregation, Notay 2010):
%   nodes matched in pairs by heaviest strong edge (at least 0.25 of the
%   node's heaviest to another; a node without one stays single, so no
%   aggregate straddles a near-cut) twice over, so that aggregates
%   of up to four nodes merge level by level (the coarse graph's weights
%   are the sums of the merged ones) down to 300 nodes, solved there
%   densely, in a W-cycle of damped Jacobi sweeps. Its iterations grow
%   little with the image (k = 5: 16, 18 and 22 iterations on 140 k, 560 k
%   and 1 M pixels), where Lanczos needs many products for eigenvalues
%   close together. Memory besides W and the outputs: the coarse levels
%   about 2 bytes per stored entry of W (their entries are about an eighth
%   of W's at radius 5), and about 200 + 56 b bytes per node, b = k less
%   the components plus one (the block width): degrees and components,
%   the hierarchy's maps and the cycle's work blocks, and LOBPCG's 6 b
%   columns (the block and L times it, and two stores of 2 b columns for
%   the search directions, their products and the residuals; b at most
%   16: in batches, the vectors of the batches before, and their copy as a
%   batch is added, 16 bytes per node for each). At
%   1024-by-1024 pixels, radius 5, the peak beside W's 1.3 GB was 0.67,
%   0.69 and 1.08 GB for k = 2, 5 and 11, outputs included (the formula
%   is fitted to k = 5 and 11; at k = 2 the peak, above it, comes before
%   the first iteration ends). Elsewhere, and where LOBPCG breaks down:
%   the symmetric form B = I + N - 3 sum_C u_C u_C' on the nodes of
%   positive degree, u_C = D^1/2 1_C / sqrt(vol C), whose
%   largest eigenvalues 2 - lambda are found by Spectra's implicitly
%   restarted Lanczos method (Lehoucq and Sorensen 1996), with a dense solve
%   for graphs of up to 2000 nodes (Householder tridiagonalisation, the
%   wanted vectors by inverse iteration: 0.17 s at 1200 nodes, 0.8 s at
%   2000): first where it costs less than Lanczos's typical 1000 products
%   (below about 550 to 800 nodes) or its Krylov space would be the whole
%   space, else once Lanczos has used the products the dense solve costs
%   without converging; y = D^-1/2 v. The component directions have
%   the eigenvalue -1, below every wanted one. A second, rough Lanczos run
%   with the found vectors locked checks that no eigenvalue was missed
%   (single-vector Lanczos finds only one vector of a repeated eigenvalue)
%   and adds any it finds. Whatever the path, the vectors returned pass one
%   final check on themselves: D-orthogonal to every component's 1_C (a
%   vector that loses more than half its D-norm to them is refused),
%   D-orthonormal to within 1.5e-8 (columns further than 1e-12 from it are
%   made so by Y G^-1/2, G = Y'DY, refused when G is near singular), and
%   each residual within 4 tol (2 - lambda) + 1e-13; a path whose vectors
%   fail gives way to the next. lambda comes from the quadratic form
%   y'(D - W) y summed over the edges, free of cancellation. On a CPU with
%   AVX2 the passes over W use fused multiply-adds: results differ from
%   another CPU's by rounding, never between thread counts.
%
%   Example:
%     I = [zeros(20, 15), ones(20, 15)] + 0.05 * randn(20, 30);
%     [Ir, Jc] = gridPattern(20, 30, 3);
%     W = torvanel(I, Ir, Jc, [], 3, 0.1, []);
%     [Y, lambda] = ncutEigs(W, 3);
%     imagesc(reshape(Y(:, 2), 20, 30))   % the two halves have opposite signs
%
%   This file only documents the module: build it (cmake, or buildTorvanel)
%   and the compiled ncutEigs beside it is what runs. Where this file
%   shadows a compiled ncutEigs elsewhere on the path (standing in the
%   source tree's matlab/ folder, say), it calls that one and warns once.
%
%   The grid form: in W's place a scalar struct G of the terms of an
%   image's weights over the pairs of pixels within G.radius,
%     G.image           M-by-N grey values, or M-by-N-by-3 sRGB values in
%                       [0, 1] (an integer image divided by its class's
%                       maximum: double(I) / 255 for uint8), real double,
%                       finite
%     G.boundary        an M-by-N boundary map (boundaryStrength), real
%                       double, finite, >= 0
%     G.radius          >= 0 (Inf allowed), as gridPattern's r
%     G.spatialSigma    with an image
%     G.intensitySigma  with a grey image
%     G.colourSigma     with a colour image
%     G.contourSigma    with a boundary map
%   (an image, a boundary map or both; each sigma positive, Inf allowed,
%   and only those of the terms given). W is the product of the terms:
%     [Ir, Jc] = gridPattern(M, N, G.radius);
%     W = torvanel(G.image, Ir, Jc, [], G.spatialSigma, G.intensitySigma, [])
%         (grey) or colourAffinity(G.image, Ir, Jc, G.spatialSigma, G.colourSigma)
%         (colour), times contourAffinity(G.boundary, Ir, Jc, G.contourSigma)
%         when G.boundary is given (alone: W is that term),
%   with the same results, bit for bit, as ncutEigs given that W (Octave's
%   W .* B drops products that are zero, which can move later sums' order:
%   where a product underflows, the last bits may differ). The weights are
%   held by stencil offset, the symmetric half once: (h + 1) doubles a
%   pixel for the 2h + 1 offsets within the radius, 328 bytes at radius 5
%   against 1296 of a sparse W (and 648 of its pattern), built from the
%   image on the call's threads. Its refusals: "G shall be a scalar
%   struct", "G shall only hold image, boundary, radius, spatialSigma,
%   intensitySigma, colourSigma and contourSigma", "G.image shall be a real
%   full double M-by-N or M-by-N-by-3 array of finite values", "G.boundary
%   shall be a real full double matrix of finite non-negative values, of
%   G.image's rows and columns", "G shall hold an image, a boundary or
%   both", "G shall have fewer than 2^31 pixels", "G.radius shall be a
%   non-negative number", "G shall hold the sigmas of its terms and no
%   others, each positive (Inf allowed): ...", and after the checks of k
%   and the options, "G's weights shall be finite (...)" (a grey image
%   whose values differ by more than the largest double, intensitySigma
%   Inf).
%
%   See also torvanel, gridPattern, segmentImage, eigs.
function varargout = ncutEigs(varargin)
  [varargout{1:max(nargout, 1)}] = callShadowed('ncutEigs', mfilename('fullpath'), varargin, nargout);
end
