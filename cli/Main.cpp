// kestrovane: converts documents to PDF through an office server.
#include "RunTool.h"

int main(int argc, char** argv) { return kestrovane::cli::RunTool({argv + 1, argv + argc}); }
