// check's look at which build is in place: the plug-in's file version and commit, the
// other copies of the plug-in in its folder, and the package's digests (SHA256SUMS)
// where they sit beside the plug-in.
#include "CheckGroups.h"
#include "PackageDigests.h"
#include "PluginVersion.h"
#include "deploy/BuildVersion.h"
#include "platform/Platform.h"

namespace morelhost {

namespace {

// Cuts at the last separator of either kind: "a/b.dll" gives "a", and a bare "b.dll" gives ".", so
// the callers still have a folder to look in.
std::string FolderOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

// Adds to a group the caller made: one result for the version and one for the copies, each at
// worst a warning, so this step alone fails a run only under strict.
void CheckPluginBuild(Group& g, const std::string& pluginPath) {
    const BuildVersion v = VersionOfFile(pluginPath);
    // A version that was read but is empty counts as none, since it names no build.
    if (v.bKnown && !v.szFileVersion.empty())
        g.Ok("plugin.version", VersionWords(v) + (v.szCommit.find("-dirty") != std::string::npos
                                                      ? " (built with uncommitted changes)"
                                                      : ""));
    else
        g.Warn("plugin.version", pluginPath + ": carries no file version",
               "take morel_data.dll of a release package: a build without its version cannot be told from another");
    const std::vector<std::string> copies = OtherCopiesOfPlugin(pluginPath);
    if (copies.empty())
        g.Ok("plugin.copies", "no other copy of the plug-in in " + FolderOf(pluginPath));
    else
        g.Warn("plugin.copies", std::to_string(copies.size()) + " other " + (copies.size() == 1 ? "copy" : "copies") +
                                    " of the plug-in beside it: " + Joined(copies, "; "),
               kOtherCopiesTodo)
            .Value("copies", (double)copies.size());
}

void CheckPackageGroup(CheckState& s, CheckReport& r) {
    Group g(r, "package", {"package.digests"});
    const std::string folder = FolderOf(s.options.pluginPath);
    const DigestListCheck c = CheckDigestList(folder);
    const std::string list = folder + platform::PathSeparator() + DIGEST_LIST_NAME;
    // A missing list is a skip, which the exit code ignores even under strict.
    if (!c.present) return g.Skip("package.digests", "no " DIGEST_LIST_NAME " beside the plug-in");
    // badLine is 0 when each line parsed, else the number to show. A list with a bad line ends the
    // check here, before its entries are judged.
    if (c.badLine)
        return (void)g.Fail("package.digests",
                            list + ": line " + std::to_string(c.badLine) + " is not a digest and a file name of its "
                                   "folder (\"" + c.badText + "\")",
                            "take " DIGEST_LIST_NAME " of the package again: the list itself was changed");
    // An entry that lands in none of these three lists counts as matching below, so a new kind of
    // bad result needs its own list and its own subtraction.
    std::vector<std::string> changed, missing, unreadable;
    for (const DigestEntry& e : c.entries) {
        if (e.result == DigestEntry::kChanged) changed.push_back(e.name);
        if (e.result == DigestEntry::kMissing) missing.push_back(e.name);
        if (e.result == DigestEntry::kUnreadable) unreadable.push_back(e.name);
    }
    // With 10 entries, 1 changed and 2 missing, this gives 7, shown as "7 of 10 files match".
    const size_t same = c.entries.size() - changed.size() - missing.size() - unreadable.size();
    const std::string counted = list + ": " + std::to_string(same) + " of " + std::to_string(c.entries.size()) +
                                " files match";
    // Each branch below sets this pointer, so the measures at the end go to whichever result was
    // added.
    CheckResult* result;
    // Changed or unreadable files outrank missing ones: when both occur the result is a failure,
    // and the missing files show only in its "missing" measure.
    if (!changed.empty() || !unreadable.empty()) {
        std::string what;
        if (!changed.empty()) what += "changed since the package was made: " + Joined(changed);
        if (!unreadable.empty()) what += (what.empty() ? "" : "; ") + std::string("cannot be read: ") + Joined(unreadable);
        result = &g.Fail("package.digests", counted + "; " + what,
                         "take the named files of the package again (a changed file is not the one released), "
                         "and find out what changed them");
    } else if (!missing.empty()) {
        // Reached only when no listed file was found changed or unreadable, so a partial copy of
        // the package warns instead of failing.
        result = &g.Warn("package.digests", counted + "; not here: " + Joined(missing),
                         "copy every file of the package, or leave " DIGEST_LIST_NAME " out where only some are "
                         "deployed");
    } else {
        result = &g.Ok("package.digests", counted);
    }
    // "files" is the number of entries in the list, not of files found. Unreadable files have no
    // measure and are named in the message alone.
    result->Value("files", (double)c.entries.size()).Value("changed", (double)changed.size())
        .Value("missing", (double)missing.size());
}

}  // namespace morelhost
