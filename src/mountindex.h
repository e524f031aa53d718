// What a mount shows beside the restored files: the Multics attributes of
// every host file as extended attributes, read from the catalogue of the
// restore that made the tree, and the links of the directories it restored.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct MountLink {
    std::string host_path;  // where the link goes, relative to the tree's root
    std::string target;     // what it points at
};

struct MountIndex {
    // Host path (relative to the tree's root) to its attributes packed as
    // a byte naming the attribute, its value and a NUL, for each one; one
    // string per file, so that an entry costs one allocation besides its name.
    std::unordered_map<std::string, std::string> attributes;
    std::vector<MountLink> links;
};

// The index of a catalogue that a restore run in the tree's root wrote;
// lines that are not JSON objects are passed over. The catalogue gives
// names as Latin-1 characters: a host name is their bytes, unless the
// restore wrote its names as UTF-8 (utf8_names).
MountIndex read_mount_index(const std::string& catalogue_path, bool utf8_names);

// The attribute names of a packed block, each followed by a NUL (as
// listxattr gives them), and the value of one name; false when absent.
std::string attribute_names(const std::string& packed);
bool attribute_value(const std::string& packed, const std::string& name, std::string* value);
