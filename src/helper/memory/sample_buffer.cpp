#include "helper/memory/sample_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "helper/memory/huge_pages.hpp"

namespace tavrelo::helper::memory {

namespace {

float* allocate_samples(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(float)) throw std::bad_array_new_length();
    return static_cast<float*>(allocate_large(count * sizeof(float)));
}

}  // namespace

SampleBuffer::SampleBuffer(std::size_t count) { resize(count); }

SampleBuffer::SampleBuffer(std::initializer_list<float> values) {
    assign(std::span<const float>(values.begin(), values.size()));
}

SampleBuffer::~SampleBuffer() {
    if (data_ != nullptr) deallocate_large(data_, capacity_ * sizeof(float));
}

void SampleBuffer::reserve(std::size_t count) {
    if (count <= capacity_) return;
    float* fresh = allocate_samples(count);
    if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(float));
    if (data_ != nullptr) deallocate_large(data_, capacity_ * sizeof(float));
    data_ = fresh;
    capacity_ = count;
}

void SampleBuffer::append(std::span<const float> values) {
    if (values.empty()) return;
    const std::size_t wanted = size_ + values.size();
    if (wanted <= capacity_) {
        std::memmove(data_ + size_, values.data(), values.size() * sizeof(float));
        size_ = wanted;
        return;
    }
    // The old storage goes only once the values are in: they may lie in it.
    const std::size_t grown = std::max(wanted, capacity_ * 2);
    float* fresh = allocate_samples(grown);
    if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(float));
    std::memcpy(fresh + size_, values.data(), values.size() * sizeof(float));
    if (data_ != nullptr) deallocate_large(data_, capacity_ * sizeof(float));
    data_ = fresh;
    size_ = wanted;
    capacity_ = grown;
}

void SampleBuffer::resize(std::size_t count) {
    if (count > size_) {
        reserve(count);
        std::memset(data_ + size_, 0, (count - size_) * sizeof(float));
    }
    size_ = count;
}

void SampleBuffer::assign(std::span<const float> values) {
    size_ = 0;
    append(values);
}

bool operator==(const SampleBuffer& a, const SampleBuffer& b) noexcept {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i)
        if (!(a.data_[i] == b.data_[i])) return false;
    return true;
}

}  // namespace tavrelo::helper::memory
