#include "connection.h"

#include <exception>

#include "launcher_messages.h"
#include "minecraft/game.h"
#include "tarvikapi/config.h"
#include "tarvikapi/post.h"

namespace launcher {

std::string offline_text(const std::string& detail)
{
    return messages::with_detail({messages::OFFLINE, detail});
}

messages::Told unreachable_told(const std::string& detail)
{
    messages::Told told = messages::told(detail);
    if (told.detail.empty() || failures::classify(std::runtime_error(detail)).kind == failures::Kind::other)
        told = {messages::failure_sentence({failures::Kind::unreachable, {}}), detail};
    return told;
}

SiteState connect_site()
{
    tarvikapi::init();
    try {
        minecraft::init();
    } catch (const std::exception& e) {
        // The settings read a moment ago: what failed is the catalogue request.
        minecraft::set_catalogue(nlohmann::ordered_json::object());
        return {false, e.what()};
    }
    return {};
}

CatalogueAnswer fetch_catalogue()
{
    CatalogueAnswer answer;
    try {
        answer.catalogue = tarvikapi::get_posts("Сборка", "dev");
    } catch (const std::exception& e) {
        answer.detail = e.what();
    } catch (...) {
        answer.detail = messages::UNKNOWN_ERROR;
    }
    return answer;
}

std::optional<std::string> site_unreachable()
{
    CatalogueAnswer answer = fetch_catalogue();
    if (answer.catalogue)
        return std::nullopt;
    return answer.detail;
}

}  // namespace launcher
