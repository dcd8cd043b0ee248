/*
 * Accepts connections on one listening socket and runs a coroutine for each, which reads a
 * request, has the router answer it on the blocking pool, writes the answer and loops while the
 * connection is kept alive. The accept loop, the sessions and the Server share one State, held by
 * shared pointer, so work still pending can outlive the Server object. Its mutex guards the accept
 * side and the list of connections, while each connection's stream is touched only on its own
 * strand, so other threads post to it. Stopping first sets a flag under the mutex and then wakes
 * idle connections; draining also waits for the count of sessions to reach zero.
 */
#include "helper/http_server/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <system_error>

#include "helper/task/runtime.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::helper::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The view returned points into `headers`, so it lasts only as long as that vector is left
// unchanged. With several headers of one name the first is taken.
std::optional<std::string_view> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view name) {
    for (const auto& [key, value] : headers)
        if (helper::string::ascii_iequals(key, name)) return std::string_view(value);
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const { return find_header(headers, name); }

Response Response::plain(unsigned status, std::string_view text) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::string(text);
    return r;
}

void Response::set_header(std::string_view name, std::string value) {
    // The old entries go first and the new one is appended, so a replaced header moves to the end
    // of the list. Views obtained earlier from `header` are no longer valid after this.
    std::erase_if(headers, [name](const auto& header) { return helper::string::ascii_iequals(header.first, name); });
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(headers, name); }

// Routes are added before the router is moved into the server; from then on `dispatch` reads them
// from several pool threads at once without a lock.
void Router::route(std::string prefix, Handler handler) { routes_.emplace_back(std::move(prefix), std::move(handler)); }

Response Router::dispatch(const Request& request) const {
    const std::pair<std::string, Handler>* best = nullptr;
    for (const auto& route : routes_) {
        const std::string& prefix = route.first;
        // The size test comes before the index, so `path[prefix.size()]` is always in range. An
        // empty prefix matches every path that begins with "/", and the handler then gets the
        // whole path as its rest.
        const bool match = request.path == prefix ||
                           (request.path.size() > prefix.size() && request.path.starts_with(prefix) &&
                            request.path[prefix.size()] == '/');
        // The comparison is strict, so of two routes with the same prefix the one added first is
        // used.
        if (match && (best == nullptr || prefix.size() > best->first.size())) best = &route;
    }
    if (best == nullptr) return Response::plain(404, "Not Found");
    // For the prefix "/cover" and the path "/cover/a.jpg" the handler gets "/a.jpg". The rest is a
    // view into the request's path and must not be kept beyond the request.
    return best->second(request, std::string_view(request.path).substr(best->first.size()));
}

// One accepted connection, on its own strand so that the stop can close it
// from another thread.
struct Connection {
    explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
    bool busy = false;  // a request is being answered (touched on the strand only)
};

struct Server::State {
    // Held by reference: the runtime must outlive the State, which pending accepts, timers and
    // sessions keep alive.
    task::Runtime& runtime;
    Router router;
    ServerLimits limits;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::mutex mutex;  // guards the acceptor, `stopping`, `accept_paused` and `connections`
    bool stopping = false;
    bool accept_paused = false;  // at the connection cap, no accept is pending
    std::optional<std::string> accept_failure;  // accepting ended on this error
    std::function<void(const std::string&)> on_accept_failure;
    // Weak, so that the list never keeps a connection open; the session owns it. Expired entries
    // are swept out at the next accept.
    std::list<std::weak_ptr<Connection>> connections;
    // Sessions begun and not yet ended. It is atomic because it is changed and read without the
    // mutex.
    std::atomic<std::size_t> open{0};

    State(task::Runtime& rt, Router r, ServerLimits l)
        : runtime(rt), router(std::move(r)), limits(l), acceptor(rt.io()) {}

    // Posts `fn` to the strand of every open connection.
    template <class F>
    void each_connection(F fn) {
        // Only the posting happens under the mutex; `fn` runs later on the connection's strand.
        // The posted closure holds the connection, so it cannot vanish before `fn` has run.
        std::lock_guard lock(mutex);
        for (auto& weak : connections)
            if (auto connection = weak.lock())
                asio::post(connection->stream.get_executor(), [connection, fn] { fn(*connection); });
    }
};

namespace {

constexpr std::size_t kFileChunk = 64 * 1024;

// Fields are set, not added, so of several with one name the last goes out, and the computed
// Content-Length replaces one given by a handler.
http::response<http::string_body> to_beast(Response&& response, unsigned version, bool head) {
    http::response<http::string_body> out{static_cast<http::status>(response.status), version};
    for (auto& [name, value] : response.headers) out.set(name, value);
    // Measured before the body is moved away, so that HEAD reports the length GET would have sent.
    const std::size_t length = response.body.size();
    if (!head) out.body() = std::move(response.body);
    out.content_length(length);
    return out;
}

// The head of a file answer, then its bytes read and sent 64 KiB at a time;
// each step must make progress within the send limit. False when the
// connection can no longer be used.
asio::awaitable<bool> send_file(beast::tcp_stream& stream, Response& response, unsigned version, bool head,
                                bool keep_alive, std::uint32_t send_seconds) {
    http::response<http::empty_body> out{static_cast<http::status>(response.status), version};
    for (auto& [name, value] : response.headers) out.set(name, value);
    const FileBody body = *response.file;
    out.content_length(body.length);
    out.keep_alive(keep_alive);
    // The message type has no body, so the serializer writes the head alone and the file's bytes
    // follow by hand. Content-Length must therefore be set explicitly above.
    http::response_serializer<http::empty_body> serializer(out);
    beast::error_code ec;
    stream.expires_after(std::chrono::seconds(send_seconds));
    co_await http::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    if (head) co_return true;
    // A small file gets a buffer of its own size. An empty one gets an empty buffer, and the loop
    // below is never entered.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunk, body.length)));
    std::uint64_t offset = body.offset;
    std::uint64_t left = body.length;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        // The offset is passed with each read, so the descriptor's own position is neither used
        // nor moved. A body of 150000 bytes goes out as 65536, 65536 and 18928, unless a read
        // returns less; the loop then goes on from what it got.
        const ssize_t got = ::pread(body.file->fd(), buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A file that shrank or fails mid-answer: the promised length cannot
        // be kept, so the connection ends here.
        if (got <= 0) co_return false;
        // The deadline starts anew for each piece, so a large file may take far longer than the
        // send limit in total as long as each piece gets through in time.
        stream.expires_after(std::chrono::seconds(send_seconds));
        co_await asio::async_write(stream, asio::buffer(buffer.data(), static_cast<std::size_t>(got)),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        offset += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
    }
    co_return true;
}

asio::awaitable<void> write_refusal(beast::tcp_stream& stream, unsigned status, std::string_view text) {
    // Version 11 is HTTP/1.1. The answer announces the close because the rest of the refused
    // request may still be unread, and the next request could not be found after it.
    auto refused = to_beast(Response::plain(status, text), 11, false);
    refused.keep_alive(false);
    beast::error_code ec;
    co_await http::async_write(stream, refused, asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> session(std::shared_ptr<Server::State> state, std::shared_ptr<Connection> connection) {
    auto& stream = connection->stream;
    // Outlives the loop's turns on purpose: a read may take in bytes of the next request, and they
    // must be there for the next parser. The parser itself serves one message and is made anew
    // each turn.
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(state->limits.header_bytes);
        parser.body_limit(state->limits.body_bytes);
        stream.expires_after(std::chrono::seconds(state->limits.idle_seconds));
        beast::error_code ec;
        // Clearing `busy` before looking at `stopping` closes the gap with `stop`. If the flag is
        // already set, the session leaves here; if it is set later, the cancel posted to this
        // strand runs after the read has begun, finds `busy` false and ends that read.
        connection->busy = false;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) break;
        }
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::header_limit) {
            co_await write_refusal(stream, 431, "Request Header Fields Too Large");
            break;
        }
        if (ec == http::error::body_limit) {
            co_await write_refusal(stream, 413, state->limits.body_limit_text);
            break;
        }
        // With the header done, the failure lies in the body, and the caller may have asked for a
        // text answer. A client that closes between requests has no finished header and falls
        // through to the plain break.
        if (ec && parser.is_header_done() && !state->limits.body_error_text.empty()) {
            co_await write_refusal(stream, 400, state->limits.body_error_text + ": " + ec.message());
            break;
        }
        if (ec) break;
        connection->busy = true;
        auto& head = parser.get();
        Request request;
        const auto method = head.method_string();
        request.method.assign(method.data(), method.size());
        const auto raw_target = head.target();
        const std::string_view target(raw_target.data(), raw_target.size());
        // Without a "?" the search gives npos and the whole target is kept.
        request.path = std::string(target.substr(0, target.find('?')));
        {
            beast::error_code peer_ec;
            const auto endpoint = stream.socket().remote_endpoint(peer_ec);
            if (!peer_ec) request.peer = endpoint.address().to_string();
        }
        for (const auto& field : head) {
            const auto name = field.name_string();
            const auto value = field.value();
            request.headers.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
        }
        if (auto range = head.find(http::field::range); range != head.end())
            request.range = std::string(range->value().data(), range->value().size());
        request.body = std::move(head.body());
        const bool keep_alive = head.keep_alive();
        const unsigned version = head.version();

        // Handlers read files: never on the task threads.
        auto handling = task::on_blocking_pool(&state->runtime, [state, &request] { return state->router.dispatch(request); });
        Response response = co_await std::move(handling);
        bool again = keep_alive;
        {
            // Read again after the handler, which may have run for long: an answer finished during
            // a stop tells the client that the connection closes, and the loop ends after it.
            std::lock_guard lock(state->mutex);
            if (state->stopping) again = false;
        }
        const bool is_head = request.method == "HEAD";
        if (response.file) {
            const bool sent =
                co_await send_file(stream, response, version, is_head, again, state->limits.send_seconds);
            if (!sent || !again) break;
            continue;
        }
        auto out = to_beast(std::move(response), version, is_head);
        out.keep_alive(again);
        stream.expires_after(std::chrono::seconds(state->limits.send_seconds));
        co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !again) break;
    }
    beast::error_code ignored;
    // Sends the end of stream after the last bytes. The socket itself closes when the last
    // reference to the connection goes.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

constexpr std::chrono::milliseconds kAcceptRetryPause{100};

void accept_next(const std::shared_ptr<Server::State>& state);

// At the connection cap the accepting stops, so that clients beyond it wait
// in the listen queue (served later, never reset); the idle and send limits
// bound how long a connection can hold its place.
bool pause_at_cap(Server::State& state) {
    const std::uint32_t most = state.limits.max_connections;
    if (most == 0) return false;
    // The count is compared and the pause noted under one lock. A session that ends lowers the
    // count before it takes this lock, so either the lower count is seen here or
    // `resume_accepting` finds the pause set; accepting cannot stay stopped by a missed wake-up.
    std::lock_guard lock(state.mutex);
    if (state.open.load() < most) return false;
    state.accept_paused = true;
    return true;
}

// A connection ended: accepting resumes if the cap had paused it.
void resume_accepting(const std::shared_ptr<Server::State>& state) {
    {
        std::lock_guard lock(state->mutex);
        // Most endings find no pause and return here; without this test each ended session would
        // start a further accept beside the pending one.
        if (!state->accept_paused) return;
        state->accept_paused = false;
    }
    accept_next(state);
}

// accept(2) errors that concern one pending connection or a passing lack
// of resources; anything else means the listening socket cannot serve.
bool accept_error_passes(const boost::system::error_code& ec) {
    // The numbers below are errno values, and the same number in another category would mean
    // something else.
    if (ec.category() != boost::system::system_category()) return false;
    switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: case ECONNABORTED: case EINTR: case EAGAIN:
    case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN: case ENONET: case EHOSTUNREACH:
    case EOPNOTSUPP: case ENETUNREACH: case ETIMEDOUT: case ECONNRESET:
        return true;
    default:
        return false;
    }
}

void report_accept_failure(Server::State& state, const boost::system::error_code& ec) {
    std::function<void(const std::string&)> report;
    std::string text = ec.message();
    {
        std::lock_guard lock(state.mutex);
        // Only the first failure is kept and reported, and none after a stop.
        if (state.stopping || state.accept_failure) return;
        state.accept_failure = text;
        report = state.on_accept_failure;
    }
    // Posted rather than called, so the callback runs without the mutex held and may call back
    // into the server.
    if (report) asio::post(state.runtime.io(), [report, text] { report(text); });
}

void accept_next(const std::shared_ptr<Server::State>& state) {
    // The acceptor is used under the lock because `stop` may close it from another thread. The
    // completion handler is never run from inside `async_accept`, so it can take the same mutex.
    std::lock_guard lock(state->mutex);
    if (state->stopping || state->accept_failure) return;
    // The accepted socket is bound to a fresh strand, which becomes the executor of its stream and
    // its session.
    state->acceptor.async_accept(asio::make_strand(state->runtime.io()),
                                 [state](const boost::system::error_code& ec, tcp::socket socket) {
        if (!ec) {
            auto connection = std::make_shared<Connection>(std::move(socket));
            // Counted before the session is spawned, so that a drain cannot see zero while this
            // connection is about to start, and the cap test below includes it.
            state->open.fetch_add(1);
            {
                std::lock_guard lock(state->mutex);
                std::erase_if(state->connections, [](const auto& weak) { return weak.expired(); });
                state->connections.push_back(connection);
            }
            // The completion runs whether the session returned or threw, so the count always comes
            // back down. The decrement must precede the resume: with a cap of 2, the count has to
            // fall to 1 before the next accept.
            asio::co_spawn(connection->stream.get_executor(), session(state, connection),
                           [state, connection](const std::exception_ptr&) {
                               state->open.fetch_sub(1);
                               resume_accepting(state);
                           });
        }
        if (ec == asio::error::operation_aborted) return;
        if (ec && !accept_error_passes(ec)) return report_accept_failure(*state, ec);
        if (ec) {
            // Out of descriptors (EMFILE, ENFILE) or of memory: accepting
            // again at once would fail again at once, spinning a task thread
            // until something frees one. The pending connection waits in
            // the listen queue meanwhile.
            auto pause = std::make_shared<asio::steady_timer>(state->runtime.io(), kAcceptRetryPause);
            // The handler holds the timer's own pointer, which keeps the timer alive until it
            // fires. If a stop came meanwhile, `accept_next` returns at once.
            pause->async_wait([state, pause](const boost::system::error_code& waited) {
                if (!waited) accept_next(state);
            });
            return;
        }
        if (pause_at_cap(*state)) return;
        accept_next(state);
    });
}

}  // namespace

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

std::unique_ptr<Server> Server::start(task::Runtime& runtime, Router router, const std::string& host,
                                      std::uint16_t port, ServerLimits limits) {
    auto state = std::make_shared<State>(runtime, std::move(router), limits);
    boost::system::error_code ec;
    // The host must be a numeric address; a name such as "localhost" is not resolved and fails
    // here.
    const tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
    if (ec) throw std::system_error(ec, "bind");
    auto& acceptor = state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Must be set before the bind to have effect; it lets a restarted server take its port while
    // old connections linger in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(static_cast<int>(std::min<std::uint32_t>(limits.listen_backlog, 65535)), ec);
    if (ec) throw std::system_error(ec, "bind");
    // Asked of the socket because port 0 lets the system choose, and the true number is known only
    // after the bind.
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) throw std::system_error(ec, "local_addr");
    state->port = local.port();
    accept_next(state);
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::port() const noexcept { return state_->port; }

void Server::stop() {
    {
        std::lock_guard lock(state_->mutex);
        // A second call does nothing, so the destructor may follow an explicit stop or a drain.
        if (state_->stopping) return;
        state_->stopping = true;
        boost::system::error_code ignored;
        // The pending accept ends with operation_aborted, which its handler takes as the quiet end
        // of the loop. This block must close before `each_connection`, which locks the same mutex.
        state_->acceptor.close(ignored);
    }
    // A connection between two requests would otherwise wait out its idle time.
    state_->each_connection([](Connection& connection) {
        if (!connection.busy) connection.stream.cancel();
    });
}

std::size_t Server::open_connections() const noexcept { return state_->open.load(); }

void Server::on_accept_failure(std::function<void(const std::string& error)> on_failure) {
    std::optional<std::string> already;
    {
        std::lock_guard lock(state_->mutex);
        // Storing the callback and reading the failure under one lock means a failure is either
        // reported through the new callback or found here, never lost between the two.
        state_->on_accept_failure = on_failure;
        already = state_->accept_failure;
    }
    if (already && on_failure) asio::post(state_->runtime.io(), [on_failure, text = *already] { on_failure(text); });
}

asio::awaitable<void> Server::drain(std::chrono::milliseconds grace) {
    stop();
    // A copy, so the wait goes on even if the Server is destroyed meanwhile; the Server must still
    // exist when the coroutine starts.
    auto state = state_;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto give_up = std::chrono::steady_clock::now() + grace;
    bool forced = false;
    while (state->open.load() > 0) {
        // The closing is posted once, and the loop still waits for the sessions to end. A handler
        // running on the blocking pool is not interrupted, so the wait can last beyond `grace`
        // until it returns.
        if (!forced && std::chrono::steady_clock::now() >= give_up) {
            forced = true;
            state->each_connection([](Connection& connection) { connection.stream.close(); });
        }
        timer.expires_after(std::chrono::milliseconds(10));
        beast::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

}  // namespace tavrelo::helper::http_server
