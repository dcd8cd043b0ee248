/*
 * Checks what the player reports about a playback: the bit-perfect verdict, the JSON description
 * of the pipeline and the start-up timing line. The functions are called with plain values, so no
 * audio is played. The JSON and the timing lines are compared as whole strings, so a change of key
 * order, spacing or accent fails here.
 */
#include "core/audio_player/pipeline_info.hpp"

#include "core/audio_player/startup_timer.hpp"
#include "entity/record/record.hpp"

namespace ap = tavrelo::core::audio_player;
using ap::BackendKind;

TEST(BitPerfect, AllSixConditionsMustHold) {
    // Mono on a stereo output still counts as bit perfect, so the two channel counts need not be
    // equal.
    const ap::BitPerfectFacts mono_on_stereo{44100, 44100, 1, 2, BackendKind::Exclusive, true, 16, 16, 1.0F};
    EXPECT_TRUE(ap::is_bit_perfect(mono_on_stereo));
    // Each row carries the fact that must refuse it. Depth has two rows: an unknown source depth
    // is refused just like 24 bits sent to a 16-bit output.
    struct Case {
        const char* what;
        ap::BitPerfectFacts facts;
    } refused[] = {
        {"resampled", {44100, 48000, 2, 2, BackendKind::Exclusive, true, 16, 24, 1.0F}},
        {"shared", {44100, 44100, 2, 2, BackendKind::Shared, true, 16, 24, 1.0F}},
        {"channels", {44100, 44100, 2, 6, BackendKind::Exclusive, true, 16, 24, 1.0F}},
        {"lossy", {44100, 44100, 2, 2, BackendKind::Exclusive, false, 16, 24, 1.0F}},
        {"unknown depth", {44100, 44100, 2, 2, BackendKind::Exclusive, true, std::nullopt, 24, 1.0F}},
        {"24 on 16", {44100, 44100, 2, 2, BackendKind::Exclusive, true, 24, 16, 1.0F}},
        {"replay gain", {44100, 44100, 2, 2, BackendKind::Exclusive, true, 16, 16, 0.98F}},
    };
    for (const auto& c : refused) EXPECT_FALSE(ap::is_bit_perfect(c.facts)) << c.what;
}

TEST(PipelineInfo, JsonKeepsTheKeyOrderAndTheFallbackText) {
    tavrelo::entity::PipelineInfo info;
    info.source_format = "FLAC";
    info.repli = tavrelo::entity::FallbackReason::FormatRefuse;
    // Unset optional values are written as null rather than left out, and the reason appears as
    // its text, not as a number.
    EXPECT_EQ(tavrelo::entity::record::to_json_text(info),
              R"({"source_format":"FLAC","source_sample_rate":0,"source_bits":0,"source_channels":0,)"
              R"("intermediate_pcm_rate":null,"dsd_filter_taps":null,"dsd_decimation":null,"output_sample_rate":0,)"
              R"("output_channels":0,"device_name":"","resampler_active":false,"quality_profile":"","backend":"",)"
              R"("bit_perfect":false,"repli":"format_refuse"})");
    for (auto [reason, text] : {std::pair{tavrelo::entity::FallbackReason::AppareilOccupe, "appareil_occupe"},
                                {tavrelo::entity::FallbackReason::DopRefuse, "dop_refuse"}})
        EXPECT_EQ(ap::fallback_reason_text(reason), text);
}

TEST(StartupTimer, StepsLongestFirstStablyAndSlowFromHalfASecond) {
    // Equal durations keep the order they came in: a and c, both 120 ms, stay in that order ahead
    // of b with 40 ms.
    EXPECT_EQ(ap::StartupTimer::format_line(280, "ALSA shared", {{"a", 120}, {"b", 40}, {"c", 120}}),
              "⏱ Démarrage : 280 ms via ALSA shared — a 120 ms · c 120 ms · b 40 ms");
    EXPECT_EQ(ap::StartupTimer::format_line(499, "X", {}), "⏱ Démarrage : 499 ms via X — ");
    // The slow wording starts at exactly 500 ms; 499 ms still gets the normal one.
    EXPECT_EQ(ap::StartupTimer::format_line(500, "X", {}), "⏱ Démarrage lent : 500 ms via X — ");
    ap::StartupTimer timer;
    timer.mark_step("ouverture du fichier");
    timer.mark_step("analyse du conteneur");
    ASSERT_EQ(timer.steps().size(), 2U);
    // The timer itself keeps steps in the order they were marked; sorting belongs to format_line.
    EXPECT_EQ(timer.steps()[1].first, "analyse du conteneur");
}
