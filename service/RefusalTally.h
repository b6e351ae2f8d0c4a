// Refused credentials (401), told once per address and interval: a client that guesses sends
// thousands a minute, and a line for each would say the same and bury the rest of the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrovane::service {

class TRefusalTally {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds KInterval{60};

    // True for the first refusal of an address in an interval, which is logged in full; the
    // others are counted.
    bool First(const std::string& address, TClock::time_point now);

    struct TCount {
        std::string Address;
        std::uint64_t Unlogged = 0;
    };
    // The addresses whose interval has ended (every one when all) with the refusals not
    // logged in it, which the log then tells in one line each; forgotten afterwards.
    std::vector<TCount> Ended(TClock::time_point now, bool all = false);

private:
    // An address is forgotten when its interval ends: a flood from many addresses holds at most
    // as many as one interval brings.
    struct TInterval {
        TClock::time_point Since;
        std::uint64_t Unlogged = 0;
    };
    std::mutex FLock;
    std::map<std::string, TInterval> FAddresses;
};

}  // namespace kestrovane::service
