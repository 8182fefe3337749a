// streamBench: the memory bandwidth this machine gives one thread and many,
// measured with two STREAM-like kernels (McCalpin's STREAM, the same
// counting of bytes) over arrays far larger than the caches:
//
//   sum     s = sum_i a[i]                  8 bytes an element (read only)
//   triad   a[i] = b[i] + q * c[i]          24 bytes an element (two read,
//                                           one written; the write's
//                                           read-for-ownership is not
//                                           counted, as in STREAM)
//
// Each kernel runs `runs` times (default 20) on each thread count, every thread on its
// own contiguous range of the arrays (first touched by the same threads in
// the same ranges), and the best run is reported as bytes / seconds.
//
//   streamBench [--mb MB] [--runs R] [THREADS ...]
//
// MB: each array's size (default 256, three arrays); THREADS: thread counts
// (default 1 and std::thread::hardware_concurrency()). Besides the table it
// prints one line per kernel and count, "bandwidth KERNEL THREADS GB/s"
// (GB = 1e9 bytes), which bench/octave/bandwidthBench.m reads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes each element of a kernel moves: the sum reads a; the triad reads b
// and c and writes a.
constexpr double sumBytes = 8;
constexpr double triadBytes = 24;

// [begin, end) of part t of T over n elements: n t / T .. n (t + 1) / T.
std::size_t rangeBound(std::size_t n, std::size_t t, std::size_t T)
{
    return n * t / T;
}

// Runs task(t) for t < T on T threads (the caller's one of them) released
// together once all have started, and returns the seconds from the release
// to the last one's end: max_t end_t - release.
template <typename Task>
double timedRun(std::size_t T, const Task& task)
{
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
    const auto body = [&](std::size_t t) {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) {
        }
        task(t);
    };
    std::vector<std::thread> threads;
    threads.reserve(T - 1);
    for (std::size_t t = 1; t < T; ++t) threads.emplace_back(body, t);
    while (ready.load() < T - 1) {
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    task(0);
    for (std::thread& th : threads) th.join();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(end - start).count();
}

// s = sum of x[i], i in [i0, i1), in four running sums (so that the adds
// do not wait on each other and the loads set the pace).
double rangeSum(const double* x, std::size_t i0, std::size_t i1)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = i0;
    for (; i + 4 <= i1; i += 4) {
        s0 += x[i];
        s1 += x[i + 1];
        s2 += x[i + 2];
        s3 += x[i + 3];
    }
    for (; i < i1; ++i) s0 += x[i];
    return (s0 + s1) + (s2 + s3);
}

// a[i] = b[i] + q c[i], i in [i0, i1).
void rangeTriad(double* a, const double* b, const double* c, double q, std::size_t i0, std::size_t i1)
{
    for (std::size_t i = i0; i < i1; ++i) a[i] = b[i] + q * c[i];
}

struct Figures {
    double sumSeconds = std::numeric_limits<double>::infinity();
    double triadSeconds = std::numeric_limits<double>::infinity();
    double checksum = 0;
};

// The best of runs runs of each kernel on T threads over arrays of n
// elements: min over runs of each run's seconds.
Figures measure(double* a, double* b, double* c, std::size_t n, std::size_t T, int runs)
{
    Figures f;
    std::vector<double> partial(T * 8, 0.0); // one cache line a thread
    for (int r = 0; r < runs; ++r) {
        const double s = timedRun(T, [&](std::size_t t) {
            partial[t * 8] = rangeSum(a, rangeBound(n, t, T), rangeBound(n, t + 1, T));
        });
        f.sumSeconds = std::min(f.sumSeconds, s);
        for (std::size_t t = 0; t < T; ++t) f.checksum += partial[t * 8];
        const double q = 1.0 + 1e-9 * r;
        const double u = timedRun(T, [&](std::size_t t) {
            rangeTriad(a, b, c, q, rangeBound(n, t, T), rangeBound(n, t + 1, T));
        });
        f.triadSeconds = std::min(f.triadSeconds, u);
    }
    f.checksum += a[n / 2];
    return f;
}

// Fills x[i] = value on the parts of T threads, so that each page is first
// touched by the thread that later reads it.
void firstTouch(double* x, std::size_t n, std::size_t T, double value)
{
    timedRun(T, [&](std::size_t t) {
        std::fill(x + rangeBound(n, t, T), x + rangeBound(n, t + 1, T), value);
    });
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: streamBench [--mb MB] [--runs R] [THREADS ...]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    // 256 MB an array: 768 MB in all, 24 times the 32 MB last-level cache of
    // the 15-core machine this was written on, so no run is served from cache.
    double mb = 256;
    // 20 runs: on a shared machine one run can lose half its bandwidth to
    // others' jobs (15 threads gave a best of 54 and of 120 GB/s for the sum
    // in two runs of 10 at load 24), so the best of many is the machine's.
    int runs = 20;
    std::vector<std::size_t> counts;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mb" && i + 1 < argc) mb = std::atof(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (!arg.empty() && arg[0] != '-') {
            const long t = std::atol(arg.c_str());
            if (t < 1) usage();
            counts.push_back(static_cast<std::size_t>(t));
        } else usage();
    }
    if (!(mb > 0) || runs < 1) usage();
    if (counts.empty()) {
        counts.push_back(1);
        const unsigned hw = std::thread::hardware_concurrency();
        if (hw > 1) counts.push_back(hw);
    }
    const std::size_t n = static_cast<std::size_t>(mb * 1e6 / 8);
    const std::size_t most = *std::max_element(counts.begin(), counts.end());
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    firstTouch(a.get(), n, most, 1.0);
    firstTouch(b.get(), n, most, 2.0);
    firstTouch(c.get(), n, most, 0.5);

    std::printf("streamBench: 3 arrays of %.0f MB (%zu doubles), best of %d runs\n", mb, n, runs);
    std::printf("%8s %14s %14s\n", "threads", "sum GB/s", "triad GB/s");
    double checksum = 0;
    std::vector<Figures> all;
    for (std::size_t T : counts) {
        const Figures f = measure(a.get(), b.get(), c.get(), n, T, runs);
        checksum += f.checksum;
        all.push_back(f);
        std::printf("%8zu %14.2f %14.2f\n", T, sumBytes * static_cast<double>(n) / f.sumSeconds / 1e9,
                    triadBytes * static_cast<double>(n) / f.triadSeconds / 1e9);
        std::fflush(stdout);
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::printf("bandwidth sum %zu %.4f\n", counts[i], sumBytes * static_cast<double>(n) / all[i].sumSeconds / 1e9);
        std::printf("bandwidth triad %zu %.4f\n", counts[i],
                    triadBytes * static_cast<double>(n) / all[i].triadSeconds / 1e9);
    }
    std::printf("checksum %.6g\n", checksum);
    return 0;
}
