// Signed posts: Ed25519 keys (OpenSSL EVP), the signed index of a post and its checks, and the
// trust state that keeps an older index from being rolled back in. Functions throw
// signing::Refusal (or std::runtime_error for a bad key setting) unless they say otherwise.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fetch_ahead.h"
#include "network.h"

namespace signing {

// Where every post publishes its index and the index's detached signature.
inline constexpr const char* INDEX_PATH = ".launcher/signed.json";
inline constexpr const char* SIGNATURE_PATH = ".launcher/signed.json.sig";
// The trust state: highest index version accepted per post, the game library's and the
// updater's.
inline constexpr const char* TRUST_JSON = "minecraft/trust.json";
inline constexpr const char* TRUST_XT = "trust.xt";
// An index is taken until this long after its "expires", for clocks that differ a little.
inline constexpr std::chrono::minutes clock_tolerance{5};

// A refused index or file; what() is "Подпись сборки не принята: {reason}".
class Refusal : public std::runtime_error {
public:
    explicit Refusal(const std::string& reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

using Key = std::array<unsigned char, 32>;  // a raw Ed25519 public key

// Standard base64 (with padding); white space around the text is ignored. Never throws.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// A key as signing_keys lists it: base64 of the 32 raw bytes. Throws std::runtime_error
// naming the text when it is no such key.
Key parse_key(std::string_view base64);
// Comma-separated keys, as TARVIK_SIGNING_KEYS gives them; empty parts are passed over.
std::vector<Key> parse_key_list(std::string_view comma_separated);

// The keys of this process (set once by the service client's initialisation); none means
// that posts are not signed and nothing is checked.
void set_keys(std::vector<Key> keys);
std::vector<Key> keys();
bool enabled();

// True when the detached signature (base64 text of 64 bytes) verifies over message with one
// of the keys. Never throws.
bool verify(const std::vector<Key>& keys, std::string_view message, std::string_view signature_text);
// True when text is a signature's base64 form (64 bytes once decoded). Never throws.
bool is_signature_text(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, exactly; std::nullopt for anything else. Never throws.
std::optional<std::chrono::system_clock::time_point> parse_time(std::string_view text);
std::string format_time(std::chrono::system_clock::time_point time);

// True for 64 lowercase hexadecimal characters. Never throws.
bool is_digest(std::string_view text);

// An accepted index: every file of the post by the path its documents name, with its digest,
// and its size in bytes where the index gives one. A value of "files" is the digest text or
// {"sha256": "<digest>", "size": <bytes>}.
struct Index {
    std::string post;
    std::int64_t version = 0;
    std::map<std::string, std::string> files;
    std::map<std::string, std::uint64_t> sizes;

    // The listed digest of a path, or a Refusal that says the path is not listed.
    const std::string& digest_of(const std::string& path) const;
    // The listed size of a path, network::unknown_size when the index gives none.
    std::uint64_t size_of(const std::string& path) const;
};

// What an index must meet to be accepted: a signature by one of keys, a "version" of at least
// highest (when known), an "expires" ahead of now (less clock_tolerance).
struct Acceptance {
    std::vector<Key> keys;
    std::optional<std::int64_t> highest = std::nullopt;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

// Checks the exact bytes of an index against its signature and the post it was fetched
// for: the signature verifies with one of the keys, "post" is post_id, "expires" and "version"
// meet the acceptance, every file is listed with a digest (and, in the object form, a size).
// The text is parsed only once its signature holds.
Index check_index(std::string_view index_text, std::string_view signature_text, const std::string& post_id,
                  const Acceptance& acceptance);

// The trust state, one file per program: {"<post id>": <version>, ...}, the highest index
// version accepted per post, so an index accepted for one post never raises another's bar.
// read: the post's highest version, std::nullopt when the file or the post is absent.
std::optional<std::int64_t> read_trust_json(const std::string& path, const std::string& post_id);
// Records version for the post (when higher than the one there), atomically.
void record_trust_json(const std::string& path, const std::string& post_id, std::int64_t version);
// The updater's trust.xt, in the same form; a file of one decimal number, as earlier versions
// wrote it, is read as the version of post_id (the launcher post the run names), and the
// next record for a post writes it in the object form as that post's.
std::optional<std::int64_t> read_trust_xt(const std::string& path, const std::string& post_id);
void record_trust_xt(const std::string& path, const std::string& post_id, std::int64_t version);

// How an operation reaches a post: the address of a path at each origin it uses, in order
// (the game library: the mirror; the updater: primary, then mirror).
using UrlFn = std::function<std::string(const std::string& path)>;

// Where an operation keeps the highest version accepted for the post.
struct Trust {
    std::function<std::optional<std::int64_t>()> highest;
    std::function<void(std::int64_t)> record;
};
Trust trust_json(const std::string& post_id);  // minecraft/trust.json
Trust trust_xt(const std::string& post_id);    // trust.xt

// Fetches the post's index and its signature with get_json's attempts and lines (the index
// from the first origin that yields one, its signature from that origin first), checks them
// (check_index) and records the version as soon as the index is accepted. A missing index
// or signature is refused too: there is no way back to unsigned files.
Index fetch_index(const std::vector<UrlFn>& origins, const std::string& post_id, const Trust& trust);

// A document of the post, fetched from url like get_json, with the body checked against the
// index (its size as it arrives, then its digest) before it is parsed. std::nullopt when no attempt yields one; Refusal for a path the
// index does not list or a body with another digest.
std::optional<network::json> get_json(const Index& index, const std::string& path, const std::string& url);

// A file of the post, fetched like try_download from item's address into a temporary file
// beside its target that is moved into place only with the listed digest (the expected one);
// with a listed size, a body that passes it (the transfer stops there) or ends short of it is a
// failed attempt. item: the address, the target, max_bytes, and the digest and size the caller
// expects, when it does. false for a failed download, and, with nothing fetched, for a listed
// digest that is not item's expected one; Refusal for a path the index does not list (nothing
// is fetched) or a file with another digest (target left as it was). ahead: a fetch-ahead whose
// plan may hold this download (plan_item); its first attempt is then that one, checked the same
// way.
bool try_download(const Index& index, const std::string& path, const network::Download& item,
                  network::FetchAhead* ahead = nullptr, const network::Lines& lines = {});

// The fetch-ahead item for that download: item with the listed digest and size as the ones
// expected; none for a path the index does not list, or whose listed digest is not item's
// expected one (when given), since the loop fetches nothing then.
std::optional<network::FetchAhead::Item> plan_item(const Index& index, const std::string& path,
                                                   network::FetchAhead::Item item);

}  // namespace signing
