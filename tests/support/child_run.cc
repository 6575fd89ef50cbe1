// Running the programs under test without a terminal.
#include "tests/support/child_run.h"

#include <fcntl.h>

int RunPlain(const std::vector<std::string> &argv, const std::vector<std::string> &env, std::string &output,
             const std::string &directory) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so a program that reads input sees end of file at
        // once instead of waiting.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        // The exit code 126 (chdir failed) and the 127 below (exec failed) let a test tell a
        // launch failure from the program's own statuses.
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char *> args, vars;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string &e : env) vars.push_back(const_cast<char *>(e.c_str()));
        vars.push_back(nullptr);
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    // The parent closes its write end; otherwise the read loop would never see end of file.
    close(fds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, size_t(n));
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    // The result is -1 for a child killed by a signal, the same as when the pipe could not be
    // made.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
