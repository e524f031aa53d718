#include "mountindex.h"

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

constexpr const char* PREFIX = "user.multics.";

// The attribute names, in the order they are listed; a packed block gives
// each by its place in this table (plus one), so that the names take no
// room in the index.
constexpr const char* NAMES[] = {"path", "additional_names", "record_type", "segment_type", "conversion",
                                 "form", "bit_count", "author", "bit_count_author", "acl", "ring_brackets",
                                 "unique_id", "dtcm", "dtu", "dtbm", "dtd", "switches", "access_class"};
constexpr int N_NAMES = sizeof NAMES / sizeof NAMES[0];

int code_of(const char* name) {
    for (int i = 0; i < N_NAMES; ++i)
        if (std::strcmp(NAMES[i], name) == 0) return i + 1;
    return 0;
}

// A NUL in a value (a name may hold any byte) would end it early: it is left out.
void add(std::string* packed, const char* name, const std::string& value) {
    packed->push_back(static_cast<char>(code_of(name)));
    for (char c : value)
        if (c != '\0') packed->push_back(c);
    packed->push_back('\0');
}

// The string under key, or "" when there is none (a damaged line may hold
// something else there).
std::string string_field(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A catalogue field as an attribute value: strings as they are, numbers in
// decimal, arrays one element a line, an absent or null field left out.
bool field_text(const json& field, std::string* text) {
    if (field.is_string()) {
        *text = field.get<std::string>();
        return true;
    }
    if (field.is_number_integer()) {
        *text = std::to_string(field.get<long long>());
        return true;
    }
    if (field.is_boolean()) {
        *text = field.get<bool>() ? "true" : "false";
        return true;
    }
    return false;
}

void add_field(std::string* packed, const json& entry, const char* key, const char* name) {
    auto it = entry.find(key);
    if (it == entry.end()) return;
    std::string text;
    if (field_text(*it, &text)) add(packed, name, text);
}

void add_list(std::string* packed, const json& entry, const char* key, const char* name, const char* separator) {
    auto it = entry.find(key);
    if (it == entry.end() || !it->is_array()) return;
    std::string text;
    for (const json& element : *it) {
        std::string one;
        if (!field_text(element, &one)) continue;
        if (!text.empty()) text += separator;
        text += one;
    }
    add(packed, name, text);
}

// "rw Jones.Demo.*" a line, the extended modes after the name when there are any.
void add_acl(std::string* packed, const json& entry) {
    auto it = entry.find("acl");
    if (it == entry.end() || !it->is_array()) return;
    std::string text;
    for (const json& term : *it) {
        if (!term.is_object()) continue;
        if (!text.empty()) text += '\n';
        text += string_field(term, "modes");
        text += ' ';
        text += string_field(term, "access_name");
        const std::string extended = string_field(term, "extended_modes");
        if (!extended.empty()) text += " " + extended;
    }
    add(packed, "acl", text);
}

std::string entry_attributes(const json& entry) {
    std::string packed;
    add_field(&packed, entry, "multics_path", "path");
    add_list(&packed, entry, "additional_names", "additional_names", "\n");
    add_field(&packed, entry, "record_type", "record_type");
    add_field(&packed, entry, "segment_type", "segment_type");
    add_field(&packed, entry, "conversion", "conversion");
    add_field(&packed, entry, "bit_count", "bit_count");
    add_field(&packed, entry, "author", "author");
    add_field(&packed, entry, "bit_count_author", "bit_count_author");
    add_acl(&packed, entry);
    add_list(&packed, entry, "ring_brackets", "ring_brackets", ",");
    add_field(&packed, entry, "unique_id", "unique_id");
    add_field(&packed, entry, "dtcm", "dtcm");
    add_field(&packed, entry, "dtu", "dtu");
    add_field(&packed, entry, "dtbm", "dtbm");
    add_field(&packed, entry, "dtd", "dtd");
    add_list(&packed, entry, "switches", "switches", ",");
    add_field(&packed, entry, "access_class", "access_class");
    return packed;
}

// The bytes of a text of Latin-1 characters written in UTF-8; a character
// above U+00FF (not written by the restore) is kept as it is.
std::string latin1_bytes(const std::string& text) {
    std::string bytes;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            ++i;
        } else {
            bytes.push_back(static_cast<char>(c));
        }
    }
    return bytes;
}

std::string strip_dot_slash(std::string path) {
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    return path;
}

std::string multics_entryname(const std::string& multics_path) {
    const std::string::size_type gt = multics_path.rfind('>');
    return gt == std::string::npos ? multics_path : multics_path.substr(gt + 1);
}

std::string multics_directory(const std::string& multics_path) {
    const std::string::size_type gt = multics_path.rfind('>');
    return gt == std::string::npos || gt == 0 ? ">" : multics_path.substr(0, gt);
}

std::string host_directory(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// "../src/tools.archive": target as seen from the directory of from.
std::string relative_link(const std::string& from, const std::string& target) {
    std::string from_dir = host_directory(from);
    std::string rest = target;
    // The directories both lie in are passed over.
    while (!from_dir.empty()) {
        const std::string::size_type slash = from_dir.find('/');
        const std::string first = from_dir.substr(0, slash);
        if (rest.compare(0, first.size() + 1, first + "/") != 0) break;
        rest.erase(0, first.size() + 1);
        from_dir = slash == std::string::npos ? "" : from_dir.substr(slash + 1);
    }
    std::string up;
    if (!from_dir.empty()) {
        up = "../";
        for (char c : from_dir)
            if (c == '/') up += "../";
    }
    return up + rest;
}

// Calls visit(entry, file, host path) for each host file of each entry of
// the catalogue; its objects of links go to link_objects when it is given.
template <class Visit>
void read_catalogue(const std::string& catalogue_path, bool utf8_names, std::vector<json>* link_objects,
                    Visit visit) {
    std::ifstream in(catalogue_path);
    std::string line;
    while (std::getline(in, line)) {
        json object = json::parse(line, nullptr, false);
        if (!object.is_object()) continue;
        const std::string kind = string_field(object, "kind");
        if (kind == "links" && link_objects != nullptr) link_objects->push_back(std::move(object));
        if (kind != "entry") continue;
        auto files = object.find("files");
        if (files == object.end() || !files->is_array()) continue;
        for (const json& file : *files) {
            if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
            const std::string text = strip_dot_slash(file["path"].get<std::string>());
            visit(object, file, utf8_names ? text : latin1_bytes(text));
        }
    }
}

}  // namespace

MountIndex read_mount_index(const std::string& catalogue_path, bool utf8_names) {
    MountIndex index;
    std::vector<json> link_objects;
    read_catalogue(catalogue_path, utf8_names, &link_objects,
                   [&](const json& entry, const json& file, const std::string& path) {
                       std::string packed = entry_attributes(entry);
                       add_field(&packed, file, "form", "form");
                       index.attributes[path] = std::move(packed);
                   });
    if (link_objects.empty()) {
        malloc_trim(0);  // what the reading took goes back to the system
        return index;
    }
    // A second reading, for links only: the Multics path to the host path of
    // each file stored, and of each Multics directory the host directory its
    // segments went to.
    std::unordered_map<std::string, std::string> host_of;
    std::unordered_map<std::string, std::string> directory_of;
    read_catalogue(catalogue_path, utf8_names, nullptr, [&](const json& entry, const json&, const std::string& path) {
        const std::string multics_path = string_field(entry, "multics_path");
        host_of.emplace(multics_path, path);
        directory_of.emplace(multics_directory(multics_path), host_directory(path));
    });
    // A link is placed among the host files of its directory (a directory
    // none of whose segments is shown has nowhere to put it) and points at
    // its target inside the tree when the target was restored.
    for (const json& object : link_objects) {
        auto dir = directory_of.find(string_field(object, "multics_path"));
        auto links = object.find("links");
        if (dir == directory_of.end() || links == object.end() || !links->is_array()) continue;
        for (const json& link : *links) {
            if (!link.is_object()) continue;
            const std::string link_path = string_field(link, "multics_path");
            const std::string name = multics_entryname(utf8_names ? link_path : latin1_bytes(link_path));
            if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
            MountLink made;
            made.host_path = dir->second.empty() ? name : dir->second + "/" + name;
            if (index.attributes.count(made.host_path) != 0) continue;
            // A Multics path begins with ">": any other text (a damaged
            // record) is no link, so that none points at a host path.
            const std::string target = string_field(link, "target");
            if (target.empty() || target[0] != '>') continue;
            // An unpacked archive or mailbox is the directory of its components.
            const std::string* restored = nullptr;
            if (auto file = host_of.find(target); file != host_of.end())
                restored = &file->second;
            else if (auto unpacked = directory_of.find(target); unpacked != directory_of.end())
                restored = &unpacked->second;
            made.target = restored != nullptr ? relative_link(made.host_path, *restored)
                                              : utf8_names ? target : latin1_bytes(target);
            index.links.push_back(std::move(made));
        }
    }
    // What the reading took goes back to the system: the index is what the mount keeps.
    host_of.clear();
    directory_of.clear();
    link_objects.clear();
    malloc_trim(0);
    return index;
}

std::string attribute_names(const std::string& packed) {
    std::string names;
    for (std::string::size_type at = 0; at < packed.size(); at = packed.find('\0', at) + 1) {
        const int code = static_cast<unsigned char>(packed[at]);
        if (code >= 1 && code <= N_NAMES) names.append(PREFIX).append(NAMES[code - 1]).push_back('\0');
    }
    return names;
}

bool attribute_value(const std::string& packed, const std::string& name, std::string* value) {
    if (name.compare(0, std::strlen(PREFIX), PREFIX) != 0) return false;
    const int code = code_of(name.c_str() + std::strlen(PREFIX));
    if (code == 0) return false;
    for (std::string::size_type at = 0; at < packed.size(); at = packed.find('\0', at) + 1) {
        if (static_cast<unsigned char>(packed[at]) != code) continue;
        value->assign(packed, at + 1, packed.find('\0', at) - at - 1);
        return true;
    }
    return false;
}
