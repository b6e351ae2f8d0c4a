#include "RefusingSandbox.h"

#include "Tool.h"

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

namespace kestrovane::test {

namespace fs = std::filesystem;

std::string RefusingSandboxPrograms() {
    std::string refusing = "/tmp/kestrovane-refusing-XXXXXX";
    if (::mkdtemp(refusing.data()) == nullptr) throw std::runtime_error("cannot make a folder for the refusing programs");
    const fs::perms everyoneRuns = fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(refusing, everyoneRuns);
    for (const char* program : {"bwrap", "unshare"}) {
        const std::string path = refusing + "/" + program;
        WriteFile(path, std::string("#!/bin/sh\necho \"") + program + ": Operation not permitted\" >&2\nexit 1\n");
        fs::permissions(path, everyoneRuns);
    }
    return refusing;
}

}  // namespace kestrovane::test
