#include "support/tamper_proxy.h"

#include <httplib.h>

namespace test_support {

namespace {

const std::string download_prefix = "/download/";

}  // namespace

std::string same_size(std::string tampered, const std::string& original)
{
    tampered.resize(original.size(), ' ');
    return tampered;
}

TamperProxy::TamperProxy(std::string upstream_origin)
    : upstream_(std::move(upstream_origin)), server_([this](const Request& r) { return answer(r); })
{
}

void TamperProxy::rewrite(const std::string& post, const std::string& path, Rewrite rewrite)
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[{post, path}] = std::move(rewrite);
}

void TamperProxy::replace(const std::string& post, const std::string& path, const std::string& content)
{
    rewrite(post, path, [content](const std::string&) { return content; });
}

void TamperProxy::remove(const std::string& post, const std::string& path)
{
    rewrite(post, path, [](const std::string&) { return std::nullopt; });
}

void TamperProxy::redirect(const std::string& post, const std::string& path, const std::string& location)
{
    std::lock_guard<std::mutex> lock(mutex_);
    redirects_[{post, path}] = location;
}

void TamperProxy::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.clear();
    redirects_.clear();
}

int TamperProxy::tampered() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tampered_;
}

Reply TamperProxy::answer(const Request& request)
{
    if (request.method == "GET" && request.path.rfind(download_prefix, 0) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = redirects_.find({url_decode(request.path.substr(download_prefix.size())),
                                         request.query_value("file")});
        if (it != redirects_.end()) {
            ++tampered_;
            return Reply::redirect(it->second);
        }
    }
    httplib::Client client(upstream_);
    client.set_url_encode(false);  // the target arrives encoded already
    httplib::Result result = request.method == "POST"
                                 ? client.Post(request.target, request.body, request.header("Content-Type"))
                                 : client.Get(request.target);
    if (!result)
        return Reply::text(502, "the site cannot be reached");
    Reply reply;
    reply.status = result->status;
    reply.body = result->body;
    const std::string type = result->get_header_value("Content-Type");
    if (!type.empty())
        reply.headers.emplace_back("Content-Type", type);

    if (request.method != "GET" || request.path.rfind(download_prefix, 0) != 0)
        return reply;
    const std::pair<std::string, std::string> key{url_decode(request.path.substr(download_prefix.size())),
                                                  request.query_value("file")};
    Rewrite rule;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = rules_.find(key);
        if (it == rules_.end())
            return reply;
        rule = it->second;
        ++tampered_;
    }
    const std::optional<std::string> body = rule(reply.body);
    if (!body)
        return Reply::text(404, "not found");
    reply.body = *body;
    return reply;
}

}  // namespace test_support
