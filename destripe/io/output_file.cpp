/*
 * Identifies files by device and inode, or by a resolved absolute path when one does not exist, so
 * check_distinct() can refuse a run that writes over its input or puts two outputs in one file.
 * may_write() applies the overwrite policy. OutputFile writes into a hidden temporary file beside
 * the final target of any symbolic link and renames it there in commit(). The order is create(),
 * then writes to fd() or writing_path(), then commit() or discard(); the destructor discards
 * whatever was not committed.
 */
#include "destripe/io/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "destripe/pipeline/interrupt.h"
#include "filter/filter_settings.h"

namespace destripe {

namespace {

// "a" gives ".", "/a" gives "/", and "x/y/a" gives "x/y".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    // Empty on any failure, a missing file included; callers test for empty.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The absolute path with every link resolved that exists: the file's own
// when it exists, else its folder's and its name.
std::string normalised(const std::string& name) {
    if (std::string real = real_path(name); !real.empty()) return real;
    const std::string base = base_of(name);
    // "." and ".." are left out because appending them would not give a normalised path. A root
    // folder gives "/name", not "//name".
    if (std::string folder = real_path(folder_of(name)); !folder.empty() && base != "." && base != "..")
        return (folder == "/" ? "" : folder) + "/" + base;
    std::error_code ec;
    // Links are not resolved here. The error code is ignored, so a failure yields an empty path,
    // which same_file() never matches.
    return std::filesystem::absolute(name, ec).lexically_normal().string();
}

// Where writing `name` lands: symbolic links followed, even to a file that
// does not exist yet.
std::string link_target(const std::string& name) {
    std::string target = name;
    // The hop limit ends a cycle of links.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char link[PATH_MAX];
        // readlink does not terminate the text, so only n is used as its length.
        const ssize_t n = ::readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        const std::string to(link, size_t(n));
        // A relative link is resolved from the link's own folder: "out/a.y4m" pointing to
        // "../b.y4m" becomes "out/../b.y4m".
        target = to[0] == '/' ? to : folder_of(target) + "/" + to;
    }
    return target;
}

std::string shown_name(const std::string& name) { return bcf::printable(name); }

}  // namespace

FileKey key_of_path(const std::string& name) {
    FileKey key;
    struct stat st {};
    // stat follows links, so a link and its target share device and inode. The path is filled in
    // whether or not stat succeeded.
    if (::stat(name.c_str(), &st) == 0) {
        key.exists = true;
        key.regular = S_ISREG(st.st_mode);
        key.folder = S_ISDIR(st.st_mode);
        key.device = st.st_dev;
        key.inode = st.st_ino;
    }
    key.path = normalised(name);
    return key;
}

FileKey key_of_descriptor(int fd) {
    FileKey key;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        key.exists = true;
        key.regular = S_ISREG(st.st_mode);
        key.folder = S_ISDIR(st.st_mode);
        key.device = st.st_dev;
        key.inode = st.st_ino;
    }
    // The path stays empty, so a descriptor fstat cannot read never matches anything.
    return key;
}

bool same_file(const FileKey& a, const FileKey& b) {
    // Two names that do not exist yet are compared by path. "new.png" and "./new.png" both resolve
    // to the same folder plus "new.png", so they match.
    if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
    return !a.path.empty() && a.path == b.path;
}

RunFile run_file(const std::string& role, const std::string& name) {
    // For "-", an input is descriptor 0 and every other role is descriptor 1.
    if (name == "-") return {role, name, key_of_descriptor(role == "input" ? 0 : 1)};
    return {role, name, key_of_path(name)};
}

bool check_distinct(const std::vector<RunFile>& inputs, const std::vector<RunFile>& written, std::string& error) {
    // Devices and pipes (/dev/null, a terminal) may be named twice: writing
    // there replaces nothing.
    const auto replaceable = [](const FileKey& k) { return !k.exists || k.regular || k.folder; };
    const auto shown = [](const RunFile& f) { return f.name == "-" ? std::string("standard ") + (f.role == "input" ? "input" : "output") : shown_name(f.name); };
    // Each written file is checked against every input, then only against the files written before
    // it, so each pair is checked once and the error names the first clash.
    for (size_t i = 0; i < written.size(); ++i) {
        const RunFile& w = written[i];
        if (!replaceable(w.key)) continue;
        for (const RunFile& in : inputs) {
            if (!same_file(w.key, in.key)) continue;
            error = "the " + w.role + " file " + shown(w) + " is the input file" +
                    (w.name == in.name ? std::string() : " (" + shown(in) + ")");
            return false;
        }
        for (size_t j = 0; j < i; ++j) {
            if (!same_file(w.key, written[j].key)) continue;
            error = "the " + written[j].role + " file " + shown(written[j]) + " and the " + w.role + " file " +
                    shown(w) + " are the same file";
            return false;
        }
    }
    return true;
}

bool can_ask_at_terminal() { return ::isatty(0) && ::isatty(2); }

bool may_write(const std::string& name, Overwrite policy, bool can_ask, std::string& error) {
    const FileKey key = key_of_path(name);
    // A folder is refused whatever the policy.
    if (key.folder) {
        error = shown_name(name) + " is a folder: give a file name (a folder takes several inputs, or one with its own name)";
        return false;
    }
    if (!key.exists || !key.regular || policy == Overwrite::Always) return true;
    if (policy == Overwrite::Never) {
        error = shown_name(name) + " already exists and -n never overwrites it";
        return false;
    }
    if (!can_ask) {
        error = shown_name(name) + " already exists; -y overwrites it";
        return false;
    }
    std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", shown_name(name).c_str());
    std::fflush(stderr);
    std::string answer;
    // Reads standard input one byte at a time and without stdio buffering, so nothing after the
    // newline is taken. The answer stops at a newline, end of input, an error or 64 bytes.
    for (char c; answer.size() < 64;) {
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR && stop_signal() == 0) continue;
        if (n <= 0 || c == '\n') break;
        answer += c;
    }
    // Only these exact answers agree; an empty answer, "n" or "y " keeps the file.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes") return true;
    error = shown_name(name) + " already exists; not overwritten";
    return false;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& name, std::string& error) {
    name_ = name;
    // The link's target is where the bytes end up, so the link itself stays a link, and the
    // temporary file is made in the target's folder.
    target_ = link_target(name);
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    // A device or pipe is opened without creating or truncating it.
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A device or a pipe: written as it is (renaming would replace it).
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error = "cannot open " + shown_name(name) + ": " + std::strerror(errno);
            return false;
        }
        writing_ = target_;
        in_place_ = open_ = true;
        return true;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        error = shown_name(name) + " is a folder: give a file name";
        return false;
    }
    // umask can only be read by setting it, so it is set and then restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // An existing file keeps its permission bits, including setuid and sticky. A new file gets
    // 0666 less the umask, so 0644 under 022. The bits are applied with chmod in commit().
    mode_ = exists ? (st.st_mode & 07777) : (0666 & ~mask);
    // Hidden, unique, in the same folder (so that the rename stays on one
    // file system), with the final extension (so that whoever looks at
    // the name sees the same kind of file).
    std::string base = base_of(target_);
    const size_t dot = base.find_last_of('.');
    // A name that starts with its only dot, such as ".hidden", has no extension.
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    // With the base cut to 120 bytes and the extension to 32, the name is at most 1 + 120 + 16 +
    // 32 = 169 bytes, within the usual 255-byte limit for a file name.
    base = base.substr(0, std::min<size_t>(dot == std::string::npos ? base.size() : dot, 120));
    // Example: "out/clip.mkv" becomes "out/.clip.destripe-XXXXXX.mkv".
    std::string pattern = folder_of(target_) + "/." + base + ".destripe-XXXXXX" + extension.substr(0, 32);
    // The suffix length tells mkostemps how many bytes follow the six X's; it must equal the
    // extension's length after the same 32-byte cut.
    const int suffix = int(std::min<size_t>(extension.size(), 32));
    fd_ = ::mkostemps(pattern.data(), suffix, O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot create " + shown_name(name) + ": " + std::strerror(errno);
        return false;
    }
    writing_ = pattern;
    open_ = true;
    // Registered so that a stop removes the unfinished file; commit() and discard() take it off
    // the list again.
    remove_on_quit(writing_.c_str());
    return true;
}

void OutputFile::close_descriptor() {
    // For writers that reopen writing_path(): commit() then finds fd_ at -1 and skips the close.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool OutputFile::commit(std::string& error) {
    if (!open_) return true;
    const int fd = fd_;
    // fd_ is cleared first so that discard() on the failure path does not close the descriptor a
    // second time.
    fd_ = -1;
    // A close can report a write error that was delayed, so its failure is a failed write.
    if (fd >= 0 && ::close(fd) != 0) {
        error = "writing " + shown_name(name_) + " failed: " + std::strerror(errno);
        discard();
        return false;
    }
    if (in_place_) {
        open_ = false;
        return true;
    }
    // chmod comes before rename so the file appears under its final name with its final mode.
    // rename then replaces the old file in one step, because both names are in the same folder.
    if (::chmod(writing_.c_str(), mode_) != 0 || ::rename(writing_.c_str(), target_.c_str()) != 0) {
        error = "cannot give " + shown_name(name_) + " its name: " + std::strerror(errno);
        discard();
        return false;
    }
    // After the rename the temporary name no longer exists, so a later stop must not remove
    // anything by that name.
    keep_on_quit(writing_.c_str());
    open_ = false;
    return true;
}

void OutputFile::discard() {
    close_descriptor();
    // After commit() open_ is false, so the destructor's discard() only closes.
    if (!open_) return;
    open_ = false;
    // A device or pipe written in place is never unlinked.
    if (in_place_) return;
    ::unlink(writing_.c_str());
    keep_on_quit(writing_.c_str());
}

}  // namespace destripe
