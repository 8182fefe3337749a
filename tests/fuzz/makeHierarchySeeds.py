#!/usr/bin/env python3
"""Writes the seed corpus of contourHierarchyFuzzer (tests/fuzz/hierarchyCorpus/):
good calls of each palette, class and option, and one call per refusal, in
the input format described at the top of contourHierarchyFuzzer.cpp. Run
from anywhere; rewrites the corpus folder."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "hierarchyCorpus")

# Map kinds (decodeMap): 0 double, 9 single, 11 M-by-N-by-1 (palette 128: -by-2), 12 complex, 13 sparse,
# 14 another class (palette/64: uint8, logical, char, cell), 15 unbacked 65536-by-32768.
DOUBLE, SINGLE, THREE_D, COMPLEX, SPARSE, OTHER, HUGE = 0, 9, 11, 12, 13, 14, 15
CONSTANT, WALLS, LEVELS, UNIFORM, WIDE, INTEGERS = range(6)
NO_FAULT, NAN, INF, MINUS_INF = 0, 1, 2, 3
# Options kinds (decodeOptions): 0 {areaScale}, 4 no fields, 5 unset areaScale, 6 with threads,
# 7 areascale, 8 1-by-2 struct, 9 double, 10 cell, 11 another class (mode/32); modes pick scales[]:
# 0 zero, 1 one, 4 five, 5 ten, 6 twenty, 8 1e300, 9 -1, 10 NaN, 11 Inf.
AREA, NO_FIELDS, UNSET, WITH_THREADS, WRONG_CASE, PAIR, NOT_STRUCT, CELL, AREA_OTHER = 0, 4, 5, 6, 7, 8, 9, 10, 11
ZERO, ONE, FIVE, TEN, TWENTY, HUGE_SCALE, MINUS_ONE, NAN_SCALE, INF_SCALE = 0, 1, 4, 5, 6, 8, 9, 10, 11


def call(nrhs=1, nlhs=2, interrupt=0, kind=DOUBLE, M=6, N=7, palette=LEVELS, seed=1, fault=NO_FAULT, where=0,
         options=AREA, mode=ZERO):
    b = bytes([nrhs, nlhs, interrupt])
    b += bytes([kind, M, N, palette]) + struct.pack("<I", seed) + bytes([fault, where])
    return b + bytes([options, mode]) + bytes(8)


seeds = {
    # Good calls.
    "goodConstant": call(palette=CONSTANT),
    "goodWalls": call(M=12, N=14, palette=WALLS, seed=3),
    "goodLevels": call(M=10, N=10, palette=LEVELS, seed=7),
    "goodUniform": call(M=9, N=11, palette=UNIFORM),
    "goodWideValues": call(M=8, N=8, palette=WIDE),
    "goodIntegers": call(M=16, N=16, palette=INTEGERS, seed=5),
    "goodSingle": call(kind=SINGLE, palette=UNIFORM),
    "goodOnePixel": call(M=1, N=1, palette=UNIFORM),
    "goodRow": call(M=1, N=16, palette=INTEGERS),
    "goodEmpty": call(M=0, N=5),
    "goodAreaScale": call(nrhs=2, M=12, N=12, palette=UNIFORM, options=AREA, mode=TEN),
    "goodAreaScaleLevels": call(nrhs=2, M=12, N=12, palette=LEVELS, seed=9, options=AREA, mode=FIVE),
    "goodHugeAreaScale": call(nrhs=2, palette=INTEGERS, options=AREA, mode=HUGE_SCALE),
    "goodNoFields": call(nrhs=2, options=NO_FIELDS),
    "goodInt8AreaScale": call(nrhs=2, palette=UNIFORM, options=AREA_OTHER, mode=32 + ONE),
    "goodOneOutput": call(nlhs=1, palette=UNIFORM),
    "goodNoOutputs": call(nlhs=0, palette=WALLS),
    "goodInterrupted": call(interrupt=15, palette=UNIFORM),
    "goodInterruptedLater": call(interrupt=14 + 16 * 2, M=16, N=16, palette=UNIFORM),
    # Refusals, in the order of the checks.
    "noInputs": call(nrhs=0),
    "threeInputs": call(nrhs=3),
    "threeOutputs": call(nlhs=3),
    "threeDimensions": call(kind=THREE_D),
    "complexMap": call(kind=COMPLEX),
    "sparseMap": call(kind=SPARSE),
    "uint8Map": call(kind=OTHER, palette=0),
    "charMap": call(kind=OTHER, palette=128),
    "hugeMap": call(kind=HUGE),
    "nanMap": call(fault=NAN, where=5),
    "infMap": call(kind=SINGLE, fault=INF, where=3),
    "optionsNotStruct": call(nrhs=2, options=NOT_STRUCT),
    "optionsCell": call(nrhs=2, options=CELL),
    "optionsPair": call(nrhs=2, options=PAIR),
    "unknownOption": call(nrhs=2, options=WITH_THREADS, mode=NAN_SCALE),
    "wrongCaseOption": call(nrhs=2, options=WRONG_CASE),
    "unsetAreaScale": call(nrhs=2, options=UNSET),
    "negativeAreaScale": call(nrhs=2, options=AREA, mode=MINUS_ONE),
    "nanAreaScale": call(nrhs=2, options=AREA, mode=NAN_SCALE),
    "infAreaScale": call(nrhs=2, options=AREA, mode=INF_SCALE),
    "vectorAreaScale": call(nrhs=2, options=AREA_OTHER, mode=4 * 32 + FIVE),
    "charAreaScale": call(nrhs=2, options=AREA_OTHER, mode=7 * 32 + FIVE),
}

os.makedirs(corpus, exist_ok=True)
for old in os.listdir(corpus):
    os.remove(os.path.join(corpus, old))
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {corpus}")
