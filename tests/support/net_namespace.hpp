#pragma once
// The network test set-up for traffic that must never leave the machine
// (multicast and broadcast: SSDP, mDNS, discovery probes). A test that
// needs it starts with TAVRELO_IN_NET_NAMESPACE(): outside a namespace the
// test re-runs itself alone, under `timeout 120`, in a private user,
// network and pid namespace (`unshare -rnpf --kill-child`) whose only
// interface is `lo`, up, with multicast on and a multicast route on it;
// its output and result become the outer test's. Inside, the macro does
// nothing, and platform/net reports 127.0.0.1 as a preferred adapter
// (TAVRELO_TEST_ADAPTERS), so the searches send from it. Where namespaces
// are not permitted the test is skipped with that reason.
//
// Real peers (media renderers, servers) run as `PeerProcess`: a child with
// its configuration in a temporary folder, waited for at most 15 s, ended
// by its pid in the teardown (SIGTERM, then SIGKILL after 2 s).

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

inline constexpr const char* kNetNamespaceEnv = "TAVRELO_IN_NET_NAMESPACE";

inline bool inside_net_namespace() {
    const char* v = std::getenv(kNetNamespaceEnv);
    return v && std::string_view(v) == "1";
}

// Why namespaces cannot be used here, or empty when they can.
inline std::string net_namespace_unavailable() {
    static const std::string reason = [] {
        if (run_process({"sh", "-c", "command -v unshare && command -v ip && command -v timeout"}).exit_code != 0)
            return std::string("unshare, ip or timeout is not installed");
        auto probe = run_process({"unshare", "-rnpf", "--kill-child", "sh", "-c", "ip link set lo up multicast on"});
        if (probe.exit_code != 0) return "no user and network namespaces here: " + probe.err;
        return std::string();
    }();
    return reason;
}

// Runs the current test alone inside a fresh namespace and reports its
// outcome as this test's (failure with its output, or skip with its reason).
inline void rerun_in_net_namespace() {
    if (const std::string why = net_namespace_unavailable(); !why.empty()) GTEST_SKIP() << why;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto result = run_process(
        {"timeout", "-k", "5", "120", "unshare", "-rnpf", "--kill-child", "sh", "-c",
         "ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo && exec \"$0\" \"$@\"", self,
         "--gtest_filter=" + filter, "--gtest_color=no", "--gtest_also_run_disabled_tests"},
        {{kNetNamespaceEnv, "1"}, {"TAVRELO_TEST_ADAPTERS", "127.0.0.1"}});
    if (result.exit_code != 0) {
        ADD_FAILURE() << "in the network namespace (exit " << result.exit_code << "):\n" << result.out << result.err;
        return;
    }
    // The inner run must have run this very test (a disabled one, asked
    // for by name, included): a filter that matched nothing passes too.
    if (result.out.find("[ RUN      ] " + filter) == std::string::npos) {
        ADD_FAILURE() << "the test did not run in the network namespace:\n" << result.out << result.err;
        return;
    }
    if (result.out.find("[  SKIPPED ]") != std::string::npos) {
        auto at = result.out.find("Skipped\n");
        GTEST_SKIP() << (at == std::string::npos ? result.out : result.out.substr(at));
    }
}

// Outside a namespace: re-run there and end the test body.
#define TAVRELO_IN_NET_NAMESPACE()                     \
    do {                                               \
        if (!::tavrelo::test::inside_net_namespace()) { \
            ::tavrelo::test::rerun_in_net_namespace(); \
            return;                                    \
        }                                              \
    } while (0)

// Inside the namespace: a second, private link (a veth pair named `name`
// and `name` + "p") with `address`/24 on it, for peers that refuse the
// loopback interface (libupnp does). Answers the error text, or empty.
inline std::string add_namespace_link(const std::string& name, const std::string& address) {
    if (!inside_net_namespace()) return "not inside the test's network namespace";
    const std::string script = "ip link add " + name + " type veth peer name " + name + "p && ip addr add " + address +
                               "/24 dev " + name + " && ip link set " + name + "p up && ip link set " + name +
                               " up multicast on";
    auto r = run_process({"sh", "-c", script});
    return r.exit_code == 0 ? std::string() : "cannot make a link in the namespace: " + r.err;
}

// A real peer: a child process ended by its pid when this object goes.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    // Starts `argv` (looked up on PATH) with `env` added; its output goes
    // to `log_file`. Answers false when it cannot be started.
    bool start(const std::vector<std::string>& argv, const std::filesystem::path& log_file,
               const std::map<std::string, std::string>& env = {}) {
        log_ = log_file;
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return true;
    }

    // Waits at most 15 s for `ready`; false also when the peer ended, as
    // soon as it has.
    bool wait_ready(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        bool ok = false;
        eventually(
            [&] {
                if (!running()) return true;
                ok = ready();
                return ok;
            },
            limit);
        return ok && running();
    }

    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // SIGTERM, then SIGKILL when it has not ended after 2 s.
    void stop() {
        stop_child(pid_, std::chrono::seconds(2));
        pid_ = -1;
    }

    // Freezes the peer as a hung device would: it keeps its sockets and
    // answers nothing. kill() only queues SIGSTOP; each of the peer's
    // threads stops when it next runs, and the one the signal went to may
    // be held in the kernel a while (a write its log makes on a busy disk),
    // the others answering requests meanwhile. So this returns once the
    // kernel reports the whole peer stopped; false when it ended instead.
    bool freeze() {
        if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
        int status = 0;
        pid_t got;
        do got = ::waitpid(pid_, &status, WUNTRACED);
        while (got < 0 && errno == EINTR);
        if (got == pid_ && WIFSTOPPED(status)) return true;
        if (got == pid_) pid_ = -1;
        return false;
    }

    // Thaws a frozen peer.
    void thaw() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }

    // SIGKILL at once: the peer vanishes as in a crash.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string log() const {
        std::ifstream in(log_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    pid_t pid_ = -1;
    std::filesystem::path log_;
};

}  // namespace tavrelo::test
