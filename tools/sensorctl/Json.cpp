/*
 * Builds JSON values in memory and writes them as compact text. dump starts an empty string and
 * dumpTo appends to it recursively, so nested arrays and objects share one buffer. String values
 * and member names both go through jsonQuote, which uses utf8Length to keep broken byte sequences
 * out of the result. plain serves tables instead and falls back on dump for arrays and objects.
 */
#include "Json.h"

#include <cstdio>

Json& Json::push(Json value) {
    m_items.push_back(std::move(value));
    return *this;
}

// The linear search replaces the value of a key already there, so an object never gets the same
// key twice and members are written in the order they were first set.
Json& Json::set(const std::string& key, Json value) {
    for (auto& member : m_members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    m_members.emplace_back(key, std::move(value));
    return *this;
}

std::string Json::plain() const {
    switch (m_type) {
        case Type::Int:
            return std::to_string(m_int);
        case Type::String:
            return m_str;
        case Type::Bool:
            return m_bool ? "yes" : "no";
        case Type::Null:
            return "";
        default:
            return dump();
    }
}

std::string Json::dump() const {
    std::string out;
    dumpTo(out);
    return out;
}

void Json::dumpTo(std::string& out) const {
    switch (m_type) {
        case Type::Null:
            out += "null";
            break;
        case Type::Bool:
            out += m_bool ? "true" : "false";
            break;
        case Type::Int:
            out += std::to_string(m_int);
            break;
        case Type::String:
            out += jsonQuote(m_str);
            break;
        case Type::Array:
            out += '[';
            for (size_t i = 0; i < m_items.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                m_items[i].dumpTo(out);
            }
            out += ']';
            break;
        case Type::Object:
            out += '{';
            for (size_t i = 0; i < m_members.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                out += jsonQuote(m_members[i].first);
                out += ':';
                m_members[i].second.dumpTo(out);
            }
            out += '}';
            break;
    }
}

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when invalid.
size_t utf8Length(const std::string& text, size_t i) {
    // The lead byte fixes the length, the first payload bits and the smallest code point that
    // needs that length. A continuation byte in lead position matches no case and is invalid.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len;
    unsigned min;
    unsigned cp;
    if (c < 0x80) {
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which would otherwise read past the end of a truncated sequence.
    if (i + len > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, which is
    // below the two-byte minimum of 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        // Unsigned matters here: where char is signed, bytes from 0x80 up would be negative and
        // match the c < 0x20 branch.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) {
            const size_t len = utf8Length(text, i);
            if (len == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            out.append(text, i, len);
            i += len;
            continue;
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}
