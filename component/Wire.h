// The numbers that travel on the wire: the header's flag bits, and the method numbers of the
// interfaces this client calls or serves. A method's number is its place in its interface,
// counted after the methods it inherits (XInterface's three first).
#pragma once

#include <cstdint>

namespace kestrovane::wire {

// The first byte of a message header.
inline constexpr std::uint8_t KLongHeader = 0x80;
inline constexpr std::uint8_t KRequest = 0x40;     // long header: a request, else a reply
inline constexpr std::uint8_t KNewType = 0x20;     // request: the type follows
inline constexpr std::uint8_t KException = 0x20;   // reply: an exception
inline constexpr std::uint8_t KNewOID = 0x10;
inline constexpr std::uint8_t KNewTID = 0x08;
inline constexpr std::uint8_t KFunctionId16 = 0x04;
inline constexpr std::uint8_t KMoreFlags = 0x01;
inline constexpr std::uint8_t KFunctionId14 = 0x40;  // short header: a 14-bit method number
// The second flags byte.
inline constexpr std::uint8_t KMustReply = 0x80;
inline constexpr std::uint8_t KSynchronous = 0x40;

namespace XInterface {
inline constexpr std::uint16_t QueryInterface = 0, Acquire = 1, Release = 2;
}
namespace XProtocolProperties {
inline constexpr std::uint16_t RequestChange = 4, CommitChange = 5;
}
namespace XComponentContext {
inline constexpr std::uint16_t GetServiceManager = 4;
}
namespace XMultiComponentFactory {
inline constexpr std::uint16_t CreateInstanceWithContext = 3;
}
namespace XComponentLoader {
inline constexpr std::uint16_t LoadComponentFromURL = 3;
}
namespace XInitialization {
inline constexpr std::uint16_t Initialize = 3;
}
namespace XStorable {
inline constexpr std::uint16_t StoreToURL = 8;
}
// After XCloseBroadcaster's two.
namespace XCloseable {
inline constexpr std::uint16_t Close = 5;
}
namespace XInputStream {
inline constexpr std::uint16_t ReadBytes = 3, ReadSomeBytes = 4, SkipBytes = 5, Available = 6, CloseInput = 7;
}
namespace XSeekable {
inline constexpr std::uint16_t Seek = 3, GetPosition = 4, GetLength = 5;
}
namespace XOutputStream {
inline constexpr std::uint16_t WriteBytes = 3, Flush = 4, CloseOutput = 5;
}
namespace XStatusIndicator {
inline constexpr std::uint16_t Start = 3, End = 4, SetText = 5, SetValue = 6, Reset = 7;
}
namespace XModuleManager {
inline constexpr std::uint16_t Identify = 3;
}
namespace XContainerQuery {
inline constexpr std::uint16_t CreateSubSetEnumerationByQuery = 3;
}
namespace XEnumeration {
inline constexpr std::uint16_t HasMoreElements = 3, NextElement = 4;
}
// After XElementAccess's two.
namespace XNameAccess {
inline constexpr std::uint16_t GetByName = 5, GetElementNames = 6, HasByName = 7;
}
namespace XIndexAccess {
inline constexpr std::uint16_t GetCount = 5, GetByIndex = 6;
}
namespace XPropertySet {
inline constexpr std::uint16_t SetPropertyValue = 4, GetPropertyValue = 5;
}
namespace XDesktop {
inline constexpr std::uint16_t GetComponents = 6;
}
// After XElementAccess's two.
namespace XEnumerationAccess {
inline constexpr std::uint16_t CreateEnumeration = 5;
}
// After XComponent's three.
namespace XModel {
inline constexpr std::uint16_t GetUrl = 7;
}
namespace XStyleFamiliesSupplier {
inline constexpr std::uint16_t GetStyleFamilies = 3;
}
namespace XDrawPagesSupplier {
inline constexpr std::uint16_t GetDrawPages = 3;
}
namespace XFontMappingUse {
inline constexpr std::uint16_t StartTracking = 3, FinishTracking = 4;
}
namespace XDocumentIndexesSupplier {
inline constexpr std::uint16_t GetDocumentIndexes = 3;
}
// After XComponent's three and XTextContent's two, then getServiceName.
namespace XDocumentIndex {
inline constexpr std::uint16_t Update = 9;
}
// After XStream (2), XSeekable (3) and the RemoveFile attribute (2).
namespace XTempFile {
inline constexpr std::uint16_t GetUri = 10;
}
// writeFile of XSimpleFileAccess2 after XSimpleFileAccess's sixteen.
namespace XSimpleFileAccess {
inline constexpr std::uint16_t Kill = 5, CreateFolder = 9, Exists = 14, WriteFile = 19;
}

}  // namespace kestrovane::wire
