#include "helper/memory/sample_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "helper/memory/huge_pages.hpp"

namespace tavrelo::helper::memory {

namespace {

// The storage of the last large copies freed, kept for the next ones. A
// player fills a copy of about the same size track after track, and each
// fresh page costs the kernel a fault and a clearing: a tenth of a second
// or more for ten minutes of stereo, and far more, and never the same
// twice, where the host of a virtual machine backs memory only when it is
// first written. Two are kept, for the playing track and the one preloaded
// after it; their pages are released lazily, so that the system takes them
// back when it runs short of memory.
constexpr std::size_t kSpareFloorBytes = std::size_t{16} << 20;  // smaller buffers come and go
struct SpareSampleStorage {
    float* data = nullptr;
    std::size_t capacity = 0;  // samples
};
struct SpareSampleStorages {
    std::mutex lock;
    SpareSampleStorage kept[2];
};
// Never destroyed: a buffer may be freed during the exit.
SpareSampleStorages& spare_sample_storages() {
    static auto* spares = new SpareSampleStorages;
    return *spares;
}

bool keeps_spare(std::size_t count) noexcept { return count >= kSpareFloorBytes / sizeof(float); }

// A kept storage of at least `count` samples (the smallest such), cut down
// when it is more than twice that; null when none.
SpareSampleStorage take_spare_storage(std::size_t count) {
    SpareSampleStorage found;
    auto& spares = spare_sample_storages();
    {
        std::lock_guard guard(spares.lock);
        SpareSampleStorage* best = nullptr;
        for (auto& s : spares.kept)
            if (s.data != nullptr && s.capacity >= count && (best == nullptr || s.capacity < best->capacity)) best = &s;
        if (best == nullptr) return found;
        found = std::exchange(*best, {});
    }
    if (found.capacity / 2 > count) {
        shrink_large(found.data, found.capacity * sizeof(float), count * sizeof(float));
        found.capacity = count;
    }
    return found;
}

void free_samples(float* data, std::size_t capacity) noexcept {
    if (data == nullptr) return;
    if (keeps_spare(capacity)) {
        release_lazily(data, capacity * sizeof(float));
        SpareSampleStorage out{data, capacity};
        auto& spares = spare_sample_storages();
        {
            std::lock_guard guard(spares.lock);
            // The smallest place goes: an empty one, else the smaller kept storage.
            SpareSampleStorage* slot = &spares.kept[0];
            for (auto& s : spares.kept)
                if (s.data == nullptr || s.capacity < slot->capacity) slot = &s;
            if (slot->data == nullptr || slot->capacity < capacity) std::swap(*slot, out);
        }
        if (out.data == nullptr) return;
        data = out.data;
        capacity = out.capacity;
    }
    deallocate_large(data, capacity * sizeof(float));
}

// Storage for at least `count` samples; `capacity` receives how many.
float* allocate_samples(std::size_t count, std::size_t& capacity) {
    if (count > static_cast<std::size_t>(-1) / sizeof(float)) throw std::bad_array_new_length();
    if (keeps_spare(count)) {
        if (auto spare = take_spare_storage(count); spare.data != nullptr) {
            capacity = spare.capacity;
            return spare.data;
        }
    }
    capacity = count;
    return static_cast<float*>(allocate_large(count * sizeof(float)));
}

}  // namespace

SampleBuffer::SampleBuffer(std::size_t count) { resize(count); }

SampleBuffer::SampleBuffer(std::initializer_list<float> values) {
    assign(std::span<const float>(values.begin(), values.size()));
}

SampleBuffer::~SampleBuffer() { free_samples(data_, capacity_); }

void SampleBuffer::reserve(std::size_t count) {
    if (count <= capacity_) return;
    std::size_t capacity = 0;
    float* fresh = allocate_samples(count, capacity);
    if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(float));
    free_samples(data_, capacity_);
    data_ = fresh;
    capacity_ = capacity;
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
    std::size_t grown = 0;
    float* fresh = allocate_samples(std::max(wanted, capacity_ * 2), grown);
    if (size_ > 0) std::memcpy(fresh, data_, size_ * sizeof(float));
    std::memcpy(fresh + size_, values.data(), values.size() * sizeof(float));
    free_samples(data_, capacity_);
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
