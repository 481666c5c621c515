#include "devsite_fixture.h"

#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "files.h"
#include "json_text.h"
#include "support/child_process.h"
#include "support/platform.h"

namespace fs = std::filesystem;

namespace test_support {

namespace {

constexpr auto start_limit = std::chrono::seconds(60);
constexpr auto stop_limit = std::chrono::seconds(20);
constexpr auto run_limit = std::chrono::minutes(5);

// The file types of unix mode bits, as ZIP entries carry them on every platform.
constexpr unsigned type_mask = 0170000, regular_type = 0100000, directory_type = 0040000, link_type = 0120000;

void write_bytes(const std::string& path, std::string_view content)
{
    const fs::path p = files::u8path(path);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string devsite_binary()
{
    const char* build = std::getenv("TARVIK_BUILD_DIR");
    if (!build || !*build)
        throw std::runtime_error("TARVIK_BUILD_DIR is not set: cannot find the devsite program");
#ifdef _WIN32
    const std::string path = program_path(std::string(build) + "/tools/devsite/devsite.exe");
#else
    const std::string path = std::string(build) + "/tools/devsite/devsite";
#endif
    if (!fs::is_regular_file(files::u8path(path)))
        throw std::runtime_error("the devsite program is missing: " + path);
    return path;
}

int run_devsite(const std::vector<std::string>& args)
{
    ChildOptions options;
    options.argv = {devsite_binary()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.pass_stderr = true;
    const ChildResult run = run_child(options, run_limit);
    std::fwrite(run.out.data(), 1, run.out.size(), stdout);
    if (!run.exited)
        throw std::runtime_error("devsite " + (args.empty() ? std::string() : args[0]) + " did not end");
    return run.status;
}

void write_zip(const std::string& path, const std::vector<ZipItem>& items)
{
    fs::create_directories(files::u8path(path).parent_path());
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("cannot create the archive " + path);
    auto fail = [&](const std::string& what) {
        const std::string message = "cannot write " + what + " into " + path + ": " + zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error(message);
    };
    for (const ZipItem& item : items) {
        const bool directory = !item.symlink && !item.name.empty() && item.name.back() == '/';
        zip_int64_t index;
        if (directory) {
            index = zip_dir_add(zip, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            void* copy = std::malloc(item.content.size() + 1);
            std::memcpy(copy, item.content.data(), item.content.size());
            zip_source_t* source = zip_source_buffer(zip, copy, item.content.size(), 1);
            if (!source) {
                std::free(copy);
                fail(item.name);
            }
            index = zip_file_add(zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            fail(item.name);
        unsigned type = regular_type;
        unsigned mode = item.mode;
        if (item.symlink)
            type = link_type;
        else if (directory) {
            type = directory_type;
            if (mode == 0644)
                mode = 0755;
        }
        if (zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(type | mode) << 16) != 0)
            fail(item.name);
    }
    if (zip_close(zip) != 0)
        fail("the directory");
}

std::vector<ZipItem> read_zip(const std::string& path)
{
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        throw std::runtime_error("cannot open the archive " + path);
    std::vector<ZipItem> items;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
        ZipItem item;
        item.name = st.name;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
        const unsigned unix_mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
        item.mode = unix_mode & 07777;
        item.symlink = (unix_mode & type_mask) == link_type;
        zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (!file) {
            zip_close(zip);
            throw std::runtime_error("cannot read " + item.name + " in " + path);
        }
        item.content.resize(st.size);
        const zip_int64_t got = st.size ? zip_fread(file, item.content.data(), st.size) : 0;
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(st.size)) {
            zip_close(zip);
            throw std::runtime_error("cannot read " + item.name + " in " + path);
        }
        items.push_back(std::move(item));
    }
    zip_close(zip);
    return items;
}

DevSite::DevSite() : DevSite(Options{}) {}

DevSite::DevSite(Options options) : root_(options.root), api_key_(options.api_key)
{
    if (root_.empty()) {
        root_ = make_temp_dir("tarvik-devsite-");
        own_root_ = true;
    } else {
        root_ = files::to_utf8(fs::absolute(files::u8path(root_)));
        fs::create_directories(files::u8path(root_));
    }
    if (options.write_settings) {
        ordered_json s = ordered_json::object();
        s["api_key"] = options.api_key;
        s["launcher_post"] = options.launcher_post;
        s["posts"] = ordered_json::object();
        write_settings(s);
    } else if (fs::exists(files::u8path(root_ + "/devsite.json"))) {
        api_key_ = settings().value("api_key", api_key_);
    }
    if (options.start)
        start();
}

DevSite::~DevSite()
{
    try {
        stop();
    } catch (...) {
    }
    if (own_root_) {
        std::error_code ec;
        fs::remove_all(files::u8path(root_), ec);
    }
}

void DevSite::start()
{
    if (running())
        return;
    ChildOptions options;
    options.argv = {devsite_binary(), "serve", "--root", root_, "--port", std::to_string(port_), "--watch-stdin"};
    options.stdin_pipe = true;  // closes when the test process ends, however it ends
    options.pass_stderr = true;
    child_ = std::make_unique<Child>(options);
    const std::string prefix = "devsite listening on http://";
    child_->wait_out("\n", start_limit);
    std::string line = child_->out();
    line = line.substr(0, line.find('\n'));
    const std::size_t colon = line.rfind(':');
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos || colon < prefix.size()) {
        stop();
        throw std::runtime_error("devsite did not start on " + root_ + " (first line: \"" + line + "\")");
    }
    port_ = std::stoi(line.substr(colon + 1));
}

int DevSite::stop(int signal)
{
    if (!running())
        return -1;
#ifdef _WIN32
    // No signals: the end of its standard input stops it (--watch-stdin).
    static_cast<void>(signal);
    child_->close_stdin();
#else
    child_->signal(signal);
#endif
    if (!child_->wait_exit(stop_limit))
        child_->kill();
    const int status = child_->status();
    child_.reset();
    return status;
}

std::string DevSite::origin() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

ordered_json DevSite::settings() const
{
    return ordered_json::parse(files::read_file(root_ + "/devsite.json"));
}

void DevSite::write_settings(const ordered_json& settings)
{
    files::write_file_atomic(root_ + "/devsite.json", json_text::dump(settings));
    if (settings.contains("api_key") && settings["api_key"].is_string())
        api_key_ = settings["api_key"].get<std::string>();
}

void DevSite::add_post(const std::string& id, const std::string& title, const std::string& mode, const ordered_json& extra)
{
    ordered_json s = settings();
    ordered_json post = ordered_json::object();
    post["title"] = title;
    post["mode"] = mode;
    for (const auto& [k, v] : extra.items())
        post[k] = v;
    s["posts"][id] = post;
    write_settings(s);
}

void DevSite::set_launcher_post(const std::string& id)
{
    ordered_json s = settings();
    s["launcher_post"] = id;
    write_settings(s);
}

std::string DevSite::file_path(const std::string& post, const std::string& path) const
{
    return root_ + "/posts/" + post + "/" + path;
}

std::string DevSite::put_file(const std::string& post, const std::string& path, std::string_view content)
{
    const std::string target = file_path(post, path);
    write_bytes(target, content);
    return target;
}

std::string DevSite::put_json(const std::string& post, const std::string& path, const ordered_json& value)
{
    return put_file(post, path, value.dump());
}

std::string DevSite::put_zip(const std::string& post, const std::string& path, const std::vector<ZipItem>& items)
{
    const std::string target = file_path(post, path);
    write_zip(target, items);
    return target;
}

std::string DevSite::download_url(const std::string& post, const std::string& path) const
{
    return origin() + "/download/" + post + "?file=" + path;
}

void write_client_settings(const std::string& dir, const std::string& primary_origin,
                           const std::string& mirror_origin, const std::string& api_key)
{
    ordered_json s = ordered_json::object();
    s["primary_origin"] = primary_origin;
    s["mirror_origin"] = mirror_origin;
    s["api_key"] = api_key;
    write_bytes(dir + "/site.json", json_text::dump(s));
}

void DevSite::write_client_settings(const std::string& dir, const std::string& mirror_origin) const
{
    test_support::write_client_settings(dir, origin(), mirror_origin.empty() ? origin() : mirror_origin, api_key_);
}

std::vector<std::string> DevSite::client_environment(const std::string& mirror_origin) const
{
    return {"TARVIK_PRIMARY_ORIGIN=" + origin(),
            "TARVIK_MIRROR_ORIGIN=" + (mirror_origin.empty() ? origin() : mirror_origin),
            "TARVIK_API_KEY=" + api_key_};
}

}  // namespace test_support
