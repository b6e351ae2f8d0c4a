// Work that goes on after its request has been answered (a webhook's conversion and sending),
// each on a thread of its own, all of them joined before the service goes.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrovane::service {

class TBackgroundTasks {
public:
    TBackgroundTasks() = default;
    ~TBackgroundTasks() { JoinAll(); }
    TBackgroundTasks(const TBackgroundTasks&) = delete;
    TBackgroundTasks& operator=(const TBackgroundTasks&) = delete;

    void Start(std::function<void()> work);
    // Waits for every task; the caller has told them to end.
    void JoinAll();

private:
    struct TTask {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done = std::make_shared<std::atomic<bool>>(false);
    };
    std::mutex FLock;
    std::list<TTask> FTasks;
};

}  // namespace kestrovane::service
