// Test helper: runs a program with an argument vector and a given environment, capturing its output, or
// starts one without waiting (to kill it part-way). POSIX spawn on Linux, CreateProcessW on Windows.
#pragma once

#include "tests/support/environment.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <cwctype>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace velkyn::testing {

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

namespace detail {

inline std::string slurp_and_remove(const std::filesystem::path& path) {
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return text;
}

#ifdef _WIN32
// One argument as the C runtime's command-line parser reads it back: quoted, with the backslashes
// before a quote doubled.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

inline std::wstring wide(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

inline std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return text;
}
#endif

} // namespace detail

// A program started without waiting for it. `env` entries replace or add to this process's environment
// for the child (on Windows, names compare without case, and the folder variables also set their Windows
// names, see platform_env_names); standard input is empty, standard output and error go to the files
// given, or nowhere. A child still running when this is destroyed is killed.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& cwd = {},
                 const std::filesystem::path& out_file = {}, const std::filesystem::path& err_file = {}) {
        start(program, args, env, cwd, out_file, err_file);
    }
    ~ChildProcess() { kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_running; }

    // Waits for the end: the exit status, or -1 when it could not start or was killed by a signal.
    int wait() {
        if (!m_running) {
            return m_status;
        }
        m_running = false;
#ifdef _WIN32
        WaitForSingleObject(m_process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        CloseHandle(m_process);
        m_status = static_cast<int>(code);
#else
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        return m_status;
    }

    // Ends it at once, with no chance to clean up (as a crash or a power cut would), and waits.
    void kill() {
        if (!m_running) {
            return;
        }
#ifdef _WIN32
        TerminateProcess(m_process, 137);
        wait();
        m_status = -1;
#else
        ::kill(m_pid, SIGKILL);
        wait();
#endif
    }

private:
#ifdef _WIN32
    void start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
               const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
        std::map<std::wstring, std::wstring> merged; // by upper-cased name: name=value
        if (wchar_t* block = GetEnvironmentStringsW()) {
            for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
                const std::wstring text = entry;
                const auto eq = text.find(L'=', 1); // "=C:=C:\..." entries start with '='
                if (eq != std::wstring::npos) {
                    merged[detail::upper(text.substr(0, eq))] = text;
                }
            }
            FreeEnvironmentStringsW(block);
        }
        for (const auto& [key, value] : env) {
            for (const std::string& name : platform_env_names(key)) {
                merged[detail::upper(detail::wide(name))] = detail::wide(name) + L"=" + detail::wide(value);
            }
        }
        std::wstring environment;
        for (const auto& [key, text] : merged) {
            environment += text;
            environment += L'\0';
        }
        environment += L'\0';

        std::wstring command_line;
        detail::append_quoted(command_line, detail::wide(program));
        for (const auto& arg : args) {
            command_line += L' ';
            detail::append_quoted(command_line, detail::wide(arg));
        }

        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const auto open_output = [&](const std::filesystem::path& path) {
            return CreateFileW(path.empty() ? L"NUL" : path.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                               path.empty() ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE out = open_output(out_file);
        HANDLE err = open_output(err_file);
        HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process{};
        const std::wstring directory = cwd.empty() ? std::wstring() : cwd.wstring();
        m_running = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                                   directory.empty() ? nullptr : directory.c_str(), &startup, &process) != 0;
        for (HANDLE handle : {in, out, err}) {
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
            }
        }
        if (m_running) {
            CloseHandle(process.hThread);
            m_process = process.hProcess;
        }
    }

    HANDLE m_process = nullptr;
#else
    void start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::filesystem::path& cwd,
               const std::filesystem::path& out_file, const std::filesystem::path& err_file) {
        std::map<std::string, std::string> merged;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto eq = text.find('=');
            if (eq != std::string::npos) {
                merged[text.substr(0, eq)] = text.substr(eq + 1);
            }
        }
        for (const auto& [key, value] : env) {
            merged[key] = value;
        }
        std::vector<std::string> env_text;
        for (const auto& [key, value] : merged) {
            env_text.push_back(key + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& text : env_text) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> argv_text = {program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& text : argv_text) {
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);

        const auto output = [](const std::filesystem::path& path) {
            return path.empty() ? std::string("/dev/null") : path.string();
        };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output(out_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, output(err_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The child changes folder, not this process: tests run several commands at once from threads.
        if (!cwd.empty()) {
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        }
        m_running = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }

    pid_t m_pid = -1;
#endif
    bool m_running = false;
    int m_status = -1;
};

// Runs the program in `cwd` and waits for it, with its output captured.
inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::filesystem::path& cwd) {
    const auto out_path = cwd / ".stdout";
    const auto err_path = cwd / ".stderr";
    ProcessResult result;
    {
        ChildProcess child(program, args, env, cwd, out_path, err_path);
        result.status = child.wait();
    }
    result.out = detail::slurp_and_remove(out_path);
    result.err = detail::slurp_and_remove(err_path);
    return result;
}

} // namespace velkyn::testing
