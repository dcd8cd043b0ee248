/*
 * Checks how the stem is taken from a path or URL: the text after the last slash, up to its first
 * full stop. Ports, queries and backslashes get no special treatment, so a bare numeric host is
 * cut to its first number.
 */
#include "core/audio_player/track_address.hpp"

namespace ap = tavrelo::core::audio_player;

TEST(TrackAddressStem, LastSegmentCutAtItsFirstFullStop) {
    struct Case {
        const char* address;
        const char* stem;
    } cases[] = {
        {"dir/sub/name.ext", "name"},
        {"name.ext", "name"},
        {"name", "name"},
        {"dir/a.b.c", "a"},
        {"disc.1/name", "name"},
        {"dir/sub/", ""},
        {"", ""},
        {"/", ""},
        {"dir/.hidden", ""},
        {"dir/name?x=1", "name?x=1"},
        {"dir/name.flac?x=1", "name"},
        {"dir/name?x=1.5", "name?x=1"},
        {"dir\\name.ext", "dir\\name"},
        {"http://192.168.1.20:8200", "192"},
        {"http://media-host:8200", "media-host:8200"},
        {"dir/Name.FLAC", "Name"},
        {"http://10.0.0.2:9000/stream/0123456789abcdef0123456789abcdef.flac",
         "0123456789abcdef0123456789abcdef"},
        {"dir/é.ü", "é"},
    };
    for (auto& c : cases) EXPECT_EQ(ap::track_address_stem(c.address), c.stem) << c.address;
    // Scheme, host, folders and extension all differ, yet both stems are "abc".
    EXPECT_EQ(ap::track_address_stem("http://a:1/stream/abc.mp3"), ap::track_address_stem("https://b/x/stream/abc.flac"));
}
