// Work run beside the calling thread: a batch of pieces at most so many at once, one task aside,
// and a line of items run in order. Two variants behind this one header, and the build compiles
// one (layers.cmake): work_pool_threads.cpp, on std::thread, and work_pool_serial.cpp for a C++
// runtime without threads (MinGW's win32 thread model), where everything runs on the calling
// thread at the point each contract below names. What the work computes is the same in both;
// only when it runs differs.
//
// Every callback given here for the calling thread (ended, tick) runs on it; bodies, tasks and
// items run on threads of the pool's own in the threads variant, and must share nothing with the
// calling thread without a guard of their own (an atomic, say).
#ifndef STUBPACK_WORK_POOL_H
#define STUBPACK_WORK_POOL_H

#include <cstddef>
#include <functional>
#include <memory>

namespace stubpack {

// Whether work can run beside the calling thread at all: false in the serial variant.
bool WorkRunsBeside();

// The cores this process may run on (its CPU affinity, which taskset or a container's CPU set
// makes fewer than the machine has); 1 in the serial variant.
unsigned UsableCores();

// Runs body(0) .. body(count - 1), at most `width` (at least 1) at once, and returns when every one
// has ended. Meanwhile, on the calling thread: ended(i) as each body ends, in the order they end,
// and tick() about every 200 ms (when set). The first exception of a body or of ended stops the
// bodies not yet begun, tells ended of no more, and is rethrown once every begun body has ended.
// Serial: each body in turn, followed by tick() and ended(i).
void RunEach(size_t count, unsigned width, const std::function<void(size_t)> &body,
             const std::function<void(size_t)> &ended = {}, const std::function<void()> &tick = {});

// One piece of work aside, beside whatever else runs, which may turn out not to be needed: Start
// hands it to the pool and returns; Wait gives its end (and its exception); Drop gives it up.
// Serial: the work runs inside Wait, and a task dropped before Wait never runs at all, so that a
// guess that turns out wrong costs nothing there.
class Task {
public:
    explicit Task(std::function<void()> work);
    ~Task(); // as Drop
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;

    // Once at most.
    void Start();
    // Returns once the started work has ended, calling tick() about every 200 ms meanwhile, and
    // rethrows the exception it ended with. Without Start, or after Wait or Drop, returns at once.
    void Wait(const std::function<void()> &tick = {});
    // Gives the work up, with its exception: waits for it if it already runs (tell it to stop by
    // its own means first, a flag it reads), and never runs it if it has not begun.
    void Drop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Items that run one at a time in the order they were posted, on a thread of their own once the
// line is opened: a consumer that keeps up with a producer on another core. Post may be called
// from any one thread at a time (the producer's); the rest from the calling thread.
// Serial: items posted before Open run in Open, later ones inside Post.
class WorkLine {
public:
    WorkLine();
    ~WorkLine(); // drops the items not yet run and waits for the one that runs
    WorkLine(const WorkLine &) = delete;
    WorkLine &operator=(const WorkLine &) = delete;

    // Held until Open; never blocks for an item to run. An item must not throw.
    void Post(std::function<void()> item);
    // Once at most: the items start to run.
    void Open();
    // After Open: returns once every item posted has run; post no more after it.
    void Close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace stubpack

#endif
