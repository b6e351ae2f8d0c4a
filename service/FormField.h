// A form field as the service's description for machines (OpenApi.h) tells it: the kind of its
// value, its bounds or choices, its default and its help. Each route's fields come from the table
// that reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovane::service {

struct TFormField {
    enum class TKind { Text, Flag, Number, Password, File };
    std::string Name{};
    TKind Kind = TKind::Text;
    std::string Help{};
    std::vector<std::string> Choices{};
    std::optional<std::int64_t> Lowest{};
    std::optional<std::int64_t> Highest{};
    std::size_t Longest = 0;  // bytes; 0: no bound of its own
    std::string Default{};
    bool Repeatable = false;
};

// "a|b|c" as its choices.
std::vector<std::string> SplitChoices(std::string_view choices);

// The uploads of a form: "files", the documents, and the peer's "embeds", files to attach.
TFormField FilesField(const std::string& name, const std::string& help);

}  // namespace kestrovane::service
