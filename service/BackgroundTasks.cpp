#include "BackgroundTasks.h"

#include <atomic>

namespace kestrovane::service {

void TBackgroundTasks::Start(std::function<void()> work) {
    const std::lock_guard lock(FLock);
    // The threads of tasks that have ended go first, so that they do not pile up.
    for (auto task = FTasks.begin(); task != FTasks.end();)
        if (*task->Done) {
            task->Thread.join();
            task = FTasks.erase(task);
        } else {
            ++task;
        }
    TTask& task = FTasks.emplace_back();
    task.Thread = std::thread([work = std::move(work), done = task.Done] {
        work();
        *done = true;
    });
}

void TBackgroundTasks::JoinAll() {
    std::list<TTask> tasks;
    {
        const std::lock_guard lock(FLock);
        tasks.swap(FTasks);
    }
    for (TTask& task : tasks) task.Thread.join();
}

}  // namespace kestrovane::service
