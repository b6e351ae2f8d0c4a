#include "Bridge.h"
#include "PropertyCodec.h"

#include <bit>

namespace kestrovane {

namespace {

constexpr const char* KStringsType = "[]string";

struct TAnyWriter {
    TUNOStream& Out;

    void operator()(std::monostate) const { Out.WriteByte(tcVoid); }
    void operator()(const std::string& text) const {
        Out.WriteByte(tcString);
        Out.WriteString(text);
    }
    void operator()(bool flag) const {
        Out.WriteByte(tcBoolean);
        Out.WriteByte(flag ? 1 : 0);
    }
    void operator()(std::int32_t number) const {
        Out.WriteByte(tcLong);
        Out.WriteLong(static_cast<std::uint32_t>(number));
    }
    void operator()(std::int16_t number) const {
        Out.WriteByte(tcShort);
        Out.WriteShort(static_cast<std::uint16_t>(number));
    }
    void operator()(double number) const {
        Out.WriteByte(tcDouble);
        Out.WriteHyper(std::bit_cast<std::int64_t>(number));
    }
    void operator()(const TUNOTuple& reference) const { Out.WriteInterface(reference); }
    void operator()(const std::vector<std::string>& texts) const {
        Out.WriteType(tcSequence, KStringsType);
        Out.WriteCompressed(static_cast<std::uint32_t>(texts.size()));
        for (const std::string& text : texts) Out.WriteString(text);
    }
    void operator()(const TPropertyValues& properties) const {
        Out.WriteType(tcSequence, KPropertyValuesType);
        WriteProperties(Out, properties);
    }
};

}  // namespace

void WriteProperties(TUNOStream& out, const TPropertyValues& properties) {
    out.WriteCompressed(static_cast<std::uint32_t>(properties.size()));
    for (const TPropertyValue& property : properties) {
        out.WriteString(property.Name);
        out.WriteLong(0);
        WriteAny(out, property.Value);
        out.WriteLong(0);
    }
}

void WriteAny(TUNOStream& out, const TPropertyValue::TValue& value) { std::visit(TAnyWriter{out}, value); }

TPropertyValue::TValue ReadAny(TBridge& bridge) {
    const std::string type = bridge.ReadType();
    switch (bridge.LastTypeClass()) {
        case tcVoid: return std::monostate{};
        case tcBoolean: return bridge.ReadByte() != 0;
        case tcShort: return static_cast<std::int16_t>(bridge.ReadShort());
        case tcLong: return static_cast<std::int32_t>(bridge.ReadLong());
        case tcDouble: return std::bit_cast<double>(bridge.ReadHyper());
        case tcString: return bridge.ReadString();
        // A reference that the caller now holds and must release.
        case tcInterface: return TUNOTuple{type, bridge.ReadInterface()};
        default: break;
    }
    if (type == KStringsType) return ReadStrings(bridge);
    if (type == KPropertyValuesType) return ReadProperties(bridge);
    throw EKestrovane("Unexpected value of type " + type);
}

// Grown as the elements arrive: the peer's count alone claims no memory.
std::vector<std::string> ReadStrings(TBridge& bridge) {
    std::vector<std::string> texts;
    for (std::uint32_t count = bridge.ReadCompressed(); count > 0; --count) texts.push_back(bridge.ReadString());
    return texts;
}

TPropertyValues ReadProperties(TBridge& bridge) {
    TPropertyValues properties;
    for (std::uint32_t count = bridge.ReadCompressed(); count > 0; --count) {
        TPropertyValue& property = properties.emplace_back();
        property.Name = bridge.ReadString();
        bridge.ReadLong();
        property.Value = ReadAny(bridge);
        bridge.ReadLong();
    }
    return properties;
}

}  // namespace kestrovane
