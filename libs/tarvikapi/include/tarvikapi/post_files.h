// The files of one post, served for one operation: its origins in order, its signed index when
// signing keys are set, and the operation's lines (progress and label). Every document and file
// an operation takes from a post comes through one of these. The checks a file must pass
// compose onto the fetch (Fetch, Checks) and onto what the signed index lists for it; the
// retries are the transfer layer's (network::retry_policy), and the calling thread's cancel
// token (network::CancelScope) ends every fetch, as it ends any transfer. Throws
// signing::Refusal where it says so.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fetch_ahead.h"
#include "network.h"
#include "signing.h"

namespace tarvikapi {

// What a fetched body must pass before it lands, beside what the signed index lists for it.
struct Checks {
    std::string digest = {};                       // the SHA-256 it must have; empty for none
    std::uint64_t max_bytes = network::unlimited;  // a body that grows past it fails its attempt
    std::uint64_t size = network::unknown_size;    // its size, when known beforehand
};

// One file of a post to fetch: the path the post names it by, where it lands, its checks. An
// operation derives one list of these from its document and hands the same list to the
// fetch-ahead (PostFiles::plan) and to the loop that lands the files (PostFiles::download).
struct Fetch {
    std::string remote;
    std::string target;
    Checks checks = {};
};

// Where an operation takes a post's files from.
struct PostSource {
    std::string id;
    // Tried in this order for every document and file; only the first one's downloads are
    // planned ahead.
    std::vector<std::string> origins;
    // Where the highest index version accepted for the post is kept.
    signing::Trust trust;
    // Further documents of the post fetched side by side with the index and its signature as
    // soon as the object is made (from the first origin); each is taken by its first fetch while
    // the object lives.
    std::vector<std::string> documents_ahead;
};

// The game library's assembly posts: the mirror origin alone, the trust in minecraft/trust.json.
PostSource assembly_post(const std::string& id);
// The updater's launcher post: the primary origin, then the mirror, the trust in trust.xt.
PostSource launcher_post(const std::string& id);

class PostFiles {
public:
    // With keys: fetches and accepts the post's index (from the first origin that yields one,
    // its signature from that origin first), recording its version in the source's trust;
    // throws signing::Refusal when it is refused. The lines are kept by reference: they must
    // outlive the object.
    PostFiles(PostSource source, const network::ProgressFn& progress, const network::LabelFn& label);
    // An assembly post (assembly_post(id)).
    PostFiles(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label);
    ~PostFiles();
    PostFiles(const PostFiles&) = delete;
    PostFiles& operator=(const PostFiles&) = delete;

    const std::string& id() const { return source_.id; }
    const network::LabelFn& label() const { return label_; }
    // Whether the post's files are checked against its signed index (signing keys are set).
    bool is_signed() const { return index_.has_value(); }
    // The accepted index; nullptr without keys.
    const signing::Index* index() const { return index_ ? &*index_ : nullptr; }
    // The digest the signed index gives for a path of the post; std::nullopt without keys or
    // for a path it does not list. Never throws.
    std::optional<std::string> signed_digest(const std::string& remote) const;
    // The size the signed index gives for a path; network::unknown_size without keys or when
    // it gives none. Never throws.
    std::uint64_t signed_size(const std::string& remote) const;

    // The download address of a path of the post at the first origin.
    std::string url(const std::string& remote) const;

    // A document of the post (get_json, and with the index checked against it before it is
    // parsed), from each origin in turn until one yields it; std::nullopt when none does. A
    // refusal from one origin counts as that origin failing; when none yielded the document,
    // the refusal is thrown (signing::Refusal).
    std::optional<nlohmann::ordered_json> document(const std::string& remote) const;
    // document, but one that no origin yields throws failures::NotFetched.
    nlohmann::ordered_json required_document(const std::string& remote) const;

    // A file of the post into fetch.target (try_download with the operation's lines), from
    // each origin in turn until one serves it with its checks passed; false when none did, and
    // target is then as it was. With the index, the listed digest and size are checks too: a
    // path it does not list, or a file with another digest, is refused (signing::Refusal,
    // thrown once no origin served it), and a file whose listed digest is not checks.digest
    // cannot have it and is not fetched at all (false). ahead: the operation's fetch-ahead, whose
    // plan holds plan_item's items; only the first origin's first attempt may come from it.
    bool download(const Fetch& fetch, network::FetchAhead* ahead = nullptr) const;
    // download, but a refusal counts as a failed download: its text goes to the label line,
    // for operations that pass over a failed download.
    bool download_or_report(const Fetch& fetch, network::FetchAhead* ahead = nullptr) const;
    // The fetch-ahead item of download(fetch) at the first origin, with every check it makes;
    // none when download would fetch nothing (with the index: not listed, or listed with
    // another digest than checks.digest).
    std::optional<network::FetchAhead::Item> plan_item(const Fetch& fetch) const;
    // plan_item of every fetch, in order, those without one left out.
    std::vector<network::FetchAhead::Item> plan(const std::vector<Fetch>& fetches) const;

private:
    // The item one origin's download of fetch is made with, every check composed onto it;
    // none when it is not to be fetched. Throws signing::Refusal for a path the index does not list.
    std::optional<network::FetchAhead::Item> item_at(const std::string& origin, const Fetch& fetch) const;
    bool download_from(const std::string& origin, const Fetch& fetch, network::FetchAhead* ahead) const;

    PostSource source_;
    const network::ProgressFn& progress_;
    const network::LabelFn& label_;
    std::unique_ptr<network::DocumentsAhead> documents_ahead_;
    std::optional<signing::Index> index_;
};

}  // namespace tarvikapi
