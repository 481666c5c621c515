#include "signing.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include "files.h"
#include "json_text.h"
#include "messages.h"
#include "platform.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace signing {

namespace {

std::mutex keys_mutex;
std::vector<Key> process_keys;

bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

int base64_value(char ch)
{
    if (ch >= 'A' && ch <= 'Z')
        return ch - 'A';
    if (ch >= 'a' && ch <= 'z')
        return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9')
        return ch - '0' + 52;
    if (ch == '+')
        return 62;
    if (ch == '/')
        return 63;
    return -1;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool verify_with(const Key& key, std::string_view message, const std::string& signature)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A whole JSON number that fits a signed 64-bit value.
std::optional<std::int64_t> whole_number(const json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return std::nullopt;
}

[[noreturn]] void refuse(const std::string& reason)
{
    throw Refusal(reason);
}

std::string read_state(const std::string& path)
{
    try {
        return files::read_file(path, json_text::max_bytes);
    } catch (const std::exception& e) {
        refuse(messages::cannot_read(path, e.what()));
    }
}

void ensure_parent(const std::string& path)
{
    const fs::path parent = files::u8path(path).parent_path();
    std::error_code ec;
    if (!parent.empty())
        fs::create_directories(parent, ec);  // a real failure shows in the lock or the write
}

files::FileLock lock_state(const std::string& path)
{
    try {
        return files::FileLock(path);
    } catch (const std::exception& e) {
        refuse(messages::cannot_write(path, e.what()));
    }
}

void write_state(const std::string& path, const std::string& text)
{
    try {
        ensure_parent(path);
        files::write_file_atomic(path, text);
    } catch (const std::exception& e) {
        refuse(messages::cannot_write(path, e.what()));
    }
}

std::optional<std::int64_t> parse_decimal(std::string_view text)
{
    text = trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

Refusal::Refusal(const std::string& reason)
    : std::runtime_error(messages::signature_refused(reason)), reason_(reason)
{
}

std::optional<std::string> decode_base64(std::string_view text)
{
    text = trim(text);
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char ch = text[i + k];
            if (ch == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)
                return std::nullopt;  // "=" only at the very end
            v[k] = base64_value(ch);
            if (v[k] < 0)
                return std::nullopt;
        }
        const unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                              (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((bits >> 16) & 0xff);
        if (padding < 2)
            out += static_cast<char>((bits >> 8) & 0xff);
        if (padding < 1)
            out += static_cast<char>(bits & 0xff);
        // Bits under the padding must be zero, so each byte string has one text.
        if ((padding == 1 && (bits & 0xff) != 0) || (padding == 2 && (bits & 0xffff) != 0))
            return std::nullopt;
    }
    return out;
}

std::string encode_base64(std::string_view bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        unsigned bits = static_cast<unsigned char>(bytes[i]) << 16;
        if (n > 1)
            bits |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (n > 2)
            bits |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(bits >> 18) & 63];
        out += alphabet[(bits >> 12) & 63];
        out += n > 1 ? alphabet[(bits >> 6) & 63] : '=';
        out += n > 2 ? alphabet[bits & 63] : '=';
    }
    return out;
}

Key parse_key(std::string_view base64)
{
    const std::optional<std::string> raw = decode_base64(base64);
    if (!raw || raw->size() != Key().size())
        throw std::runtime_error("\"" + std::string(trim(base64)) +
                                 "\" is no Ed25519 public key (base64 of 32 bytes)");
    Key key;
    std::memcpy(key.data(), raw->data(), key.size());
    return key;
}

std::vector<Key> parse_key_list(std::string_view comma_separated)
{
    std::vector<Key> out;
    while (true) {
        const std::size_t comma = comma_separated.find(',');
        const std::string_view part = trim(comma_separated.substr(0, comma));
        if (!part.empty())
            out.push_back(parse_key(part));
        if (comma == std::string_view::npos)
            break;
        comma_separated.remove_prefix(comma + 1);
    }
    return out;
}

void set_keys(std::vector<Key> keys)
{
    std::lock_guard<std::mutex> lock(keys_mutex);
    process_keys = std::move(keys);
}

std::vector<Key> keys()
{
    std::lock_guard<std::mutex> lock(keys_mutex);
    return process_keys;
}

bool enabled()
{
    std::lock_guard<std::mutex> lock(keys_mutex);
    return !process_keys.empty();
}

bool is_signature_text(std::string_view text)
{
    const std::optional<std::string> raw = decode_base64(text);
    return raw && raw->size() == 64;
}

bool verify(const std::vector<Key>& keys, std::string_view message, std::string_view signature_text)
{
    const std::optional<std::string> signature = decode_base64(signature_text);
    if (!signature || signature->size() != 64)
        return false;
    for (const Key& key : keys)
        if (verify_with(key, message, *signature))
            return true;
    return false;
}

std::optional<std::chrono::system_clock::time_point> parse_time(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != shape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (day > month_days[month - 1] + (month == 2 && is_leap(year) ? 1 : 0))
        return std::nullopt;
    const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                                 hour * 3600 + minute * 60 + second;
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

std::string format_time(std::chrono::system_clock::time_point time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    const std::tm parts = platform::utc_parts(t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool is_digest(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')))
            return false;
    return true;
}

const std::string& Index::digest_of(const std::string& path) const
{
    const auto it = files.find(path);
    if (it == files.end())
        refuse(messages::not_listed(path, INDEX_PATH));
    return it->second;
}

std::uint64_t Index::size_of(const std::string& path) const
{
    const auto it = sizes.find(path);
    return it == sizes.end() ? network::unknown_size : it->second;
}

Index check_index(std::string_view index_text, std::string_view signature_text, const std::string& post_id,
                  const Acceptance& acceptance)
{
    const std::vector<Key>& keys = acceptance.keys;
    const std::optional<std::int64_t>& highest = acceptance.highest;
    const std::chrono::system_clock::time_point now = acceptance.now;
    if (!verify(keys, index_text, signature_text))
        refuse(messages::no_matching_key(SIGNATURE_PATH));
    json document;
    try {
        document = json_text::parse(index_text);
    } catch (const std::exception&) {
        refuse(messages::not_json(INDEX_PATH));
    }
    const auto broken = [](const std::string& what) { return messages::damaged(INDEX_PATH, what); };
    if (!document.is_object())
        refuse(broken(messages::NOT_AN_OBJECT));
    Index index;
    if (!document.contains("post") || !document.at("post").is_string())
        refuse(broken(messages::no_text("post")));
    index.post = document.at("post").get<std::string>();
    if (index.post != post_id)
        refuse(messages::signed_for_other_post(index.post, post_id));

    if (!document.contains("expires") || !document.at("expires").is_string())
        refuse(broken(messages::no_text("expires")));
    const std::string& expires_text = document.at("expires").get_ref<const std::string&>();
    const auto expires = parse_time(expires_text);
    if (!expires)
        refuse(broken(messages::EXPIRES_NOT_A_TIME));
    if (*expires + clock_tolerance <= now)
        refuse(messages::expired(expires_text));

    const std::optional<std::int64_t> version =
        document.contains("version") ? whole_number(document.at("version")) : std::nullopt;
    if (!version)
        refuse(broken(messages::NO_WHOLE_VERSION));
    index.version = *version;
    if (highest && index.version < *highest)
        refuse(messages::older_version(index.version, *highest));

    if (!document.contains("files") || !document.at("files").is_object())
        refuse(broken(messages::NO_FILES_OBJECT));
    for (const auto& [path, listed] : document.at("files").items()) {
        // The digest text, or {"sha256": digest, "size": bytes}.
        const json* digest = &listed;
        if (listed.is_object()) {
            digest = listed.contains("sha256") ? &listed.at("sha256") : nullptr;
            const std::optional<std::int64_t> size =
                listed.contains("size") ? whole_number(listed.at("size")) : std::nullopt;
            if (!size || *size < 0)
                refuse(broken(messages::no_size(path)));
            index.sizes[path] = static_cast<std::uint64_t>(*size);
        }
        if (!digest || !digest->is_string() || !is_digest(digest->get_ref<const std::string&>()))
            refuse(broken(messages::no_digest(path)));
        index.files[path] = digest->get<std::string>();
    }
    return index;
}

namespace {

// The trust file's object; a file that does not hold one is refused. legacy_post: trust.xt
// as an earlier version wrote it, one decimal number, counts as that post's version (and
// *was_legacy says so).
json read_trust_state(const std::string& path, const std::string* legacy_post = nullptr, bool* was_legacy = nullptr)
{
    const std::string text = read_state(path);
    if (legacy_post) {
        if (const std::optional<std::int64_t> number = parse_decimal(text)) {
            json state = json::object();
            state[*legacy_post] = *number;
            if (was_legacy)
                *was_legacy = true;
            return state;
        }
    }
    json state;
    try {
        state = json_text::parse(text);
    } catch (const std::exception&) {
        refuse(messages::damaged(path));
    }
    if (!state.is_object())
        refuse(messages::damaged(path));
    return state;
}

std::optional<std::int64_t> recorded_version(const json& state, const std::string& path, const std::string& post_id)
{
    if (!state.contains(post_id))
        return std::nullopt;
    const std::optional<std::int64_t> version = whole_number(state.at(post_id));
    if (!version)
        refuse(messages::damaged(path));
    return version;
}

std::optional<std::int64_t> read_trust(const std::string& path, const std::string& post_id, bool legacy)
{
    if (!files::anything_at(path))
        return std::nullopt;
    return recorded_version(read_trust_state(path, legacy ? &post_id : nullptr), path, post_id);
}

void record_trust(const std::string& path, const std::string& post_id, std::int64_t version, bool legacy)
{
    // Under the file's lock: a side-by-side run that records another post loses nothing.
    ensure_parent(path);
    const files::FileLock lock = lock_state(path);
    bool was_legacy = false;
    json state = files::anything_at(path) ? read_trust_state(path, legacy ? &post_id : nullptr, &was_legacy)
                                          : json::object();
    const std::optional<std::int64_t> old = recorded_version(state, path, post_id);
    // A number of an earlier version is put in the per-post form at once: from then on it
    // holds for this post alone.
    if (old && *old >= version && !was_legacy)
        return;
    if (old && *old > version)
        version = *old;
    state[post_id] = version;
    write_state(path, json_text::dump(state));
}

}  // namespace

std::optional<std::int64_t> read_trust_json(const std::string& path, const std::string& post_id)
{
    return read_trust(path, post_id, false);
}

void record_trust_json(const std::string& path, const std::string& post_id, std::int64_t version)
{
    record_trust(path, post_id, version, false);
}

std::optional<std::int64_t> read_trust_xt(const std::string& path, const std::string& post_id)
{
    return read_trust(path, post_id, true);
}

void record_trust_xt(const std::string& path, const std::string& post_id, std::int64_t version)
{
    record_trust(path, post_id, version, true);
}

Trust trust_json(const std::string& post_id)
{
    return Trust{[post_id] { return read_trust_json(TRUST_JSON, post_id); },
                 [post_id](std::int64_t version) { record_trust_json(TRUST_JSON, post_id, version); }};
}

Trust trust_xt(const std::string& post_id)
{
    return Trust{[post_id] { return read_trust_xt(TRUST_XT, post_id); },
                 [post_id](std::int64_t version) { record_trust_xt(TRUST_XT, post_id, version); }};
}

namespace {

// Not a parse: an error page in place of the index is a failed attempt, as it is for any
// document, while the index itself is parsed only once its signature holds.
bool looks_like_object(const std::string& body)
{
    const std::string_view text = trim(body);
    return text.size() >= 2 && text.front() == '{' && text.back() == '}';
}

}  // namespace

Index fetch_index(const std::vector<UrlFn>& origins, const std::string& post_id, const Trust& trust)
{
    const std::vector<Key> known = keys();
    std::optional<std::string> text;
    std::size_t from = 0;
    for (; from < origins.size() && !text; ++from)
        text = network::get_text(origins[from](INDEX_PATH), looks_like_object);
    if (!text)
        refuse(messages::cannot_fetch(INDEX_PATH));
    std::optional<std::string> signature;
    for (std::size_t k = 0; k < origins.size() && !signature; ++k) {
        const std::size_t at = (from - 1 + k) % origins.size();
        signature = network::get_text(origins[at](SIGNATURE_PATH),
                                      [](const std::string& body) { return is_signature_text(body); });
    }
    if (!signature)
        refuse(messages::cannot_fetch(SIGNATURE_PATH));
    Index index = check_index(*text, *signature, post_id, {known, trust.highest ? trust.highest() : std::nullopt});
    if (trust.record)
        trust.record(index.version);
    return index;
}

std::optional<network::json> get_json(const Index& index, const std::string& path, const std::string& url)
{
    const std::string& digest = index.digest_of(path);
    try {
        return network::get_json_checked(url, digest, index.size_of(path));
    } catch (const network::DigestMismatch&) {
        refuse(messages::not_the_signed(path));
    }
}

std::optional<network::FetchAhead::Item> plan_item(const Index& index, const std::string& path,
                                                   network::FetchAhead::Item item)
{
    const auto listed = index.files.find(path);
    if (listed == index.files.end() || (!item.expected_digest.empty() && listed->second != item.expected_digest))
        return std::nullopt;
    item.expected_digest = listed->second;
    if (const std::uint64_t size = index.size_of(path); size != network::unknown_size)
        item.expected_size = size;
    return item;
}

bool try_download(const Index& index, const std::string& path, const network::Download& item,
                  network::FetchAhead* ahead, const network::Lines& lines)
{
    const std::string& digest = index.digest_of(path);
    if (!item.expected_digest.empty() && digest != item.expected_digest)
        return false;  // the signed file cannot be the one expected: nothing to fetch
    network::FetchAhead::Item checked = item;
    checked.expected_digest = digest;
    if (const std::uint64_t size = index.size_of(path); size != network::unknown_size)
        checked.expected_size = size;
    try {
        return network::try_download_ahead_checked(ahead, checked, lines);
    } catch (const network::DigestMismatch&) {
        refuse(messages::not_the_signed(path));
    }
}

}  // namespace signing
