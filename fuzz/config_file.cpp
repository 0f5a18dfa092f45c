// The configuration readers on any file bytes: the reading rule, the configuration
// record with its password rewrite, the dotted-path lookup and WriteConfigNode, the log
// level loading and the database settings with their write-back. A file that a reader
// rewrote must still be readable.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "config/ConfigFile.h"
#include "data/ConfigInfo.h"
#include "data/QrySQL.h"
#include "log/QZLog.h"

namespace {

std::string g_path;

void CheckStillReadable() {
    ConfigDocument doc;
    if (!ReadConfigDocument(g_path, doc)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_path = fuzzsupport::MakeWorkdir(argc, argv) + "/fuzzed-config.xml";
    fuzzsupport::WriteConfig(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzzsupport::Bytes(data, size);
    fuzzsupport::WriteText(g_path, bytes);
    ConfigDocument doc;
    const bool readable = ReadConfigDocument(g_path, doc);

    for (int32_t serverType = 1; serverType <= 2; ++serverType) {
        fuzzsupport::WriteText(g_path, bytes);
        CConfigInfo info(g_path, serverType);
        if ((info.Load() == 0) != readable) abort();
        // Load may have put the encrypted password in place of a plain one.
        if (readable) CheckStillReadable();
        for (const char* path : {"if-config", "if-config.db", "if-config.db.password", "if-config..db", ".", "",
                                 "if-config.AutoArbi.openInstrInterval"})
            FindConfigNode(&info, path);
        if (serverType == 2) {
            if (WriteConfigNode(&info, "0123456789ABCDEF0123456789ABCDEF")) CheckStillReadable();
            WriteConfigNode(&info, nullptr);
        }
    }

    fuzzsupport::WriteText(g_path, bytes);
    {
        CQZLog log(g_path);
        log.GetLogLevel();
    }

    fuzzsupport::WriteText(g_path, bytes);
    if (CQrySQL::ReadDbConfig(g_path) == 0) CheckStillReadable();
    fuzzsupport::DropLogLines();
    return 0;
}
