#pragma once
// Counting aids for passes over many rows read in place: small numbers for
// the ids and texts met, sums kept the way SQLite keeps SUM() and AVG(), and
// the tracks of each genre key. Plain data structures; no SQL.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/string/ascii.hpp"

namespace tavrelo::helper::tally {

// The ids met in a pass, each given a small number in the order met: their
// bytes kept end to end in one buffer and found through an open-addressing
// table whose slots carry part of each hash, so that 100,000 ids cost no
// allocation each and a probe reads an id's bytes only when it is likely
// the one.
class TallyIds {
public:
    explicit TallyIds(std::size_t expected = 1024) {
        std::size_t slots = 16;
        while (slots < expected * 2) slots *= 2;
        table_.assign(slots, Slot{});
        bytes_.reserve(expected * 32);
        starts_.reserve(expected + 1);
        starts_.push_back(0);
    }
    // The number of `id`, given now if it is new.
    int of(std::string_view id) {
        const std::uint64_t h = std::hash<std::string_view>{}(id);
        const std::size_t slot = slot_of(id, h);
        if (table_[slot].number >= 0) return table_[slot].number;
        const int n = size();
        bytes_.append(id);
        starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
        table_[slot] = Slot{n, static_cast<std::uint32_t>(h >> 32)};
        if (static_cast<std::size_t>(n + 1) * 2 > table_.size()) grow();
        return n;
    }
    // -1 for an id never given to of().
    int find(std::string_view id) const { return table_[slot_of(id, std::hash<std::string_view>{}(id))].number; }
    std::string_view at(int n) const {
        const auto i = static_cast<std::size_t>(n);
        return std::string_view(bytes_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    int size() const { return static_cast<int>(starts_.size()) - 1; }

private:
    struct Slot {
        int number = -1;
        std::uint32_t tag = 0;  // the high half of the id's hash
    };
    std::size_t slot_of(std::string_view id, std::uint64_t h) const {
        const std::size_t mask = table_.size() - 1;
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t slot = h & mask;
        while (table_[slot].number >= 0 && (table_[slot].tag != tag || at(table_[slot].number) != id))
            slot = (slot + 1) & mask;
        return slot;
    }
    void grow() {
        std::vector<Slot> old(table_.size() * 2);
        table_.swap(old);
        for (int n = 0; n < size(); ++n) {
            const std::uint64_t h = std::hash<std::string_view>{}(at(n));
            table_[slot_of(at(n), h)] = Slot{n, static_cast<std::uint32_t>(h >> 32)};
        }
    }
    std::string bytes_;
    std::vector<std::uint32_t> starts_;
    std::vector<Slot> table_;
};

// SUM() and AVG() as SQLite keeps them: an exact integer sum while every
// value is an integer, the sum of doubles in row order otherwise.
struct TallySum {
    std::int64_t integer = 0;
    double real = 0.0;
    bool approx = false;
    std::int64_t count = 0;
    double error = 0.0;  // Neumaier's compensation, for compensated()

    void add_integer(std::int64_t v) {
        ++count;
        add_real(static_cast<double>(v));
        if (!approx && __builtin_add_overflow(integer, v, &integer)) approx = true;
    }
    void add_real_value(double r) {
        ++count;
        add_real(r);
        approx = true;
    }
    double value() const { return approx ? real : static_cast<double>(integer); }
    // The sum of doubles compensated for rounding: the same whatever the
    // order of the rows (a plain sum of 100,000 lengths moves in its last
    // digits with the order the plan reads them in).
    double compensated() const { return approx ? real + error : static_cast<double>(integer); }

private:
    void add_real(double v) {
        const double t = real + v;
        error += std::abs(real) >= std::abs(v) ? (real - t) + v : (v - t) + real;
        real = t;
    }
};

// The distinct texts of a column (extensions, formats): few, each looked
// up by its bytes.
class TallyNames {
public:
    int of(std::string_view text) {
        if (const auto it = numbers_.find(text); it != numbers_.end()) return it->second;
        const int n = static_cast<int>(texts_.size());
        texts_.emplace_back(text);
        numbers_.emplace(std::string(text), n);
        return n;
    }
    const std::string& at(int n) const { return texts_[static_cast<std::size_t>(n)]; }
    int size() const { return static_cast<int>(texts_.size()); }

private:
    std::map<std::string, int, std::less<>> numbers_;
    std::deque<std::string> texts_;  // stable: views of them are kept
};

// Texts kept end to end, read back by number.
class TallyTexts {
public:
    void reserve(std::size_t texts) {
        bytes_.reserve(texts * 32);
        ends_.reserve(texts);
    }
    void add(std::string_view text) {
        bytes_.append(text);
        ends_.push_back(bytes_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::string_view at(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(start, ends_[i] - start);
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

// The facts of one genre key. Its artists and albums are kept as the
// numbers of the rows' ids, one per track, and counted at the end.
struct GenreEntry {
    std::int64_t tracks = 0;
    std::vector<int> artists;  // main artist of each track that has one
    std::vector<int> albums;   // existing album of each track that has one
    std::optional<std::string> last_played_at;
};

// Counts the tracks of each genre key; a written form is looked up once per
// row and its key once per form.
class GenreCounter {
public:
    GenreEntry& entry(std::string_view genre) {
        if (last_ != nullptr && genre == last_->first) {
            ++last_->second.count;
            ++last_->second.entry->tracks;
            return *last_->second.entry;
        }
        last_ = &*form_of(genre);
        return entry(genre);
    }

    // `count` tracks more of the written form `genre`.
    void add(std::string_view genre, std::int64_t count) {
        const auto form = form_of(genre);
        form->second.count += count;
        form->second.entry->tracks += count;
    }

    // The keys with their written form, most tracks first, ties by key from
    // the last: the order SQLite's sorter gave the grouped keys.
    std::vector<std::pair<std::string, std::string>> ranked() const {
        std::map<std::string_view, std::pair<std::string_view, std::int64_t>> best;  // key → (form, count)
        for (const auto& [form, f] : forms_) {
            const std::string key = helper::string::ascii_lower(form);
            const auto k = keys_.find(key);
            auto [it, fresh] = best.try_emplace(k->first, std::string_view(form), f.count);
            if (!fresh && (f.count > it->second.second ||
                           (f.count == it->second.second && std::string_view(form) < it->second.first)))
                it->second = {form, f.count};
        }
        std::vector<std::pair<std::string, std::string>> out;
        for (auto it = best.rbegin(); it != best.rend(); ++it)
            out.emplace_back(std::string(it->first), std::string(it->second.first));
        std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
            return keys_.find(a.first)->second.tracks > keys_.find(b.first)->second.tracks;
        });
        return out;
    }

    GenreEntry& at(const std::string& key) { return keys_.find(key)->second; }

private:
    struct Form {
        std::int64_t count;
        GenreEntry* entry;
    };
    using Forms = std::map<std::string, Form, std::less<>>;
    // The written form `genre`, made with its key's entry the first time.
    Forms::iterator form_of(std::string_view genre) {
        auto form = forms_.find(genre);
        if (form == forms_.end()) {
            GenreEntry& e = keys_[helper::string::ascii_lower(genre)];
            form = forms_.emplace(std::string(genre), Form{0, &e}).first;
        }
        return form;
    }
    std::map<std::string, GenreEntry, std::less<>> keys_;
    Forms forms_;
    std::pair<const std::string, Form>* last_ = nullptr;
};

// Sorted in place; answers the runs of equal numbers as (number, length).
inline std::vector<std::pair<int, std::int64_t>> tally_runs(std::vector<int>& numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::pair<int, std::int64_t>> runs;
    for (const int n : numbers) {
        if (runs.empty() || runs.back().first != n) runs.emplace_back(n, 0);
        ++runs.back().second;
    }
    return runs;
}

}  // namespace tavrelo::helper::tally
