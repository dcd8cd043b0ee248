#pragma once
// libsoxr behind a small interface of our own: one single-threaded converter
// between two fixed rates, on planar 32-bit floats. Its output is aligned
// with its input: libsoxr keeps its filter delay to itself and hands it out
// only as more input (or silence) arrives.

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrelo::helper::soxr {

// libsoxr's quality recipes, from the finest.
enum class Recipe { VeryHigh, High, Medium, Low };

class SoxrError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProcessResult {
    std::size_t frames_read = 0;
    std::size_t frames_written = 0;
};

class SoxrConverter {
public:
    // Throws SoxrError with libsoxr's own text (a zero rate, for instance).
    SoxrConverter(double input_rate, double output_rate, std::size_t channels, Recipe recipe);
    ~SoxrConverter();
    SoxrConverter(const SoxrConverter&) = delete;
    SoxrConverter& operator=(const SoxrConverter&) = delete;

    // Converts `frames` frames of every channel of `input` (one pointer per
    // channel) into `output` (one pointer per channel, `capacity` frames
    // each). Throws SoxrError.
    ProcessResult process(const float* const* input, std::size_t frames, float* const* output, std::size_t capacity);
    // Forgets all history; the configuration stays.
    void reset();
    // Output frames still held inside the converter.
    double delay() const;
    std::size_t channels() const noexcept { return channels_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t channels_;
};

// The whole of `input` (interleaved) converted in one call, for comparison.
std::vector<float> oneshot_interleaved(double input_rate, double output_rate, std::size_t channels, Recipe recipe,
                                       std::span<const float> input);

}  // namespace tavrelo::helper::soxr
