#include "failures.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "network.h"
#include "signing.h"

namespace failures {

namespace {

bool contains(const std::string& text, std::string_view part)
{
    const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

// The words of libcurl, of the transfer layer and of the C library for each kind.
Kind kind_of_text(const std::string& text)
{
    if (contains_any(text, {"No space left on device", "Disk quota exceeded", "not enough space", "free space"}))
        return Kind::disk_full;
    if (contains_any(text, {"SSL", "TLS", "certificate"}))
        return Kind::tls;
    if (contains_any(text, {"Couldn't connect", "Could not connect", "Couldn't resolve", "Could not resolve",
                            "Timeout was reached", "timed out", "no data within the time limit",
                            "less than 1 KiB/s", "Failure when receiving data", "Server returned nothing",
                            "Recv failure", "Send failure", "Connection reset", "Connection refused",
                            "Connection died", "Empty reply"}))
        return Kind::unreachable;
    if (contains(text, "the server answered HTTP"))
        return Kind::download;
    return Kind::other;
}

}  // namespace

Failure classify(const std::exception& error)
{
    if (const auto* missing = dynamic_cast<const NotFetched*>(&error))
        return {Kind::download, missing->file};
    if (dynamic_cast<const signing::Refusal*>(&error))
        return {Kind::signature, {}};
    if (dynamic_cast<const network::DigestMismatch*>(&error))
        return {Kind::damaged, {}};
    if (dynamic_cast<const Refused*>(&error))
        return {Kind::refused, {}};
    return {kind_of_text(error.what()), {}};
}

Failure classify(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return classify(e);
    } catch (...) {
    }
    return {};
}

}  // namespace failures
