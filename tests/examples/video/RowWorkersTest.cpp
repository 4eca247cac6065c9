// The row workers: every row of every job done once, by however many
// threads, job after job.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "video/CRowWorkers.h"

using namespace PlayerKit;

// Many short jobs in a row, so that a worker that misses a wake-up or
// still works on the last job when the next is set shows as a row counted
// twice or never (or a hang).
TEST(RowWorkers, DoesEveryRowOnceJobAfterJob)
{
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        CRowWorkers workers(threads);
        EXPECT_EQ(workers.threads(), threads);
        for (int job = 0; job < 500; ++job) {
            const int rows = 1 + job % 37;
            std::vector<std::atomic<int>> done(rows);
            workers.run(rows, 3, [&](int first, int end) {
                ASSERT_LE(end - first, 3);
                for (int row = first; row < end; ++row)
                    ++done[row];
            });
            for (int row = 0; row < rows; ++row)
                ASSERT_EQ(done[row].load(), 1) << "job " << job << " row " << row;
        }
    }
    EXPECT_GE(CRowWorkers::threadsForThisProcess(), 1);
}
