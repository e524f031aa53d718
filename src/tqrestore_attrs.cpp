// Attributes of a stored host file: times, side files, permission bits from
// the ACL, and owner and group through the control file's translations.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "storefile.h"
#include "mapprint.h"
#include "parsctl.h"
#include "printname.h"
#include "tqrestore.h"

namespace {

constexpr int ID_NAME_SIZE = 24;      // my_name, my_group

// Multics mode bits of an ACL entry.
constexpr unsigned MULTICS_READ = 4;
// Execute is 2 and write is 1 here, the reverse of the host's order, so a Multics mode can't be
// used as permission bits until posix_mode has mapped it.
constexpr unsigned MULTICS_EXECUTE = 2;
constexpr unsigned MULTICS_WRITE = 1;

// Cuts to target_size - 1 characters and always ends the target with a null; target_size must be
// at least 1. The source needs no null of its own, only length readable bytes.
void copy_bounded(char* target, int target_size, const char* source, size_t length) {
    if (length > static_cast<size_t>(target_size - 1)) length = static_cast<size_t>(target_size - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// Read keeps its value while write and execute change places: 5 (read and write) becomes 6, and 6
// (read and execute) becomes 5.
unsigned posix_mode(unsigned multics_mode) {
    unsigned bits = 0;
    if (multics_mode & MULTICS_READ) bits |= 4;
    if (multics_mode & MULTICS_WRITE) bits |= 2;
    if (multics_mode & MULTICS_EXECUTE) bits |= 1;
    return bits;
}

void store_side_file(void (*store)(const char*, const TQROPTS*, const PREAMBLE*, const BRANCH_PREAMBLE*,
                                   const char*, int),
                     const char* list_setting, const char* new_path, const TQROPTS* retrieval_options_ptr,
                     const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr,
                     const char* name_type) {
    // Any setting other than "global" or "local" writes no side file.
    if (same_value(list_setting, "global"))
        store(new_path, retrieval_options_ptr, preamble_ptr, branch_preamble_ptr, name_type, 1);
    else if (same_value(list_setting, "local"))
        store(new_path, retrieval_options_ptr, preamble_ptr, branch_preamble_ptr, name_type, 0);
}

// The process's own identity, looked up once it can be found.
struct ProcessIdentity {
    char name[ID_NAME_SIZE] = "unknown";
    char group[ID_NAME_SIZE] = "unknown";
    // -1 means not found yet; process_identity tests uid for it, and choose_owner uses the same
    // value for an id not chosen.
    int uid = -1;
    int gid = -1;
};

// Every caller shares one static record. Until a passwd entry is found, each call tries again and
// the names stay "unknown"; after that no further lookup is made, even if the group name was not
// found.
ProcessIdentity& process_identity() {
    static ProcessIdentity me;
    if (me.uid == -1) {
        if (const passwd* pw = getpwuid(getuid())) {
            me.uid = static_cast<int>(pw->pw_uid);
            // The group is the one in the passwd entry, which may differ from the group the
            // process is running under.
            me.gid = static_cast<int>(pw->pw_gid);
            copy_bounded(me.name, ID_NAME_SIZE, pw->pw_name, std::strlen(pw->pw_name));
        }
        if (const group* gr = getgrgid(static_cast<gid_t>(me.gid)))
            copy_bounded(me.group, ID_NAME_SIZE, gr->gr_name, std::strlen(gr->gr_name));
    }
    return me;
}

}  // namespace

// Takes what stands before the first dot, or the whole name when there is none: "Smith.Dev.a"
// gives "Smith". At most ENAME_SIZE - 1 characters are examined.
void get_person(const char* access_id, char* pers_id) {
    size_t length = strnlen(access_id, ENAME_SIZE - 1);
    const char* dot = static_cast<const char*>(std::memchr(access_id, '.', length));
    copy_bounded(pers_id, ENAME_SIZE, access_id, dot != nullptr ? static_cast<size_t>(dot - access_id) : length);
}

// Without a first dot there is no project; without a second the project runs to the end.
void get_project(const char* access_id, char* proj_id) {
    size_t length = strnlen(access_id, ENAME_SIZE - 1);
    const char* dot = static_cast<const char*>(std::memchr(access_id, '.', length));
    if (dot == nullptr) {
        proj_id[0] = '\0';
        return;
    }
    const char* start = dot + 1;
    // What is left after the first dot, so the search for the second stays within the measured
    // length. For "Smith.Dev.a" the length is 11, start is at 6 and rest is 5; the second dot lies
    // 3 further on, giving "Dev".
    size_t rest = length - static_cast<size_t>(start - access_id);
    const char* second = static_cast<const char*>(std::memchr(start, '.', rest));
    copy_bounded(proj_id, ENAME_SIZE, start, second != nullptr ? static_cast<size_t>(second - start) : rest);
}

// Only works out the values and changes no host file; the store part carries what is to be
// applied, the other fields what report_segment_attributes prints.
SegmentAttributes segment_attributes(const TQROPTS* retrieval_options_ptr, const PREAMBLE*,
                                     const BRANCH_PREAMBLE* branch_preamble_ptr) {
    SegmentAttributes a;
    entry_file_times(retrieval_options_ptr, branch_preamble_ptr, &a.store);

    char project_id[ENAME_SIZE];
    char person_id[ENAME_SIZE];
    // Group and owner choose their source separately, so the project may come from the bit count
    // author while the person comes from the author.
    bool group_from_bitcount_author = same_value(attr_value(retrieval_options_ptr, "group"), "bit_count_author");
    bool owner_from_bitcount_author = same_value(attr_value(retrieval_options_ptr, "owner"), "bit_count_author");
    get_project(group_from_bitcount_author ? branch_preamble_ptr->bitcount_author : branch_preamble_ptr->author,
                project_id);
    get_person(owner_from_bitcount_author ? branch_preamble_ptr->bitcount_author : branch_preamble_ptr->author,
               person_id);

    if (same_value(retrieval_options_ptr->access, "acl")) {
        a.has_permission_bits = true;
        a.permission_bits = permission_bits(project_id, person_id, branch_preamble_ptr);
        a.store.set_mode = true;
        a.store.mode = static_cast<mode_t>(a.permission_bits);
    }
    if (retrieval_options_ptr->user_translations != nullptr) {
        a.has_owner = true;
        choose_owner(retrieval_options_ptr->user_translations, project_id, person_id, &a);
        // One id found is enough to ask for a change of ownership. The other stays -1, which chown
        // takes as "leave unchanged".
        a.store.set_owner = a.uid != -1 || a.gid != -1;
        a.store.uid = static_cast<uid_t>(a.uid);
        a.store.gid = static_cast<gid_t>(a.gid);
    }
    return a;
}

void report_segment_attributes(const char* new_path, const SegmentAttributes& a, int owner_errno,
                               const TQROPTS* retrieval_options_ptr, const PREAMBLE* preamble_ptr,
                               const BRANCH_PREAMBLE* branch_preamble_ptr) {
    const char* name_type = attr_value(retrieval_options_ptr, "name_type");
    // A listing (tqrargs.map_only) prints the map lines below and changes nothing.
    const bool change = !tqrargs.map_only;
    // The one-line listing leaves these lines out even when -v or -x is given.
    const bool verbose = (tqrargs.verbose || tqrargs.extremely_verbose) && !tqrargs.one_line;

    if (change)
        store_side_file(store_acl, list_value(retrieval_options_ptr, "acl"), new_path, retrieval_options_ptr,
                        preamble_ptr, branch_preamble_ptr, name_type);
    if (a.has_permission_bits && verbose)
        map_printf("%19sPermission bits: %.3o\n", "", a.permission_bits);
    if (change)
        store_side_file(store_addnames, list_value(retrieval_options_ptr, "addname"), new_path,
                        retrieval_options_ptr, preamble_ptr, branch_preamble_ptr, name_type);
    if (!a.has_owner) return;
    if (owner_errno != 0) {
        // The failure came earlier and errno may have changed since, so the saved value is put
        // back before the error is reported.
        errno = owner_errno;
        report_path_error(new_path);
        std::fprintf(stderr, "Error setting owner/group to %s(%d)/%s(%d).\n", a.owner_name, a.uid, a.group_name,
                     a.gid);
    }
    if (verbose) {
        const ProcessIdentity& me = process_identity();
        // An owner or group that no translation supplied is shown as the process's own.
        map_printf("%19sOwner/Group:     %s(%d)/%s(%d)\n", "",
                     a.owner_name[0] != '\0' ? a.owner_name : me.name, a.uid != -1 ? a.uid : me.uid,
                     a.group_name[0] != '\0' ? a.group_name : me.group, a.gid != -1 ? a.gid : me.gid);
    }
}

// Builds the mode from the ACL entries for the person, for the project as "*.project.*" and for
// "*.*.*". Other entries are ignored, and with no ACL the result is 0.
unsigned permission_bits(const char* project_id, const char* person_id, const BRANCH_PREAMBLE* branch_preamble_ptr) {
    char group_name[ENAME_SIZE + 4];
    char owner_prefix[ENAME_SIZE + 1];
    std::snprintf(group_name, sizeof group_name, "*.%s.*", project_id);
    // The closing dot makes the whole person name match: "Smith." does not accept
    // "Smithson.Dev.a".
    std::snprintf(owner_prefix, sizeof owner_prefix, "%s.", person_id);
    size_t owner_prefix_length = std::strlen(owner_prefix);

    unsigned owner = 0, group = 0, world = 0;
    for (uint32_t i = 0; i < branch_preamble_ptr->nacl && branch_preamble_ptr->acl != nullptr; i++) {
        const ACL& entry = branch_preamble_ptr->acl[i];
        // The mode is in the top three bits of the byte: 160 >> 5 is 5, read and write.
        unsigned mode = entry.mode[0] >> 5;
        // A person may have several entries, under different projects or tags, so their modes are
        // combined; for group and world a later entry replaces an earlier one.
        if (std::strncmp(entry.access_name, owner_prefix, owner_prefix_length) == 0)
            owner |= mode;
        else if (std::strcmp(entry.access_name, group_name) == 0)
            group = mode;
        else if (std::strcmp(entry.access_name, "*.*.*") == 0)
            world = mode;
    }
    owner = posix_mode(owner);
    group = posix_mode(group);
    world = posix_mode(world);
    // What the world may do, the group and the owner may do too.
    group |= world;
    // Must follow the group's step, since world rights reach the owner through the group. Owner 6,
    // group 4 and world 1 become 7, 5 and 1, returned as 489, octal 751.
    owner |= group;
    return owner * 64 + group * 8 + world;
}

// Expects uid and gid to be -1 on entry. The whole list is walked: a later exact match replaces an
// earlier one, wherever "(other)" stands.
void choose_owner(const USER_TRANSLATION* xlation_ptr, const char* project_id, const char* person_id,
                  SegmentAttributes* a) {
    const ProcessIdentity& me = process_identity();
    for (const USER_TRANSLATION* x = xlation_ptr; x != nullptr; x = x->next) {
        bool is_other = same_value(x->multics_name, "(other)");
        bool process = same_value(x->unix_name, "(process)");
        if (x->is_group) {
            // "(other)" serves only while no group id is set, so it can't displace a project
            // already matched, yet an exact match further on still overrides it.
            if (!same_value(x->multics_name, project_id) && !(is_other && a->gid == -1)) continue;
            a->gid = process ? me.gid : x->id;
            copy_bounded(a->group_name, SEGMENT_ID_NAME_SIZE, process ? me.group : x->unix_name,
                         strnlen(process ? me.group : x->unix_name, SEGMENT_ID_NAME_SIZE - 1));
        } else {
            if (!same_value(x->multics_name, person_id) && !(is_other && a->uid == -1)) continue;
            a->uid = process ? me.uid : x->id;
            copy_bounded(a->owner_name, SEGMENT_ID_NAME_SIZE, process ? me.name : x->unix_name,
                         strnlen(process ? me.name : x->unix_name, SEGMENT_ID_NAME_SIZE - 1));
        }
    }
}
