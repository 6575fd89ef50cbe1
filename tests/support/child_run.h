// Running the programs under test as a person would: in a pseudo-terminal
// whose screen the test reads and into which it types, or with plain pipes
// and no terminal at all.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

constexpr int CHILD_TIMEOUT_MS = 20000;

// A child in a pseudo-terminal: everything it writes is collected; keys are
// written to the master side.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    std::string output;
    int status = -1;

    bool Start(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
        struct winsize size = {30, 100, 0, 0};
        pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0) return false;
        if (pid == 0) {
            std::vector<char *> args, vars;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
            vars.push_back(nullptr);
            execve(args[0], args.data(), vars.data());
            _exit(127);
        }
        return true;
    }

    // Reads what is there within `ms`; false at the end of output.
    bool Pump(int ms) {
        struct pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        output.append(buffer, size_t(n));
        return true;
    }

    bool WaitFor(const std::string &text, int ms = CHILD_TIMEOUT_MS) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!(output.find(text) != std::string::npos)) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!Pump(50)) return (output.find(text) != std::string::npos);
        }
        return true;
    }

    void Send(const std::string &keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }

    // Collects output until the child has exited; its exit status, or -1
    // after killing it on timeout.
    int Finish(int ms = CHILD_TIMEOUT_MS) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump(20);
            pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                close(master);
                return -1;
            }
        }
        while (Pump(20)) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
        }
        close(master);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Runs a program with standard input from /dev/null and standard output and
// error into one pipe, in `directory` when given; its exit status and
// output.
int RunPlain(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string &output,
             const std::string &directory = "");
