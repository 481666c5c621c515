// The downloads of one game-library operation from one assembly post, all from the mirror
// origin. Without signing keys they are get_json and try_download as they always were; with
// keys the post's signed index comes first, once per operation, and every document and file
// is checked against it before it is parsed or moved into place. Throws signing::Refusal
// where it says so.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fetch_ahead.h"
#include "network.h"
#include "signing.h"

namespace minecraft {

class PostFiles {
public:
    // With keys: fetches and accepts the post's index, recording its version in
    // minecraft/trust.json; throws signing::Refusal when it is refused.
    PostFiles(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label);

    // Whether the post's files are checked against its signed index (signing keys are set).
    bool is_signed() const { return index_.has_value(); }
    // The digest the signed index gives for a path of the post; std::nullopt without keys or
    // for a path it does not list. Never throws.
    std::optional<std::string> signed_digest(const std::string& remote) const;

    // The download address of a path of the post on the mirror origin.
    std::string url(const std::string& remote) const;
    // A document of the post (get_json); throws signing::Refusal for one the index refuses.
    std::optional<nlohmann::ordered_json> document(const std::string& remote) const;
    // A file of the post into target (try_download, with the operation's callbacks); throws
    // signing::Refusal for one the index refuses, leaving target as it was. expected: a
    // digest the file must also have (a manifest's); with the index, a file whose signed
    // digest is another one cannot have it and is not fetched (false).
    // max_bytes: as try_download's (json_text::max_bytes for a document read afterwards).
    // ahead: the operation's fetch-ahead, whose plan holds plan_item's items.
    bool download(const std::string& remote, const std::string& target, const std::string& expected = {},
                  std::uint64_t max_bytes = network::unlimited, network::FetchAhead* ahead = nullptr) const;
    // The fetch-ahead item for download(remote, target, expected, max_bytes): with keys, the
    // signed digest is the one expected, and a file that download would not fetch (not listed,
    // or listed with another digest than expected) is not planned.
    std::optional<network::FetchAhead::Item> plan_item(const std::string& remote, const std::string& target,
                                                       const std::string& expected = {},
                                                       std::uint64_t max_bytes = network::unlimited) const;
    // download, but a refusal counts as a failed download: its text goes to the label
    // callback as one line, for operations that pass over a failed download.
    bool download_or_report(const std::string& remote, const std::string& target,
                            std::uint64_t max_bytes = network::unlimited, network::FetchAhead* ahead = nullptr) const;

private:
    std::string id_;
    const network::ProgressFn& progress_;
    const network::LabelFn& label_;
    std::optional<signing::Index> index_;
};

}  // namespace minecraft
