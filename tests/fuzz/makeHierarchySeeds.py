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
# 0 zero, 1 one, 4 five, 5 ten, 6 twenty, 8 1e300, 9 -1, 10 NaN, 11 Inf; 12 an appearance struct
# (decodeAppearance), its areaScale the mode's.
AREA, NO_FIELDS, UNSET, WITH_THREADS, WRONG_CASE, PAIR, NOT_STRUCT, CELL, AREA_OTHER = 0, 4, 5, 6, 7, 8, 9, 10, 11
LOOKS = 12
ZERO, ONE, FIVE, TEN, TWENTY, HUGE_SCALE, MINUS_ONE, NAN_SCALE, INF_SCALE = 0, 1, 4, 5, 6, 8, 9, 10, 11
# The appearance record: fields (bits), bins and weight (binsValues, weightValues), the features'
# shape, channels (c - 1, plus the shape's variant bits), palette and fault (decodeFeatures).
F_AREA, F_LOOKS, F_BINS, F_WEIGHT, F_DISTANCE, F_REVERSED = 1, 2, 4, 8, 16, 128
B0, B1, B3, B12, B1024, B1025, B2_5, BNAN, BPAIR, BUNSET = 0, 1, 3, 7, 9, 10, 11, 12, 16, 23
W0, W0_5, W1, W2, WMINUS, WINF, WNAN, WMINUS_ZERO, WHUGE, WINT8, WUNSET = 0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 19
S_DOUBLE, S_SINGLE, S_SIZE, S_4D, S_COMPLEX, S_SPARSE, S_OTHER, S_NONE = 0, 7, 10, 11, 12, 13, 14, 15
P_CONSTANT, P_UNIFORM, P_INTEGERS, P_BINS, P_HALVES, P_WIDE, P_CANCEL, P_EIGHTHS = range(8)
F_NAN, F_INF, F_ZERO, F_ABOVE, F_HALF = 1, 2, 4, 5, 6


def call(nrhs=1, nlhs=2, interrupt=0, kind=DOUBLE, M=6, N=7, palette=LEVELS, seed=1, fault=NO_FAULT, where=0,
         options=AREA, mode=ZERO, record=b""):
    b = bytes([nrhs, nlhs, interrupt])
    b += bytes([kind, M, N, palette]) + struct.pack("<I", seed) + bytes([fault, where])
    return b + bytes([options, mode]) + bytes(8) + record


def looks(mode=ZERO, M=10, N=10, E=LEVELS, fields=F_LOOKS, bins=B0, weight=W0, shape=S_DOUBLE, channels=0,
          palette=P_UNIFORM, seed=2, fault=NO_FAULT, where=0):
    """A call with an appearance struct; E the map's palette (seed 7)."""
    record = bytes([fields, bins, weight, shape, channels, palette]) + struct.pack("<I", seed) + bytes([fault, where])
    return call(nrhs=2, M=M, N=N, palette=E, seed=7, options=LOOKS, mode=mode, record=record)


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
    "goodAppearanceValues": looks(channels=2),
    "goodAppearanceOneChannel": looks(M=12, N=9, E=UNIFORM),
    "goodAppearanceByOne": looks(shape=S_SINGLE, channels=128, fields=F_LOOKS | F_WEIGHT, weight=W2),
    "goodAppearanceAreaScale": looks(mode=FIVE, M=12, N=12, E=UNIFORM, channels=1,
                                     fields=F_AREA | F_LOOKS | F_WEIGHT, weight=W0_5),
    "goodAppearanceBins": looks(M=12, N=12, E=WALLS, channels=2, fields=F_LOOKS | F_BINS, bins=B12, palette=P_BINS),
    "goodAppearanceHalves": looks(M=14, N=12, E=WALLS, fields=F_LOOKS | F_BINS | F_WEIGHT, bins=B3, weight=W2,
                                  palette=P_HALVES),
    "goodAppearance1024Bins": looks(mode=TEN, E=UNIFORM, channels=2, fields=F_AREA | F_LOOKS | F_BINS, bins=B1024,
                                    palette=P_BINS),
    "goodAppearanceCancel": looks(E=UNIFORM, channels=2, palette=P_CANCEL),
    "goodAppearanceWide": looks(E=INTEGERS, channels=2, fields=F_LOOKS | F_WEIGHT, weight=WHUGE, palette=P_WIDE),
    "goodAppearanceAllReordered": looks(mode=FIVE, E=UNIFORM, channels=1,
                                        fields=F_AREA | F_LOOKS | F_BINS | F_WEIGHT | 64 | F_REVERSED, bins=B3,
                                        weight=WINT8, palette=P_HALVES),
    "goodAppearanceOnePixel": looks(M=1, N=1, channels=2, fields=F_LOOKS | F_BINS, bins=B1, palette=P_BINS),
    "goodAppearanceEmptyMap": looks(M=0, N=5),
    "goodWeightZero": looks(M=12, N=12, E=WALLS, channels=2, fields=F_LOOKS | F_WEIGHT, weight=W0),
    "goodWeightZeroBins": looks(mode=TEN, M=12, N=12, E=UNIFORM, channels=2,
                                fields=F_AREA | F_LOOKS | F_BINS | F_WEIGHT, bins=B3, weight=WMINUS_ZERO,
                                palette=P_BINS),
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
    "distanceOption": looks(fields=F_LOOKS | F_DISTANCE),
    "areaScaleBeforeAppearance": looks(mode=MINUS_ONE, fields=F_AREA | F_LOOKS, fault=F_NAN),
    "appearanceWrongSize": looks(shape=S_SIZE, channels=2),
    "appearanceTransposed": looks(M=6, N=7, shape=S_SIZE, channels=2 * 4),
    "appearance4D": looks(shape=S_4D, channels=1 + 4),
    "appearanceComplex": looks(shape=S_COMPLEX),
    "appearanceSparse": looks(shape=S_SPARSE),
    "appearanceInt32": looks(shape=S_OTHER),
    "appearanceCell": looks(shape=S_OTHER, channels=4 * 4),
    "appearanceNoChannels": looks(shape=S_NONE),
    "appearanceUnset": looks(shape=S_NONE, channels=64),
    "appearanceNaNBeforeWeight": looks(fields=F_LOOKS | F_WEIGHT, weight=WMINUS, fault=F_NAN, where=17),
    "appearanceInf": looks(shape=S_SINGLE, channels=2, fault=F_INF, where=150),
    "binsZero": looks(fields=F_LOOKS | F_BINS, bins=B0, palette=P_BINS),
    "bins1025": looks(fields=F_LOOKS | F_BINS, bins=B1025, palette=P_BINS),
    "binsFractionBeforeWeight": looks(fields=F_LOOKS | F_BINS | F_WEIGHT, bins=B2_5, weight=WNAN, palette=P_BINS),
    "binsNaN": looks(fields=F_LOOKS | F_BINS, bins=BNAN, palette=P_BINS),
    "binsPair": looks(fields=F_LOOKS | F_BINS, bins=BPAIR, palette=P_BINS),
    "binsUnset": looks(fields=F_LOOKS | F_BINS, bins=BUNSET, palette=P_BINS),
    "binsAloneBeforeWeight": looks(fields=F_BINS | F_WEIGHT, bins=B3, weight=WNAN),
    "binNumberZero": looks(fields=F_LOOKS | F_BINS, bins=B3, palette=P_BINS, fault=F_ZERO, where=33),
    "binNumberAbove": looks(channels=2, fields=F_LOOKS | F_BINS, bins=B12, palette=P_BINS, fault=F_ABOVE, where=160),
    "binNumberFraction": looks(fields=F_LOOKS | F_BINS, bins=B3, palette=P_BINS, fault=F_HALF, where=9),
    "binsOfValues": looks(fields=F_LOOKS | F_BINS, bins=B12),
    "weightNegative": looks(fields=F_LOOKS | F_WEIGHT, weight=WMINUS),
    "weightInf": looks(fields=F_LOOKS | F_WEIGHT, weight=WINF),
    "weightNaN": looks(fields=F_LOOKS | F_WEIGHT, weight=WNAN),
    "weightUnset": looks(fields=F_LOOKS | F_WEIGHT, weight=WUNSET),
    "weightAlone": looks(mode=FIVE, fields=F_AREA | F_WEIGHT, weight=W0_5),
}

os.makedirs(corpus, exist_ok=True)
for old in os.listdir(corpus):
    os.remove(os.path.join(corpus, old))
for name, data in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {corpus}")
