// Rewrites minecraft/versions.json, ver.xt and token.xt in the working directory, over and
// over, each time a little larger, until it is killed.
#include <iostream>
#include <string>

#include "files.h"
#include "minecraft/game.h"

int main()
{
    using json = nlohmann::ordered_json;
    json registry = json::object();
    for (long long round = 0;; ++round) {
        json member = json::object();
        member["title"] = "Сборка " + std::to_string(round) + std::string(static_cast<std::size_t>(round % 4096), 'x');
        member["version"] = "1.20." + std::to_string(round);
        member["loader"] = "forge";
        registry[std::to_string(round % 50)] = member;
        minecraft::write_registry(registry);
        files::write_file_atomic("ver.xt", std::to_string(round));
        files::write_file_atomic("token.xt", std::string(64 + static_cast<std::size_t>(round % 512), static_cast<char>('a' + round % 26)), true);
        if (round == 0)
            std::cout << "ready" << std::endl;
    }
}
