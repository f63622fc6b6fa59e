// The work pool where the C++ runtime has no threads: everything on the calling thread, at the
// latest point work_pool.h allows, so that work given up before it is needed never runs.
#include "work_pool.h"

#include <deque>
#include <stdexcept>

namespace stubpack {

bool WorkRunsBeside()
{
    return false;
}

unsigned UsableCores()
{
    return 1;
}

void RunEach(size_t count, unsigned, const std::function<void(size_t)> &body,
             const std::function<void(size_t)> &ended, const std::function<void()> &tick)
{
    for (size_t i = 0; i < count; ++i) {
        body(i);
        if (tick)
            tick();
        if (ended)
            ended(i);
    }
}

struct Task::State {
    std::function<void()> work;
    bool started = false;
    bool over = false; // run, or given up
};

Task::Task(std::function<void()> work) : state_(new State)
{
    state_->work = std::move(work);
}

Task::~Task() = default;

void Task::Start()
{
    if (state_->started || state_->over)
        throw std::logic_error("a task starts once");
    state_->started = true;
}

void Task::Wait(const std::function<void()> &)
{
    State &s = *state_;
    if (!s.started || s.over)
        return;
    s.over = true;
    s.work();
}

void Task::Drop()
{
    state_->over = true;
}

struct WorkLine::State {
    std::deque<std::function<void()>> held; // posted before Open
    bool open = false;
};

WorkLine::WorkLine() : state_(new State) {}

WorkLine::~WorkLine() = default;

void WorkLine::Post(std::function<void()> item)
{
    if (state_->open)
        item();
    else
        state_->held.push_back(std::move(item));
}

void WorkLine::Open()
{
    State &s = *state_;
    s.open = true;
    while (!s.held.empty()) {
        std::function<void()> item = std::move(s.held.front());
        s.held.pop_front();
        item();
    }
}

void WorkLine::Close() {}

} // namespace stubpack
