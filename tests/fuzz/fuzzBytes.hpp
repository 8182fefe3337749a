// The fuzzers' input decoding: a front-to-back byte reader and a seeded
// generator for bulk values, shared by both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzzBytes {

// Front-to-back reader; reads past the end give 0.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t dword() { return static_cast<std::uint32_t>(word() | static_cast<std::uint32_t>(word()) << 16); }
    template <typename T>
    T integral()
    {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(byte()) << (8 * i);
        T out;
        std::memcpy(&out, &v, sizeof out); // little-endian host
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// splitmix64: bulk values (pixels, patterns, weights) from a seed the bytes choose.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; } // [0, 1)
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }

private:
    std::uint64_t state_;
};

} // namespace fuzzBytes
