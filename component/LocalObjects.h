// Objects that live in the client and that the server calls: the stream servants, and the
// proxy that closes a document. Each is registered in its bridge under its type and OID.
#pragma once

#include "Bridge.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrovane {

// The counted holder through which the servants of one stream reach it. The stream stays
// its lender's: once withdrawn, the servants see an empty stream that ignores moves.
class TStreamRef {
public:
    // An input's size is taken once, when it is lent: a file that shrinks while the server
    // reads it then fails the read where its bytes run out, rather than handing the server a
    // shorter document as if it were whole.
    TStreamRef(TStream* stream, bool sizeFixed)
        : FStream(stream), FFixedSize(sizeFixed ? std::optional(stream->GetSize()) : std::nullopt) {}

    std::int64_t GetPosition() const { return FStream ? FStream->GetPosition() : 0; }
    std::int64_t GetSize() const { return !FStream ? 0 : FFixedSize ? *FFixedSize : FStream->GetSize(); }
    void SetPosition(std::int64_t position) {
        if (FStream) FStream->SetPosition(position);
    }
    void Withdraw() { FStream = nullptr; }

    TStream* FStream;

private:
    std::optional<std::int64_t> FFixedSize;
};

// Lends a caller's stream to servants for the length of one operation, and withdraws it on
// every way out so that no late call from the server can reach it afterwards.
class TStreamLoan {
public:
    enum class TSize { AsItGrows, FixedWhenLent };
    TStreamLoan(TStream& stream, TSize size) : FRef(std::make_shared<TStreamRef>(&stream, size == TSize::FixedWhenLent)) {}
    ~TStreamLoan() { FRef->Withdraw(); }
    TStreamLoan(const TStreamLoan&) = delete;
    TStreamLoan& operator=(const TStreamLoan&) = delete;

    const std::shared_ptr<TStreamRef>& Ref() const { return FRef; }

private:
    std::shared_ptr<TStreamRef> FRef;
};

class XInterface {
public:
    virtual ~XInterface() = default;
    XInterface(const XInterface&) = delete;
    XInterface& operator=(const XInterface&) = delete;

    const TUNOTuple& Tuple() const { return FTuple; }
    std::int32_t RefCount() const { return FRefCount; }
    // A holder that hands the reference on and keeps its own hold.
    void AddRef() { ++FRefCount; }
    // Drops one hold; true when that freed the object (it must not be touched then).
    bool Release();
    // Serves the request in the owner's FMessage: release, or "unknow function N".
    virtual void Invoke();

protected:
    XInterface(TBridge& owner, std::string typeName) : FOwner(owner), FTuple{std::move(typeName), {}} {}

    static void Register(const std::shared_ptr<XInterface>& object) { object->FOwner.Register(object); }
    // Gives a new servant the smallest free local OID of its class and registers it.
    template <class TServant>
    static std::shared_ptr<TServant> RegisterServant(TServant* servant, const char* className) {
        std::shared_ptr<TServant> object(servant);
        object->AssignLocalOID(className);
        Register(object);
        return object;
    }
    void AssignLocalOID(const char* className);

    TUNOStream& Output() { return FOwner.FOutput; }
    const TUNOMessage& Message() const { return FOwner.FMessage; }

    TBridge& FOwner;
    TUNOTuple FTuple;
    std::int32_t FRefCount = 0;  // holders beyond the first
};

class XSeekable : public XInterface {
public:
    static constexpr const char* KTypeName = "com.sun.star.io.XSeekable";
    static std::shared_ptr<XSeekable> Create(TBridge& owner, std::shared_ptr<TStreamRef> stream);
    void Invoke() override;

private:
    XSeekable(TBridge& owner, std::shared_ptr<TStreamRef> stream)
        : XInterface(owner, KTypeName), FStream(std::move(stream)) {}
    void Seek();

    std::shared_ptr<TStreamRef> FStream;
};

class XInputStream : public XInterface {
public:
    static constexpr const char* KTypeName = "com.sun.star.io.XInputStream";
    static std::shared_ptr<XInputStream> Create(TBridge& owner, std::shared_ptr<TStreamRef> stream);
    void Invoke() override;

    // The creator is done with the companion: its creation hold goes, and a companion asked
    // for later is held by the server alone.
    void ReleaseSeekable();
    std::shared_ptr<XSeekable> Seekable() const { return FSeekable.lock(); }

private:
    XInputStream(TBridge& owner, std::shared_ptr<TStreamRef> stream)
        : XInterface(owner, KTypeName), FStream(std::move(stream)) {}
    void QueryInterface();
    void ReadBytes();

    std::shared_ptr<TStreamRef> FStream;
    std::weak_ptr<XSeekable> FSeekable;  // lives by its own count
    bool FSeekableReleased = false;
};

class XOutputStream : public XInterface {
public:
    static constexpr const char* KTypeName = "com.sun.star.io.XOutputStream";
    static std::shared_ptr<XOutputStream> Create(TBridge& owner, std::shared_ptr<TStreamRef> stream);
    void Invoke() override;

private:
    XOutputStream(TBridge& owner, std::shared_ptr<TStreamRef> stream)
        : XInterface(owner, KTypeName), FStream(std::move(stream)) {}

    std::shared_ptr<TStreamRef> FStream;
};

// Stands for the XCloseable interface of a server document.
class XCloseable : public XInterface {
public:
    static constexpr const char* KTypeName = "com.sun.star.util.XCloseable";
    // Asks the server for typeName on source and registers the answer with the count 1.
    static std::shared_ptr<XCloseable> CreateRemote(TBridge& owner, const TUNOTuple& source,
                                                    const std::string& typeName);
    // close(DeliverOwnership = true)
    void Close();

private:
    explicit XCloseable(TBridge& owner) : XInterface(owner, {}) {}
};

// The input servants of one load, or of one copy that the server makes. Their holds go on
// every way out, and with them the caller's stream: a late call from the server never
// reaches it.
class TInputServants {
public:
    TInputServants(TBridge& owner, TStream& stream)
        : FLoan(stream, TStreamLoan::TSize::FixedWhenLent), FInput(XInputStream::Create(owner, FLoan.Ref())) {
        FInput->AddRef();  // the server's hold, given back by its release call
    }
    ~TInputServants() {
        FInput->ReleaseSeekable();
        FInput->Release();
    }
    TInputServants(const TInputServants&) = delete;
    TInputServants& operator=(const TInputServants&) = delete;

    const TUNOTuple& Tuple() const { return FInput->Tuple(); }

private:
    TStreamLoan FLoan;
    std::shared_ptr<XInputStream> FInput;
};

}  // namespace kestrovane
