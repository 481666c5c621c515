#include "minecraft/post_files.h"

#include "tarvikapi/config.h"

namespace minecraft {

PostFiles::PostFiles(const std::string& id, const network::ProgressFn& progress, const network::LabelFn& label)
    : id_(id), progress_(progress), label_(label)
{
    if (signing::enabled()) {
        // The index and its signature side by side.
        const network::DocumentsAhead early({url(signing::INDEX_PATH), url(signing::SIGNATURE_PATH)});
        index_ = signing::fetch_index({[this](const std::string& path) { return url(path); }}, id_,
                                      signing::trust_json(id_));
    }
}

std::optional<std::string> PostFiles::signed_digest(const std::string& remote) const
{
    if (!index_)
        return std::nullopt;
    const auto it = index_->files.find(remote);
    if (it == index_->files.end())
        return std::nullopt;
    return it->second;
}

std::string PostFiles::url(const std::string& remote) const
{
    return tarvikapi::download_url(tarvikapi::MIRROR_ORIGIN, id_, remote);
}

std::optional<nlohmann::ordered_json> PostFiles::document(const std::string& remote) const
{
    if (index_)
        return signing::get_json(*index_, remote, url(remote));
    return network::get_json(url(remote));
}

bool PostFiles::download(const std::string& remote, const std::string& target, const std::string& expected,
                         std::uint64_t max_bytes, network::FetchAhead* ahead) const
{
    if (!index_)
        return network::try_download_ahead(ahead, url(remote), target, progress_, label_, expected, max_bytes);
    if (!expected.empty() && index_->digest_of(remote) != expected)
        return false;
    return signing::try_download(*index_, remote, url(remote), target, progress_, label_, max_bytes, ahead);
}

std::optional<network::FetchAhead::Item> PostFiles::plan_item(const std::string& remote, const std::string& target,
                                                              const std::string& expected,
                                                              std::uint64_t max_bytes) const
{
    if (index_)
        return signing::plan_item(*index_, remote, url(remote), target, expected, max_bytes);
    return network::FetchAhead::Item{url(remote), target, expected, max_bytes};
}

bool PostFiles::download_or_report(const std::string& remote, const std::string& target, std::uint64_t max_bytes,
                                   network::FetchAhead* ahead) const
{
    try {
        return download(remote, target, {}, max_bytes, ahead);
    } catch (const signing::Refusal& refusal) {
        if (label_)
            label_(refusal.what());
        return false;
    }
}

}  // namespace minecraft
