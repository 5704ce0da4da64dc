/*
 * Turns a Value tree into bytes and back: a kVersion byte followed by compact JSON in which every
 * value is a tagged array, as the table below lays out. encodeValue walks the tree, using base64
 * from OpenSSL for data and for text that JSON cannot hold. decodeValue checks every tag and shape
 * on the way back. Objects are written as their class name plus the fields their ArchiveEncoder
 * collected, and are rebuilt through factories kept in a registry under one mutex. encodeBlockList
 * writes a list of data blocks straight into the output instead of copying each block into a Value
 * first.
 */
#include "platform/base/KeyedArchive.h"

#include <jansson.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/base/AtomicFile.h"

namespace platform {
namespace {

// Each value is a JSON array whose first element is its kind:
//   ["n"] null, ["b", bool], ["i", int], ["u", int or decimal text above int64],
//   ["f", real or "nan"/"inf"/"-inf"] float, ["d", ...] double, ["t", ...] date,
//   ["s", text], ["S", base64] text that is not UTF-8, ["x", base64] data,
//   ["a", [values]], ["o", {key: value}], ["O", [key, value, ...]] a dictionary whose keys are not
//   all UTF-8 without NUL (keys as values), ["m", [key, value, ...]] any-keyed map,
//   ["c", class name, ["o", fields]] an object.

struct JsonRef {
    // Holds one jansson reference and releases it when the scope ends; copying is deleted so the
    // reference is released exactly once.
    json_t* p;
    explicit JsonRef(json_t* j) : p(j) {}
    ~JsonRef() { json_decref(p); }
    JsonRef(JsonRef const&) = delete;
    JsonRef& operator=(JsonRef const&) = delete;
};

// A function-local static, so it exists before any registerClass or decodeValue that locks it; it
// guards every access to registry().
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

// Looked up in decodeValue and filled in registerClass, both under registryMutex().
std::map<std::string, KeyedArchive::Factory>& registry() {
    // Never destroyed: the agent's threads decode archives until the process is gone.
    static auto* r = new std::map<std::string, KeyedArchive::Factory>;
    return *r;
}

// Encodes in 3 MiB chunks, a multiple of 3, so only the last chunk can end in '=' padding and the
// joined parts read as one base64 text. Empty input gives an empty string.
std::string toBase64(uint8_t const* bytes, size_t size) {
    std::string out;
    if (size == 0) return out;
    // EVP_EncodeBlock takes an int length; archives stay far below that, chunk anyway.
    size_t constexpr chunk = 3 * (1 << 20);
    for (size_t at = 0; at < size; at += chunk) {
        size_t const n = std::min(chunk, size - at);
        // Room for the text plus the NUL EVP_EncodeBlock writes: for n = 5, 4 * ((5 + 2) / 3) + 1
        // = 9 bytes, of which 8 are text.
        std::string part(4 * ((n + 2) / 3) + 1, '\0');
        int const written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(part.data()), bytes + at, static_cast<int>(n));
        // Cutting back to the returned count drops the trailing NUL.
        part.resize(static_cast<size_t>(written));
        out += part;
    }
    return out;
}

// Accepts only whole groups of four characters with no NUL or whitespace; anything else gives
// nullopt. An empty text decodes to empty data.
std::optional<Data> fromBase64(char const* text, size_t length) {
    Data out;
    if (length == 0) return out;
    if (length % 4 != 0) return std::nullopt;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\0' || std::isspace(static_cast<unsigned char>(text[i]))) return std::nullopt;
    // 4 MiB chunks, a multiple of 4, so each chunk decodes on its own. Padding is counted only in
    // the last chunk.
    size_t constexpr chunk = 4 * (1 << 20);
    for (size_t at = 0; at < length; at += chunk) {
        size_t const n = std::min(chunk, length - at);
        size_t pad = 0;
        if (at + n == length) {
            if (text[length - 1] == '=') ++pad;
            // length is a nonzero multiple of 4 here, so length - 2 is in range.
            if (text[length - 2] == '=') ++pad;
        }
        size_t const start = out.size();
        out.resize(start + 3 * n / 4);
        int const got = EVP_DecodeBlock(out.data() + start, reinterpret_cast<unsigned char const*>(text + at), static_cast<int>(n));
        // EVP_DecodeBlock returns 3 bytes for every 4 characters, counting padding as bytes. For
        // "QQ==" it returns 3, pad is 2, and one byte is kept.
        if (got < 0 || static_cast<size_t>(got) != 3 * n / 4) return std::nullopt;
        out.resize(out.size() - pad);
    }
    return out;
}

// Builds [tag] or [tag, payload]. The array takes over the payload's reference. A null payload
// gives the one-element form used for "n".
json_t* tagged(char const* tag, json_t* payload) {
    json_t* a = json_array();
    json_array_append_new(a, json_string(tag));
    if (payload) json_array_append_new(a, payload);
    return a;
}

// JSON has no NaN or infinity, so those go as the strings that decodeReal maps back.
json_t* encodeReal(char const* tag, double d) {
    if (std::isnan(d)) return tagged(tag, json_string("nan"));
    if (std::isinf(d)) return tagged(tag, json_string(d > 0 ? "inf" : "-inf"));
    return tagged(tag, json_real(d));
}

json_t* encodeValue(Value const& v);

// Used when a dictionary's keys cannot all be JSON object keys. Each key is encoded as a Value, so
// a key that is not UTF-8 goes out as "S".
json_t* encodePairs(Value::Dict const& d) {
    json_t* pairs = json_array();
    for (auto const& [k, v] : d) {
        json_array_append_new(pairs, encodeValue(Value(k)));
        json_array_append_new(pairs, encodeValue(v));
    }
    return tagged("O", pairs);
}

// Tries a JSON object first. At the first key that holds a NUL or that jansson refuses, it throws
// away the partial object and writes the whole dictionary as pairs instead.
json_t* encodeDict(Value::Dict const& d) {
    json_t* o = json_object();
    for (auto const& [k, v] : d) {
        // The JSON reader takes no NUL in an object key, though the writer would write one.
        if (k.find('\0') != std::string::npos || json_object_setn_new(o, k.data(), k.size(), encodeValue(v)) != 0) {
            json_decref(o);
            return encodePairs(d);
        }
    }
    return tagged("o", o);
}

// Each case returns a new tagged array. Nested containers recurse, and every child's reference
// passes to its parent.
json_t* encodeValue(Value const& v) {
    using K = Value::Kind;
    switch (v.kind()) {
        case K::Null:
            return tagged("n", nullptr);
        case K::Bool:
            return tagged("b", json_boolean(*v.asBool()));
        case K::Int:
            return tagged("i", json_integer(*v.asInt()));
        case K::UInt: {
            uint64_t const u = *v.asUInt();
            // json_integer is signed, so a UInt above INT64_MAX goes out as decimal text. For
            // example, 2^63 is written as "9223372036854775808".
            if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                return tagged("u", json_integer(static_cast<json_int_t>(u)));
            return tagged("u", json_string(std::to_string(u).c_str()));
        }
        case K::Float:
            return encodeReal("f", *v.asDouble());
        case K::Double:
            return encodeReal("d", *v.asDouble());
        case K::Date:
            return encodeReal("t", v.date()->secondsSince1970);
        case K::String: {
            std::string const& s = *v.string();
            // json_stringn gives null for text that is not valid UTF-8; such text falls back to
            // base64 under "S".
            if (json_t* j = json_stringn(s.data(), s.size())) return tagged("s", j);
            std::string const b = toBase64(reinterpret_cast<uint8_t const*>(s.data()), s.size());
            return tagged("S", json_stringn(b.data(), b.size()));
        }
        case K::Data: {
            std::string const b = toBase64(v.data()->data(), v.data()->size());
            return tagged("x", json_stringn(b.data(), b.size()));
        }
        case K::Array: {
            json_t* a = json_array();
            for (Value const& e : *v.array()) json_array_append_new(a, encodeValue(e));
            return tagged("a", a);
        }
        case K::Dict:
            return encodeDict(*v.dict());
        case K::Map: {
            json_t* pairs = json_array();
            for (auto const& [k, e] : *v.map()) {
                json_array_append_new(pairs, encodeValue(k));
                json_array_append_new(pairs, encodeValue(e));
            }
            return tagged("m", pairs);
        }
        case K::Object: {
            auto const object = v.object();
            ArchiveEncoder encoder;
            // The object writes its fields into the encoder. The class name then goes beside them,
            // and encodeDict may turn the fields into "O" pairs.
            object->encodeWith(encoder);
            json_t* a = tagged("c", json_string(object->className().c_str()));
            json_array_append_new(a, encodeDict(encoder.fields()));
            return a;
        }
    }
    // Reached only by a kind outside the enumerators, which is written as null.
    return tagged("n", nullptr);
}

// Ok stores a value. Dropped means leave it out: an unregistered class, or a factory that throws
// or returns null. Bad rejects the whole archive.
enum class Decoded { Ok, Dropped, Bad };

Decoded decodeValue(json_t const* j, Value& out);

// Takes a JSON integer as well as a real, plus exactly the three strings encodeReal writes. Any
// other string is nullopt.
std::optional<double> decodeReal(json_t const* p) {
    if (json_is_real(p)) return json_real_value(p);
    if (json_is_integer(p)) return static_cast<double>(json_integer_value(p));
    if (json_is_string(p)) {
        char const* s = json_string_value(p);
        if (!std::strcmp(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
        if (!std::strcmp(s, "inf")) return std::numeric_limits<double>::infinity();
        if (!std::strcmp(s, "-inf")) return -std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
}

// Needs an even-length array. A pair whose key or value is dropped is skipped whole. For "O" each
// key must decode to a string, else Bad. A repeated key keeps its last value.
Decoded decodePairs(json_t const* pairs, bool stringKeys, Value& out) {
    if (!json_is_array(pairs) || json_array_size(pairs) % 2 != 0) return Decoded::Bad;
    Value::Dict dict;
    Value::Map map;
    for (size_t i = 0; i < json_array_size(pairs); i += 2) {
        Value key, value;
        Decoded const dk = decodeValue(json_array_get(pairs, i), key);
        Decoded const dv = decodeValue(json_array_get(pairs, i + 1), value);
        if (dk == Decoded::Bad || dv == Decoded::Bad) return Decoded::Bad;
        if (dk == Decoded::Dropped || dv == Decoded::Dropped) continue;
        if (stringKeys) {
            if (!key.string()) return Decoded::Bad;
            dict[*key.string()] = std::move(value);
        } else {
            map[std::move(key)] = std::move(value);
        }
    }
    out = stringKeys ? Value(std::move(dict)) : Value(std::move(map));
    return Decoded::Ok;
}

// Fields that decode as dropped are left out of the dictionary rather than failing it.
Decoded decodeObjectFields(json_t const* o, Value& out) {
    if (!json_is_object(o)) return Decoded::Bad;
    Value::Dict dict;
    char const* key;
    size_t keyLength;
    json_t* child;
    json_object_keylen_foreach(const_cast<json_t*>(o), key, keyLength, child) {
        Value value;
        Decoded const d = decodeValue(child, value);
        if (d == Decoded::Bad) return Decoded::Bad;
        if (d == Decoded::Ok) dict[std::string(key, keyLength)] = std::move(value);
    }
    out = Value(std::move(dict));
    return Decoded::Ok;
}

// The outer shape must be an array that starts with a string tag, else Bad.
Decoded decodeValue(json_t const* j, Value& out) {
    if (!json_is_array(j) || json_array_size(j) < 1 || !json_is_string(json_array_get(j, 0))) return Decoded::Bad;
    std::string const tag = json_string_value(json_array_get(j, 0));
    size_t const n = json_array_size(j);
    json_t const* p = n > 1 ? json_array_get(j, 1) : nullptr;
    if (tag == "n") {
        if (n != 1) return Decoded::Bad;
        out = Value();
        return Decoded::Ok;
    }
    if (tag == "c") {
        // "c" needs exactly three elements: the tag, the class name and the fields. The fields
        // must be a tagged value ("o" or "O") that decodes to a dictionary.
        if (n != 3 || !json_is_string(p)) return Decoded::Bad;
        Value fields;
        json_t const* f = json_array_get(j, 2);
        if (!json_is_array(f) || json_array_size(f) != 2 || !json_is_string(json_array_get(f, 0))) return Decoded::Bad;
        if (decodeValue(f, fields) != Decoded::Ok || !fields.dict()) return Decoded::Bad;
        KeyedArchive::Factory factory;
        {
            // The factory is copied out, and the lock is released before it runs. A factory that
            // itself calls registerClass or decodes an archive therefore does not block on this
            // non-recursive mutex.
            std::lock_guard<std::mutex> lock(registryMutex());
            auto it = registry().find(json_string_value(p));
            if (it == registry().end()) return Decoded::Dropped;
            factory = it->second;
        }
        std::shared_ptr<Archivable> object;
        try {
            object = factory(ArchiveDecoder(std::move(*fields.dict())));
        } catch (...) {
            object = nullptr;
        }
        if (!object) return Decoded::Dropped;
        out = Value(std::move(object));
        return Decoded::Ok;
    }
    // Every other tag takes exactly one payload.
    if (n != 2) return Decoded::Bad;
    if (tag == "b") {
        if (!json_is_boolean(p)) return Decoded::Bad;
        out = Value(json_is_true(p));
    } else if (tag == "i") {
        if (!json_is_integer(p)) return Decoded::Bad;
        out = Value(static_cast<int64_t>(json_integer_value(p)));
    } else if (tag == "u") {
        // A negative integer under "u" falls through to Bad.
        if (json_is_integer(p) && json_integer_value(p) >= 0) {
            out = Value(static_cast<uint64_t>(json_integer_value(p)));
        } else if (json_is_string(p)) {
            char const* s = json_string_value(p);
            // Digits only, one to 20 of them, since UINT64_MAX has 20. strtoull's ERANGE then
            // catches 20-digit numbers above it, such as 99999999999999999999.
            if (!*s || std::strlen(s) > 20 || std::strspn(s, "0123456789") != std::strlen(s)) return Decoded::Bad;
            errno = 0;
            unsigned long long const u = std::strtoull(s, nullptr, 10);
            if (errno == ERANGE) return Decoded::Bad;
            out = Value(static_cast<uint64_t>(u));
        } else {
            return Decoded::Bad;
        }
    } else if (tag == "f" || tag == "d" || tag == "t") {
        auto const d = decodeReal(p);
        if (!d) return Decoded::Bad;
        if (tag == "f")
            out = Value(static_cast<float>(*d));
        else if (tag == "d")
            out = Value(*d);
        else
            out = Value(Date{*d});
    } else if (tag == "s") {
        if (!json_is_string(p)) return Decoded::Bad;
        out = Value(std::string(json_string_value(p), json_string_length(p)));
    } else if (tag == "S" || tag == "x") {
        if (!json_is_string(p)) return Decoded::Bad;
        auto bytes = fromBase64(json_string_value(p), json_string_length(p));
        if (!bytes) return Decoded::Bad;
        // "x" becomes data; "S" becomes a string holding the decoded bytes as they are.
        if (tag == "x")
            out = Value(std::move(*bytes));
        else
            out = Value(std::string(bytes->begin(), bytes->end()));
    } else if (tag == "a") {
        if (!json_is_array(p)) return Decoded::Bad;
        Value::Array array;
        array.reserve(json_array_size(p));
        // Dropped elements are left out, so the array can come back shorter than it was written.
        for (size_t i = 0; i < json_array_size(p); ++i) {
            Value e;
            Decoded const d = decodeValue(json_array_get(p, i), e);
            if (d == Decoded::Bad) return Decoded::Bad;
            if (d == Decoded::Ok) array.push_back(std::move(e));
        }
        out = Value(std::move(array));
    } else if (tag == "o") {
        return decodeObjectFields(p, out);
    } else if (tag == "O" || tag == "m") {
        return decodePairs(p, tag == "O", out);
    } else {
        return Decoded::Bad;
    }
    return Decoded::Ok;
}

// jansson's dump callback: each piece of text is appended to the Data, and returning 0 lets the
// dump go on.
int appendToData(char const* buffer, size_t size, void* data) {
    auto* out = static_cast<Data*>(data);
    out->insert(out->end(), buffer, buffer + size);
    return 0;
}

// Four characters for every started group of three bytes: 5 bytes take 8 characters, and 0 bytes
// take 0.
size_t base64Size(size_t size) { return (size + 2) / 3 * 4; }

// The list with every block empty: what the blocks' text goes into.
Data blockListSkeleton(size_t count, Value const* tail) {
    // Each empty block encodes as ["x",""]. encodeBlockList later fills the block text in between
    // those quotes.
    Value::Array a(count, Value(Data{}));
    if (tail) a.push_back(*tail);
    return KeyedArchive::encode(Value(std::move(a)));
}

}  // namespace

// Relies on json_stringn returning null for text it will not take as UTF-8. The string made for
// the test is released at once.
bool isValidUtf8(std::string const& text) {
    json_t* j = json_stringn(text.data(), text.size());
    json_decref(j);
    return j != nullptr;
}

Value const* ArchiveDecoder::value(std::string const& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

// Like value(key), but gives null when the stored value is of another kind.
Value const* ArchiveDecoder::value(std::string const& key, Value::Kind kind) const {
    Value const* v = value(key);
    return v && v->kind() == kind ? v : nullptr;
}

std::optional<bool> ArchiveDecoder::decodeBool(std::string const& key) const {
    Value const* v = value(key);
    return v ? v->asBool() : std::nullopt;
}

// Takes an Int, or a UInt that fits in int64. For example, a UInt of 2^63 gives nullopt.
std::optional<int64_t> ArchiveDecoder::decodeInt(std::string const& key) const {
    Value const* v = value(key);
    if (!v) return std::nullopt;
    if (auto i = v->asInt()) return i;
    if (auto u = v->asUInt(); u && *u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(*u);
    return std::nullopt;
}

std::optional<double> ArchiveDecoder::decodeDouble(std::string const& key) const {
    Value const* v = value(key);
    return v ? v->asDouble() : std::nullopt;
}

std::optional<std::string> ArchiveDecoder::decodeString(std::string const& key) const {
    Value const* v = value(key, Value::Kind::String);
    return v ? std::optional<std::string>(*v->string()) : std::nullopt;
}

std::optional<Data> ArchiveDecoder::decodeData(std::string const& key) const {
    Value const* v = value(key, Value::Kind::Data);
    return v ? std::optional<Data>(*v->data()) : std::nullopt;
}

std::optional<Date> ArchiveDecoder::decodeDate(std::string const& key) const {
    Value const* v = value(key);
    return v ? v->date() : std::nullopt;
}

Value::Dict const* ArchiveDecoder::decodeDict(std::string const& key) const {
    Value const* v = value(key);
    return v ? v->dict() : nullptr;
}

Value::Array const* ArchiveDecoder::decodeArray(std::string const& key) const {
    Value const* v = value(key);
    return v ? v->array() : nullptr;
}

// A second registration under the same name replaces the earlier factory.
void KeyedArchive::registerClass(std::string const& className, Factory factory) {
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[className] = std::move(factory);
}

// The version byte comes first; jansson then appends the JSON through appendToData.
Data KeyedArchive::encode(Value const& root) {
    Data out{kVersion};
    JsonRef json(encodeValue(root));
    json_dump_callback(json.p, appendToData, &out, JSON_COMPACT | JSON_ENCODE_ANY);
    return out;
}

std::optional<Value> KeyedArchive::decode(uint8_t const* bytes, size_t size) {
    // At least the version byte and one byte of JSON, no more than kMaxSize, and the version must
    // match.
    if (size < 2 || size > kMaxSize || bytes[0] != kVersion) return std::nullopt;
    json_error_t error;
    // JSON_ALLOW_NUL lets strings with a NUL decode, as json_stringn may have written them under
    // "s".
    JsonRef json(json_loadb(reinterpret_cast<char const*>(bytes + 1), size - 1, JSON_ALLOW_NUL | JSON_DECODE_ANY, &error));
    if (!json.p) return std::nullopt;
    Value out;
    Decoded const d = decodeValue(json.p, out);
    if (d == Decoded::Bad) return std::nullopt;
    // A root that was dropped decodes as an empty Value rather than as a failure.
    if (d == Decoded::Dropped) return Value();
    return out;
}

// The skeleton's size plus each block's base64 length, since that text goes between the skeleton's
// empty quotes. Blocks of 5 and 0 bytes add 8 and 0.
uint64_t KeyedArchive::blockListSize(std::vector<Data> const& blocks, Value const* tail) {
    uint64_t size = blockListSkeleton(blocks.size(), tail).size();
    for (auto const& b : blocks) size += base64Size(b.size());
    return size;
}

// Checks that the skeleton has the layout the fast path expects: head, then an empty ["x",""] per
// block with commas. It then copies the head, writes each block's base64 in place and copies the
// rest of the skeleton.
Data KeyedArchive::encodeBlockList(std::vector<Data> const& blocks, Value const* tail) {
    Data const skeleton = blockListSkeleton(blocks.size(), tail);
    // The version and the array's tag, then each empty block, a comma between entries.
    std::string_view const head = "\x01[\"a\",[", empty = "[\"x\",\"\"]";
    auto const text = [&](size_t at, std::string_view s) {
        return at + s.size() <= skeleton.size() && std::equal(s.begin(), s.end(), skeleton.begin() + ptrdiff_t(at));
    };
    size_t at = head.size();
    bool same = text(0, head);
    uint64_t size = skeleton.size();
    for (size_t i = 0; same && i < blocks.size(); ++i) {
        same = text(at, empty);
        at += empty.size();
        // A comma follows each block except the last, and the last too when a tail follows.
        if (same && (i + 1 < blocks.size() || tail)) same = text(at++, ",");
        size += base64Size(blocks[i].size());
    }
    if (!same) {  // not the form expected: the slow way, copies and all
        Value::Array a;
        for (auto const& b : blocks) a.push_back(Value(b));
        if (tail) a.push_back(*tail);
        return encode(Value(std::move(a)));
    }
    Data out;
    out.reserve(size + 1);  // and the NUL EVP_EncodeBlock ends its text with
    out.insert(out.end(), head.begin(), head.end());
    for (size_t i = 0; i < blocks.size(); ++i) {
        // The first six characters of the empty block, which open its text.
        out.insert(out.end(), empty.begin(), empty.begin() + 6);  // ["x","
        size_t constexpr chunk = 3 * (1 << 20);
        for (size_t from = 0; from < blocks[i].size(); from += chunk) {
            size_t const n = std::min(chunk, blocks[i].size() - from);
            size_t const start = out.size();
            // One spare byte for the NUL that EVP_EncodeBlock writes. The resize below drops it.
            // Each 3 MiB chunk is a multiple of 3, so only a block's last chunk is padded.
            out.resize(start + base64Size(n) + 1);
            int const written = EVP_EncodeBlock(out.data() + start, blocks[i].data() + from, static_cast<int>(n));
            // A negative count would leave nothing of this chunk, rather than wrap into a huge
            // size.
            out.resize(start + size_t(std::max(written, 0)));
        }
        out.insert(out.end(), empty.end() - 2, empty.end());  // "]
        if (i + 1 < blocks.size() || tail) out.push_back(',');
    }
    // at now points past the last block and its comma, so this copies the encoded tail, if any,
    // and the closing brackets.
    out.insert(out.end(), skeleton.begin() + ptrdiff_t(at), skeleton.end());
    return out;
}

// Encodes the whole archive in memory, then hands it to writeFileAtomically, which fills error on
// failure.
bool KeyedArchive::writeToFile(Value const& root, std::filesystem::path const& path, std::string* error) {
    Data const bytes = encode(root);
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

KeyedArchive::ReadResult KeyedArchive::readFromFile(std::filesystem::path const& path) {
    ReadResult result;
    // Reads no more than kMaxSize, the same bound decode enforces.
    WholeFile file = readWholeFile(path, kMaxSize);
    switch (file.status) {
        case WholeFile::Missing:
            result.status = ReadResult::Missing;
            return result;
        case WholeFile::TooLarge:
        // A file that is too large and a file whose read failed are both reported as Unreadable.
        case WholeFile::Failed:
            result.status = ReadResult::Unreadable;
            return result;
        case WholeFile::Read:
            break;
    }
    auto value = decode(file.bytes);
    if (!value) {
        // Bytes that were read but do not decode, whether from a wrong version, bad JSON or a bad
        // tag, are Corrupt.
        result.status = ReadResult::Corrupt;
        return result;
    }
    result.status = ReadResult::Read;
    result.value = std::move(*value);
    return result;
}

}  // namespace platform
