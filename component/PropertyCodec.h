// Property values on the wire.
#pragma once

#include <kestrovane/PropertyValue.h>

namespace kestrovane {

class TBridge;
class TUNOStream;

inline constexpr const char* KPropertyValuesType = "[]com.sun.star.beans.PropertyValue";

// The sequence as a call's argument (its type is the method's, so not written).
void WriteProperties(TUNOStream& out, const TPropertyValues& properties);
// A value with its type, as an any.
void WriteAny(TUNOStream& out, const TPropertyValue::TValue& value);

// An any from the bridge's current message; raises for types that no property here carries.
TPropertyValue::TValue ReadAny(TBridge& bridge);
TPropertyValues ReadProperties(TBridge& bridge);
// A sequence of strings, as []string.
std::vector<std::string> ReadStrings(TBridge& bridge);

}  // namespace kestrovane
