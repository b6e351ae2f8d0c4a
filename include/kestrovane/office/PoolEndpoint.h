// One server of a pool, as the worker thread that owns it sees it: a private server that the
// pool starts and replaces, or a server of someone else's at an address, which the pool can
// only stop using for a while. Each is used by one thread at a time.
#pragma once

#include "OfficeServer.h"
#include "ServerObserver.h"
#include "ServerTurn.h"

#include <kestrovane/Api.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kestrovane::office {

class KESTROVANE_API TPoolEndpoint {
public:
    virtual ~TPoolEndpoint() = default;

    // "host:port" or "pipe NAME", for messages.
    virtual std::string Describe() const = 0;
    // True when a broken server is replaced at once (Retire, then Prepare); false when it can
    // only be left alone for a while and tried again.
    virtual bool Replaceable() const = 0;
    // Ready for the next document: started when none runs. Raises EKestrovane when it cannot be.
    virtual void Prepare() {}
    // The turn on a server that other runs of the user share, waited for until the deadline
    // (EServerWait); none for a server of the pool's own.
    virtual std::optional<TServerTurn> TakeTurn(const TDeadline&) { return std::nullopt; }
    // False while another run, or another worker, holds that turn; a guess, as it may change at once.
    virtual bool TurnFree() { return true; }
    // A bridge whose connection and handshake end within limit.
    virtual std::unique_ptr<TKestrovane> Connect(std::chrono::seconds limit) = 0;
    // False once a server of the pool's own has ended.
    virtual bool IsRunning() { return true; }
    // How it ended (a wait status of its first process), once IsRunning has said so; none when
    // that is not known, as of a server of someone else's.
    virtual std::optional<int> EndStatus() const { return std::nullopt; }
    // After a converted document: why the server should be replaced now, or empty.
    virtual std::string WornOut() { return {}; }
    // Stops a broken or worn server (a replaceable one); the next Prepare brings a new one.
    virtual void Retire() {}
    // At the pool's end, in a program about to end: stops a server of the pool's own without
    // waiting for its end. Nothing for a server that outlives the pool.
    virtual void RetireInBackground() {}
    // The end of the server's own output, when the pool can read it.
    virtual std::string LogTail() { return {}; }
    // The group of every process of a server of the pool's own, from its start to its
    // retirement; none for one of someone else's, whose processes are not known.
    virtual std::optional<pid_t> ProcessGroup() const { return std::nullopt; }
    // The memory limit in MiB of a server of the pool's own whose processes crossed it, which
    // ended them; none while they keep within it, or without one.
    virtual std::optional<long> CrossedMemoryLimit() { return std::nullopt; }
};

// When a private server is replaced although it works: leaks and state pile up in a
// long-running office. 0 turns either off.
struct KESTROVANE_API TRenewal {
    int AfterConversions = 0;
    long AboveMiB = 0;

    // Why a server whose processes are in group is due after this many conversions, or empty.
    std::string Due(long long conversions, pid_t group) const;
};

// A private server that the pool starts when it needs one and stops when it breaks, wears out
// or the pool ends; the observer, when given, is told of each one it starts and stops.
class KESTROVANE_API TOwnedEndpoint : public TPoolEndpoint {
public:
    TOwnedEndpoint(TOfficeServer::TListen listen, std::chrono::seconds startupLimit, TRenewal renewal,
                   TServerObserver* observer, TNote note, TServerPolicy policy = {});
    ~TOwnedEndpoint() override;

    std::string Describe() const override;
    bool Replaceable() const override { return true; }
    void Prepare() override;
    std::unique_ptr<TKestrovane> Connect(std::chrono::seconds limit) override;
    bool IsRunning() override;
    std::optional<int> EndStatus() const override { return FServer ? FServer->EndStatus() : std::nullopt; }
    std::string WornOut() override;
    void Retire() override;
    void RetireInBackground() override;
    std::string LogTail() override;
    std::optional<pid_t> ProcessGroup() const override;
    std::optional<long> CrossedMemoryLimit() override;

private:
    TOfficeServer::TListen FListen;
    std::chrono::seconds FStartupLimit;
    TRenewal FRenewal;
    TServerPolicy FPolicy;
    TServerObserver* FObserver;
    TNote FNote;
    std::unique_ptr<TOfficeServer> FServer;
    long long FConversions = 0;
};

// A server at an address that the pool did not start. Runs of this user take turns on it.
class KESTROVANE_API TExternalEndpoint : public TPoolEndpoint {
public:
    // onWait is told when another run holds the turn.
    TExternalEndpoint(TServerAddress address, TNote onWait);

    std::string Describe() const override { return FAddress.Describe(); }
    bool Replaceable() const override { return false; }
    std::optional<TServerTurn> TakeTurn(const TDeadline& deadline) override;
    bool TurnFree() override;
    std::unique_ptr<TKestrovane> Connect(std::chrono::seconds limit) override;

protected:
    TServerAddress FAddress;
    TNote FOnWait;
};

}  // namespace kestrovane::office
