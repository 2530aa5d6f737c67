// Runs a program with bytes on its standard input and collects what it
// writes, through temporary files (no pipe can fill up and deadlock). The
// input is a regular file by default, or a pipe fed by this process, as a
// program sees it behind `cat x |`.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace runner {

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

inline std::string temp_path(const char* tag) {
    const char* dir = std::getenv("TMPDIR");
    std::string t = std::string(dir && *dir ? dir : "/tmp") + "/destripe-test-" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    return buf.data();
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

enum class Stdin { File, Pipe };

inline Result run(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& env_extra = {}, Stdin stdin_kind = Stdin::File) {
    const std::string in = temp_path("in"), out = temp_path("out"), err = temp_path("err");
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdin_kind == Stdin::Pipe) {
        if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], 0);
        posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
        posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
    } else {
        spit(in, input);
        posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.push_back(*e);
    for (const std::string& e : env_extra) env_store.push_back(e);
    std::vector<char*> env;
    for (std::string& e : env_store) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) throw std::runtime_error("spawn " + argv[0]);
    posix_spawn_file_actions_destroy(&fa);
    if (stdin_kind == Stdin::Pipe) {
        // The program may stop reading early: that must not kill the test.
        signal(SIGPIPE, SIG_IGN);
        close(pipe_fds[0]);
        for (size_t done = 0; done < input.size();) {
            const ssize_t n = write(pipe_fds[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(pipe_fds[1]);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    Result r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

// Runs a shell command line (pipes and quotes included) with pipefail;
// with `out`, gives its standard output. Its exit status, -1 on a signal.
inline int sh(const std::string& command, std::string* out = nullptr) {
    const std::string script = temp_path("sh"), captured = temp_path("out");
    spit(script, "set -o pipefail\n" + command + (out ? " > " + captured : std::string()) + "\n");
    const int status = std::system(("bash " + script).c_str());
    if (out) *out = slurp(captured);
    unlink(script.c_str());
    unlink(captured.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace runner
