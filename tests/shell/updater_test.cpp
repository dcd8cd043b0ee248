// The updater against real peers: key pairs and signatures made by the
// minisign program, an nginx serving the release answer and the packages,
// and a small server of the test's own for the answers nginx will not give
// (a body cut short, a huge announced size, redirects).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/event_table.hpp"
#include "commands/answer_check.hpp"
#include "helper/string/base64.hpp"
#include "shell/plugins/updater_plugin.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "support/loopback_http_server.hpp"
#include "support/nginx_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tavrelo::shell::updater {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::file_text;
using test::run_process;
using test::TempDir;
using test::write_whole_file;

// A minisign key pair of the test's own, and signatures made with it.
struct KeyPair {
    // Both paths point into the TempDir given to make_key, so a pair can be used as long as that
    // directory lives. The struct holds file names, not key material.
    fs::path pub, key;
    std::string pub_text() const { return file_text(pub); }
};

// Reports a failed run by throwing: gtest's ASSERT macros need a void function, and the fixtures
// below call this from member initialisers, where a value must come back.
KeyPair make_key(const TempDir& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    // -W leaves the secret key without a password, so neither this run nor the later ones in
    // sign() stop at a prompt.
    const auto r = run_process({"minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.key.string()});
    if (r.exit_code != 0) throw std::runtime_error("minisign -G: " + r.err);
    return k;
}

// The signature file's text; `legacy`: Ed25519 over the file itself.
std::string sign(const KeyPair& k, const fs::path& file, bool legacy, const std::string& comment = "file:package") {
    // The two forms get different suffixes, so the legacy and the prehashed signature of one file
    // can lie side by side.
    const fs::path out = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    // -t sets the trusted comment, which minisign covers with a second signature; the tests that
    // alter or splice a signature file depend on that.
    std::vector<std::string> argv{"minisign", "-S", "-s", k.key.string(), "-m", file.string(), "-x", out.string(), "-t",
                                  comment};
    // Index 2 is the place just after "-S": the command becomes minisign -S -l -s KEY and so on.
    if (legacy) argv.insert(argv.begin() + 2, "-l");
    const auto r = run_process(argv);
    if (r.exit_code != 0) throw std::runtime_error("minisign -S: " + r.err);
    return file_text(out);
}

// Encodes the whole text, line breaks included, so a key or signature file of several lines
// becomes one string that fits a JSON field or a setting.
std::string base64_of(std::string_view text) {
    return helper::string::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Works on its own copy, so the caller's string stays intact. XOR with 0x01 changes the byte
// whatever its value and keeps the length, which leaves the content as the sole difference. `at`
// must be below the size.
std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
}

// ---------------------------------------------------------------- signatures

class MinisignCheck : public ::testing::Test {
protected:
    // Declared first because the members below build their paths from it in declaration order; it
    // is also destroyed last.
    TempDir dir;
    KeyPair key = make_key(dir, "release");
    KeyPair other = make_key(dir, "other");
    fs::path package = dir / "package";
    std::string bytes = test::patterned_bytes(300'000);

    // minisign and verify_file both take a path, so the bytes have to be on disk before a test
    // signs or checks them.
    void SetUp() override { write_whole_file(package, bytes); }

    // Gives "" when the signature holds, otherwise verify_file's message. The bracketed words mark
    // a text that did not parse, so that a parsing failure can't pass for a refusal by
    // verify_file; when both texts are bad, the key is the one named.
    std::string check(const std::string& sig_text, const std::string& key_text, const fs::path& file) {
        std::optional<MinisignKey> k = parse_public_key(key_text);
        std::optional<MinisignSignature> s = parse_signature(sig_text);
        if (!k) return "<key>";
        if (!s) return "<signature>";
        return verify_file(*k, *s, file);
    }
};

TEST_F(MinisignCheck, BothFormsHoldForTheSignedFileAndFailForAnyOtherByte) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string sig = sign(key, package, legacy);
        // The form is read out of the signature itself, which is why check() needs no flag to tell
        // the two apart.
        EXPECT_EQ(parse_signature(sig)->prehashed, !legacy);
        EXPECT_EQ(check(sig, key.pub_text(), package), "");
        // The release answer's form: the files in Base64.
        EXPECT_EQ(check(base64_of(sig), base64_of(key.pub_text()), package), "");

        const fs::path tampered = dir / "tampered";
        // First, middle and last byte, here 0, 150000 and 299999: a check that skipped the start
        // or stopped early would let one of them through.
        for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            write_whole_file(tampered, flipped(bytes, at));
            EXPECT_EQ(check(sig, key.pub_text(), tampered), "signature du paquet invalide") << at;
        }
        // One byte shorter, with the rest unchanged: a correct prefix of the signed file must not
        // be enough.
        write_whole_file(tampered, bytes.substr(0, bytes.size() - 1));
        EXPECT_EQ(check(sig, key.pub_text(), tampered), "signature du paquet invalide");
    }
}

// verify_file can take a digest computed while the bytes arrive. The signature has to be of the
// prehashed form, since a legacy one covers the file itself and a digest could not stand in for
// it.
TEST_F(MinisignCheck, TheStreamedDigestGivesTheSameVerdictAsReadingTheFile) {
    const std::string sig = sign(key, package, false);
    Blake2bHasher right, wrong;
    // Fed in two pieces, 1000 bytes and then the other 299000: the result may not depend on where
    // the stream was cut.
    right.update(std::string_view(bytes).substr(0, 1000));
    right.update(std::string_view(bytes).substr(1000));
    // The package on disk stays correct and the hasher alone sees a changed byte, so the refusal
    // below shows that the verdict rests on the digest passed in.
    wrong.update(flipped(bytes, 5));
    const MinisignKey k = *parse_public_key(key.pub_text());
    const MinisignSignature s = *parse_signature(sig);
    EXPECT_EQ(verify_file(k, s, package, right.finish()), "");
    EXPECT_EQ(verify_file(k, s, package, wrong.finish()), "signature du paquet invalide");
}

TEST_F(MinisignCheck, AnotherKeyOrAnAlteredTrustedCommentIsRefused) {
    const std::string sig = sign(key, package, false, "timestamp:1 file:tavrelo-0.4.4");
    // The message names the key rather than the package, because the key id in the signature
    // differs from the one in the public key.
    EXPECT_EQ(check(sig, other.pub_text(), package), "signature faite par une autre clé que celle des mises à jour");

    // The same key id with another key behind it: the signature itself fails.
    std::string forged = other.pub_text();
    {
        const MinisignKey mine = *parse_public_key(key.pub_text());
        MinisignKey theirs = *parse_public_key(forged);
        // With equal ids the comparison of ids can no longer cause the refusal; the key bytes are
        // still the other pair's. The expectation asks for some refusal and leaves its wording
        // open.
        theirs.key_id = mine.key_id;
        MinisignSignature s = *parse_signature(sig);
        EXPECT_NE(verify_file(theirs, s, package), "");
    }

    std::string altered = sig;
    const std::size_t at = altered.find("tavrelo-0.4.4");
    // 13 is the length of "tavrelo-0.4.4". The file signature's own line is untouched, so the
    // message has to be the one about the trusted comment.
    altered.replace(at, 13, "tavrelo-9.9.9");
    EXPECT_EQ(check(altered, key.pub_text(), package), "commentaire de confiance de la signature invalide");

    // A file signature taken from another package's signature file.
    const fs::path second = dir / "second";
    write_whole_file(second, "another package");
    std::string spliced = sig;
    // Signed with the same key and the same trusted comment, so the line holding the file
    // signature is what has to be exchanged to mix the two files.
    const std::string other_sig = sign(key, second, false, "timestamp:1 file:tavrelo-0.4.4");
    auto line = [](const std::string& text, int n) {
        std::size_t start = 0;
        for (int i = 0; i < n; ++i) start = text.find('\n', start) + 1;
        return text.substr(start, text.find('\n', start) - start);
    };
    // The second signature covers the file signature together with the trusted comment, so the
    // exchange breaks it. The exchanged line does not fit `package` either; the expected text
    // shows that the comment's failure is the one reported.
    spliced.replace(spliced.find(line(sig, 1)), line(sig, 1).size(), line(other_sig, 1));
    EXPECT_EQ(check(spliced, key.pub_text(), package), "commentaire de confiance de la signature invalide");
}

TEST_F(MinisignCheck, MalformedKeysAndSignaturesDoNotParse) {
    const std::string sig = sign(key, package, false);
    // The search starts one character before the final line break, so it finds the break ahead of
    // the last line; the cut leaves a signature file without its fourth line.
    for (const std::string& bad : {std::string(), std::string("not base64 !"), sig.substr(0, sig.rfind('\n', sig.size() - 2)),
                                   base64_of("untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n")}) {
        EXPECT_FALSE(parse_signature(bad)) << bad;
    }
    // The last entry is a genuine signature file: being well formed is not enough to be taken for
    // a public key.
    for (const std::string& bad : {std::string(), std::string("RWQ"), base64_of("untrusted comment: x\nAAAA\n"), sig}) {
        EXPECT_FALSE(parse_public_key(bad)) << bad;
    }
}

// ------------------------------------------------------- versions and addresses

TEST(UpdaterRules, VersionsCompareBySemanticPrecedence) {
    // `order` is compared for equality, so compare_versions has to return exactly -1, 0 or 1 and
    // not just a number of the right sign.
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers compare as numbers (0.4.10 is above 0.4.9, and pre-release 2 is below 10), a
    // pre-release ranks below its release, a longer pre-release beats its own prefix, a word beats
    // a number (alpha.beta over alpha.1), and build data counts for nothing. A leading "v" is
    // accepted as well.
    for (const Case& c : std::vector<Case>{{"0.4.4", "0.4.3", 1},
                                           {"0.4.3", "0.4.3", 0},
                                           {"v0.4.3", "0.4.3", 0},
                                           {"0.4.2", "0.4.3", -1},
                                           {"0.4.10", "0.4.9", 1},
                                           {"1.0.0", "0.99.99", 1},
                                           {"0.4.4-beta.1", "0.4.4", -1},
                                           {"0.4.4-beta.1", "0.4.3", 1},
                                           {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                           {"1.0.0-2", "1.0.0-10", -1},
                                           {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
                                           {"0.4.3+build.7", "0.4.3", 0}}) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must turn the sign round, which tests each row in both
        // directions; a 0 stays 0.
        EXPECT_EQ(compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
    // Too few or too many numbers, a letter, a leading zero and empty pre-release parts raise an
    // exception instead of getting some arbitrary rank.
    for (const char* bad : {"", "0.4", "0.4.x", "01.4.3", "0.4.3-", "0.4.3-a..b", "0.4.3.1"})
        EXPECT_THROW(compare_versions(bad, "0.4.3"), std::invalid_argument) << bad;
}

TEST(UpdaterRules, OnlyHttpsOrLoopbackHttpIsAllowed) {
    for (const char* yes : {"https://releases.example.org/x", "http://127.0.0.1:8080/x", "http://127.8.9.1/x",
                            "http://localhost/x", "http://[::1]:81/x"})
        EXPECT_TRUE(update_url_allowed(yes)) << yes;
    for (const char* no : {"http://releases.example.org/x", "http://128.0.0.1/x", "http://localhost.example.org/x",
                           "ftp://127.0.0.1/x", "file:///usr/bin/tavrelo", "https:///x", "javascript:alert(1)", ""})
        EXPECT_FALSE(update_url_allowed(no)) << no;
}

// ----------------------------------------------------------------- the plug-in

// Collects the plug-in's answers and progress events; runs its jobs on
// threads of its own, joined at the end.
class PluginHarness {
public:
    // Without a third argument package_managed reaches the plug-in as an empty std::function; the
    // tests that install successfully run that way.
    explicit PluginHarness(UpdaterSettings settings, fs::path program, std::function<bool()> package_managed = {}) {
        plugins::UpdaterHost host;
        // The new thread may reach emit_progress before emplace_back returns; it then waits for
        // mutex_ on its own thread, so sharing one mutex does not deadlock.
        host.post_blocking = [this](std::function<void()> job) {
            std::lock_guard lock(mutex_);
            threads_.emplace_back(std::move(job));
        };
        host.emit_progress = [this](const json::value& v) {
            std::lock_guard lock(mutex_);
            events_.push_back(v.as_object());
        };
        // Holds a copy of the settings, so a change the test makes to its own object afterwards
        // does not reach this harness; other settings need a new harness.
        host.settings = [settings] { return settings; };
        host.program = std::move(program);
        host.package_managed = std::move(package_managed);
        plugin_ = std::make_unique<plugins::UpdaterPlugin>(std::move(host));
    }
    // The threads are taken out under the lock but joined without it: a running job may still need
    // mutex_ to record an event, and joining with the lock held would wait for ever. Joining in
    // the destructor body also keeps the plug-in and the event list alive until the last of these
    // jobs ends.
    ~PluginHarness() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

    // Turns the plug-in's callback into a return value. The lock is not held during plugin_->call,
    // so the callback may run on a job's thread or straight away on this one; in the second case
    // the wait finds the answer already there.
    commands::Answer call(std::string_view op, json::value args) {
        std::mutex m;
        std::condition_variable cv;
        std::optional<commands::Answer> answer;
        plugin_->call(op, args, [&](commands::Answer a) {
            // Notifying while the lock is held keeps `cv` alive: the waiting caller can't return
            // and destroy these locals until the callback has let go of the mutex.
            std::lock_guard lock(m);
            answer = std::move(a);
            cv.notify_all();
        });
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); }))
            throw std::runtime_error("no answer to " + std::string(op));
        return *answer;
    }
    plugins::UpdaterPlugin& plugin() { return *plugin_; }
    // Hands out a copy made under the lock, so a test can walk through it while jobs are still
    // adding events.
    std::vector<json::object> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    // Guards threads_ and events_, both touched from the jobs' threads; plugin_ is set once in the
    // constructor and is not covered.
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<json::object> events_;
    std::unique_ptr<plugins::UpdaterPlugin> plugin_;
};

// Sorted because directory_iterator promises no order. Any entry left behind shows up, so
// comparing with a list of one name also proves that nothing else is there.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class UpdaterPluginTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir tmp;  // the downloads' temporary folders land here
    KeyPair key = make_key(dir, "release");
    test::NginxServer nginx;
    // A folder apart from `dir`, which also holds keys: the tests can then require the program to
    // be the one entry in it.
    TempDir install;
    // Declared after the three temporary folders and nginx, so TMPDIR changes once they exist.
    // That leaves `tmp` to what runs later, and the tests can require it to be empty again.
    test::ScopedEnv env{{{"TMPDIR", tmp.path().string()}}};
    fs::path program = install / "tavrelo";
    const std::string old_program = "#!/bin/sh\necho 0.4.3\n";
    // 3145745 bytes: the 17 extra ones keep the size from being a multiple of a round buffer size,
    // so the last piece of a download is a partial one.
    const std::string package = test::patterned_bytes(3 * 1024 * 1024 + 17);

    void SetUp() override {
        write_whole_file(program, old_program);
        ::chmod(program.c_str(), 0755);
        write_whole_file(nginx.root() / "tavrelo-0.4.4", package);
        // Same length as the good package with byte 1048581 changed, so comparing sizes could not
        // reveal it.
        write_whole_file(nginx.root() / "tavrelo-0.4.4-tampered", flipped(package, package.size() / 3));
    }

    UpdaterSettings settings() const {
        UpdaterSettings s;
        // For version 0.4.3 on 64-bit x86 Linux this expands to releases/linux-x86_64/0.4.3.json,
        // the path publish() writes to. The two must change together.
        s.endpoints = {nginx.url("releases/{{target}}-{{arch}}/{{current_version}}.json")};
        s.pubkey = base64_of(key.pub_text());
        s.current_version = "0.4.3";
        return s;
    }

    // The release answer nginx gives for 0.4.3.
    void publish(const std::string& version, const std::string& file, std::optional<std::string> signature) {
        // The entry's "url" may name a file that does not exist, which is how the 404 case is
        // made. Without a signature the field is left out altogether, not written as null or as an
        // empty text.
        json::object entry{{"url", nginx.url(file)}};
        if (signature) entry["signature"] = *signature;
        json::object answer{{"version", version},
                            {"notes", "Corrections"},
                            {"pub_date", "2026-12-01T10:00:00Z"},
                            {"platforms", json::object{{"linux-x86_64", entry}}}};
        // The name carries the running version, not the published one, so each call replaces the
        // previous answer and a harness already in use sees the new one at its next check.
        write_whole_file(nginx.root() / "releases/linux-x86_64/0.4.3.json", json::serialize(answer));
    }

    // `file` must already lie under nginx's root, and minisign writes its output next to it.
    // Signing one file and publishing another gives a mismatch on purpose.
    std::string signature_of(const std::string& file, bool legacy = false) {
        return base64_of(sign(key, nginx.root() / file, legacy));
    }
};

TEST_F(UpdaterPluginTest, ASignedReleaseIsFoundDownloadedVerifiedAndInstalled) {
    publish("0.4.4", "tavrelo-0.4.4", signature_of("tavrelo-0.4.4"));
    PluginHarness h(settings(), program);

    commands::Answer found = h.call("check", json::object{{"timeout", 20000}});
    ASSERT_TRUE(found.ok) << found.error;
    const json::object& update = found.value.as_object();
    EXPECT_EQ(update.at("version").as_string(), "0.4.4");
    EXPECT_EQ(update.at("currentVersion").as_string(), "0.4.3");
    EXPECT_EQ(update.at("body").as_string(), "Corrections");
    EXPECT_EQ(update.at("date").as_string(), "2026-12-01T10:00:00Z");
    EXPECT_EQ(update.at("rawJson").at("version").as_string(), "0.4.4");
    // The number stands for the update found; later calls pass it back instead of the address or
    // the signature.
    const std::int64_t rid = update.at("rid").to_number<std::int64_t>();

    commands::Answer done = h.call("download_and_install", json::object{{"rid", rid}});
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(file_text(program), package);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask drops the file type bits. The installed file has to carry the old program's 0755,
    // or it could not be run.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(names_in(install.path()), std::vector<std::string>{"tavrelo"});  // no staging file left
    EXPECT_TRUE(names_in(tmp.path()).empty());                                // nor the download

    // Started with the size, pieces adding up to it, then Finished.
    const std::vector<json::object> events = h.events();
    // Started, at least one Progress and Finished. Stopping here when there are fewer also
    // protects front() and back() below from an empty list.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().at("event").as_string(), "Started");
    EXPECT_EQ(events.front().at("data").at("contentLength").to_number<std::uint64_t>(), package.size());
    EXPECT_EQ(events.back().at("event").as_string(), "Finished");
    std::uint64_t sum = 0;
    // Leaves out the first and the last event, which were checked above.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("event").as_string(), "Progress");
        sum += events[i].at("data").at("chunkLength").to_number<std::uint64_t>();
    }
    EXPECT_EQ(sum, package.size());
    // Each of the three forms is what the event table tells the page.
    const auto row = std::ranges::find(event_table(), plugins::kUpdaterProgressEvent, &EventRow::name);
    ASSERT_NE(row, event_table().end());
    for (const json::object& event : events)
        EXPECT_EQ(commands::answer_mismatch(row->payload, json::value(event)), std::nullopt) << json::serialize(event);

    // The first close succeeds because installing does not release the update; the second finds
    // the number gone.
    EXPECT_TRUE(h.plugin().close_resource(rid));
    EXPECT_FALSE(h.plugin().close_resource(rid));
}

TEST_F(UpdaterPluginTest, AProgramOfTheSystemsPackagesIsLeftToThePackageManager) {
    publish("0.4.4", "tavrelo-0.4.4", signature_of("tavrelo-0.4.4"));
    // Atomic because the plug-in may ask from a job's thread while the test changes it. Declared
    // before the harness, whose lambda refers to it, so it outlives the threads joined there.
    std::atomic<bool> owned{false};
    PluginHarness h(settings(), program, [&] { return owned.load(); });
    // Found while the program is the user's: the resource of an update exists.
    commands::Answer found = h.call("check", json::object{});
    ASSERT_TRUE(found.ok) << found.error;
    const std::int64_t rid = found.value.at("rid").to_number<std::int64_t>();

    // Changed between two calls on the same plug-in: ownership has to be asked for at each
    // operation, not remembered from the first check.
    owned = true;
    // The install row passes the update's number as bytesRid too, though nothing was downloaded.
    // Ownership must be tested before the numbers, or another message would come back.
    for (const auto& [op, args] : std::vector<std::pair<std::string, json::value>>{
             {"check", json::object{}},
             {"download", json::object{{"rid", rid}}},
             {"download_and_install", json::object{{"rid", rid}}},
             {"install", json::object{{"updateRid", rid}, {"bytesRid", rid}}}}) {
        commands::Answer refused = h.call(op, args);
        EXPECT_FALSE(refused.ok) << op;
        EXPECT_EQ(refused.error, plugins::kSystemUpdatesMessage) << op;
    }
    EXPECT_EQ(file_text(program), old_program);
    EXPECT_TRUE(h.events().empty());  // nothing was downloaded
}

TEST_F(UpdaterPluginTest, DownloadThenInstallWorksWithALegacySignatureAndInstallNeedsTheBytes) {
    publish("0.4.4", "tavrelo-0.4.4", signature_of("tavrelo-0.4.4", true));
    PluginHarness h(settings(), program);
    const std::int64_t rid = h.call("check", json::object{}).value.at("rid").to_number<std::int64_t>();

    // No download has been made yet, so 999 stands for no bytes, while the update's number is a
    // real one; the refusal is about the missing package.
    commands::Answer early = h.call("install", json::object{{"updateRid", rid}, {"bytesRid", 999}});
    EXPECT_EQ(early.error, "Update.install called before Update.download");
    EXPECT_EQ(file_text(program), old_program);

    commands::Answer bytes = h.call("download", json::object{{"rid", rid}});
    ASSERT_TRUE(bytes.ok) << bytes.error;
    EXPECT_EQ(file_text(program), old_program);  // downloading writes nothing over the program
    // A download answers with a bare number, whereas a check answers with an object that has a
    // "rid" field.
    const std::int64_t bytes_rid = bytes.value.to_number<std::int64_t>();
    commands::Answer installed = h.call("install", json::object{{"updateRid", rid}, {"bytesRid", bytes_rid}});
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(file_text(program), package);

    // Closing the bytes removes the downloaded copy.
    EXPECT_FALSE(names_in(tmp.path()).empty());
    EXPECT_TRUE(h.plugin().close_resource(bytes_rid));
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST_F(UpdaterPluginTest, ABadPackageOrSignatureIsRefusedAndNothingIsReplaced) {
    const KeyPair stranger = make_key(dir, "stranger");
    // Same bytes as the served package but outside nginx's root, so the stranger's signature is
    // correct for the content and the key is the one thing wrong.
    write_whole_file(dir / "copy", package);
    struct Case {
        const char* name;
        std::string file;
        std::string signature;
        // A fragment looked up in the message, not the whole text.
        std::string error;
    };
    const std::vector<Case> cases{
        {"tampered", "tavrelo-0.4.4-tampered", signature_of("tavrelo-0.4.4"), "signature du paquet invalide"},
        {"another key", "tavrelo-0.4.4", base64_of(sign(stranger, dir / "copy", false)), "autre clé"},
        {"not a signature", "tavrelo-0.4.4", base64_of("untrusted comment: nothing\n"), "illisible"},
        {"missing package", "absent", signature_of("tavrelo-0.4.4"), "404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        publish("0.4.4", c.file, c.signature);
        PluginHarness h(settings(), program);
        // The check succeeds in all four cases, even with an unreadable signature: it requires one
        // to be present, and the refusal comes with the download or the install.
        const commands::Answer found = h.call("check", json::object{});
        ASSERT_TRUE(found.ok) << found.error;
        const commands::Answer done =
            h.call("download_and_install", json::object{{"rid", found.value.at("rid")}});
        EXPECT_FALSE(done.ok);
        EXPECT_NE(done.error.find(c.error), std::string::npos) << done.error;
        EXPECT_EQ(file_text(program), old_program);
        EXPECT_EQ(names_in(install.path()), std::vector<std::string>{"tavrelo"});
        EXPECT_TRUE(names_in(tmp.path()).empty());
    }
}

TEST_F(UpdaterPluginTest, OnlyANewerSignedReleaseIsOffered) {
    PluginHarness h(settings(), program);
    // Equal, older, equal with a "v", and a pre-release that ranks below its own release. Each
    // gives a successful answer with a null value: having nothing to offer is not an error.
    for (const char* version : {"0.4.3", "0.4.2", "v0.4.3", "0.4.3-rc.1"}) {
        publish(version, "tavrelo-0.4.4", signature_of("tavrelo-0.4.4"));
        const commands::Answer a = h.call("check", json::object{});
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_TRUE(a.value.is_null()) << version;
    }
    // A newer version without a signature is an error and not a null, so the page can tell it from
    // being up to date.
    publish("0.4.4", "tavrelo-0.4.4", std::nullopt);
    EXPECT_EQ(h.call("check", json::object{}).error, "signature absente de la version 0.4.4");
    write_whole_file(nginx.root() / "releases/linux-x86_64/0.4.3.json", "{\"version\":");
    EXPECT_EQ(h.call("check", json::object{}).error, "réponse du serveur des mises à jour illisible");
    std::filesystem::remove(nginx.root() / "releases/linux-x86_64/0.4.3.json");
    EXPECT_EQ(h.call("check", json::object{}).error, "le serveur des mises à jour a répondu 404");

    UpdaterSettings clear = settings();
    // Plain http to a host that is not loopback: the address rule applies to the configured
    // endpoint as well as to the package's address.
    clear.endpoints = {"http://updates.example.org/{{target}}/{{current_version}}"};
    PluginHarness refused(clear, program);
    EXPECT_NE(refused.call("check", json::object{}).error.find("https exigé"), std::string::npos);

    EXPECT_FALSE(h.call("check", json::object{{"timeout", "soon"}}).ok);
    EXPECT_FALSE(h.call("check", json::object{{"headers", json::array{1, 2}}}).ok);
}

// The answers nginx does not give: a body cut short, a huge announced size,
// redirects to addresses that are or are not allowed.
TEST_F(UpdaterPluginTest, TruncatedHugeAndRedirectedDownloadsAreRefused) {
    const std::string good_sig = signature_of("tavrelo-0.4.4");
    test::LoopbackHttpServer server([&](const test::SeenRequest& r, test::LoopbackConnection& c) {
        if (r.target == "/truncated") {
            // Announces 3145745 bytes, sends the first 1572872 and ends. The correct beginning of
            // a package must be reported as interrupted, not installed.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
                    "\r\nConnection: close\r\n\r\n");
            c.write(std::string_view(package).substr(0, package.size() / 2));
        } else if (r.target == "/huge") {
            // Announces 10 GiB but sends 64 KiB. The message expected below is about the size and
            // not about an interruption, so the announced length alone must be enough to refuse.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\nConnection: close\r\n\r\n");
            c.write(std::string_view(package).substr(0, 65536));
        } else if (r.target == "/to-http") {
            // The first address is an allowed loopback one; the rule has to be applied again to
            // the address the redirect leads to.
            c.respond(302, "", {{"Location", "http://updates.example.org/tavrelo-0.4.4"}});
        } else if (r.target == "/to-nginx") {
            // The counterpart: a redirect to an allowed address is followed, and the package still
            // passes its signature check.
            c.respond(302, "", {{"Location", nginx.url("tavrelo-0.4.4")}});
        } else {
            c.respond(404, "");
        }
    });
    struct Case {
        const char* path;
        const char* error;  // empty: installs
    };
    for (const Case& c : std::vector<Case>{{"/truncated", "interrompu"},
                                           {"/huge", "trop volumineux"},
                                           {"/to-http", "https exigé"},
                                           {"/to-nginx", ""}}) {
        SCOPED_TRACE(c.path);
        // Puts the old program back for each row, so that a row that installs can't affect the
        // ones after it, whatever their order.
        write_whole_file(program, old_program);
        // Built by hand because publish() points at nginx, while these paths belong to the test's
        // own server. The answer has no notes or date, so neither is needed to install.
        json::object entry{{"url", server.url(c.path)}, {"signature", good_sig}};
        json::object answer{{"version", "0.4.4"}, {"platforms", json::object{{"linux-x86_64", entry}}}};
        write_whole_file(nginx.root() / "releases/linux-x86_64/0.4.3.json", json::serialize(answer));
        PluginHarness h(settings(), program);
        const commands::Answer found = h.call("check", json::object{});
        ASSERT_TRUE(found.ok) << found.error;
        const commands::Answer done = h.call("download_and_install", json::object{{"rid", found.value.at("rid")}});
        if (*c.error == '\0') {
            EXPECT_TRUE(done.ok) << done.error;
            EXPECT_EQ(file_text(program), package);
        } else {
            EXPECT_FALSE(done.ok);
            EXPECT_NE(done.error.find(c.error), std::string::npos) << done.error;
            EXPECT_EQ(file_text(program), old_program);
        }
        EXPECT_TRUE(names_in(tmp.path()).empty());
    }
}

// Run by an unprivileged user (root may write anywhere): the install fails
// with a clear text and the program stays as it was.
TEST_F(UpdaterPluginTest, AProgramThatCannotBeReplacedFailsClearly) {
    // Filled in by hand to call the download and install functions directly, without a check or
    // the plug-in. The package is fetched before the permissions change, so the install is the
    // step that can fail.
    Release release;
    release.version = "0.4.4";
    release.url = nginx.url("tavrelo-0.4.4");
    release.signature = signature_of("tavrelo-0.4.4");
    std::unique_ptr<DownloadedPackage> pkg = download_package(release, settings());

    ::chmod(install.path().c_str(), 0555);
    ::chmod(program.c_str(), 0555);
    std::string error;
    // Root ignores the permission bits, so under root the attempt is made by a child that gives up
    // its rights for good; the test process itself has to stay root to clean up.
    if (::geteuid() == 0) {
        // A child that drops to "nobody" tries; its error comes back through a pipe.
        ::chmod(install.path().c_str(), 0755);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string text = "ok";
            // The group goes first: once the user has changed, the process no longer has the right
            // to change its group. If either call fails, the text "setuid" makes the search for
            // the message below fail.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) text = "setuid";
            else {
                // Caught inside the child, because an exception leaving this block would carry on
                // through the test framework in a second copy of the process.
                try {
                    install_package(*pkg, program);
                } catch (const std::exception& e) {
                    text = e.what();
                }
            }
            (void)!::write(fds[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        char buffer[512];
        // read gives 0 once no write end is open: the parent has just closed its own, and the
        // child's goes when it exits. With the parent's still open the loop would wait for ever.
        ssize_t n = 0;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) error.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
    } else {
        try {
            install_package(*pkg, program);
            // An install that unexpectedly succeeds leaves "ok", which does not contain the
            // message searched for below.
            error = "ok";
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    ::chmod(install.path().c_str(), 0755);
    EXPECT_NE(error.find("Le programme ne peut pas être remplacé : " + program.string() + " n'est pas modifiable"),
              std::string::npos)
        << error;
    EXPECT_EQ(file_text(program), old_program);
    // The failed attempt may not leave a staging file beside the program either.
    EXPECT_EQ(names_in(install.path()), std::vector<std::string>{"tavrelo"});
}

// An https release server certified by an authority the system does not
// know (a self-signed certificate for 127.0.0.1, made by openssl): refused
// as it stands, trusted once its certificate is given as the updater's
// authority file, and the release then installs as over http.
TEST(UpdaterHttps, AServerOfAnUnknownAuthorityIsRefusedUntilItsCertificateIsTrusted) {
    TempDir dir;
    TempDir tmp;
    TempDir install;
    test::ScopedEnv env{{{"TMPDIR", tmp.path().string()}}};
    const fs::path cert = dir / "server.pem", cert_key = dir / "server.key";
    // The address used is an IP number, so the certificate needs it as an IP entry in
    // subjectAltName for the host check to pass. -nodes leaves the key unencrypted, so nginx can
    // load it without a passphrase.
    const auto made = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                                   "-keyout", cert_key.string(), "-out", cert.string(), "-days", "2", "-subj",
                                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    test::NginxServer nginx("0", test::NginxServer::Tls{cert, cert_key});
    ASSERT_TRUE(nginx.url("x").starts_with("https://127.0.0.1:"));

    const KeyPair key = make_key(dir, "release");
    const std::string package = test::patterned_bytes(512 * 1024 + 3);
    write_whole_file(nginx.root() / "tavrelo-0.4.4", package);
    json::object answer{{"version", "0.4.4"},
                        {"platforms", json::object{{"linux-x86_64", json::object{{"url", nginx.url("tavrelo-0.4.4")},
                                                                                 {"signature", base64_of(sign(key, nginx.root() / "tavrelo-0.4.4", false))}}}}}};
    write_whole_file(nginx.root() / "releases/linux-x86_64/0.4.3.json", json::serialize(answer));
    const fs::path program = install / "tavrelo";
    write_whole_file(program, "#!/bin/sh\necho 0.4.3\n");
    ::chmod(program.c_str(), 0755);

    UpdaterSettings s;
    s.endpoints = {nginx.url("releases/{{target}}-{{arch}}/{{current_version}}.json")};
    s.pubkey = base64_of(key.pub_text());
    s.current_version = "0.4.3";
    {
        // The inner block ends this harness, and so joins its threads, before the server's log is
        // read.
        PluginHarness h(s, program);
        const commands::Answer refused = h.call("check", json::object{});
        EXPECT_FALSE(refused.ok);
        EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
    }
    // Nothing was asked of the server: the handshake failed first.
    EXPECT_TRUE(nginx.access_lines().empty());

    // A self-signed certificate is its own issuer, so the same file can serve as the authority.
    s.ca_file = cert.string();
    // A second harness is needed because the first copied the settings while ca_file was still
    // unset.
    PluginHarness h(s, program);
    const commands::Answer found = h.call("check", json::object{});
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.value.at("version").as_string(), "0.4.4");
    const commands::Answer done = h.call("download_and_install", json::object{{"rid", found.value.at("rid")}});
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(file_text(program), package);
    const auto lines = nginx.access_lines_once(2);
    // One request for the release answer and one for the package: installing does not ask for the
    // answer again.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("/releases/linux-x86_64/0.4.3.json 200")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("/tavrelo-0.4.4 200")) << lines[1];
}

}  // namespace
}  // namespace tavrelo::shell::updater
