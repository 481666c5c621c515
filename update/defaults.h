// Where the updater's theme and pictures come from: the installation folder's own files,
// else the installed defaults, else the ones built into the program, so the updater looks
// right in a folder that holds none of them.
#pragma once

#include <string>

namespace updater {

// relative ("themes/default/style.qss", "icons/hat.png") when the working directory has it;
// else the first that exists of program_dir/relative (a Windows folder or a build tree) and
// program_dir/../share/tarvik/relative (the installed tree); else the copy built into the
// program as a Qt resource, ":/" + relative. With no program_dir, relative.
std::string default_file(const std::string& relative, const std::string& program_dir);
// The same for the running program's folder.
std::string default_file(const std::string& relative);

}  // namespace updater
