#include "proxy/outbound/outbound.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <spdlog/spdlog.h>

#include "proxy/direct_client/direct_client.h"
#include "proxy/outbound/curl_sockets.h"
#include "proxy/outbound/event_loop_impl.h"
#include "proxy/outbound/system_proxy.h"
#include "proxy/wire/transfer_text.h"
#include "text/text.h"

namespace brindle::proxy::outbound {

using direct_client::DirectLane;
using direct_client::DirectUrl;
using direct_client::end_later;
using direct_client::IdleBudget;
using direct_client::make_tls_sessions;
using direct_client::parse_direct_url;
using wire::find_header;
using wire::HeaderList;
using wire::kConnectTimeout;
using wire::OutboundRequest;
using wire::transfer_failure_text;
using wire::TransferAbort;
using wire::TransferCallbacks;
using wire::TransferEnd;
using wire::TransferFailure;
using wire::TransferRequest;

namespace asio = boost::asio;
// Each lane has its own curl multi, driven only by the lane's one thread.
using Executor = asio::io_context::executor_type;

namespace {

// The roots named by SSL_CERT_FILE when a handle is made; none: curl's built-in bundle.
const char* ca_bundle() {
    const char* v = std::getenv("SSL_CERT_FILE");
    return v && *v ? v : nullptr;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Bytes curl reads from an upstream at a time. A whole answer takes one read
// when it fits (16 KB). A stream reads small pieces: the relay decodes each piece
// as it comes, and a compressed piece of 2 KB decodes to about 2 MB at the most
// (gzip's ratio), where 16 KB could reach 16 MB at once. A handle keeps the size
// it was made with.
constexpr long kReadSize = 16384;
constexpr long kStreamReadSize = 2048;

// "scheme://host:port" of a URL, the key curl's connection reuse goes by.
std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return url;
    auto end = url.find_first_of("/?#", scheme_end + 3);
    return url.substr(0, end);
}

} // namespace

// A request's header lines for curl. Requests to one upstream mostly send the same
// headers (one client, one provider), so the list of an upstream's last request
// is kept and shared by the transfers that send the same ones (curl only reads it).
struct HeaderLines {
    HeaderList headers; // as the request gave them
    curl_slist* list = nullptr;
    explicit HeaderLines(const HeaderList& h) : headers(h) {
        for (const auto& [k, v] : h) {
            std::string line;
            line.reserve(k.size() + 2 + v.size());
            line.append(k).append(": ").append(v);
            list = curl_slist_append(list, line.c_str());
        }
        list = curl_slist_append(list, "Expect:"); // no 100-continue round trip upstream
        // The encodings the relay decodes, as the proxy's own client asks for them.
        if (!find_header(h, "accept-encoding")) list = curl_slist_append(list, "Accept-Encoding: gzip, deflate, br");
    }
    ~HeaderLines() { curl_slist_free_all(list); }
    HeaderLines(const HeaderLines&) = delete;
    HeaderLines& operator=(const HeaderLines&) = delete;
};

struct Transfer {
    Transfer(OutboundClient::Impl* o, TransferRequest r) : owner(o), request(std::move(r)) {}
    OutboundClient::Impl* owner;
    std::uint64_t serial = 0; // tells a reused CURL* apart in late timer callbacks
    CURL* easy = nullptr;
    std::shared_ptr<const HeaderLines> headers;
    TransferRequest request;
    TransferCallbacks callbacks;
    HeaderList response_headers;
    bool head_delivered = false;
    bool awaiting_first_piece = false;                // the head came, the first-byte budget still runs
    std::size_t received = 0;                         // body bytes as they came (the relay decodes them)
    std::chrono::steady_clock::time_point last_piece; // the idle budget counts from here
    bool held = false;                                // paused until the receiver catches up
    TransferFailure forced = TransferFailure::None;
    std::string forced_message;
    std::optional<asio::steady_timer> budget; // made when a budget is first set
};

struct OutboundClient::Impl : std::enable_shared_from_this<OutboundClient::Impl> {
    Impl(asio::io_context& io, std::shared_ptr<IdleBudget> shared_budget)
        : ioc(io), executor(io.get_executor()), timer(executor), budget(std::move(shared_budget)),
          pool(std::make_shared<CurlSockets>(io, budget, [this](CURL* easy) { return transfers.count(easy) > 0; })) {
        global_init();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(budget->per_host));
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socket_cb);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timer_cb);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        // TLS sessions are kept per lane rather than per easy handle, so a new
        // connection to a provider resumes a session whichever handle opens it
        // (the lane's one thread is the only user: no locks).
        share = curl_share_init();
        if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Impl() {
        for (auto& [easy, t] : transfers) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
        pool->clear();
        for (auto& kind : spare)
            for (CURL* e : kind) curl_easy_cleanup(e);
        curl_multi_cleanup(multi);
        if (share) curl_share_cleanup(share);
    }

    asio::io_context& ioc;
    Executor executor;
    asio::steady_timer timer;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;            // the lane's TLS session cache
    std::shared_ptr<IdleBudget> budget; // shared by every lane
    std::set<std::string> hosts;        // upstream origins seen, for the size of curl's pool
    std::map<std::string, std::shared_ptr<const HeaderLines>> last_headers; // per upstream origin
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::shared_ptr<CurlSockets> pool; // curl's sockets watched, and the idle connections
    std::uint64_t next_serial = 0;
    // Finished handles kept for the next transfers, apart by their read size
    // ([1]: streams), which stays what it was when the handle was made.
    std::array<std::vector<CURL*>, 2> spare;
    bool adding = false;   // inside curl_multi_add_handle (see timer_cb)
    bool stopped = false;  // stop_all was called: no new transfers
    bool due_now = false;  // curl asked for an action at once while adding
    bool starting = false; // inside `start`: a transfer's end is posted (see finish)

    static int socket_cb(CURL* easy, curl_socket_t s, int what, void* userp, void*) {
        auto* self = static_cast<Impl*>(userp);
        CurlSockets& pool = *self->pool;
        if (what == CURL_POLL_REMOVE) {
            pool.unwatched(s, easy);
            return 0;
        }
        pool.in_use(s);
        if (pool.needs_origin(s))
            if (auto t = self->transfers.find(easy); t != self->transfers.end())
                pool.set_origin(s, origin_of(t->second->request->url));
        auto watch = pool.watch(s);
        if (!watch) {
            // No descriptor left to watch it with: this transfer fails, the others go on.
            self->fail_soon(easy, "out of file descriptors");
            return 0;
        }
        watch->what = what;
        self->arm(s, watch);
        return 0;
    }

    static curl_socket_t open_socket_cb(void* userp, curlsocktype, curl_sockaddr* address) {
        curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (s != CURL_SOCKET_BAD) static_cast<Impl*>(userp)->pool->opened(s);
        return s;
    }

    static int close_socket_cb(void* userp, curl_socket_t s) {
        static_cast<Impl*>(userp)->pool->closed(s);
        return ::close(s);
    }

    void fail_soon(CURL* easy, std::string why) {
        auto it = transfers.find(easy);
        if (it == transfers.end()) return;
        std::uint64_t serial = it->second->serial;
        it->second->forced_message = std::move(why);
        asio::post(executor, [weak = weak_from_this(), easy, serial] {
            if (auto s = weak.lock()) s->abort(easy, serial, TransferFailure::Other);
        });
    }

    void arm(curl_socket_t s, const std::shared_ptr<SocketWatch>& w) {
        if (w->what & CURL_POLL_IN)
            wait_for(s, w, &SocketWatch::reading, asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
        if (w->what & CURL_POLL_OUT)
            wait_for(s, w, &SocketWatch::writing, asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
    }

    // One wait at a time for the socket to turn readable or writable (`waiting` says one is out);
    // when it does, curl acts on it and the socket is armed again. A wait of an earlier epoch (the
    // socket was unwatched or closed since) does nothing.
    void wait_for(curl_socket_t s, const std::shared_ptr<SocketWatch>& w, bool SocketWatch::*waiting,
                  asio::posix::descriptor_base::wait_type type, int event) {
        SocketWatch& watch = *w;
        if (watch.*waiting) return;
        watch.*waiting = true;
        watch.desc.async_wait(type, asio::bind_executor(executor, [self = shared_from_this(), s, w, waiting, event,
                                                                   epoch = w->epoch](boost::system::error_code ec) {
                                  if (w->epoch != epoch) return;
                                  (*w).*waiting = false;
                                  if (ec) return;
                                  self->action(s, event);
                                  if (w->epoch == epoch) self->arm(s, w);
                              }));
    }

    static int timer_cb(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        self->timer.cancel();
        if (timeout_ms < 0) return 0;
        if (timeout_ms == 0) {
            // While `start` adds a transfer, the action runs right after the add returns (no
            // trip through the queue); otherwise a post to this lane's own queue costs no timer
            // syscalls. A later cancel cannot withdraw it, but a spare timeout action is
            // harmless to curl.
            if (self->adding) {
                self->due_now = true;
                return 0;
            }
            std::weak_ptr<Impl> weak = self->weak_from_this();
            asio::post(self->executor, [weak] {
                if (auto s = weak.lock()) s->action(CURL_SOCKET_TIMEOUT, 0);
            });
            return 0;
        }
        self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
        std::weak_ptr<Impl> weak = self->weak_from_this();
        self->timer.async_wait(asio::bind_executor(self->executor, [weak](boost::system::error_code ec) {
            if (ec) return;
            if (auto s = weak.lock()) s->action(CURL_SOCKET_TIMEOUT, 0);
        }));
        return 0;
    }

    void action(curl_socket_t s, int mask) {
        int running = 0;
        curl_multi_socket_action(multi, s, mask, &running);
        collect();
    }

    void collect() {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            finish(msg->easy_handle, msg->data.result);
        }
    }

    void finish(CURL* easy, CURLcode code) {
        auto it = transfers.find(easy);
        if (it == transfers.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);
        curl_multi_remove_handle(multi, easy);
        if (t->budget) t->budget->cancel();
        TransferEnd end;
        if (t->forced != TransferFailure::None) {
            end.failure = t->forced;
        } else if (code != CURLE_OK) {
            switch (code) {
                case CURLE_COULDNT_CONNECT:
                case CURLE_COULDNT_RESOLVE_HOST:
                case CURLE_COULDNT_RESOLVE_PROXY: end.failure = TransferFailure::Connect; break;
                case CURLE_OPERATION_TIMEDOUT: {
                    // Timed out before the connection stood: a connection failure.
                    curl_off_t connected = 0;
                    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
                    end.failure = connected > 0 ? TransferFailure::TotalTimeout : TransferFailure::Connect;
                    break;
                }
                default: end.failure = TransferFailure::Other;
            }
        }
        if (end.failure != TransferFailure::None) end.message = code != CURLE_OK ? transfer_failure_text(code) : "";
        if (!t->forced_message.empty()) end.message = t->forced_message;
        // curl calls an answer whose connection closed inside the head a success;
        // a head that never ended cannot be read.
        if (end.failure == TransferFailure::None && !t->head_delivered) {
            end.failure = TransferFailure::Other;
            end.message = transfer_failure_text(CURLE_WEIRD_SERVER_REPLY);
        }
        release(easy, t->request->stream_expected);
        t->easy = nullptr;
        t->headers.reset();
        pool->check_parked_soon();
        if (!t->callbacks.on_done) return;
        // A socket refused at once (no descriptor left) ends the transfer inside
        // `start`'s first action: its starter hears of it once its start returned.
        if (starting) return end_later(ioc, std::move(t->callbacks.on_done), std::move(end));
        t->callbacks.on_done(std::move(end));
    }

    void release(CURL* easy, bool stream) {
        // Not reset: `start` sets every option that differs between transfers, so
        // nothing of the previous request carries over (a reset costs more than that);
        // the others were set once, when the handle was made.
        auto& kind = spare[stream ? 1 : 0];
        if (kind.size() >= 64) return curl_easy_cleanup(easy);
        kind.push_back(easy);
    }

    // Ends a transfer from our side (budget passed); its end is reported as `why`.
    void abort(CURL* easy, std::uint64_t serial, TransferFailure why) {
        auto it = transfers.find(easy);
        if (it == transfers.end() || it->second->serial != serial) return;
        it->second->forced = why;
        finish(easy, CURLE_ABORTED_BY_CALLBACK);
    }

    void arm_budget(Transfer& t, std::optional<std::chrono::milliseconds> after, TransferFailure why) {
        if (t.budget) t.budget->cancel();
        if (!after) return;
        if (!t.budget) t.budget.emplace(executor);
        t.last_piece = std::chrono::steady_clock::now();
        wait_budget(t, t.last_piece + *after, *after, why);
    }

    // The idle budget is the silence since the last piece (a paused transfer's
    // receiver is behind: no silence of the upstream's); the others run out at once.
    void wait_budget(Transfer& t, std::chrono::steady_clock::time_point at, std::chrono::milliseconds after,
                     TransferFailure why) {
        t.budget->expires_at(at);
        CURL* easy = t.easy;
        std::uint64_t serial = t.serial;
        std::weak_ptr<Impl> weak = weak_from_this();
        t.budget->async_wait(
            asio::bind_executor(executor, [weak, easy, serial, why, after](boost::system::error_code ec) {
                if (ec) return;
                auto s = weak.lock();
                if (!s) return;
                auto it = s->transfers.find(easy);
                if (it == s->transfers.end() || it->second->serial != serial) return;
                Transfer& waiting = *it->second;
                if (why == TransferFailure::IdleTimeout) {
                    auto now = std::chrono::steady_clock::now();
                    if (waiting.held) waiting.last_piece = now;
                    if (now - waiting.last_piece < after)
                        return s->wait_budget(waiting, waiting.last_piece + after, after, why);
                }
                s->abort(easy, serial, why);
            }));
    }

    void deliver_head(Transfer& t) {
        t.head_delivered = true;
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        // The first-byte budget lasts until the body's first piece, not the head
        // alone: an upstream that answers at once and then stays silent is no
        // idle stream but one that never began.
        t.awaiting_first_piece = t.request->first_byte_timeout.has_value();
        if (t.awaiting_first_piece) arm_budget(t, t.request->first_byte_timeout, TransferFailure::FirstByteTimeout);
        else arm_budget(t, t.request->idle_timeout, TransferFailure::IdleTimeout);
        if (t.callbacks.on_head) t.callbacks.on_head(static_cast<std::uint16_t>(status), std::move(t.response_headers));
    }

    static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        const std::string_view line = text::trim_end(std::string_view(data, size * n), "\n\r");
        if (line.empty()) {
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            if (status >= 200 && !t->head_delivered) t->owner->deliver_head(*t);
        } else if (line.rfind("HTTP/", 0) == 0) {
            t->response_headers.clear(); // a new head (after 100 Continue or a proxy's CONNECT answer)
        } else if (t->head_delivered) {
            // A chunked body's trailer: the head was handed on already.
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string_view value = text::trim_start(line.substr(colon + 1), " ");
            t->response_headers.emplace_back(line.substr(0, colon), value);
        }
        return size * n;
    }

    static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        std::size_t len = size * n;
        if (t->held) return CURL_WRITEFUNC_PAUSE; // handed over again once resumed
        if (t->awaiting_first_piece) {
            t->awaiting_first_piece = false;
            t->owner->arm_budget(*t, t->request->idle_timeout, TransferFailure::IdleTimeout);
        }
        t->last_piece = std::chrono::steady_clock::now();
        t->received += len;
        if (t->received > t->request->max_decoded_body) {
            t->forced = TransferFailure::TooLarge;
            return 0;
        }
        if (t->callbacks.on_data && !t->callbacks.on_data(std::string_view(data, len))) {
            t->forced = TransferFailure::Cancelled;
            return 0;
        }
        if (t->callbacks.hold) {
            std::weak_ptr<Impl> weak = t->owner->weak_from_this();
            t->held = t->callbacks.hold([weak, easy = t->easy, serial = t->serial] {
                if (auto s = weak.lock()) s->resume(easy, serial);
            });
        }
        return len;
    }

    void resume(CURL* easy, std::uint64_t serial) {
        auto it = transfers.find(easy);
        if (it == transfers.end() || it->second->serial != serial || !it->second->held) return;
        it->second->held = false;
        it->second->last_piece = std::chrono::steady_clock::now();
        // Unpausing hands over what curl kept back; a refusal there (size limit, client
        // gone) ends the transfer here, as curl reports it to no one else.
        if (CURLcode code = curl_easy_pause(easy, CURLPAUSE_CONT); code != CURLE_OK) return finish(easy, code);
        // What the upstream sent meanwhile waits in the socket: read on at once.
        curl_socket_t s = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD)
            return action(s, CURL_CSELECT_IN);
        collect();
    }

    // curl's own pool on this lane has room for a host's whole idle budget for each
    // upstream the lane talks to; the budget shared by the lanes decides what stays.
    void note_host(const std::string& origin) {
        if (hosts.size() >= 256 || !hosts.insert(origin).second) return;
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, budget->per_host * static_cast<long>(hosts.size()));
    }

    // The upstream's last header list when `headers` are the same, else a new one kept in its place.
    std::shared_ptr<const HeaderLines> header_lines(const std::string& origin, const HeaderList& headers) {
        auto it = last_headers.find(origin);
        if (it != last_headers.end() && it->second->headers == headers) return it->second;
        auto made = std::make_shared<const HeaderLines>(headers);
        if (it != last_headers.end()) it->second = made;
        else if (last_headers.size() < 256) last_headers.emplace(origin, made);
        return made;
    }

    void stop_all() {
        stopped = true;
        std::vector<std::pair<CURL*, std::uint64_t>> running;
        for (auto& [easy, t] : transfers) running.emplace_back(easy, t->serial);
        for (auto& [easy, serial] : running) abort(easy, serial, TransferFailure::Stopped);
    }

    // A handle with the options that are the same for every transfer of this client;
    // `start` sets the rest each time (handles are reused without a reset).
    CURL* new_handle(bool stream) {
        CURL* e = curl_easy_init();
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::open_socket_cb);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::close_socket_cb);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
        // The body is handed on as it came: the relay decodes what it asked for
        // (HeaderLines) and passes any other encoding on with its header.
        curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, stream ? kStreamReadSize : kReadSize);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::header_cb);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::write_cb);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 60L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 60L);
        // OpenSSL's usual variable names the roots to trust instead of the system's
        // bundle (a company or test CA); certificates and host names stay verified.
        if (const char* roots = ca_bundle()) curl_easy_setopt(e, CURLOPT_CAINFO, roots);
        if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
        return e;
    }

    void start(TransferRequest req, TransferCallbacks cb) {
        if (stopped) {
            if (cb.on_done)
                end_later(ioc, std::move(cb.on_done), TransferEnd{TransferFailure::Stopped, "the proxy is stopping"});
            return;
        }
        const bool outer = std::exchange(starting, true);
        auto t = std::make_unique<Transfer>(this, std::move(req));
        t->serial = ++next_serial;
        t->callbacks = std::move(cb);
        CURL* e = nullptr;
        if (auto& kind = spare[t->request->stream_expected ? 1 : 0]; !kind.empty()) {
            e = kind.back();
            kind.pop_back();
        } else {
            e = new_handle(t->request->stream_expected);
        }
        t->easy = e;
        const OutboundRequest& r = *t->request;
        std::string origin = origin_of(r.url);
        note_host(origin);
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        if (const std::string& body = r.payload(); r.method == "POST" || !body.empty()) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        } else {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L); // no body left from an earlier transfer
        }
        t->headers = header_lines(origin, r.headers);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers->list);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, r.total_timeout ? static_cast<long>(r.total_timeout->count()) : 0L);
        const char* proxy_url = nullptr; // none: curl's own defaults (the proxy variables)
        const char* proxy_user = nullptr;
        const char* proxy_password = nullptr;
        const char* no_proxy = nullptr;
        if (r.proxy) {
            proxy_url = r.proxy->url.c_str();
            if (r.proxy->username) proxy_user = r.proxy->username->c_str();
            if (r.proxy->password) proxy_password = r.proxy->password->c_str();
            // A provider proxy still leaves the user's NO_PROXY hosts direct.
            no_proxy = std::getenv("NO_PROXY");
            if (!no_proxy) no_proxy = std::getenv("no_proxy");
        }
        curl_easy_setopt(e, CURLOPT_PROXY, proxy_url);
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, proxy_user);
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, proxy_password);
        curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy);
        Transfer& ref = *t;
        std::shared_ptr<TransferAbort> abort_by = ref.callbacks.abort;
        const std::uint64_t serial = ref.serial;
        transfers.emplace(e, std::move(t));
        arm_budget(ref, ref.request->first_byte_timeout, TransferFailure::FirstByteTimeout);
        adding = true;
        curl_multi_add_handle(multi, e);
        adding = false;
        if (due_now) {
            due_now = false;
            action(CURL_SOCKET_TIMEOUT, 0);
        }
        if (abort_by)
            abort_by->bind([weak = weak_from_this(), e, serial] {
                if (auto s = weak.lock()) s->abort(e, serial, TransferFailure::Cancelled);
            });
        starting = outer;
    }
};

struct OutboundClient::Http1Refusals {
    mutable std::mutex mutex;
    std::set<std::string> origins;
    std::atomic<bool> any{false};
    bool has(const std::string& origin) const {
        std::lock_guard lock(mutex);
        return origins.count(origin) != 0;
    }
    void add(const std::string& origin) {
        std::lock_guard lock(mutex);
        if (origins.size() < 1024) origins.insert(origin);
        any = true;
    }
};

UpstreamClient upstream_client_from_environment() {
    const char* v = std::getenv("BRINDLE_PROXY_UPSTREAM_CLIENT");
    return v && std::string_view(v) == "curl" ? UpstreamClient::Curl : UpstreamClient::Direct;
}

namespace {

// The request's URL when the proxy's own client carries it (see carried_directly).
std::shared_ptr<const DirectUrl> direct_url_of(const OutboundRequest& request) {
    // A lane's requests mostly go to the URL of the one before (a tool's current
    // provider, one endpoint): its parse is kept for the next, and shared by the
    // transfers that send to it (they only read it).
    thread_local std::string last_url;
    thread_local std::shared_ptr<const DirectUrl> last_parsed;
    if (request.url != last_url || last_url.empty()) {
        auto parsed = parse_direct_url(request.url);
        last_parsed = parsed ? std::make_shared<const DirectUrl>(std::move(*parsed)) : nullptr;
        last_url = request.url;
    }
    if (!last_parsed) return nullptr;
    if (request.proxy) {
        if (!request.proxy->url.empty()) return nullptr;
        return last_parsed;
    }
    if (system_proxy_variables().followed(last_parsed->tls)) return nullptr;
    return last_parsed;
}

} // namespace

bool carried_directly(const OutboundRequest& request) {
    return direct_url_of(request) != nullptr;
}

std::shared_ptr<const DirectUrl> OutboundClient::direct_for(const OutboundRequest& request) const {
    if (client_ == UpstreamClient::Curl) return nullptr;
    auto url = direct_url_of(request);
    if (url && refusals_->any.load(std::memory_order_relaxed) && refusals_->has(url->origin)) return nullptr;
    return url;
}

OutboundClient::OutboundClient(EventLoop& loop, std::size_t idle_per_host, UpstreamClient client)
    : loop_(&loop.impl()), client_(client), refusals_(std::make_shared<Http1Refusals>()) {
    auto budget = std::make_shared<IdleBudget>(idle_per_host);
    auto sessions = make_tls_sessions();
    for (auto& lane : loop_->lanes) {
        auto curl = std::make_shared<Impl>(lane->ioc, budget);
        impls_.push_back(curl);
        direct_.push_back(
            DirectLane::make(lane->ioc, budget, sessions,
                             [weak = std::weak_ptr<Impl>(curl),
                              refusals = refusals_](const std::string& origin, TransferRequest r, TransferCallbacks c) {
                                 if (!origin.empty()) refusals->add(origin);
                                 if (auto impl = weak.lock()) return impl->start(std::move(r), std::move(c));
                                 if (c.on_done)
                                     c.on_done(TransferEnd{TransferFailure::Stopped, "the proxy is stopping"});
                             }));
    }
}

OutboundClient::~OutboundClient() {
    // Each lane's own clients are let go on their lane, where their connections and
    // timers live: a lane's sockets are used on its thread alone (event_loop_impl.h).
    for (std::size_t i = 0; i < direct_.size(); ++i)
        asio::post(loop_->lanes[i]->ioc,
                   [lane = std::move(direct_[i]), curl = std::move(impls_[i])] { lane->close_idle(); });
}

void OutboundClient::stop_all() {
    for (std::size_t i = 0; i < impls_.size(); ++i)
        asio::post(impls_[i]->ioc, [impl = impls_[i], direct = direct_[i]] {
            impl->stop_all();
            direct->stop_all();
        });
}

void OutboundClient::start(OutboundRequest request, TransferCallbacks callbacks) {
    start_transfer(TransferRequest(std::move(request)), std::move(callbacks));
}

void OutboundClient::start_kept(const OutboundRequest& request, TransferCallbacks callbacks) {
    start_transfer(TransferRequest::kept(request), std::move(callbacks));
}

void OutboundClient::start_transfer(TransferRequest&& request, TransferCallbacks&& callbacks) {
    // On a lane's thread (a connection's request): that lane's clients, at once. From
    // elsewhere: handed to the first lane.
    auto direct = direct_for(*request);
    if (auto lane = loop_->current_lane()) {
        if (direct) return direct_[*lane]->start(std::move(direct), std::move(request), std::move(callbacks));
        return impls_[*lane]->start(std::move(request), std::move(callbacks));
    }
    asio::post(impls_.front()->ioc, [impl = impls_.front(), d = direct_.front(), direct = std::move(direct),
                                     r = std::move(request), c = std::move(callbacks)]() mutable {
        if (direct) return d->start(std::move(direct), std::move(r), std::move(c));
        impl->start(std::move(r), std::move(c));
    });
}

} // namespace brindle::proxy::outbound
