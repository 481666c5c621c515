// Files: digests, whole-file reads and atomic writes, confined paths, safe ZIP extraction.
// Every function throws std::runtime_error naming the path, except where it says otherwise.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace files {

// The one way from a UTF-8 text to a path, so that Cyrillic names work everywhere.
std::filesystem::path u8path(std::string_view utf8);
// And back: a path as UTF-8 text with "/" separators as the system writes them.
std::string to_utf8(const std::filesystem::path& path);

// Opens a file by its UTF-8 path with std::fopen's modes (the wide form on Windows);
// nullptr with errno set when it cannot.
std::FILE* open_file(const std::string& path, const char* mode);

// Lowercase hexadecimal digest of a file's bytes, read in pieces of 8192 bytes.
std::string compute_file_hash(const std::string& file_path, const std::string& algorithm = "sha256");

std::string read_file(const std::string& path);

// Writes a temporary file beside path and renames it over path, so a crash never leaves a
// half-written file. owner_only: the file is readable and writable by its owner alone.
void write_file_atomic(const std::string& path, std::string_view content, bool owner_only = false);

// True when path, taken relative to the working directory, stays inside it: not absolute,
// no drive letter, no ".." that climbs out ("/" and "\" both separate parts). Never throws.
bool is_confined(std::string_view path);
// True when base + path stays inside base (and so inside the working directory): the
// document's path may start with "/" or "\" but must not climb above base. base is a
// confined directory ending in "/", or "" for the working directory itself. Never throws.
bool is_confined_below(std::string_view base, std::string_view path);
// base + path, or std::runtime_error("Недопустимый путь: {base}{path}") when it would leave base.
std::string require_confined_below(std::string_view base, std::string_view path);
// Prints the line "Недопустимый путь: {path}" on standard output.
void report_refused(std::string_view path);
// Throws std::runtime_error("Недопустимый путь: {path}") when path is not confined.
const std::string& require_confined(const std::string& path);

// Extracts the whole archive below target_dir (created when missing). Entry names are
// kept inside the target, links become plain files, only rwx permission bits are applied.
void extract_zip(const std::string& archive, const std::string& target_dir);

}  // namespace files
