#include "FileTail.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kestrovane::office {

std::string FileTail(const std::string& fileName) {
    constexpr std::streamoff KTail = 2000;
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file) return {};
    const std::streamoff size = file.tellg();
    file.seekg(std::max<std::streamoff>(0, size - KTail));
    std::ostringstream tail;
    tail << file.rdbuf();
    return tail.str();
}

}  // namespace kestrovane::office
