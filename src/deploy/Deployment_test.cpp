// The Oracle client's tools are taken from an absolute home only: a relative one names
// a folder below the working folder, where anyone may plant a program.
#include <gtest/gtest.h>

#include "deploy/Deployment.h"
#include "platform/Platform.h"

namespace {

TEST(DeploymentTest, OracleToolsComeFromAnAbsoluteHomeOnly) {
    const struct {
        const char* home;
        const char* sqlplus;
    } cases[] = {{"/opt/oracle", "/opt/oracle/bin/sqlplus"}, {"", ""}, {"ora", ""}, {"./ora", ""}, {"ora/../x", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.sqlplus, ClientProbeProgram(c.home)) << c.home;
        EXPECT_EQ(*c.sqlplus != '\0', OracleHomeAbsolute(c.home)) << c.home;
        EXPECT_EQ(OracleHomeAbsolute(c.home), platform::IsAbsolutePath(c.home)) << c.home;
    }
}

}  // namespace
