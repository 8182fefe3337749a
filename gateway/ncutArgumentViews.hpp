// The arguments of ncutEigs and ncutPartition as their host holds them:
// views of the host's own data (no copy) that the argument contracts check.
// Nothing here knows a host.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace torvanel::ncut {

// W as its host holds it.
template <typename Index>
struct MatrixView {
    bool isDouble, isComplex, isSparse;
    std::size_t rows, cols;
    const Index* Jc;  // cols+1 entries when sparse
    const Index* Ir;  // nzmax entries
    const double* Pr; // nzmax entries
    std::size_t nzmax;
};

// k, an option's value or a field of the grid form as its host holds it.
struct ValueView {
    bool isNumeric; // a numeric or logical array (not char, cell, struct, ...)
    bool isDouble, isComplex, isSparse;
    std::size_t ndims, rows, cols, numel; // cols: the product of all trailing dimensions
    std::size_t pages; // the third dimension (1 for a matrix)
    const double* data; // the elements of a real full double array, else null
    double scalar;      // the element of a real full numeric array of one element, as a double
    std::string text;   // a char row vector's text when it has fewer than 32 characters, else empty
};

struct FieldView {
    const char* name;
    ValueView value;
};

// A struct argument (the options, the grid form): isStruct and numel from
// the host, fields of its only element.
struct OptionsView {
    bool isStruct;
    std::size_t numel;
    std::vector<FieldView> fields;
};

// The weights argument: W, a sparse matrix, or the grid form G, a struct of
// an image's terms (gridFormContract.hpp).
template <typename Index>
struct WeightsView {
    MatrixView<Index> matrix; // when the argument is not a struct
    bool isStruct;
    OptionsView grid;         // when it is one: its fields (a scalar struct's)
};

} // namespace torvanel::ncut
