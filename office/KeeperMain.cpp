// kestrovane-keeper SLOT IDLE-SECONDS RESTART-AFTER RESTART-ABOVE-MB: keeps the user's warm
// server SLOT. The office library starts it, in a session of its own with its output in a log,
// when a program asks for a warm server that does not run.
#include <kestrovane/office/WarmServer.h>

int main(int argc, char** argv) { return kestrovane::office::RunKeeper({argv + 1, argv + argc}); }
