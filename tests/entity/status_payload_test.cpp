/*
 * Checks the JSON text and the derived values of the status records that entity/status_payload.hpp
 * declares. The tests fill a record by hand, pass it to to_json_text and compare the result with a
 * literal, so key order, null handling and number format are all part of what is fixed.
 * resolve_audio_quality is the one function tested apart from the writer.
 */
#include "entity/status_payload.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace entity = tavrelo::entity;
namespace record = tavrelo::entity::record;
using entity::AudioQualityProfile;
using entity::ResolvedAudioQuality;

namespace {

TEST(StatusPayloads, RenderModeInfoAlwaysWritesVirtKind) {
    // The mode is left at its default, which is written as "auto", and an unset virt_kind gives
    // null instead of dropping the key.
    entity::RenderModeInfo info;
    info.dmabuf_mode = "auto";
    EXPECT_EQ(record::to_json_text(info),
              R"({"mode":"auto","virt_kind":null,"steamos":false,"gpu_boot_failed":false,"dmabuf_mode":"auto",)"
              R"("dmabuf_active":false,"nvidia":false})");
    info.mode = entity::RenderMode::ForceGpu;
    info.virt_kind = "kvm";
    // The prefix length must match the literal: 38 characters reach the comma after "kvm", and 25
    // below reach the comma after "force-software".
    EXPECT_EQ(record::to_json_text(info).substr(0, 38), R"({"mode":"force-gpu","virt_kind":"kvm",)");
    info.mode = entity::RenderMode::ForceSoftware;
    EXPECT_EQ(record::to_json_text(info).substr(0, 25), R"({"mode":"force-software",)");
}

TEST(StatusPayloads, AutoQualityFollowsTheProcessorCount) {
    struct Case {
        AudioQualityProfile setting;
        std::uint64_t cores;
        ResolvedAudioQuality expected;
    };
    // Auto turns from Medium to High between 3 and 4 cores. An explicit setting ignores the count:
    // Low stays Low on 16, High stays High on 1.
    const std::vector<Case> cases = {
        {AudioQualityProfile::Auto, 3, ResolvedAudioQuality::Medium},
        {AudioQualityProfile::Auto, 4, ResolvedAudioQuality::High},
        {AudioQualityProfile::Auto, 1, ResolvedAudioQuality::Medium},
        {AudioQualityProfile::Low, 16, ResolvedAudioQuality::Low},
        {AudioQualityProfile::High, 1, ResolvedAudioQuality::High},
        {AudioQualityProfile::Minimal, 8, ResolvedAudioQuality::Minimal},
        {AudioQualityProfile::Medium, 8, ResolvedAudioQuality::Medium},
    };
    for (const auto& c : cases)
        EXPECT_EQ(entity::resolve_audio_quality(c.setting, c.cores), c.expected) << c.cores;

    entity::AudioQualityInfo info{AudioQualityProfile::Auto, ResolvedAudioQuality::High, std::nullopt, 8};
    EXPECT_EQ(record::to_json_text(info), R"({"setting":"auto","resolved":"high","virt_kind":null,"cpu_cores":8})");
}

TEST(StatusPayloads, PreampIsWrittenInItsShortestSinglePrecisionForm) {
    struct Case {
        float preamp;
        std::string expected;
    };
    // Widening 0.1F to double before printing would give 0.10000000149011612 instead of 0.1. Zero
    // keeps its ".0", and infinity, which JSON cannot express, becomes null.
    const std::vector<Case> cases = {
        {0.0F, R"({"mode":"track","preamp_db":0.0})"},
        {-3.5F, R"({"mode":"track","preamp_db":-3.5})"},
        {0.1F, R"({"mode":"track","preamp_db":0.1})"},
        {std::numeric_limits<float>::infinity(), R"({"mode":"track","preamp_db":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(record::to_json_text(entity::ReplayGainSettings{"track", c.preamp}), c.expected);
}

TEST(StatusPayloads, CoverScanReport) {
    EXPECT_EQ(record::to_json_text(entity::CoverScanReport{12, 1, false}),
              R"({"found":12,"errors":1,"cancelled":false})");
}

}  // namespace
