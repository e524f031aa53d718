// tqmount: shows the tree a restore of a Multics backup dump would make as
// a read-only file system. The restore runs once, into a private tree in the
// temporary directory, with a catalogue; the mount serves that tree, hides
// the loader's side files, gives each file's Multics attributes as
// extended attributes user.multics.*, and removes the tree when it is
// unmounted (fusermount3 -u, or an interrupt or termination signal).

#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decompress.h"
#include "getopt.h"
#include "mountindex.h"
#include "parsctl.h"
#include "printname.h"
#include "tqrargs.h"
#include "tqtool.h"
#include "version.h"

// The shared modules' hooks: tqmount reads control files only to check
// them, and stores nothing itself.
TQRARGS tqrargs;
[[noreturn]] void tqrexit(int status) { std::exit(status); }
void process_seg(tqbitiobuf*, BRANCH_PREAMBLE*, PREAMBLE*, TQROPTS*, int) {}
void process_ascii_seg(BRANCH_PREAMBLE*, tqbitiobuf*, PREAMBLE*, TQROPTS*) {}

namespace {

constexpr const char* OPTION_LETTERS = "bc:fM:o:Uz:";
constexpr int CANNOT_RUN_RESTORE = 127;  // the restore's child could not start it

struct MountArgs {
    std::vector<std::string> restore_options;  // passed on to the restore
    std::vector<std::string> control_files;
    std::vector<std::string> inputs;
    std::vector<std::string> pairs;  // Multics path, host path, ...
    std::string mountpoint;
    std::string fuse_options;
    bool foreground = false;
    bool utf8_names = false;  // -U
};

// The private tree and the index, for the file system's operations.
std::string the_stage;  // TMP/tqmount.XXXXXX
int the_tree_fd = -1;   // its "tree" directory
MountIndex the_index;

void write_usage(std::FILE* out) {
    std::fputs("Usage: tqmount [-options] dump_file... ['Mpath1' Upath1 ...] mountpoint\n", out);
    std::fputs("\nShows what tqrestore would store as a read-only file system;\n", out);
    std::fputs("unmount with fusermount3 -u mountpoint.\n", out);
    std::fputs("\nOptions are:\n", out);
    std::fputs("-b\t\t= brief; suppress no-match warnings\n", out);
    std::fputs("-c control_file\t= control file; may be specified more than once\n", out);
    std::fputs("-f\t\t= foreground; stay attached to the terminal until unmounted\n", out);
    std::fputs("-M size\t\t= memory a decompressor may take; 128M unless given (e.g. 1G)\n", out);
    std::fputs("-o options\t= mount options passed to FUSE (such as allow_other)\n", out);
    std::fputs("-U\t\t= UTF-8 names; characters from octal 200 up in host names as UTF-8\n", out);
    std::fputs("-z time_zone\t= zone the archive times were written in; such as Europe/Paris\n", out);
    std::fputs("--help\t\t= print this text and exit\n", out);
    std::fputs("--version\t= print the version and exit\n", out);
}

[[noreturn]] void usage() {
    write_usage(stderr);
    std::exit(4);
}

std::string absolute(const std::string& path) {
    if (path == "-" || path.empty() || path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    return std::string(cwd) + "/" + path;
}

MountArgs read_arguments(int argc, char** argv) {
    MountArgs args;
    int c;
    while ((c = tq::getopt(argc, argv, OPTION_LETTERS)) != -1) {
        switch (c) {
        case 'b':
        case 'U':
            args.restore_options.push_back(c == 'b' ? "-b" : "-U");
            if (c == 'U') args.utf8_names = true;
            break;
        case 'c':
            args.control_files.push_back(tq::optarg);
            break;
        case 'f':
            args.foreground = true;
            break;
        case 'M':
        case 'z':
            // Checked here, so that a mistake is told before anything is read.
            if (c == 'M' && !take_memory_limit_option("tqmount", tq::optarg)) usage();
            if (c == 'z' && !take_archive_time_zone("tqmount", tq::optarg)) usage();
            args.restore_options.push_back(c == 'M' ? "-M" : "-z");
            args.restore_options.push_back(tq::optarg);
            break;
        case 'o':
            if (!args.fuse_options.empty()) args.fuse_options += ",";
            args.fuse_options += tq::optarg;
            break;
        case tq::HELP_OPTION:
            write_usage(stdout);
            std::exit(0);
        case tq::VERSION_OPTION:
            std::printf("tqmount %s\n%s\n", TQ_VERSION, decompressors_line().c_str());
            std::exit(0);
        default:
            usage();
        }
    }
    std::vector<std::string> rest(argv + tq::optind, argv + argc);
    if (rest.size() < 2) usage();
    args.mountpoint = rest.back();
    rest.pop_back();
    // A Multics path (">...") begins a pair with the host path after it.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i][0] != '>') {
            if (!args.pairs.empty()) {
                std::fprintf(stderr, "tqmount:  The dump files come before the path pairs.\n\n");
                usage();
            }
            args.inputs.push_back(rest[i]);
            continue;
        }
        if (i + 1 >= rest.size()) {
            std::fprintf(stderr, "tqmount:  Missing argument.\n");
            std::fprintf(stderr, "Multics path \"%s\" requires a matching Unix path.\n\n",
                         printable_name(rest[i].c_str()).c_str());
            usage();
        }
        args.pairs.push_back(rest[i]);
        args.pairs.push_back(rest[++i]);
    }
    if (args.inputs.empty()) usage();
    return args;
}

// Whether a host path leads out of the tree it is taken in.
bool leaves_tree(const char* path) {
    if (path[0] == '/') return true;
    const std::string text = std::string("/") + path + "/";
    return text.find("/../") != std::string::npos;
}

// The restore runs in the private tree: a host path of a control file or a
// pair that is absolute or climbs out of it would store outside, so the
// mount refuses it. The control files are read here as the restore will
// read them (an error in one ends the run with its message).
void check_host_paths(const MountArgs& args) {
    if (args.control_files.empty() && args.pairs.empty()) return;  // the whole dump, at the root
    std::vector<std::string> texts = args.control_files;
    texts.insert(texts.end(), args.pairs.begin(), args.pairs.end());
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    const int n_control = static_cast<int>(args.control_files.size());
    for (TQROPTS* entry = parsctl(n_control, pointers.data(), static_cast<int>(args.pairs.size()),
                                  pointers.data() + n_control, 0);
         entry != nullptr; entry = entry->next) {
        if (entry->new_path[0] != '\0' && leaves_tree(entry->new_path)) {
            std::fprintf(stderr, "tqmount:  The host path %s leads outside the mount; give it relative to the mount.\n",
                         printable_name(entry->new_path).c_str());
            std::exit(4);
        }
    }
}

std::string own_directory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    std::string text(path);
    return text.substr(0, text.rfind('/') + 1);
}

// tqrestore beside this program, else the one on the PATH.
std::string restore_program() {
    const std::string beside = own_directory() + "tqrestore";
    return access(beside.c_str(), X_OK) == 0 ? beside : "tqrestore";
}

// Copies the inputs one after another to fd (the restore's standard input):
// the reels of one dump set, in order.
[[noreturn]] void feed_inputs(const std::vector<std::string>& inputs, int fd) {
    std::vector<char> buffer(1 << 16);
    for (const std::string& input : inputs) {
        const int in = input == "-" ? 0 : open(input.c_str(), O_RDONLY);
        if (in < 0) {
            std::fprintf(stderr, "tqmount:  Cannot open %s: %s.\n", printable_name(input.c_str()).c_str(),
                         std::strerror(errno));
            _exit(4);
        }
        ssize_t n;
        while ((n = read(in, buffer.data(), buffer.size())) > 0)
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = write(fd, buffer.data() + done, n - done);
                if (w <= 0) _exit(0);  // the restore stopped reading
                done += w;
            }
        if (in != 0) close(in);
    }
    _exit(0);
}

// Runs the restore into stage/tree with a catalogue in stage; its messages
// go to this program's standard error. Its exit status.
int run_restore(const MountArgs& args) {
    std::vector<std::string> command = {restore_program(), "-n", "-j", the_stage + "/catalogue"};
    command.insert(command.end(), args.restore_options.begin(), args.restore_options.end());
    for (const std::string& control : args.control_files) {
        command.push_back("-c");
        command.push_back(absolute(control));
    }
    const bool several = args.inputs.size() > 1;
    command.push_back(several ? "-" : absolute(args.inputs[0]));
    command.insert(command.end(), args.pairs.begin(), args.pairs.end());
    if (args.pairs.empty() && args.control_files.empty()) {
        command.push_back(">");
        command.push_back(".");
    }
    int pipe_fds[2] = {-1, -1};
    if (several && pipe(pipe_fds) != 0) {
        std::perror("tqmount: pipe");
        return 4;
    }
    pid_t feeder = -1;
    if (several) {
        feeder = fork();
        if (feeder == 0) {
            close(pipe_fds[0]);
            feed_inputs(args.inputs, pipe_fds[1]);
        }
    }
    const pid_t restore = fork();
    if (restore == 0) {
        if (several) {
            dup2(pipe_fds[0], 0);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
        }
        if (chdir((the_stage + "/tree").c_str()) != 0) _exit(4);
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "tqmount:  Cannot run %s: %s.\n", argv[0], std::strerror(errno));
        _exit(CANNOT_RUN_RESTORE);
    }
    if (several) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    int status = 0;
    if (restore < 0 || waitpid(restore, &status, 0) < 0) return 4;
    if (feeder > 0) waitpid(feeder, nullptr, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

// What cannot be removed is left; the walk goes on.
int remove_one(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

int open_up(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_D && (st->st_mode & 0700) != 0700) chmod(path, (st->st_mode & 07777) | 0700);
    return 0;
}

void remove_stage() {
    if (the_stage.empty()) return;
    nftw(the_stage.c_str(), open_up, 32, FTW_PHYS);
    nftw(the_stage.c_str(), remove_one, 32, FTW_PHYS | FTW_DEPTH);
}

// Names the loader gives its own files in the tree (tqrestore.h names them
// for the loader, whose declarations are not this program's); a segment
// never gets one.
bool is_side_file(const char* name) {
    for (const char* side : {"tqrestore.map", "tqrestore.acl", "tqrestore.addname", "tqrestore.links"})
        if (std::strcmp(name, side) == 0) return true;
    return false;
}

// The path below the tree's root for a path of the mount ("/a/b" -> "a/b",
// "/" -> "."); false when it names a side file.
bool tree_path(const char* path, std::string* rel) {
    while (*path == '/') ++path;
    *rel = *path == '\0' ? "." : path;
    const char* last = std::strrchr(path, '/');
    return !is_side_file(last != nullptr ? last + 1 : path);
}

int fs_getattr(const char* path, struct stat* st, struct fuse_file_info*) {
    std::string rel;
    if (!tree_path(path, &rel)) return -ENOENT;
    return fstatat(the_tree_fd, rel.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

int fs_readlink(const char* path, char* buffer, size_t size) {
    std::string rel;
    if (!tree_path(path, &rel)) return -ENOENT;
    const ssize_t n = readlinkat(the_tree_fd, rel.c_str(), buffer, size - 1);
    if (n < 0) return -errno;
    buffer[n] = '\0';
    return 0;
}

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
               enum fuse_readdir_flags) {
    std::string rel;
    if (!tree_path(path, &rel)) return -ENOENT;
    const int fd = openat(the_tree_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return -ENOMEM;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (is_side_file(entry->d_name)) continue;
        if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    closedir(dir);
    return 0;
}

int fs_open(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0) return -EROFS;
    std::string rel;
    if (!tree_path(path, &rel)) return -ENOENT;
    // Reading through the mount leaves the tree's access times as the restore set them.
    int fd = openat(the_tree_fd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = openat(the_tree_fd, rel.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    fi->keep_cache = 1;
    return 0;
}

int fs_read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(static_cast<int>(fi->fh), buffer + done, size - done, offset + done);
        if (n < 0) return -errno;
        if (n == 0) break;
        done += n;
    }
    return static_cast<int>(done);
}

int fs_release(const char*, struct fuse_file_info* fi) {
    close(static_cast<int>(fi->fh));
    return 0;
}

const std::string* attributes_of(const char* path) {
    std::string rel;
    tree_path(path, &rel);
    auto it = the_index.attributes.find(rel);
    return it == the_index.attributes.end() ? nullptr : &it->second;
}

int give(const std::string& value, char* buffer, size_t size) {
    if (size == 0) return static_cast<int>(value.size());
    if (value.size() > size) return -ERANGE;
    std::memcpy(buffer, value.data(), value.size());
    return static_cast<int>(value.size());
}

int fs_getxattr(const char* path, const char* name, char* buffer, size_t size) {
    const std::string* packed = attributes_of(path);
    std::string value;
    if (packed == nullptr || !attribute_value(*packed, name, &value)) return -ENODATA;
    return give(value, buffer, size);
}

int fs_listxattr(const char* path, char* buffer, size_t size) {
    const std::string* packed = attributes_of(path);
    return give(packed != nullptr ? attribute_names(*packed) : std::string(), buffer, size);
}

int read_only() { return -EROFS; }
int fs_mknod(const char*, mode_t, dev_t) { return read_only(); }
int fs_mkdir(const char*, mode_t) { return read_only(); }
int fs_unlink(const char*) { return read_only(); }
int fs_symlink(const char*, const char*) { return read_only(); }
int fs_rename(const char*, const char*, unsigned) { return read_only(); }
int fs_chmod(const char*, mode_t, struct fuse_file_info*) { return read_only(); }
int fs_chown(const char*, uid_t, gid_t, struct fuse_file_info*) { return read_only(); }
int fs_truncate(const char*, off_t, struct fuse_file_info*) { return read_only(); }
int fs_write(const char*, const char*, size_t, off_t, struct fuse_file_info*) { return read_only(); }
int fs_setxattr(const char*, const char*, const char*, size_t, int) { return read_only(); }
int fs_removexattr(const char*, const char*) { return read_only(); }
int fs_create(const char*, mode_t, struct fuse_file_info*) { return read_only(); }
int fs_utimens(const char*, const struct timespec*, struct fuse_file_info*) { return read_only(); }

void* fs_init(struct fuse_conn_info*, struct fuse_config* config) {
    // The tree never changes while it is mounted: what the kernel caches stays true.
    config->use_ino = 1;
    config->entry_timeout = 3600;
    config->attr_timeout = 3600;
    config->negative_timeout = 3600;
    return nullptr;
}

fuse_operations operations() {
    fuse_operations ops{};
    ops.init = fs_init;
    ops.getattr = fs_getattr;
    ops.readlink = fs_readlink;
    ops.readdir = fs_readdir;
    ops.open = fs_open;
    ops.read = fs_read;
    ops.release = fs_release;
    ops.getxattr = fs_getxattr;
    ops.listxattr = fs_listxattr;
    ops.mknod = fs_mknod;
    ops.mkdir = fs_mkdir;
    ops.unlink = fs_unlink;
    ops.rmdir = fs_unlink;
    ops.symlink = fs_symlink;
    ops.link = fs_symlink;
    ops.rename = fs_rename;
    ops.chmod = fs_chmod;
    ops.chown = fs_chown;
    ops.truncate = fs_truncate;
    ops.write = fs_write;
    ops.setxattr = fs_setxattr;
    ops.removexattr = fs_removexattr;
    ops.create = fs_create;
    ops.utimens = fs_utimens;
    return ops;
}

// The links of the restored directories, made in the private tree.
void make_links() {
    for (const MountLink& link : the_index.links) symlinkat(link.target.c_str(), the_tree_fd, link.host_path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const MountArgs args = read_arguments(argc, argv);
    check_host_paths(args);
    // Told before the dump is read, not after.
    for (const std::string& input : args.inputs) {
        const int fd = input == "-" ? 0 : open(input.c_str(), O_RDONLY);
        if (fd < 0) {
            std::fprintf(stderr, "tqmount:  Cannot open %s: %s.\n", printable_name(input.c_str()).c_str(),
                         std::strerror(errno));
            return 4;
        }
        if (fd != 0) close(fd);
    }
    struct stat mountpoint_st;
    if (stat(args.mountpoint.c_str(), &mountpoint_st) != 0 || !S_ISDIR(mountpoint_st.st_mode)) {
        std::fprintf(stderr, "tqmount:  The mount point %s is not a directory.\n",
                     printable_name(args.mountpoint.c_str()).c_str());
        return 4;
    }

    const char* tmp = std::getenv("TMP");
    std::string stage_template = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tqmount.XXXXXX";
    if (mkdtemp(stage_template.data()) == nullptr) {
        std::fprintf(stderr, "tqmount:  Cannot make a directory from %s: %s.\n", stage_template.c_str(),
                     std::strerror(errno));
        return 4;
    }
    the_stage = stage_template;
    if (mkdir((the_stage + "/tree").c_str(), 0700) != 0) {
        std::perror(the_stage.c_str());
        remove_stage();
        return 4;
    }
    const int restore_status = run_restore(args);
    if (restore_status == CANNOT_RUN_RESTORE) {
        remove_stage();
        return 4;
    }
    the_index = read_mount_index(the_stage + "/catalogue", args.utf8_names);
    the_tree_fd = open((the_stage + "/tree").c_str(), O_RDONLY | O_DIRECTORY);
    if (the_tree_fd < 0) {
        std::perror(the_stage.c_str());
        remove_stage();
        return 4;
    }
    make_links();
    // The tree's root is shown with the modes of a directory a restore makes.
    fchmod(the_tree_fd, 0755);

    std::string program = "tqmount";
    // max_idle_threads: the default of libfuse 3.14 draws a warning.
    std::string options = "ro,default_permissions,fsname=tqmount,subtype=tqmount,max_idle_threads=16";
    if (!args.fuse_options.empty()) options += "," + args.fuse_options;
    std::string option_flag = "-o";
    std::string foreground_flag = "-f";
    std::string mountpoint = args.mountpoint;
    std::vector<char*> fuse_argv = {program.data(), option_flag.data(), options.data()};
    if (args.foreground) fuse_argv.push_back(foreground_flag.data());
    fuse_argv.push_back(mountpoint.data());
    fuse_argv.push_back(nullptr);
    const fuse_operations ops = operations();
    const int fuse_status = fuse_main(static_cast<int>(fuse_argv.size()) - 1, fuse_argv.data(), &ops, nullptr);
    close(the_tree_fd);
    remove_stage();
    // 1 to 6: the mount was not made; 7 and above: its loop ended on a signal
    // (or an error of the session), and the file system is unmounted all the same.
    constexpr int FUSE_LOOP_ENDED = 7;
    if (fuse_status != 0 && fuse_status < FUSE_LOOP_ENDED) return 4;
    return restore_status;
}
