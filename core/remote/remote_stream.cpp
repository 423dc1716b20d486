/*
 * Encodes and decodes the messages of the link to the remote program, and frames each one as a
 * type byte, a LEB128 payload length and the payload. A Writer appends fields to a string and
 * never fails. A Reader consumes one payload, and its first fault stops every later read. Each
 * message has a pair of Fields overloads, one per direction, which must list the same fields in
 * the same order. Append and Decode wrap those overloads in the frame, and DecodeAs picks the
 * reader overload from the type byte.
 */
#include "core/remote/remote_stream.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace sylke::wire {

namespace {

class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}
    void Byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
    // Seven bits per byte, lowest first, with the high bit meaning more follows: 300 (0x12C)
    // becomes 0xAC then 0x02.
    void Uint(std::uint64_t v) {
        while (v >= 0x80) {
            Byte(static_cast<std::uint8_t>(v | 0x80));
            v >>= 7;
        }
        Byte(static_cast<std::uint8_t>(v));
    }
    // Zigzag keeps small negatives short: 0→0, -1→1, 1→2, -2→3.
    void Int(std::int64_t v) {
        Uint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
    }
    void Bool(bool b) { Byte(b ? 1 : 0); }
    // Always 16 bytes, low word first, each word little-endian.
    void Digest(const FolderDigest& d) {
        Word(d.low);
        Word(d.high);
    }
    void Word(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) Byte(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // The cut happens before the length is written, so the length always equals the bytes that
    // follow; the limit counts bytes, not characters.
    void Text(std::string_view text, std::size_t limit) {
        text = text.substr(0, limit);
        Uint(text.size());
        out_.append(text);
    }

  private:
    std::string& out_;
};

// Reads one payload; the first fault wins and stops every later read.
class Reader {
  public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool Ok() const { return what_.empty(); }
    const std::string& What() const { return what_; }
    bool AtEnd() const { return in_.empty(); }
    // Emptying the input makes every later read hit the end, while the first message is kept.
    void Fail(std::string what) {
        if (Ok()) what_ = std::move(what);
        in_ = {};
    }

    // After a fault this returns 0; callers read on, but Ok() is false and the caller drops the
    // values.
    std::uint8_t Byte(const char* field) {
        if (in_.empty()) {
            Fail(std::string("message trop court (") + field + ")");
            return 0;
        }
        const auto b = static_cast<std::uint8_t>(in_.front());
        in_.remove_prefix(1);
        return b;
    }
    // Rejects any value needing more than 64 bits, and a non-minimal form such as 0x80 0x00 for
    // zero.
    std::uint64_t Uint(const char* field) {
        std::uint64_t v = 0;
        for (int shift = 0; Ok(); shift += 7) {
            const std::uint8_t b = Byte(field);
            // At shift 63 only one bit of the 64 is left, so the tenth byte may be only 0 or 1.
            if (shift == 63 && b > 1) break;
            v |= std::uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0) {
                if (b == 0 && shift > 0) break;  // not minimal: one value, one encoding
                return v;
            }
            if (shift == 63) break;
        }
        Fail(std::string("nombre mal codé (") + field + ")");
        return 0;
    }
    // Undoes the zigzag: u=3 gives (1) ^ (all ones) = -2; u=2 gives 1.
    std::int64_t Int(const char* field) {
        const std::uint64_t u = Uint(field);
        return static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
    }
    // On overflow the truncated value is still returned, but the fault marks the whole message as
    // failed.
    std::uint32_t Uint32(const char* field) {
        const std::uint64_t v = Uint(field);
        if (v > std::numeric_limits<std::uint32_t>::max())
            Fail(std::string("hors limites (") + field + ")");
        return static_cast<std::uint32_t>(v);
    }
    std::int32_t Int32(const char* field) {
        const std::int64_t v = Int(field);
        if (v < std::numeric_limits<std::int32_t>::min() ||
            v > std::numeric_limits<std::int32_t>::max())
            Fail(std::string("hors limites (") + field + ")");
        return static_cast<std::int32_t>(v);
    }
    // Sizes and counts never go below zero.
    std::int64_t Count(const char* field) {
        const std::uint64_t v = Uint(field);
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            Fail(std::string("hors limites (") + field + ")");
        return static_cast<std::int64_t>(v);
    }
    bool Bool(const char* field) {
        const std::uint8_t b = Byte(field);
        if (b > 1) Fail(std::string("booléen invalide (") + field + ")");
        return b == 1;
    }
    // Fixed 8 bytes, little-endian, matching Writer::Word.
    std::uint64_t Word(const char* field) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{Byte(field)} << (8 * i);
        return v;
    }
    FolderDigest Digest(const char* field) {
        FolderDigest d;
        d.low = Word(field);
        d.high = Word(field);
        return d;
    }
    // The limit is checked before the remaining bytes, so an over-long text gets its own message
    // rather than "too short".
    std::string Text(const char* field, std::size_t limit) {
        const std::uint64_t size = Uint(field);
        if (!Ok()) return {};
        if (size > limit) {
            Fail(std::string("texte trop long (") + field + ")");
            return {};
        }
        if (size > in_.size()) {
            Fail(std::string("message trop court (") + field + ")");
            return {};
        }
        std::string text(in_.substr(0, size));
        in_.remove_prefix(size);
        return text;
    }
    // Only the four named kinds pass; the File returned after a fault is only a placeholder.
    EntryKind Kind(const char* field) {
        const std::uint8_t b = Byte(field);
        switch (static_cast<EntryKind>(b)) {
            case EntryKind::Folder:
            case EntryKind::File:
            case EntryKind::Link:
            case EntryKind::Other:
                return static_cast<EntryKind>(b);
        }
        Fail(std::string("sorte d'entrée inconnue (") + field + ")");
        return EntryKind::File;
    }

  private:
    std::string_view in_;
    std::string what_;
};

// Each message's fields, in their order on the wire: a writer and a reader side by side.
void Fields(Writer& w, const Hello& m) {
    w.Uint(m.version);
    w.Text(m.program, kMaxText);
}
// Hello is read before anything else, so its two fields must keep this order for any peer version.
void Fields(Reader& r, Hello& m) {
    m.version = r.Uint32("version");
    m.program = r.Text("version du programme", kMaxText);
}
void Fields(Writer& w, const RootFailed& m) { w.Int(m.error); }
void Fields(Reader& r, RootFailed& m) { m.error = r.Int32("erreur"); }
void Fields(Writer& w, const RootListed& m) {
    // Counts go out unsigned; Count on the reading side rejects anything above the int64 maximum.
    w.Uint(static_cast<std::uint64_t>(m.fileBytes));
    w.Uint(static_cast<std::uint64_t>(m.files));
    w.Digest(m.filesDigest);
}
void Fields(Reader& r, RootListed& m) {
    m.fileBytes = r.Count("octets");
    m.files = r.Count("fichiers");
    m.filesDigest = r.Digest("empreinte");
}
void Fields(Writer& w, const TopFolder& m) { w.Text(m.name, kMaxName); }
void Fields(Reader& r, TopFolder& m) { m.name = r.Text("nom", kMaxName); }
void Fields(Writer& w, const UnfollowedLink& m) {
    w.Text(m.name, kMaxName);
    w.Uint(m.owner);
}
void Fields(Reader& r, UnfollowedLink& m) {
    m.name = r.Text("nom", kMaxName);
    m.owner = r.Uint32("propriétaire");
}
void Fields(Writer& w, const Row& m) {
    w.Uint(static_cast<std::uint64_t>(m.bytes));
    w.Uint(static_cast<std::uint64_t>(m.files));
    w.Digest(m.digest);
}
void Fields(Reader& r, Row& m) {
    m.bytes = r.Count("octets");
    m.files = r.Count("fichiers");
    m.digest = r.Digest("empreinte");
}
void Fields(Writer& w, const ShortTotal& m) {
    w.Text(m.path, kMaxPath);
    w.Text(m.reason, kMaxText);
    w.Bool(m.nothingRead);
}
void Fields(Reader& r, ShortTotal& m) {
    m.path = r.Text("chemin", kMaxPath);
    m.reason = r.Text("raison", kMaxText);
    m.nothingRead = r.Bool("rien lu");
}
void Fields(Writer& w, const EntriesBegin& m) {
    w.Int(m.error);
    w.Uint(m.mode);
    w.Uint(m.uid);
    w.Uint(m.gid);
}
void Fields(Reader& r, EntriesBegin& m) {
    m.error = r.Int32("erreur");
    m.mode = r.Uint32("droits");
    m.uid = r.Uint32("propriétaire");
    m.gid = r.Uint32("groupe");
}
void Fields(Writer& w, const Entry& m) {
    w.Text(m.name, kMaxName);
    // The kind travels as its enum value in one byte; Kind accepts only the four known values.
    w.Byte(static_cast<std::uint8_t>(m.kind));
    w.Int(m.error);
    w.Uint(static_cast<std::uint64_t>(m.size));
    w.Int(m.mtimeNs);
    w.Uint(m.mode);
    w.Uint(m.uid);
    w.Uint(m.gid);
    w.Text(m.target, kMaxName);
    w.Bool(m.known);
    w.Digest(m.digest);
}
void Fields(Reader& r, Entry& m) {
    m.name = r.Text("nom", kMaxName);
    m.kind = r.Kind("sorte");
    m.error = r.Int32("erreur");
    m.size = r.Count("taille");
    m.mtimeNs = r.Int("date");
    m.mode = r.Uint32("droits");
    m.uid = r.Uint32("propriétaire");
    m.gid = r.Uint32("groupe");
    m.target = r.Text("cible", kMaxName);
    m.known = r.Bool("connu");
    m.digest = r.Digest("empreinte");
}
void Fields(Writer& w, const FileHash& m) {
    w.Text(m.path, kMaxPath);
    // This size is a plain Uint, read back with no int64 bound.
    w.Uint(m.size);
    w.Digest(m.hash);
}
void Fields(Reader& r, FileHash& m) {
    m.path = r.Text("chemin", kMaxPath);
    m.size = r.Uint("taille");
    m.hash = r.Digest("empreinte");
}
void Fields(Writer& w, const FileProblem& m) {
    w.Text(m.path, kMaxPath);
    w.Byte(m.fault);
    w.Int(m.error);
}
void Fields(Reader& r, FileProblem& m) {
    m.path = r.Text("chemin", kMaxPath);
    m.fault = r.Byte("défaut");
    m.error = r.Int32("erreur");
}
void Fields(Writer& w, const Failure& m) { w.Text(m.reason, kMaxText); }
void Fields(Reader& r, Failure& m) { m.reason = r.Text("raison", kMaxText); }
void Fields(Writer& w, const Request& m) {
    w.Word(m.key.k0);
    w.Word(m.key.k1);
    // The rule packs into one byte, bit 1 for dates and bit 2 for rights: both set gives 3.
    w.Byte(static_cast<std::uint8_t>((m.rule.dates ? 1 : 0) | (m.rule.rights ? 2 : 0)));
    w.Int(m.rule.dateToleranceNs);
    w.Text(m.root, kMaxPath);
}
void Fields(Reader& r, Request& m) {
    m.key.k0 = r.Word("clé");
    m.key.k1 = r.Word("clé");
    const std::uint8_t flags = r.Byte("règle");
    // Any other bit is a fault; the bits are still decoded, but the failed read discards them.
    if (flags > 3) r.Fail("règle inconnue");
    m.rule.dates = (flags & 1) != 0;
    m.rule.rights = (flags & 2) != 0;
    m.rule.dateToleranceNs = r.Int("tolérance");
    m.root = r.Text("racine", kMaxPath);
}
void Fields(Writer& w, const EntriesQuery& m) {
    w.Text(m.path, kMaxPath);
    w.Bool(m.filesOnly);
}
void Fields(Reader& r, EntriesQuery& m) {
    m.path = r.Text("chemin", kMaxPath);
    m.filesOnly = r.Bool("fichiers seuls");
}
void Fields(Writer& w, const HashFolder& m) { w.Text(m.name, kMaxName); }
void Fields(Reader& r, HashFolder& m) { m.name = r.Text("nom", kMaxName); }
void Fields(Writer& w, const HashQuery& m) {
    w.Uint(m.slices);
    w.Uint(m.slice);
    w.Bool(m.rootFiles);
}
void Fields(Reader& r, HashQuery& m) {
    m.slices = r.Uint32("tranches");
    m.slice = r.Uint32("tranche");
    m.rootFiles = r.Bool("fichiers de la racine");
}
// The messages without fields.
void Fields(Writer&, const WalkEnd&) {}
void Fields(Reader&, WalkEnd&) {}
void Fields(Writer&, const EntriesEnd&) {}
void Fields(Reader&, EntriesEnd&) {}
void Fields(Writer&, const HashEnd&) {}
void Fields(Reader&, HashEnd&) {}

// A message's type byte is its place in Message, from 1: Hello is 1 for good.
template <std::size_t I = 0>
bool DecodeAs(std::size_t index, Reader& r, Message& out) {
    // Walks the variant's alternatives at compile time: type byte 8 gives index 7, which builds a
    // WalkEnd and reads its (empty) fields.
    if constexpr (I < std::variant_size_v<Message>) {
        if (index != I) return DecodeAs<I + 1>(index, r, out);
        std::variant_alternative_t<I, Message> m{};
        Fields(r, m);
        out = std::move(m);
        return true;
    } else {
        // An index past the last alternative yields false; Decode has already ruled such types
        // out.
        return false;
    }
}

}  // namespace

// The payload goes into its own string first, because its length must precede it: a WalkEnd frames
// as 0x08 0x00.
void Append(std::string& out, const Message& message) {
    std::string payload;
    Writer p(payload);
    std::visit([&](const auto& m) { Fields(p, m); }, message);
    Writer w(out);
    w.Byte(static_cast<std::uint8_t>(message.index() + 1));
    w.Uint(payload.size());
    out += payload;
}

std::string Encode(const Message& message) {
    std::string out;
    Append(out, message);
    return out;
}

// NeedMore, with used 0, covers empty input, a cut-off length and a partial payload; only Done
// sets used.
Decoded Decode(std::string_view bytes) {
    Decoded d;
    const auto malformed = [&](std::string what) {
        d.status = DecodeStatus::Malformed;
        d.what = std::move(what);
        return d;
    };
    if (bytes.empty()) return d;
    const auto type = static_cast<std::uint8_t>(bytes[0]);
    // An unknown type is refused at once, without waiting for the length or payload.
    if (type == 0 || type > std::variant_size_v<Message>)
        return malformed("type de message inconnu (" + std::to_string(type) + ")");
    // The length: minimal LEB128, never beyond kMaxMessage.
    std::uint64_t length = 0;
    std::size_t at = 1;
    for (int shift = 0;; shift += 7, ++at) {
        if (at == bytes.size()) return d;
        const auto b = static_cast<std::uint8_t>(bytes[at]);
        // Three bytes (shifts 0, 7, 14) hold 21 bits, enough for kMaxMessage (16384 needs 15); a
        // fourth byte is refused.
        if (shift > 14) return malformed("longueur mal codée");  // 3 bytes hold any bound
        length |= std::uint64_t{b & 0x7fu} << shift;
        // Checked after each byte, so an oversized length fails without waiting for more input.
        if (length > kMaxMessage) return malformed("message trop long");
        if ((b & 0x80) == 0) {
            if (b == 0 && shift > 0) return malformed("longueur mal codée");
            ++at;
            break;
        }
    }
    // The whole payload must be present before any field is read.
    if (bytes.size() - at < length) return d;
    Reader r(bytes.substr(at, length));
    DecodeAs(type - 1u, r, d.message);
    // The payload must be consumed exactly; bytes left over make the message malformed.
    if (r.Ok() && !r.AtEnd()) r.Fail("octets en trop dans le message");
    if (!r.Ok()) return malformed(r.What());
    d.status = DecodeStatus::Done;
    // used spans type byte, length and payload, so the caller can drop exactly that many bytes.
    d.used = at + length;
    return d;
}

// Compares only what has arrived: "SYL" gives NeedMore, "SYX" gives Malformed. kMagic holds a NUL,
// so both are compared as sized views.
DecodeStatus CheckMagic(std::string_view bytes) {
    const std::size_t n = std::min(bytes.size(), kMagic.size());
    if (bytes.substr(0, n) != kMagic.substr(0, n)) return DecodeStatus::Malformed;
    return n == kMagic.size() ? DecodeStatus::Done : DecodeStatus::NeedMore;
}

// Counts bytes, so kMaxName bounds the encoded name as sent on the wire.
bool ValidName(std::string_view name) {
    return !name.empty() && name.size() <= kMaxName && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace sylke::wire
