// Post operations. Each posts once and hands the parsed answer back; failures of the
// exchange escape as std::runtime_error.
#pragma once

#include <string>

#include "tarvikapi/config.h"

namespace tarvikapi {

json get_posts(const std::string& prompt, const std::string& mode);
json get_post(const std::string& post_id);
json get_files(const std::string& post_id);

}  // namespace tarvikapi
