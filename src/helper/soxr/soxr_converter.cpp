/*
 * Wraps a libsoxr handle for streaming conversion of planar floats, with a separate one-call path
 * for interleaved ones. The constructor creates the handle, which the processing, reset and delay
 * calls then share, so filter history carries from one block to the next. The one-call path builds
 * its own specs and shares only the recipe mapping. Errors that libsoxr reports become SoxrError.
 */
#include "helper/soxr/soxr_converter.hpp"

#include <soxr.h>

#include <cmath>

namespace tavrelo::helper::soxr {

namespace {

unsigned long recipe_bits(Recipe r) {
    switch (r) {
        case Recipe::VeryHigh: return SOXR_VHQ;
        case Recipe::High: return SOXR_HQ;
        case Recipe::Medium: return SOXR_MQ;
        case Recipe::Low: break;
    }
    return SOXR_LQ;
}

}  // namespace

struct SoxrConverter::Impl {
    // Owned here so that a throw in the converter's constructor still frees it: impl_ is already
    // built by then, though ~SoxrConverter will not run.
    soxr_t handle = nullptr;
    ~Impl() {
        if (handle) soxr_delete(handle);
    }
};

SoxrConverter::SoxrConverter(double input_rate, double output_rate, std::size_t channels, Recipe recipe)
    : impl_(std::make_unique<Impl>()), channels_(channels) {
    // The negated test refuses NaN along with zero and negative rates.
    if (!(input_rate > 0) || !(output_rate > 0)) throw SoxrError("fréquence d'échantillonnage nulle");
    if (channels == 0) throw SoxrError("aucun canal");
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe_bits(recipe), 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    impl_->handle = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (error || !impl_->handle) throw SoxrError(error ? error : "soxr_create");
}

SoxrConverter::~SoxrConverter() = default;

ProcessResult SoxrConverter::process(const float* const* input, std::size_t frames, float* const* output,
                                     std::size_t capacity) {
    std::size_t read = 0, written = 0;
    soxr_error_t error = soxr_process(impl_->handle, static_cast<soxr_in_t>(input), frames, &read,
                                      static_cast<soxr_out_t>(const_cast<float**>(output)), capacity, &written);
    if (error) throw SoxrError(error);
    // read can be below frames when the output fills up; the caller must then offer the remainder
    // again.
    return {read, written};
}

void SoxrConverter::reset() { soxr_clear(impl_->handle); }

double SoxrConverter::delay() const { return soxr_delay(impl_->handle); }

std::vector<float> oneshot_interleaved(double input_rate, double output_rate, std::size_t channels, Recipe recipe,
                                       std::span<const float> input) {
    const std::size_t in_frames = input.size() / channels;
    // 1000 frames from 44100 to 48000 come to 1088.4, so there is room for 1088; done later gives
    // the true count and the tail is trimmed.
    const std::size_t out_frames =
        static_cast<std::size_t>(std::llround(static_cast<double>(in_frames) * output_rate / input_rate));
    std::vector<float> out(out_frames * channels);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe_bits(recipe), 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    std::size_t done = 0;
    soxr_error_t error = soxr_oneshot(input_rate, output_rate, static_cast<unsigned>(channels), input.data(), in_frames,
                                      nullptr, out.data(), out_frames, &done, &io, &quality, &runtime);
    if (error) throw SoxrError(error);
    out.resize(done * channels);
    return out;
}

}  // namespace tavrelo::helper::soxr
