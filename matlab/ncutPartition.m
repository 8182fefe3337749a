%NCUTPARTITION  Segmentation by recursive two-way or k-way normalized cuts (compiled module).
%   labels = ncutPartition(W, start)
%   [labels, info] = ncutPartition(W, start, options)
%
%   W may also be the grid form G of an image's weights (a struct: see
%   help ncutEigs, "The grid form"), with the same labels, bit for bit, as
%   the sparse W it stands for.
%
%   Splits the nodes of the weight matrix W into segments by recursive
%   two-way normalized cuts (options.method 'recursive', the default), by
%   a k-way partition of start ('kway'), or by both, keeping the better
%   ('auto'; see "The k-way partition" below).
%
%   Recursive: two-way normalized cuts (Shi and Malik 2000), best first: the segment
%   whose best split has the least normalized cut is split next, while that
%   cut is below options.maxNcut and there are fewer than
%   options.maxSegments segments. A segment S is split along the second
%   generalized eigenvector y of its own weights W(S, S),
%   (D_S - W_S) y = lambda D_S y, D_S = diag(sum(W(S, S), 2)), at the
%   threshold of least normalized cut with at least options.minSize nodes
%   on each side (the sweep of ncutEigs's option split: see help ncutEigs).
%   The nodes ranked first along y (y descending) become the new segment,
%   labelled next; the rest keep the segment's label.
%
%   W(S, S) is never copied: each segment's eigenproblem is solved by the
%   eigensolver of ncutEigs reading W in place, through the segment's node
%   list. The two segments a split makes are solved at the same time, each
%   on its share of the threads, the larger on the calling thread; from 3
%   threads on, up to 4 more threads solve ahead, one thread each, the
%   small parts (at most 2^19 stored entries) of the segments next in line,
%   taken as they are when those segments are split. The results do not
%   depend on the thread count: any count gives the same labels and info,
%   bit for bit (info.threads aside; info.products and info.solves count a
%   part solved ahead once its segment is split).
%
%   The first split comes from start(:, 1) and W's own pieces (below):
%   nothing is solved for it unless W falls apart in a way that needs one.
%   Every later segment's solve starts from its rows of start, all columns
%   (start(S, :)), with tolerance 1e-6 (a segment's vector serves only its
%   split: on the sombrero 1e-6 gives the splits of ncutEigs's default 1e-8
%   with a third fewer products); a piece of W itself is solved from scratch
%   at 1e-8, as the whole graph was.
%
%   Pieces: nodes are joined by stored entries W(i,j) > 0 with i ~= j; a
%   segment whose graph falls apart is split between its pieces first, at
%   normalized cut 0. With its pieces numbered by volume descending, as
%   ncutEigs numbers components (isolated nodes last), the split is the
%   most even one (most nodes on the smaller side, the fewest pieces on
%   ties) between the first m pieces and the rest that leaves minSize nodes
%   on each side; the first m pieces become the new segment. When no such
%   split exists, the piece of most nodes is split along its own vector
%   (the other pieces stay with the rest), if it has 2 * minSize nodes or
%   more; its cut is then the two-way normalized cut within the segment.
%
%   The k-way partition (Yu and Shi 2003, multiclass spectral clustering):
%   the rows of Y = [1 / sqrt(vol), start] (the lambda = 0 vector first,
%   then the first q columns of start, q at most 63: an alternation costs
%   about 2 n q^2, its SVD q^3), scaled to unit length, are rotated to the
%   nearest partition into q + 1 segments by Yu and Shi's alternation (each
%   node to the column of its largest rotated entry; the rotation by an
%   SVD), merged pair by pair into maxSegments at the least k-way cut (any
%   two segments, touching or not); a
%   segment of fewer than minSize nodes is merged into the neighbour that
%   lowers the cut most; single nodes then move to a neighbouring segment
%   while that lowers the cut. This is run from 8 first rows spread over
%   the nodes (each dropping up to 7 trailing columns, keeping at least
%   maxSegments), at once on the threads (threads beyond the 8 shared
%   out among them for their passes over all nodes), and the lowest cut
%   kept (the first on ties: the same labels for any thread count). Then every two
%   segments whose two-way cut C(a, b) / vol(a) + C(a, b) / vol(b) is
%   maxNcut or more (C(a, b) the weight between them) are merged, the
%   highest first: the recursive method would not have split them; with
%   maxNcut 0 that is every segment, as the recursive method splits none. It
%   solves no eigenproblem; more columns of start let it find regions that
%   are not among the cheapest two-way cuts.
%
%   With options.labels (an over-segmentation: a label 1, 2, ... per node)
%   the k-way method also merges those segments into maxSegments as it
%   merges a discretization's (pairs at the least cut, small segments into
%   their best neighbour, single nodes moved) and keeps that result instead
%   where it has more segments, or as many and a lower cut (info.kwayFrom
%   says which). Labels that already hold maxSegments segments are only
%   refined by the moves: a partition found on a reduced image, carried to
%   the pixels, say (segmentImage does so).
%
%   'auto' runs the recursive method, then the k-way one asked for as many
%   segments as the recursive one made, with no maxNcut merges; the k-way
%   labels are kept when they have that many segments and a lower k-way
%   cut. info.method says which.
%
%   Inputs:
%     W        n-by-n real double sparse, symmetric (W(i,j) == W(j,i)
%              exactly), every stored value finite and >= 0, as ncutEigs
%              takes it; n may be 0.
%     start    n-by-q real double full matrix of finite values, q >= 1: the
%              whole graph's leading nontrivial generalized eigenvectors,
%              start(:, 1) that of the second smallest lambda (from
%              [Y, lambda] = ncutEigs(W, q + 1): start = Y(:, 2:end)).
%     options  a struct; every field is optional, an empty value takes the
%              default:
%       maxSegments  at most this many segments, a positive integer
%                    (default 4; more than n acts as n)
%       maxNcut      split only where the normalized cut is below this,
%                    a number >= 0 (default 0.15; 0 splits nothing, Inf
%                    allows every split)
%       minSize      no segment of fewer nodes is made by a split, a
%                    positive integer (default 1)
%       threads      threads of the checks of W, the segments' solves
%                    and splits and the k-way runs, a positive integer (default: the cores this
%                    process may run on, as its CPU affinity says, one per
%                    65536 stored entries of W at least)
%       method       'recursive' (default), 'kway' or 'auto'
%       labels       n-by-1 (any shape of n elements) real double full,
%                    each a positive integer of at most n: an
%                    over-segmentation for the k-way method (unused by
%                    'recursive')
%
%   Outputs:
%     labels   n-by-1 double: each node's segment, 1, 2, ..., in the order
%              the segments were made (k-way: in the order of their first
%              node).
%     info     ncuts     the normalized cut of each split made, in order
%                        (a column; 0 for a split between pieces; empty
%                        for k-way labels)
%              ncut      the k-way normalized cut of labels on W: the sum
%                        over segments S of cut(S, V - S) / vol(S), a
%                        segment of no volume adding nothing
%              segments  the number of segments, max(labels) (1 for n = 0)
%              products  vectors multiplied by W (or a segment of it) in
%                        the segments' solves
%              solves    eigenproblems solved
%              threads   the threads used
%              method    whose labels: 'recursive' or 'kway'
%              recursiveNcut, kwayNcut  the k-way cut of each method's
%                        labels, NaN for a method not run
%              kwayFrom  the k-way labels' source: 'vectors' (the
%                        discretization of start), 'labels' (the
%                        options.labels merged) or '' (not run)
%
%   Errors, raised as "ncutPartition: <message>", the first failing check
%   wins:
%     Not enough input arguments            fewer than two inputs
%     Too many input arguments              more than three
%     Too many output arguments             more than two
%     W shall be a real double sparse square matrix
%     W shall be symmetric
%     W shall hold finite non-negative weights
%     W shall have finite column sums       the degrees, or their total,
%                                           overflow
%     start shall be a real finite double matrix of one row per node of W
%     Options shall be a scalar struct
%     Options shall only hold maxSegments, maxNcut, minSize, threads, method and labels
%     Option maxSegments shall be a positive integer
%     Option maxNcut shall be a non-negative number
%     Option minSize shall be a positive integer
%     Option threads shall be a positive integer
%     Option method shall be 'recursive', 'kway' or 'auto'
%     Option labels shall hold a positive integer of at most n for each of the n nodes of W
%     Not enough memory
%     The eigensolver did not converge      a segment's solve (see ncutEigs)
%     Interrupted                           Ctrl-C: the calling thread polls
%                                           the host, the work on other
%                                           threads (the other segment's
%                                           solve, the k-way runs, the merge
%                                           of labels) stops at its next poll
%   The last two have the identifiers ncutPartition:notConverged and
%   ncutPartition:interrupted (err.identifier).
%
%   Memory: W and start are read in place. Besides them and the labels
%   returned (8 bytes per node) it holds 8 bytes per node each for the
%   segments' labels, the nodes' places in their segments and the
%   segments' member lists, and 1 byte per node for the splits found. While
%   the first split is found, its vector and W's pieces add 40 bytes per
%   node. Each segment being solved adds its rows of start (8 q bytes per
%   member), its two vectors and pieces (24 bytes per member) and the
%   eigensolver's hierarchy and blocks on that segment (see ncutEigs); the
%   two segments solved at once hold no more nodes together than the one
%   they came from; each part solved ahead (up to 8 at a time, each of at
%   most 2^19 entries) adds the same for its members, and each worker
%   thread a place array of 8 bytes per node of W. A segment in pieces whose largest piece is split alone
%   adds a place array of 8 bytes per node of W for that solve. The k-way
%   partition holds Y and its unit rows (16 (q + 1) bytes per node), about
%   21 bytes per node for the degrees and labels, and per run at once (up
%   to 8, and the merge of given labels) about 22 bytes per node for its
%   labels, its rows' lengths and its moves, and 64 bytes per node on a
%   segment's boundary (the sums the moves keep). Each merge of c
%   segments (the given labels', a run's q + 1, the maxNcut merges') holds
%   about 24 bytes per node while it builds the graph of segments, then
%   32 bytes per segment and about 64 per pair of touching segments, and
%   takes time about the sum over its merges of the merged segment's
%   neighbours (log c each): 40000 labels of contiguous segments on a
%   256x256 image merge in well under a second.
%
%   Example:
%     I = [zeros(20, 15), ones(20, 15)] + 0.05 * randn(20, 30);
%     [Ir, Jc] = gridPattern(20, 30, 3);
%     W = torvanel(I, Ir, Jc, [], 3, 0.1, []);
%     Y = ncutEigs(W, 5);
%     [labels, info] = ncutPartition(W, Y(:, 2:end), struct('maxSegments', 2));
%     imagesc(reshape(labels, 20, 30))   % the two halves
%
%   This file only documents the module: build it (cmake, or buildTorvanel)
%   and the compiled ncutPartition beside it is what runs. Where this file
%   shadows a compiled ncutPartition elsewhere on the path (standing in the
%   source tree's matlab/ folder, say), it calls that one and warns once.
%
%   See also ncutEigs, segmentImage, torvanel, gridPattern.
function varargout = ncutPartition(varargin)
  [varargout{1:max(nargout, 1)}] = callShadowed('ncutPartition', mfilename('fullpath'), varargin, nargout);
end
