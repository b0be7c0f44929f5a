// What an output's name says of what is written there: the extension of its
// last part, and whether it names a stream (a pipe, a FIFO, a device), which
// is written as it is and whose name need say no format.
#pragma once

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <string_view>

namespace output {

// ".wav" for out.WAV (in lower case); empty for a name with none, as for a
// hidden file's name alone (".wav").
inline std::string name_extension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    std::string extension(name.substr(dot));
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

inline bool names_stream(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// A name a WAV output takes: NAME.wav in any case (out.WAV too), or a pipe
// or device by a name with no extension (/dev/fd/3, a FIFO).
inline bool names_wav(std::string_view path) {
    const std::string extension = name_extension(path);
    return extension == ".wav" || (extension.empty() && names_stream(std::string(path)));
}

}  // namespace output
