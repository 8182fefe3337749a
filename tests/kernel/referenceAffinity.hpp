// An independent, deliberately plain reference for the affinity kernel: the
// closed form evaluated entry by entry into (row, weight) lists per column,
// with the rounding steps the kernel promises, plus a bitwise comparison
// that reports the first differing column and entry.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace reference {

struct Entry {
    std::uint64_t row;
    double weight;
};

using Columns = std::vector<std::vector<Entry>>;

// w(p,j) = exp(-(dc^2 + dr^2) * (1/ss^2) - (v(p)-v(j))^2 * (1/si^2)), w(j,j) = 1.
inline Columns affinity(std::uint64_t M, std::uint64_t N, const std::vector<double>& values,
                        const std::vector<std::uint32_t>& Ir, const std::vector<std::uint32_t>& Jc,
                        double ss, double si)
{
    const double a = 1.0 / (ss * ss);
    const double b = 1.0 / (si * si);
    Columns columns(M * N);
    for (std::uint64_t j = 0; j < M * N; ++j) {
        for (std::uint64_t k = Jc[j]; k < Jc[j + 1]; ++k) {
            const std::uint64_t p = Ir[k];
            double w;
            if (p == j) {
                w = 1.0;
            } else {
                const long long dr = (long long)(p % M) - (long long)(j % M);
                const long long dc = (long long)(p / M) - (long long)(j / M);
                const long long d2 = dr * dr + dc * dc;
                const double t = values[p] - values[j];
                const double spatial = -(double)d2 * a;
                const double intensity = (t * t) * b;
                w = std::exp(spatial - intensity);
            }
            columns[j].push_back({p, w});
        }
    }
    return columns;
}

inline bool sameBits(double x, double y)
{
    if (std::isnan(x) && std::isnan(y)) return true;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

inline std::string show(double x)
{
    std::ostringstream s;
    s.precision(17);
    s << x;
    return s.str();
}

// Empty string when the compressed-column result (Jc: n+1, Ir, Pr) equals the
// reference bit for bit; otherwise a description of the first difference.
template <typename Index>
std::string compare(const Columns& expected, const std::vector<Index>& Jc, const std::vector<Index>& Ir,
                    const std::vector<double>& Pr)
{
    std::ostringstream why;
    std::uint64_t count = 0;
    for (std::uint64_t j = 0; j < expected.size(); ++j) {
        if ((std::uint64_t)Jc[j] != count) {
            why << "column " << j << ": Jc = " << (long long)Jc[j] << ", expected " << count;
            return why.str();
        }
        for (std::uint64_t e = 0; e < expected[j].size(); ++e, ++count) {
            const Entry& want = expected[j][e];
            if ((std::uint64_t)Ir[count] != want.row || !sameBits(Pr[count], want.weight)) {
                why << "column " << j << ", entry " << e << ": got (row " << (long long)Ir[count] << ", "
                    << show(Pr[count]) << "), expected (row " << want.row << ", " << show(want.weight) << ")";
                return why.str();
            }
        }
    }
    if ((std::uint64_t)Jc[expected.size()] != count) {
        why << "last column pointer " << (long long)Jc[expected.size()] << ", expected " << count;
        return why.str();
    }
    return {};
}

} // namespace reference
