// The property values of load and store calls.
#pragma once

#include <kestrovane/Kestrovane.h>

#include <string>
#include <variant>

namespace kestrovane {

// A com.sun.star.beans.PropertyValue with the Handle 0 and the State DIRECT_VALUE.
struct TPropertyValue {
    std::string Name;
    std::variant<std::string, bool, TUNOTuple> Value;
};

}  // namespace kestrovane
