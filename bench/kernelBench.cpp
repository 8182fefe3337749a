// ns per entry of buildAffinity, of the memory floor (the same arrays read and
// written, rows copied, a constant weight) and of the plain scalar loop (std::exp
// and integer division per entry), on disc patterns of radius 1, 5 and 10 over
// a noisy and a smooth 1024x1024 image. Radius 5 and 10 run on a band of the
// image (all 1024 rows, fewer columns) so the buffers stay below ~1 GB; ns per
// entry is what is compared. Also the gateway's argument check (checkCall,
// which walks the whole index pair) on the same workloads, a bare read of the
// rows (the least any such walk costs), and the fast exp alone on exponents in
// L1. After the runs, one summary line per workload.
#include "affinity.hpp"
#include "contract.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The kernel as it was before the AVX2 path: std::exp and integer division per entry.
namespace scalar {

template <typename Index, typename Value>
inline void weighColumn(const Value* values, std::int64_t M, std::int64_t j, const std::uint32_t* Ir,
                        std::size_t k0, std::size_t k1, double a, double b, Index* Wi, double* Wx)
{
    const std::int64_t cj = j / M, rj = j % M;
    const double vj = torvanel::valueAsDouble(values[j]);
    for (std::size_t k = k0; k < k1; ++k) {
        const std::int64_t p = Ir[k];
        double w = 1.0;
        if (p != j) {
            const std::int64_t cp = p / M, rp = p % M;
            const double d2 = torvanel::squaredGridDistance(cp - cj, rp - rj);
            const double t = torvanel::valueAsDouble(values[p]) - vj;
            const double e = (-d2) * a - (t * t) * b;
            w = std::exp(e);
        }
        *Wi++ = static_cast<Index>(p);
        *Wx++ = w;
    }
}

template <typename Index, typename Value>
void buildAffinity(const torvanel::PixelGrid<Value>& grid, const torvanel::IndexPair& pattern,
                   double spatialSigma, double intensitySigma, const torvanel::AffinityMatrix<Index>& result)
{
    const std::int64_t M = static_cast<std::int64_t>(grid.rows);
    const std::int64_t n = M * static_cast<std::int64_t>(grid.cols);
    const double a = 1.0 / (spatialSigma * spatialSigma);
    const double b = 1.0 / (intensitySigma * intensitySigma);
    Index count = 0;
    for (std::int64_t j = 0; j < n; ++j) {
        result.Jc[j] = count;
        const std::size_t k0 = pattern.Jc[j], k1 = pattern.Jc[j + 1];
        if (k0 >= k1) continue;
        weighColumn<Index, Value>(grid.values, M, j, pattern.Ir, k0, k1, a, b, result.Ir + count,
                                  result.Pr + count);
        count += static_cast<Index>(k1 - k0);
    }
    result.Jc[n] = count;
}

} // namespace scalar

// The memory floor: the same reads of the pattern and writes of the result.
template <typename Index>
void memoryFloor(std::size_t n, const torvanel::IndexPair& pattern, const torvanel::AffinityMatrix<Index>& result)
{
    const std::uint32_t* const Ir = pattern.Ir;
    const std::uint32_t* const Jc = pattern.Jc; // Jc: n+1 entries
    Index count = 0;
    for (std::size_t j = 0; j < n; ++j) {
        result.Jc[j] = count;
        const std::size_t k0 = Jc[j], k1 = Jc[j + 1];
        Index* const Wi = result.Ir + count;
        double* const Wx = result.Pr + count;
        for (std::size_t k = k0; k < k1; ++k) {
            Wi[k - k0] = static_cast<Index>(Ir[k]);
            Wx[k - k0] = 0.5;
        }
        count += static_cast<Index>(k1 - k0);
    }
    result.Jc[n] = count;
}

using Index = std::int64_t; // Octave's mwIndex

constexpr std::size_t side = 1024;

struct Workload {
    int radius;
    const char* image; // "noisy" or "smooth"
    std::size_t cols;  // of the 1024-row band
    const std::vector<double>* values;
    std::vector<std::uint32_t> Ir, Jc;
};

// Every pixel within Euclidean grid distance r of pixel j, j included, rows increasing.
void discPattern(std::size_t M, std::size_t N, int r, std::vector<std::uint32_t>& Ir, std::vector<std::uint32_t>& Jc)
{
    Ir.clear();
    Jc.assign(1, 0);
    for (std::size_t j = 0; j < M * N; ++j) {
        const long cj = long(j / M), rj = long(j % M);
        for (long dc = -r; dc <= r; ++dc)
            for (long dr = -r; dr <= r; ++dr) {
                const long c = cj + dc, row = rj + dr;
                if (dc * dc + dr * dr > long(r) * r || c < 0 || row < 0 || c >= long(N) || row >= long(M)) continue;
                Ir.push_back(std::uint32_t(c * long(M) + row));
            }
        Jc.push_back(std::uint32_t(Ir.size()));
    }
}

struct Buffers {
    std::vector<double> Pr;
    std::vector<Index> Ir, Jc;
    torvanel::AffinityMatrix<Index> matrix(std::size_t n, std::size_t nz)
    {
        if (Pr.size() < nz) {
            Pr.assign(nz, 0.0);
            Ir.assign(nz, 0);
        }
        if (Jc.size() < n + 1) Jc.assign(n + 1, 0);
        return {Pr.data(), Ir.data(), Jc.data(), nz};
    }
};

Buffers buffers;
constexpr double spatialSigma = 4.0, intensitySigma = 0.1;

torvanel::PixelGrid<double> gridOf(const Workload& w) { return {side, w.cols, w.values->data()}; }
torvanel::IndexPair patternOf(const Workload& w) { return {w.Ir.data(), w.Ir.size(), w.Jc.data(), w.Jc.size()}; }

// The time per entry of `count` entries handled each iteration.
void setNsPerEntry(benchmark::State& state, double count)
{
    state.counters["ns/entry"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void setEntries(benchmark::State& state, const Workload& w)
{
    state.counters["entries"] = double(w.Ir.size());
    setNsPerEntry(state, double(w.Ir.size()));
}

void kernelRun(benchmark::State& state, const Workload* w)
{
    const auto result = buffers.matrix(side * w->cols, w->Ir.size());
    torvanel::buildAffinity<Index, double>(gridOf(*w), patternOf(*w), spatialSigma, intensitySigma, result); // warm
    for (auto _ : state) {
        torvanel::buildAffinity<Index, double>(gridOf(*w), patternOf(*w), spatialSigma, intensitySigma, result);
        benchmark::ClobberMemory();
    }
    setEntries(state, *w);
}

void floorRun(benchmark::State& state, const Workload* w)
{
    const auto result = buffers.matrix(side * w->cols, w->Ir.size());
    memoryFloor<Index>(side * w->cols, patternOf(*w), result);
    for (auto _ : state) {
        memoryFloor<Index>(side * w->cols, patternOf(*w), result);
        benchmark::ClobberMemory();
    }
    setEntries(state, *w);
}

void scalarRun(benchmark::State& state, const Workload* w)
{
    const auto result = buffers.matrix(side * w->cols, w->Ir.size());
    scalar::buildAffinity<Index, double>(gridOf(*w), patternOf(*w), spatialSigma, intensitySigma, result);
    for (auto _ : state) {
        scalar::buildAffinity<Index, double>(gridOf(*w), patternOf(*w), spatialSigma, intensitySigma, result);
        benchmark::ClobberMemory();
    }
    setEntries(state, *w);
}

// The gateway's checks of a call on this workload, index-pair walk included.
void checkRun(benchmark::State& state, const Workload* w)
{
    using torvanel::ElementClass;
    const std::size_t one = 1;
    torvanel::ArrayView inputs[torvanel::inputCount] = {};
    inputs[torvanel::imageSlot] = {ElementClass::Double, false, false, side, w->cols, side * w->cols, w->values->data()};
    inputs[torvanel::irSlot] = {ElementClass::Uint32, false, false, w->Ir.size(), 1, w->Ir.size(), w->Ir.data()};
    inputs[torvanel::jcSlot] = {ElementClass::Uint32, false, false, w->Jc.size(), 1, w->Jc.size(), w->Jc.data()};
    inputs[torvanel::spatialSigmaSlot] = {ElementClass::Double, false, false, one, one, one, &spatialSigma};
    inputs[torvanel::intensitySigmaSlot] = {ElementClass::Double, false, false, one, one, one, &intensitySigma};
    for (auto _ : state) {
        torvanel::AffinityCall call = {};
        const char* message = torvanel::checkCall<Index>(1, torvanel::inputCount, inputs, call);
        if (message != nullptr) {
            state.SkipWithError(message);
            break;
        }
        benchmark::DoNotOptimize(call);
    }
    setEntries(state, *w);
}

// The least any walk of the index pair can cost: every row read once, nothing
// else (or-ed, two rows a word, into four accumulators, so the reads are
// neither dropped nor held up by a dependency chain).
void readRun(benchmark::State& state, const Workload* w)
{
    const std::uint32_t* const Ir = w->Ir.data();
    const std::size_t nz = w->Ir.size();
    for (auto _ : state) {
        std::uint64_t b0 = 0, b1 = 0, b2 = 0, b3 = 0; // two rows a word
        std::size_t k = 0;
        for (; k + 8 <= nz; k += 8) {
            std::uint64_t words[4];
            std::memcpy(words, Ir + k, sizeof words);
            b0 |= words[0];
            b1 |= words[1];
            b2 |= words[2];
            b3 |= words[3];
        }
        for (; k < nz; ++k) b0 |= Ir[k];
        benchmark::DoNotOptimize(b0 | b1 | b2 | b3);
    }
    setEntries(state, *w);
}

#if TORVANEL_HAVE_AVX2_PATH
// The fast exp alone over one chunk's worth of exponents held in L1, as the
// kernel's weighing pass sees them (the range of the workloads' exponents):
// ns per value, no memory traffic.
void fastExpRun(benchmark::State& state)
{
    constexpr std::size_t count = 256;
    alignas(32) double x[count], y[count];
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> exponent(-40.0, 0.0);
    for (double& v : x) v = exponent(rng);
    for (auto _ : state) {
        torvanel::detail::fastExpAvx2Padded(x, count, y);
        benchmark::DoNotOptimize(y);
        benchmark::ClobberMemory();
    }
    setNsPerEntry(state, double(count));
}
#endif

// Keeps the console output and records the best ns/entry of each benchmark's repetitions.
// The console scales counters to SI prefixes of their unit (993.026ps for an inverted
// rate), so ns/entry is printed in ns after the other counters instead, one key=value
// per counter (a table's columns would then no longer match its header).
class Recorder : public benchmark::ConsoleReporter {
public:
    Recorder() : ConsoleReporter(OO_Color) {}
    std::map<std::string, double> nsPerEntry;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto it = run.counters.find("ns/entry");
            if (it == run.counters.end() || run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const double ns = it->second.value * 1e9;
            const auto [at, fresh] = nsPerEntry.emplace(run.run_name.function_name, ns);
            if (!fresh && ns < at->second) at->second = ns; // the best repetition: least disturbed by other load
        }
        ConsoleReporter::ReportRuns(runs);
    }

protected:
    void PrintRunData(const Run& run) override
    {
        const auto it = run.counters.find("ns/entry");
        const bool percent = run.run_type == Run::RT_Aggregate && run.aggregate_unit == benchmark::kPercentage;
        if (it == run.counters.end() || percent) { // a coefficient of variation is printed as a percentage
            ConsoleReporter::PrintRunData(run);
            return;
        }
        char text[40];
        std::snprintf(text, sizeof text, "ns/entry=%.3f", it->second.value * 1e9);
        Run shown = run;
        shown.counters.erase("ns/entry");
        shown.report_label += shown.report_label.empty() ? text : std::string(" ") + text;
        ConsoleReporter::PrintRunData(shown);
    }
};

// Kernel and scalar loop must agree bit for bit before their speeds mean anything.
bool sameAsScalar(const Workload& w)
{
    const std::size_t n = side * w.cols, nz = w.Ir.size();
    std::vector<double> fastPr(nz), slowPr(nz);
    std::vector<Index> fastIr(nz), slowIr(nz), fastJc(n + 1), slowJc(n + 1);
    torvanel::buildAffinity<Index, double>(gridOf(w), patternOf(w), spatialSigma, intensitySigma,
                                           {fastPr.data(), fastIr.data(), fastJc.data(), nz});
    scalar::buildAffinity<Index, double>(gridOf(w), patternOf(w), spatialSigma, intensitySigma,
                                         {slowPr.data(), slowIr.data(), slowJc.data(), nz});
    return std::memcmp(fastPr.data(), slowPr.data(), nz * sizeof(double)) == 0 && fastIr == slowIr &&
           fastJc == slowJc;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // The images: uniform noise in [0, 1), and a slow wave of the same range.
    std::vector<double> noisy(side * side), smooth(side * side);
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (double& v : noisy) v = uniform(rng);
    for (std::size_t p = 0; p < side * side; ++p)
        smooth[p] = 0.5 + 0.5 * std::sin(double(p % side) / 37.0) * std::cos(double(p / side) / 53.0);

    // Band widths keep each workload near 5-21 million entries.
    const struct {
        int radius;
        std::size_t cols;
    } shapes[] = {{1, 1024}, {5, 256}, {10, 64}};
    std::vector<std::unique_ptr<Workload>> workloads;
    for (const auto& s : shapes) {
        std::vector<std::uint32_t> Ir, Jc;
        discPattern(side, s.cols, s.radius, Ir, Jc);
        for (const auto& [image, values] : {std::pair{"noisy", &noisy}, std::pair{"smooth", &smooth}})
            workloads.push_back(std::make_unique<Workload>(Workload{s.radius, image, s.cols, values, Ir, Jc}));
    }

    std::printf("AVX2 path: %s\n", torvanel::detail::avx2PathAvailable() ? "yes" : "no (portable path)");
    for (const auto& w : workloads) {
        if (!sameAsScalar(*w)) {
            std::printf("radius %d %s: kernel and scalar loop differ; no figures\n", w->radius, w->image);
            return 1;
        }
    }
    std::printf("kernel weights equal the scalar loop's bit for bit on every workload\n");

    for (const auto& w : workloads) {
        const std::string suffix = "/radius:" + std::to_string(w->radius) + "/" + w->image;
        for (const auto& [what, fn] : {std::pair{"kernel", &kernelRun}, std::pair{"floor", &floorRun},
                                       std::pair{"scalar", &scalarRun}, std::pair{"check", &checkRun},
                                       std::pair{"read", &readRun}})
            benchmark::RegisterBenchmark((what + suffix).c_str(), fn, w.get())
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Repetitions(3);
    }
#if TORVANEL_HAVE_AVX2_PATH
    if (torvanel::detail::avx2PathAvailable())
        benchmark::RegisterBenchmark("fastExp/L1", fastExpRun)->UseRealTime()->Repetitions(3);
#endif

    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);

    std::printf("\nSummary (single thread, warm buffers, best of 3 repetitions, ns per entry; radius 5 and 10 on\n"
                "a band of the 1024x1024 image, all 1024 rows by the columns shown):\n");
    for (const auto& w : workloads) {
        const std::string suffix = "/radius:" + std::to_string(w->radius) + "/" + w->image;
        const auto get = [&](const char* what) {
            const auto it = recorder.nsPerEntry.find(what + suffix);
            return it == recorder.nsPerEntry.end() ? NAN : it->second;
        };
        const double kernel = get("kernel"), floor = get("floor"), slow = get("scalar"), check = get("check"),
                     read = get("read");
        if (std::isnan(kernel) && std::isnan(floor) && std::isnan(slow) && std::isnan(check) && std::isnan(read))
            continue; // filtered out
        std::printf("radius %d %-6s (1024x%zu, %zu entries): kernel %.3f, floor %.3f, scalar %.3f, check %.3f, "
                    "rows read %.3f ns/entry; kernel/floor %.2f scalar/kernel %.2f check/kernel %.2f "
                    "read/kernel %.2f\n",
                    w->radius, w->image, w->cols, w->Ir.size(), kernel, floor, slow, check, read, kernel / floor,
                    slow / kernel, check / kernel, read / kernel);
    }
    const auto exp = recorder.nsPerEntry.find("fastExp/L1");
    if (exp != recorder.nsPerEntry.end())
        std::printf("fast exp alone, exponents in L1: %.3f ns per value\n", exp->second);
    benchmark::Shutdown();
    return 0;
}
