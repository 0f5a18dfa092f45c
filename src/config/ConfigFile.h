// if-config.xml: the shared reading rule and the one lock that every reader and
// writer of the file in this process takes.
#ifndef MOREL_CONFIG_CONFIGFILE_H
#define MOREL_CONFIG_CONFIGFILE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "platform/Platform.h"

// The file name, the same on both systems.
#define MOREL_CONFIG_FILE_NAME "if-config.xml"

// The most bytes a configuration file may have, far above any real one (a few KiB): a
// longer file is not read (FileFault::kTooLarge), so no reader holds more than this.
const uint64_t kMaxConfigBytes = 1024 * 1024;

// The lock that serialises every read and write of the configuration file. A holder
// may take it again (a rewrite under it reads the file, which takes it too).
std::recursive_mutex& ConfigFileLock();

// The path of the configuration file in the current working directory; "" when the
// system cannot tell that folder (reading "" fails with FileFault::kPathTooLong).
std::string ConfigFilePath();

// A parsed configuration file. The document points into the text, so both live together.
// The identity of the file read ties a rewrite to that file.
struct ConfigDocument {
    std::vector<char> text;
    rapidxml::xml_document<> doc;
    platform::FileIdentity identity;
    // Why the file could not be read; kNone after a read that succeeded, and after one
    // whose text is not well-formed XML.
    platform::FileFault fault = platform::FileFault::kNone;
    ConfigDocument() = default;
    ConfigDocument(const ConfigDocument&) = delete;
    ConfigDocument& operator=(const ConfigDocument&) = delete;
};

// The reading rule: character-type locale set to the system default, the whole file
// read (one opening, never waiting: a FIFO, folder or device is refused, and a file
// longer than kMaxConfigBytes is refused without being read) and parsed in
// place with the parser's default mode. false when the file cannot be opened or read
// (out.fault says why), is not well-formed XML or nests elements deeper than
// xmldepth::kMaxDepth (nothing is thrown). Takes ConfigFileLock().
bool ReadConfigDocument(const std::string& path, ConfigDocument& out);

// Why the file could not be read or replaced, as a short text for the log (GBK).
const char* FileFaultText(platform::FileFault fault);

// Text of an element: its first text content, "" when it has none or is null.
std::string NodeText(const rapidxml::xml_node<>* node);

// Removes 'old' (when not null) from 'parent' and appends a new element of that name
// holding 'value' as the last child of 'parent'; the texts are copied into the document.
rapidxml::xml_node<>* ReplaceWithLastChild(rapidxml::xml_document<>& doc, rapidxml::xml_node<>* parent,
                                           rapidxml::xml_node<>* old, const char* name, const std::string& value);

// Prints the document of cfg with the printer's default formatting and puts it in place
// of the file cfg was read from, through a temporary file beside it and a rename, so a
// failure at any step leaves the old file whole (platform::ReplaceFileAtomically: a link
// is followed, a name that no longer leads to the file read is left alone, permissions
// are kept, a file the process may not write is left alone, a folder that takes no new
// file gets the file written in place when the file system has room for it). false when
// the file was not replaced, *fault (when not null) saying why. Takes ConfigFileLock().
bool RewriteConfigDocument(const std::string& path, const ConfigDocument& cfg,
                           platform::FileFault* fault = nullptr);

#endif
