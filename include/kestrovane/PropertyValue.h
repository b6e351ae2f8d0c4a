// The property values of load and store calls, and the values they carry in an any.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kestrovane {

// A reference to an interface of a UNO object, as a property may carry one; an empty OID is the
// null reference.
struct TUNOTuple {
    std::string TypeName;
    std::string OID;
};

struct TPropertyValue;
using TPropertyValues = std::vector<TPropertyValue>;

// A com.sun.star.beans.PropertyValue with the Handle 0 and the State DIRECT_VALUE. A sequence
// of them in an any is how a store's "FilterData" travels; std::monostate is the void any.
struct TPropertyValue {
    using TValue = std::variant<std::monostate, std::string, bool, std::int32_t, std::int16_t, double, TUNOTuple,
                                std::vector<std::string>, TPropertyValues>;
    std::string Name;
    TValue Value;
};

// The value of the named property, or null when it is absent or of another type.
template <typename T>
const T* FindProperty(const TPropertyValues& properties, const std::string& name) {
    for (const TPropertyValue& property : properties)
        if (property.Name == name) return std::get_if<T>(&property.Value);
    return nullptr;
}

}  // namespace kestrovane
