// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/pdf_attachment.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace viewer {
namespace {

// ---- A PDF object, as far as the cross-reference tables, the catalog and a names tree need --

struct Value {
    enum class Kind { Null, Boolean, Number, String, Name, Array, Dictionary, Reference };
    Kind kind = Kind::Null;
    double number = 0;
    std::string text;  // a string's bytes, a name without its slash
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> entries;
    int object = 0;  // a reference's object number

    const Value* Find(std::string_view key) const {
        for (const auto& [k, v] : entries)
            if (k == key) return &v;
        return nullptr;
    }
    bool IsInteger() const {
        return kind == Kind::Number && number >= 0 && number < 1e15 &&
               number == static_cast<double>(static_cast<std::int64_t>(number));
    }
};

bool IsWhite(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}
bool IsDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}

// Reads values from text at pos; every read stops at the text's end.
class Parser {
  public:
    Parser(std::string_view text, std::size_t pos) : m_text(text), m_pos(pos) {}
    std::size_t pos() const { return m_pos; }

    void SkipWhite() {
        while (m_pos < m_text.size()) {
            if (IsWhite(m_text[m_pos])) {
                ++m_pos;
            } else if (m_text[m_pos] == '%') {
                while (m_pos < m_text.size() && m_text[m_pos] != '\n' && m_text[m_pos] != '\r')
                    ++m_pos;
            } else {
                break;
            }
        }
    }
    // A bare word (a keyword or a number) without consuming it when it is not word.
    bool Keyword(std::string_view word) {
        SkipWhite();
        if (m_text.substr(m_pos, word.size()) != word) return false;
        const std::size_t end = m_pos + word.size();
        if (end < m_text.size() && !IsWhite(m_text[end]) && !IsDelimiter(m_text[end])) return false;
        m_pos = end;
        return true;
    }
    std::optional<std::int64_t> Integer() {
        SkipWhite();
        std::int64_t value = 0;
        const char* begin = m_text.data() + m_pos;
        const auto [end, ec] = std::from_chars(begin, m_text.data() + m_text.size(), value);
        if (ec != std::errc() || end == begin) return std::nullopt;
        m_pos += static_cast<std::size_t>(end - begin);
        return value;
    }

    std::optional<Value> Parse(int depth = 0) {
        if (depth > 32) return std::nullopt;
        SkipWhite();
        if (m_pos >= m_text.size()) return std::nullopt;
        const char c = m_text[m_pos];
        Value v;
        if (m_text.substr(m_pos, 2) == "<<") {
            m_pos += 2;
            v.kind = Value::Kind::Dictionary;
            for (;;) {
                SkipWhite();
                if (m_text.substr(m_pos, 2) == ">>") {
                    m_pos += 2;
                    return v;
                }
                std::optional<Value> key = Parse(depth + 1);
                if (!key || key->kind != Value::Kind::Name) return std::nullopt;
                std::optional<Value> value = Parse(depth + 1);
                if (!value) return std::nullopt;
                v.entries.emplace_back(std::move(key->text), std::move(*value));
            }
        }
        if (c == '[') {
            ++m_pos;
            v.kind = Value::Kind::Array;
            for (;;) {
                SkipWhite();
                if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                    ++m_pos;
                    return v;
                }
                std::optional<Value> item = Parse(depth + 1);
                if (!item) return std::nullopt;
                v.items.push_back(std::move(*item));
            }
        }
        if (c == '/') {
            ++m_pos;
            v.kind = Value::Kind::Name;
            while (m_pos < m_text.size() && !IsWhite(m_text[m_pos]) &&
                   !IsDelimiter(m_text[m_pos])) {
                // #xx escapes a byte of the name.
                if (m_text[m_pos] == '#' && m_pos + 2 < m_text.size()) {
                    unsigned byte = 0;
                    const char* from = m_text.data() + m_pos + 1;
                    if (std::from_chars(from, from + 2, byte, 16).ptr == from + 2) {
                        v.text += static_cast<char>(byte);
                        m_pos += 3;
                        continue;
                    }
                }
                v.text += m_text[m_pos++];
            }
            return v;
        }
        if (c == '(') return LiteralString();
        if (c == '<') return HexString();
        if (Keyword("true") || Keyword("false")) {
            v.kind = Value::Kind::Boolean;
            v.number = m_text[m_pos - 1] == 'e' && m_text[m_pos - 2] == 'u' ? 1 : 0;
            return v;
        }
        if (Keyword("null")) return v;
        // A number, or "n g R".
        const std::size_t start = m_pos;
        std::size_t end = m_pos;
        while (end < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.' ||
                m_text[end] == '-' || m_text[end] == '+'))
            ++end;
        if (end == start) return std::nullopt;
        v.kind = Value::Kind::Number;
        const std::string digits(m_text.substr(start, end - start));
        char* stop = nullptr;
        v.number = std::strtod(digits.c_str(), &stop);
        if (stop != digits.c_str() + digits.size()) return std::nullopt;
        m_pos = end;
        if (v.IsInteger()) {
            const std::size_t after = m_pos;
            const auto generation = Integer();
            if (generation && Keyword("R")) {
                v.kind = Value::Kind::Reference;
                v.object = static_cast<int>(v.number);
                return v;
            }
            m_pos = after;
        }
        return v;
    }

  private:
    std::optional<Value> LiteralString() {
        Value v;
        v.kind = Value::Kind::String;
        ++m_pos;
        int open = 1;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '\\') {
                if (m_pos >= m_text.size()) return std::nullopt;
                c = m_text[m_pos++];
                switch (c) {
                    case 'n':
                        v.text += '\n';
                        break;
                    case 'r':
                        v.text += '\r';
                        break;
                    case 't':
                        v.text += '\t';
                        break;
                    case 'b':
                        v.text += '\b';
                        break;
                    case 'f':
                        v.text += '\f';
                        break;
                    case '\r':
                        if (m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
                        break;
                    case '\n':
                        break;
                    default:
                        if (c >= '0' && c <= '7') {
                            int octal = c - '0';
                            for (int k = 0; k < 2 && m_pos < m_text.size() &&
                                            m_text[m_pos] >= '0' && m_text[m_pos] <= '7';
                                 ++k)
                                octal = octal * 8 + (m_text[m_pos++] - '0');
                            v.text += static_cast<char>(octal & 0xFF);
                        } else {
                            v.text += c;
                        }
                }
                continue;
            }
            if (c == '(') ++open;
            if (c == ')' && --open == 0) return v;
            v.text += c;
        }
        return std::nullopt;
    }
    std::optional<Value> HexString() {
        Value v;
        v.kind = Value::Kind::String;
        ++m_pos;
        std::string digits;
        while (m_pos < m_text.size() && m_text[m_pos] != '>') {
            if (!IsWhite(m_text[m_pos])) digits += m_text[m_pos];
            ++m_pos;
        }
        if (m_pos >= m_text.size()) return std::nullopt;
        ++m_pos;
        if (digits.size() % 2 != 0) digits += '0';
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            unsigned byte = 0;
            if (std::from_chars(digits.data() + i, digits.data() + i + 2, byte, 16).ptr !=
                digits.data() + i + 2)
                return std::nullopt;
            v.text += static_cast<char>(byte);
        }
        return v;
    }

    std::string_view m_text;
    std::size_t m_pos;
};

// The offset that the last "startxref" of the tail names.
std::optional<std::uint64_t> StartXref(std::string_view tail) {
    const std::size_t at = tail.rfind("startxref");
    if (at == std::string_view::npos) return std::nullopt;
    Parser p(tail, at + 9);
    const auto offset = p.Integer();
    if (!offset || *offset < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*offset);
}

// One cross-reference section (classic table) and its trailer, from text at its "xref".
struct XrefSection {
    std::map<int, std::uint64_t> offsets;  // objects in use
    Value trailer;
};
std::optional<XrefSection> ReadXrefSection(std::string_view text, std::size_t at) {
    Parser p(text, at);
    if (!p.Keyword("xref")) return std::nullopt;
    XrefSection section;
    for (;;) {
        if (p.Keyword("trailer")) break;
        const auto first = p.Integer();
        const auto count = p.Integer();
        if (!first || !count || *first < 0 || *count < 0 || *count > 10'000'000)
            return std::nullopt;
        for (std::int64_t k = 0; k < *count; ++k) {
            const auto offset = p.Integer();
            const auto generation = p.Integer();
            p.SkipWhite();
            if (!offset || !generation || p.pos() >= text.size()) return std::nullopt;
            const char use = text[p.pos()];
            if (use != 'n' && use != 'f') return std::nullopt;
            Parser after(text, p.pos() + 1);
            p = after;
            if (use == 'n' && *offset >= 0)
                section.offsets[static_cast<int>(*first + k)] = static_cast<std::uint64_t>(*offset);
        }
    }
    std::optional<Value> trailer = p.Parse();
    if (!trailer || trailer->kind != Value::Kind::Dictionary) return std::nullopt;
    section.trailer = std::move(*trailer);
    return section;
}

// A PDF name or string written back: names and ASCII strings as this writer needs them.
std::string PdfString(std::string_view text) {
    std::string out = "(";
    for (const char c : text) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
            continue;
        }
        out += c;
    }
    return out + ")";
}
std::string PdfName(std::string_view name) {
    std::string out = "/";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u > 0x7E || IsDelimiter(c) || c == '#') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "#%02X", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// The dictionary's text as written back, less the entries of drop.
std::string WriteValue(const Value& v);
std::string WriteDictionary(const Value& v, std::initializer_list<std::string_view> drop,
                            const std::string& extra) {
    std::string out = "<<";
    for (const auto& [key, value] : v.entries) {
        bool dropped = false;
        for (const std::string_view d : drop) dropped = dropped || key == d;
        if (!dropped) out += PdfName(key) + " " + WriteValue(value) + "\n";
    }
    return out + extra + ">>";
}
std::string WriteValue(const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Boolean:
            return v.number != 0 ? "true" : "false";
        case Value::Kind::Number: {
            if (v.IsInteger()) return std::to_string(static_cast<std::int64_t>(v.number));
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", v.number);
            return text;
        }
        case Value::Kind::String: {
            std::string hex = "<";
            for (const char c : v.text) {
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
                hex += byte;
            }
            return hex + ">";
        }
        case Value::Kind::Name:
            return PdfName(v.text);
        case Value::Kind::Array: {
            std::string out = "[";
            for (const Value& item : v.items) out += WriteValue(item) + " ";
            return out + "]";
        }
        case Value::Kind::Dictionary:
            return WriteDictionary(v, {}, {});
        case Value::Kind::Reference:
            return std::to_string(v.object) + " 0 R";
    }
    return "null";
}

// An object's value at offset of text ("n g obj" then the value), and the offset after it.
std::optional<Value> ObjectAt(std::string_view text, std::uint64_t offset, int number,
                              std::size_t* after = nullptr) {
    if (offset >= text.size()) return std::nullopt;
    Parser p(text, static_cast<std::size_t>(offset));
    const auto n = p.Integer();
    const auto g = p.Integer();
    if (!n || !g || *n != number || !p.Keyword("obj")) return std::nullopt;
    std::optional<Value> v = p.Parse();
    if (after != nullptr) *after = p.pos();
    return v;
}

std::string Offset10(std::uint64_t offset) {
    char text[16];
    std::snprintf(text, sizeof text, "%010llu", static_cast<unsigned long long>(offset));
    return text;
}

// ---- Reading: the document's objects through its cross-reference tables ----------------------

class Document {
  public:
    explicit Document(std::string_view pdf) : m_pdf(pdf) {}

    std::string Open() {
        const std::size_t tailSize = std::min<std::size_t>(m_pdf.size(), 2048);
        auto at = StartXref(m_pdf.substr(m_pdf.size() - tailSize));
        if (!at) return "not a PDF: no startxref at its end";
        bool first = true;
        for (int sections = 0; at && sections < 64; ++sections) {
            if (*at >= m_pdf.size()) return "a cross-reference offset lies beyond the file";
            std::optional<XrefSection> section =
                ReadXrefSection(m_pdf, static_cast<std::size_t>(*at));
            if (!section) {
                return "its cross-reference table cannot be read (a PDF rewritten with "
                       "cross-reference streams is not read)";
            }
            // The newest section's entry of an object counts.
            for (const auto& [object, offset] : section->offsets)
                m_offsets.try_emplace(object, offset);
            if (first) m_trailer = section->trailer;
            first = false;
            const Value* prev = section->trailer.Find("Prev");
            at = prev && prev->IsInteger() ? std::optional<std::uint64_t>(prev->number)
                                           : std::nullopt;
        }
        return {};
    }
    const Value& trailer() const { return m_trailer; }

    // v, or the object it refers to; none when a reference leads nowhere.
    std::optional<Value> Resolve(const Value& v, std::size_t* after = nullptr) const {
        if (v.kind != Value::Kind::Reference) return v;
        const auto it = m_offsets.find(v.object);
        if (it == m_offsets.end()) return std::nullopt;
        return ObjectAt(m_pdf, it->second, v.object, after);
    }
    // The stream of the object v refers to: its dictionary and its bytes.
    std::optional<std::pair<Value, std::string>> Stream(const Value& ref) const {
        if (ref.kind != Value::Kind::Reference) return std::nullopt;
        std::size_t after = 0;
        std::optional<Value> dict = Resolve(ref, &after);
        if (!dict || dict->kind != Value::Kind::Dictionary) return std::nullopt;
        Parser p(m_pdf, after);
        if (!p.Keyword("stream")) return std::nullopt;
        std::size_t start = p.pos();
        if (start < m_pdf.size() && m_pdf[start] == '\r') ++start;
        if (start < m_pdf.size() && m_pdf[start] == '\n') ++start;
        const Value* lengthEntry = dict->Find("Length");
        if (lengthEntry == nullptr) return std::nullopt;
        const std::optional<Value> length = Resolve(*lengthEntry);
        if (!length || !length->IsInteger() || length->number > static_cast<double>(m_pdf.size()) ||
            start + static_cast<std::size_t>(length->number) > m_pdf.size())
            return std::nullopt;
        return std::pair{
            *dict, std::string(m_pdf.substr(start, static_cast<std::size_t>(length->number)))};
    }

  private:
    std::string_view m_pdf;
    std::map<int, std::uint64_t> m_offsets;
    Value m_trailer;
};

// The (name, Filespec dictionary) pairs of a names tree node and its kids.
void CollectNames(const Document& doc, const Value& node, int depth,
                  std::vector<std::pair<std::string, Value>>& out) {
    if (depth > 8) return;
    if (const Value* names = node.Find("Names"); names && names->kind == Value::Kind::Array) {
        for (std::size_t i = 0; i + 1 < names->items.size(); i += 2) {
            if (names->items[i].kind == Value::Kind::String)
                out.emplace_back(names->items[i].text, names->items[i + 1]);
        }
    }
    if (const Value* kids = node.Find("Kids"); kids && kids->kind == Value::Kind::Array) {
        for (const Value& kid : kids->items) {
            if (const auto resolved = doc.Resolve(kid);
                resolved && resolved->kind == Value::Kind::Dictionary)
                CollectNames(doc, *resolved, depth + 1, out);
        }
    }
}

std::optional<Value> DictionaryEntry(const Document& doc, const Value& dict, std::string_view key) {
    const Value* entry = dict.Find(key);
    if (entry == nullptr) return std::nullopt;
    std::optional<Value> v = doc.Resolve(*entry);
    if (!v || v->kind != Value::Kind::Dictionary) return std::nullopt;
    return v;
}

}  // namespace

PdfUpdate EmbeddedFileUpdate(std::uint64_t size, const PdfRead& read, const PdfEmbeddedFile& file) {
    PdfUpdate update;
    std::string tail;
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1024));
    if (!read(size - tailSize, tailSize, tail)) return {"the PDF cannot be read back", {}};
    const auto xrefAt = StartXref(tail);
    if (!xrefAt || *xrefAt >= size) return {"the PDF has no startxref", {}};
    // The last section runs from its "xref" to the end: its table, trailer and startxref.
    std::string section;
    if (!read(*xrefAt, static_cast<std::size_t>(size - *xrefAt), section))
        return {"the PDF cannot be read back", {}};
    const std::optional<XrefSection> xref = ReadXrefSection(section, 0);
    if (!xref) return {"the PDF's cross-reference table cannot be read", {}};
    const Value* sizeEntry = xref->trailer.Find("Size");
    const Value* root = xref->trailer.Find("Root");
    if (!sizeEntry || !sizeEntry->IsInteger() || !root || root->kind != Value::Kind::Reference)
        return {"the PDF's trailer names no catalog", {}};
    const auto catalogAt = xref->offsets.find(root->object);
    if (catalogAt == xref->offsets.end()) return {"the PDF's catalog is not in its last table", {}};
    std::string catalogText;
    const std::size_t catalogSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(65536, size - catalogAt->second));
    if (!read(catalogAt->second, catalogSize, catalogText))
        return {"the PDF cannot be read back", {}};
    const std::optional<Value> catalog = ObjectAt(catalogText, 0, root->object);
    if (!catalog || catalog->kind != Value::Kind::Dictionary)
        return {"the PDF's catalog cannot be read", {}};

    const int first = static_cast<int>(sizeEntry->number);
    const int stream = first, fileEntry = first + 1, names = first + 2;
    std::vector<std::pair<int, std::uint64_t>> offsets;
    std::string& out = update.bytes;
    const auto begin = [&](int object) {
        offsets.emplace_back(object, size + out.size());
        out += std::to_string(object) + " 0 obj\n";
    };
    out += "\n";
    begin(stream);
    out += "<<\n/Type /EmbeddedFile\n/Subtype " + PdfName(file.mimeType) + "\n/Length " +
           std::to_string(file.bytes.size()) + "\n/Params << /Size " +
           std::to_string(file.bytes.size()) + " >>\n>>\nstream\n";
    out += file.bytes;
    out += "\nendstream\nendobj\n";
    begin(fileEntry);
    out += "<<\n/Type /Filespec\n/F " + PdfString(file.name) + "\n/UF " + PdfString(file.name) +
           "\n/Desc " + PdfString(file.description) + "\n/AFRelationship /Data\n/EF << /F " +
           std::to_string(stream) + " 0 R /UF " + std::to_string(stream) + " 0 R >>\n>>\nendobj\n";
    begin(names);
    out += "<<\n/Names [" + PdfString(file.name) + " " + std::to_string(fileEntry) +
           " 0 R]\n>>\nendobj\n";
    // The catalog again, pointing at the names tree and the associated file.
    begin(root->object);
    out += WriteDictionary(*catalog, {"Names", "AF"},
                           "/Names << /EmbeddedFiles " + std::to_string(names) + " 0 R >>\n/AF [" +
                               std::to_string(fileEntry) + " 0 R]\n") +
           "\nendobj\n";
    const std::uint64_t xrefOffset = size + out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    out += std::to_string(root->object) + " 1\n" + Offset10(offsets.back().second) + " 00000 n \n";
    out += std::to_string(first) + " 3\n";
    for (std::size_t i = 0; i < 3; ++i) out += Offset10(offsets[i].second) + " 00000 n \n";
    out += "trailer\n" +
           WriteDictionary(
               xref->trailer, {"Size", "Prev"},
               "/Size " + std::to_string(first + 3) + "\n/Prev " + std::to_string(*xrefAt) + "\n") +
           "\nstartxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return update;
}

PdfEmbeddedFiles ReadEmbeddedFiles(std::string_view pdf) {
    PdfEmbeddedFiles result;
    if (!pdf.starts_with("%PDF-")) return {"not a PDF", {}};
    Document doc(pdf);
    if (std::string error = doc.Open(); !error.empty()) return {error, {}};
    const auto catalog = DictionaryEntry(doc, doc.trailer(), "Root");
    if (!catalog) return {"the PDF's catalog cannot be read", {}};
    const auto namesDict = DictionaryEntry(doc, *catalog, "Names");
    const auto tree = namesDict ? DictionaryEntry(doc, *namesDict, "EmbeddedFiles") : std::nullopt;
    if (!tree) return result;  // no embedded file at all
    std::vector<std::pair<std::string, Value>> entries;
    CollectNames(doc, *tree, 0, entries);
    for (const auto& [name, fileEntryRef] : entries) {
        const std::optional<Value> fileEntry = doc.Resolve(fileEntryRef);
        const auto ef = fileEntry && fileEntry->kind == Value::Kind::Dictionary
                            ? DictionaryEntry(doc, *fileEntry, "EF")
                            : std::nullopt;
        const Value* streamRef = ef ? ef->Find("UF") : nullptr;
        if (ef && !streamRef) streamRef = ef->Find("F");
        if (!streamRef) return {"the embedded file " + name + " has no stream", {}};
        auto stream = doc.Stream(*streamRef);
        if (!stream) return {"the embedded file " + name + " cannot be read", {}};
        if (stream->first.Find("Filter") != nullptr)
            return {"the embedded file " + name + " is compressed, which is not read", {}};
        PdfEmbeddedFile f;
        f.name = name;
        if (const Value* subtype = stream->first.Find("Subtype");
            subtype && subtype->kind == Value::Kind::Name)
            f.mimeType = subtype->text;
        if (const Value* desc = fileEntry->Find("Desc"); desc && desc->kind == Value::Kind::String)
            f.description = desc->text;
        f.bytes = std::move(stream->second);
        result.files.push_back(std::move(f));
    }
    return result;
}

}  // namespace viewer
