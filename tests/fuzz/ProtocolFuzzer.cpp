// libFuzzer target: arbitrary bytes play the server's side of a connection. The bridge takes
// the protocol properties, serves stream objects as a conversion lends them, makes one call,
// serves requests until the bytes stop making sense, then closes its document. Only the component's own exceptions may come
// out; anything else escapes and aborts the run.
#include "Bridge.h"
#include "OfficeDocument.h"
#include "LocalObjects.h"
#include "MemoryTransport.h"

#include <cstddef>
#include <cstdint>

namespace kestrovane::fuzz {

namespace {

template <class TStep>
void Tolerating(TStep&& step) {
    try {
        step();
    } catch (const EKestrovane&) {
    } catch (const EAssertionFailed&) {
    }
}

// The input servant is held by its creator and the server, the output servant by the server
// alone. With the bridge's thread identifier "fuzz-tid" their OIDs are "fuzz-tid.XInputStream[0]",
// "fuzz-tid.XOutputStream[0]", and "fuzz-tid.XSeekable[0]" once the server asks for it.
class TServants {
public:
    explicit TServants(TBridge& owner)
        : FInput(XInputStream::Create(owner, FInputLoan.Ref())), FOutput(XOutputStream::Create(owner, FOutputLoan.Ref())) {
        FInput->AddRef();
    }
    ~TServants() {
        FInput->ReleaseSeekable();
        FInput->Release();
    }
    TServants(const TServants&) = delete;
    TServants& operator=(const TServants&) = delete;

private:
    TMemoryStream FSource{std::string_view("0123456789abcdef")};
    TMemoryStream FPdf;
    TStreamLoan FInputLoan{FSource, TStreamLoan::TSize::FixedWhenLent};
    TStreamLoan FOutputLoan{FPdf, TStreamLoan::TSize::AsItGrows};
    std::shared_ptr<XInputStream> FInput;
    std::shared_ptr<XOutputStream> FOutput;
};

// A loaded document, so that the teardown closes one.
class TFuzzDocument : public TOfficeDocument {
public:
    explicit TFuzzDocument(TBridge& bridge) : TOfficeDocument(bridge) {
        FComponent = {"com.sun.star.lang.XComponent", "fuzz-document"};
    }
    // The destructor would try again and swallow whatever that raises.
    void Forget() { FComponent = {}; }
};

class TFuzzBridge : public TBridge {
public:
    explicit TFuzzBridge(std::unique_ptr<TTransport> transport)
        : TBridge(std::move(transport), "fuzz-tid", TAdoptConnection{}) {}

    void Run() {
        // The handshake's last step: the server's commitChange. The whole handshake cannot run
        // here, as it draws a thread identifier from the clock.
        Tolerating([this] {
            ReadMessage();
            ReadProtocolProperties();
            SendVoidReply();
        });
        {
            TServants servants(*this);
            Tolerating([this] {
                TUNOTuple loader;
                QueryInterface({"com.sun.star.uno.XInterface", "fuzz-target"}, "com.sun.star.frame.XComponentLoader",
                               loader);
            });
            Tolerating([this] {
                for (;;) {
                    ReadMessage();
                    DispatchRequest();
                }
            });
        }
        Tolerating([this] {
            FDocument.Release();
            ReleaseAll();
        });
        FDocument.Forget();
    }

private:
    TFuzzDocument FDocument{*this};
};

}  // namespace

}  // namespace kestrovane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The server's bytes, then the end of its stream; what the bridge sends is kept and dropped.
    auto peer = std::make_shared<kestrovane::test::TMemoryTransport::TState>();
    peer->Incoming.assign(data, data + size);
    kestrovane::fuzz::TFuzzBridge(std::make_unique<kestrovane::test::TMemoryTransport>(peer)).Run();
    return 0;
}
