// An HTTP server on a loopback port that records the request line of everything that reaches
// it and answers each with a small picture: proof of whether the office fetched what a
// document links to.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrovane::test {

class THttpCanary {
public:
    THttpCanary();
    ~THttpCanary();
    THttpCanary(const THttpCanary&) = delete;
    THttpCanary& operator=(const THttpCanary&) = delete;

    // "http://127.0.0.1:PORT".
    std::string Url() const;
    // "GET /path HTTP/1.1", in the order they came.
    std::vector<std::string> Requests() const;

    // The side of the square picture that every request gets.
    static constexpr int KPictureSide = 7;

private:
    void Serve();

    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStopping{false};
    mutable std::mutex FLock;
    std::vector<std::string> FRequests;
    std::thread FThread;
};

}  // namespace kestrovane::test
