// The configuration file's reading rule and lock.
#include "config/ConfigFile.h"

#include <clocale>
#include <cstdio>
#include <iterator>

#include <rapidxml/rapidxml_print.hpp>

#include "text/XmlDepth.h"

std::recursive_mutex& ConfigFileLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex;  // never destroyed
    return *lock;
}

std::string ConfigFilePath() {
    return platform::GetCurrentDir() + platform::PathSeparator() + MOREL_CONFIG_FILE_NAME;
}

bool ReadConfigDocument(const std::string& path, ConfigDocument& out) {
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    setlocale(LC_CTYPE, "");
    out.doc.clear();
    out.text.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.text.insert(out.text.end(), buf, buf + n);
    bool readError = ferror(f) != 0;
    fclose(f);
    if (readError) return false;
    out.text.push_back('\0');
    try {
        xmldepth::ParseXml(out.doc, out.text.data());
    } catch (const rapidxml::parse_error&) {
        out.doc.clear();
        return false;
    }
    return true;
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

bool RewriteConfigDocument(const std::string& path, const rapidxml::xml_document<>& doc) {
    std::string bytes;
    rapidxml::print(std::back_inserter(bytes), doc, 0);
    // A text that held "&#0;" prints as a NUL byte, where the next read would stop: such
    // a file is not replaced, so the readable old one stays.
    if (bytes.find('\0') != std::string::npos) return false;
    std::lock_guard<std::recursive_mutex> guard(ConfigFileLock());
    return platform::ReplaceFileAtomically(path, bytes);
}
