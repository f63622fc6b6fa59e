// The work pool on std::thread: a thread for each body of a batch (up to its width), for the task
// aside and for a line.
#include "work_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif

namespace stubpack {

namespace {

// Long enough to cost nothing, short enough for a progress line to move smoothly.
constexpr std::chrono::milliseconds kTick(200);

} // namespace

bool WorkRunsBeside()
{
    return true;
}

unsigned UsableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
#endif
    // hardware_concurrency may answer 0 when the number is not known, so the result is raised to
    // 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void RunEach(size_t count, unsigned width, const std::function<void(size_t)> &body,
             const std::function<void(size_t)> &ended, const std::function<void()> &tick)
{
    if (count == 0)
        return;
    // A width of 0 counts as 1, and no more threads start than there are bodies: count 3 with
    // width 8 gives 3. The minimum is taken as size_t, before narrowing, so a large count is not
    // cut.
    const unsigned threads = unsigned(std::min<size_t>(std::max(1u, width), count));
    std::atomic<size_t> next{0};
    unsigned running = threads;
    std::vector<size_t> over; // bodies ended that `ended` has not been told of yet
    std::mutex m;
    std::condition_variable cv;
    std::exception_ptr failure;
    auto fail = [&](std::exception_ptr e) { // with m held
        if (!failure)
            failure = e;
        // Every later fetch_add then gives count or more, so each worker leaves after the body it
        // is in. With 10 bodies of which 4 are claimed, next goes from 4 to 10 and bodies 4 to 9
        // never begin.
        next.store(count);
    };

    auto worker = [&] {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= count)
                break;
            try {
                body(i);
                // If push_back throws, unwinding releases this lock before the handler below takes
                // m again.
                std::lock_guard<std::mutex> lock(m);
                over.push_back(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m);
                fail(std::current_exception());
            }
            cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(m);
        --running;
        cv.notify_all();
    };

    // The workers run the bodies; the calling thread only waits, tells of ended ones and ticks.
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // Waits only when nothing is due: a body may have ended, and notified, while m was
            // released for the callbacks, and that notification does not come again.
            if (over.empty() && running != 0)
                cv.wait_for(lock, kTick);
            // Once every worker is over, this is the last of the ended bodies.
            std::vector<size_t> tell;
            // After a failure the ended indices stay in over, untold, but the loop goes on ticking
            // until running is 0.
            if (!failure)
                tell.swap(over);
            const bool done = running == 0;
            lock.unlock();
            try {
                if (ended)
                    for (const size_t i : tell)
                        ended(i);
            } catch (...) {
                lock.lock();
                fail(std::current_exception());
                lock.unlock();
            }
            if (done)
                break;
            if (tick)
                tick();
            lock.lock();
        }
    }
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

struct Task::State {
    std::function<void()> work;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool dropped = false; // given up: work that has not begun does not
    bool ended = false;
    std::exception_ptr failure;
};

Task::Task(std::function<void()> work) : state_(new State)
{
    state_->work = std::move(work);
}

Task::~Task()
{
    Drop();
}

void Task::Start()
{
    State &s = *state_;
    if (s.started || s.dropped)
        throw std::logic_error("a task starts once");
    s.started = true;
    s.thread = std::thread([&s] {
        std::exception_ptr failure;
        bool dropped;
        {
            // Drop may come between the creation of the thread and this point. The flag is read
            // just once, so a drop after it no longer prevents the work, and Drop's join waits for
            // it to end.
            std::lock_guard<std::mutex> lock(s.m);
            dropped = s.dropped;
        }
        if (!dropped) {
            try {
                s.work();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        std::lock_guard<std::mutex> lock(s.m);
        s.failure = failure;
        s.ended = true;
        s.cv.notify_all();
    });
}

void Task::Wait(const std::function<void()> &tick)
{
    State &s = *state_;
    // Not joinable means never started, or already joined by an earlier Wait or Drop, which is why
    // a second Wait does not rethrow.
    if (!s.thread.joinable())
        return;
    {
        std::unique_lock<std::mutex> lock(s.m);
        while (!s.ended) {
            s.cv.wait_for(lock, kTick);
            // The wait may have returned because the work ended, so that is looked at again. tick
            // runs unlocked, so that the work's thread can record its end meanwhile.
            if (!s.ended && tick) {
                lock.unlock();
                tick();
                lock.lock();
            }
        }
    }
    s.thread.join();
    // The join makes the thread's writes visible here, so failure is read without m.
    const std::exception_ptr failure = s.failure;
    s.failure = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}

void Task::Drop()
{
    State &s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.dropped = true;
    }
    if (s.thread.joinable())
        s.thread.join();
    s.failure = nullptr;
}

struct WorkLine::State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> items; // posted, not yet run
    bool closed = false;
    bool stop = false;
    std::thread thread;
};

WorkLine::WorkLine() : state_(new State) {}

WorkLine::~WorkLine()
{
    State &s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.stop = true;
    }
    s.cv.notify_all();
    if (s.thread.joinable())
        s.thread.join();
}

void WorkLine::Post(std::function<void()> item)
{
    State &s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.items.push_back(std::move(item));
    }
    // Before Open there is no thread to wake; the item stays queued, and the thread's first wait
    // finds it without a notification.
    s.cv.notify_all();
}

void WorkLine::Open()
{
    State &s = *state_;
    s.thread = std::thread([&s] {
        std::unique_lock<std::mutex> lock(s.m);
        for (;;) {
            s.cv.wait(lock, [&s] { return s.stop || s.closed || !s.items.empty(); });
            // With closed set and items still queued, the wait passes and the next item runs, so
            // Close drains the line. With stop set the thread leaves at once, whatever is queued,
            // which is how the destructor drops items.
            if (s.stop || s.items.empty())
                return;
            std::function<void()> item = std::move(s.items.front());
            s.items.pop_front();
            lock.unlock();
            item();
            lock.lock();
        }
    });
}

void WorkLine::Close()
{
    State &s = *state_;
    {
        std::lock_guard<std::mutex> lock(s.m);
        s.closed = true;
    }
    s.cv.notify_all();
    if (s.thread.joinable())
        s.thread.join();
}

} // namespace stubpack
