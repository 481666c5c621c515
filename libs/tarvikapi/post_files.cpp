#include "tarvikapi/post_files.h"

#include <exception>
#include <utility>

#include "failures.h"
#include "tarvikapi/config.h"

namespace tarvikapi {

PostSource assembly_post(const std::string& id)
{
    return PostSource{id, {MIRROR_ORIGIN}, signing::trust_json(id), {}};
}

PostSource launcher_post(const std::string& id)
{
    return PostSource{id, {PRIMARY_ORIGIN, MIRROR_ORIGIN}, signing::trust_xt(id), {}};
}

PostFiles::PostFiles(PostSource source, const network::ProgressFn& progress, const network::LabelFn& label)
    : source_(std::move(source)), progress_(progress), label_(label)
{
    // The index, its signature and the documents named ahead, side by side at once; each is
    // still taken and checked in its turn.
    std::vector<std::string> early;
    if (signing::enabled())
        for (const char* path : {signing::INDEX_PATH, signing::SIGNATURE_PATH})
            early.push_back(url(path));
    for (const std::string& path : source_.documents_ahead)
        early.push_back(url(path));
    if (!early.empty())
        documents_ahead_ = std::make_unique<network::DocumentsAhead>(early);
    if (signing::enabled()) {
        std::vector<signing::UrlFn> origins;
        for (const std::string& origin : source_.origins)
            origins.push_back([this, origin](const std::string& path) { return download_url(origin, id(), path); });
        index_ = signing::fetch_index(origins, source_.id, source_.trust);
    }
    if (source_.documents_ahead.empty())
        documents_ahead_.reset();  // the index and its signature are taken
}

PostFiles::PostFiles(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
    : PostFiles(assembly_post(id), progress, label)
{
}

PostFiles::~PostFiles() = default;

std::optional<std::string> PostFiles::signed_digest(const std::string& remote) const
{
    if (!index_)
        return std::nullopt;
    const auto it = index_->files.find(remote);
    if (it == index_->files.end())
        return std::nullopt;
    return it->second;
}

std::uint64_t PostFiles::signed_size(const std::string& remote) const
{
    return index_ ? index_->size_of(remote) : network::unknown_size;
}

std::string PostFiles::url(const std::string& remote) const
{
    return download_url(source_.origins.front(), source_.id, remote);
}

namespace {

// Each origin in turn until one serves: a refusal counts as that origin failing, and is thrown
// only when none served. attempt(origin, first) answers whether it served.
template <class Attempt>
bool from_each_origin(const std::vector<std::string>& origins, const Attempt& attempt)
{
    std::exception_ptr refused;
    bool first = true;
    for (const std::string& origin : origins) {
        try {
            if (attempt(origin, first))
                return true;
        } catch (const signing::Refusal&) {
            refused = std::current_exception();  // another origin may still serve the signed one
        }
        first = false;
    }
    if (refused)
        std::rethrow_exception(refused);
    return false;
}

}  // namespace

std::optional<nlohmann::ordered_json> PostFiles::document(const std::string& remote) const
{
    std::optional<nlohmann::ordered_json> doc;
    from_each_origin(source_.origins, [&](const std::string& origin, bool) {
        const std::string address = download_url(origin, source_.id, remote);
        doc = index_ ? signing::get_json(*index_, remote, address) : network::get_json(address);
        return doc.has_value();
    });
    return doc;
}

nlohmann::ordered_json PostFiles::required_document(const std::string& remote) const
{
    if (std::optional<nlohmann::ordered_json> doc = document(remote))
        return std::move(*doc);
    throw failures::NotFetched(remote, "neither origin yields " + remote + " of the post " + source_.id);
}

std::optional<network::FetchAhead::Item> PostFiles::item_at(const std::string& origin, const Fetch& fetch) const
{
    network::FetchAhead::Item item{download_url(origin, source_.id, fetch.remote), fetch.target, fetch.checks.digest,
                                   fetch.checks.max_bytes, fetch.checks.size};
    if (!index_)
        return item;
    return signing::plan_item(*index_, fetch.remote, std::move(item));
}

bool PostFiles::download_from(const std::string& origin, const Fetch& fetch, network::FetchAhead* ahead) const
{
    const network::FetchAhead::Item item{download_url(origin, source_.id, fetch.remote), fetch.target,
                                         fetch.checks.digest, fetch.checks.max_bytes, fetch.checks.size};
    const network::Lines lines{progress_, label_};
    if (!index_)
        return network::try_download_ahead(ahead, item, lines);
    return signing::try_download(*index_, fetch.remote, item, ahead, lines);
}

bool PostFiles::download(const Fetch& fetch, network::FetchAhead* ahead) const
{
    return from_each_origin(source_.origins, [&](const std::string& origin, bool first) {
        return download_from(origin, fetch, first ? ahead : nullptr);
    });
}

bool PostFiles::download_or_report(const Fetch& fetch, network::FetchAhead* ahead) const
{
    try {
        return download(fetch, ahead);
    } catch (const signing::Refusal& refusal) {
        if (label_)
            label_(refusal.what());
        return false;
    }
}

std::optional<network::FetchAhead::Item> PostFiles::plan_item(const Fetch& fetch) const
{
    return item_at(source_.origins.front(), fetch);
}

std::vector<network::FetchAhead::Item> PostFiles::plan(const std::vector<Fetch>& fetches) const
{
    std::vector<network::FetchAhead::Item> items;
    for (const Fetch& fetch : fetches)
        if (std::optional<network::FetchAhead::Item> item = plan_item(fetch))
            items.push_back(std::move(*item));
    return items;
}

}  // namespace tarvikapi
