// The configuration file's reading rule and lock.
#include "config/ConfigFile.h"

#include <clocale>
#include <iterator>

#include <rapidxml/rapidxml_print.hpp>

#include "text/XmlDepth.h"
#include "util/NoDestructor.h"

std::recursive_mutex& ConfigFileLock() {
    static util::NoDestructor<std::recursive_mutex> lock;
    return *lock;
}

std::string ConfigFilePath() {
    const std::string dir = platform::GetCurrentDir();
    // No folder the system can tell: no path, rather than a name at the root.
    if (dir.empty()) return std::string();
    return dir + platform::PathSeparator() + MOREL_CONFIG_FILE_NAME;
}

bool ReadConfigDocument(const std::string& path, ConfigDocument& out) {
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    setlocale(LC_CTYPE, "");
    out.doc.clear();
    out.identity = platform::FileIdentity();
    // A path that could not be made (a working folder the system cannot tell) names no file.
    out.fault = path.empty() ? platform::FileFault::kPathTooLong
                             : platform::ReadRegularFile(path, out.text, &out.identity, kMaxConfigBytes);
    if (out.fault != platform::FileFault::kNone) {
        out.text.clear();
        return false;
    }
    out.text.push_back('\0');
    try {
        xmldepth::ParseXml(out.doc, out.text.data());
    } catch (const rapidxml::parse_error&) {
        out.doc.clear();
        return false;
    }
    return true;
}

const char* FileFaultText(platform::FileFault fault) {
    switch (fault) {
        case platform::FileFault::kNone: return "不是格式正确的XML";
        case platform::FileFault::kMissing: return "文件不存在";
        case platform::FileFault::kNotRegular: return "不是普通文件(是目录、管道或设备)";
        case platform::FileFault::kDenied: return "没有读写权限";
        case platform::FileFault::kPathTooLong: return "路径过长或无法表示";
        case platform::FileFault::kChanged: return "读取后文件已被替换或移走";
        case platform::FileFault::kNoSpace: return "磁盘空间或配额不足";
        case platform::FileFault::kTooLarge: return "文件超过1MiB上限，未读取";
        case platform::FileFault::kBusy: return "文件正被其他进程占用";
        case platform::FileFault::kIo: break;
    }
    return "读写错误";
}

std::string NodeText(const rapidxml::xml_node<>* node) {
    if (!node) return std::string();
    // The first text content: the element's own value, else its first data child.
    if (node->value_size() > 0) return std::string(node->value(), node->value_size());
    for (const rapidxml::xml_node<>* c = node->first_node(); c; c = c->next_sibling())
        if (c->type() == rapidxml::node_data || c->type() == rapidxml::node_cdata)
            return std::string(c->value(), c->value_size());
    return std::string();
}

rapidxml::xml_node<>* ReplaceWithLastChild(rapidxml::xml_document<>& doc, rapidxml::xml_node<>* parent,
                                           rapidxml::xml_node<>* old, const char* name, const std::string& value) {
    if (old) parent->remove_node(old);
    char* szName = doc.allocate_string(name);
    char* szValue = doc.allocate_string(value.c_str(), value.size() + 1);
    rapidxml::xml_node<>* node = doc.allocate_node(rapidxml::node_element, szName, szValue, 0, value.size());
    parent->append_node(node);
    return node;
}

bool RewriteConfigDocument(const std::string& path, const ConfigDocument& cfg, platform::FileFault* fault) {
    std::string bytes;
    rapidxml::print(std::back_inserter(bytes), cfg.doc, 0);
    platform::FileFault result;
    // A text that held "&#0;" prints as a NUL byte, where the next read would stop: such
    // a file is not replaced, so the readable old one stays.
    if (bytes.find('\0') != std::string::npos) {
        result = platform::FileFault::kIo;
    } else {
        std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
        result = platform::ReplaceFileAtomically(path, bytes, cfg.identity);
    }
    if (fault) *fault = result;
    return result == platform::FileFault::kNone;
}
