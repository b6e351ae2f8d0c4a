// What both directions of the protocol share: limits, type classes, the caches of types and
// identifiers, and the header of an incoming message.
#pragma once

#include <kestrovane/PropertyValue.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrovane {

inline constexpr std::size_t KCacheSlots = 257;
// The office server's own caches hold 256 entries and it drops a connection that names index
// 256, so this side fills only the first 256 slots of its outgoing caches.
inline constexpr std::size_t KOutgoingSlots = 256;
inline constexpr std::uint16_t KUncachedIndex = 0xFFFF;
// Strings from the server are names and messages; a longer one is refused unread.
inline constexpr std::uint32_t KStringLimit = 64 * 1024;
// How long a peer may take to greet and negotiate the protocol before it is taken for something
// other than an office server.
inline constexpr std::chrono::seconds KGreetingLimit{5};

// UNO type classes as they travel in the type byte (bit 7 marks a new cache entry).
enum TTypeClass : std::uint8_t {
    tcVoid = 0, tcChar = 1, tcBoolean = 2, tcByte = 3, tcShort = 4, tcUnsignedShort = 5,
    tcLong = 6, tcUnsignedLong = 7, tcHyper = 8, tcUnsignedHyper = 9, tcFloat = 10,
    tcDouble = 11, tcString = 12, tcType = 13, tcAny = 14, tcEnum = 15, tcTypedef = 16,
    tcStruct = 17, tcUnion = 18, tcException = 19, tcSequence = 20, tcArray = 21, tcInterface = 22,
};

struct TTypeCache {
    std::uint8_t TypeClass = 0;
    std::string Last;
    std::array<std::string, KCacheSlots> Items;
};

struct TOIDCache {
    std::string Last;
    std::array<std::string, KCacheSlots> Items;
};

struct TTIDCache {
    std::string Last;
    std::array<std::string, KCacheSlots> Items;
};

// The header of the incoming message being handled.
struct TUNOMessage {
    std::uint8_t Flags = 0;
    std::uint8_t Flags2 = 0;
    TUNOTuple Target;  // empty TypeName: a reply
    std::string TID;
    std::uint16_t MethodId = 0;
    std::string ExceptionType;
    std::string ExceptionMessage;
};

}  // namespace kestrovane
