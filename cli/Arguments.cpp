#include "Arguments.h"

#include "Usage.h"

namespace kestrovane::cli {

void ReadArguments(const std::vector<std::string>& arguments, std::size_t first, const TArgumentReader& reader) {
    bool optionsEnded = false;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument.front() != '-') {
            reader.OnOperand(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
        const std::string name = argument.substr(0, equals);
        const bool takesValue = reader.TakesValue(name);
        std::string value;
        if (equals != std::string::npos) {
            if (!takesValue) throw request::EUsage(name + " takes no value");
            value = argument.substr(equals + 1);
        } else if (takesValue) {
            if (++i == arguments.size()) throw request::EUsage(name + " needs a value");
            value = arguments[i];
        }
        if (!reader.OnOption(name, value)) return;
    }
}

}  // namespace kestrovane::cli
