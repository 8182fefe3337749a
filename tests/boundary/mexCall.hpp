// Building host arrays and calling a MEX gateway through the stand-in host,
// for the tests of the boundaryStrength, contourAffinity and contourHierarchy bindings.
#pragma once

#include "mex.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mexCall {

struct Destroy {
    void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, Destroy>;

// An array of the given class and dimensions holding values (converted), or zeros.
template <typename T>
Array numeric(mxClassID classId, std::vector<mwSize> dims, const std::vector<T>& values = {})
{
    Array a(mxCreateNumericArray(dims.size(), dims.data(), classId, mxREAL));
    if (!values.empty()) std::memcpy(mxGetData(a.get()), values.data(), values.size() * sizeof(T));
    return a;
}

inline Array doubles(std::vector<mwSize> dims, const std::vector<double>& values = {})
{
    return numeric(mxDOUBLE_CLASS, std::move(dims), values);
}

inline Array scalar(double x) { return Array(mxCreateDoubleScalar(x)); }

// A 1-by-1 struct of the named fields and values (the struct takes them).
inline Array record(std::vector<const char*> names, std::vector<Array> values)
{
    Array s(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()));
    for (std::size_t f = 0; f < names.size(); ++f) mxSetField(s.get(), 0, names[f], values[f].release());
    return s;
}

struct Outcome {
    std::string error, identifier; // empty when the call returned
    std::vector<Array> outputs;
};

// mexFunction(nlhs, ..., inputs) as MATLAB runs it; the arrays it made are
// all either returned or freed.
inline Outcome call(int nlhs, const std::vector<Array>& inputs)
{
    std::vector<const mxArray*> in;
    for (const Array& a : inputs) in.push_back(a.get());
    mxArray* out[2] = {nullptr, nullptr};
    Outcome o;
    try {
        mexhost::call(nlhs, out, static_cast<int>(in.size()), in.data());
    } catch (const mexhost::Error& e) {
        o.error = e.what();
        o.identifier = e.identifier;
    }
    for (mxArray* a : out)
        if (a != nullptr) o.outputs.emplace_back(a);
    return o;
}

} // namespace mexCall
