// The thread pool against a record of the parts each run called: every
// part exactly once per run, finished when run returns, through runs back
// to back (the workers still spinning) and runs further apart than the spin
// time (the workers asleep, to be woken); pools destroyed idle or busy.
#include "columnPool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

using torvanel::ncut::ColumnPool;

TEST(ColumnPool, EveryPartRunsOnceEachRun)
{
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{16}}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ColumnPool pool(threads);
        const std::size_t parts = pool.parts();
        ASSERT_GE(parts, 1u);
        ASSERT_LE(parts, threads);
        std::vector<std::size_t> calls(parts, 0), lastRun(parts, 0); // parts: each part's own slots
        const std::size_t runs = 3000;
        for (std::size_t run = 1; run <= runs; ++run) {
            pool.run([&](std::size_t part) {
                ++calls[part];
                lastRun[part] = run;
            });
            for (std::size_t part = 0; part < parts; ++part)
                ASSERT_EQ(lastRun[part], run) << "part " << part << " had not run when run " << run << " returned";
            if (run % 200 == 0) std::this_thread::sleep_for(2 * torvanel::ncut::spinTime); // past the spin
        }
        for (std::size_t part = 0; part < parts; ++part) EXPECT_EQ(calls[part], runs) << "part " << part;
    }
}

TEST(ColumnPool, DestroyedIdleOrRightAfterARun)
{
    for (int round = 0; round < 50; ++round) {
        { ColumnPool idle(8); }
        std::vector<int> done(8, 0);
        ColumnPool pool(8);
        pool.run([&](std::size_t part) { done[part] = 1; });
        for (std::size_t part = 0; part < pool.parts(); ++part) ASSERT_EQ(done[part], 1) << "part " << part;
    }
}

} // namespace
