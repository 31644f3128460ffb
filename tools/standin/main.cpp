// catalogue-standin: serves a stand-in catalogue, price-table and HarvestMap service on 127.0.0.1, or writes
// a generated dataset folder. Single-threaded front end; the server runs on its own threads.

#include "tools/standin/generator.h"
#include "tools/standin/server.h"
#include "tools/standin/stop_request.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace velkyn::standin;

constexpr std::string_view kUsage =
    "usage:\n"
    "  catalogue-standin --dataset DIR [--port N] [--latency MS] [--print-requests]\n"
    "      serve the dataset folder DIR on 127.0.0.1 (port 0 or none: any free port); with\n"
    "      --print-requests, one line \"METHOD PATH\" per request received on standard output\n"
    "  catalogue-standin --generate N [--seed S] --out DIR [--realdata DIR | --no-realdata]\n"
    "      write a generated dataset of N add-ons to DIR\n"
    "  catalogue-standin --generate N [--seed S] [--port N] [--latency MS] [--realdata DIR | --no-realdata]\n"
    "      serve a generated dataset without writing it\n"
    "  catalogue-standin --help\n"
    "\n"
    "Faults, when serving (they apply to the requests whose path starts with --fault-path, default all):\n"
    "  --fault-path PREFIX   e.g. /downloads/ (archives), /ttc/na/ (a price-table server), /harvestmap/\n"
    "  --status N            answer with HTTP status N and an HTML error page\n"
    "  --keep-body           with --status: send the normal body under that status instead\n"
    "  --cut-after N         declare the full length, send N body bytes, drop the connection\n"
    "  --trickle BYTES:MS    send the body BYTES at a time with MS milliseconds before each piece\n"
    "  --endless             after the body, send filler bytes without end (no length declared)\n"
    "  --corrupt             archives: flip bytes inside the first entry\n"
    "  --truncate            archives: serve only the first half\n"
    "  --wrong-md5           file details: UIMD5 is the digest of other bytes\n"
    "\n"
    "When serving, one line \"listening on http://127.0.0.1:PORT\" is printed once the server accepts\n"
    "connections; SIGINT or SIGTERM stops it. The catalogue base URL is http://127.0.0.1:PORT/v3, the price\n"
    "tables are under /ttc/na and /ttc/eu, HarvestMap takes POST /harvestmap/.\n"
    "Generated datasets use real sample manifests and texts from --realdata, else from the first\n"
    "shared/realdata folder found ($VELKYN_REALDATA, beside the working folder or the executable).\n";

// The optionals tell a switch that was given from one that was not, which the combination checks
// at the end of parse() rely on. port and latency_ms have no such state: 0 counts as not given.
struct Args {
    std::optional<std::string> dataset;
    std::optional<std::string> out;
    std::optional<std::string> realdata;
    std::optional<std::uint64_t> generate;
    std::uint64_t seed = 1;
    std::uint16_t port = 0;
    std::uint64_t latency_ms = 0;
    bool no_realdata = false;
    bool print_requests = false;
    bool help = false;
    // The fault switches all fill this one rule, so the last path prefix given covers them all,
    // wherever it stands on the command line.
    Fault fault;
    // Set by the other fault switches but not by --fault-path: a prefix on its own leaves nothing
    // to inject, and main() then adds no rule.
    bool has_fault = false;
};

// Exit code 2 marks a wrong command line; main() returns 1 when loading, saving or starting fails.
int usage_error(const std::string& message) {
    std::cerr << "catalogue-standin: " << message << "\n\n" << kUsage;
    return 2;
}

// Accepts plain decimal digits, so a sign, a space or a suffix gives nullopt, as does a value
// above max. Twenty characters are enough for the largest 64-bit value; longer texts are refused
// even if they are mostly leading zeros. max must be at least 9, or the subtraction below could
// wrap.
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t max) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value cannot overflow on the way. With max 65535 and value
        // 6553, a digit 5 passes (65530 / 10 is 6553) while a digit 6 fails (65529 / 10 is 6552).
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Parses argv; on a usage problem returns the message.
std::optional<std::string> parse(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument and moves i past it, so the outer loop goes on behind the value;
        // this needs the capture by reference. At the end of argv it gives nullopt and leaves i
        // alone.
        auto value = [&](std::string_view name) -> std::optional<std::string_view> {
            if (i + 1 >= argc)
                return std::nullopt;
            (void)name;
            return std::string_view(argv[++i]);
        };
        // Parsing goes on after this, so a bad switch elsewhere on the line is still reported
        // instead of the help text.
        if (arg == "--help" || arg == "-h") {
            args.help = true;
        } else if (arg == "--keep-body" || arg == "--endless" || arg == "--corrupt" || arg == "--truncate" ||
                   arg == "--wrong-md5") {
            (arg == "--keep-body"  ? args.fault.keep_body
             : arg == "--endless"  ? args.fault.endless_body
             : arg == "--corrupt"  ? args.fault.corrupt_archive
             : arg == "--truncate" ? args.fault.truncate_archive
                                   : args.fault.wrong_md5) = true;
            args.has_fault = true;
        } else if (arg == "--fault-path") {
            auto v = value(arg);
            if (!v)
                return std::string(arg) + " needs a path prefix";
            args.fault.path_prefix = std::string(*v);
        } else if (arg == "--status" || arg == "--cut-after") {
            auto v = value(arg);
            // A missing value and a malformed one both end as nullopt and share one message. A
            // status of 0 would mean no status fault to the server.
            auto n = v ? parse_number(*v, arg == "--status" ? 999 : UINT64_MAX) : std::nullopt;
            if (!n || (arg == "--status" && *n < 100))
                return std::string(arg) + " needs a number in range";
            if (arg == "--status")
                args.fault.http_status = static_cast<int>(*n);
            else
                args.fault.close_after = static_cast<std::size_t>(*n);
            args.has_fault = true;
        } else if (arg == "--trickle") {
            auto v = value(arg);
            // Without a value or a colon both halves stay empty and the check below fails.
            // "100:1000" gives 100 bytes and 1000 milliseconds; a second colon would land in the
            // milliseconds and be refused as a non-digit.
            const auto colon = v ? v->find(':') : std::string_view::npos;
            auto bytes =
                colon != std::string_view::npos ? parse_number(v->substr(0, colon), 1 << 30) : std::nullopt;
            auto ms =
                colon != std::string_view::npos ? parse_number(v->substr(colon + 1), 3600000) : std::nullopt;
            // Zero bytes would mean no trickling to the server, so it is refused; an interval of 0
            // is accepted and sends the pieces without a wait.
            if (!bytes || !ms || *bytes == 0)
                return "--trickle needs BYTES:MS, e.g. 100:1000";
            args.fault.trickle_bytes = static_cast<std::size_t>(*bytes);
            args.fault.trickle_interval = std::chrono::milliseconds(*ms);
            args.has_fault = true;
        } else if (arg == "--no-realdata") {
            args.no_realdata = true;
        } else if (arg == "--print-requests") {
            args.print_requests = true;
        } else if (arg == "--dataset" || arg == "--out" || arg == "--realdata") {
            auto v = value(arg);
            if (!v || v->empty())
                return std::string(arg) + " needs a folder";
            (arg == "--dataset" ? args.dataset : arg == "--out" ? args.out : args.realdata) = std::string(*v);
        } else if (arg == "--generate" || arg == "--seed" || arg == "--port" || arg == "--latency") {
            auto v = value(arg);
            if (!v)
                return std::string(arg) + " needs a number";
            const std::uint64_t max = arg == "--port" ? 65535 : arg == "--generate" ? 10000000 : UINT64_MAX;
            auto n = parse_number(*v, max);
            if (!n)
                return std::string(arg) + ": not a number in range: " + std::string(*v);
            if (arg == "--generate")
                args.generate = *n;
            else if (arg == "--seed")
                args.seed = *n;
            else if (arg == "--port")
                args.port = static_cast<std::uint16_t>(*n);
            else
                args.latency_ms = *n;
        } else {
            return "unknown argument: " + std::string(arg);
        }
    }
    // The checks on combinations come after the loop, so the order of the switches does not matter
    // to them. Help skips them and works without --dataset or --generate.
    if (args.help)
        return std::nullopt;
    if (args.dataset && args.generate)
        return "--dataset and --generate exclude each other";
    if (!args.dataset && !args.generate)
        return "give --dataset DIR or --generate N";
    if (args.out && !args.generate)
        return "--out needs --generate";
    if (args.out && (args.port != 0 || args.latency_ms != 0))
        return "--out writes a dataset and exits; --port and --latency are for serving";
    if (args.out && args.print_requests)
        return "--out writes a dataset and exits; --print-requests is for serving";
    if (args.out && args.has_fault)
        return "--out writes a dataset and exits; fault switches are for serving";
    if (args.fault.keep_body && args.fault.http_status == 0)
        return "--keep-body needs --status";
    if (args.realdata && args.no_realdata)
        return "--realdata and --no-realdata exclude each other";
    if ((args.realdata || args.no_realdata) && !args.generate)
        return "--realdata and --no-realdata need --generate";
    return std::nullopt;
}

} // namespace

// Gets a dataset by generating or loading it, then either saves it and exits or serves it until a
// stop request arrives.
int main(int argc, char** argv) {
    Args args;
    if (auto problem = parse(argc, argv, args))
        return usage_error(*problem);
    if (args.help) {
        std::cout << kUsage;
        return 0;
    }

    Dataset dataset;
    if (args.generate) {
        GeneratorOptions options;
        options.count = *args.generate;
        options.seed = args.seed;
        // An explicit folder wins, --no-realdata leaves the option empty, and otherwise the usual
        // places are searched, which may also find nothing.
        if (args.realdata)
            options.realdata = *args.realdata;
        else if (!args.no_realdata)
            options.realdata = find_realdata();
        dataset = generate(options);
        if (args.out) {
            if (auto saved = dataset.save(*args.out); !saved) {
                std::cerr << "catalogue-standin: " << saved.error() << "\n";
                return 1;
            }
            std::cerr << "catalogue-standin: wrote " << dataset.addon_count() << " add-ons to " << *args.out
                      << "\n";
            return 0;
        }
    } else {
        auto loaded = Dataset::load(*args.dataset);
        if (!loaded) {
            std::cerr << "catalogue-standin: " << loaded.error() << "\n";
            return 1;
        }
        dataset = std::move(*loaded);
    }

    // Before any server thread exists: the stop request must reach this thread alone.
    prepare_for_stop_request();

    ServerOptions options;
    options.port = args.port;
    options.record_requests = false; // nobody reads the log of the stand-alone server
    options.print_requests = args.print_requests;
    // The server takes the dataset over by move; the local one must not be used after this.
    auto server = Server::start(std::move(dataset), options);
    if (!server) {
        std::cerr << "catalogue-standin: " << server.error() << "\n";
        return 1;
    }
    // Kept apart from the rule of the fault switches, so --fault-path does not narrow it. The
    // server adds up the latencies of matching rules.
    if (args.latency_ms > 0) {
        Fault slow;
        slow.latency = std::chrono::milliseconds(args.latency_ms);
        (*server)->add_fault(slow);
    }
    if (args.has_fault)
        (*server)->add_fault(args.fault);
    // Comes after the fault rules are in place, so a script that waits for this line sees them
    // from its first request. base_url() holds the real port when 0 was asked for, and endl
    // flushes the line through a pipe.
    std::cout << "listening on " << (*server)->base_url() << std::endl;

    // Blocks this thread while the server's own threads answer; stop() then wakes waiting handlers
    // and joins the listening thread before the process exits.
    wait_for_stop_request();
    (*server)->stop();
    return 0;
}
