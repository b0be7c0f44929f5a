#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace output {

namespace {

// The folder part of path, with its slash ("" for a bare name), and the name.
std::pair<std::string, std::string> split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The most links one name is followed through, as the kernel follows them
// in one lookup (Linux's limit; past it, open fails with ELOOP).
constexpr int kMostLinks = 40;

// The file an output at given_path replaces. A symbolic link is written
// through, as an open would: the file at the end of its chain of links is
// the one replaced (or made, when it is not there yet), and the links stay.
// False for a chain that never ends (a loop).
bool replaced_path(const std::string& given_path, std::string& path) {
    path = given_path;
    for (int links = 0;; ++links) {
        struct stat link;
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
        if (links == kMostLinks) return false;
        std::vector<char> named(size_t(link.st_size) + 1);
        const ssize_t length = readlink(path.c_str(), named.data(), named.size());
        if (length <= 0 || size_t(length) >= named.size()) return true;
        // A relative name is taken from the link's own folder.
        const std::string target(named.data(), size_t(length));
        path = target[0] == '/' ? target : split_path(path).first + target;
    }
}

}  // namespace

bool replace_same_file(const std::string& first, const std::string& second) {
    std::string a, b;
    if (!replaced_path(first, a) || !replaced_path(second, b)) return false;
    struct stat a_status, b_status;
    const bool a_exists = stat(a.c_str(), &a_status) == 0, b_exists = stat(b.c_str(), &b_status) == 0;
    if (a_exists && b_exists)
        return S_ISREG(a_status.st_mode) && a_status.st_dev == b_status.st_dev && a_status.st_ino == b_status.st_ino;
    if (a_exists || b_exists) return false;
    // Neither there yet: the same name in the same folder.
    const auto [a_folder, a_name] = split_path(a);
    const auto [b_folder, b_name] = split_path(b);
    struct stat a_in, b_in;
    return a_name == b_name && stat(a_folder.empty() ? "." : a_folder.c_str(), &a_in) == 0 &&
           stat(b_folder.empty() ? "." : b_folder.c_str(), &b_in) == 0 && a_in.st_dev == b_in.st_dev &&
           a_in.st_ino == b_in.st_ino;
}

bool OutputFile::create(const std::string& given_path, std::string& reason) {
    discard();
    // A device, a FIFO or a socket (/dev/null, /dev/stdout, a named pipe) is
    // written as it is: renaming a file over it would replace it.
    struct stat existing;
    if (stat(given_path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) {
            reason = std::strerror(EISDIR);
            return false;
        }
        const int descriptor = ::open(given_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (descriptor < 0) {
            reason = std::strerror(errno);
            return false;
        }
        path_ = target_path_ = given_path;
        descriptor_ = descriptor;
        return true;
    }
    std::string path;
    if (!replaced_path(given_path, path)) {
        reason = std::strerror(ELOOP);
        return false;
    }
    // ".NAME.XXXXXX" beside NAME: hidden, and never a name a user gave; NAME
    // shortened where the whole would be longer than a name may be.
    const auto [folder, name] = split_path(path);
    const size_t most = size_t(NAME_MAX) - std::strlen("..XXXXXX");
    std::string pattern = folder + "." + name.substr(0, most) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int descriptor = mkostemp(buffer.data(), O_CLOEXEC);
    if (descriptor < 0) {
        reason = std::strerror(errno);
        return false;
    }
    // mkostemp makes the file private (0600); the finished file gets the
    // permissions any new file gets here.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    path_ = given_path;
    target_path_ = path;
    temporary_path_ = buffer.data();
    descriptor_ = descriptor;
    return true;
}

bool OutputFile::open_in_place(int descriptor, const std::string& name, std::string& reason) {
    discard();
    const int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        reason = std::strerror(errno);
        return false;
    }
    path_ = target_path_ = name;
    descriptor_ = own;
    return true;
}

bool OutputFile::commit(std::string& reason) {
    if (descriptor_ < 0) {
        reason = "not open";
        return false;
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (temporary_path_.empty()) {
        if (::close(descriptor) == 0) return true;
        reason = std::strerror(errno);
        return false;
    }
    if (::close(descriptor) != 0 || std::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) {
        reason = std::strerror(errno);
        ::unlink(temporary_path_.c_str());
        temporary_path_.clear();
        return false;
    }
    temporary_path_.clear();
    return true;
}

void OutputFile::discard() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
    temporary_path_.clear();
}

}  // namespace output
