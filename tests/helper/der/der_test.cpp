/*
 * Checks the DER encoder in two ways: small inputs are compared with exact expected bytes, and a
 * public key built from its output is handed to the openssl program, which must give back the same
 * modulus. The byte comparisons need nothing outside the process, while the OpenSSL test passes
 * its key and the encoded result through files in a temporary directory.
 */
#include "helper/der/der.hpp"

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace tavrelo::helper::der {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Drops the last `content` bytes, leaving the tag and length; `content` may not exceed the encoded
// size, or the range would end before it begins.
Bytes header(const Bytes& encoded, std::size_t content) { return Bytes(encoded.begin(), encoded.end() - content); }

TEST(Der, LengthsUseTheShortestForm) {
    // The sizes sit on both sides of each change of form: up to 127 the length is one byte, from
    // 128 a byte 0x80 + n announces n big-endian bytes, so 256 gives 82 01 00.
    struct Case {
        std::size_t size;
        Bytes head;
    } cases[] = {
        {0, {0x04, 0x00}},
        {127, {0x04, 0x7F}},
        {128, {0x04, 0x81, 0x80}},
        {255, {0x04, 0x81, 0xFF}},
        {256, {0x04, 0x82, 0x01, 0x00}},
        {65536, {0x04, 0x83, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes content(c.size, 0xAB);
        auto encoded = der_tlv(0x04, content);
        // Fatal on a mismatch, because the next two checks step back from the end by c.size.
        ASSERT_EQ(encoded.size(), c.head.size() + c.size) << c.size;
        EXPECT_EQ(header(encoded, c.size), c.head) << c.size;
        EXPECT_TRUE(std::equal(content.begin(), content.end(), encoded.end() - c.size)) << c.size;
    }
}

// A set top bit would read as a minus sign, so 80 gains a zero byte in front, while 00 80 already
// has one and stays as it is.
TEST(Der, IntegersStayPositiveAndKeepTheirLeadingZeros) {
    EXPECT_EQ(der_integer(Bytes{0x01, 0x00, 0x01}), (Bytes{0x02, 0x03, 0x01, 0x00, 0x01}));
    EXPECT_EQ(der_integer(Bytes{}), (Bytes{0x02, 0x00}));
    EXPECT_EQ(der_integer(Bytes{0x00, 0x80}), (Bytes{0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(der_integer(Bytes{0x80}), (Bytes{0x02, 0x02, 0x00, 0x80}));
    Bytes modulus(256, 0x11);
    modulus[0] = 0xC0;
    auto encoded = der_integer(modulus);
    // 256 bytes plus the added zero make 257, or 0x0101, so the header takes four bytes, the zero
    // sits at index 4 and the modulus starts at 5.
    EXPECT_EQ(header(encoded, 257), (Bytes{0x02, 0x82, 0x01, 0x01}));
    EXPECT_EQ(encoded[4], 0x00);
    EXPECT_TRUE(std::equal(modulus.begin(), modulus.end(), encoded.begin() + 5));
}

// A real RSA modulus and exponent, wrapped as an RSA public key (a SEQUENCE
// of two INTEGERs), must read back through OpenSSL's own DER parser.
TEST(Der, OpenSslReadsAnRsaPublicKeyWeBuild) {
    test::TempDir dir;
    const auto key = dir / "key.pem";
    test::shell_output("openssl genrsa -out " + test::shell_quote(key.string()) + " 2048 2>/dev/null");
    std::string text = test::shell_output("openssl rsa -in " + test::shell_quote(key.string()) + " -noout -modulus");
    auto eq = text.find('=');
    ASSERT_NE(eq, std::string::npos) << text;
    std::string hex = text.substr(eq + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    // 2048 bits are 256 bytes, two hex digits each; the loop below relies on the even count.
    ASSERT_EQ(hex.size(), 512u);
    Bytes modulus;
    for (std::size_t i = 0; i < hex.size(); i += 2) modulus.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));

    // The sequence's content is both encoded integers end to end, so its length also covers their
    // headers.
    Bytes body = der_integer(modulus);
    auto exponent = der_integer(Bytes{0x01, 0x00, 0x01});
    body.insert(body.end(), exponent.begin(), exponent.end());
    auto sequence = der_tlv(0x30, body);
    const auto der = dir / "pub.der";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // openssl opens it.
    std::ofstream(der, std::ios::binary).write(reinterpret_cast<const char*>(sequence.data()), sequence.size());

    std::string parsed = test::shell_output("openssl asn1parse -inform DER -in " + test::shell_quote(der.string()));
    EXPECT_NE(parsed.find("cons: SEQUENCE"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(":" + hex), std::string::npos) << parsed;
    EXPECT_NE(parsed.find(":010001"), std::string::npos) << parsed;
    std::string as_key = test::shell_output("openssl rsa -pubin -RSAPublicKey_in -inform DER -in " +
                                            test::shell_quote(der.string()) + " -noout -modulus 2>&1");
    EXPECT_NE(as_key.find("Modulus=" + hex), std::string::npos) << as_key;
}

}  // namespace
}  // namespace tavrelo::helper::der
