#include "tarvikapi/post.h"

namespace tarvikapi {

json get_posts(const std::string& prompt, const std::string& mode)
{
    json fields = json::object();
    fields["prompt"] = prompt;
    fields["post_mode"] = mode;
    return request("search_posts", fields);
}

json get_post(const std::string& post_id)
{
    json fields = json::object();
    fields["post_id"] = post_id;
    return request("get_post", fields);
}

json get_files(const std::string& post_id)
{
    // The service knows no mode of its own for this: it is the very request of get_post.
    return get_post(post_id);
}

}  // namespace tarvikapi
