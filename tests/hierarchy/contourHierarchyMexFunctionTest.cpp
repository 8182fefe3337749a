// contourHierarchy's mexFunction through the stand-in host: every refusal
// in the order of the checks (no output, nothing left alive), the outputs
// against the kernel's on the map as doubles (single read as its double
// values), empty and one-pixel maps, and an interrupt in either stage.
#include "ultrametricContours.hpp"
#include "mexCall.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace mexCall;
using torvanel::hierarchy::Merge;

// A 3-by-4 map of four basins (its minima 0, 0.1, 0.2 and 0.4) and walls between them.
const std::vector<double> wallMap = {0.0, 0.6, 0.2, 0.3, 0.9, 0.7, 0.8, 0.5, 0.4, 0.1, 0.55, 0.45};

// The value is taken over by move into a one-element list. A braced list of Array would have to
// copy it, because the elements of an initializer list are const and cannot be moved from.
Array withAreaScale(Array value)
{
    std::vector<Array> v;
    v.push_back(std::move(value));
    return record({"areaScale"}, std::move(v));
}

// Options of areaScale 2 and the given fields.
Array withAppearance(std::vector<const char*> names, std::vector<Array> values)
{
    // The name and the value both go in at the front, so the two lists stay parallel and record
    // pairs them by position. The caller must leave areaScale out of its own names, or the struct
    // would name it twice.
    names.insert(names.begin(), "areaScale");
    values.insert(values.begin(), scalar(2));
    return record(names, std::move(values));
}

// Bin numbers 1 .. 3 on the 3-by-4 map, two channels.
const std::vector<double> binNumbers = {1, 2, 3, 1, 2, 3, 3, 2, 1, 1, 1, 2, 3, 3, 1, 2, 2, 1, 3, 1, 2, 1, 3, 3};

// The valid call that the refusal cases start from and the interrupt test runs as it is. The
// arrays are made anew on each call, so a case may overwrite or drop them without touching the
// next one.
std::vector<Array> goodCall()
{
    std::vector<Array> in;
    in.push_back(doubles({3, 4}, wallMap));
    in.push_back(withAreaScale(scalar(2)));
    return in;
}

// [regions, merges] as the gateway shall give them: the kernel's, 1-based, as doubles.
void expected(std::size_t M, std::size_t N, const std::vector<double>& E, double areaScale,
              std::vector<double>& regions, std::vector<double>& merges,
              const torvanel::hierarchy::Appearance& appearance = {})
{
    // The results go out through references because the ASSERT macros need a function that returns
    // void. A failing ASSERT here leaves only this helper; the calling test goes on with whatever
    // regions and merges held before.
    std::vector<std::uint32_t> labels(M * N);
    std::size_t R = 0;
    // The flood has to run first: it fills the labels and sets R, and the merges take both as
    // input.
    ASSERT_EQ(torvanel::hierarchy::watershedRegions(M, N, E.data(), labels.data(), R),
              torvanel::hierarchy::Status::done);
    std::vector<Merge> tree;
    ASSERT_EQ(torvanel::hierarchy::ultrametricMerges(M, N, E.data(), labels.data(), R, tree, areaScale, appearance),
              torvanel::hierarchy::Status::done);
    regions.assign(labels.begin(), labels.end());
    // Regions count from 0 in the kernel and from 1 in the output, so label 0 becomes 1. Every
    // uint32 value is exact as a double, so nothing is rounded.
    for (double& r : regions) r += 1;
    const std::size_t T = tree.size();
    // The merges form a T-by-3 matrix stored by columns: first ids, second ids, heights. With T =
    // 3 the merge t = 1 lies at entries 1, 4 and 7.
    merges.assign(3 * T, 0);
    for (std::size_t t = 0; t < T; ++t) {
        // Ids of unions shift by one like those of the regions. With four basins the first union
        // is 4 in the kernel and 5 here, so region and union ids stay one unbroken range. The
        // height is no id and is left as it is.
        merges[t] = tree[t].a + 1.0;
        merges[t + T] = tree[t].b + 1.0;
        merges[t + 2 * T] = tree[t].height;
    }
}

// Reads the data as doubles whatever the class of the array is, so the class has to be checked by
// the caller. The values come in column-major order, which is the order expected() writes.
std::vector<double> valuesOf(const mxArray* a)
{
    return std::vector<double>(mxGetPr(a), mxGetPr(a) + mxGetNumberOfElements(a));
}

// Each case damages a good call and names the one message that must come back. Where a row's name
// says "before", the call has two faults, and the message tells which check ran first. Swapping
// two such checks in the gateway breaks these rows even though each check still works alone.
TEST(ContourHierarchyGateway, RefusesInTheOrderOfItsChecks)
{
    struct Case {
        const char* what;
        int nlhs;
        // Edits the input list in place, so a case can replace an argument, change its data,
        // append one or clear the list.
        std::function<void(std::vector<Array>&)> change;
        const char* message;
    };
    // Takes a function that makes the array, not the array itself. A std::function has to be
    // copyable, and this way the array comes into being only when its case runs.
    const auto setMap = [](std::function<Array()> value) {
        return [value](std::vector<Array>& in) { in[0] = value(); };
    };
    const auto setOptions = [](std::function<Array()> value) {
        return [value](std::vector<Array>& in) { in[1] = value(); };
    };
    // Replaces the whole options struct by one whose single field is areaScale, so no other option
    // can cause the refusal.
    const auto setAreaScale = [](std::function<Array()> value) {
        return [value](std::vector<Array>& in) { in[1] = withAreaScale(value()); };
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const char* const mapShape = "Boundary map shall be a real full M-by-N double or single array";
    const char* const mapFinite = "Boundary map shall have finite values";
    const char* const areaScaleValue = "Option areaScale shall be a non-negative finite number";
    const char* const appearanceShape =
        "Option appearance shall be a real full M-by-N-by-c double or single array, M-by-N the map's size";
    const char* const binsValue = "Option appearanceBins shall be a positive integer of at most 1024";
    const char* const binNumbersMessage = "Option appearance shall hold bin numbers 1 .. appearanceBins";
    const char* const weightValue = "Option appearanceWeight shall be a non-negative finite number";
    // The struct also carries the valid areaScale 2 from withAppearance, so the check of areaScale
    // passes and the refusal has to come from the appearance fields.
    const auto setAppearance = [](std::vector<const char*> names, std::function<std::vector<Array>()> values) {
        return [names, values](std::vector<Array>& in) { in[1] = withAppearance(names, values()); };
    };
    // An array of ones in the given shape, with n the product of the sizes; {3, 4, 0} gives n = 0
    // and no data. One is a finite value and also a valid bin number, so only the shape or the
    // other option can be at fault.
    const auto features = [](std::vector<mwSize> dims) {
        std::size_t n = 1;
        for (const mwSize d : dims) n *= d;
        return doubles(dims, std::vector<double>(n, 1));
    };
    const auto two = [](Array a, Array b) {
        std::vector<Array> v;
        v.push_back(std::move(a));
        v.push_back(std::move(b));
        return v;
    };
    const auto one = [](Array a) {
        std::vector<Array> v;
        v.push_back(std::move(a));
        return v;
    };
    // The size limit is tested at its edge: 2^16 by 2^15 is exactly 2^31 pixels, the smallest
    // count that is not fewer than 2^31. Likewise 1025 bins is one above the largest number
    // allowed.
    const Case cases[] = {
        {"no inputs", 1, [](std::vector<Array>& in) { in.clear(); }, "Not enough input arguments"},
        {"three inputs", 1, [](std::vector<Array>& in) { in.push_back(scalar(1)); }, "Too many input arguments"},
        {"three outputs, before the map", 3, setMap([] { return Array(mxCreateString("E")); }),
         "Too many output arguments"},
        {"char map", 1, setMap([] { return Array(mxCreateString("E")); }), mapShape},
        {"complex map", 1, setMap([] { return Array(mxCreateNumericMatrix(3, 4, mxDOUBLE_CLASS, mxCOMPLEX)); }),
         mapShape},
        {"sparse map", 1, setMap([] { return Array(mxCreateSparse(3, 4, 1, mxREAL)); }), mapShape},
        {"int32 map", 1, setMap([] { return numeric(mxINT32_CLASS, {3, 4}, std::vector<std::int32_t>(12, 1)); }),
         mapShape},
        {"logical map", 1, setMap([] { return Array(mxCreateLogicalMatrix(3, 4)); }), mapShape},
        {"cell map", 1, setMap([] { return Array(mxCreateCellMatrix(1, 1)); }), mapShape},
        {"3-D map", 1, setMap([] { return doubles({3, 4, 2}); }), mapShape},
        {"2^31 pixels, before its values", 1,
         setMap([] { return Array(mexhost::createUnbacked(mxDOUBLE_CLASS, mwSize(1) << 16, mwSize(1) << 15)); }),
         "Boundary map shall have fewer than 2^31 pixels"},
        {"NaN, before the options", 1,
         [nan](std::vector<Array>& in) {
             // Entry 5 is the third row of the second column, inside the map. The options are
             // wrong too, so the map's message shows that its values are checked before the
             // options. The Inf case after this one uses entry 11, the last, which a scan that
             // ends early would miss.
             mxGetPr(in[0].get())[5] = nan;
             in[1] = scalar(1);
         },
         mapFinite},
        {"Inf", 1, [inf](std::vector<Array>& in) { mxGetPr(in[0].get())[11] = inf; }, mapFinite},
        {"-Inf in a single map", 1,
         setMap([inf] {
             // Copies the map as floats, so the finite check is also run on single data. The bad
             // value sits in the first entry and is negative, which a test against +Inf alone
             // would let through.
             std::vector<float> E(wallMap.begin(), wallMap.end());
             E[0] = -static_cast<float>(inf);
             return numeric(mxSINGLE_CLASS, {3, 4}, E);
         }),
         mapFinite},
        {"options a number", 1, setOptions([] { return scalar(2); }), "Options shall be a scalar struct"},
        {"options a 1-by-2 struct", 1,
         setOptions([] {
             // The field name is a known one, so only the 1-by-2 size can be the reason for the
             // refusal.
             const char* names[] = {"areaScale"};
             return Array(mxCreateStructMatrix(1, 2, 1, names));
         }),
         "Options shall be a scalar struct"},
        {"unknown field", 1,
         [](std::vector<Array>& in) {
             // areaScale holds a valid 1, which leaves the unknown name threads as the only fault.
             std::vector<Array> v;
             v.push_back(scalar(1));
             v.push_back(scalar(2));
             in[1] = record({"areaScale", "threads"}, std::move(v));
         },
         "Options shall only hold areaScale, appearance, appearanceBins and appearanceWeight"},
        {"areaScale negative", 1, setAreaScale([] { return scalar(-1); }), areaScaleValue},
        {"areaScale NaN", 1, setAreaScale([nan] { return scalar(nan); }), areaScaleValue},
        {"areaScale Inf", 1, setAreaScale([inf] { return scalar(inf); }), areaScaleValue},
        {"areaScale a vector", 1, setAreaScale([] { return doubles({1, 2}, {1, 2}); }), areaScaleValue},
        {"areaScale empty", 1, setAreaScale([] { return doubles({0, 0}); }), areaScaleValue},
        {"areaScale char", 1, setAreaScale([] { return Array(mxCreateString("5")); }), areaScaleValue},
        {"areaScale complex", 1,
         setAreaScale([] { return Array(mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxCOMPLEX)); }), areaScaleValue},
        {"areaScale never set", 1,
         setOptions([] {
             // The struct has the field, but no value is ever put into it. That has to end in the
             // ordinary message for a bad areaScale, so the gateway must cope with a field that
             // has no array behind it.
             const char* names[] = {"areaScale"};
             return Array(mxCreateStructMatrix(1, 1, 1, names));
         }),
         areaScaleValue},
        // The appearance after areaScale: before its own shape and values.
        {"areaScale bad, before appearance", 1,
         [](std::vector<Array>& in) {
             // Built by hand because withAppearance would put a valid areaScale in front. Both
             // fields are wrong here, and the message for areaScale has to win.
             std::vector<Array> v;
             v.push_back(scalar(-1));
             v.push_back(Array(mxCreateString("x")));
             in[1] = record({"areaScale", "appearance"}, std::move(v));
         },
         areaScaleValue},
        {"appearance char", 1, setAppearance({"appearance"}, [one] { return one(Array(mxCreateString("x"))); }),
         appearanceShape},
        {"appearance int32", 1,
         setAppearance({"appearance"},
                       [one] { return one(numeric(mxINT32_CLASS, {3, 4}, std::vector<std::int32_t>(12, 1))); }),
         appearanceShape},
        {"appearance complex", 1,
         setAppearance({"appearance"},
                       [one] { return one(Array(mxCreateNumericMatrix(3, 4, mxDOUBLE_CLASS, mxCOMPLEX))); }),
         appearanceShape},
        {"appearance 4-by-3", 1, setAppearance({"appearance"}, [one, features] { return one(features({4, 3})); }),
         appearanceShape},
        {"appearance 3-by-4-by-0", 1,
         setAppearance({"appearance"}, [one, features] { return one(features({3, 4, 0})); }), appearanceShape},
        {"appearance 4-D", 1,
         setAppearance({"appearance"}, [one, features] { return one(features({3, 4, 2, 2})); }), appearanceShape},
        {"appearance NaN, before the weight", 1,
         setAppearance({"appearance", "appearanceWeight"},
                       [two, nan] {
                           // The 24 values fill 3 by 4 by 2, so the shape passes. The weight of -1
                           // is wrong as well, and the message shows that the features are read
                           // before it.
                           return two(doubles({3, 4, 2}, std::vector<double>(24, nan)), scalar(-1));
                       }),
         "Option appearance shall have finite values"},
        {"bins 0", 1, setAppearance({"appearance", "appearanceBins"},
                                    [two, features] { return two(features({3, 4}), scalar(0)); }),
         binsValue},
        {"bins 2.5", 1, setAppearance({"appearance", "appearanceBins"},
                                      [two, features] { return two(features({3, 4}), scalar(2.5)); }),
         binsValue},
        {"bins 1025", 1, setAppearance({"appearance", "appearanceBins"},
                                       [two, features] { return two(features({3, 4}), scalar(1025)); }),
         binsValue},
        {"bins without appearance", 1, setAppearance({"appearanceBins"}, [one] { return one(scalar(3)); }),
         "Option appearanceBins needs the option appearance"},
        {"bin number 4 of 3", 1,
         setAppearance({"appearance", "appearanceBins"},
                       [two] {
                           // Entry 17 is 12 + 5, pixel 5 of the second channel, so a check that
                           // covers only the first channel would miss it. The value 4 is one above
                           // the 3 bins.
                           std::vector<double> b(binNumbers);
                           b[17] = 4;
                           return two(doubles({3, 4, 2}, b), scalar(3));
                       }),
         binNumbersMessage},
        {"bin number 0", 1,
         setAppearance({"appearance", "appearanceBins"},
                       [two] {
                           // Bin numbers start at 1, so 0 is the nearest whole number below the
                           // range. It stands in the very first entry.
                           std::vector<double> b(binNumbers);
                           b[0] = 0;
                           return two(doubles({3, 4, 2}, b), scalar(3));
                       }),
         binNumbersMessage},
        {"bin number 1.5", 1,
         setAppearance({"appearance", "appearanceBins"},
                       [two] {
                           // 1.5 lies between 1 and 3, so a range check alone would accept it and
                           // a cast would turn it into bin 1. It stands in the last entry, 23.
                           std::vector<double> b(binNumbers);
                           b[23] = 1.5;
                           return two(doubles({3, 4, 2}, b), scalar(3));
                       }),
         binNumbersMessage},
        {"weight negative", 1, setAppearance({"appearance", "appearanceWeight"},
                                             [two, features] { return two(features({3, 4}), scalar(-0.5)); }),
         weightValue},
        {"weight Inf", 1, setAppearance({"appearance", "appearanceWeight"},
                                        [two, features, inf] { return two(features({3, 4}), scalar(inf)); }),
         weightValue},
        {"weight a vector", 1,
         setAppearance({"appearance", "appearanceWeight"},
                       [two, features] { return two(features({3, 4}), doubles({1, 2}, {1, 2})); }),
         weightValue},
        {"weight without appearance", 1, setAppearance({"appearanceWeight"}, [one] { return one(scalar(1)); }),
         "Option appearanceWeight needs the option appearance"},
    };
    for (const Case& c : cases) {
        std::vector<Array> in = goodCall();
        c.change(in);
        // Counted after the change, so the case's own inputs are in the number. Any difference
        // after the call then comes from arrays the call made and did not free.
        const std::size_t before = mexhost::liveArrays();
        const Outcome o = call(c.nlhs, in);
        // EXPECT instead of ASSERT, so one wrong message does not hide the cases after it. The
        // whole text is compared, not a part of it.
        EXPECT_EQ(o.error, c.message) << c.what;
        // A refusal carries a message but no identifier, unlike an interrupt, which has one.
        EXPECT_EQ(o.identifier, "") << c.what;
        EXPECT_TRUE(o.outputs.empty()) << c.what;
        EXPECT_EQ(mexhost::liveArrays(), before) << c.what << ": an array left alive";
    }
}

// Runs the kernel directly and through the gateway and compares the results exactly. No tolerance
// is needed, since both runs should get the same doubles. What is tested is therefore the reading
// of the inputs and the layout of the outputs, not whether the hierarchy itself is right.
TEST(ContourHierarchyGateway, GivesTheKernelsHierarchy)
{
    struct Case {
        const char* what;
        int nlhs;
        bool single;
        std::function<Array()> options; // null: none given
        double areaScale;               // what the kernel is run with
        // The default means no appearance term, so rows without one can leave it out. The features
        // pointer refers to vectors of this test or to binNumbers, which outlive the table.
        torvanel::hierarchy::Appearance appearance = {};
    };
    // Features of either class: values (single read as its double values)
    // and bin numbers.
    std::vector<double> values(24);
    // The added third makes values that single cannot hold exactly. At p = 0 the sine is 0 and the
    // value is 1/3, which differs once it is rounded to float.
    for (std::size_t p = 0; p < 24; ++p) values[p] = std::sin(double(p)) + 1.0 / 3;
    const std::vector<float> valuesAsFloat(values.begin(), values.end());
    // The floats widened back to double, which is what the kernel must see for a single input.
    // Comparing with the unrounded values would ask for digits the input no longer has.
    const std::vector<double> valuesRounded(valuesAsFloat.begin(), valuesAsFloat.end());
    const auto options = [](std::vector<const char*> names, std::function<std::vector<Array>()> fields) {
        return [names, fields] { return record(names, fields()); };
    };
    // An appearance row lists features, channels, bins and weight: {binNumbers.data(), 2, 3, 2.0}
    // is two channels of 3 bins at weight 2, and 0 bins means plain values. The number before it
    // is the areaScale the kernel gets, 0 where the options give none.
    const Case cases[] = {
        {"double, no options", 2, false, nullptr, 0},
        {"double, empty struct", 2, false, [] { return record({}, {}); }, 0},
        {"double, areaScale 5", 2, false, [] { return withAreaScale(scalar(5)); }, 5},
        {"single, areaScale 2.5 as single", 2, true,
         [] { return withAreaScale(numeric(mxSINGLE_CLASS, {1, 1}, std::vector<float>{2.5f})); }, 2.5},
        {"integer areaScale", 2, false,
         [] { return withAreaScale(numeric(mxUINT8_CLASS, {1, 1}, std::vector<std::uint8_t>{4})); }, 4},
        {"regions alone", 1, false, [] { return withAreaScale(scalar(3)); }, 3},
        {"no outputs asked: regions", 0, true, nullptr, 0},
        {"appearance values, weight 1 by default", 2, false,
         options({"appearance"},
                 [&values] {
                     std::vector<Array> v;
                     v.push_back(doubles({3, 4, 2}, values));
                     return v;
                 }),
         0, {values.data(), 2, 0, 1.0}},
        {"appearance single values, weight 0.3, areaScale 3", 2, false,
         options({"appearanceWeight", "appearance", "areaScale"},
                 [&valuesAsFloat] {
                     // The fields come in another order than in the other rows, with the weight
                     // first and areaScale last, so the gateway has to find them by name and not
                     // by position.
                     std::vector<Array> v;
                     v.push_back(scalar(0.3));
                     v.push_back(numeric(mxSINGLE_CLASS, {3, 4, 2}, valuesAsFloat));
                     v.push_back(scalar(3));
                     return v;
                 }),
         3, {valuesRounded.data(), 2, 0, 0.3}},
        {"appearance bins, weight 2", 2, false,
         options({"appearance", "appearanceBins", "appearanceWeight"},
                 [] {
                     std::vector<Array> v;
                     v.push_back(doubles({3, 4, 2}, binNumbers));
                     v.push_back(scalar(3));
                     v.push_back(scalar(2));
                     return v;
                 }),
         0, {binNumbers.data(), 2, 3, 2.0}},
        {"appearance of one channel, M-by-N, weight 0", 2, false,
         options({"appearance", "appearanceWeight"},
                 [&values] {
                     std::vector<Array> v;
                     // The first 12 values are the first channel, and a plain 3-by-4 array has to
                     // count as one channel. Weight 0 cancels the term, so the row expects the
                     // result without appearance.
                     v.push_back(doubles({3, 4}, std::vector<double>(values.begin(), values.begin() + 12)));
                     v.push_back(scalar(0));
                     return v;
                 }),
         0},
    };
    // A map whose single values differ from its doubles.
    std::vector<double> E(wallMap);
    // A zero of wallMap becomes 1/3 here, so reading a single map in any other way than by its
    // rounded values shows in the heights.
    for (double& e : E) e += 1.0 / 3;
    const std::vector<float> asFloat(E.begin(), E.end());
    const std::vector<double> rounded(asFloat.begin(), asFloat.end());
    for (const Case& c : cases) {
        std::vector<double> regions, merges;
        expected(3, 4, c.single ? rounded : E, c.areaScale, regions, merges, c.appearance);
        std::vector<Array> in;
        in.push_back(c.single ? numeric(mxSINGLE_CLASS, {3, 4}, asFloat) : doubles({3, 4}, E));
        // A null function means the call gets the map alone. That differs from passing an empty
        // struct, which has its own row.
        if (c.options) in.push_back(c.options());
        const Outcome o = call(c.nlhs, in);
        ASSERT_EQ(o.error, "") << c.what;
        // With no output asked for, one is still expected, because MATLAB lets a MEX function set
        // its first output even when nlhs is 0.
        ASSERT_EQ(o.outputs.size(), c.nlhs == 2 ? 2u : 1u) << c.what;
        const mxArray* const r = o.outputs[0].get();
        // Fatal on purpose: valuesOf reads the data as doubles, so the class has to be settled
        // before the values are compared.
        ASSERT_TRUE(mxIsDouble(r) && !mxIsComplex(r) && mxGetM(r) == 3 && mxGetN(r) == 4) << c.what;
        EXPECT_EQ(valuesOf(r), regions) << c.what;
        if (c.nlhs == 2) {
            const mxArray* const t = o.outputs[1].get();
            ASSERT_TRUE(mxIsDouble(t) && mxGetM(t) == merges.size() / 3 && mxGetN(t) == 3) << c.what;
            EXPECT_EQ(valuesOf(t), merges) << c.what;
        }
    }
    // Three merges to compare, not a trivial tree, whose order the
    // appearance term changes.
    std::vector<double> regions, merges, changed;
    expected(3, 4, E, 0, regions, merges);
    // Four basins need three merges to become one, and three merges of three columns are 9 values.
    EXPECT_EQ(merges.size(), 9u);
    expected(3, 4, E, 0, regions, changed, {binNumbers.data(), 2, 3, 2.0});
    // If the appearance term changed nothing on this map, the appearance rows above would pass
    // even with a gateway that ignored the option.
    EXPECT_NE(changed, merges);
}

// Covers maps with nothing to merge. An empty map gives no regions and a single pixel gives one,
// numbered 1, so the merges have no rows in either case.
TEST(ContourHierarchyGateway, EmptyAndOnePixelMaps)
{
    struct Case {
        const char* what;
        mwSize M, N;
        std::vector<double> regions;
    };
    const Case cases[] = {
        {"0-by-0", 0, 0, {}},
        {"0-by-5", 0, 5, {}},
        {"4-by-0", 4, 0, {}},
        {"1-by-1", 1, 1, {1}},
    };
    for (const Case& c : cases) {
        for (const bool looks : {false, true}) {
            const std::string what = std::string(c.what) + (looks ? " with appearance" : "");
            std::vector<Array> in;
            // M * N is 0 for the empty shapes, so the value 0.5 is used only by the one-pixel map.
            in.push_back(doubles({c.M, c.N}, std::vector<double>(c.M * c.N, 0.5)));
            if (looks) { // M-by-N-by-2 bin numbers: an empty map's features are empty
                std::vector<Array> v;
                v.push_back(doubles({c.M, c.N, 2}, std::vector<double>(2 * c.M * c.N, 1)));
                v.push_back(scalar(3));
                in.push_back(withAppearance({"appearance", "appearanceBins"}, std::move(v)));
            }
            const Outcome o = call(2, in);
            ASSERT_EQ(o.error, "") << what;
            ASSERT_EQ(o.outputs.size(), 2u) << what;
            const mxArray* const r = o.outputs[0].get();
            // For an empty map the comparison of values below sees two empty lists, so this line
            // is what proves that 0-by-5 comes back as 0-by-5 and not as 0-by-0.
            EXPECT_TRUE(mxIsDouble(r) && mxGetM(r) == c.M && mxGetN(r) == c.N) << what;
            EXPECT_EQ(valuesOf(r), c.regions) << what;
            const mxArray* const t = o.outputs[1].get();
            // A 0-by-0 matrix would hold no elements either, so the three columns have to be
            // checked by themselves.
            EXPECT_TRUE(mxIsDouble(t) && mxGetM(t) == 0 && mxGetN(t) == 3) << what << ": merges not 0-by-3";
        }
    }
}

TEST(ContourHierarchyGateway, InterruptInEitherStageFreesAllAndTheNextCallAnswers)
{
    // The stand-in's map polls once in the flood (pixel 0) and then in the
    // merges: pending at once stops the flood, after one poll the merges.
    for (const std::size_t polls : {std::size_t(0), std::size_t(1)}) {
        // Taken before the inputs exist. They are temporaries of the call and are gone when it
        // ends, so the count must come back to exactly this number.
        const std::size_t before = mexhost::liveArrays();
        // The host's poll counter runs on from call to call, so the test works with the
        // difference.
        const std::size_t polled = mexhost::interruptPolls();
        if (polls == 0) mexhost::setInterruptPending(true);
        else mexhost::interruptAfter(polls);
        const Outcome o = call(2, goodCall());
        // Cleared before the checks, for both ways of setting it, so that the second call at the
        // end of the loop is not stopped as well.
        mexhost::setInterruptPending(false);
        EXPECT_EQ(o.error, "Interrupted") << polls;
        EXPECT_EQ(o.identifier, "contourHierarchy:interrupted") << polls;
        // The poll that answers true has to be the last one: 1 poll when the interrupt is pending
        // at once, 2 when one poll is let through.
        EXPECT_EQ(mexhost::interruptPolls() - polled, polls + 1) << polls << ": polled on after the interrupt";
        EXPECT_TRUE(o.outputs.empty()) << polls;
        EXPECT_EQ(mexhost::liveArrays(), before) << polls;
        // A full call right after the interrupt has to succeed, which shows that the stopped one
        // left no state behind that spoils the next. It comes after the count of live arrays so
        // that it cannot disturb it.
        EXPECT_EQ(call(2, goodCall()).error, "") << polls;
    }
}

} // namespace
