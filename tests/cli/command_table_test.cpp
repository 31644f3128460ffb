// Every command of velkyn-cli as a player meets it: a table of command lines against the stand-in
// catalogue and a real AddOns folder, each with the exit status and the kind of output it must give.

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tools/standin/dataset.h"
#include "tools/standin/server.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#ifndef _WIN32
#include <pty.h>
#endif
#include <regex>
#include <set>
#include <sstream>

namespace velkyn {
namespace {

using velkyn::testing::TempDir;

// What a row of the table promises. The switch in the table test turns each kind into checks on
// the streams, and the status follows from it as well.
enum class Kind {
    Usage,   // status 2, a message on standard error, nothing on standard output
    Failure, // status 1, the error's message on standard error (never its debug form)
    Success, // status 0
    Json,    // status 0, standard output one JSON document
    Quiet,   // status 0, nothing at all on standard output
};

// The value of the kind is the index into the array, so a new kind must be added at the same
// position in both.
std::string kind_name(Kind kind) {
    constexpr const char* kNames[] = {"usage error", "failure", "success", "JSON", "quiet success"};
    return kNames[static_cast<int>(kind)];
}

// The arguments leave out the shared options, which cli() puts in front of them.
struct Row {
    std::vector<std::string> args;
    Kind kind;
};

class CommandTable : public ::testing::Test {
protected:
    // Add-on 101 has a name wider than its character count and 102 a plain one. The categories are
    // recounted once both are in, so their totals include them. The server then owns the dataset,
    // and later changes go through modify_dataset. If the server does not start, the fatal
    // assertion makes the framework skip the test body, so tests can use m_server without a check.
    void SetUp() override {
        standin::Dataset dataset;
        dataset.put_addon({.id = 101, .name = "日本語ツール", .dirs = {"JapaneseTool"}});
        dataset.put_addon({.id = 102, .name = "Plain Addon", .dirs = {"PlainAddon"}});
        dataset.recount_categories();
        auto server = standin::Server::start(std::move(dataset));
        ASSERT_TRUE(server.has_value()) << server.error();
        m_server = std::move(*server);
        std::filesystem::create_directories(m_dir / "live" / "AddOns");
    }

    velkyn::testing::ProcessResult cli(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"--api-base", m_server->api_base(), "--ttc-na", m_server->ttc_url("na"), "--ttc-eu",
                     m_server->ttc_url("eu"), "--harvestmap", m_server->harvestmap_url(),
                     "--addon-dir=" + (m_dir / "live" / "AddOns").string()});
        return velkyn::testing::run_process(
            VELKYN_CLI_PATH, args,
            {{"HOME", (m_dir / "home").string()}, {"XDG_CONFIG_HOME", (m_dir / "xdg").string()}},
            m_dir.path());
    }

    // Only builds the path. The file need not exist, and the rows with missing.json rely on that.
    std::string file(const std::string& name) const { return (m_dir / name).string(); }

    TempDir m_dir;
    std::unique_ptr<standin::Server> m_server;
};

// The commands the program lists in its --help.
std::set<std::string> listed_commands(const std::string& help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    bool in_commands = false;
    for (std::string line; std::getline(lines, line);) {
        // The section starts after this exact line and ends at the first line not indented by two
        // spaces, a blank one included.
        if (line == "Commands:") {
            in_commands = true;
        } else if (in_commands && line.starts_with("  ")) {
            // The name runs from the third character to the next space. In "  status   Shows" that
            // space is at 8, so 8 - 2 = 6 characters are taken. A name with nothing after it is
            // taken to the end of the line. Commands must be indented by exactly two spaces, as a
            // deeper line would give an empty name.
            names.insert(line.substr(2, line.find(' ', 2) - 2));
        } else {
            in_commands = false;
        }
    }
    return names;
}

// All rows share one home and one AddOns folder, so moving a row can change its result. The sync
// comes before the rows that look up 101, the installs before remove and history, ignore and
// satisfy before revoke, and backup before the restore of the same file.
TEST_F(CommandTable, EveryCommandGivesTheExitStatusAndOutputOfItsKind) {
    // In order: later rows find what earlier ones left (the catalogue copy, installed add-ons, a backup).
    const std::vector<Row> rows = {
        {{"status"}, Kind::Success},
        {{"status", "--json"}, Kind::Json},
        {{"status", "extra"}, Kind::Usage},
        {{"sync", "--json"}, Kind::Json},
        {{"--quiet", "sync"}, Kind::Quiet},
        {{"sync", "--bogus"}, Kind::Usage},
        {{"categories"}, Kind::Success},
        {{"categories", "--json"}, Kind::Json},
        {{"list", "category", "23", "--json"}, Kind::Json},
        {{"list", "author", "StandinAuthor"}, Kind::Success},
        {{"list", "category", "abc"}, Kind::Usage},
        {{"list", "everything"}, Kind::Usage},
        {{"list"}, Kind::Usage},
        {{"details", "101"}, Kind::Success},
        {{"details", "101", "--json"}, Kind::Json},
        {{"details", "x1"}, Kind::Usage},
        {{"details", "101", "102"}, Kind::Usage},
        {{"details", "999999"}, Kind::Failure},
        {{"details", "101", "--raw"}, Kind::Success},
        {{"images", "101", "--json"}, Kind::Json},
        {{"images"}, Kind::Usage},
        {{"images", "999999"}, Kind::Failure},
        {{"install", "101", "--json"}, Kind::Json},
        {{"--quiet", "install", "102"}, Kind::Quiet},
        {{"install"}, Kind::Usage},
        {{"install", "-5"}, Kind::Usage},
        {{"install", "7x"}, Kind::Usage},
        {{"install", "999999"}, Kind::Failure},
        {{"update", "101"}, Kind::Success},
        {{"update", "101", "--json"}, Kind::Json},
        {{"update"}, Kind::Usage},
        {{"update-all", "--json"}, Kind::Json},
        {{"update-all", "101"}, Kind::Usage},
        {{"search", "Plain", "--json"}, Kind::Json},
        {{"search", "Plain", "--category=0"}, Kind::Success},
        {{"search"}, Kind::Usage},
        {{"search", "x", "--category", "many"}, Kind::Usage},
        {{"scan"}, Kind::Success},
        {{"scan", "--json"}, Kind::Json},
        {{"scan", "x"}, Kind::Usage},
        {{"doctor", "--json"}, Kind::Json},
        {{"doctor", "--api-version=101046"}, Kind::Success},
        {{"doctor", "--api-version", "many"}, Kind::Usage},
        {{"doctor", "x"}, Kind::Usage},
        {{"missing", "--json"}, Kind::Json},
        {{"missing", "x"}, Kind::Usage},
        {{"deps", "101", "--json"}, Kind::Json},
        {{"deps"}, Kind::Usage},
        {{"deps", "999999", "--json"}, Kind::Failure},
        {{"ignore", "LibNowhere", "--json"}, Kind::Json},
        {{"ignore"}, Kind::Usage},
        {{"satisfy", "LibNowhere", "102", "--json"}, Kind::Json},
        {{"satisfy", "LibNowhere", "one"}, Kind::Usage},
        {{"revoke", "LibNowhere", "--json"}, Kind::Json},
        {{"revoke", "LibNowhere", "again"}, Kind::Usage},
        {{"resolve", "--json"}, Kind::Json},
        {{"resolve", "x"}, Kind::Usage},
        {{"pricetable", "--json"}, Kind::Json},
        {{"pricetable", "x"}, Kind::Usage},
        {{"harvestmap"}, Kind::Failure}, // HarvestMapData is not installed
        {{"harvestmap", "--json", "x"}, Kind::Usage},
        {{"backup", file("backup.json"), "--json"}, Kind::Json},
        {{"backup"}, Kind::Usage},
        {{"restore", file("backup.json"), "--json"}, Kind::Json},
        {{"restore", file("missing.json")}, Kind::Failure},
        {{"restore", file("a.json"), file("b.json")}, Kind::Usage},
        {{"import-minion", file("missing.xml")}, Kind::Failure},
        {{"import-minion"}, Kind::Usage},
        {{"clear-cache", "--json"}, Kind::Json},
        {{"clear-cache", "x"}, Kind::Usage},
        {{"remove", "102", "--json"}, Kind::Json},
        {{"remove"}, Kind::Usage},
        {{"history", "102", "--json"}, Kind::Json},
        {{"history", "x"}, Kind::Usage},
        {{"rollback", "102", "--to=0.0.1"}, Kind::Failure}, // no such version kept
        {{"rollback", "102", "--to"}, Kind::Usage},
        {{"restore-settings", "102"}, Kind::Failure},
        {{"restore-settings"}, Kind::Usage},
        {{"clear-history", "--json"}, Kind::Json},
        {{"clear-history", "x"}, Kind::Usage},
        {{"clear-installed", "--json"}, Kind::Json},
        {{"clear-installed", "x"}, Kind::Usage},
        {{}, Kind::Usage},
        {{"no-such-command"}, Kind::Usage},
        {{"--no-such-option", "status"}, Kind::Usage},
        {{"status", "--addon-dir"}, Kind::Usage},
    };
    // A debug form names the error's kind and lists its fields in braces.
    const std::regex debug_form(R"([A-Z][A-Za-z]+ \{ [a-z_]+: )");
    // Collects the command each row tries, to be compared with the program's own list at the end.
    std::set<std::string> covered;
    for (const auto& row : rows) {
        std::string line;
        for (const auto& arg : row.args) {
            line += " " + arg;
        }
        // The checks below are shared by all rows, so this trace is what tells which command line
        // failed.
        SCOPED_TRACE("velkyn-cli" + line + " → " + kind_name(row.kind));
        const auto result = cli(row.args);
        // Status 2 means the command line was refused, 1 that it was understood but could not be
        // carried out.
        const int expected_status = row.kind == Kind::Usage ? 2 : row.kind == Kind::Failure ? 1 : 0;
        EXPECT_EQ(result.status, expected_status) << result.out << result.err;
        switch (row.kind) {
        case Kind::Usage:
            EXPECT_TRUE(result.out.empty()) << result.out;
            EXPECT_NE(result.err.find("velkyn-cli: "), std::string::npos) << result.err;
            break;
        // A text such as "ApiGetUrl { url: " would match the pattern and fail the row. Standard
        // output is not checked for this kind.
        case Kind::Failure:
            EXPECT_FALSE(result.err.empty());
            EXPECT_FALSE(std::regex_search(result.err, debug_form)) << result.err;
            break;
        // accept only reports whether the text parses and throws nothing, so a bad document fails
        // this row and the table goes on. A carriage return is how a progress line is redrawn in
        // place, and standard error is no terminal here.
        case Kind::Json:
            EXPECT_TRUE(nlohmann::json::accept(result.out)) << result.out;
            EXPECT_EQ(result.err.find('\r'), std::string::npos) << "progress drawn into a pipe";
            break;
        case Kind::Quiet:
            EXPECT_TRUE(result.out.empty()) << result.out;
            break;
        case Kind::Success:
            EXPECT_FALSE(result.out.empty());
            break;
        }
        if (!row.args.empty()) {
            // An option in front is skipped: {"--quiet", "sync"} counts as sync. This looks past
            // one argument only, so a row that starts with an option and a separate value would
            // record the value. Usage rows count as tries too.
            covered.insert(row.args.front().starts_with("-") && row.args.size() > 1 ? row.args[1]
                                                                                    : row.args[0]);
        }
    }

    // A command the program lists but this table does not try is a command nobody checked.
    const auto help = cli({"--help"});
    ASSERT_EQ(help.status, 0);
    // Checked in this direction only, since rows such as no-such-command are meant to name
    // something the help does not list. An empty list would pass here, but the next test refuses
    // it.
    for (const auto& name : listed_commands(help.out)) {
        EXPECT_TRUE(covered.contains(name)) << name << " has no row in the table";
    }
}

TEST_F(CommandTable, HelpOnTheProgramAndOnEveryCommandWithAnExample) {
    for (const auto& flag : {"-h", "--help"}) {
        const auto help = cli({flag});
        EXPECT_EQ(help.status, 0);
        // The names come from the help text itself, so a new command is held to these rules
        // without a change here.
        const auto names = listed_commands(help.out);
        ASSERT_FALSE(names.empty()) << help.out;
        for (const auto& name : names) {
            SCOPED_TRACE(name + " " + flag);
            const auto command_help = cli({name, flag});
            EXPECT_EQ(command_help.status, 0) << command_help.err;
            // The example must stand directly below its heading and begin with the command it
            // explains.
            const auto example = command_help.out.find("Example:\n  velkyn-cli " + name);
            EXPECT_NE(example, std::string::npos) << command_help.out;
        }
    }
    const auto version = cli({"--version"});
    EXPECT_EQ(version.status, 0);
    // regex_match covers the whole output, so any extra line or a missing line end fails.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("velkyn-cli [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
}

TEST_F(CommandTable, JsonDatesAreIso8601Utc) {
    ASSERT_EQ(cli({"sync"}).status, 0);
    // The time is 1700000000 seconds after the start of 1970, which is 19675 whole days and 80000
    // seconds, and 80000 seconds into a day is 22:13:20.
    const auto details = cli({"details", "101", "--json"});
    ASSERT_EQ(details.status, 0) << details.err;
    // 1700000000000 ms, the stand-in's release time.
    EXPECT_EQ(nlohmann::json::parse(details.out)["date"], "2023-11-14T22:13:20Z");
    const auto prices = cli({"pricetable", "--json"});
    ASSERT_EQ(prices.status, 0) << prices.err;
    // This time is that of the download and differs on each run, so only its form can be checked.
    // The fraction of a second may be absent, the closing Z may not.
    const auto downloaded = nlohmann::json::parse(prices.out)["downloaded_at"].get<std::string>();
    EXPECT_TRUE(std::regex_match(downloaded, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)")))
        << downloaded;
}

TEST_F(CommandTable, ActionsReportWhatHappenedToEachId) {
    ASSERT_EQ(cli({"sync"}).status, 0);
    // The unknown id stands in the middle to show that a failure does not stop the ids after it.
    // One failed id is enough for status 1, and the report keeps the order of the arguments.
    const auto installed = cli({"install", "101", "999999", "102", "--json"});
    EXPECT_EQ(installed.status, 1);
    const auto report = nlohmann::json::parse(installed.out);
    ASSERT_EQ(report.size(), 3u) << report.dump();
    EXPECT_EQ(report[0]["id"], 101);
    EXPECT_EQ(report[0]["outcome"], "installed");
    EXPECT_EQ(report[1]["id"], 999999);
    EXPECT_EQ(report[1]["outcome"], "failed");
    EXPECT_FALSE(report[1]["error"].get<std::string>().empty());
    EXPECT_EQ(report[2]["outcome"], "installed");
    // The error field is there for a success too, but null.
    EXPECT_TRUE(report[2]["error"].is_null());

    // The two commands differ for an add-on that is already current: install leaves it alone,
    // while update fetches it again and reports it as updated.
    const auto again = nlohmann::json::parse(cli({"install", "101", "--json"}).out);
    EXPECT_EQ(again[0]["outcome"], "up_to_date");
    const auto updated = nlohmann::json::parse(cli({"update", "101", "--json"}).out);
    EXPECT_EQ(updated[0]["outcome"], "updated");
    const auto removed = nlohmann::json::parse(cli({"remove", "101", "102", "--json"}).out);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1]["outcome"], "removed");
    // The report alone would not prove that the folder is gone from disk.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "live" / "AddOns" / "PlainAddon"));
}

TEST_F(CommandTable, WideNamesKeepTheColumnsInLine) {
    ASSERT_EQ(cli({"sync"}).status, 0);
    ASSERT_EQ(cli({"install", "101", "102"}).status, 0);
    const auto listed = cli({"list", "installed"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The AUTHOR column starts at the same terminal column on every line: the Japanese name is six
    // characters but twelve columns wide.
    std::istringstream lines(listed.out);
    std::string header;
    std::getline(lines, header);
    // find counts bytes. Up to AUTHOR the header is plain ASCII, so here the byte offset is also
    // the terminal column.
    const auto author_column = header.find("AUTHOR");
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("StandinAuthor");
        ASSERT_NE(at, std::string::npos) << line;
        const std::string before = line.substr(0, at);
        // If AUTHOR stood at 30, the author in the plain row would be found at 30 and in the
        // Japanese row at 36, as 18 bytes fill 12 columns there. Taking off 6 gives 30 again.
        const bool japanese = before.find("日本語ツール") != std::string::npos;
        // Each of the six characters is three bytes and two columns: one byte more than its width.
        EXPECT_EQ(at - (japanese ? 6 : 0), author_column) << listed.out;
    }
}

// Names come from the catalogue and from the manifests of downloaded add-ons: escape sequences in them
// reach neither the terminal nor a script reading lines.
TEST_F(CommandTable, ControlCharactersInOutsideTextAreNotPrinted) {
    // The name holds a colour sequence and a line break. A hex escape in a literal takes in all
    // hex digits that follow, so the character after it must not be one, as with the bracket here.
    m_server->modify_dataset([](standin::Dataset& dataset) {
        dataset.put_addon({.id = 103, .name = "Red\x1b[31mName\nSecond line", .dirs = {"RedName"}});
    });
    ASSERT_EQ(cli({"sync"}).status, 0);
    // This folder is made by hand and not installed, so its name and manifest reach the program
    // from disk and not through the catalogue. The dependency it names exists nowhere, which gives
    // doctor a reason to print that name.
    const auto folder = m_dir / "live" / "AddOns" / "Clear\x1b[2JScreen";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Clear\x1b[2JScreen.txt")
        << "## Title: T\n## DependsOn: Lib\x1b]0;title\x07Name\n";
    const auto has_control = [](const std::string& text) {
        // The cast matters where char is signed: the bytes of non-ASCII text would be negative
        // there and count as control characters. Line ends are allowed, but tabs and carriage
        // returns are not.
        return std::any_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; });
    };
    // The order counts, as doctor and remove work on what install has put in place.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"search", "Red"}, {"details", "103"}, {"install", "103"}, {"doctor"}, {"remove", "103"}}) {
        const auto run = cli(args);
        EXPECT_FALSE(has_control(run.out)) << args[0] << ": " << run.out;
        EXPECT_FALSE(has_control(run.err)) << args[0] << ": " << run.err;
    }
    // The add-on was removed from disk but is still in the catalogue. A line break printed from
    // its name would split the row and make three lines.
    const auto listed = cli({"search", "Red"});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2)
        << "a header and one row: " << listed.out;
}

// The command a fix offers works as typed: it names the AddOns folder this run was given.
TEST_F(CommandTable, DoctorsFixCommandsNameTheAddOnsFolderGiven) {
    // PlainAddon is the folder of add-on 102, which is how doctor can get from the missing
    // dependency to an id to install.
    m_server->modify_dataset([](standin::Dataset& dataset) {
        dataset.put_addon(
            {.id = 103, .name = "Needs Plain", .dirs = {"NeedsPlain"}, .depends_on = {"PlainAddon"}});
    });
    ASSERT_EQ(cli({"sync"}).status, 0);
    // Only 103 is installed, so its dependency is still missing when doctor runs.
    ASSERT_EQ(cli({"install", "103"}).status, 0);
    const auto report = cli({"doctor"});
    // The quotes keep a path with spaces in one shell argument. The line end in the expected text
    // ensures that 102 is the only id offered.
    EXPECT_NE(report.out.find("Run: velkyn-cli --addon-dir '" + (m_dir / "live" / "AddOns").string() +
                              "' install 102\n"),
              std::string::npos)
        << report.out;
}

// Progress is for people: drawn on standard error when that is a terminal, absent from a pipe (above) and
// under --quiet.
TEST_F(CommandTable, ProgressOnATerminalOnly) {
#ifdef _WIN32
    GTEST_SKIP() << "a console cannot be given to a child the way a pseudo-terminal is";
#else
    // Runs the program with a pseudo-terminal as its standard input, output and error, and returns
    // what it wrote there. It uses the same home as cli(), but passes only --api-base, which is
    // all that sync needs here.
    const auto on_terminal = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--api-base", m_server->api_base()});
        std::vector<std::string> env = {"HOME=" + (m_dir / "home").string(),
                                        "XDG_CONFIG_HOME=" + (m_dir / "xdg").string()};
        // execve wants arrays of pointers to mutable characters, closed by a null pointer. They
        // point into args and env, so neither vector may change once its pointers have been taken.
        std::vector<char*> argv = {const_cast<char*>(VELKYN_CLI_PATH)};
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int terminal = -1;
        // The arrays are built before the fork, so the child has nothing left to do but replace
        // itself.
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            execve(VELKYN_CLI_PATH, argv.data(), envp.data());
            // Reached only if execve fails. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process, and status 127 then fails the
            // check in the parent.
            _exit(127);
        }
        std::string text;
        char buffer[4096];
        // Reads before waiting, because a child that fills the terminal's buffer would block and
        // never exit. Once the child's side is closed, Linux reports an error and not an end of
        // file, and the condition stops on both.
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(terminal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
        return text;
    };
    EXPECT_NE(on_terminal({"sync"}).find("Downloading the catalogue…"), std::string::npos);
    // Searches for the shorter word, so that any download message counts and not just the one
    // about the catalogue.
    EXPECT_EQ(on_terminal({"--quiet", "sync"}).find("Downloading"), std::string::npos);
#endif
}

} // namespace
} // namespace velkyn
