#include "tarvikapi/user.h"

#include "json_text.h"
#include "network.h"

namespace tarvikapi {

namespace {

// Sign-in and registration send the same fields, in this order.
json credentials_request(const char* mode, const std::string& username, const std::string& password)
{
    json fields = json::object();
    fields["username"] = username;
    fields["password"] = password;
    return request(mode, fields);
}

}  // namespace

json login_user(const std::string& username, const std::string& password)
{
    return credentials_request("user_login", username, password);
}

json reg_user(const std::string& username, const std::string& password)
{
    return credentials_request("user_register", username, password);
}

json auth_user(const std::string& token)
{
    json fields = json::object();
    fields["token"] = token;
    return request("auth_user", fields);
}

json create_minecraft(const std::string& token, const std::string& username)
{
    json fields = json::object();
    fields["username"] = username;
    fields["token"] = token;
    return request("create_minecraft", fields);
}

void set_skin(const json& skin)
{
    json fields = json::object();
    fields["token"] = TOKEN;
    fields["image"] = skin;
    // The answer is not ours to read: any status and any body end the call normally.
    network::post_json_discard(APIWEB, envelope("set_skin", fields));
}

bool is_success(const json& answer)
{
    if (!answer.is_object() || !answer.contains("code"))
        return false;
    const json& code = answer.at("code");
    switch (code.type()) {
    case json::value_t::boolean:
        return code.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return code.get<double>() != 0.0;
    case json::value_t::string:
    case json::value_t::array:
    case json::value_t::object:
        return !code.empty() && !(code.is_string() && code.get_ref<const std::string&>().empty());
    default:
        return false;
    }
}

}  // namespace tarvikapi
