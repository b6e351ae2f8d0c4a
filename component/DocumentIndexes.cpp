// The indexes of a loaded text document, updated by the office before an export.
#include "DocumentIndexes.h"
#include "PropertyCodec.h"
#include "ServerReference.h"
#include "Wire.h"

namespace kestrovane {

void UpdateDocumentIndexes(TBridge& bridge, const TUNOTuple& document) {
    TUNOTuple supplierTuple;
    bridge.QueryInterface(document, "com.sun.star.text.XDocumentIndexesSupplier", supplierTuple);
    const TServerReference supplier(bridge, std::move(supplierTuple));
    if (supplier.Empty()) return;
    const TServerReference indexes = bridge.CallForReference(
        wire::XDocumentIndexesSupplier::GetDocumentIndexes, supplier.Tuple(), "com.sun.star.container.XIndexAccess");
    if (indexes.Empty()) throw EKestrovane("The server gave no indexes of the document");
    const auto count = static_cast<std::int32_t>(
        bridge.Call(wire::XIndexAccess::GetCount, indexes.Tuple(), TBridge::KNothing, [&] { return bridge.ReadLong(); }));
    for (std::int32_t position = 0; position < count; ++position) {
        TPropertyValue::TValue any =
            bridge.Call(wire::XIndexAccess::GetByIndex, indexes.Tuple(),
                        [&] { bridge.Output().WriteLong(static_cast<std::uint32_t>(position)); },
                        [&] { return ReadAny(bridge); });
        const TServerReference element = bridge.OwnedReference(any);
        if (element.Empty()) throw EKestrovane("The server gave no index " + std::to_string(position + 1));
        const TServerReference index = bridge.QueryRequired(element.Tuple(), "com.sun.star.text.XDocumentIndex");
        bridge.Call(wire::XDocumentIndex::Update, index.Tuple(), TBridge::KNothing, TBridge::KNothing);
    }
}

}  // namespace kestrovane
