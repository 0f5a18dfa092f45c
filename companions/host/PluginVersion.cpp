// The plug-in's build as its file says it (deploy/BuildVersion).
#include "PluginVersion.h"

#include "deploy/BuildVersion.h"

namespace morelhost {

// Puts what deploy/BuildVersion finds out about plug-in files into words for the operator: one
// line for the plug-in itself, one for each other copy in the order OtherPluginCopies gives them,
// and fixed advice.
const char kOtherCopiesTodo[] =
    "keep one copy of the plug-in in its folder: move the others away (a renamed copy is still found by name "
    "and by its version)";

std::string PluginVersionLine(const std::string& pluginPath) {
    return VersionWords(VersionOfFile(pluginPath));
}

std::vector<std::string> OtherCopiesOfPlugin(const std::string& pluginPath) {
    std::vector<std::string> texts;
    for (const PluginCopy& c : OtherPluginCopies(pluginPath)) texts.push_back(c.szPath + " (" + VersionWords(c.version) + ")");
    return texts;
}

}  // namespace morelhost
