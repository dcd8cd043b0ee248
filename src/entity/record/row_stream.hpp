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

#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "entity/record/codec.hpp"
#include "entity/record/json_writer.hpp"
#include "entity/record/timestamp.hpp"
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

// view_positions for the statement of `row`, matched again only when its
// column names differ from those this thread matched last for `T`: a
// look-up by id runs one statement again and again, and matching each field
// against every column name cost more than the statement's own step. The
// positions depend on the names alone (in order), so equal names give the
// same positions whatever the statement; the very statement read last (its
// key) has the same names without their being read again, which was still
// a tenth of a one-row look-up's own work.
template <class T>
std::vector<int> remembered_view_positions(const RowView& row) {
    thread_local std::vector<std::string> names;
    thread_local std::vector<int> positions;
    thread_local helper::database::StatementKey statement;
    thread_local bool known = false;
    const helper::database::StatementKey key = row.key();
    if (known && key == statement) return positions;
    const int count = row.column_count();
    bool same = known && names.size() == static_cast<std::size_t>(count);
    for (int c = 0; same && c < count; ++c) same = row.name(c) == names[static_cast<std::size_t>(c)];
    statement = {};
    if (!same) {
        std::vector<int> found = view_positions<T>(row);  // may throw: then nothing is remembered
        names.assign(static_cast<std::size_t>(count), {});
        for (int c = 0; c < count; ++c) names[static_cast<std::size_t>(c)] = row.name(c);
        positions = std::move(found);
        known = true;
    }
    statement = key;
    // A copy: a record handed on may run a read of the same type meanwhile.
    return positions;
}

// Whether a stored integer is a value of the integer field type `F`.
template <class F>
constexpr bool integer_fits(std::int64_t v) {
    if constexpr (std::is_same_v<F, std::int64_t>) return true;
    else if constexpr (std::is_same_v<F, std::uint64_t>) return v >= 0;
    else
        return v >= static_cast<std::int64_t>(std::numeric_limits<F>::min()) &&
               v <= static_cast<std::int64_t>(std::numeric_limits<F>::max());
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
            out.assign(row.known_text(column));
            return;
        }
    } else if constexpr (std::is_same_v<F, bool>) {
        if (storage == StorageClass::Integer) {
            out = row.known_integer(column) != 0;
            return;
        }
    } else if constexpr (is_integer<F>) {
        if (storage == StorageClass::Integer) {
            const std::int64_t v = row.known_integer(column);
            const bool fits = integer_fits<F>(v);
            if (fits) {
                out = static_cast<F>(v);
                return;
            }
        }
    } else if constexpr (std::is_floating_point_v<F>) {
        if (storage == StorageClass::Real) {
            out = static_cast<F>(row.known_real(column));
            return;
        }
    } else if constexpr (std::is_same_v<F, Timestamp>) {
        // A date-time text read where it lies: the detached column copied
        // its name and text first, four times for each track of a list.
        if (storage == StorageClass::Text)
            if (const std::optional<Timestamp> t = parse_timestamp(row.known_text(column))) {
                out = *t;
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

// Writes the member `f` of a column's value where its storage already is
// the field's own value (a text, an integer that fits, a real, a NULL in an
// optional field, a date-time in its written form): the key, then the value
// straight from the statement; false, with nothing written, for every other
// case, which goes through a value of the field's type. The record's writer
// gives the same bytes for each.
template <class F>
bool write_view_member(JsonWriter& w, const FieldMeta& f, const RowView& row, int column, StorageClass storage) {
    if constexpr (is_optional<F>) {
        if (storage != StorageClass::Null) return write_view_member<typename F::value_type>(w, f, row, column, storage);
        if (f.omit_when_absent) return true;
        w.member(f.member);
        w.value_text().append("null", 4);
        return true;
    } else if constexpr (std::is_same_v<F, std::string>) {
        if (storage != StorageClass::Text) return false;
        w.member(f.member);
        append_json_string(w.value_text(), row.known_text(column));
        return true;
    } else if constexpr (std::is_same_v<F, bool>) {
        if (storage != StorageClass::Integer) return false;
        w.member(f.member);
        if (row.known_integer(column) != 0)
            w.value_text().append("true", 4);
        else
            w.value_text().append("false", 5);
        return true;
    } else if constexpr (is_integer<F>) {
        if (storage != StorageClass::Integer) return false;
        const std::int64_t v = row.known_integer(column);
        if (!integer_fits<F>(v)) return false;
        char text[24];
        char* const end = std::to_chars(text, text + sizeof text, v).ptr;
        w.member(f.member);
        w.value_text().append(text, end);
        return true;
    } else if constexpr (std::is_same_v<F, double>) {
        if (storage != StorageClass::Real) return false;
        char text[kRealTextRoom];
        char* const end = write_json_real(text, row.known_real(column));
        w.member(f.member);
        w.value_text().append(text, end);
        return true;
    } else if constexpr (std::is_same_v<F, Timestamp>) {
        if (storage != StorageClass::Text) return false;
        char text[kTimestampTextMax];
        const std::size_t n = timestamp_text_of_stored(row.known_text(column), text);
        if (n == 0) return false;
        w.member(f.member);
        std::string& out = w.value_text();
        out.push_back('"');
        out.append(text, n);
        out.push_back('"');
        return true;
    } else {
        return false;
    }
}

// Writes the row as the JSON object of the `T` that decode_view reads from
// it, byte for byte: a value whose storage already is the field's goes from
// the statement into the JSON text with no value made for it (the bulk of a
// long list's cost beside the statement), each key one append of its
// member's text; every other value goes through a value of the field's own
// type, so that values, omitted keys and errors are those of the record.
template <class T>
void write_view_json(JsonWriter& w, const RowView& row, const std::vector<int>& positions) {
    static_assert(!is_variant<T>, "a tagged record is written from its record");
    constexpr NullRule nulls = options_of<T>().nulls;
    static const T defaults{};
    const RecordMeta& m = meta<T>();
    w.begin_object();
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
        using F = std::remove_cvref_t<decltype(defaults.*D.pointer)>;
        const FieldMeta& f = m.fields[i];
        const int column = positions[i++];
        if constexpr (!list_has(options_of<T>().not_columns, decltype(D)::name))
            if (column >= 0 && write_view_member<F>(w, f, row, column, row.storage(column))) return;
        F value = defaults.*D.pointer;
        if constexpr (!list_has(options_of<T>().not_columns, decltype(D)::name))
            if (column >= 0) read_view_column(row, column, value, nulls);
        if constexpr (is_optional<F>) {
            if (f.omit_when_absent && !value) return;
        }
        w.member(f.member);
        write_value(w, value);
    });
    w.end_object();
}

}  // namespace detail

// Runs `sql` with `params` on `conn` and hands each row to `on_row(const
// RowView&, write)`, which returns false to stop; `write(JsonWriter&)` writes
// the row as the JSON object of the `T` read from it (write_json of the
// record for_each_record would hand over), without making the record.
template <class T, class OnRow>
    requires(RowRecord<T> && JsonOutRecord<T>)
void for_each_record_json(helper::database::Connection& conn, std::string_view sql,
                          const std::vector<helper::database::Value>& params, OnRow&& on_row) {
    static_assert(detail::check_options<T>());
    std::vector<int> positions;
    helper::database::for_each_view(conn, sql, params, [&](const helper::database::RowView& row) {
        if (positions.empty()) positions = detail::remembered_view_positions<T>(row);
        const auto write = [&](JsonWriter& w) { detail::write_view_json<T>(w, row, positions); };
        return static_cast<bool>(on_row(row, write));
    });
}

// Runs `sql` with `params` on `conn` (prepared for the call) and hands each row
// read as a `T` to `on_record(T&&)`, which returns false to stop.
template <class T, class OnRecord>
    requires RowRecord<T>
void for_each_record(helper::database::Connection& conn, std::string_view sql,
                     const std::vector<helper::database::Value>& params, OnRecord&& on_record) {
    static_assert(detail::check_options<T>());
    std::vector<int> positions;
    helper::database::for_each_view(conn, sql, params, [&](const helper::database::RowView& row) {
        if (positions.empty()) positions = detail::remembered_view_positions<T>(row);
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
        if (positions.empty()) positions = detail::remembered_view_positions<T>(row);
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

// The first row of `sql` as a `T`, none when it has no row: a look-up by id
// read in place, as select_records reads lists.
template <class T>
    requires RowRecord<T>
std::optional<T> select_optional_record(helper::database::Connection& conn, std::string_view sql,
                                        const std::vector<helper::database::Value>& params) {
    std::optional<T> out;
    for_each_record<T>(conn, sql, params, [&out](T&& record) {
        out.emplace(std::move(record));
        return false;
    });
    return out;
}

// The JSON text of the `T` of the first row of `sql` (to_json_text of
// select_one_record's record), written straight from the statement; no row
// throws as select_one_record does.
template <class T>
    requires(RowRecord<T> && JsonOutRecord<T>)
std::string select_one_json(helper::database::Pool& pool, std::string_view sql,
                            const std::vector<helper::database::Value>& params) {
    auto conn = pool.acquire();
    std::string out;
    // Room for a record of tens of fields at once: grown from nothing it
    // was copied over again six or seven times.
    out.reserve(2048);
    bool found = false;
    for_each_record_json<T>(*conn, sql, params, [&](const helper::database::RowView&, const auto& write) {
        JsonWriter writer(out);
        write(writer);
        found = true;
        return false;
    });
    if (!found) throw helper::database::DatabaseError(std::string(helper::database::kRowNotFound));
    return out;
}

// The JSON array of the `T` of every row of `sql` (to_json_text of
// select_records' list), written straight from the statement.
template <class T>
    requires(RowRecord<T> && JsonOutRecord<T>)
std::string select_json_list(helper::database::Pool& pool, std::string_view sql,
                             const std::vector<helper::database::Value>& params) {
    auto conn = pool.acquire();
    std::string out;
    JsonWriter writer(out);
    writer.begin_array();
    for_each_record_json<T>(*conn, sql, params, [&](const helper::database::RowView&, const auto& write) {
        write(writer);
        return true;
    });
    writer.end_array();
    return out;
}

// The first row of `sql` as a `T`; no row throws what Connection::fetch_one
// throws (DatabaseError with kRowNotFound).
template <class T>
    requires RowRecord<T>
T select_one_record(helper::database::Pool& pool, std::string_view sql,
                    const std::vector<helper::database::Value>& params) {
    auto conn = pool.acquire();
    std::optional<T> found = select_optional_record<T>(*conn, sql, params);
    if (!found) throw helper::database::DatabaseError(std::string(helper::database::kRowNotFound));
    return std::move(*found);
}

}  // namespace tavrelo::entity::record
