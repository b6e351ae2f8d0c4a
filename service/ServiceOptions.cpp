#include "ServiceOptions.h"

#include "ConversionOptions.h"
#include "Usage.h"
#include "Values.h"
#include "WebhookTarget.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <sys/resource.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>

namespace kestrovane::service {

namespace {

using request::EUsage;
using request::ParseHostPort;
using request::ParseNumber;

// A token file's first line; an empty one would let everybody in.
std::string ReadToken(const std::string& fileName) {
    std::ifstream file(fileName);
    std::string token;
    if (!file || !std::getline(file, token)) throw EUsage("cannot read the token file '" + fileName + "'");
    if (!token.empty() && token.back() == '\r') token.pop_back();
    if (token.empty()) throw EUsage("the token file '" + fileName + "' holds no token on its first line");
    return token;
}

using TSetter = std::function<void(TServiceOptions&, const std::string& name, const std::string& value)>;

std::chrono::seconds Seconds(const std::string& name, const std::string& value) {
    return std::chrono::seconds(ParseNumber(name, value, 0, 2147483647));
}

// Seconds with a fraction, for the bounds that a conversion's time is compared with: "0.5".
double ParseSeconds(const std::string& name, const std::string& value) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || !(seconds >= 0) || seconds > 86400)
        throw EUsage("bad value for " + name + ": '" + value + "' (seconds from 0 to 86400, such as 2.5)");
    return seconds;
}

const std::map<std::string, TSetter, std::less<>> KOptions = {
    {"--listen", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         // Port 0: a free port, which the service names as it starts.
         std::tie(o.ListenHost, o.ListenPort) = ParseHostPort(n, v, 0);
     }},
    {"--server", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         auto [host, port] = ParseHostPort(n, v, 1);
         o.Servers.push_back({std::move(host), port, ""});
     }},
    {"--jobs", [](TServiceOptions& o, const std::string& n, const std::string& v) { o.Jobs = static_cast<int>(ParseNumber(n, v, 0, 64)); }},
    {"--restart-after", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.RestartAfter = static_cast<int>(ParseNumber(n, v, 0, 1000000));
     }},
    {"--restart-above", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.RestartAboveMiB = static_cast<long>(ParseNumber(n, v, 0, 1 << 30));
     }},
    {"--max-office-memory", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxOfficeMemoryMiB = static_cast<long>(ParseNumber(n, v, request::KLeastOfficeMemoryMiB, 1 << 30));
     }},
    {"--timeout", [](TServiceOptions& o, const std::string& n, const std::string& v) { o.Timeout = Seconds(n, v); }},
    {"--max-upload", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxUploadBytes = static_cast<std::uint64_t>(ParseNumber(n, v, 1, 1 << 20)) << 20;
     }},
    {"--max-uploads-total", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxUploadsTotalBytes = static_cast<std::uint64_t>(ParseNumber(n, v, 1, 1 << 30)) << 20;
     }},
    {"--max-queue", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxQueue = static_cast<std::size_t>(ParseNumber(n, v, 0, 1000000));
     }},
    {"--max-queue-wait", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxQueueWait = std::chrono::duration<double>(ParseSeconds(n, v));
     }},
    {"--max-pdf-tasks", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxPdfTasks = static_cast<unsigned>(ParseNumber(n, v, 1, 1024));
     }},
    {"--max-pdf-memory", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxPdfMemoryMiB = static_cast<std::uint64_t>(ParseNumber(n, v, 256, 1 << 20));
     }},
    {"--pdf-timeout", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.PdfTimeout = std::chrono::seconds(ParseNumber(n, v, 1, 86400));
     }},
    {"--max-connections", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxConnections = static_cast<unsigned>(ParseNumber(n, v, 1, 100000));
     }},
    {"--max-client-connections", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxClientConnections = static_cast<unsigned>(ParseNumber(n, v, 1, 100000));
     }},
    {"--min-upload-rate", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MinUploadRate = static_cast<std::uint64_t>(ParseNumber(n, v, 0, 1 << 20)) << 10;
     }},
    {"--header-timeout", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.HeaderLimit = std::chrono::seconds(ParseNumber(n, v, 1, 86400));
     }},
    {"--body-timeout", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.BodyLimit = std::chrono::seconds(ParseNumber(n, v, 1, 86400));
     }},
    {"--drain-timeout", [](TServiceOptions& o, const std::string& n, const std::string& v) { o.DrainLimit = Seconds(n, v); }},
    {"--auth-token-file", [](TServiceOptions& o, const std::string&, const std::string& v) { o.AuthToken = ReadToken(v); }},
    {"--basic-auth-file", [](TServiceOptions& o, const std::string&, const std::string& v) {
         o.BasicAuth = ReadToken(v);
         if (o.BasicAuth->find(':') == std::string::npos)
             throw EUsage("the first line of '" + v + "' must be user:password");
     }},
    {"--api-key-file", [](TServiceOptions& o, const std::string&, const std::string& v) { o.ApiKey = ReadToken(v); }},
    {"--webhook-allow", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         if (!ParseAllowRule(v)) throw EUsage(n + " wants HOST, *.DOMAIN or *, with :PORT or not, not '" + v + "'");
         o.WebhookAllow.push_back(v);
     }},
    {"--max-jobs", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.MaxJobs = static_cast<std::size_t>(ParseNumber(n, v, 0, 100000));
     }},
    {"--job-results-ttl", [](TServiceOptions& o, const std::string& n, const std::string& v) { o.JobResultsKept = Seconds(n, v); }},
    {"--webhook-timeout", [](TServiceOptions& o, const std::string& n, const std::string& v) {
         o.WebhookTimeout = std::chrono::seconds(ParseNumber(n, v, 1, 3600));
     }},
};

}  // namespace

std::string OptionVariable(std::string_view option) {
    std::string name = "KESTROVANE_";
    for (const char c : option.substr(2)) name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

TServiceOptions ParseServiceCommandLine(const std::vector<std::string>& arguments) {
    TServiceOptions options;
    // Read once and removed: the office servers that the service starts parse strangers'
    // documents and must not inherit it. Its bytes are wiped too, for /proc/PID/environ shows
    // the environment as the process got it, also in a child that does not exec.
    if (char* token = std::getenv(KAuthTokenVariable)) {
        if (*token) options.AuthToken = token;
        std::memset(token, 0, std::strlen(token));
        ::unsetenv(KAuthTokenVariable);
    }
    std::vector<std::pair<std::string, std::string>> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            options.Help = true;
            return options;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument == "-j" ? "--jobs" : argument.substr(0, equals);
        if (!KOptions.contains(name)) throw EUsage("unknown option '" + name + "' of serve");
        std::string value;
        if (equals != std::string::npos) value = argument.substr(equals + 1);
        else if (++i < arguments.size()) value = arguments[i];
        else throw EUsage(name + " needs a value");
        given.emplace_back(name, std::move(value));
    }
    // An option that the command line leaves out may come from its variable, which then holds
    // one value; an empty one counts as unset.
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& [name, setter] : KOptions) {
        if (std::any_of(given.begin(), given.end(), [&n = name](const auto& option) { return option.first == n; })) continue;
        const std::string variable = OptionVariable(name);
        if (const char* value = std::getenv(variable.c_str()); value && *value) settings.emplace_back(name, value);
    }
    std::optional<int> jobs;
    const auto apply = [&](const std::string& name, const std::string& value, const std::string& shown) {
        KOptions.at(name)(options, shown, value);
        if (name == "--jobs") jobs = options.Jobs;
    };
    for (const auto& [name, value] : settings) apply(name, value, OptionVariable(name));
    for (const auto& [name, value] : given) apply(name, value, name);
    // As for convert: servers named on the command line, and own ones only when asked for.
    options.Jobs = jobs.value_or(options.Servers.empty() ? 1 : 0);
    if (options.Jobs == 0 && options.Servers.empty()) throw EUsage("--jobs 0 without --server leaves no server");
    return options;
}

namespace {

// The conversion's long options without their dashes, but those that name a file or a variable
// of this machine, in lines of at most 80 columns.
std::string ConvertFormFields() {
    std::string text = "Form fields of /convert: files, password, merge";
    std::size_t lineStart = 0;
    for (const request::TOptionSpec& option : request::ConversionOptions()) {
        if (option.LocalOnly || option.Name == "--merge") continue;
        const std::string_view field = option.Name.substr(2);
        if (text.size() - lineStart + field.size() + 2 > 80) {
            text += ",\n";
            lineStart = text.size();
        } else {
            text += ", ";
        }
        text += field;
    }
    return text + ".\n";
}

// The variables of the options, in lines of at most 80 columns.
std::string OptionVariables() {
    std::string text;
    std::size_t lineStart = 0;
    for (const auto& [name, setter] : KOptions) {
        const std::string variable = OptionVariable(name);
        if (text.size() > lineStart && text.size() - lineStart + variable.size() + 1 > 78) {
            text += "\n";
            lineStart = text.size();
        }
        text += (text.size() > lineStart ? " " : "  ") + variable;
    }
    return text + "\n";
}

}  // namespace

unsigned ConnectionSlots(const TServiceOptions& options) {
    if (options.MaxConnections > 0) return options.MaxConnections;
    // A connection holds its socket, and a request its upload's files and a server's pipe; the
    // sockets must stay below select()'s 1024, the files need not.
    constexpr rlim_t KPerConnection = 4, KMost = 512, KLeast = 256, KOwn = 256;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return KLeast;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0) ::getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur == RLIM_INFINITY) return KMost;
    const rlim_t room = files.rlim_cur > KOwn ? (files.rlim_cur - KOwn) / KPerConnection : 0;
    return static_cast<unsigned>(std::clamp(room, KLeast, KMost));
}

std::string ServiceHelp() {
    return "usage: kestrovane serve [options]\n"
           "An HTTP service that converts documents on a pool of office servers.\n"
           "  --listen ADDR:PORT   where it listens (default 127.0.0.1:3000; [::1]:3000 for IPv6)\n"
           "  -j, --jobs N         office servers of the service's own (default 1; with\n"
           "                       --server, none unless given)\n"
           "  --server HOST:PORT   an office server to share the documents out to (repeatable)\n"
           "  --restart-after N    replace an own server after N documents (default 500)\n"
           "  --restart-above MB   replace it above this much memory (default 1024)\n"
           "  --max-office-memory MB\n"
           "                       the most memory a server may hold while it converts; a\n"
           "                       document that needs more gets 422 (default: three quarters\n"
           "                       of the machine's shared among the servers, 1536 to 4096)\n"
           "  --timeout SECONDS    limit for one document (default 120; 0 = none)\n"
           "  --max-upload MB      largest request body (default 256): 413 above\n"
           "  --max-uploads-total MB  all uploads in progress together (default 2048): 503 above\n"
           "  --max-queue N        documents waiting for a server (default 64): 503 above;\n"
           "                       and PDF tasks waiting for their turn\n"
           "  --max-queue-wait S   refuse at once (503) a request whose documents would wait\n"
           "                       longer than S seconds for a server (default 0 = no bound)\n"
           "  --max-pdf-tasks N    PDF tasks (/forms/pdfengines/...) at once, each a process of\n"
           "                       its own (default 2)\n"
           "  --max-pdf-memory MB  memory of one PDF task (default 2048): 422 above\n"
           "  --pdf-timeout S      limit for one PDF task (default 120): 422 after\n"
           "  --max-connections N  clients connected at once (default 512 where the limit of\n"
           "                       open files allows, else 256)\n"
           "  --max-client-connections N  connections from one address at once (default 32)\n"
           "  --min-upload-rate KB a body slower than KB KiB/s after its first 10 s is cut off\n"
           "                       (default 8; 0 = no minimum)\n"
           "  --header-timeout S   a request's headers must arrive within S seconds (default 10)\n"
           "  --body-timeout S     its body within S seconds more (default 300)\n"
           "  --drain-timeout S    after SIGTERM, how long requests in flight may take (default 60)\n"
           "  --auth-token-file F  require 'Authorization: Bearer TOKEN' (first line of F; else\n"
           "                       $" + std::string(KAuthTokenVariable) + ") on every route but /health\n"
           "  --basic-auth-file F  accept HTTP Basic user:password (first line of F) too\n"
           "  --api-key-file F     accept an X-Api-Key header (first line of F) too\n"
           "  --webhook-allow HOST the peer route's webhooks may go to HOST[:PORT] or *.DOMAIN\n"
           "                       (repeatable; default none: 403)\n"
           "  --webhook-timeout S  limit of one attempt to send a webhook (default 30)\n"
           "  --max-jobs N         jobs held at once, running or ended (default 64): 429 above\n"
           "  --job-results-ttl S  how long an ended job's result is kept (default 600)\n"
           "Each option may come from the environment instead, in a variable named after it\n"
           "(KESTROVANE_, then its name in capitals, dashes as underscores): --max-queue 8 is\n"
           "KESTROVANE_MAX_QUEUE=8. The command line wins. The variables:\n" +
           OptionVariables() +
           "Routes: POST /convert, POST /forms/libreoffice/convert, GET|HEAD /health, GET /version,\n"
           "GET /metrics, GET /prometheus/metrics, POST /jobs, GET|DELETE /jobs/ID,\n"
           "GET /jobs/ID/events, GET /jobs/ID/result.\n" +
           ConvertFormFields();
}

}  // namespace kestrovane::service
