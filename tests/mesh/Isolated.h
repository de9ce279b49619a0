#pragma once
// A case whose fault may end or stall the process (a library recursing
// until the stack runs out, or looping) runs in a child process under a
// limit on its processor time: the fault fails that case instead of the
// whole test run.  The clock decides nothing: a loaded machine that holds
// the child up uses none of its time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

namespace isolated {

// What the body gave back, or how the child ended without giving it.
struct Outcome {
  bool finished = false;
  std::string text;   // the body's result
  std::string fault;  // "killed by signal N" and the like
};

inline Outcome run(const std::function<std::string()>& body, unsigned seconds = 120) {
  Outcome outcome;
  int fd[2];
  if (pipe(fd) != 0) {
    outcome.fault = "no pipe";
    return outcome;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fd[0]);
    close(fd[1]);
    outcome.fault = "no child";
    return outcome;
  }
  if (pid == 0) {
    close(fd[0]);
    // A loop ends as SIGXCPU (the soft limit alone: a process the child
    // starts may set its own).
    rlimit cpu{};
    if (getrlimit(RLIMIT_CPU, &cpu) == 0) {
      cpu.rlim_cur = std::min<rlim_t>(rlim_t(seconds), cpu.rlim_max);
      setrlimit(RLIMIT_CPU, &cpu);
    }
    const std::string text = body();
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(fd[1], text.data() + at, text.size() - at);
      if (n <= 0) _exit(3);
      at += size_t(n);
    }
    close(fd[1]);
    _exit(0);
  }
  close(fd[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd[0], buffer, sizeof buffer)) > 0) outcome.text.append(buffer, size_t(n));
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    outcome.finished = true;
  } else if (WIFSIGNALED(status)) {
    outcome.fault = WTERMSIG(status) == SIGXCPU
                        ? "did not end within " + std::to_string(seconds) + " s of processor time"
                        : "killed by signal " + std::to_string(WTERMSIG(status));
  } else {
    outcome.fault = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return outcome;
}

}  // namespace isolated
