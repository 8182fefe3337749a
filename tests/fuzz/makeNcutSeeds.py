#!/usr/bin/env python3
"""Writes the seed corpus of ncutEigsFuzzer (tests/fuzz/ncutCorpus/): a good
call per path of the solver and option, and one call per refusal, in the
input format described at the top of ncutEigsFuzzer.cpp. Run from anywhere;
rewrites the corpus folder."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "ncutCorpus")

# W kinds, shapes and palettes (decodeW, symmetricColumns).
SPARSE, FULL, COMPLEX, NONSQUARE, SINGLE, CELL = 0, 11, 12, 13, 14, 15
RANDOM, PATH, GRID, PIECES, STAR, HALVES, COMPLETE, BROKEN_RING = range(8)
ONES, UNIFORM, SMALL_INTEGERS, WIDE, SPECIALS, TINY, HUGE, OVERFLOWING = range(8)
SELF_LOOPS, DIAGONAL_ZEROS = 4, 8  # isolation bits; its low two bits: none, 1/8, 1/2, all isolated
FAULT = {"value": 1, "remove": 2, "add": 3, "swap": 4, "duplicate": 5, "rowOutOfRange": 6, "mirrorValue": 7,
         "jc": 8}
# k modes (decodeK): 0 gives 1 + value % min(n, 12), 6 n, 8 n + 1, 15 value % (n + 2).
K_SMALL, K_N, K_PAST_N, K_RAW = 0, 6, 8, 15
# Option names and value kinds (optionValue).
THREADS, TOL, MAX_ITERATIONS, SUBSPACE, START, SPLIT, WRONG_CASE_TOL = range(7)
GOOD, SPECIAL, EMPTY, EMPTY_CELL, OTHER_CLASS, UNSET = 0, 8, 9, 10, 11, 15
# SPECIAL values, by a: 0, -1, 1.5, NaN, Inf, 1e300, 2, 0.999, 1, 4, 1e-20, 2^53.
STRUCT, NON_SCALAR_STRUCT = 0, 5


def sizeByte(n):
    if n < 32:
        return 64 + n
    if n < 64:
        return 128 + n
    assert 65 <= n <= 96
    return 0xe0 | (n - 65)


def call(nrhs=2, nlhs=2, interrupt=None, kind=SPARSE, n=90, shape=GRID, parameter=9, palette=UNIFORM,
         isolation=0, slack=0, seed=1, faults=(), kKind=0, kMode=K_SMALL, kValue=3, optionsKind=STRUCT,
         fields=()):
    """interrupt: the polls answered before the interrupt is pending (0-15), or None."""
    b = bytes([nrhs, nlhs, 0 if interrupt is None else 0x0F | interrupt << 4])
    b += bytes([kind, sizeByte(n), shape, parameter, palette, isolation, slack]) + struct.pack("<I", seed)
    b += bytes([len(faults)])
    for f, where, value in faults:
        b += bytes([FAULT[f]]) + struct.pack("<HH", where, value)
    b += bytes([kKind, kMode, kValue])
    b += bytes([optionsKind, len(fields)])
    for name, valueKind, a, extra in fields:
        b += bytes([name, valueKind, a, extra])
    return b


def withOptions(*fields, **rest):
    rest.setdefault("nlhs", 3)
    return call(nrhs=3, fields=fields, **rest)


seeds = {
    # Good calls, a path each.
    "connectedGrid": call(),
    "connectedGridWithInfo": withOptions(),
    "ringOf96": call(n=96, shape=PATH, parameter=1, kValue=4),
    "twoHalvesNoOutputs": call(nlhs=0, n=90, shape=HALVES, kValue=2),
    "manyEqualPieces": withOptions(n=96, shape=PIECES, parameter=4, palette=ONES, kMode=K_RAW, kValue=30),
    "piecesAndALargeComponent": withOptions(n=96, shape=BROKEN_RING, parameter=5, seed=3, kValue=8),
    "isolatedNodesAndSelfLoops": withOptions(n=20, shape=RANDOM, parameter=3, isolation=1 | SELF_LOOPS, kValue=7),
    "everyNodeIsolated": withOptions(n=6, isolation=3, kMode=K_N),
    "kEqualsN": withOptions(n=30, shape=PATH, kMode=K_N),
    "kEqualsNOfALargeComponent": withOptions(n=90, shape=RANDOM, parameter=3, kMode=K_N),
    "storedZerosAndSlack": withOptions(n=40, shape=RANDOM, parameter=5, palette=SMALL_INTEGERS,
                                       isolation=DIAGONAL_ZEROS, slack=3, kValue=5),
    "wideWeights": withOptions(n=70, shape=STAR, parameter=3, palette=WIDE, kValue=3),
    "tinyWeights": withOptions(n=70, shape=COMPLETE, palette=TINY, kValue=4),
    "hugeWeights": withOptions(n=90, shape=GRID, parameter=7, palette=HUGE, kValue=4),
    "kOfClassInt8": call(kKind=11, kValue=2),
    "optionSplit": withOptions((SPLIT, GOOD, 4, 0), n=80, shape=HALVES, kValue=2),
    "optionSplitTwoOutputs": withOptions((SPLIT, GOOD, 1, 0), nlhs=2, n=80, shape=HALVES, kValue=2),
    "optionStart": withOptions((START, GOOD, 2, 2), kValue=3),
    "optionStartZeroColumns": withOptions((START, GOOD, 0, 0), kValue=3),
    "optionThreads": withOptions((THREADS, GOOD, 2, 0), n=96, shape=RANDOM, parameter=4, kValue=5),
    "optionsTolIterationsSubspace": withOptions((TOL, GOOD, 1, 0), (MAX_ITERATIONS, GOOD, 7, 0),
                                                (SUBSPACE, GOOD, 29, 0), kValue=4),
    "optionLooseTol": withOptions((TOL, GOOD, 3, 0), n=95, shape=RANDOM, parameter=5, kValue=6),
    "optionsEmptyAndUnset": withOptions((THREADS, EMPTY, 0, 0), (TOL, EMPTY_CELL, 0, 0), (SPLIT, UNSET, 0, 0)),
    "interruptAtOnce": call(interrupt=0),
    "interruptAfterThreePolls": withOptions(interrupt=3, kValue=5),
    "interruptWithoutIteration": withOptions(interrupt=0, n=40, shape=PIECES, parameter=3, kValue=6),

    # One per refusal, in the order of the checks, each with a later check
    # spoilt too: the earlier message must win.
    "notEnoughInputs": call(nrhs=1, nlhs=4),
    "tooManyInputs": call(nrhs=4, nlhs=4),
    "tooManyOutputs": call(nlhs=4, kind=FULL, n=5),
    "fullW": call(kind=FULL, n=5, kMode=K_PAST_N),
    "complexW": call(kind=COMPLEX, n=5),
    "nonSquareW": call(kind=NONSQUARE, n=5),
    "decreasingColumnPointer": call(n=10, faults=[("jc", 3, 1)]),
    "rowOutOfRange": call(n=10, faults=[("rowOutOfRange", 4, 1 << 8)], kMode=K_PAST_N),
    "asymmetricValue": call(n=10, faults=[("value", 4, 0), ("mirrorValue", 6, 3 << 8)]),
    "asymmetricPattern": call(n=10, faults=[("remove", 5, 1)], kMode=K_PAST_N),
    "unsortedRows": call(n=10, shape=COMPLETE, faults=[("swap", 2, 3)]),
    "duplicatesOnBothSides": call(n=10, faults=[("duplicate", 3, 1 | 1 << 8)]),
    "negativeWeight": call(n=10, faults=[("mirrorValue", 6, 3 << 8)], kMode=K_PAST_N),
    "nanWeight": call(n=10, faults=[("mirrorValue", 6, 2 << 8)]),
    "overflowingDegrees": call(n=10, shape=PATH, palette=OVERFLOWING, kMode=K_PAST_N),
    "kPastN": withOptions(n=10, kMode=K_PAST_N, optionsKind=NON_SCALAR_STRUCT),
    "kNotANumber": call(n=10, kKind=14, kValue=0),
    "emptyW": call(n=0),
    "nonScalarOptions": withOptions((WRONG_CASE_TOL, GOOD, 0, 0), optionsKind=NON_SCALAR_STRUCT),
    "unknownOption": withOptions((THREADS, SPECIAL, 0, 0), (WRONG_CASE_TOL, GOOD, 0, 0)),
    "threadsZero": withOptions((THREADS, SPECIAL, 0, 0), (TOL, SPECIAL, 8, 0)),
    "tolOne": withOptions((TOL, SPECIAL, 8, 0), (MAX_ITERATIONS, SPECIAL, 2, 0)),
    "maxIterationsFraction": withOptions((MAX_ITERATIONS, SPECIAL, 2, 0), (SUBSPACE, SPECIAL, 1, 0)),
    "subspaceNegative": withOptions((SUBSPACE, SPECIAL, 1, 0), (START, SPECIAL, 3, 0)),
    "startWrongRows": withOptions((START, SPECIAL, 3, 0), (SPLIT, SPECIAL, 0, 0)),
    "startNotFinite": withOptions((START, SPECIAL, 4, 1)),
    "splitZero": withOptions((SPLIT, SPECIAL, 0, 0), kValue=0),
    "splitWithKOne": withOptions((SPLIT, GOOD, 3, 0), kValue=0),
}

os.makedirs(corpus, exist_ok=True)
for name in os.listdir(corpus):
    os.remove(os.path.join(corpus, name))
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {corpus}")
