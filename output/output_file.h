// A file that is written whole or not at all: it is written under a
// temporary name in the folder of its own name (so that the rename stays on
// one file system), renamed into place once it is complete, and removed when
// it cannot be completed. Nothing at the file's name ever looks complete
// when it is not, and an earlier file of that name stays until the new one
// replaces it. A name that is a symbolic link is written through: the file
// at the end of its chain of links is replaced (or made), the links stay; a
// chain that loops is refused. A name that is a device, a FIFO or a socket
// is written directly: there is nothing to replace.
#pragma once

#include <string>

namespace output {

// Whether outputs at the two paths would replace one and the same file
// (through any names or links); a device or pipe, written as it is, may be
// shared.
bool replace_same_file(const std::string& first, const std::string& second);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file for path; false with the reason.
    bool create(const std::string& given_path, std::string& reason);
    // Writes into an open descriptor (standard output) in place, under a
    // duplicate of its own; name is how messages call it. False with the
    // reason.
    bool open_in_place(int descriptor, const std::string& name, std::string& reason);
    // Its descriptor, open for writing; -1 before create or after the end.
    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }

    // The writer has flushed everything into the descriptor: closes it and
    // renames the file into place; false with the reason (the temporary file
    // is then removed).
    bool commit(std::string& reason);
    // Closes and removes the temporary file, if there is one.
    void discard();

private:
    std::string path_;
    std::string target_path_;     // path_, or the file its symbolic link names
    std::string temporary_path_;  // empty when written directly
    int descriptor_ = -1;
};

}  // namespace output
