// Where the updater's theme and pictures come from: the installation folder's own files,
// else the defaults that come with the program, so an installed updater works in a folder
// that holds none of them.
#pragma once

#include <string>

namespace updater {

// relative ("themes/default/style.qss", "icons/hat.png") when the working directory has it;
// else the first that exists of program_dir/relative (a Windows folder or a build tree) and
// program_dir/../share/tarvik/relative (the installed tree); else relative, which then fails
// to load as a missing file does.
std::string default_file(const std::string& relative, const std::string& program_dir);
// The same for the running program's folder.
std::string default_file(const std::string& relative);

}  // namespace updater
