// Where an office server listens, and reaching it there.
#pragma once

#include <kestrovane/Api.h>
#include <kestrovane/Kestrovane.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kestrovane::office {

// Notes for --verbose and warnings: what a step did and why.
using TNote = std::function<void(const std::string&)>;

// Where an office server listens: a TCP host and port, or a named pipe of this user's.
struct KESTROVANE_API TServerAddress {
    std::string Host;
    int Port = 0;
    std::string Pipe;
    // Where the pipe lies: the server's /tmp.
    std::string PipeFolder = "/tmp";
    // The user the server runs as; -1: this process's.
    long PipeUser = -1;

    // "host:port", or "pipe NAME".
    std::string Describe() const;
};

// A bridge to the server at address.
KESTROVANE_API std::unique_ptr<TKestrovane> Connect(const TServerAddress& address, std::chrono::seconds timeLimit);

// True when something accepts connections at the address right now.
KESTROVANE_API bool IsAccepting(const TServerAddress& address);

}  // namespace kestrovane::office
