#!/usr/bin/env python3
"""Writes the seed corpus of mexFunctionFuzzer (tests/fuzz/corpus/): a good
call and one call per fault, in the input format described at the top of
mexFunctionFuzzer.cpp. Run from anywhere; rewrites the corpus folder."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")

DOUBLE, SINGLE, INT8, UINT8, LOGICAL, CHAR, CELL, COMPLEX, SPARSE, HUGE = 0, 1, 2, 3, 10, 11, 12, 15, 16, 17
FAULT = {"decreasingJc": 1, "rowTooLarge": 2, "unsorted": 3, "duplicate": 4, "pastIr": 5,
         "jcLength": 6, "hugeJc": 7}
ONE, HALF, TWO, ZERO, NAN, INF = 0, 1, 2, 4, 8, 9  # sigma modes: specials[] indices


def call(nrhs=7, nlhs=1, oom=False, kind=DOUBLE, shape=0, M=3, N=4, N2=1, palette=0, seed=1,
         density=120, lead=0, tail=0, faults=(), irClass=0, jcClass=0, irShape=0, jcShape=0,
         sigmas=((0, TWO), (0, ONE)), others=(0, 0, 0, 0)):
    b = bytes([nrhs, nlhs, 15 if oom else 0])
    b += bytes([kind, shape, M, N, N2, palette]) + struct.pack("<I", seed)
    b += bytes([density]) + struct.pack("<I", seed + 1) + bytes([lead, tail, len(faults)])
    for f, where, value in faults:
        b += bytes([FAULT[f]]) + struct.pack("<HI", where, value)
    b += bytes([irClass, jcClass, irShape, jcShape])
    for k, mode in sigmas:
        b += bytes([k, mode]) + bytes(8)
    return b + bytes(others)


seeds = {
    "good": call(),
    "goodUint8LeadTailColumnJc": call(kind=UINT8, palette=1, lead=2, tail=3, jcShape=1),
    "goodNdSingleSpecials": call(kind=SINGLE, shape=2, M=2, N=3, N2=3, palette=3),
    "goodZeroAndInfiniteSigma": call(sigmas=((0, ZERO), (0, INF))),
    "decreasingJc": call(faults=[("decreasingJc", 3, 0)]),
    "rowTooLarge": call(faults=[("rowTooLarge", 5, 1)]),
    "unsortedRows": call(density=255, faults=[("unsorted", 2, 0)]),
    "duplicateRow": call(density=255, faults=[("duplicate", 7, 1)]),
    "jcPastIr": call(faults=[("pastIr", 0, 1)]),
    "jcTooLong": call(faults=[("jcLength", 0, 1)]),
    "hugeJcBesideShortIr": call(M=2, N=2, faults=[("hugeJc", 0, 0)]),
    "irOfClassDouble": call(irClass=192),
    "hugeImageWrapping": call(kind=HUGE, M=4, jcShape=4),
    "hugeImage2To63Pixels": call(kind=HUGE, M=0, jcShape=4),
    "nanSigmaAndCellSigma": call(sigmas=((0, NAN), (20, 0))),
    "complexImage": call(kind=COMPLEX),
    "sixInputsTwoOutputs": call(nrhs=6, nlhs=2),
    "outOfMemory": call(oom=True),
}

os.makedirs(corpus, exist_ok=True)
for name in os.listdir(corpus):
    os.remove(os.path.join(corpus, name))
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
print(f"wrote {len(seeds)} seeds to {corpus}")
