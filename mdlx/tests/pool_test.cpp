#include "mdlx/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace mdlx::pool {
namespace {

TEST(PoolSize, FollowsTheSetting) {
  struct Case {
    std::optional<std::string_view> setting;
    std::size_t allowed, physical, expected;
  };
  const Case cases[] = {
      {std::nullopt, 8, 4, 4},  // unset: physical cores
      {std::nullopt, 2, 4, 2},  // never beyond the allowed CPUs
      {std::nullopt, 8, 0, 8},  // unknown topology: the CPU count
      {"3", 8, 4, 3},
      {" 6 ", 8, 4, 6},  // blanks around the number
      {"0", 8, 4, 1},    // 0 counts as 1
      {"64", 8, 4, 8},   // capped at the allowed CPUs
      {"99999999999999999999999", 8, 4, 8},
      {"", 8, 4, 4},  // not a number: as if unset
      {"two", 8, 4, 4},
      {"-2", 8, 4, 4},
      {"3x", 8, 4, 4},
      {"1", 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_for_setting(c.setting, c.allowed, c.physical), c.expected)
        << (c.setting ? std::string(*c.setting) : "<unset>");
  }
}

TEST(Pool, ParallelForCoversTheRangeOnce) {
  for (std::size_t grain : {0, 1, 7, 1000}) {
    std::vector<std::atomic<int>> hits(1001);
    parallel_for(3, 1001, grain, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), i >= 3 ? 1 : 0) << i;
  }
  parallel_for(5, 5, 1, [](std::size_t, std::size_t) { FAIL(); });
}

TEST(Pool, NestedUseComposes) {
  EXPECT_GE(thread_count(), 1u);
  std::atomic<long> sum{0};
  run([&] {
    parallel_for(0, 64, 1, [&](std::size_t b, std::size_t e) {
      for (std::size_t i = b; i < e; ++i) {
        run([&] {
          parallel_for(0, 100, 3,
                       [&](std::size_t b2, std::size_t e2) { sum.fetch_add(static_cast<long>(e2 - b2)); });
        });
      }
    });
  });
  EXPECT_EQ(sum.load(), 6400);
}

TEST(Pool, SeriallyKeepsNestedWorkOnTheCallingThreadAndEndsWithIt) {
  // Inside a parallel loop, each item's own loops run as one chunk on the
  // item's thread; once serially() returns, loops spread again.
  parallel_for(0, 16, 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e; ++i) {
      serially([&] {
        const std::size_t me = worker_index();
        std::vector<std::pair<std::size_t, std::size_t>> chunks;
        parallel_for(0, 1000, 1, [&](std::size_t b2, std::size_t e2) {
          EXPECT_EQ(worker_index(), me);
          chunks.emplace_back(b2, e2);
        });
        EXPECT_EQ(chunks, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1000}}));
        // Work that runs in one chunk is best planned as one task.
        EXPECT_EQ(tasks_wanted(), 1u);
      });
    }
  });
  EXPECT_EQ(tasks_wanted(), 4 * thread_count());
  if (thread_count() > 1) {
    std::atomic<std::size_t> chunks{0};
    parallel_for(0, 1000, 1, [&](std::size_t, std::size_t) { chunks.fetch_add(1); });
    EXPECT_GT(chunks.load(), 1u);
  }
}

TEST(Pool, MapKeepsInputOrder) {
  auto r = parallel_map(
      500, [](std::size_t i) -> support::Result<std::string, int> { return std::to_string(i * i); });
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 500u);
  for (std::size_t i = 0; i < 500; ++i) EXPECT_EQ((*r)[i], std::to_string(i * i));

  auto empty = parallel_map(0, [](std::size_t) -> support::Result<int, int> { return 1; });
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Pool, MapReturnsAnErrorAndStopsEarly) {
  // Every item from 100 on fails; the error is one of them, and the items
  // not yet started when the first failure is recorded are skipped.
  std::atomic<int> calls{0};
  auto r = parallel_map(100000, [&](std::size_t i) -> support::Result<int, std::size_t> {
    calls.fetch_add(1);
    if (i >= 100) return support::err(i);
    return static_cast<int>(i);
  });
  ASSERT_FALSE(r.ok());
  EXPECT_GE(r.error(), 100u);
  EXPECT_LT(calls.load(), 100000);

  auto single = parallel_map(10, [](std::size_t i) -> support::Result<int, std::string> {
    if (i == 7) return support::err(std::string("item 7"));
    return 0;
  });
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error(), "item 7");
}

}  // namespace
}  // namespace mdlx::pool
