#include "fetch_ahead.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "files.h"
#include "network_detail.h"

namespace fs = std::filesystem;

namespace network {

struct FetchAhead::Group {
    enum class State { waiting, running, done, taken };
    struct Slot {
        Item item;
        std::string temp;
        State state = State::waiting;
        FetchAhead::First::Outcome outcome = FetchAhead::First::Outcome::failed;
        bool abandoned = false;  // given up by the loop while in flight
        std::string error;
        std::shared_ptr<detail::Partial> partial;
        std::int64_t received = 0;
        std::int64_t total = 0;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> index;
    std::size_t next = 0;     // the next slot to start
    std::vector<std::size_t> again;  // slots a pause stopped, to start before `next`
    std::size_t running = 0;
    std::shared_ptr<CancelToken::State> control;  // the operation's: its pause holds the group
    std::size_t width = max_in_flight;
    bool cancelled = false;
    bool released = true;     // the transfer thread holds nothing of this group
};

namespace detail {

namespace {

std::mutex pause_mutex;
std::shared_ptr<const std::function<void(std::string_view)>> pause_fn;
std::atomic<bool> pause_set{false};

}  // namespace

void set_fetch_ahead_pause(std::function<void(std::string_view where)> pause)
{
    std::lock_guard<std::mutex> lock(pause_mutex);
    pause_fn = pause ? std::make_shared<const std::function<void(std::string_view)>>(std::move(pause)) : nullptr;
    pause_set = static_cast<bool>(pause_fn);
}

void fetch_ahead_pause(std::string_view where)
{
    if (!pause_set.load())
        return;
    std::shared_ptr<const std::function<void(std::string_view)>> fn;
    {
        std::lock_guard<std::mutex> lock(pause_mutex);
        fn = pause_fn;
    }
    if (fn)
        (*fn)(where);
}

}  // namespace detail

namespace {

using Group = FetchAhead::Group;
using First = FetchAhead::First;

bool is_https(const std::string& url)
{
    static const std::string scheme = "https://";
    return url.size() >= scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// "https://host:port", case folded: the key the per-origin limit counts by.
std::string origin_of(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
    std::string origin = url.substr(0, url.find_first_of("/?#", host));
    for (char& ch : origin)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return origin;
}

void remove_quietly(const std::string& path)
{
    std::error_code ec;
    if (!path.empty())
        fs::remove(files::u8path(path), ec);
}

struct Job {
    std::shared_ptr<Group> group;
    std::size_t slot = 0;
    std::string origin;
    CURL* handle = nullptr;
    ProgressFn progress;
    std::shared_ptr<detail::Partial> partial = std::make_shared<detail::Partial>();  // outlives attempt
    std::unique_ptr<detail::FileAttempt> attempt;

    ~Job()
    {
        attempt.reset();  // closes and removes its temporary file before the handle goes
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// A transfer some thread hands to the transfer thread and waits for (detail::perform).
struct Direct {
    CURL* handle = nullptr;
    std::string origin;
    detail::Handover* handover = nullptr;
};

// The process's transfer thread: one multi handle, so the fetch-aheads of a process, its
// documents and its service requests share its connections (and HTTP/2 streams). An origin
// takes max_connections_per_host planned transfers at a time until one of its answers came
// over HTTP/2; from then on up to max_in_flight streams go side by side on its connection.
class Pool {
public:
    static Pool* get()
    {
        // Never destroyed: the thread may be in a transfer when the process ends.
        static Pool* const pool = [] {
            try {
                Pool* made = new Pool;
                detail::set_pause_listener([] {
                    if (Pool* p = get())
                        p->wake();
                });
                return made;
            } catch (...) {
                return static_cast<Pool*>(nullptr);
            }
        }();
        return pool;
    }

    void add(const std::shared_ptr<Group>& group)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            groups_.push_back(group);
        }
        wake();
    }

    void wake() { curl_multi_wakeup(multi_); }

    // Runs the handle's transfer among the others and waits for its end.
    CURLcode perform(CURL* handle, const std::string& url, detail::Handover& handover)
    {
        if (std::this_thread::get_id() == thread_)
            return curl_easy_perform(handle);  // never from a callback, but never a deadlock either
        Direct direct{handle, origin_of(url), &handover};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(&direct);
        }
        wake();
        const std::optional<CURLcode> code = handover.wait();
        return code ? *code : curl_easy_perform(handle);
    }

private:
    Pool()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        multi_ = curl_multi_init();
        if (!multi_)
            throw std::runtime_error("no multi handle");
        curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
        // The planned transfers keep to max_connections_per_host by origin (has_room); a
        // document or service request a thread waits for is never queued behind them.
        curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(max_in_flight));
        // Idle connections kept for the next transfers (else four per transfer under way).
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(2 * max_connections_per_host));
        std::thread thread([this] { run(); });
        thread_ = thread.get_id();
        thread.detach();
    }

    void run()
    {
        for (;;) {
            release_cancelled();
            start_direct();
            start_jobs();
            int still = 0;
            curl_multi_perform(multi_, &still);
            learn_protocols();
            // A finished transfer makes room: the next ones start before any wait.
            if (collect())
                continue;
            // Woken by new work; at least ten times a second while transfers run, so each
            // one's stall clock is looked at.
            curl_multi_poll(multi_, nullptr, 0, jobs_.empty() && direct_.empty() ? 1000 : 100, nullptr);
        }
    }

    void start_direct()
    {
        std::vector<Direct*> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting.swap(waiting_);
        }
        for (Direct* direct : waiting) {
            if (wait_for_multiplexing(direct->origin))
                curl_easy_setopt(direct->handle, CURLOPT_PIPEWAIT, 1L);
            if (curl_multi_add_handle(multi_, direct->handle) != CURLM_OK) {
                direct->handover->end(CURLE_OK, true);
                continue;
            }
            direct_.emplace(direct->handle, *direct);
        }
    }

    std::vector<std::shared_ptr<Group>> groups()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return groups_;
    }

    struct Origin {
        std::size_t running = 0;
        bool multiplexed = false;  // an answer came over HTTP/2 or later
        bool single = false;       // a TLS answer came over HTTP/1.x: the server does not multiplex
    };

    bool has_room(const std::string& origin)
    {
        const Origin& o = origins_[origin];
        return o.running < (o.multiplexed ? max_in_flight : max_connections_per_host);
    }

    // Over TLS, wait for a connection that may carry several transfers (HTTP/2) rather than
    // open another, unless the origin answered over HTTP/1.1 already: then each transfer
    // takes an idle connection or opens one at once. Plain http is HTTP/1.1 here.
    bool wait_for_multiplexing(const std::string& origin) { return is_https(origin) && !origins_[origin].single; }

    // What the protocol of an answer of the handle's says about its origin.
    void learn(const std::string& origin, CURL* handle)
    {
        Origin& o = origins_[origin];
        if (o.multiplexed)
            return;
        long version = 0;
        if (curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) != CURLE_OK)
            return;
        if (version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3) {
            o.multiplexed = true;
            o.single = false;
        } else if ((version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) && is_https(origin)) {
            o.single = true;
        }
    }

    // Marks the origins whose transfers turned out to share a connection, or not.
    void learn_protocols()
    {
        for (const auto& job : jobs_)
            learn(job->origin, job->handle);
        for (const auto& [handle, direct] : direct_)
            learn(direct.origin, handle);
    }

    void start_jobs()
    {
        for (const std::shared_ptr<Group>& group : groups()) {
            std::unique_lock<std::mutex> lock(group->mutex);
            if (detail::is_paused(group->control.get()))
                continue;
            for (;;) {
                if (group->cancelled || group->running >= group->width || jobs_.size() >= max_in_flight)
                    break;
                const bool again = !group->again.empty();
                if (!again && group->next >= group->slots.size())
                    break;
                const std::size_t index = again ? group->again.front() : group->next;
                if (!has_room(origin_of(group->slots[index].item.url)))
                    break;
                if (again)
                    group->again.erase(group->again.begin());
                else
                    ++group->next;
                Group::Slot& slot = group->slots[index];
                if (slot.abandoned || slot.state == Group::State::taken)
                    continue;  // given up by the loop while a pause held it
                slot.state = Group::State::running;
                ++group->running;
                const FetchAhead::Item item = slot.item;
                lock.unlock();
                start(group, index, item);
                lock.lock();
            }
        }
    }

    void start(const std::shared_ptr<Group>& group, std::size_t index, const FetchAhead::Item& item)
    {
        auto job = std::make_unique<Job>();
        job->group = group;
        job->slot = index;
        job->origin = origin_of(item.url);
        {
            // What a paused attempt of this item kept, for this one to go on from.
            std::lock_guard<std::mutex> lock(group->mutex);
            if (group->slots[index].partial)
                job->partial = std::move(group->slots[index].partial);
        }
        // The transfer belongs to the loop's operation: its pause, limit and cancel hold it.
        const detail::ControlScope control(group->control.get());
        Group* g = group.get();
        // The loop hears of the counts a few dozen times a second, not for every piece; the
        // attempt's end tells it the last one.
        auto last_told = std::make_shared<std::chrono::steady_clock::time_point>();
        job->progress = [g, index, last_told](std::int64_t received, std::int64_t total) {
            {
                std::lock_guard<std::mutex> lock(g->mutex);
                g->slots[index].received = received;
                g->slots[index].total = total;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now - *last_told >= std::chrono::milliseconds(20)) {
                *last_told = now;
                g->changed.notify_all();
            }
        };
        try {
            job->attempt = std::make_unique<detail::FileAttempt>(item, job->progress, retry_policy().download_timeout,
                                                                 true, job->partial.get());
            job->handle = curl_easy_init();
            if (!job->handle)
                throw std::runtime_error("cannot start an HTTP transfer");
            job->attempt->prepare(job->handle);
            if (wait_for_multiplexing(job->origin))
                curl_easy_setopt(job->handle, CURLOPT_PIPEWAIT, 1L);
            curl_easy_setopt(job->handle, CURLOPT_PRIVATE, job.get());
            if (curl_multi_add_handle(multi_, job->handle) != CURLM_OK)
                throw std::runtime_error("cannot start an HTTP transfer");
        } catch (const std::exception& e) {
            settle(*job, First::Outcome::failed, e.what());
            return;
        }
        ++origins_[job->origin].running;
        jobs_.push_back(std::move(job));
    }

    // Records how the job's attempt ended and lets its waiter know. A landed body nobody
    // waits for any more is removed.
    void settle(Job& job, First::Outcome outcome, const std::string& error, bool paused = false)
    {
        Group& g = *job.group;
        if (paused) {
            // Stopped by a pause: the item starts again on resume, from what it kept.
            std::lock_guard<std::mutex> lock(g.mutex);
            Group::Slot& slot = g.slots[job.slot];
            if (!slot.abandoned && !g.cancelled) {
                --g.running;
                slot.state = Group::State::waiting;
                if (!job.partial->empty())
                    slot.partial = std::move(job.partial);
                g.again.insert(std::upper_bound(g.again.begin(), g.again.end(), job.slot), job.slot);
                return;
            }
        }
        std::string temp = outcome == First::Outcome::landed ? job.attempt->release_temp() : std::string();
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            Group::Slot& slot = g.slots[job.slot];
            --g.running;
            if (slot.abandoned || g.cancelled) {
                outcome = First::Outcome::failed;
                remove_quietly(temp);
                temp.clear();
            }
            if (slot.state != Group::State::taken)
                slot.state = Group::State::done;
            slot.outcome = outcome;
            slot.temp = temp;
            slot.error = error;
            if (outcome == First::Outcome::failed && !slot.abandoned && !g.cancelled && !job.partial->empty())
                slot.partial = std::move(job.partial);
        }
        g.changed.notify_all();
    }

    // Answers whether a transfer ended.
    bool collect()
    {
        bool ended = false;
        CURLMsg* message = nullptr;
        int left = 0;
        while ((message = curl_multi_info_read(multi_, &left))) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* handle = message->easy_handle;
            const CURLcode code = message->data.result;
            if (const auto it = direct_.find(handle); it != direct_.end()) {
                const Direct direct = it->second;
                direct_.erase(it);
                learn(direct.origin, handle);
                curl_multi_remove_handle(multi_, handle);
                direct.handover->end(code, false);  // the waiter may be gone once told
                ended = true;
                continue;
            }
            Job* job = nullptr;
            curl_easy_getinfo(handle, CURLINFO_PRIVATE, &job);
            learn(job->origin, handle);
            curl_multi_remove_handle(multi_, handle);
            First::Outcome outcome = First::Outcome::landed;
            std::string error;
            bool paused = false;
            try {
                job->attempt->finish(code);
            } catch (const detail::Paused&) {
                paused = true;
                outcome = First::Outcome::failed;
                error = "paused";
            } catch (const DigestMismatch& e) {
                outcome = First::Outcome::mismatch;
                error = e.what();
            } catch (const DiskFull& e) {
                outcome = First::Outcome::disk_full;
                error = e.what();
            } catch (const std::exception& e) {
                outcome = First::Outcome::failed;
                error = e.what();
            } catch (...) {
                outcome = First::Outcome::failed;
                error = "the transfer failed";
            }
            settle(*job, outcome, error, paused);
            drop(job);
            ended = true;
        }
        return ended;
    }

    void drop(Job* job)
    {
        --origins_[job->origin].running;
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(), [job](const auto& j) { return j.get() == job; }),
                    jobs_.end());
    }

    // Stops the transfers of cancelled groups and of items the loop gave up, removes their
    // files, and lets go of the cancelled groups.
    void release_cancelled()
    {
        std::vector<Job*> stop;
        for (const auto& job : jobs_) {
            std::lock_guard<std::mutex> lock(job->group->mutex);
            if (job->group->cancelled || job->group->slots[job->slot].abandoned)
                stop.push_back(job.get());
        }
        for (Job* job : stop) {
            curl_multi_remove_handle(multi_, job->handle);
            settle(*job, First::Outcome::failed, "cancelled");
            drop(job);
        }
        detail::fetch_ahead_pause("stopped");
        // Only a group with no transfer left goes: one cancelled since the jobs were looked
        // at keeps its own until the next round stops them.
        std::vector<std::shared_ptr<Group>> done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::partition(groups_.begin(), groups_.end(), [this](const std::shared_ptr<Group>& g) {
                {
                    std::lock_guard<std::mutex> group_lock(g->mutex);
                    if (!g->cancelled)
                        return true;
                }
                return std::any_of(jobs_.begin(), jobs_.end(), [&](const auto& job) { return job->group == g; });
            });
            done.assign(it, groups_.end());
            groups_.erase(it, groups_.end());
        }
        for (const auto& group : done) {
            {
                std::lock_guard<std::mutex> lock(group->mutex);
                group->released = true;
            }
            group->changed.notify_all();
        }
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<Group>> groups_;
    std::vector<Direct*> waiting_;            // under mutex_: handed over, not yet started
    std::thread::id thread_;
    std::vector<std::unique_ptr<Job>> jobs_;  // the transfer thread's own
    std::map<CURL*, Direct> direct_;           // the transfer thread's own: started, not ended
    std::map<std::string, Origin> origins_;    // the transfer thread's own
    CURLM* multi_ = nullptr;
};

}  // namespace

namespace detail {

Handover::Handover(const ProgressFn* progress)
    : progress_(progress && *progress ? progress : nullptr), waiter_(std::this_thread::get_id())
{
}

void Handover::tell(std::int64_t received, std::int64_t total)
{
    if (!progress_)
        return;
    if (std::this_thread::get_id() == waiter_) {
        (*progress_)(received, total);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_)
            std::rethrow_exception(failure_);
        pieces_.emplace_back(received, total);
    }
    changed_.notify_one();
}

void Handover::end(CURLcode code, bool refused)
{
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = code;
    refused_ = refused;
    done_ = true;
    // Told under the lock: once it is released the waiter may return and the object go.
    changed_.notify_one();
}

std::optional<CURLcode> Handover::wait()
{
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return done_ || !pieces_.empty(); });
        if (pieces_.empty())
            break;
        pieces.swap(pieces_);
        const bool failed = static_cast<bool>(failure_);
        lock.unlock();
        std::exception_ptr raised;
        if (!failed) {
            for (const auto& [received, total] : pieces) {
                try {
                    (*progress_)(received, total);
                } catch (...) {
                    raised = std::current_exception();
                    break;
                }
            }
        }
        pieces.clear();
        lock.lock();
        if (raised && !failure_)
            failure_ = raised;
    }
    if (refused_)
        return std::nullopt;
    return code_;
}

CURLcode perform(CURL* handle, const std::string& url, Handover* handover)
{
    Pool* pool = Pool::get();
    if (!pool)
        return curl_easy_perform(handle);
    if (handover)
        return pool->perform(handle, url, *handover);
    Handover own;
    return pool->perform(handle, url, own);
}

}  // namespace detail

FetchAhead::FetchAhead(std::vector<Item> plan, std::size_t width)
    : group_(std::make_shared<Group>()), link_([this] { cancel(); })
{
    // One download at a time when the player chose so: the loop's own, one after another.
    const bool one_by_one = detail::parallel_downloads(detail::current_control().get()) == 1;
    Pool* pool = plan.empty() || one_by_one ? nullptr : Pool::get();
    if (!pool)
        return;
    Group& g = *group_;
    g.control = detail::current_control();
    if (const std::size_t chosen = detail::parallel_downloads(g.control.get()))
        width = std::min(width, chosen);
    g.width = std::clamp<std::size_t>(width, 1, max_in_flight);
    g.slots.resize(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        g.index[{plan[i].url, plan[i].target}].push_back(i);
        g.slots[i].item = std::move(plan[i]);
    }
    {
        // The token may cancel from another thread by now.
        std::lock_guard<std::mutex> lock(g.mutex);
        g.released = false;
    }
    pool->add(group_);
}

FetchAhead::~FetchAhead()
{
    cancel();
}

std::optional<std::size_t> FetchAhead::find(const std::string& url, const std::string& target) const
{
    std::lock_guard<std::mutex> lock(group_->mutex);
    const auto it = group_->index.find({url, target});
    if (it == group_->index.end() || group_->cancelled)
        return std::nullopt;
    for (std::size_t i : it->second)
        if (group_->slots[i].state != Group::State::taken)
            return i;
    return std::nullopt;
}

FetchAhead::First FetchAhead::take(std::size_t index, const ProgressFn& progress)
{
    Group& g = *group_;
    std::unique_lock<std::mutex> lock(g.mutex);
    if (index >= g.slots.size() || g.slots[index].state == Group::State::taken)
        return First{First::Outcome::failed, {}, "not planned", {}};
    Group::Slot& slot = g.slots[index];
    std::int64_t reported = 0;
    for (;;) {
        if (slot.received > reported) {
            const std::int64_t received = slot.received;
            const std::int64_t total = slot.total;
            reported = received;
            lock.unlock();
            bool failed = false;
            try {
                if (progress)
                    progress(received, total);
            } catch (...) {
                failed = true;
            }
            lock.lock();
            if (failed) {
                // As in download_file: the callback's error ends the attempt.
                if (slot.state == Group::State::done)
                    remove_quietly(slot.temp);
                else
                    slot.abandoned = true;
                slot.state = Group::State::taken;
                lock.unlock();
                if (Pool* pool = Pool::get())
                    pool->wake();
                return First{First::Outcome::failed, {}, "the progress callback failed", {}};
            }
            continue;
        }
        if (slot.state == Group::State::done)
            break;
        if (g.cancelled)
            return First{First::Outcome::failed, {}, "cancelled", {}};
        g.changed.wait(lock);
    }
    slot.state = Group::State::taken;
    return First{slot.outcome, slot.temp, slot.error, std::move(slot.partial)};
}

void FetchAhead::cancel()
{
    Group& g = *group_;
    std::unique_lock<std::mutex> lock(g.mutex);
    if (g.released) {
        g.cancelled = true;
        return;
    }
    g.cancelled = true;
    lock.unlock();
    detail::fetch_ahead_pause("marked");
    Pool::get()->wake();
    lock.lock();
    g.changed.wait(lock, [&] { return g.released; });
    for (Group::Slot& slot : g.slots) {
        slot.partial.reset();  // a paused item's kept bytes too: nothing will resume them
        if (slot.state == Group::State::done) {
            remove_quietly(slot.temp);
            slot.state = Group::State::taken;
        }
    }
}

std::vector<FetchAhead::Item> without_shared_targets(std::vector<FetchAhead::Item> plan)
{
    // Case folded and "\\" read as "/": the safe side on every file system.
    auto key = [](const std::string& target) {
        std::string text = target;
        for (char& ch : text) {
            if (ch == '\\')
                ch = '/';
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        return fs::path(text).lexically_normal().generic_string();
    };
    std::map<std::string, int> uses;
    for (const FetchAhead::Item& item : plan)
        ++uses[key(item.target)];
    plan.erase(std::remove_if(plan.begin(), plan.end(),
                              [&](const FetchAhead::Item& item) { return uses[key(item.target)] > 1; }),
               plan.end());
    return plan;
}

bool try_download_ahead_checked(FetchAhead* ahead, const Download& download, const Lines& lines)
{
    const std::optional<std::size_t> index = ahead ? ahead->find(download.url, download.target) : std::nullopt;
    if (!index)
        return try_download_checked(download, lines);
    const FetchAhead::First first = ahead->take(*index, lines.progress);
    if (first.outcome == FetchAhead::First::Outcome::mismatch)
        throw DigestMismatch(first.error);  // the same origin would send the same bytes again
    if (first.outcome == FetchAhead::First::Outcome::disk_full)
        throw DiskFull(first.error);
    if (first.outcome == FetchAhead::First::Outcome::landed) {
        try {
            files::place_file(first.temp_path, download.target);
            return true;
        } catch (const std::exception&) {
            // something in the way: a failed attempt (place_file removed the file)
        }
    }
    detail::Partial kept;
    if (first.partial)
        kept = std::move(*first.partial);
    detail::failed_attempt(1, lines.label, retry_policy());
    return detail::attempts_from(2, download, lines, std::move(kept));
}

bool try_download_ahead(FetchAhead* ahead, const Download& download, const Lines& lines)
{
    try {
        return try_download_ahead_checked(ahead, download, lines);
    } catch (const DigestMismatch&) {
        return false;
    }
}

}  // namespace network
