// The catalogue-standin executable as the demo and the benchmarks run it: usage, writing a dataset,
// serving it, the ready line and a clean stop on SIGTERM and SIGINT.

#include "tests/standin/test_support.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>

#ifdef _WIN32
#include "tests/support/process.h"
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child gets the same environment as the test.
extern char** environ;
#endif

namespace velkyn::standin {
namespace {

using test::TempDir;

#ifndef _WIN32
// A pid of -1 means that nothing was started. Otherwise the holder has to collect the child with
// wait_exit and close both descriptors.
struct Child {
    pid_t pid = -1;
    int out = -1; // read end of the child's standard output
    int err = -1; // read end of the child's standard error
};

// Starts the executable with its standard output and standard error each going into a pipe, and
// returns at once without waiting for it. Callers check pid before they use the result.
Child spawn(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions are carried out in the child before the program starts: the write ends
    // become descriptors 1 and 2, and the read ends, which only the parent uses, are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    std::string exe = STANDIN_EXE;
    argv.push_back(exe.data());
    // argv takes pointers to writable characters, which the const arguments cannot give. The copy
    // and exe must stay unchanged and alive until posix_spawn returns, because argv points into
    // them.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    Child child;
    // posix_spawn returns an error number instead of setting errno, and leaves the pid unspecified
    // on failure, so -1 is put back.
    if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends. While it held them, the pipes would never report end
    // of file and drain would wait forever.
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Reads until end of file or an error, so it returns only after the child has ended or closed its
// end. Calling it on a server that is still running blocks.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Reads one line from fd, waiting at most `timeout`.
std::string read_line(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in steps of 100 ms so that the deadline is looked at again in between. A step that
        // times out or is interrupted by a signal is simply repeated.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        // Takes a single byte at a time, so that whatever follows the newline stays in the pipe
        // for the next read_line or drain.
        if (read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line.push_back(c);
    }
    // After a timeout the text read so far is returned, as it is at end of file. A caller sees a
    // missing line only by comparing the content.
    return line;
}

// Blocks until the child ends. Death by a signal is reported the way shells do it, 128 plus the
// signal number, so a child killed by SIGTERM (15) gives 143 and cannot be taken for a clean exit
// with 0.
int wait_exit(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

struct Finished {
    int code;
    std::string out, err;
};

#ifdef _WIN32
Finished run(const std::vector<std::string>& args) {
    TempDir dir;
    const auto result = velkyn::testing::run_process(STANDIN_EXE, args, {}, dir.path());
    return {result.status, result.out, result.err};
}
#else
// Meant for commands that end by themselves. The output is read before the child is waited for, as
// a child that fills a pipe nobody reads would never exit. A code of -1 says that it did not
// start.
Finished run(const std::vector<std::string>& args) {
    Child child = spawn(args);
    if (child.pid < 0)
        return {-1, {}, {}};
    std::string out = drain(child.out);
    std::string err = drain(child.err);
    close(child.out);
    close(child.err);
    return {wait_exit(child.pid), out, err};
}
#endif

TEST(StandinCli, HelpAndUsageErrors) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--dataset DIR"), std::string::npos);

    // In order: no mode at all, an unknown switch, a switch without its value, a value that is no
    // number, two sources at once, a port above 65535, --out without --generate, and --port when
    // nothing is served.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--bogus"},
        {"--dataset"},
        {"--generate", "ten"},
        {"--generate", "10", "--dataset", "/tmp"},
        {"--dataset", "/tmp", "--port", "70000"},
        {"--out", "/tmp/x"},
        {"--generate", "10", "--out", "/tmp/x", "--port", "5"},
    };
    for (const auto& args : wrong) {
        const auto result = run(args);
        EXPECT_EQ(result.code, 2) << (args.empty() ? "(no arguments)" : args[0]);
        EXPECT_NE(result.err.find("usage:"), std::string::npos);
        EXPECT_TRUE(result.out.empty());
    }
    // The arguments are well formed here and the folder is missing, which gives 1. Code 2 is kept
    // for wrong usage.
    const auto missing = run({"--dataset", "/nonexistent/standin-dataset"});
    EXPECT_EQ(missing.code, 1);
}

TEST(StandinCli, WritesAndServesADataset) {
#ifdef _WIN32
    GTEST_SKIP() << "the server is stopped with SIGTERM or SIGINT, which Windows has not";
#else
    TempDir dir;
    const auto written =
        run({"--generate", "40", "--seed", "9", "--out", dir.path().string(), "--no-realdata"});
    ASSERT_EQ(written.code, 0) << written.err;
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "filelist.json"));

    // Each signal gets a fresh server on the same folder, which also shows that serving leaves the
    // dataset usable.
    for (int signal : {SIGTERM, SIGINT}) {
        Child child = spawn({"--dataset", dir.path().string()});
        ASSERT_GT(child.pid, 0);
        // The line tells that the server is ready and which port it got, so no request may be sent
        // before it has been read.
        const std::string line = read_line(child.out, std::chrono::seconds(30));
        ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
        const std::string base = line.substr(std::string("listening on ").size());

        const Json list = test::get_json(base + "/v3/game/ESO/filelist.json");
        ASSERT_TRUE(list.is_array());
        EXPECT_EQ(list.size(), 40u);
        const Json details =
            test::get_json(base + "/v3/game/ESO/filedetails/" + list[0]["UID"].get<std::string>() + ".json");
        ASSERT_EQ(details.size(), 1u);
        // The stored dataset cannot know the port, so the URL must have been filled in with the
        // address of this process.
        EXPECT_TRUE(details[0]["UIDownload"].get<std::string>().starts_with(base + "/downloads/"));

        kill(child.pid, signal);
        // Zero means that the process handled the signal and left normally. It also has to be gone
        // before the drain below, which reads to end of file.
        EXPECT_EQ(wait_exit(child.pid), 0);
        EXPECT_EQ(drain(child.out), "") << "one line on standard output, nothing else";
        close(child.out);
        close(child.err);
    }
#endif
}

TEST(StandinCli, FaultSwitchesApplyToTheirPaths) {
#ifdef _WIN32
    GTEST_SKIP() << "the server is stopped with SIGTERM or SIGINT, which Windows has not";
#else
    struct Case {
        std::vector<std::string> switches;
        std::function<void(const httplib::Result&)> check;
    };
    // Each case starts its own server with the given switches and hands the result of one list
    // request to its check. The status fault answers normally with another code, the cut leaves
    // the client without a reply, and the trickle must still deliver the whole body.
    const std::vector<Case> cases = {
        {{"--fault-path", "/v3/", "--status", "503"},
         [](const httplib::Result& res) {
             ASSERT_TRUE(res);
             EXPECT_EQ(res->status, 503);
         }},
        {{"--cut-after", "10"},
         [](const httplib::Result& res) {
             EXPECT_FALSE(res);
         }},
        {{"--trickle", "4096:1"},
         [](const httplib::Result& res) {
             ASSERT_TRUE(res);
             EXPECT_EQ(res->status, 200);
             EXPECT_TRUE(Json::parse(res->body).is_array());
         }},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--generate", "5", "--no-realdata"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        Child child = spawn(args);
        ASSERT_GT(child.pid, 0);
        const std::string line = read_line(child.out, std::chrono::seconds(30));
        // The drain is evaluated only when the assertion fails. On the passing path it would wait
        // for a server that is still running.
        ASSERT_TRUE(line.starts_with("listening on ")) << line << drain(child.err);
        c.check(test::get(line.substr(std::string("listening on ").size()) + "/v3/game/ESO/filelist.json"));
        kill(child.pid, SIGTERM);
        EXPECT_EQ(wait_exit(child.pid), 0);
        close(child.out);
        close(child.err);
    }
    // Neither command may start a server: --trickle lacks its second number, and --keep-body is
    // refused in this combination. Were one accepted, run would not return.
    EXPECT_EQ(run({"--generate", "5", "--trickle", "5"}).code, 2);
    EXPECT_EQ(run({"--generate", "5", "--keep-body"}).code, 2);
#endif
}

TEST(StandinCli, PrintsEachRequestWhenAsked) {
#ifdef _WIN32
    GTEST_SKIP() << "the server is stopped with SIGTERM or SIGINT, which Windows has not";
#else
    Child child = spawn({"--generate", "5", "--no-realdata", "--print-requests"});
    ASSERT_GT(child.pid, 0);
    const std::string line = read_line(child.out, std::chrono::seconds(30));
    ASSERT_TRUE(line.starts_with("listening on ")) << line << drain(child.err);
    const std::string base = line.substr(std::string("listening on ").size());
    ASSERT_TRUE(test::get(base + "/v3/game/ESO/filelist.json"));
    test::get(base + "/nothing/here");
    // The requests were made one after the other, so their lines come in the same order. The ready
    // line has already been taken out of the pipe.
    EXPECT_EQ(read_line(child.out, std::chrono::seconds(10)), "GET /v3/game/ESO/filelist.json");
    EXPECT_EQ(read_line(child.out, std::chrono::seconds(10)), "GET /nothing/here") << "unknown paths too";
    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child.pid), 0);
    close(child.out);
    close(child.err);
    EXPECT_EQ(run({"--generate", "5", "--out", "/nonexistent", "--print-requests"}).code, 2);
#endif
}

TEST(StandinCli, ServesOnARequestedPort) {
#ifdef _WIN32
    GTEST_SKIP() << "the server is stopped with SIGTERM or SIGINT, which Windows has not";
#else
    // Find a free port, then ask for it.
    auto probe = Server::start(Dataset{});
    ASSERT_TRUE(probe);
    // Read before the probe is stopped and destroyed, since the number is needed afterwards.
    const std::uint16_t port = (*probe)->port();
    (*probe)->stop();
    probe->reset();

    Child child = spawn({"--generate", "10", "--no-realdata", "--port", std::to_string(port)});
    ASSERT_GT(child.pid, 0);
    const std::string line = read_line(child.out, std::chrono::seconds(30));
    EXPECT_EQ(line, "listening on http://127.0.0.1:" + std::to_string(port));

    // A second server cannot take the same port.
    const auto clash = run({"--generate", "5", "--no-realdata", "--port", std::to_string(port)});
    // The first server has to be running still, so this comes before the kill. A port in use is a
    // failure at run time and gives 1, not the usage code 2.
    EXPECT_EQ(clash.code, 1);

    kill(child.pid, SIGTERM);
    EXPECT_EQ(wait_exit(child.pid), 0);
    close(child.out);
    close(child.err);
#endif
}

} // namespace
} // namespace velkyn::standin
