#pragma once
// Reading a statement's rows straight into records, for listings of many
// rows: the columns are matched to the fields by name once per statement
// (the later of two columns of one name, as from_row reads), and each row
// is then read by position from the statement itself, with no Row built and
// no value copied twice. Values and errors are those of from_row: any value
// the fast path does not take (a NULL in a field that is not optional, a
// storage class the field does not read, a date-time, an enumeration) goes
// through the same column reader.
//
// Include this only in the .cpp that reads (it pulls the codec templates).
// Blocking, like the database layer.

#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "entity/record/codec.hpp"
#include "helper/database/row_view.hpp"

namespace tavrelo::entity::record {

namespace detail {

using helper::database::RowView;
using helper::database::StorageClass;

// Each field's column position, -1 for none (and for fields that are not
// columns); a missing column that may not be absent throws.
template <class T>
std::vector<int> view_positions(const RowView& row) {
    const RecordMeta& m = meta<T>();
    const int count = row.column_count();
    std::vector<int> positions(m.fields.size(), -1);
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        const FieldMeta& f = m.fields[i];
        const std::size_t index = i++;
        if constexpr (!list_has(options_of<T>().not_columns, decltype(D)::name)) {
            for (int c = count - 1; c >= 0; --c)
                if (row.name(c) == f.name) {
                    positions[index] = c;
                    break;
                }
            if (positions[index] < 0 && !f.may_be_absent) throw_missing_column(f.name);
        }
    });
    return positions;
}

template <class F>
void read_view_column(const RowView& row, int column, F& out, NullRule nulls) {
    const StorageClass storage = row.storage(column);
    if constexpr (is_optional<F>) {
        if (storage == StorageClass::Null) {
            out.reset();
            return;
        }
        if (!out) out.emplace();
        read_view_column(row, column, *out, nulls);
        return;
    } else if constexpr (std::is_same_v<F, std::string>) {
        if (storage == StorageClass::Text) {
            out.assign(row.text(column));
            return;
        }
    } else if constexpr (std::is_same_v<F, bool>) {
        if (storage == StorageClass::Integer) {
            out = *row.integer(column) != 0;
            return;
        }
    } else if constexpr (is_integer<F>) {
        if (storage == StorageClass::Integer) {
            const std::int64_t v = *row.integer(column);
            const bool fits = std::is_same_v<F, std::int64_t> ||
                              (std::is_same_v<F, std::uint64_t> ? v >= 0
                                                                 : v >= static_cast<std::int64_t>(std::numeric_limits<F>::min()) &&
                                                                       v <= static_cast<std::int64_t>(std::numeric_limits<F>::max()));
            if (fits) {
                out = static_cast<F>(v);
                return;
            }
        }
    } else if constexpr (std::is_floating_point_v<F>) {
        if (storage == StorageClass::Real) {
            out = static_cast<F>(*row.real(column));
            return;
        }
    }
    // Every other case, the failures among them, as from_row reads it.
    const helper::database::Column c = row.column(column);
    read_column(c, out, nulls);
}

template <class T>
void decode_view(const RowView& row, const std::vector<int>& positions, T& out) {
    constexpr NullRule nulls = options_of<T>().nulls;
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        const int column = positions[i++];
        if constexpr (!list_has(options_of<T>().not_columns, decltype(D)::name))
            if (column >= 0) read_view_column(row, column, out.*D.pointer, nulls);
    });
}

}  // namespace detail

// Runs `sql` with `params` on `conn` (prepared for the call) and hands each row
// read as a `T` to `on_record(T&&)`, which returns false to stop.
template <class T, class OnRecord>
    requires RowRecord<T>
void for_each_record(helper::database::Connection& conn, std::string_view sql,
                     const std::vector<helper::database::Value>& params, OnRecord&& on_record) {
    static_assert(detail::check_options<T>());
    std::vector<int> positions;
    helper::database::for_each_view(conn, sql, params, [&](const helper::database::RowView& row) {
        if (positions.empty()) positions = detail::view_positions<T>(row);
        T record{};
        detail::decode_view(row, positions, record);
        return static_cast<bool>(on_record(std::move(record)));
    });
}

// for_each_record on a statement kept prepared between runs.
template <class T, class OnRecord>
    requires RowRecord<T>
void for_each_record(helper::database::PreparedView& statement, helper::database::Connection& conn,
                     const std::vector<helper::database::Value>& params, OnRecord&& on_record) {
    static_assert(detail::check_options<T>());
    std::vector<int> positions;
    statement.for_each(conn, params, [&](const helper::database::RowView& row) {
        if (positions.empty()) positions = detail::view_positions<T>(row);
        T record{};
        detail::decode_view(row, positions, record);
        return static_cast<bool>(on_record(std::move(record)));
    });
}

// Every row of `sql` as a `T`, in statement order, each read in its place
// in the list; room for `expected_rows` is made first, so a caller that
// knows the count spares the list its regrowths.
template <class T>
    requires RowRecord<T>
std::vector<T> select_records(helper::database::Connection& conn, std::string_view sql,
                              const std::vector<helper::database::Value>& params, std::size_t expected_rows = 0) {
    static_assert(detail::check_options<T>());
    std::vector<T> out;
    out.reserve(expected_rows);
    std::vector<int> positions;
    helper::database::for_each_view(conn, sql, params, [&](const helper::database::RowView& row) {
        if (positions.empty()) positions = detail::view_positions<T>(row);
        detail::decode_view(row, positions, out.emplace_back());
        return true;
    });
    return out;
}

// The same through a connection of `pool`, for the readers that take one.
template <class T>
    requires RowRecord<T>
std::vector<T> select_records(helper::database::Pool& pool, std::string_view sql,
                              const std::vector<helper::database::Value>& params) {
    auto conn = pool.acquire();
    return select_records<T>(*conn, sql, params);
}

}  // namespace tavrelo::entity::record
