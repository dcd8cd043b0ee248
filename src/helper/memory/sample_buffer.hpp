#pragma once
// A growable array of float samples on the large-buffer allocator (huge
// pages for 2 MiB and more), for the decoded copy of a track. It does what
// the play path asks of a vector, but moves samples with memcpy and leaves
// the ones it frees alone: hundreds of megabytes go through it per track,
// and a vector with an allocator of its own constructs and destroys them
// one by one.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <utility>

namespace tavrelo::helper::memory {

class SampleBuffer {
public:
    SampleBuffer() noexcept = default;
    // `count` zeros.
    explicit SampleBuffer(std::size_t count);
    SampleBuffer(std::initializer_list<float> values);
    ~SampleBuffer();
    SampleBuffer(SampleBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    SampleBuffer& operator=(SampleBuffer&& other) noexcept {
        SampleBuffer(std::move(other)).swap(*this);
        return *this;
    }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    float* data() noexcept { return data_; }
    const float* data() const noexcept { return data_; }
    float* begin() noexcept { return data_; }
    float* end() noexcept { return data_ + size_; }
    const float* begin() const noexcept { return data_; }
    const float* end() const noexcept { return data_ + size_; }
    float& operator[](std::size_t i) noexcept { return data_[i]; }
    float operator[](std::size_t i) const noexcept { return data_[i]; }

    // Throws std::bad_alloc, leaving the buffer as it was.
    void reserve(std::size_t count);
    // Adds `values` at the end, doubling the storage when it is short.
    void append(std::span<const float> values);
    // Grows with zeros or shrinks to `count`.
    void resize(std::size_t count);
    void assign(std::span<const float> values);
    void clear() noexcept { size_ = 0; }
    void swap(SampleBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    friend bool operator==(const SampleBuffer& a, const SampleBuffer& b) noexcept;

private:
    float* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tavrelo::helper::memory
