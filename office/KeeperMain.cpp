// kestrovane-keeper SLOT IDLE-SECONDS RESTART-AFTER RESTART-ABOVE-MB: keeps the user's warm
// server SLOT. The office library starts it, in a session of its own with its output in a log,
// when a program asks for a warm server that does not run.
#include "WarmServerKeeper.h"

#include <kestrovane/Errors.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace office = kestrovane::office;
    office::TWarmServerSettings settings;
    int slot = 0;
    try {
        slot = office::ParseKeeperArguments({argv + 1, argv + argc}, settings);
    } catch (const std::exception& error) {
        std::cerr << "kestrovane-keeper: " << error.what() << '\n';
        return 2;
    }
    try {
        return office::RunWarmServerKeeper(slot, settings,
                                           [](const std::string& note) { std::cerr << note << std::endl; });
    } catch (const std::exception& error) {
        std::cerr << "kestrovane-keeper: " << error.what() << '\n';
        return 1;
    }
}
