// MP4 (M4A, M4B, MP4): the item list moov/udta/meta/ilst. Only `moov` is
// read into memory, and inside it only the containers on the way to the
// item list and to the chunk offset tables are parsed; everything else
// stays opaque bytes. When the new `moov` outgrows its room (itself plus
// the free space after it) the file is rewritten and every chunk offset
// behind the room moves by the growth.

#include <algorithm>
#include <cstring>

#include "core/audio_metadata/injector/id3v2_writer.hpp"
#include "core/audio_metadata/injector/injector.hpp"
#include "core/audio_metadata/mp4_free_boxes.hpp"
#include "helper/log/log.hpp"
#include "platform/files/file_replace.hpp"
#include "helper/bytes/big_endian.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::audio_metadata::injector {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::audio_metadata::injector::mp4_container";
// 256 MiB, the most that is loaded into memory for one moov; a larger one is refused before it is
// read.
constexpr std::uint64_t kLargestMoov = 268'435'456;
// Full size of the free atom left after a rewrite, its 8-byte header included, so 1016 bytes of
// zeros.
constexpr std::uint64_t kNewFree = 1024;

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;
using entity::EditKind;

// A leaf uses only payload; a container uses head, children and tail. The head holds the four
// bytes that may open a meta, and the tail the last bytes too few to form a header, so that
// write_atom can put both back unchanged.
struct Atom {
    std::string type;  // 4 bytes as stored
    bool container = false;
    Bytes payload;  // leaf
    Bytes head;     // container
    std::vector<Atom> children;
    Bytes tail;
};

using helper::bytes::be32;
using helper::bytes::be64;
// Appends the low `bytes` bytes of v, highest first: 0x0102 in 4 bytes becomes 00 00 01 02.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Header {
    std::uint64_t size = 0;
    std::size_t header = 8;
};

// Two size values are special: 1 means the real size is a 64-bit number after the type, 0 means
// the atom runs to the end of what remains. The caller must supply at least 8 bytes and must check
// the returned size against the space available.
Header parse_atom_header(View b, std::uint64_t remaining) {
    const std::uint32_t small = be32(b.data());
    if (small == 1) {
        if (b.size() < 16) throw InjectError::malformed("taille 64 bits tronquée");
        return {be64(b.data() + 8), 16};
    }
    if (small == 0) return {remaining, 8};
    return {small, 8};
}

// The parent decides as much as the type: a meta counts as a container inside udta but stays an
// opaque leaf directly under moov. An empty parent stands for the top level. The item list is a
// leaf here too; its payload is parsed separately. As each step leads strictly downwards, the
// recursion in parse_atom stays shallow whatever the file holds.
bool is_container(std::string_view type, std::string_view parent) {
    if (parent.empty()) return type == "moov";
    if (parent == "moov") return type == "udta" || type == "trak";
    if (parent == "trak") return type == "mdia";
    if (parent == "mdia") return type == "minf";
    if (parent == "minf") return type == "stbl";
    if (parent == "udta") return type == "meta";
    return false;
}

std::pair<std::vector<Atom>, Bytes> parse_atom_list(View b, std::string_view parent);

// One atom at the start of `b`; none when fewer than 8 bytes remain.
std::optional<std::pair<Atom, std::uint64_t>> parse_atom(View b, std::string_view parent) {
    if (b.size() < 8) return std::nullopt;
    const Header h = parse_atom_header(b, b.size());
    // A size below the header would make the subtraction for the body wrap around. Refusing it
    // also means each parsed atom advances the list by at least 8 bytes, so parse_atom_list ends.
    if (h.size > b.size() || h.size < h.header)
        throw InjectError::malformed("atome de " + std::to_string(h.size) + " octets dans " +
                                     std::to_string(b.size()) + " disponibles");
    Atom atom;
    atom.type.assign(reinterpret_cast<const char*>(b.data()) + 4, 4);
    const View body = b.subspan(h.header, static_cast<std::size_t>(h.size) - h.header);
    if (!is_container(atom.type, parent)) {
        atom.payload.assign(body.begin(), body.end());
        return std::pair{std::move(atom), h.size};
    }
    atom.container = true;
    std::size_t skip = 0;
    if (atom.type == "meta") {
        if (body.size() < 4) throw InjectError::malformed("« meta » tronqué");
        // An ISO meta has four bytes of version and flags before its first child, a QuickTime one
        // has none. If "hdlr" stands at offset 4, the first child's size field opened the body, so
        // nothing is skipped. Skipping wrongly would read every child header four bytes off.
        const bool quicktime = body.size() >= 8 && std::memcmp(body.data() + 4, "hdlr", 4) == 0;
        if (!quicktime) skip = 4;
        atom.head.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(skip));
    }
    auto [children, tail] = parse_atom_list(body.subspan(skip), atom.type);
    atom.children = std::move(children);
    atom.tail = std::move(tail);
    return std::pair{std::move(atom), h.size};
}

std::pair<std::vector<Atom>, Bytes> parse_atom_list(View b, std::string_view parent) {
    std::vector<Atom> atoms;
    std::size_t at = 0;
    // parse_atom answers none once fewer than 8 bytes are left, and those bytes become the tail. A
    // list of 8 + 20 + 3 bytes gives two atoms and a tail of 3.
    while (auto parsed = parse_atom(b.subspan(at), parent)) {
        atoms.push_back(std::move(parsed->first));
        at += static_cast<std::size_t>(parsed->second);
    }
    return {std::move(atoms), Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.end())};
}

// Size of everything after the atom's own header. The limit is 2^32 - 1 - 8: with that much
// content an 8-byte header still gives a total that fits in 32 bits, and one byte more needs the
// 16-byte header. atom_size and write_atom must agree on this limit, or the sizes written would
// not match the bytes.
std::uint64_t content_size(const Atom& a) {
    if (!a.container) return a.payload.size();
    std::uint64_t n = a.head.size() + a.tail.size();
    for (const auto& c : a.children) {
        const std::uint64_t inner = content_size(c);
        n += inner + (inner > 4'294'967'287ull ? 16 : 8);
    }
    return n;
}

std::uint64_t atom_size(const Atom& a) {
    const std::uint64_t inner = content_size(a);
    return inner + (inner > 4'294'967'287ull ? 16 : 8);
}

void write_atom(Bytes& out, const Atom& a) {
    const std::uint64_t size = atom_size(a);
    // The header form follows from the size alone, not from how the atom was stored. An atom read
    // with a 64-bit or zero size is written back with a plain 32-bit one when it fits, so moov can
    // change size even where no tag did.
    if (size < (1ull << 32)) {
        put_be(out, size, 4);
        out.insert(out.end(), a.type.begin(), a.type.end());
    } else {
        put_be(out, 1, 4);
        out.insert(out.end(), a.type.begin(), a.type.end());
        put_be(out, size, 8);
    }
    if (!a.container) {
        out.insert(out.end(), a.payload.begin(), a.payload.end());
        return;
    }
    out.insert(out.end(), a.head.begin(), a.head.end());
    for (const auto& c : a.children) write_atom(out, c);
    out.insert(out.end(), a.tail.begin(), a.tail.end());
}

Atom leaf(std::string type, Bytes payload = {}) { return Atom{std::move(type), false, std::move(payload), {}, {}, {}}; }
Atom container(std::string type) { return Atom{std::move(type), true, {}, {}, {}, {}}; }

// Finds the first child of that type. The pointer goes into the parent's vector, so adding or
// removing children there makes it invalid.
Atom* child(Atom& parent, std::string_view type) {
    for (auto& c : parent.children)
        if (c.type == type) return &c;
    return nullptr;
}

// Finds moov/udta/meta and creates what is missing on the way, an empty ilst included, so callers
// can rely on child(meta, "ilst"). Each new atom is looked up again with back() because the push
// may have moved the vector.
Atom& meta_of(Atom& moov) {
    Atom* udta = child(moov, "udta");
    if (!udta) {
        moov.children.push_back(container("udta"));
        udta = &moov.children.back();
    }
    Atom* meta = child(*udta, "meta");
    if (!meta) {
        Atom m = container("meta");
        m.head = {0, 0, 0, 0};
        // Payload of the handler atom: 8 zero bytes for version, flags and a reserved field, then
        // "mdir" and "appl", then zeros up to 25, the last of them ending an empty name.
        Bytes hdlr(8, 0);
        for (char c : std::string_view("mdirappl")) hdlr.push_back(static_cast<std::uint8_t>(c));
        hdlr.resize(25, 0);
        m.children.push_back(leaf("hdlr", std::move(hdlr)));
        udta->children.push_back(std::move(m));
        meta = &udta->children.back();
    }
    if (!child(*meta, "ilst")) {
        // The new list goes right behind the handler atom, or to the front when meta has none.
        auto at = std::find_if(meta->children.begin(), meta->children.end(), [](const Atom& a) { return a.type == "hdlr"; });
        meta->children.insert(at == meta->children.end() ? meta->children.begin() : at + 1, leaf("ilst"));
    }
    return *meta;
}

// The (type code, value) pairs of an item's `data` children.
std::vector<std::pair<std::uint32_t, Bytes>> read_data_atoms(const Atom& item) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    std::vector<Atom> parts;
    try {
        parts = parse_atom_list(item.payload, item.type).first;
    } catch (const InjectError&) {
        return out;  // an item that cannot be read holds no data
    }
    // A data payload starts with a 4-byte type code and 4 bytes of locale, so the value begins at
    // 8. The mask keeps the low three bytes of the code; shorter payloads and other children such
    // as "mean" are passed over.
    for (const auto& p : parts)
        if (p.type == "data" && p.payload.size() >= 8)
            out.emplace_back(be32(p.payload.data()) & 0xFFFFFF, Bytes(p.payload.begin() + 8, p.payload.end()));
    return out;
}

// Each value becomes one data child: type code, zero locale, value. A 3-byte text gives a data
// atom of 8 + 8 + 3 = 19 bytes and an item of 27.
Atom build_item(const std::string& type, const std::vector<std::pair<std::uint32_t, Bytes>>& values) {
    Atom item = leaf(type);
    for (const auto& [code, value] : values) {
        Bytes payload;
        put_be(payload, code, 4);
        put_be(payload, 0, 4);
        payload.insert(payload.end(), value.begin(), value.end());
        write_atom(item.payload, leaf("data", std::move(payload)));
    }
    return item;
}

// The new item takes the place of the first of its type; the others of that
// type go.
void replace_item(std::vector<Atom>& items, const std::string& type, std::optional<Atom> replacement) {
    const auto first = std::find_if(items.begin(), items.end(), [&](const Atom& a) { return a.type == type; });
    const bool found = first != items.end();
    // Taken before the erase, and still right after it: no item ahead of the first match has this
    // type, so none of those is removed.
    const auto index = static_cast<std::ptrdiff_t>(first - items.begin());
    std::erase_if(items, [&](const Atom& a) { return a.type == type; });
    if (!replacement) return;
    if (found) items.insert(items.begin() + index, std::move(*replacement));
    else items.push_back(std::move(*replacement));
}

void remove_items(std::vector<Atom>& items, std::string_view type) {
    std::erase_if(items, [&](const Atom& a) { return a.type == type; });
}

// The literals are split where a hex digit follows \xA9, because the escape would otherwise
// swallow it: "\xA9" "ART" must not be read as \xA9A.
const std::string kName = "\xA9nam", kArtist = "\xA9" "ART", kAlbum = "\xA9" "alb", kDay = "\xA9" "day",
                  kGenre = "\xA9gen", kComment = "\xA9" "cmt", kWriter = "\xA9wrt", kCom = "\xA9" "com";

// Number and total share one binary value, so an edit of either has to carry the other over from
// the stored item. With 3 of 12 stored and the number set to 5, trkn becomes 00 00 00 05 00 0C 00
// 00. A stored zero counts as absent, and when both end up absent the item goes. value_size must
// be at least 6, as bytes 2 to 5 are written.
void apply_number_pair(std::vector<Atom>& items, const std::string& type, const entity::FieldEdit<std::uint16_t>& number,
                       const entity::FieldEdit<std::uint16_t>& total, std::size_t value_size) {
    if (number.kind == EditKind::Keep && total.kind == EditKind::Keep) return;
    std::optional<std::uint16_t> n, t;
    for (const auto& item : items) {
        if (item.type != type) continue;
        auto data = read_data_atoms(item);
        if (!data.empty()) {
            const Bytes& v = data.front().second;
            if (v.size() >= 4 && ((v[2] << 8) | v[3]) != 0) n = static_cast<std::uint16_t>((v[2] << 8) | v[3]);
            if (v.size() >= 6 && ((v[4] << 8) | v[5]) != 0) t = static_cast<std::uint16_t>((v[4] << 8) | v[5]);
        }
        // Only the first item of the type is consulted; replace_item later drops the duplicates.
        break;
    }
    auto apply = [](std::optional<std::uint16_t>& v, const entity::FieldEdit<std::uint16_t>& e) {
        if (e.kind == EditKind::Clear) v.reset();
        if (e.kind == EditKind::Set) v = e.value;
    };
    apply(n, number);
    apply(t, total);
    if (!n && !t) {
        remove_items(items, type);
        return;
    }
    Bytes value(value_size, 0);
    value[2] = static_cast<std::uint8_t>(n.value_or(0) >> 8);
    value[3] = static_cast<std::uint8_t>(n.value_or(0));
    value[4] = static_cast<std::uint8_t>(t.value_or(0) >> 8);
    value[5] = static_cast<std::uint8_t>(t.value_or(0));
    replace_item(items, type, build_item(type, {{0, value}}));
}

// Type codes of the data atom for each image format. An unlisted format gets 0, which names no
// type.
std::uint32_t image_type_code(std::string_view type) {
    const std::string mime = helper::string::ascii_lower(type);
    if (mime == "image/jpeg" || mime == "image/jpg") return 13;
    if (mime == "image/png") return 14;
    if (mime == "image/bmp") return 27;
    if (mime == "image/gif") return 12;
    return 0;
}

void apply_pictures(std::vector<Atom>& items, const PreparedPictures& edit) {
    if (std::holds_alternative<KeepPictureList>(edit)) return;
    std::vector<std::pair<std::uint32_t, Bytes>> stored;
    for (const auto& item : items)
        if (item.type == "covr") {
            stored = read_data_atoms(item);
            break;
        }
    std::vector<ExistingPicture> existing;
    // MP4 covers carry no picture type, so the first is taken as the front cover (3) and the
    // others as 0. `existing` and `stored` keep the same order, which lets the loop below turn a
    // position in one into an index in the other.
    for (std::size_t i = 0; i < stored.size(); ++i)
        existing.push_back({entity::picture_id(stored[i].second), "", static_cast<std::uint8_t>(i == 0 ? 3 : 0)});
    auto list = *resolve_picture_slots(edit, existing);
    auto front = std::find_if(list.begin(), list.end(), [](const PreparedPicture& p) { return p.picture_type == 3; });
    // Position is the only way to mark the front cover here, so it moves to the start while the
    // others keep their order: back, front, artist becomes front, back, artist.
    if (front != list.end()) std::rotate(list.begin(), front, front + 1);
    std::vector<std::pair<std::uint32_t, Bytes>> values;
    for (const auto& pic : list) {
        if (const auto* keep = std::get_if<ExistingPictureRef>(&pic.source)) {
            auto found = std::find_if(existing.begin(), existing.end(), [&](const ExistingPicture& e) { return e.id == keep->id; });
            if (found == existing.end()) throw InjectError::impossible(std::string(kPictureNotFound) + keep->id);
            // A kept picture goes back with its stored type code and bytes, untouched by
            // image_type_code.
            values.push_back(stored[static_cast<std::size_t>(found - existing.begin())]);
        } else {
            const auto& fresh = std::get<PreparedImageData>(pic.source);
            values.emplace_back(image_type_code(fresh.mime_type), fresh.data);
        }
    }
    if (values.empty()) remove_items(items, "covr");
    else replace_item(items, "covr", build_item("covr", values));
}

void apply_edit(std::vector<Atom>& items, const PreparedTagEdit& edit) {
    const auto& e = edit.fields;
    const std::pair<const std::string*, const entity::FieldEdit<std::string>*> texts[] = {
        {&kName, &e.title}, {&kArtist, &e.artist}, {&kAlbum, &e.album}, {nullptr, &e.album_artist},
        {&kDay, &e.year},   {&kGenre, &e.genre},   {&kComment, &e.comment}, {&kWriter, &e.composer}};
    static const std::string kAlbumArtist = "aART";
    for (auto [type, field] : texts) {
        if (!type) type = &kAlbumArtist;
        if (field->kind == EditKind::Keep) continue;
        // The older form of a field goes whenever the field is set or cleared, or a reader could
        // still find the old value there. A kept field has already left the loop, so its old form
        // stays.
        if (field == &e.genre) remove_items(items, "gnre");
        if (field == &e.composer) remove_items(items, kCom);
        if (field->kind == EditKind::Clear) {
            remove_items(items, *type);
            continue;
        }
        replace_item(items, *type, build_item(*type, {{1, Bytes(field->value.begin(), field->value.end())}}));
    }
    apply_number_pair(items, "trkn", e.track_number, e.total_tracks, 8);
    apply_number_pair(items, "disk", e.disc_number, e.total_discs, 6);
    apply_pictures(items, edit.pictures);
}

// The item types of each stored group, the old forms an edit removes
// included (gnre beside ©gen, ©com beside ©wrt).
std::vector<std::string> group_types(std::string_view group) {
    if (group == "title") return {kName};
    if (group == "artist") return {kArtist};
    if (group == "album") return {kAlbum};
    if (group == "album_artist") return {"aART"};
    if (group == "year") return {kDay};
    if (group == "genre") return {kGenre, "gnre"};
    if (group == "comment") return {kComment};
    if (group == "composer") return {kWriter, kCom};
    if (group == "track") return {"trkn"};
    if (group == "disc") return {"disk"};
    // An unknown group matches no item, so capture_items returns an empty list for it.
    return {};
}

bool of_types(const Atom& a, const std::vector<std::string>& types) {
    return std::find(types.begin(), types.end(), a.type) != types.end();
}

// Hands over each matching item as a complete atom, header included, in file order. That is the
// form restore_items parses back.
void capture_items(const std::vector<Atom>& items, const StoredFieldsCapture& capture) {
    capture_stored_fields(capture, StoredForm::Mp4, [&](const std::string& group) {
        const auto types = group_types(group);
        std::vector<std::vector<std::uint8_t>> raw;
        for (const auto& item : items) {
            if (!of_types(item, types)) continue;
            raw.emplace_back();
            write_atom(raw.back(), item);
        }
        return raw;
    });
}

void restore_items(std::vector<Atom>& items, const StoredFields& stored) {
    require_stored_form(stored, StoredForm::Mp4, "ces atomes MP4");
    for (const auto& [group, raws] : stored.groups) {
        const auto types = group_types(group);
        // The current items go even when the group has no stored atoms: a field that was absent at
        // capture time becomes absent again.
        std::erase_if(items, [&](const Atom& a) { return of_types(a, types); });
        for (const auto& raw : raws) {
            auto parsed = parse_atom(raw, "ilst");
            // Each stored entry must be exactly one atom, with no bytes left over. The parent
            // "ilst" keeps it a leaf, so its payload returns byte for byte.
            if (!parsed || parsed->second != raw.size()) throw InjectError::impossible("atome MP4 à rétablir tronqué");
            items.push_back(std::move(parsed->first));
        }
    }
}

// `total` includes the 8-byte header and must be at least 8, or the subtraction wraps. The atom
// goes inside meta, so moov itself grows by that amount.
void add_free_atom(Atom& moov, std::uint64_t total) {
    meta_of(moov).children.push_back(leaf("free", Bytes(static_cast<std::size_t>(total - 8), 0)));
}

// Moves the chunk offsets that point at or behind `threshold`, a position in the old file. With a
// threshold of 5000 and a shift of 200, offset 4000 stays and 5000 becomes 5200. A moov placed
// after its audio therefore leaves the offsets to that audio alone.
void shift_chunk_offsets(Atom& a, std::uint64_t threshold, std::int64_t shift) {
    if (a.container) {
        for (auto& c : a.children) shift_chunk_offsets(c, threshold, shift);
        return;
    }
    if (a.type != "stco" && a.type != "co64") return;
    const std::size_t entry = a.type == "stco" ? 4 : 8;
    const std::uint64_t count = a.payload.size() < 8 ? 0 : be32(a.payload.data() + 4);
    // The table must hold all the entries it claims before any is touched; the loop writes
    // straight into the payload. A 32-bit count times 8 cannot overflow 64 bits.
    if (a.payload.size() < 8 + count * entry) throw InjectError::malformed("table de positions tronquée");
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* p = a.payload.data() + 8 + i * entry;
        const std::uint64_t old = entry == 4 ? be32(p) : be64(p);
        if (old < threshold) continue;
        // The shift is added modulo 2^64, so a negative one subtracts. The next line catches a
        // wrap in either direction by comparing with the old value.
        const std::uint64_t moved = old + static_cast<std::uint64_t>(shift);
        if ((shift > 0 && moved < old) || (shift < 0 && moved > old)) throw InjectError::malformed("position négative");
        // A 32-bit table is not widened to co64; an offset that no longer fits ends the edit
        // before anything is written.
        if (entry == 4 && moved > 0xFFFFFFFFull)
            throw InjectError::impossible("audio au-delà de 4 Go : positions 32 bits saturées");
        Bytes packed;
        put_be(packed, moved, static_cast<int>(entry));
        std::copy(packed.begin(), packed.end(), p);
    }
}

// The sample tables' entry counts against the bytes their atoms hold. A
// reader that trusts a count past its atom reads on into the atoms behind
// it; a file FFmpeg still opens only because that read ran into the end of
// the file would no longer open once a rewrite put the tags there.
void check_sample_tables(const Atom& a) {
    if (a.container) {
        for (const auto& c : a.children) check_sample_tables(c);
        return;
    }
    struct Table {
        std::string_view type;
        std::size_t count_at;  // in the payload, after version and flags
        std::size_t entry;
    };
    // The count follows version and flags at 4, except in stsz, where the common sample size comes
    // first and pushes it to 8.
    static constexpr Table kTables[] = {{"stts", 4, 8}, {"ctts", 4, 8}, {"stsc", 4, 12}, {"stss", 4, 4},
                                        {"stsz", 8, 4}, {"stco", 4, 4}, {"co64", 4, 8}};
    for (const auto& t : kTables) {
        if (a.type != t.type) continue;
        if (a.payload.size() < t.count_at + 4)
            throw InjectError::malformed("table « " + a.type + " » tronquée ; fichier laissé intact");
        // stsz with one size for every sample has no table.
        if (t.type == "stsz" && be32(a.payload.data() + 4) != 0) return;
        const std::uint64_t count = be32(a.payload.data() + t.count_at);
        // Whole entries that fit behind the count. An stts payload of 24 bytes has (24 - 4 - 4) /
        // 8 = 2, so a count of 3 is refused. The length test above keeps the subtraction from
        // wrapping.
        const std::uint64_t room = (a.payload.size() - t.count_at - 4) / t.entry;
        if (count > room)
            throw InjectError::malformed("la table « " + a.type + " » annonce " + std::to_string(count) +
                                         " entrées, son atome n'en contient que " + std::to_string(room) +
                                         " ; fichier laissé intact");
        return;
    }
}

struct TopLevelAtom {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string type;
};

}  // namespace

// Lists the top-level atoms, loads moov alone, edits the item list in memory, then either
// overwrites moov where it stands or rewrites the file. All structural checks come before the
// first write, so a file refused by them stays as it was.
void write_mp4_tags(const std::string& path, const PreparedTagEdit& edit) {
    using platform::files::FileError;
    try {
        platform::files::ReadOnlyFile source(path);
        const std::uint64_t length = source.size();
        std::vector<TopLevelAtom> top;
        for (std::uint64_t at = 0; length - at >= 8;) {
            // 16 bytes are enough for the 64-bit size form; near the end of the file fewer may
            // come back, and 8 will do for the short form.
            const Bytes head = source.read_at(at, 16);
            if (head.size() < 8) throw InjectError::malformed("en-tête d'atome tronqué");
            const Header h = parse_atom_header(head, length - at);
            if (h.size < 8 || h.size > length - at)
                throw InjectError::malformed("atome de " + std::to_string(h.size) + " octets à la position " +
                                             std::to_string(at));
            top.push_back({at, h.size, std::string(reinterpret_cast<const char*>(head.data()) + 4, 4)});
            at += h.size;
        }
        std::vector<std::size_t> moovs;
        for (std::size_t i = 0; i < top.size(); ++i) {
            if (top[i].type == "moof") throw InjectError::unsupported("MP4 fragmenté");
            if (top[i].type == "moov") moovs.push_back(i);
        }
        if (moovs.size() != 1) throw InjectError::malformed("un seul atome « moov » attendu");
        const std::size_t moov_index = moovs.front();
        const TopLevelAtom& old_moov = top[moov_index];
        if (old_moov.size > kLargestMoov)
            throw InjectError::malformed("« moov » de " + std::to_string(old_moov.size) + " octets");
        const auto free_run = following_free_boxes(std::span<const TopLevelAtom>(top), moov_index,
                                                   [](const TopLevelAtom& a) { return a.type; });
        // The room is moov plus the free atoms that follow it, all of which the new moov may
        // occupy.
        std::uint64_t room = old_moov.size;
        for (std::size_t i : free_run) room += top[i].size;

        const Bytes moov_bytes = source.read_at(old_moov.offset, static_cast<std::size_t>(old_moov.size));
        if (moov_bytes.size() < old_moov.size) throw InjectError::malformed("en-tête d'atome tronqué");
        Atom moov = parse_atom(moov_bytes, "")->first;
        if (child(moov, "mvex")) throw InjectError::unsupported("MP4 fragmenté");
        check_sample_tables(moov);
        Atom& meta = meta_of(moov);
        // Old padding inside meta is dropped so that its bytes count as available again; otherwise
        // it would add up with each edit. This must come before `ilst` is taken, as erasing moves
        // the children.
        std::erase_if(meta.children, [](const Atom& a) { return is_free_space_box(a.type); });
        Atom& ilst = *child(meta, "ilst");
        std::vector<Atom> items = parse_atom_list(ilst.payload, "ilst").first;
        // A capture ends here; the changes made to moov so far exist only in memory.
        if (edit.capture) return capture_items(items, *edit.capture);
        apply_edit(items, edit);
        // Runs after the edit, so a restored group wins over a value the edit set for it.
        if (edit.restore) restore_items(items, *edit.restore);
        // `items` owns copies, so the payload can be rebuilt from them. `ilst` must not be used
        // past this loop: add_free_atom pushes into the same vector and may move it.
        ilst.payload.clear();
        for (const auto& item : items) write_atom(ilst.payload, item);

        const std::uint64_t needed = atom_size(moov);
        // The new moov must fill the room exactly, and a gap can only be filled by a free atom of
        // at least 8 bytes. With a room of 5000, a need of 4990 leaves 10 and fits, while 4995
        // leaves 5 and forces a rewrite. Nothing behind the room moves in place, so the chunk
        // offsets stay valid.
        if (needed <= room && (room - needed == 0 || room - needed >= 8)) {
            if (room > needed) add_free_atom(moov, room - needed);
            Bytes out;
            write_atom(out, moov);
            write_bytes_at(path, {{old_moov.offset, out}}, source.identity());
            LOG_INFO(kTarget, "🏷  Tags MP4 réécrits sur place : {}", path);
            return;
        }
        // The padding is part of the grown size, so it has to be added before the shift is
        // computed. A later edit can take it up and stay in place.
        add_free_atom(moov, kNewFree);
        const std::uint64_t grown = atom_size(moov);
        shift_chunk_offsets(moov, old_moov.offset + room,
                            static_cast<std::int64_t>(grown) - static_cast<std::int64_t>(room));
        Bytes out;
        write_atom(out, moov);
        platform::files::write_atomically(
            path,
            [&](int fd) {
                // The other atoms are copied in their old order straight from the source. The free
                // atoms counted in the room are left out; copying them would push the audio
                // further than the offsets were shifted.
                for (std::size_t i = 0; i < top.size(); ++i) {
                    if (i == moov_index) platform::files::write_all(fd, out);
                    else if (std::find(free_run.begin(), free_run.end(), i) == free_run.end())
                        platform::files::copy_range(source.fd(), top[i].offset, top[i].size, fd);
                }
            },
            &source.identity());
        LOG_INFO(kTarget, "🏷  Tags MP4 réécrits : {} (moov {} → {} octets)", path, room, grown);
    } catch (const FileError& e) {
        throw InjectError::io(e.what());
    }
}

}  // namespace tavrelo::core::audio_metadata::injector
