#include <kestrovane/Deadline.h>
#include <kestrovane/Errors.h>

#include <string>

namespace kestrovane {

TDeadline TDeadline::After(std::chrono::seconds limit) {
    if (limit.count() <= 0) return {};
    return {TClock::now() + limit, limit};
}

void TDeadline::Raise() const { throw ETimeout("Timeout after " + std::to_string(Limit.count()) + " s"); }

}  // namespace kestrovane
