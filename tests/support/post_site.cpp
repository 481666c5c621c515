#include "support/post_site.h"

#include <fstream>

#include "files.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

const std::string download_prefix = "/download/";

// The reply for a download request, or std::nullopt for any other request.
std::optional<Reply> download(const fs::path& root, const Request& r)
{
    if (r.method != "GET" || r.path.rfind(download_prefix, 0) != 0)
        return std::nullopt;
    const auto id = paths::relative(url_decode(r.path.substr(download_prefix.size())), paths::Form::name);
    const auto path = paths::relative(r.query_value("file"));
    if (!id || !path)
        return std::nullopt;
    const fs::path p = root / "posts" / *id / *path;
    std::error_code ec;
    if (fs::is_regular_file(p, ec))
        return Reply::text(200, files::read_file(p.string()), "application/octet-stream");
    return std::nullopt;
}

}  // namespace

PostServer::PostServer(fs::path root, Front front)
    : root_(std::move(root)), front_(std::move(front)), server_([this](const Request& r) { return answer(r); })
{
    fs::create_directories(root_ / "posts");
}

fs::path PostServer::file(const std::string& id, const std::string& path) const
{
    return root_ / "posts" / id / path;
}

void PostServer::put(const std::string& id, const std::string& path, const std::string& content) const
{
    const fs::path p = file(id, path);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

void PostServer::remove(const std::string& id, const std::string& path) const
{
    fs::remove(file(id, path));
}

int PostServer::fetches(const std::string& path) const
{
    int n = 0;
    for (const Request& r : server_.requests())
        if (r.method == "GET" && r.query_value("file") == path)
            ++n;
    return n;
}

Reply PostServer::answer(const Request& r) const
{
    if (front_)
        if (std::optional<Reply> reply = front_(r))
            return *reply;
    if (std::optional<Reply> reply = download(root_, r))
        return *reply;
    return Reply::text(404, "not found");
}

}  // namespace test_support
