// The demonstration's test program: one QApplication for all of its Qt Test classes.
#include "DemoFixture.h"

#include <QApplication>

#include <string>
#include <utility>
#include <vector>

// "demo_tests -class Form [Qt Test options]" runs one class (RtfWriter, Form or Conversion);
// without it all three run, each with the given options.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    std::string only;
    std::vector<char*> arguments(argv, argv + argc);
    if (arguments.size() > 2 && std::string(arguments[1]) == "-class") {
        only = arguments[2];
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    const int count = static_cast<int>(arguments.size());
    const std::pair<const char*, int (*)(int, char**)> classes[] = {
        {"RtfWriter", kestrovane::test::RunRtfWriterTests},
        {"Form", kestrovane::test::RunFormTests},
        {"Conversion", kestrovane::test::RunConversionTests},
    };
    int failed = 0;
    for (const auto& [name, run] : classes)
        if (only.empty() || only == name) failed += run(count, arguments.data());
    return failed == 0 ? 0 : 1;
}
