// Which build of the plug-in morel-host has in hand, for version and check: the file
// version and commit of the plug-in's file, and the other copies of the plug-in in its
// folder (the server loads one of them by name; an older one left beside it is the
// usual cause of a fixed fault coming back).
#ifndef MOREL_HOST_PLUGINVERSION_H
#define MOREL_HOST_PLUGINVERSION_H

#include <string>
#include <vector>

namespace morelhost {

// "file version 1.0.0.137, commit 651114c": the same text from both builds of a commit.
std::string PluginVersionLine(const std::string& pluginPath);
// One text per other copy: "PATH (file version 1.0.0.120, commit 4bb7cfd)"; empty when none.
std::vector<std::string> OtherCopiesOfPlugin(const std::string& pluginPath);
// What to do about them.
extern const char kOtherCopiesTodo[];

}  // namespace morelhost

#endif
