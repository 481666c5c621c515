// Account operations. Each posts once and hands the parsed answer back; failures of the
// exchange escape as std::runtime_error.
#pragma once

#include <string>

#include "tarvikapi/config.h"

namespace tarvikapi {

json login_user(const std::string& username, const std::string& password);
json reg_user(const std::string& username, const std::string& password);
json auth_user(const std::string& token);
json create_minecraft(const std::string& token, const std::string& username);
// Sends TOKEN as read at initialisation; the response is received and not read.
void set_skin(const json& skin);

// The success rule for "code": true, a non-zero number, a non-empty text, array or object.
bool is_success(const json& answer);

}  // namespace tarvikapi
