// none: the index of nothing (no node, no position, no segment).
#pragma once

#include <cstddef>

// In the project's namespace, above ncut and partition, which both use it:
// a nested namespace's own none (ncut::multigrid's, opened by using
// directives in ncut) then hides it rather than being ambiguous with it,
// whatever the order of the includes.
namespace torvanel {

// The largest size_t: no index into an array that fits in memory reaches it.
constexpr std::size_t none = static_cast<std::size_t>(-1);

} // namespace torvanel
