// The local objects: registry entries, counts, the default request handling, the stream
// servants and the XCloseable proxy.
#include "LocalObjects.h"
#include "Wire.h"

#include <kestrovane/Errors.h>

#include <algorithm>
#include <limits>

namespace kestrovane {

// --- XInterface -----------------------------------------------------------------------------

void XInterface::AssignLocalOID(const char* className) {
    for (unsigned n = 0;; ++n) {
        FTuple.OID = FOwner.FThreadId + "." + className + "[" + std::to_string(n) + "]";
        if (!FOwner.FindObject(FTuple.TypeName + ":" + FTuple.OID)) return;
    }
}

bool XInterface::Release() {
    if (--FRefCount >= 0) return false;
    FOwner.Unregister(this);
    return true;
}

void XInterface::Invoke() {
    if (Message().MethodId != wire::XInterface::Release) throw EKestrovane("unknow function " + std::to_string(Message().MethodId));
    // The reply goes out first: Release may free this object.
    if (Message().Flags2 & wire::KMustReply) FOwner.SendVoidReply();
    Release();
}

// --- XSeekable --------------------------------------------------------------------------------

std::shared_ptr<XSeekable> XSeekable::Create(TBridge& owner, std::shared_ptr<TStreamRef> stream) {
    return RegisterServant(new XSeekable(owner, std::move(stream)), "XSeekable");
}

void XSeekable::Invoke() {
    switch (Message().MethodId) {
        case wire::XSeekable::Seek:
            Seek();
            break;
        case wire::XSeekable::GetPosition:
        case wire::XSeekable::GetLength:
            FOwner.ReadCurrentContext();
            FOwner.WriteReply();
            Output().WriteHyper(Message().MethodId == wire::XSeekable::GetPosition ? FStream->GetPosition() : FStream->GetSize());
            FOwner.SendMessage();
            break;
        default:
            XInterface::Invoke();
    }
}

// Any location from 0 to the size is valid; the server seeks to the size of every document
// it loads. A refusal carries all members of IllegalArgumentException, ArgumentPosition last.
void XSeekable::Seek() {
    FOwner.ReadCurrentContext();
    const std::int64_t location = FOwner.ReadHyper();
    if (location >= 0 && location <= FStream->GetSize()) {
        FStream->SetPosition(location);
        FOwner.SendVoidReply();
        return;
    }
    FOwner.WriteException("com.sun.star.lang.IllegalArgumentException", "IOException");
    Output().WriteShort(0);
    FOwner.SendMessage();
}

// --- XInputStream ---------------------------------------------------------------------------

std::shared_ptr<XInputStream> XInputStream::Create(TBridge& owner, std::shared_ptr<TStreamRef> stream) {
    return RegisterServant(new XInputStream(owner, std::move(stream)), "XInputStream");
}

void XInputStream::Invoke() {
    switch (Message().MethodId) {
        case wire::XInterface::QueryInterface:
            QueryInterface();
            break;
        case wire::XInputStream::ReadBytes:
        case wire::XInputStream::ReadSomeBytes:
            ReadBytes();
            break;
        case wire::XInputStream::SkipBytes: {
            FOwner.ReadCurrentContext();
            const auto count = static_cast<std::int32_t>(FOwner.ReadLong());
            FStream->SetPosition(std::max<std::int64_t>(0, FStream->GetPosition() + count));
            FOwner.SendVoidReply();
            break;
        }
        case wire::XInputStream::Available: {
            FOwner.ReadCurrentContext();
            const std::int64_t left = FStream->GetSize() - FStream->GetPosition();
            FOwner.WriteReply();
            Output().WriteLong(static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(left, 0, std::numeric_limits<std::int32_t>::max())));
            FOwner.SendMessage();
            break;
        }
        case wire::XInputStream::CloseInput:  // the stream stays readable
            FOwner.ReadCurrentContext();
            FOwner.SendVoidReply();
            break;
        default:
            XInterface::Invoke();
    }
}

// Only XSeekable is offered; any other interface is answered with void, as the server asks
// for several (XStream, XUnoTunnel, ...) and fails the load on an unanswered request.
void XInputStream::QueryInterface() {
    FOwner.ReadCurrentContext();
    const std::string typeName = FOwner.ReadInterfaceType();
    if (typeName != XSeekable::KTypeName) {
        FOwner.WriteReply();
        Output().WriteByte(tcVoid);
        FOwner.SendMessage();
        return;
    }
    std::shared_ptr<XSeekable> seekable = FSeekable.lock();
    const bool fresh = !seekable;
    if (fresh) {
        seekable = XSeekable::Create(FOwner, FStream);
        FSeekable = seekable;
    }
    seekable->AddRef();
    FOwner.WriteReply();
    Output().WriteInterface(seekable->Tuple());
    FOwner.SendMessage();
    // Once the creator is done, nobody else would drop the creation hold: the server's
    // hold is the only one.
    if (fresh && FSeekableReleased) seekable->Release();
}

// The bytes go from the stream to the socket in pieces behind the reply's head: a request for
// many bytes costs no more memory than a few. A stream that fails halfway drops the connection.
void XInputStream::ReadBytes() {
    FOwner.ReadCurrentContext();
    const auto requested = static_cast<std::int32_t>(FOwner.ReadLong());
    const std::int64_t left = FStream->GetSize() - FStream->GetPosition();
    const auto count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(std::min<std::int64_t>(requested, left), 0,
                                                                            std::numeric_limits<std::int32_t>::max()));
    FOwner.WriteReply();
    Output().WriteLong(count);
    Output().WriteCompressed(count);
    if (count == 0)
        FOwner.SendMessage();
    else
        FOwner.SendMessageWithTail(*FStream->FStream, count);
}

void XInputStream::ReleaseSeekable() {
    if (std::shared_ptr<XSeekable> seekable = FSeekable.lock()) seekable->Release();
    FSeekable.reset();
    FSeekableReleased = true;
}

// --- XOutputStream --------------------------------------------------------------------------

std::shared_ptr<XOutputStream> XOutputStream::Create(TBridge& owner, std::shared_ptr<TStreamRef> stream) {
    return RegisterServant(new XOutputStream(owner, std::move(stream)), "XOutputStream");
}

void XOutputStream::Invoke() {
    switch (Message().MethodId) {
        case wire::XOutputStream::WriteBytes:  // the bytes always leave the block, kept or not
            FOwner.ReadCurrentContext();
            FOwner.ReadBlockInto(FStream->FStream, FOwner.ReadCompressed());
            FOwner.SendVoidReply();
            break;
        case wire::XOutputStream::CloseOutput:
            FOwner.ReadCurrentContext();
            FStream->Withdraw();
            FOwner.SendVoidReply();
            break;
        default:
            XInterface::Invoke();
    }
}

// --- XCloseable -----------------------------------------------------------------------------

std::shared_ptr<XCloseable> XCloseable::CreateRemote(TBridge& owner, const TUNOTuple& source,
                                                     const std::string& typeName) {
    std::shared_ptr<XCloseable> proxy(new XCloseable(owner));
    owner.QueryInterface(source, typeName, proxy->FTuple);
    proxy->FRefCount = 1;
    Register(proxy);
    return proxy;
}

void XCloseable::Close() {
    FOwner.Call(wire::XCloseable::Close, FTuple, [&] { Output().WriteByte(1); }, TBridge::KNothing);
}

}  // namespace kestrovane
