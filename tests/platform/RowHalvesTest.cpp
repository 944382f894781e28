// Row work split over two cores: every row handled once, aligned split, errors passed on,
// small ranges and a switched-off splitter on the caller alone.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/RowHalves.h"

namespace {

// Records how often each row was visited, and the range and thread of each call.
struct TRun {
    std::vector<int> visits;
    std::vector<std::pair<int, int>> calls;
    std::vector<std::thread::id> threads;
};

// The mutex is needed because both halves append to the shared vectors at the same time. A
// negative row count gives an empty visit table.
TRun SplitRows(int rows, int align) {
    TRun run;
    run.visits.assign(size_t(std::max(rows, 0)), 0);
    std::mutex mutex;
    ForRowHalves(rows, align, [&](int first, int last) {
        std::lock_guard<std::mutex> lock(mutex);
        run.calls.emplace_back(first, last);
        run.threads.push_back(std::this_thread::get_id());
        for (int y = first; y < last; ++y) ++run.visits[size_t(y)];
    });
    return run;
}

}  // namespace

TEST(RowHalves, EveryRowOnceWithTheSplitAligned) {
    struct TCase {
        int rows, align, middle;
    } cases[] = {{720, 4, 360}, {576, 4, 288}, {1080, 4, 540}, {101, 1, 50}, {102, 4, 48}, {64, 2, 32}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, align " << c.align);
        const TRun run = SplitRows(c.rows, c.align);
        for (int v : run.visits) ASSERT_EQ(v, 1);
        // With fewer than two cores only the once-per-row coverage is checked, not the split.
        if (std::thread::hardware_concurrency() < 2) continue;
        ASSERT_EQ(run.calls.size(), 2u);
        // The halves may record their calls in either order.
        EXPECT_TRUE((run.calls[0] == std::pair{0, c.middle} && run.calls[1] == std::pair{c.middle, c.rows}) ||
                    (run.calls[1] == std::pair{0, c.middle} && run.calls[0] == std::pair{c.middle, c.rows}));
        EXPECT_NE(run.threads[0], run.threads[1]);
    }
}

TEST(RowHalves, SmallRangesAndSwitchedOffRunOnTheCaller) {
    // Ranges of 0, 1 and 63 rows run on the caller's thread, with no call at all for zero rows.
    for (int rows : {0, 1, 63}) {
        const TRun run = SplitRows(rows, 4);
        EXPECT_EQ(run.calls.size(), rows > 0 ? 1u : 0u) << rows;
        for (std::thread::id id : run.threads) EXPECT_EQ(id, std::this_thread::get_id());
    }
    SetRowHalvesEnabled(false);
    const TRun run = SplitRows(720, 4);
    // The switch is turned back on at once, because it is global and would affect the later tests.
    SetRowHalvesEnabled(true);
    ASSERT_EQ(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0], (std::pair{0, 720}));
    EXPECT_EQ(run.threads[0], std::this_thread::get_id());
}

TEST(RowHalves, AnErrorOfEitherHalfReachesTheCallerAfterBothEnded) {
    // Each pass makes one half throw: first the caller's half (first == 0), then the helper's.
    for (bool helperFails : {false, true}) {
        std::atomic<int> ended{0};
        EXPECT_THROW(ForRowHalves(200, 1,
                                  [&](int first, int) {
                                      const bool isHelperHalf = first != 0;
                                      ended++;
                                      if (isHelperHalf == helperFails) throw std::runtime_error("row failed");
                                  }),
                     std::runtime_error);
        // Both halves must have ended before the error reaches the caller, or only one half on a
        // single core.
        EXPECT_EQ(ended.load(), std::thread::hardware_concurrency() > 1 ? 2 : 1);
    }
    // The helper is still usable after an error.
    EXPECT_EQ(SplitRows(200, 1).visits, std::vector<int>(200, 1));
}
