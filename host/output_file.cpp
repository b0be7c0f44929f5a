#include "host/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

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
    // A symbolic link is written through, as an open would: the file it
    // names is the one replaced, and the link stays.
    std::string path = given_path;
    struct stat link;
    if (lstat(given_path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* target = realpath(given_path.c_str(), nullptr)) {
            path = target;
            std::free(target);
        } else {
            // A link to a file not there yet: that file is made, as an open
            // would make it.
            std::vector<char> named(size_t(link.st_size) + 1);
            const ssize_t length = readlink(given_path.c_str(), named.data(), named.size());
            if (length > 0 && size_t(length) < named.size()) {
                path.assign(named.data(), size_t(length));
                const size_t slash = given_path.rfind('/');
                if (path[0] != '/' && slash != std::string::npos) path = given_path.substr(0, slash + 1) + path;
            }
        }
    }
    // ".NAME.XXXXXX" beside NAME: hidden, and never a name a user gave.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = folder + "." + name + ".XXXXXX";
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

}  // namespace host
