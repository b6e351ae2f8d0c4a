// kestrovane: converts documents to PDF through an office server; `kestrovane serve` over HTTP.
#include "RunService.h"
#include "RunTool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "serve")
        return kestrovane::service::RunService({arguments.begin() + 1, arguments.end()});
    return kestrovane::cli::RunTool(arguments);
}
