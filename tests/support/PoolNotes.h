// The notes of a pool, collected from its threads.
#pragma once

#include <kestrovane/office/ServerAddress.h>

#include <mutex>
#include <string>

namespace kestrovane::test {

struct TPoolNotes {
    std::mutex Lock;
    std::string Text;
    office::TNote Collect() {
        return [this](const std::string& note) {
            const std::lock_guard hold(Lock);
            Text += note + "\n";
        };
    }
};

}  // namespace kestrovane::test
