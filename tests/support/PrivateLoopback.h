// A loopback of the test program's own, where no other program listens: another test's office
// server on the tool's default port would otherwise be taken for the user's own.
#pragma once

#include <string>

namespace kestrovane::test {

// Moves the calling thread, and so every program that it starts from then on, into a network
// namespace of its own (with a user namespace of the same ids when not root), its loopback up.
// Once per program, before it starts threads; empty when done, else the system's refusal.
const std::string& PrivateLoopback();

// For a test of the tool's own servers, which it uses only when nothing of the user's listens
// on 127.0.0.1:8100: on a loopback of the program's own, or else skipped (Skip.h) if another
// program listens there.
void RequireFreeDefaultPort();

}  // namespace kestrovane::test
