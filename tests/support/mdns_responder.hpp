#pragma once
// An mDNS responder of the test's own, for browses run inside the test's
// network namespace (support/net_namespace.hpp), and the DNS messages it
// answers with: records written one by one, names without compression
// unless a test writes a pointer itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/multicast_responder.hpp"

namespace tavrelo::test {

using MdnsBytes = std::vector<std::uint8_t>;

// A DNS response message (QR and AA set), its answer count kept current.
struct MdnsMessage {
    MdnsBytes bytes = {0, 0, 0x84, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::uint16_t answers = 0;

    static void put16(MdnsBytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v >> 8));
        b.push_back(static_cast<std::uint8_t>(v));
    }
    static MdnsBytes name(std::string_view dotted) {
        MdnsBytes out;
        std::size_t start = 0;
        while (start < dotted.size()) {
            auto dot = dotted.find('.', start);
            if (dot == std::string_view::npos) dot = dotted.size();
            out.push_back(static_cast<std::uint8_t>(dot - start));
            out.insert(out.end(), dotted.begin() + static_cast<std::ptrdiff_t>(start),
                       dotted.begin() + static_cast<std::ptrdiff_t>(dot));
            start = dot + 1;
        }
        out.push_back(0);
        return out;
    }
    MdnsMessage& record(std::string_view owner, std::uint16_t type, const MdnsBytes& rdata) {
        const MdnsBytes n = name(owner);
        bytes.insert(bytes.end(), n.begin(), n.end());
        put16(bytes, type);
        put16(bytes, 1);
        bytes.insert(bytes.end(), {0, 0, 0x11, 0x94});
        put16(bytes, static_cast<std::uint16_t>(rdata.size()));
        bytes.insert(bytes.end(), rdata.begin(), rdata.end());
        ++answers;
        bytes[6] = static_cast<std::uint8_t>(answers >> 8);
        bytes[7] = static_cast<std::uint8_t>(answers);
        return *this;
    }
    MdnsMessage& ptr(std::string_view owner, std::string_view target) { return record(owner, 12, name(target)); }
    MdnsMessage& srv(std::string_view owner, std::uint16_t port, std::string_view host) {
        MdnsBytes rdata = {0, 0, 0, 0};
        put16(rdata, port);
        const MdnsBytes n = name(host);
        rdata.insert(rdata.end(), n.begin(), n.end());
        return record(owner, 33, rdata);
    }
    MdnsMessage& a(std::string_view owner, std::array<std::uint8_t, 4> address) {
        return record(owner, 1, MdnsBytes(address.begin(), address.end()));
    }
    MdnsMessage& txt(std::string_view owner, const std::vector<std::string>& strings) {
        MdnsBytes rdata;
        for (const auto& s : strings) {
            rdata.push_back(static_cast<std::uint8_t>(s.size()));
            rdata.insert(rdata.end(), s.begin(), s.end());
        }
        return record(owner, 16, rdata);
    }
};

// One announced AirPlay receiver "<label>._raop._tcp.local": PTR, SRV
// (port 7000 unless given), TXT and, unless left out, the host's A record.
inline MdnsMessage raop_announcement(std::string_view label, const std::vector<std::string>& txt, bool with_a = true,
                                     std::array<std::uint8_t, 4> address = {192, 168, 1, 20},
                                     std::uint16_t port = 7000) {
    const std::string instance = std::string(label) + "._raop._tcp.local";
    MdnsMessage m;
    const std::string host = "h-" + std::string(label) + ".local";
    m.ptr("_raop._tcp.local", instance).srv(instance, port, host).txt(instance, txt);
    if (with_a) m.a(host, address);
    return m;
}

// A member of 224.0.0.251:5353 on the namespace's loopback that answers
// every query by unicast to its source with the test's datagrams.
class MdnsResponder : public MulticastResponder {
public:
    explicit MdnsResponder(std::vector<MdnsBytes> answers)
        : MulticastResponder("224.0.0.251", 5353, [answers = as_texts(answers)](const std::string&) { return answers; }) {}
    std::vector<MdnsBytes> queries() const {
        std::vector<MdnsBytes> out;
        for (const std::string& query : received()) out.emplace_back(query.begin(), query.end());
        return out;
    }

private:
    static std::vector<std::string> as_texts(const std::vector<MdnsBytes>& datagrams) {
        std::vector<std::string> out;
        for (const auto& d : datagrams) out.emplace_back(d.begin(), d.end());
        return out;
    }
};

}  // namespace tavrelo::test
