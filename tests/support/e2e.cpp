#include "e2e.h"

#include <sys/stat.h>

#include <filesystem>

namespace fixture {

RunResult run_restore(const std::string& program, const std::vector<std::string>& args, RunOptions options) {
    options.env.emplace("TZ", "UTC");
    return run_program(program, args, options);
}

RunOptions in_dir(const std::string& cwd, const std::map<std::string, std::string>& env) {
    RunOptions options;
    options.cwd = cwd;
    options.env = env;
    return options;
}

RunOptions piped(const std::string& data) {
    RunOptions options;
    options.stdin_data = data;
    return options;
}

void write_file_in_tree(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_file(path, bytes);
}

void write_dump(const std::string& path, const std::vector<BitWriter>& records) {
    const std::vector<uint8_t> bytes = dump_bytes(records);
    write_file_in_tree(path, std::string(bytes.begin(), bytes.end()));
}

const std::string tqrestore_usage =
    "Usage: tqrestore [-options] dump_file ['Mpath1' Upath1] ['Mpath2' Upath2 ...]\n"
    "\nOptions are:\n"
    "-b\t\t= brief; suppress no-match warnings\n"
    "-c control_file\t= control file; may be specified more than once\n"
    "-g map_file\t= global map file; direct map to a file\n"
    "-l\t\t= local map files; direct map to files in target directories\n"
    "-n\t\t= no map\n"
    "-v\t\t= verbose; produce long map\n"
    "-x\t\t= extremely verbose; produce full map\n";

FileInfo file_info(const std::string& path) {
    FileInfo info;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.mode = st.st_mode & 07777;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.atime = st.st_atime;
    info.mtime = st.st_mtime;
    info.ino = st.st_ino;
    info.dev = st.st_dev;
    return info;
}

std::vector<std::pair<std::string, std::string>> tree_contents(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& rel : list_tree(dir)) {
        std::string bytes;
        if (rel.back() != '/' && std::filesystem::is_regular_file(dir + "/" + rel)) bytes = read_file(dir + "/" + rel);
        out.emplace_back(rel, bytes);
    }
    return out;
}

BitWriter chars9(const std::vector<unsigned>& values) {
    BitWriter w;
    for (unsigned v : values) w.char9(v);
    return w;
}

}  // namespace fixture
