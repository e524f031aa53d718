// Side files: the ACLs, additional names and links of Multics entries, one
// shell-quoted line per host file or link, appended to "tqrestore.acl",
// "tqrestore.addname" and "tqrestore.links".
//
// Each line is composed in memory and appended with a single write, so that a
// global and a local file that are one and the same file (entries directly in
// the current directory) never interleave their lines.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aclmodes.h"
#include "cvpath.h"
#include "mapprint.h"
#include "parsctl.h"
#include "printname.h"
#include "runstatus.h"
#include "tqrestore.h"
#include "utf8names.h"

namespace {

// A line of a side file being composed.
class SideFileLine {
public:
    SideFileLine() { stream_ = open_memstream(&buffer_, &size_); }
    ~SideFileLine() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(buffer_);
    }
    SideFileLine(const SideFileLine&) = delete;
    SideFileLine& operator=(const SideFileLine&) = delete;

    std::FILE* stream() const { return stream_; }
    // A line that cannot be written whole leaves the run incomplete; the
    // first failure of each file is reported.
    void append_to(int fd, const char* path) {
        if (stream_ == nullptr) return;
        std::fputc('\n', stream_);
        std::fclose(stream_);
        stream_ = nullptr;
        const char* p = buffer_;
        size_t left = size_;
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n <= 0) {
                report_record_failure(path, n == 0 ? EIO : errno);
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

private:
    std::FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

// The two streams of one kind of side file: the global one stays open for the
// run, the local one is replaced for each entry.
struct SideFileStreams {
    const char* fixed_name;
    int global_fd = -1;
    int local_fd = -1;
    std::string local_path;   // of local_fd
    const char* path(int global_file) const { return global_file ? fixed_name : local_path.c_str(); }
};

SideFileStreams acl_files{ACL_FILE_NAME, -1, -1, {}};
SideFileStreams addname_files{ADDNAME_FILE_NAME, -1, -1, {}};

int open_for_entry(SideFileStreams& files, const char* dname, const TQROPTS* retrieval_options_ptr,
                   const char* name_type, int global_file) {
    if (global_file) {
        if (files.global_fd < 0) files.global_fd = open_side_file(files.fixed_name);
        return files.global_fd;
    }
    char local_path[HOST_PATH_SIZE];
    if (make_new_path_fixed_name(dname, files.fixed_name, retrieval_options_ptr, name_type, local_path) != 0)
        return -1;
    if (files.local_fd >= 0) close(files.local_fd);
    files.local_fd = open_side_file(local_path);
    files.local_path = local_path;
    return files.local_fd;
}

// A name from the input, spelt as the host names are (-U).
void write_quoted_name(std::FILE* line, const char* name) { write_quoted_string(line, host_spelling(name).c_str()); }

// The full Multics path in the global file and with reload "flat"; the entry
// name alone in a local file of a hierarchical reload.
void write_multics_name(std::FILE* line, const char* dname, const char* ename,
                        const TQROPTS* retrieval_options_ptr, int global_file) {
    if (!global_file && !same_value(retrieval_options_ptr->reload, "flat")) {
        write_quoted_name(line, ename);
        return;
    }
    // The root is ">" itself: its entries are ">x", not ">>x".
    std::string full_path = dname;
    if (full_path != ">") full_path += ">";
    full_path += ename;
    write_quoted_name(line, full_path.c_str());
}

void write_host_name(std::FILE* line, const char* host_path, int global_file) {
    if (global_file) {
        write_quoted_string(line, host_path);
        return;
    }
    char entryname[HOST_PATH_SIZE];
    get_entryname(host_path, entryname);
    write_quoted_string(line, entryname);
}

void write_name_fields(std::FILE* line, const char* dname, const char* ename, const char* host_path,
                       const TQROPTS* retrieval_options_ptr, int global_file) {
    write_multics_name(line, dname, ename, retrieval_options_ptr, global_file);
    std::fputc(' ', line);
    write_host_name(line, host_path, global_file);
}

void write_addnames(std::FILE* line, const char* addnames, uint32_t naddnames) {
    for (uint32_t i = 0; i < naddnames && addnames != nullptr; i++) {
        std::fputc(' ', line);
        write_quoted_name(line, addname_at(addnames, i));
    }
}

}  // namespace

int write_quoted_string(std::FILE* file, const char* string) {
    std::fputc('\'', file);
    for (const char* p = string; *p != '\0'; p++) {
        if (*p == '\'')
            std::fputs("'\"'\"'", file);
        else
            std::fputc(*p, file);
    }
    return std::fputc('\'', file);
}

void store_acl(const char* new_path, const TQROPTS* retrieval_options_ptr, const PREAMBLE* preamble_ptr,
               const BRANCH_PREAMBLE* branch_preamble_ptr, const char* name_type, int global_file) {
    int fd = open_for_entry(acl_files, preamble_ptr->dname, retrieval_options_ptr, name_type, global_file);
    if (fd < 0) {
        note_incomplete();
        return;
    }
    SideFileLine line;
    if (line.stream() == nullptr) return;
    write_name_fields(line.stream(), preamble_ptr->dname, preamble_ptr->ename, new_path, retrieval_options_ptr,
                      global_file);
    for (uint32_t i = 0; i < branch_preamble_ptr->nacl && branch_preamble_ptr->acl != nullptr; i++) {
        const ACL& entry = branch_preamble_ptr->acl[i];
        std::fprintf(line.stream(), " %s ", SHORT_SEG_ACCESS_MODES[entry.mode[0] >> 5]);
        write_quoted_name(line.stream(), entry.access_name);
    }
    line.append_to(fd, acl_files.path(global_file));
}

void store_addnames(const char* new_path, const TQROPTS* retrieval_options_ptr,
                    const PREAMBLE* preamble_ptr, const BRANCH_PREAMBLE* branch_preamble_ptr,
                    const char* name_type, int global_file) {
    if (branch_preamble_ptr->naddnames == 0) return;
    int fd = open_for_entry(addname_files, preamble_ptr->dname, retrieval_options_ptr, name_type, global_file);
    if (fd < 0) {
        note_incomplete();
        return;
    }
    SideFileLine line;
    if (line.stream() == nullptr) return;
    write_name_fields(line.stream(), preamble_ptr->dname, preamble_ptr->ename, new_path, retrieval_options_ptr,
                      global_file);
    write_addnames(line.stream(), branch_preamble_ptr->addnames, branch_preamble_ptr->naddnames);
    line.append_to(fd, addname_files.path(global_file));
}

void file_links(const PREAMBLE* preamble_ptr, DIRLIST_PREAMBLE* dirlist_preamble_ptr,
                const TQROPTS* retrieval_options_ptr, int global_file) {
    if (dirlist_preamble_ptr->nlinks == 0 || dirlist_preamble_ptr->links == nullptr) {
        free_dirlist_preamble(dirlist_preamble_ptr);
        return;
    }
    display_dirlist_preamble(preamble_ptr, dirlist_preamble_ptr);
    if (tqrargs.map_only) {
        free_dirlist_preamble(dirlist_preamble_ptr);
        return;
    }
    const char* name_type = attr_value(retrieval_options_ptr, "name_type");

    int fd = -1;
    char links_path[HOST_PATH_SIZE];
    std::snprintf(links_path, sizeof links_path, "%s", LINKS_FILE_NAME);
    if (global_file || make_new_path_fixed_name(preamble_ptr->dname, LINKS_FILE_NAME, retrieval_options_ptr,
                                                name_type, links_path) == 0)
        fd = open_side_file(links_path);
    if (fd < 0) note_incomplete();

    TQROPTS scratch;
    const TQROPTS* path_opts = path_options(retrieval_options_ptr, &scratch);
    for (uint32_t i = 0; fd >= 0 && i < dirlist_preamble_ptr->nlinks; i++) {
        const LINK& link = dirlist_preamble_ptr->links[i];
        char host_path[HOST_PATH_SIZE];
        // A link whose host name cannot be made has no line.
        if (make_new_path(preamble_ptr->dname, link.ename, path_opts, "", name_type, host_path) != 0) continue;
        SideFileLine line;
        if (line.stream() == nullptr) continue;
        write_name_fields(line.stream(), preamble_ptr->dname, link.ename, host_path, retrieval_options_ptr,
                          global_file);
        std::fputc(' ', line.stream());
        write_quoted_name(line.stream(), link.target);
        write_addnames(line.stream(), link.addnames, link.naddnames);
        line.append_to(fd, links_path);
    }
    if (fd >= 0) close(fd);
    free_dirlist_preamble(dirlist_preamble_ptr);
}
