// Outcome: how an iterative method's run ended.
#pragma once

namespace torvanel::ncut {

// Converged; its iterations or restarts used up; stalled (its residuals
// stopped decreasing); or broken down (a basis that lost rank, a Krylov
// space that ran out).
enum class Outcome { converged, exhausted, stalled, brokeDown };

} // namespace torvanel::ncut
