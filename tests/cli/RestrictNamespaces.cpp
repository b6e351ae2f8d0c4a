// Runs a command under the namespace restriction of a systemd unit (its RestrictNamespaces=
// line), as systemd sets it up: unshare, clone and setns fail with EPERM for any kind of
// namespace the unit does not allow. clone3 fails with ENOSYS, since a filter cannot see its
// flags: the C library then falls back to clone.
// And under its SystemCallFilter= allow list, when it has one: the groups (@system-service...)
// as systemd-analyze lists them, any other call failing with EPERM, a second filter as systemd
// loads it.
//
// usage: restrict-namespaces UNIT-FILE COMMAND [ARGUMENT...]
#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

const std::map<std::string, unsigned long> KKinds = {
    {"cgroup", CLONE_NEWCGROUP}, {"ipc", CLONE_NEWIPC}, {"net", CLONE_NEWNET}, {"mnt", CLONE_NEWNS},
    {"pid", CLONE_NEWPID},       {"user", CLONE_NEWUSER}, {"uts", CLONE_NEWUTS}};

unsigned long AllKinds() {
    unsigned long all = 0;
    for (const auto& [name, flag] : KKinds) all |= flag;
    return all;
}

// The kinds the unit allows: "yes" none, "no" all, a list those, "~" and a list all others.
unsigned long AllowedKinds(const std::string& unitFile) {
    std::ifstream unit(unitFile);
    if (!unit) throw std::runtime_error("cannot read " + unitFile);
    const std::string key = "RestrictNamespaces=";
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value == "yes") return 0;
        if (value == "no") return AllKinds();
        const bool inverted = !value.empty() && value.front() == '~';
        std::istringstream names(inverted ? value.substr(1) : value);
        unsigned long listed = 0;
        for (std::string name; names >> name;) {
            const auto kind = KKinds.find(name);
            if (kind == KKinds.end()) throw std::runtime_error("unknown kind of namespace: " + name);
            listed |= kind->second;
        }
        return inverted ? AllKinds() & ~listed : listed;
    }
    throw std::runtime_error(unitFile + " restricts no namespace");
}

// The values of a key's lines, space-separated, in the order of the unit.
std::vector<std::string> Values(const std::string& unitFile, const std::string& key) {
    std::ifstream unit(unitFile);
    std::vector<std::string> values;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key + "=", 0) != 0) continue;
        std::istringstream words(line.substr(key.size() + 1));
        for (std::string word; words >> word;) values.push_back(word);
    }
    return values;
}

// A group's calls, its groups' too, as this system's systemd defines them.
void Expand(const std::string& name, std::set<std::string>& calls, std::set<std::string>& groups) {
    if (name.empty() || name[0] != '@') {
        calls.insert(name);
        return;
    }
    if (!groups.insert(name).second) return;
    const std::unique_ptr<FILE, int (*)(FILE*)> listing(::popen(("systemd-analyze syscall-filter " + name).c_str(), "r"),
                                                         ::pclose);
    if (!listing) throw std::runtime_error("cannot run systemd-analyze");
    char line[256];
    bool first = true;
    while (std::fgets(line, sizeof line, listing.get())) {
        std::istringstream words(line);
        std::string word;
        // The first line names the group; comments begin with '#'.
        if (!(words >> word) || std::exchange(first, false) || word[0] == '#') continue;
        Expand(word, calls, groups);
    }
}

void Add(scmp_filter_ctx filter, int error, int call, unsigned argument, scmp_compare compare, unsigned long value) {
    const scmp_arg_cmp condition{argument, compare, value, value};
    if (const int failed = seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 1, condition); failed != 0)
        throw std::runtime_error(std::string("seccomp_rule_add: ") + std::strerror(-failed));
}

void Restrict(unsigned long allowed) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) throw std::runtime_error("seccomp_init failed");
    for (const auto& [name, flag] : KKinds) {
        if ((allowed & flag) != 0) continue;
        Add(filter, EPERM, SCMP_SYS(unshare), 0, SCMP_CMP_MASKED_EQ, flag);
        Add(filter, EPERM, SCMP_SYS(clone), 0, SCMP_CMP_MASKED_EQ, flag);
        Add(filter, EPERM, SCMP_SYS(setns), 1, SCMP_CMP_MASKED_EQ, flag);
    }
    // setns with no kind named joins any kind.
    if (allowed != AllKinds()) Add(filter, EPERM, SCMP_SYS(setns), 1, SCMP_CMP_EQ, 0);
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0 || seccomp_load(filter) != 0) {
        seccomp_release(filter);
        throw std::runtime_error("cannot load the filter");
    }
    seccomp_release(filter);
}

// Calls outside the unit's allow list fail with EPERM; the calls that systemd always permits
// stay allowed, so that the command can be started at all.
void FilterSystemCalls(const std::string& unitFile) {
    const std::vector<std::string> listed = Values(unitFile, "SystemCallFilter");
    if (listed.empty()) return;
    if (listed.front()[0] == '~') throw std::runtime_error("only an allow list of SystemCallFilter= is played");
    std::set<std::string> calls = {"execve", "exit", "exit_group", "getrlimit", "rt_sigreturn", "sigreturn"}, groups;
    for (const std::string& name : listed) Expand(name, calls, groups);
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (filter == nullptr) throw std::runtime_error("seccomp_init failed");
    for (const std::string& call : calls) {
        const int number = seccomp_syscall_resolve_name(call.c_str());
        // A call of another architecture, or one newer than this libseccomp.
        if (number == __NR_SCMP_ERROR) continue;
        if (seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) != 0) {
            seccomp_release(filter);
            throw std::runtime_error("cannot allow " + call);
        }
    }
    const int loaded = seccomp_load(filter);
    seccomp_release(filter);
    if (loaded != 0) throw std::runtime_error("cannot load the system call filter");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: restrict-namespaces UNIT-FILE COMMAND [ARGUMENT...]\n";
        return 2;
    }
    try {
        Restrict(AllowedKinds(argv[1]));
        FilterSystemCalls(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "restrict-namespaces: " << e.what() << '\n';
        return 2;
    }
    ::execvp(argv[2], argv + 2);
    std::cerr << "restrict-namespaces: " << argv[2] << ": " << std::strerror(errno) << '\n';
    return 127;
}
