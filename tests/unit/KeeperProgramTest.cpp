// Where the office library finds the warm servers' keeper: the variable that names it first,
// then the program's folder, as the build tree and an installation lay them out alike.
#include <kestrovane/office/WarmServer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kestrovane;

namespace {

namespace fs = std::filesystem;

TEST(KeeperProgram, TheVariableNamesItElseItIsBesideTheProgram) {
    ::setenv("KESTROVANE_KEEPER", "/opt/elsewhere/keeper", 1);
    EXPECT_EQ(office::FindKeeperProgram(), "/opt/elsewhere/keeper");
    ::setenv("KESTROVANE_KEEPER", "", 1);
    const fs::path beside =
        fs::read_symlink("/proc/self/exe").parent_path() / "../libexec/kestrovane/kestrovane-keeper";
    EXPECT_EQ(office::FindKeeperProgram(), beside.lexically_normal());
    ::unsetenv("KESTROVANE_KEEPER");
    EXPECT_EQ(office::FindKeeperProgram(), beside.lexically_normal());
}

}  // namespace
