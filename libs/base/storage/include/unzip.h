// Safe ZIP extraction: every entry lands below the target, whole or not at all.
// Every function throws std::runtime_error naming the archive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace unzip {

// Extracts the whole archive below target_dir (created when missing). Entry names are
// kept inside the target and made portable (paths::archive_entry), links become plain files, only the owner's rwx and the group's and
// others' r-x bits are applied (never write for group or others, no setuid, setgid, sticky).
// Each file goes to a temporary file beside its path and is moved into place once complete.
// Refused before anything is written: an archive whose declared sizes, each entry counted as
// whole blocks of the file system and at least one, with a margin, exceed the free space
// below target_dir, or that holds more entries than the file system has free inodes (where
// it reports them). An entry that yields more bytes than it declares stops the
// extraction; its partial file is removed. Every error names the archive.
// exclude: entries whose name below the target (with "/" separators, and a trailing "/" for
// a directory) begins with one of these prefixes are left out.
// digests: when given, gets the SHA-256 of every file written, computed as it is written,
// by its name below the target ("/" separators).
void extract_zip(const std::string& archive, const std::string& target_dir,
                 const std::vector<std::string>& exclude = {},
                 std::map<std::string, std::string>* digests = nullptr);

// The space an extraction keeps free beyond the archive's declared sizes.
std::uintmax_t extraction_margin(std::uintmax_t declared);

}  // namespace unzip
