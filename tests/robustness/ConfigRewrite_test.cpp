// if-config.xml rewritten by each of the library's two writers (the database settings
// and the configuration record, both replacing a plain password by its encrypted
// form) in a child process that the test kills after each step of the replacement:
// the file is whole every time, the old one before the rename and the new one after,
// and a later rewrite still completes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "data/ConfigInfo.h"
#include "data/QrySQL.h"
#include "platform/Platform.h"
#include "support/Harness.h"
#include "platform/TestSeams.h"

namespace {

const int kSteps = 5;  // the steps ReplaceFileAtomically reports to its hook

struct Writer {
    const char* name;
    void (*write)(const std::string& path);
};
const Writer kWriters[] = {
    {"database settings", [](const std::string& path) { CQrySQL::ReadDbConfig(path); }},
    {"configuration record",
     [](const std::string& path) {
         CConfigInfo info(path, 2);
         info.Load();
     }},
};

int g_stopAt = 0;
int g_toParent = -1;

// In the child: at the chosen step, tell the parent and wait to be killed.
void StopAtStep(int step) {
    if (step != g_stopAt) return;
    char c = (char)step;
    if (write(g_toParent, &c, 1) != 1) _exit(3);
    for (;;) pause();
}

// Runs the writer in a child that is killed when it reaches step stopAt (0: never).
// Answers the step at which it was killed, 0 when it finished.
int RunWriter(const Writer& w, const std::string& path, int stopAt) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The log service reads its level from the working folder's file too.
        if (chdir(path.substr(0, path.rfind('/')).c_str()) != 0) _exit(4);
        g_stopAt = stopAt;
        g_toParent = fds[1];
        platform::SetReplaceStepHook(StopAtStep);
        w.write(path);
        _exit(0);
    }
    close(fds[1]);
    char step = 0;
    bool stopped = read(fds[0], &step, 1) == 1;
    close(fds[0]);
    if (stopped) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (stopped) return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? step : -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

TEST(ConfigRewrite, AKilledWriterLeavesTheOldFileOrTheNewOne) {
    harness::Config cfg;
    cfg.dbname = "/nowhere/trading.db";
    const std::string dir = harness::MakeWorkdir("rewrite");
    harness::WriteConfig(dir, cfg);
    const std::string path = dir + "/if-config.xml";
    const std::string old = harness::ReadFile(path);

    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.name);
        harness::WriteFile(path, old);
        ASSERT_EQ(0, RunWriter(w, path, 0));
        const std::string renewed = harness::ReadFile(path);
        ASSERT_NE(old, renewed) << "the writer should replace the plain password";
        for (int step = 1; step <= kSteps; ++step) {
            SCOPED_TRACE("killed after step " + std::to_string(step));
            harness::WriteFile(path, old);
            ASSERT_EQ(step, RunWriter(w, path, step));
            EXPECT_EQ(step < kSteps ? old : renewed, harness::ReadFile(path));
            ASSERT_EQ(0, RunWriter(w, path, 0)) << "a rewrite after the killed one";
            EXPECT_EQ(renewed, harness::ReadFile(path));
        }
    }
}

}  // namespace
