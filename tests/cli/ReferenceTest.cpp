// The manual page and the shells' completion know every option that --help lists, and the
// bash completion completes them.
#include "Process.h"
#include "Tool.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>

using namespace kestrovane::test;
using namespace kestrovane::harness;

namespace {

std::set<std::string> HelpOptions(const std::vector<std::string>& command) {
    const TProcessResult help = RunTool(command);
    EXPECT_EQ(help.ExitCode, 0);
    std::set<std::string> options;
    const std::regex option("(^|[ ,|(])(--?[a-z][a-z-]*)");
    for (auto match = std::sregex_iterator(help.Output.begin(), help.Output.end(), option); match != std::sregex_iterator();
         ++match)
        options.insert((*match)[2]);
    return options;
}

TEST(Reference, TheManualPagesAndTheCompletionsNameEveryOptionOfHelp) {
    struct TCommand {
        std::vector<std::string> Help;
        std::size_t Least;
        const char* Manual;
    };
    for (const TCommand& command : {TCommand{{"--help"}, 40, "/docs/kestrovane.1.scd"},
                                    TCommand{{"serve", "--help"}, 12, "/docs/kestrovane-serve.1.scd"},
                                    TCommand{{"pdf", "--help"}, 15, "/docs/kestrovane.1.scd"}}) {
        const std::set<std::string> options = HelpOptions(command.Help);
        ASSERT_GT(options.size(), command.Least);
        for (const char* reference : {command.Manual, "/scripts/completion/kestrovane.bash", "/scripts/completion/_kestrovane"}) {
            const std::string text = ReadFile(KESTROVANE_SOURCE_DIR + std::string(reference));
            for (const std::string& option : options)
                EXPECT_TRUE(std::regex_search(text, std::regex("(^|[^a-z-])" + option + "($|[^a-z-])")))
                    << option << " is missing from " << reference;
        }
    }
}

// The variables of serve's options, listed by serve --help from the options' table.
TEST(Reference, TheServiceManualNamesEveryVariableOfAnOption) {
    const TProcessResult help = RunTool({"serve", "--help"});
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(help.Output, listed, std::regex("The variables:\n([A-Z_ \n]*)")));
    const std::string manual = ReadFile(KESTROVANE_SOURCE_DIR + std::string("/docs/kestrovane-serve.1.scd"));
    const std::regex variable("KESTROVANE_[A-Z_]+");
    std::size_t variables = 0;
    const std::string text = listed[1];
    for (auto match = std::sregex_iterator(text.begin(), text.end(), variable); match != std::sregex_iterator();
         ++match, ++variables)
        EXPECT_NE(manual.find("*" + match->str() + "*"), std::string::npos) << match->str();
    EXPECT_GT(variables, 20u);
}

// The form fields of /convert are the conversion's options, listed by serve --help from their table.
TEST(Reference, TheServiceManualNamesEveryFormFieldOfConvert) {
    const TProcessResult help = RunTool({"serve", "--help"});
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(help.Output, listed, std::regex("Form fields of /convert: ([^.]*)\\.")));
    const std::string manual = ReadFile(KESTROVANE_SOURCE_DIR + std::string("/docs/kestrovane-serve.1.scd"));
    const std::regex field("[a-z][a-z-]*");
    std::size_t fields = 0;
    const std::string text = listed[1];
    for (auto match = std::sregex_iterator(text.begin(), text.end(), field); match != std::sregex_iterator(); ++match, ++fields)
        EXPECT_NE(manual.find("_" + match->str() + "_"), std::string::npos) << match->str();
    EXPECT_GT(fields, 30u);
    EXPECT_EQ(text.find("open-password-file"), std::string::npos);
}

// What bash offers after the words typed so far, the built tool in place of the first; it finds
// no warm server to ask for its formats.
std::string Completion(std::vector<std::string> words) {
    const std::string runtime = FreshDirectory();
    ::chmod(runtime.c_str(), 0700);
    words.front() = KESTROVANE_TOOL;
    return BashCompletion(words, {"XDG_RUNTIME_DIR=" + runtime});
}

TEST(Reference, BashCompletesCommandsOptionsAndTheirValues) {
    EXPECT_EQ(Completion({"kestrovane", "con"}), "convert\n");
    EXPECT_EQ(Completion({"kestrovane", "server", "st"}), "status stop\n");
    EXPECT_EQ(Completion({"kestrovane", "se"}), "server serve\n");
    EXPECT_EQ(Completion({"kestrovane", "pdf", "me"}), "merge metadata\n");
    EXPECT_EQ(Completion({"kestrovane", "pdf", "metadata", "w"}), "write\n");
    EXPECT_EQ(Completion({"kestrovane", "pdf", "embed", "a.pdf", "--e"}), "--embed --embed-mime-type --embed-relationship\n");
    EXPECT_EQ(Completion({"kestrovane", "serve", "--max-"}),
              "--max-office-memory --max-upload --max-uploads-total --max-queue --max-queue-wait --max-pdf-tasks --max-pdf-memory "
              "--max-connections --max-client-connections --max-jobs\n");
    EXPECT_EQ(Completion({"kestrovane", "convert", "--allow-"}), "--allow-external-resources\n");
    EXPECT_EQ(Completion({"kestrovane", "convert", "--allow", "pr"}), "print\n");
    EXPECT_EQ(Completion({"kestrovane", "convert", "--pdfa", ""}), "1b 2b 3b\n");
    // Without a server to ask, the formats that every office writes.
    EXPECT_EQ(Completion({"kestrovane", "convert", "--to", "x"}), "xlsx xls\n");
    EXPECT_EQ(Completion({"kestrovane", "convert", "--timeout", ""}), "\n");
}

}  // namespace
