// Documents that clients left open on the server when they gave up on them.
#include "Bridge.h"
#include "PropertyCodec.h"
#include "ServerFolder.h"
#include "ServerReference.h"
#include "Wire.h"

namespace kestrovane {

// A client that gives up (a time limit, a lost connection) removes its folder at once, but the
// office goes on loading the document from it and then keeps it open, with its memory and its
// temporary files, for as long as it runs; its lock file even brings the folder back. A client
// removes its document's file only after closing the document: a document of a bridge's folder
// whose file is gone has no client left.
int TBridge::CloseAbandonedDocuments() {
    const TServerReference desktop = QueryRequired(FDesktop, "com.sun.star.frame.XDesktop");
    const TServerReference components(*this, {"com.sun.star.container.XEnumerationAccess",
                                               Call(wire::XDesktop::GetComponents, desktop.Tuple(), KNothing,
                                                    [&] { return ReadInterface(); })});
    if (components.Empty()) return 0;
    const TServerReference enumeration(*this, {"com.sun.star.container.XEnumeration",
                                                Call(wire::XEnumerationAccess::CreateEnumeration, components.Tuple(),
                                                     KNothing, [&] { return ReadInterface(); })});
    TServerFolder files(*this);
    int closed = 0;
    while (Call(wire::XEnumeration::HasMoreElements, enumeration.Tuple(), KNothing, [&] { return ReadByte() != 0; })) {
        TPropertyValue::TValue entry =
            Call(wire::XEnumeration::NextElement, enumeration.Tuple(), KNothing, [&] { return ReadAny(*this); });
        auto* reference = std::get_if<TUNOTuple>(&entry);
        if (!reference || reference->OID.empty()) continue;
        const TServerReference component(*this, std::move(*reference));
        TUNOTuple modelTuple;
        QueryInterface(component.Tuple(), "com.sun.star.frame.XModel", modelTuple);
        const TServerReference model(*this, std::move(modelTuple));
        if (model.Empty()) continue;
        const std::string url = Call(wire::XModel::GetUrl, model.Tuple(), KNothing, [&] { return ReadString(); });
        const std::optional<std::string> folder = TServerFolder::FolderOf(url);
        if (!folder || files.Exists(url)) continue;
        const TServerReference closeable = QueryRequired(component.Tuple(), "com.sun.star.util.XCloseable");
        try {
            // Handing over ownership: a document still at work closes once it is done.
            Call(wire::XCloseable::Close, closeable.Tuple(), [&] { FOutput.WriteByte(1); }, KNothing);
            ++closed;
            files.Remove(*folder);
        } catch (const ETimeout&) {
            throw;
        } catch (const EKestrovane&) {
            // Vetoed, or the folder is gone already: what is left waits for a later sweep.
        }
    }
    files.Release();
    return closed;
}

}  // namespace kestrovane
