#!/usr/bin/env python3
"""Writes the seed corpus of ncutPartitionFuzzer (tests/fuzz/partitionCorpus/):
a good call per method and option, and one call per refusal, in the input
format described at the top of ncutPartitionFuzzer.cpp. Run from anywhere;
rewrites the corpus folder."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "partitionCorpus")

# W kinds, shapes and palettes (decodeW and symmetricColumns in fuzzGraph.hpp).
SPARSE, FULL, COMPLEX, NONSQUARE = 0, 11, 12, 13
RANDOM, PATH, GRID, PIECES, STAR, HALVES, COMPLETE, BROKEN_RING = range(8)
ONES, UNIFORM, SMALL_INTEGERS, WIDE, SPECIALS, TINY, HUGE, OVERFLOWING = range(8)
SELF_LOOPS = 4  # isolation bit; its low two bits: none, 1/8, 1/2, all isolated
FAULT = {"value": 1, "remove": 2, "duplicate": 5, "mirrorValue": 7, "jc": 8}
# start kinds and modes (decodeStart).
GOOD, ROW_TOO_MANY, NO_COLUMN, SINGLE, NOT_FINITE, COMPLEX_START, THREE_D = 0, 10, 11, 12, 13, 14, 15
RANDOM_START, WAVES, CONSTANT, WIDE_START = range(4)
# Option names (optionNames) and value kinds (optionValue).
MAX_SEGMENTS, MAX_NCUT, MIN_SIZE, THREADS, METHOD, LABELS, WRONG_CASE, TOL = range(8)
VALUE, SPECIAL, EMPTY, EMPTY_CELL, OTHER_CLASS, ODD, UNSET = 0, 8, 9, 10, 11, 12, 15
# METHOD values, by a: 0 'recursive', 1 'kway', 2 'auto'. MAX_NCUT values, by a: 0 0.15, 1 0, 3 0.5, 6 Inf.
# SPECIAL values, by a: 0 0, 1 -1, 2 1.5, 3 NaN, 4 Inf, 5 1e300, 6 2^53.
STRUCT, NON_SCALAR_STRUCT, EMPTY_STRUCT, NOT_A_STRUCT = 0, 5, 6, 7


def sizeByte(n):
    assert 0 <= n < 64
    return 128 + n


def call(nrhs=3, nlhs=2, interrupt=None, kind=SPARSE, n=30, shape=HALVES, parameter=3, palette=UNIFORM,
         isolation=0, slack=0, seed=1, faults=(), startKind=GOOD, columns=2, mode=WAVES, startSeed=1,
         optionsKind=STRUCT, fields=()):
    """interrupt: the polls answered before the interrupt is pending (0-15), or None."""
    b = bytes([nrhs, nlhs, 0 if interrupt is None else 0x0F | interrupt << 4])
    b += bytes([kind, sizeByte(n), shape, parameter, palette, isolation, slack]) + struct.pack("<I", seed)
    b += bytes([len(faults)])
    for f, where, value in faults:
        b += bytes([FAULT[f]]) + struct.pack("<HH", where, value)
    b += bytes([startKind, columns, mode, startSeed])
    b += bytes([optionsKind, len(fields)])
    for name, valueKind, a, extra in fields:
        b += bytes([name, valueKind, a, extra])
    return b


def method(a):
    return (METHOD, VALUE, a, 0)


seeds = {
    # Good calls.
    "recursiveHalves": call(),
    "recursiveTwoInputs": call(nrhs=2, nlhs=1),
    "recursiveNoOutputs": call(nlhs=0, n=24, shape=GRID, parameter=4),
    "recursivePieces": call(n=36, shape=PIECES, parameter=5, palette=ONES, fields=[(MAX_SEGMENTS, VALUE, 7, 0)]),
    "recursiveMinSize": call(n=32, shape=GRID, parameter=3, fields=[(MIN_SIZE, VALUE, 8 | 1, 0)]),
    "recursiveIsolatedNodes": call(n=20, shape=RANDOM, parameter=3, isolation=1 | SELF_LOOPS),
    "recursiveEveryNodeIsolated": call(n=6, isolation=3),
    "recursiveEmptyW": call(n=0),
    "recursiveMaxNcutInfinite": call(n=40, shape=BROKEN_RING, parameter=3, fields=[(MAX_NCUT, VALUE, 6, 0)]),
    "maxNcutZero": call(n=36, shape=PIECES, parameter=4, fields=[(MAX_NCUT, VALUE, 1, 0), method(2)]),
    "kwayHalves": call(fields=[method(1), (MAX_SEGMENTS, VALUE, 2, 0)]),
    "kwayWithLabels": call(n=30, shape=GRID, parameter=5, fields=[method(1), (LABELS, VALUE, 5, 2)]),
    "kwayWideStart": call(n=25, shape=RANDOM, parameter=5, mode=WIDE_START, columns=3, fields=[method(1)]),
    "kwayMaxNcutZero": call(n=30, fields=[method(1), (MAX_NCUT, VALUE, 1, 0)]),
    "autoGrid": call(n=40, shape=GRID, parameter=5, palette=SMALL_INTEGERS, columns=3, fields=[method(2)]),
    "autoWithLabelsAndThreads": call(n=30, fields=[method(2), (LABELS, VALUE, 3, 0), (THREADS, VALUE, 2, 0)]),
    "wideWeights": call(n=30, shape=STAR, parameter=3, palette=WIDE, fields=[method(2)]),
    "tinyAndHugeWeights": call(n=20, shape=COMPLETE, palette=TINY, seed=2, fields=[(MAX_SEGMENTS, VALUE, 3, 0)]),
    "hugeWeights": call(n=30, shape=GRID, parameter=4, palette=HUGE),
    "optionsEmptyAndUnset": call(fields=[(MAX_SEGMENTS, EMPTY, 0, 0), (METHOD, EMPTY_CELL, 0, 0),
                                         (LABELS, UNSET, 0, 0), (MAX_NCUT, EMPTY, 0, 0)]),
    "methodEmptyText": call(fields=[(METHOD, SPECIAL, 4, 0)]),
    "maxSegmentsHuge": call(fields=[(MAX_SEGMENTS, SPECIAL, 5, 0), (MIN_SIZE, SPECIAL, 6, 0)]),
    "interruptAtOnce": call(interrupt=0, n=30, shape=RANDOM, parameter=4),
    "interruptAfterTwoPolls": call(interrupt=2, n=40, shape=GRID, parameter=5, fields=[method(2)]),

    # One per refusal, in the order of the checks, each with a later check
    # spoilt too: the earlier message must win.
    "notEnoughInputs": call(nrhs=1, nlhs=3),
    "tooManyInputs": call(nrhs=4, nlhs=3),
    "tooManyOutputs": call(nlhs=3, kind=FULL, n=5),
    "fullW": call(kind=FULL, n=5, startKind=NO_COLUMN),
    "complexW": call(kind=COMPLEX, n=5),
    "nonSquareW": call(kind=NONSQUARE, n=5),
    "decreasingColumnPointer": call(n=10, faults=[("jc", 3, 1)]),
    "asymmetricValue": call(n=10, faults=[("value", 4, 0)], startKind=SINGLE),
    "asymmetricPattern": call(n=10, faults=[("remove", 5, 1)]),
    "duplicatesOnBothSides": call(n=10, faults=[("duplicate", 3, 1 | 1 << 8)]),
    "negativeWeight": call(n=10, faults=[("mirrorValue", 6, 3 << 8)], startKind=NOT_FINITE),
    "nanWeight": call(n=10, faults=[("mirrorValue", 6, 2 << 8)]),
    "overflowingDegrees": call(n=10, shape=PATH, palette=OVERFLOWING, startKind=THREE_D),
    "startTooManyRows": call(n=10, startKind=ROW_TOO_MANY, optionsKind=NOT_A_STRUCT),
    "startNoColumn": call(n=10, startKind=NO_COLUMN),
    "startSingle": call(n=10, startKind=SINGLE),
    "startNotFinite": call(n=10, startKind=NOT_FINITE, fields=[(WRONG_CASE, VALUE, 0, 0)]),
    "startComplex": call(n=10, startKind=COMPLEX_START),
    "startThreeD": call(n=10, startKind=THREE_D),
    "optionsNotAStruct": call(optionsKind=NOT_A_STRUCT),
    "optionsNonScalar": call(optionsKind=NON_SCALAR_STRUCT, fields=[(TOL, VALUE, 0, 0)]),
    "optionsEmptyStruct": call(optionsKind=EMPTY_STRUCT),
    "unknownOption": call(fields=[(MAX_SEGMENTS, SPECIAL, 0, 0), (TOL, VALUE, 0, 0)]),
    "wrongCaseOption": call(fields=[(WRONG_CASE, VALUE, 0, 0)]),
    "maxSegmentsZero": call(fields=[(MAX_SEGMENTS, SPECIAL, 0, 0), (MAX_NCUT, SPECIAL, 1, 0)]),
    "maxSegmentsFraction": call(fields=[(MAX_SEGMENTS, SPECIAL, 2, 0)]),
    "maxNcutNegative": call(fields=[(MAX_NCUT, SPECIAL, 1, 0), (MIN_SIZE, SPECIAL, 0, 0)]),
    "maxNcutNaN": call(fields=[(MAX_NCUT, SPECIAL, 3, 0)]),
    "maxNcutText": call(fields=[(MAX_NCUT, ODD, 0, 0)]),
    "minSizeInfinite": call(fields=[(MIN_SIZE, SPECIAL, 4, 0), (THREADS, SPECIAL, 0, 0)]),
    "threadsZero": call(fields=[(THREADS, SPECIAL, 0, 0), (METHOD, SPECIAL, 0, 0)]),
    "threadsOfAnotherClass": call(fields=[(THREADS, OTHER_CLASS, 2, 1)]),
    "methodWrongCase": call(fields=[(METHOD, SPECIAL, 0, 0), (LABELS, SPECIAL, 0, 0)]),
    "methodColumn": call(fields=[(METHOD, OTHER_CLASS, 5, 0)]),
    "methodNumber": call(fields=[(METHOD, ODD, 1, 0)]),
    "labelsZero": call(fields=[(LABELS, SPECIAL, 0, 3)]),
    "labelsPastN": call(fields=[(LABELS, SPECIAL, 1, 3)]),
    "labelsFraction": call(fields=[(LABELS, SPECIAL, 2, 3)]),
    "labelsWrongCount": call(fields=[(LABELS, SPECIAL, 6, 0)]),
    "labelsOfClassUint8": call(fields=[(LABELS, OTHER_CLASS, 0, 0)]),
    # Found inputs kept as found: 256 threads asked on a 40-node graph (the
    # pool's threads once spun while they outnumbered the cores).
    "manyThreadsSmallGraph": bytes.fromhex("03020000a47265637572f469769a0063fb656c201963fbfbfbf1fbfb0000fbfb00"),
    # The recursive bipartition returning while its workers still solved
    # parts ahead, through a lambda already out of scope.
    "workersStillSolvingAtReturn": bytes.fromhex("03010000a47265637572f469769a0063fb656c20301963fbfbfbf1fbfb0000fbfb00"),
}

os.makedirs(corpus, exist_ok=True)
for name in os.listdir(corpus):
    os.remove(os.path.join(corpus, name))
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {corpus}")
