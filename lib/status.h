// The library's side of errors: C++ failures (memory short) become status
// codes with a message, so that nothing is thrown through the C interface.
#pragma once

#include <new>
#include <string>
#include <system_error>

#include "include/bliptone.h"

namespace library {

// Calls work, which gives a status; a failure it throws becomes a status,
// its message kept in error.
template <class Work>
bliptone_status guarded(std::string& error, Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        error = "memory is short";
        return BLIPTONE_ERROR_MEMORY;
    } catch (const std::system_error& failure) {
        error = failure.what();
        return BLIPTONE_ERROR_SYSTEM;
    }
}

}  // namespace library
