#include "helper/http_server/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <system_error>

#include "helper/task/runtime.hpp"

namespace tavrelo::helper::http_server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Response Response::plain(unsigned status, std::string_view text) {
    Response r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = std::string(text);
    return r;
}

void Router::route(std::string prefix, Handler handler) { routes_.emplace_back(std::move(prefix), std::move(handler)); }

Response Router::dispatch(const Request& request) const {
    const std::pair<std::string, Handler>* best = nullptr;
    for (const auto& route : routes_) {
        const std::string& prefix = route.first;
        const bool match = request.path == prefix ||
                           (request.path.size() > prefix.size() && request.path.starts_with(prefix) &&
                            request.path[prefix.size()] == '/');
        if (match && (best == nullptr || prefix.size() > best->first.size())) best = &route;
    }
    if (best == nullptr) return Response::plain(404, "Not Found");
    return best->second(request, std::string_view(request.path).substr(best->first.size()));
}

struct Server::State {
    task::Runtime& runtime;
    Router router;
    ServerLimits limits;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::mutex mutex;  // guards starting an accept against closing the acceptor
    bool stopping = false;

    State(task::Runtime& rt, Router r, ServerLimits l)
        : runtime(rt), router(std::move(r)), limits(l), acceptor(rt.io()) {}
};

namespace {

http::response<http::string_body> to_beast(Response&& response, unsigned version, bool head) {
    http::response<http::string_body> out{static_cast<http::status>(response.status), version};
    for (auto& [name, value] : response.headers) out.set(name, value);
    const std::size_t length = response.body.size();
    if (!head) out.body() = std::move(response.body);
    out.content_length(length);
    return out;
}

asio::awaitable<void> session(std::shared_ptr<Server::State> state, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(state->limits.header_bytes);
        parser.body_limit(0);
        stream.expires_after(std::chrono::seconds(state->limits.idle_seconds));
        beast::error_code ec;
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::header_limit) {
            auto refused = to_beast(Response::plain(431, "Request Header Fields Too Large"), 11, false);
            refused.keep_alive(false);
            co_await http::async_write(stream, refused, asio::redirect_error(asio::use_awaitable, ec));
            break;
        }
        if (ec) break;
        const auto& head = parser.get();
        Request request;
        const auto method = head.method_string();
        request.method.assign(method.data(), method.size());
        const auto raw_target = head.target();
        const std::string_view target(raw_target.data(), raw_target.size());
        request.path = std::string(target.substr(0, target.find('?')));
        if (auto range = head.find(http::field::range); range != head.end())
            request.range = std::string(range->value().data(), range->value().size());
        const bool keep_alive = head.keep_alive();
        const unsigned version = head.version();

        // Handlers read files: never on the task threads.
        auto handling = task::on_blocking_pool(&state->runtime, [state, &request] { return state->router.dispatch(request); });
        Response response = co_await std::move(handling);
        auto out = to_beast(std::move(response), version, request.method == "HEAD");
        bool again = keep_alive;
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) again = false;
        }
        out.keep_alive(again);
        co_await http::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !again) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void accept_next(const std::shared_ptr<Server::State>& state) {
    std::lock_guard lock(state->mutex);
    if (state->stopping) return;
    state->acceptor.async_accept([state](const boost::system::error_code& ec, tcp::socket socket) {
        if (!ec) asio::co_spawn(state->runtime.executor(), session(state, std::move(socket)), asio::detached);
        if (ec == asio::error::operation_aborted) return;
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
    const tcp::endpoint endpoint(asio::ip::make_address(host, ec), port);
    if (ec) throw std::system_error(ec, "bind");
    auto& acceptor = state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) throw std::system_error(ec, "bind");
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    if (ec) throw std::system_error(ec, "local_addr");
    state->port = local.port();
    accept_next(state);
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::port() const noexcept { return state_->port; }

void Server::stop() {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->stopping = true;
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
}

}  // namespace tavrelo::helper::http_server
