// What kind of failure stopped an operation, as a player is told about it: the programs map
// each kind to a sentence that says what to do next, and keep the English detail for the log.
// Nothing here throws.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace failures {

enum class Kind {
    unreachable,  // no connection, no answer, or answers too slow to use
    tls,          // the secure connection could not be set up or its certificate was refused
    download,     // a file or document of the site could not be had (subject names it)
    disk_full,    // no space left to write
    damaged,      // a file arrived with other bytes than its listed digest
    signature,    // a signed post's index refused what was served
    refused,      // the site answered, but not with what was asked
    other,
};

// A file or document of a post that neither origin served; `file` is its path as the site
// lists it.
struct NotFetched : std::runtime_error {
    NotFetched(std::string path, const std::string& detail) : std::runtime_error(detail), file(std::move(path)) {}
    std::string file;
};

// The site's service answered, but its answer was no usable one.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure {
    Kind kind = Kind::other;
    std::string file;  // for download and damaged, when known
};

// By the exception's type first, then by what the transfer and file layers say in its text.
Failure classify(const std::exception& error);
// The same for an exception in flight (Kind::other for one that is no std::exception).
Failure classify(const std::exception_ptr& error);

}  // namespace failures
