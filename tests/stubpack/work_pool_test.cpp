// The work pool's contract, in whichever variant this test is linked with (the build links it
// once with each): what runs, how often, on which thread, in what order, and where an exception
// goes. Where the threads variant promises that work runs side by side, the work waits for the
// others to come, with a deadline that fails the test instead of hanging it.
#include "work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif

using namespace stubpack;

namespace {

// Spins until `done()` holds or a minute has passed; whether it held.
template <typename F>
bool Await(F done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(WorkPool, RunEachRunsEveryBodyOnceAndTellsOfItOnTheCallingThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (const unsigned width : {1u, 3u, 64u}) {
        SCOPED_TRACE(width);
        const size_t count = 20;
        std::vector<std::atomic<int>> runs(count);
        std::atomic<int> atOnce{0}, most{0};
        std::vector<size_t> told;
        bool offThread = false;
        RunEach(
            count, width,
            [&](size_t i) {
                const int now = ++atOnce;
                for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
                }
                ++runs[i];
                --atOnce;
            },
            [&](size_t i) {
                offThread = offThread || std::this_thread::get_id() != caller;
                EXPECT_EQ(runs[i], 1) << "told of body " << i << " before it ended";
                told.push_back(i);
            });
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i], 1) << i;
        ASSERT_EQ(told.size(), count);
        std::vector<bool> seen(count);
        for (size_t i : told)
            seen[i] = true;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), long(count));
        EXPECT_FALSE(offThread);
        EXPECT_LE(most, int(width));
        if (!WorkRunsBeside())
            for (size_t i = 0; i < count; ++i)
                EXPECT_EQ(told[i], i);
    }
    RunEach(0, 4, [](size_t) { FAIL() << "a body of an empty batch ran"; });
}

// The threads variant runs `width` bodies at once: each waits until all have begun. The serial
// one runs each body, then a tick, then tells of it, before the next begins.
TEST(WorkPool, RunEachRunsSideBySideOrInTurn)
{
    if (WorkRunsBeside()) {
        std::atomic<int> begun{0};
        std::atomic<bool> allThere{true};
        RunEach(4, 4, [&](size_t) {
            ++begun;
            if (!Await([&] { return begun == 4; }))
                allThere = false;
        });
        EXPECT_TRUE(allThere) << "the four bodies did not run at once";
        // A body that waits for a tick proves that ticks come while bodies run.
        std::atomic<bool> ticked{false};
        bool waited = false;
        RunEach(
            1, 1, [&](size_t) { waited = Await([&] { return ticked.load(); }); }, {},
            [&] { ticked = true; });
        EXPECT_TRUE(waited);
        return;
    }
    std::vector<std::string> events;
    RunEach(
        2, 8, [&](size_t i) { events.push_back("body " + std::to_string(i)); },
        [&](size_t i) { events.push_back("ended " + std::to_string(i)); },
        [&] { events.push_back("tick"); });
    EXPECT_EQ(events,
              (std::vector<std::string>{"body 0", "tick", "ended 0", "body 1", "tick", "ended 1"}));
}

// The first exception stops the bodies not yet begun and is rethrown once the begun ones have
// ended; ended hears of no body after it, nor of the one that threw. Likewise for an exception of
// ended itself. Which bodies begin before the failure is seen is the threads' race, but one at a
// time, and in the serial variant, it is exactly those up to the failing one.
TEST(WorkPool, RunEachStopsAtTheFirstFailureAndRethrowsItAfterTheRest)
{
    const struct {
        const char *name;
        bool inEnded; // the exception comes from ended(3), not from body 3
    } cases[] = {{"a body throws", false}, {"ended throws", true}};
    for (const auto &c : cases) {
        for (const unsigned width : {1u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
            const size_t count = 200;
            std::vector<std::atomic<int>> begun(count), over(count);
            std::vector<size_t> told;
            bool toldAfter = false, thrown = false;
            try {
                RunEach(
                    count, width,
                    [&](size_t i) {
                        ++begun[i];
                        if (i == 3 && !c.inEnded)
                            throw std::runtime_error("body 3");
                        ++over[i];
                    },
                    [&](size_t i) {
                        toldAfter = toldAfter || thrown;
                        told.push_back(i);
                        if (i == 3 && c.inEnded) {
                            thrown = true;
                            throw std::runtime_error("ended 3");
                        }
                    });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error &e) {
                EXPECT_EQ(std::string(e.what()), c.inEnded ? "ended 3" : "body 3");
            }
            size_t ran = 0;
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(over[i], begun[i] - (i == 3 && !c.inEnded))
                    << "body " << i << " cut short";
                ran += size_t(begun[i].load());
            }
            EXPECT_FALSE(toldAfter);
            if (!c.inEnded)
                EXPECT_EQ(std::count(told.begin(), told.end(), 3), 0);
            if (!WorkRunsBeside() || (width == 1 && !c.inEnded))
                EXPECT_EQ(ran, 4u);
        }
    }
}

TEST(WorkPool, ATaskRunsOnceAndWaitGivesItsEndAndItsException)
{
    int runs = 0;
    std::thread::id where;
    {
        Task t([&] {
            ++runs;
            where = std::this_thread::get_id();
        });
        t.Wait(); // not started: nothing to wait for
        EXPECT_EQ(runs, 0);
        t.Start();
        t.Wait();
        EXPECT_EQ(runs, 1);
        t.Wait();
        EXPECT_THROW(t.Start(), std::logic_error);
    }
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(where == std::this_thread::get_id(), !WorkRunsBeside());

    Task failing([] { throw std::runtime_error("the task's"); });
    failing.Start();
    try {
        failing.Wait();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "the task's");
    }
    failing.Wait(); // given once

    // The exception of a task given up goes with it.
    Task dropped([] { throw std::runtime_error("dropped"); });
    dropped.Start();
    EXPECT_NO_THROW(dropped.Drop());
    EXPECT_NO_THROW(dropped.Wait());
    EXPECT_THROW(dropped.Start(), std::logic_error);
}

// A task given up: the threads variant waits for one that runs, which its own flag stops; the
// serial one never runs it. A task that runs aside sees ticks come while it is waited for.
TEST(WorkPool, ATaskGivenUpStopsByItsFlagOrNeverRuns)
{
    std::atomic<bool> stop{false}, began{false};
    std::atomic<bool> sawStop{false};
    Task t([&] {
        began = true;
        if (Await([&] { return stop.load(); }))
            sawStop = true;
    });
    t.Start();
    if (WorkRunsBeside())
        ASSERT_TRUE(Await([&] { return began.load(); }));
    stop = true;
    t.Drop();
    EXPECT_EQ(began.load(), WorkRunsBeside());
    EXPECT_EQ(sawStop.load(), WorkRunsBeside());

    bool neverStarted = true;
    {
        Task idle([&] { neverStarted = false; });
    }
    EXPECT_TRUE(neverStarted);

    if (WorkRunsBeside()) {
        std::atomic<bool> ticked{false};
        bool waited = false;
        Task ticking([&] { waited = Await([&] { return ticked.load(); }); });
        ticking.Start();
        ticking.Wait([&] { ticked = true; });
        EXPECT_TRUE(waited);
    }
}

// Items run in the order posted, none before Open, every one by Close; posted from a producer
// thread of their own, they still come in order.
TEST(WorkPool, ALineRunsItsItemsInOrderOnceOpen)
{
    for (const bool producerThread : {false, true}) {
        SCOPED_TRACE(producerThread ? "posted from a thread of their own" : "posted by the caller");
        std::mutex m;
        std::vector<int> got;
        WorkLine line;
        auto post = [&](int from, int to) {
            for (int i = from; i < to; ++i)
                line.Post([&, i] {
                    std::lock_guard<std::mutex> lock(m);
                    got.push_back(i);
                });
        };
        post(0, 100);
        {
            std::lock_guard<std::mutex> lock(m);
            EXPECT_TRUE(got.empty()) << "an item ran before Open";
        }
        line.Open();
        if (producerThread && WorkRunsBeside()) {
            std::thread producer([&] { post(100, 5000); });
            producer.join();
        } else {
            post(100, 5000);
        }
        line.Close();
        ASSERT_EQ(got.size(), 5000u);
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(got[size_t(i)], i);
    }
    // A line never opened drops what it holds.
    bool ran = false;
    {
        WorkLine line;
        line.Post([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

// The variant is the one this test binary was meant to have (the host's default must run work
// beside), and the threads one counts the cores the process may use: under taskset, fewer.
TEST(WorkPool, TheVariantAndItsCores)
{
    EXPECT_EQ(WorkRunsBeside(), std::string(WORK_POOL) == "threads") << WORK_POOL;
    if (!WorkRunsBeside()) {
        EXPECT_EQ(UsableCores(), 1u);
        return;
    }
    EXPECT_GE(UsableCores(), 1u);
#if defined(__linux__)
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one core only";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned underTaskset = UsableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(underTaskset, 2u);
    EXPECT_EQ(UsableCores(), unsigned(CPU_COUNT(&all)));
#endif
}

} // namespace
