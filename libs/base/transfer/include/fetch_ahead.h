// Fetch-ahead: the downloads a loop is going to make, started side by side before the loop
// gets to them, through the download gate's own attempt (network_detail.h) into temporary
// files beside their targets. The loop still walks in its own
// order; when it reaches a planned download, that download's first attempt has been made or
// is under way, and the loop waits for its outcome. Nothing here throws but what it says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network.h"

namespace network {

namespace detail {
struct Partial;
}

// Transfers in flight at once, over all fetch-aheads of the process: as many streams side by
// side on one HTTP/2 connection.
constexpr std::size_t max_in_flight = 64;
// Over HTTP/1.1 (and to an origin before it is known to multiplex), at most this many
// transfers to one origin, each on a connection of its own.
constexpr std::size_t max_connections_per_host = 8;

class FetchAhead {
public:
    // A planned download; the temporary file goes beside its target.
    using Item = Download;

    // How a planned first attempt ended.
    struct First {
        enum class Outcome { landed, failed, mismatch, disk_full } outcome = Outcome::failed;
        std::string temp_path;  // landed: the whole, verified body, now the caller's to place
        std::string error;      // why it failed
        std::shared_ptr<detail::Partial> partial;  // failed: what it kept for the next attempt, if anything
    };

    // Starts the plan's downloads in its order, at most `width` (up to max_in_flight) at a
    // time, and at most max_connections_per_host to an origin that has not answered over
    // HTTP/2, on the process's transfer thread. With no thread to be had, nothing is planned
    // and every download is the loop's own. Cancelling the calling thread's token (CancelScope)
    // cancels the fetch-ahead as cancel() does.
    explicit FetchAhead(std::vector<Item> plan, std::size_t width = max_in_flight);
    // Cancels what is in flight and removes every temporary file not taken.
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    // The first planned item for this address and target not yet taken.
    std::optional<std::size_t> find(const std::string& url, const std::string& target) const;

    // Waits for item `index`'s first attempt. Meanwhile `progress` is called on this thread
    // with (bytes so far, announced total) as they grow; an item that had already arrived
    // reports its final count once. An error that progress raises fails the attempt.
    First take(std::size_t index, const ProgressFn& progress);

    // Cancels what is in flight and what has not started; removes every temporary file not
    // taken. Requests already made stay made. Idempotent.
    void cancel();

    struct Group;

private:
    std::shared_ptr<Group> group_;
    CancelLink link_;  // after group_: gone before it
};

// The plan without the items whose targets may name one file ("a", "./a", "A", "b/../a"):
// whether the loop fetches the second depends on what the first one did, so the loop fetches
// those by itself.
std::vector<FetchAhead::Item> without_shared_targets(std::vector<FetchAhead::Item> plan);

// try_download where the first attempt may have been made ahead: when `ahead` planned this
// address and target, its first attempt is that download, placed over the target once complete
// and verified (a failed placing fails the attempt); a digest mismatch answers false at once, as
// try_download does; attempts 2 to 10, their labels and pauses are try_download's. Anything
// not planned is a plain try_download. Throws nothing but Cancelled and DiskFull (a first
// attempt that met the disk floor throws it at once).
bool try_download_ahead(FetchAhead* ahead, const Download& download, const Lines& lines = {});
// try_download_ahead, but a body with another digest than expected_digest throws
// DigestMismatch, as try_download_checked does.
bool try_download_ahead_checked(FetchAhead* ahead, const Download& download, const Lines& lines = {});

namespace detail {

// For tests of the cancel handshake: pause(where) is called with no lock held, with "stopped"
// by the transfer thread once it has stopped the transfers of cancelled groups and before it
// lets go of them, and with "marked" by cancel() once it has marked its group cancelled and
// before it wakes that thread. Empty: nothing is called.
void set_fetch_ahead_pause(std::function<void(std::string_view where)> pause);
void fetch_ahead_pause(std::string_view where);

}  // namespace detail

}  // namespace network
