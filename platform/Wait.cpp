#include "platform/Wait.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace kestrovane {

void WaitReady(int handle, short events, const TDeadline& deadline) {
    for (;;) {
        const auto left = deadline.At ? std::chrono::ceil<std::chrono::milliseconds>(*deadline.At - TClock::now())
                                      : std::chrono::milliseconds(-1);
        pollfd entry{handle, events, 0};
        const int ready = deadline.At && left.count() <= 0
                              ? 0
                              : ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
        if (ready > 0) return;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) deadline.Raise();
        return;
    }
}

}  // namespace kestrovane
