// Device, renderer, amplifier, media-server and DLNA records.

#include "entity/device.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "entity/entity_support.hpp"
#include "entity/record/json_parse.hpp"

namespace {

namespace rec = tavrelo::entity::record;
using namespace tavrelo::entity;
using tavrelo::test::error_of;

// Takes the payload through both steps, text to JSON value and JSON value to variant. Either step
// may throw, so refusals are checked by wrapping this call in error_of.
AmpCommand command(const std::string& json) { return rec::from_json<AmpCommand>(rec::parse_json_args(json)); }

TEST(AmpCommands, EveryTypeWithItsFields) {
    auto step = command(R"({"type":"volume_step","zone":"main","up":true})");
    // ASSERT stops the test here on a wrong alternative; the std::get below would otherwise throw
    // and hide the real cause.
    ASSERT_TRUE(std::holds_alternative<AmpVolumeStep>(step));
    EXPECT_TRUE(std::get<AmpVolumeStep>(step).up);
    EXPECT_EQ(std::get<AmpVolume>(command(R"({"type":"volume","zone":"zone2","value":-32.5})")).value, -32.5f);
    // A whole number is accepted for a floating-point field. The reverse does not hold: 1.5 for
    // the integer field of bass is refused below.
    EXPECT_EQ(std::get<AmpVolume>(command(R"({"type":"volume","zone":"main","value":40})")).value, 40.0f);
    EXPECT_EQ(std::get<AmpBass>(command(R"({"type":"bass","value":-6})")).value, -6);
    EXPECT_EQ(std::get<AmpNetSelect>(command(R"({"type":"net_select","line":0})")).line, 0);
    EXPECT_EQ(std::get<AmpNav>(command(R"({"type":"nav","key":"enter"})")).key, AmpNavKey::Enter);
    EXPECT_EQ(std::get<AmpTransport>(command(R"({"type":"transport","action":"play_pause"})")).action,
              AmpTransportAction::PlayPause);
    // A field the command does not know, here extra, is ignored instead of refused.
    EXPECT_EQ(std::get<AmpInput>(command(R"({"type":"input","zone":"main","id":"2B","extra":1})")).id, "2B");
    EXPECT_TRUE(std::holds_alternative<AmpMode>(command(R"({"type":"mode","id":"stereo"})")));
    EXPECT_TRUE(std::holds_alternative<AmpMute>(command(R"({"type":"mute","zone":"main","on":false})")));
    EXPECT_TRUE(std::holds_alternative<AmpPower>(command(R"({"type":"power","zone":"zone2","on":true})")));
    EXPECT_TRUE(std::holds_alternative<AmpTreble>(command(R"({"type":"treble","value":3})")));
    // These messages are compared in full, so wording, quoting and the order of the listed
    // variants are all fixed. Variant names are case-sensitive, and line has to fit 0 to 255, so
    // both 256 and -1 are named as invalid values rather than wrapped to a byte.
    struct Case {
        const char* payload;
        const char* error;
    } cases[] = {
        {R"({"type":"volume","value":10})", "missing field `zone`"},
        {R"({"type":"volume","zone":"Main","value":10})", "unknown variant `Main`, expected `main` or `zone2`"},
        {R"({"type":"net_select","line":256})", "invalid value: integer `256`, expected u8"},
        {R"({"type":"net_select","line":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"type":"bass","value":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"zone":"main"})", "missing field `type`"},
        {R"({"type":"eject"})",
         "unknown variant `eject`, expected one of `power`, `volume`, `volume_step`, `mute`, `input`, `mode`, "
         "`bass`, `treble`, `nav`, `net_select`, `transport`"},
        {R"({"type":"nav","key":"up","key":"down"})", "duplicate field `key`"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { command(c.payload); }), c.error) << c.payload;
}

// When the tag comes last, zone and on have already been read before the type that gives them
// meaning is known, so they must be kept until the whole object is seen.
TEST(AmpCommands, TagAnywhereArrayAndObjectFormsAndRefusals) {
    auto power = command(R"({"zone":"main","on":true,"type":"power"})");
    ASSERT_TRUE(std::holds_alternative<AmpPower>(power));
    EXPECT_TRUE(std::get<AmpPower>(power).on);
    // A variant without data may also be written as an object with its name as the one key and
    // null as the value. Any other value under that key is refused, as the zone2 case with 1 shows
    // below.
    EXPECT_EQ(std::get<AmpPower>(command(R"({"type":"power","zone":{"zone2":null},"on":false})")).zone, AmpZone::Zone2);
    EXPECT_EQ(std::get<AmpNav>(command(R"({"type":"nav","key":{"back":null}})")).key, AmpNavKey::Back);
    EXPECT_EQ(std::get<AmpTransport>(command(R"({"type":"transport","action":{"shuffle":null}})")).action,
              AmpTransportAction::Shuffle);
    EXPECT_EQ(std::get<AmpNetSelect>(command(R"({"type":"net_select","line":255})")).line, 255);
    EXPECT_TRUE(std::holds_alternative<AmpMute>(command(R"({"type":"mute","zone":"main","on":true,"extra":5})")));
    // The id is 1 << 20 = 1048576 letters long and must arrive whole, neither cut nor refused for
    // its length.
    EXPECT_EQ(std::get<AmpInput>(command(R"({"type":"input","zone":"main","id":")" + std::string(1 << 20, 'a') + "\"}")).id.size(),
              1u << 20);

    struct Case {
        std::string payload;
        const char* error_part;
    };
    // Nothing is converted between types: 1 and "true" are no booleans, "40" is no number, and
    // 1.0e0 is a floating-point value although it equals 1. 2147483648 has the right type but lies
    // one past the 32-bit limit, hence "invalid value" and not "invalid type".
    const Case cases[] = {
        {R"({"type":"volume"})", "missing field `zone`"},
        {R"({"type":"Power","zone":"main","on":true})", "unknown variant `Power`"},
        {R"({"type":"mute","zone":"main","on":1})", "invalid type"},
        {R"({"type":"mute","zone":"main","on":"true"})", "invalid type"},
        {R"({"type":"nav","key":"ok"})",
         "unknown variant `ok`, expected one of `up`, `down`, `left`, `right`, `enter`, `back`, `home`, `menu`"},
        {R"({"type":"transport","action":"pause"})", "unknown variant `pause`"},
        {R"({"type":"power","zone":"main","zone":"main","on":true})", "duplicate field `zone`"},
        {R"({"type":"treble","value":2.5})", "invalid type"},
        {R"({"type":"bass","value":2147483648})", "invalid value"},
        {R"({"type":"net_select","line":1.0e0})", "invalid type"},
        {R"({"type":"power","zone":1,"on":true})", "invalid type"},
        {R"({"type":1})", "invalid type"},
        {R"({"type":"power","zone":{"zone2":1},"on":true})", ""},
        {R"({"type":"volume","zone":"main","value":"40"})", "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        std::string error = error_of([&] { command(c.payload); });
        // This check is needed beside the search below: an empty error_part is found in any text,
        // even an empty one, so the case that names no message would otherwise pass without an
        // error.
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
    // 1e309 is beyond every double: the JSON reader refuses it.
    EXPECT_FALSE(error_of([] { command(R"({"type":"volume","zone":"main","value":1e309})"); }).empty());
}

// Position replaces the names in this form, so reordering the fields of a command changes which
// arrays are accepted.
TEST(AmpCommands, ArrayFormAndARepeatedTag) {
    // The tag first, then the fields in declaration order.
    auto power = command(R"(["power","zone2",true])");
    ASSERT_TRUE(std::holds_alternative<AmpPower>(power));
    EXPECT_EQ(std::get<AmpPower>(power).zone, AmpZone::Zone2);
    EXPECT_TRUE(std::get<AmpPower>(power).on);
    EXPECT_EQ(std::get<AmpVolume>(command(R"(["volume","main",-32.5])")).value, -32.5f);
    EXPECT_EQ(std::get<AmpNav>(command(R"(["nav",{"home":null}])")).key, AmpNavKey::Home);
    EXPECT_EQ(std::get<AmpMode>(command(R"(["mode","STEREO"])")).id, "STEREO");

    // The lengths in the messages leave out the tag: ["power","main"] has one field, and the array
    // with a surplus item has three. The object form ignores surplus fields, but an array must
    // match exactly. A second type is refused whether it repeats the first value or names another
    // command.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"([])", "missing field `type`"},
        {R"([3,"main",true])", "invalid type: integer `3`, expected variant identifier"},
        {R"(["Power","main",true])", "unknown variant `Power`"},
        {R"(["power","main"])", "invalid length 1"},
        {R"(["power","main",true,1])", "invalid length 3"},
        {R"(["power",true,"main"])", "invalid type"},
        {R"(["bass",1.5])", "invalid type"},
        {R"({"type":"power","zone":"main","on":true,"type":"power"})", "duplicate field `type`"},
        {R"({"type":"power","type":"nav","key":"up"})", "duplicate field `type`"},
    };
    for (const auto& [payload, part] : refused) {
        const std::string error = error_of([&] { command(payload); });
        EXPECT_NE(error.find(part), std::string::npos) << payload << " gave " << error;
    }
}

// Stored text must hold exactly one record. White space after it is harmless, but a letter, a
// second copy of the record or an empty text is an error.
TEST(AmpRecord, StoredTextAllowsOnlyTrailingWhiteSpaceAndTheArrayForm) {
    const std::string stored = R"({"id":"d","name":"n","brand":"denon","model":"m","ip":"10.0.0.2","port":23})";
    EXPECT_EQ(rec::from_json_text<Amp>(stored + " \n\t").port, 23);
    EXPECT_FALSE(error_of([&] { rec::from_json_text<Amp>(stored + " x"); }).empty());
    EXPECT_FALSE(error_of([&] { rec::from_json_text<Amp>(stored + stored); }).empty());
    EXPECT_FALSE(error_of([] { rec::from_json_text<Amp>(""); }).empty());
    // An amplifier has no tag, so its array starts directly with the fields: id, name, brand,
    // model, ip, port.
    EXPECT_EQ(rec::from_json_text<Amp>(R"(["d","n","onkyo","m","10.0.0.3",60128])").ip, "10.0.0.3");
    EXPECT_EQ(rec::from_json_text<Amp>(R"({"mac":"x","id":"d","name":"n","brand":"yamaha","model":"m","ip":"i","port":80})").brand,
              AmpBrand::Yamaha);
    // Each text breaks one rule: a port above 65535, a brand in the wrong case, a fractional port,
    // and a repeated id. The rest of each record is valid, so the refusal comes from that one
    // point.
    for (const char* bad : {R"({"id":"d","name":"n","brand":"denon","model":"m","ip":"i","port":70000})",
                            R"({"id":"d","name":"n","brand":"Denon","model":"m","ip":"i","port":1})",
                            R"({"id":"d","name":"n","brand":"denon","model":"m","ip":"i","port":1.5})",
                            R"({"id":"d","id":"e","name":"n","brand":"denon","model":"m","ip":"i","port":1})"})
        EXPECT_FALSE(error_of([&] { rec::from_json_text<Amp>(bad); }).empty()) << bad;
}

TEST(AmpRecord, BrandInBothFormsAndTheStoredSetting) {
    auto amp = rec::from_json_text<std::optional<Amp>>(
        R"({"id":"onkyo-1","name":"Salon","brand":{"denon":null},"model":"AVR","ip":"192.168.1.20","port":60128})");
    ASSERT_TRUE(amp);
    EXPECT_EQ(amp->brand, AmpBrand::Denon);
    // Writing settles on one form: the brand read as an object goes out as the plain string
    // "denon", and the result reads back again.
    std::string stored = rec::to_json_text(*amp);
    EXPECT_EQ(stored, R"({"id":"onkyo-1","name":"Salon","brand":"denon","model":"AVR","ip":"192.168.1.20","port":60128})");
    EXPECT_EQ(rec::from_json_text<Amp>(stored).port, 60128);
    // null is accepted because the target is optional and gives an empty one, which is how a
    // setting with no amplifier is told apart from a broken record.
    EXPECT_FALSE(rec::from_json_text<std::optional<Amp>>("null"));
    EXPECT_EQ(error_of([] {
                  rec::from_json_text<Amp>(R"({"id":"x","name":"n","brand":"marantz","model":"m","ip":"i","port":1})");
              }),
              "unknown variant `marantz`, expected one of `onkyo`, `denon`, `yamaha`");
    EXPECT_EQ(error_of([] { rec::from_json_text<Amp>(R"({"id":"x","name":"n","brand":"denon","model":"m","ip":"i"})"); }),
              "missing field `port`");
    // The playback state of the media controls takes the same two forms.
    EXPECT_EQ(rec::enum_from_json<PlaybackState>(rec::parse_json_args(R"("paused")")), PlaybackState::Paused);
    // enum_from_json is called directly here, so the object form is shown to work for an enum
    // standing alone and not just as a field of a record.
    EXPECT_EQ(rec::enum_from_json<PlaybackState>(rec::parse_json_args(R"({"stopped":null})")), PlaybackState::Stopped);
    EXPECT_EQ(error_of([] { rec::enum_from_json<PlaybackState>(rec::parse_json_args(R"("Playing")")); }),
              "unknown variant `Playing`, expected one of `playing`, `paused`, `stopped`");
}

TEST(DeviceRecords, JsonForms) {
    // This record writes its keys in camel case (displayName, isDefault), while the ones further
    // down use snake case (friendly_name, icon_url). Readers depend on the exact spelling, so the
    // two styles must not be merged.
    AudioDevice d;
    d.name = "hw:1,0";
    d.display_name = "DAC USB";
    d.is_default = true;
    d.sample_rates = {44100, 96000};
    d.sample_formats = {"16-bit integer", "24-bit integer"};
    d.max_channels = 2;
    // The flag is not derived when the record is written; it has to be computed and stored by
    // whoever fills the record. One deep format and one fast rate in the lists are enough: 24-bit
    // and 96000 qualify although 16-bit and 44100 are listed too.
    d.is_hires = is_hires(d.sample_formats, d.sample_rates);
    d.bus = "usb";
    EXPECT_EQ(rec::to_json_text(d),
              R"({"name":"hw:1,0","displayName":"DAC USB","manufacturer":null,"driver":null,"isDefault":true,)"
              R"("sampleRates":[44100,96000],"sampleFormats":["16-bit integer","24-bit integer"],"maxChannels":2,)"
              R"("wasapiId":null,"minBufferFrames":null,"maxBufferFrames":null,"isHires":true,"bus":"usb",)"
              R"("isSelected":false})");
    // Both conditions are needed. 16-bit at 192000 fails on depth, 32-bit float at up to 48000
    // fails on rate, and only the deep format together with the fast rate passes.
    std::vector<std::string> cd{"16-bit integer"};
    std::vector<std::uint32_t> fast{192000};
    std::vector<std::uint32_t> slow{44100, 48000};
    std::vector<std::string> deep{"32-bit float"};
    EXPECT_FALSE(is_hires(cd, fast));
    EXPECT_FALSE(is_hires(deep, slow));
    EXPECT_TRUE(is_hires(deep, fast));

    EXPECT_EQ(rec::to_json_text(DlnaServerStatus{false, "Tavrelo", 8200, std::nullopt}),
              R"({"running":false,"friendly_name":"Tavrelo","port":8200,"url":null})");
    EXPECT_EQ(rec::to_json_text(NetworkRenderer{"uuid:1", "Salon", "Sonos", "One", std::nullopt, "10.0.0.2", "upnp"}),
              R"({"id":"uuid:1","name":"Salon","manufacturer":"Sonos","model":"One","icon_url":null,"ip":"10.0.0.2",)"
              R"("kind":"upnp"})");
    // Missing texts stay empty strings; escapes are JSON's, in lower-case hex.
    EXPECT_EQ(rec::to_json_text(std::vector<DiscoveredDlnaServer>{
                  {"", "Serveur DLNA", "", "http://10.0.0.3:8200/desc.xml"},
                  {"uuid:2", "Le \"grenier\"\t\x01\x1f\\", "MiniDLNA", "http://10.0.0.4/d"},
                  {"uuid:3", "音楽サーバー", "Синий", "http://10.0.0.5/d"}}),
              R"([{"id":"","name":"Serveur DLNA","model":"","location":"http://10.0.0.3:8200/desc.xml"},)"
              R"({"id":"uuid:2","name":"Le \"grenier\"\t\u0001\u001f\\","model":"MiniDLNA","location":"http://10.0.0.4/d"},)"
              R"({"id":"uuid:3","name":"音楽サーバー","model":"Синий","location":"http://10.0.0.5/d"}])");
    EXPECT_EQ(rec::to_json_text(OutputDeviceRef{"{0.0.0}", "Haut-parleurs"}),
              R"({"id":"{0.0.0}","friendly_name":"Haut-parleurs"})");
    // The volume is a float and is written in its short form, 0.85, without the digits that
    // widening to double would add.
    AmpStatus s{true, 0.85f, false, "2B"};
    EXPECT_EQ(rec::to_json_text(s), R"({"power":true,"volume":0.85,"muted":false,"input":"2B"})");
    // A volume that is not a number becomes null, and the key itself stays in place.
    s.volume = std::nanf("");
    EXPECT_EQ(rec::to_json_text(s), R"({"power":true,"volume":null,"muted":false,"input":"2B"})");
    EXPECT_EQ(rec::to_json_text(std::vector<IdName>{{"2B", "NET"}}), R"([{"id":"2B","name":"NET"}])");
    EXPECT_EQ(rec::to_json_text(AmpLine{"Radio", "item"}), R"({"text":"Radio","kind":"item"})");
}

TEST(DeviceRows, OfflineCopiesAndServerLibraries) {
    tavrelo::test::MigratedDb db;
    // The rows are chosen to tell the results apart: one offline copy has no file yet and the
    // other has one, and library 9 has position 0 while library 8 has position 1, so sorting by id
    // alone would give the wrong order.
    db.exec(R"(INSERT INTO media_servers (id, profil_id, name, url, username) VALUES (3, 1, 'S', 'http://s', 'u');
               INSERT INTO offline_tracks (path, server_id, file, size, added_at) VALUES
                 ('remote://3/a', 3, NULL, NULL, '2026-03-01 10:00:00'), ('remote://3/b', 3, '/c/b.flac', 1234, '2026-03-01 11:00:00');
               INSERT INTO library (id, profil_id, name, position, server_id, remote_folder_id, total_tracks) VALUES
                 (8, 1, 'Distante', 1, 3, 'mf-1', 12), (9, 1, 'Autre', 0, 3, NULL, 0);)");
    // ready is no stored column: the comparison yields 0 or 1 in SQL and is read as a boolean, so
    // the row without a file becomes false. failure and refused are absent from the query, and the
    // text below shows them with their defaults, null and false.
    auto offline = rec::from_rows<OfflineTrackStatus>(
        db.all("SELECT path, server_id, file IS NOT NULL AS ready, size FROM offline_tracks ORDER BY added_at"));
    EXPECT_EQ(rec::to_json_text(offline),
              R"([{"path":"remote://3/a","server_id":3,"ready":false,"size":null,"failure":null,"refused":false},)"
              R"({"path":"remote://3/b","server_id":3,"ready":true,"size":1234,"failure":null,"refused":false}])");
    // The server id is bound as a parameter, and id breaks ties in position so that the order is
    // settled even when two libraries share one. A missing remote folder comes out as null, not as
    // an empty string.
    auto libs = rec::from_rows<ServerLibrary>(db.pool().fetch_all(
        "SELECT id, name, remote_folder_id, total_tracks FROM library WHERE server_id = ? ORDER BY position, id",
        tavrelo::helper::database::params(3)));
    EXPECT_EQ(rec::to_json_text(libs),
              R"([{"id":9,"name":"Autre","remote_folder_id":null,"total_tracks":0},)"
              R"({"id":8,"name":"Distante","remote_folder_id":"mf-1","total_tracks":12}])");
}

}  // namespace
