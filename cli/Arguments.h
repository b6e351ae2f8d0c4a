// A command line read the way every verb of the tool reads it: "--name=value" or "--name value",
// "-o value", "--" ends the options, "-" and whatever does not start with a dash are operands.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrovane::cli {

struct TArgumentReader {
    // Whether the option takes a value; raises EUsage for one the verb does not know.
    std::function<bool(const std::string& name)> TakesValue;
    // One option and its value (empty for a flag); false stops the reading, as --help does.
    std::function<bool(const std::string& name, const std::string& value)> OnOption;
    std::function<void(const std::string& operand)> OnOperand;
};

// Reads arguments from first on. Raises EUsage for a value given to a flag, or missing.
void ReadArguments(const std::vector<std::string>& arguments, std::size_t first, const TArgumentReader& reader);

}  // namespace kestrovane::cli
