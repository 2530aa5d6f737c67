// Every file destripe writes goes through here. Before anything is read or
// written, each one is checked against every input and every other file of
// the run (the same file under another name: a link, a relative path);
// an existing one follows ffmpeg's convention (refused unless -y, asked
// about at a terminal, never replaced with -n); and it is written under a
// temporary name beside its final one, renamed over it only once complete,
// so that a failed run never leaves half a file under the final name, nor
// harms the file it was to replace.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace destripe {

// A file as the checks see it: its device and inode when it exists, its
// normalised absolute path always (links resolved as far as they lead).
struct FileKey {
    bool exists = false;
    bool regular = false;  // a regular file (not a device, pipe or folder)
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;  // empty for a descriptor
};
FileKey key_of_path(const std::string& name);
// What an open descriptor is (standard input or output).
FileKey key_of_descriptor(int fd);
bool same_file(const FileKey& a, const FileKey& b);

// A file of the run, with its name for messages and what it is ("input",
// "output", "report", "plot", ...).
struct RunFile {
    std::string role;
    std::string name;
    FileKey key;
};
RunFile run_file(const std::string& role, const std::string& name);

// No written file is an input, nor another written file. The error names
// both.
bool check_distinct(const std::vector<RunFile>& inputs, const std::vector<RunFile>& written, std::string& error);

// What to do with an output file that already exists (ffmpeg's -y and -n).
enum class Overwrite { Ask, Always, Never };

// Whether `name` may be written: true when it does not exist, is not a
// regular file (a device, a pipe), or may be replaced (-y, or the user
// said yes at a terminal, where `can_ask`). Otherwise false, with a
// one-line error naming the file.
bool may_write(const std::string& name, Overwrite policy, bool can_ask, std::string& error);

// Standard input and error both on a terminal: a question can be asked.
bool can_ask_at_terminal();

// An output file under construction: a hidden temporary file beside the
// final name (".NAME.destripe-XXXXXX.EXT", the final extension kept), or
// the file itself when it is a device or a pipe (/dev/null, a FIFO). The
// temporary file is removed unless commit() renames it over the final
// name; a third stop signal removes it too.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file (or opens the device); a message naming
    // `name` on failure (a missing folder, no permission).
    bool create(const std::string& name, std::string& error);

    int fd() const { return fd_; }
    // Where the bytes go: the temporary file, or the device.
    const std::string& writing_path() const { return writing_; }
    const std::string& name() const { return name_; }
    bool in_place() const { return in_place_; }
    // For writers that open writing_path() themselves.
    void close_descriptor();

    // Closes the file (a failed close is a failed write) and gives it its
    // final name, with the mode of the file it replaces (or the usual one
    // for a new file).
    bool commit(std::string& error);
    // Closes and removes the temporary file.
    void discard();

  private:
    std::string name_, target_, writing_;  // as given; where it lands (links followed); where it is written
    int fd_ = -1;
    bool in_place_ = false, open_ = false;
    mode_t mode_ = 0666;
};

}  // namespace destripe
