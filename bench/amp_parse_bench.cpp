// The amplifier drivers' reply parsers against a memchr split of the same
// buffer, in the same run:
//   1. 1 MiB of mixed Denon/Marantz lines through DenonDriver::parse_replies
//      (target: at most 3x the split at CR);
//   2. 10,000 eISCP frames through IscpDriver::parse_replies (target: at most
//      3x the split of the same bytes at CR).
// Each figure is the best of several runs.
//
//   amp_parse_bench

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "best_of.hpp"
#include "core/amp_remote/denon.hpp"
#include "core/amp_remote/onkyo.hpp"
#include "core/amp_remote/session.hpp"

namespace {

using namespace tavrelo::core::amp_remote;

volatile std::size_t amp_bench_sink = 0;

// The reference: the buffer cut at every CR into line views.
std::size_t memchr_split(std::string_view data, std::vector<std::string_view>& lines) {
    lines.clear();
    std::size_t pos = 0;
    while (const void* cr = std::memchr(data.data() + pos, '\r', data.size() - pos)) {
        auto end = static_cast<std::size_t>(static_cast<const char*>(cr) - data.data());
        lines.push_back(data.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines.size();
}

std::string denon_lines(std::size_t size) {
    const std::vector<std::string> lines = {
        "MV455", "MVMAX 80", "PWON", "ZMON", "MUOFF", "SICD", "MSSTEREO", "MSDOLBY DIGITAL", "PSBAS 53", "PSTRE 48",
        "Z2ON", "Z2CD", "Z250", "Z2MUOFF", "SSFUNCD My CD", "SSSODTV USE", "NSE0Internet Radio",
        std::string("NSE1\x02" "Favorites\0\0", 16), std::string("NSE2\x09" "Jazz FM", 12), "MV46", "SITV"};
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) out += lines[i % lines.size()] + "\r";
    return out;
}

bool report(const char* what, double figure, double reference, double target) {
    const double ratio = figure / reference;
    std::printf("%-44s %9.3f ms  reference %9.3f ms  ratio %.3f  (target <= %.2f) %s\n", what, figure, reference,
                ratio, target, ratio <= target ? "ok" : "MISSED");
    return ratio <= target;
}

}  // namespace

int main() {
    const std::string denon = denon_lines(1u << 20);
    std::string iscp;
    for (std::size_t i = 0; i < 10'000; ++i) {
        static const char* const messages[] = {"PWR01", "MVL28", "AMT00", "SLI2B", "LMD0C", "TFRB+2T-4", "ZPW00",
                                               "ZVL1E", "NTISome Song", "NATSome Artist", "NALSome Album",
                                               "NTM01:23/04:56", "NSTP--", "NLSU0-Artists", "NLSC0P"};
        iscp += build_iscp_packet('1', messages[i % 15]);
    }

    const int runs = 15;
    std::vector<std::string_view> lines;
    const double denon_split = tavrelo::bench::best_of(runs, [&] { amp_bench_sink = memchr_split(denon, lines); });
    const double denon_parse = tavrelo::bench::best_of(runs, [&] {
        DenonDriver driver;
        AmpSharedView view = initial_shared_view(tavrelo::entity::AmpBrand::Denon);
        amp_bench_sink = driver.parse_replies(denon, view);
    });
    const double iscp_split = tavrelo::bench::best_of(runs, [&] { amp_bench_sink = memchr_split(iscp, lines); });
    const double iscp_parse = tavrelo::bench::best_of(runs, [&] {
        IscpDriver driver;
        AmpSharedView view = initial_shared_view(tavrelo::entity::AmpBrand::Onkyo);
        amp_bench_sink = driver.parse_replies(iscp, view);
    });

    bool ok = report("Denon parse_replies, 1 MiB of lines", denon_parse, denon_split, 3.0);
    ok &= report("eISCP parse_replies, 10,000 frames", iscp_parse, iscp_split, 3.0);
    return ok ? 0 : 1;
}
