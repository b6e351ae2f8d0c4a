#include "Options.h"

#include <kestrovane/Errors.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace kestrovane::bench {

TOptions ParseOptions(int argc, char** argv, int defaultRounds) {
    TOptions options;
    options.Rounds = defaultRounds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--smoke") {
            options.Smoke = true;
        } else if (argument == "--rounds" && i + 1 < argc) {
            options.Rounds = std::atoi(argv[++i]);
            if (options.Rounds < 1) throw EKestrovane("--rounds needs a number of 1 or more");
        } else {
            throw EKestrovane("unknown option " + std::string(argument));
        }
    }
    if (options.Smoke) options.Rounds = 1;
    return options;
}

}  // namespace kestrovane::bench
