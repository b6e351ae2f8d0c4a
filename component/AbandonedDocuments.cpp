// Documents that clients left open on the server when they gave up on them.
#include "AbandonedDocuments.h"
#include "ServerFolder.h"
#include "ServerReference.h"
#include "Wire.h"

namespace kestrovane {

// A client that gives up (a time limit, a lost connection) removes its folder at once, but the
// office goes on loading the document from it and then keeps it open, with its memory and its
// temporary files, for as long as it runs; its lock file even brings the folder back. A client
// removes its document's file only after closing the document: a document of a bridge's folder
// whose file is gone has no client left.
int CloseAbandonedDocuments(TBridge& bridge) {
    const TServerReference desktop = bridge.QueryRequired(bridge.Desktop(), "com.sun.star.frame.XDesktop");
    const TServerReference components = bridge.CallForReference(wire::XDesktop::GetComponents, desktop.Tuple(),
                                                                "com.sun.star.container.XEnumerationAccess");
    if (components.Empty()) return 0;
    const TServerReference enumeration = bridge.CallForReference(
        wire::XEnumerationAccess::CreateEnumeration, components.Tuple(), "com.sun.star.container.XEnumeration");
    TServerFolder files(bridge);
    int closed = 0;
    bridge.ForEachElement(enumeration.Tuple(), [&](TPropertyValue::TValue& entry) {
        const TServerReference component = bridge.OwnedReference(entry);
        if (component.Empty()) return;
        TUNOTuple modelTuple;
        bridge.QueryInterface(component.Tuple(), "com.sun.star.frame.XModel", modelTuple);
        const TServerReference model(bridge, std::move(modelTuple));
        if (model.Empty()) return;
        const std::string url =
            bridge.Call(wire::XModel::GetUrl, model.Tuple(), TBridge::KNothing, [&] { return bridge.ReadString(); });
        const std::optional<std::string> folder = TServerFolder::FolderOf(url);
        if (!folder || files.Exists(url)) return;
        const TServerReference closeable = bridge.QueryRequired(component.Tuple(), "com.sun.star.util.XCloseable");
        try {
            // Handing over ownership: a document still at work closes once it is done.
            bridge.Call(wire::XCloseable::Close, closeable.Tuple(), [&] { bridge.Output().WriteByte(1); },
                        TBridge::KNothing);
            ++closed;
            files.Remove(*folder);
        } catch (const ETimeout&) {
            throw;
        } catch (const EKestrovane&) {
            // Vetoed, or the folder is gone already: what is left waits for a later sweep.
        }
    });
    files.Release();
    return closed;
}

}  // namespace kestrovane
