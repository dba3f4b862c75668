// The fast reader of style texts: read, trimmed by marking, printed as TinyXML prints.
#include "FlatStyle.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

// Classes of bytes, looked up: the blanks TinyXML skips and condenses
// (isspace of the C locale), the first and the other letters of a name.
enum ByteClass : unsigned char { kWhite = 1, kNameStart = 2, kNameChar = 4 };
// The constructor fills the table at compile time, so a test costs one array lookup. The zero byte
// gets no class, which is what stops the scans below at the end of the text. Bytes from 0x7f up
// get none either; extendsName asks about those separately.
struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (const char c : {' ', '\t', '\n', '\r', '\v', '\f'}) of[static_cast<unsigned char>(c)] = kWhite;
        for (int c = 0; c < 256; ++c) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
                of[c] = kNameStart | kNameChar;
            else if ((c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':')
                of[c] = kNameChar;
        }
    }
};
constexpr ByteClasses kClasses;

bool isWhite(char c) {
    return (kClasses.of[static_cast<unsigned char>(c)] & kWhite) != 0;
}

// Needs no end pointer: the terminating zero is not white, so the loop stops there at the latest.
const char* skipWhite(const char* p) {
    while (isWhite(*p)) ++p;
    return p;
}

bool isNameStart(char c) {
    return (kClasses.of[static_cast<unsigned char>(c)] & kNameStart) != 0;
}

bool isNameChar(char c) {
    return (kClasses.of[static_cast<unsigned char>(c)] & kNameChar) != 0;
}

// TinyXML takes every byte from 0x7f up as a letter of a name.
bool extendsName(char c) {
    return static_cast<unsigned char>(c) >= 0x7f;
}

// `len` must equal the length of `text`, since namedEntity compares that many characters and
// returns it as the distance to skip.
struct Entity {
    const char* text;
    size_t len;
    char chr;
};
const Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''},
};

// Length of the named entity at p (0 when there is none) and its character.
size_t namedEntity(const char* p, char& chr) {
    // Expects p on an '&', so p[1] is at worst the terminating zero. `chr` is written on a match
    // and otherwise left as the caller set it.
    if (p[1] == '#')
        return 0;  // numeric references are left to TinyXML
    for (const Entity& e : kEntities) {
        if (strncmp(p, e.text, e.len) == 0) {
            chr = e.chr;
            return e.len;
        }
    }
    return 0;
}

// Bytes that a quoted value or a text cannot simply hold: the end of the
// text, entities, and what prints otherwise (controls, '<', '>', quotes).
struct SpecialBytes {
    bool at[256];
    constexpr SpecialBytes() : at() {
        for (int c = 0; c < 32; ++c) at[c] = true;
        at[static_cast<unsigned char>('&')] = true;
        at[static_cast<unsigned char>('<')] = true;
        at[static_cast<unsigned char>('>')] = true;
        at[static_cast<unsigned char>('"')] = true;
        at[static_cast<unsigned char>('\'')] = true;
    }
};
constexpr SpecialBytes kSpecial;

// Skips a quoted value from its first character; p ends on the closing quote.
// False at an entity this reader does not map or at the end of the text.
// `plainText` tells whether the value prints as it stands.
bool skipQuoted(const char*& p, char quote, bool& entities, bool& plainText) {
    // `plainText` is reset here, but `entities` is only ever raised, so the caller has to clear it
    // first. read() also uses this for element text, passing '<' as the quote.
    plainText = true;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Comes before the table test because the quotes and '<' are special bytes themselves; the
        // other order would count the closing character as content and run past it.
        if (c == static_cast<unsigned char>(quote))
            return true;
        if (!kSpecial.at[c])
            continue;
        if (c == '\0')
            return false;
        plainText = false;
        if (c == '&') {
            char chr;
            const size_t len = namedEntity(p, chr);
            if (len == 0)
                return false;
            entities = true;
            // One less than the entity's length, as the loop adds the last step: for "&lt;" p
            // moves by 3, then by 1, and stands after the ';'.
            p += len - 1;
        }
    }
}

// strtoll(p, nullptr, 10) of a value that a quote ends: the plain decimal
// form read here, anything else by strtoll.
long long decimalAt(const char* p) {
    // For -42 before a quote, q starts after the sign, value grows to 42 and -42 is returned.
    // Eighteen digits stay below 10^18 and so cannot overflow a long long. A nineteenth digit, a
    // leading blank or a '+' goes to strtoll, while trailing letters simply end the number, as
    // they do there.
    const char* q = p + (*p == '-' ? 1 : 0);
    long long value = 0;
    int digits = 0;
    for (; *q >= '0' && *q <= '9' && digits < 18; ++q, ++digits) value = value * 10 + (*q - '0');
    if (digits == 0 || (*q >= '0' && *q <= '9'))
        return strtoll(p, nullptr, 10);
    return *p == '-' ? -value : value;
}

// The text as TinyXML's EncodeString writes it (this build escapes every '&').
void encode(std::string& out, const std::string& s) {
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (c < 32) {
            // Control characters become two-digit hexadecimal references: a tab, 9, gives
            // "&#x09;".
            static const char kHex[] = "0123456789ABCDEF";
            out += "&#x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            out += ';';
        } else {
            out += ch;
        }
    }
}

// True when the span prints as it stands.
bool plain(const char* p, size_t len) {
    // Tests the same bytes that kSpecial marks; the two sets have to agree, or a value would be
    // judged differently when read and when printed.
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 32 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'')
            return false;
    }
    return true;
}

void appendInt(std::string& out, int value) {
    // The longest int, -2147483648, takes 11 characters. to_chars writes no terminating zero, so
    // the end comes from r.ptr.
    char buf[16];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof(buf), value);
    out.append(buf, r.ptr);
}

// The next attribute of a list that read() accepted; false at its end.
bool nextAttribute(const char*& p, const char* stop, const char*& name, size_t& nameLen, const char*& value,
                   size_t& valueLen, char& quote) {
    // Checks no syntax, because readElement has already accepted the list: each name has its '='
    // and a closing quote. `stop` is the '/' or '>' that ends the tag, and skipping the blanks
    // after the last attribute lands exactly on it.
    p = skipWhite(p);
    if (p >= stop)
        return false;
    name = p;
    while (isNameChar(*p)) ++p;
    nameLen = static_cast<size_t>(p - name);
    p = skipWhite(skipWhite(p) + 1);  // '='
    quote = *p++;
    value = p;
    while (*p != quote) ++p;
    valueLen = static_cast<size_t>(p - value);
    ++p;
    return true;
}

// Expects a zero byte at u[length], which the checks of following bytes rely on.
bool wellFormedUtf8(const unsigned char* u, size_t length) {
    const unsigned char* const end = u + length;
    while (u < end) {
        // ASCII a word at a time
        uint64_t word;
        // The mask picks the top bit of each of the eight bytes; all clear means eight ASCII
        // characters. memcpy reads the word without needing u to be aligned.
        if (end - u >= 8 && (memcpy(&word, u, 8), (word & 0x8080808080808080ull) == 0)) {
            u += 8;
            continue;
        }
        if (*u < 0x80) {
            ++u;
            continue;
        }
        int more;
        // 0xc0 and 0xc1 could only start overlong forms of ASCII and bytes above 0xf4 lie beyond
        // Unicode, so they fall through to the refusal, as does a stray continuation byte.
        if (*u >= 0xc2 && *u <= 0xdf)
            more = 1;
        else if (*u >= 0xe0 && *u <= 0xef)
            more = 2;
        else if (*u >= 0xf0 && *u <= 0xf4)
            more = 3;
        else
            return false;
        // Refuses by the first two bytes, so other characters starting with EF BB or EF BF are
        // turned away along with the marks.
        if (*u == 0xef && (u[1] == 0xbb || u[1] == 0xbf))
            return false;
        for (int k = 1; k <= more; ++k) {
            // A sequence cut off by the end of the text meets the zero, which is no continuation
            // byte, so the loop stops before reading past it.
            if ((u[k] & 0xc0) != 0x80)
                return false;  // also at the terminating zero
        }
        u += more + 1;
    }
    return true;
}

// The position of a name is the number attrOf returns. It is cast to StyleAttr and also indexes
// Item::number, so this order has to match the enum.
const char* const kAttrNames[] = {"id", "value", "index"};
constexpr size_t kAttrLens[] = {2, 5, 5};
static_assert(kAttrLens[1] == kAttrLens[2], "attrOf compares value and index at one length");

int attrOf(const char* name, size_t len) {
    // By length first: the compares of a known length need no call.
    if (len == kAttrLens[0])
        return memcmp(name, kAttrNames[0], kAttrLens[0]) == 0 ? 0 : -1;
    if (len == kAttrLens[1]) {
        if (memcmp(name, kAttrNames[1], kAttrLens[1]) == 0)
            return 1;
        if (memcmp(name, kAttrNames[2], kAttrLens[2]) == 0)
            return 2;
    }
    return -1;
}

}  // namespace

// Walks the source text again, from behind the element's name to item.attrs; `f` returns false to
// stop early. Meant for elements, since a declaration uses `attrs` as an index into m_decls
// instead.
template <class F>
void FlatStyle::forEachAttribute(const Item& item, F f) const {
    const char* p = m_pText + item.at + item.len;
    const char* const stop = m_pText + item.attrs;
    const char *name, *value;
    size_t nameLen, valueLen;
    char quote;
    while (nextAttribute(p, stop, name, nameLen, value, valueLen, quote)) {
        if (!f(name, nameLen, value, valueLen, quote))
            return;
    }
}

// Leaves its result in m_strScratch, replacing what was there, so a caller must copy or use it
// before the next decode. With `condense`, blanks at both ends go and each inner run becomes one
// space: "  a \n b " gives "a b".
void FlatStyle::decode(const char* p, size_t len, bool condense) {
    m_strScratch.clear();
    const char* const e = p + len;
    bool white = false;
    if (condense) {
        while (p < e && isWhite(*p)) ++p;
    }
    while (p < e) {
        if (condense && isWhite(*p)) {
            white = true;
            ++p;
            continue;
        }
        // A run of blanks is written only once another character follows it, which is how trailing
        // blanks disappear.
        if (white) {
            m_strScratch += ' ';
            white = false;
        }
        if (*p == '&') {
            char chr = '&';
            const size_t n = namedEntity(p, chr);
            m_strScratch += chr;
            // An '&' that starts no known entity is kept as it is and moves p by one, so the loop
            // still advances.
            p += n == 0 ? 1 : n;
            continue;
        }
        m_strScratch += *p++;
    }
}

// Builds a table of items in document order: an element is followed by its descendants, and its
// `end` is the index after the last of them. Items hold offsets into `text`, which is not copied,
// so the caller must keep it alive and unchanged while this object is used. False means this
// reader does not take the text, and the table may then be partly filled.
bool FlatStyle::read(const char* text) {
    m_pText = text;
    m_items.clear();
    m_decls.clear();
    m_nRoot = none;
    m_nIdElements = 0;
    m_bIdsIndexed = false;
    if (text == nullptr)
        return false;

    // Well-formed UTF-8 without byte-order marks (TinyXML skips those as
    // blanks); the count of tags sizes the table.
    const size_t length = strlen(text);
    if (length >= 0x7fffffff)
        return false;  // offsets are 32-bit
    if (!wellFormedUtf8(reinterpret_cast<const unsigned char*>(text), length))
        return false;
    // Counts each '<' that does not open an end tag: "<a><b/></a>" gives 2. Text items are not
    // counted, so this is a reservation and the vector may still grow.
    size_t nTags = 0;
    for (const char* lt = text;
         (lt = static_cast<const char*>(memchr(lt, '<', length - (lt - text)))) != nullptr; ++lt)
        nTags += lt[1] != '/';
    m_items.reserve(nTags + 1);
    m_nLength = length;

    const char* p = text;
    // Index of the innermost open element, -1 at the top level. It replaces a stack, since each
    // item records its own parent.
    int parent = -1;
    for (;;) {
        p = skipWhite(p);
        if (*p == '\0')
            break;
        if (*p != '<') {
            if (parent < 0)
                return false;
            // Blanks before the text are already skipped and are not part of the item; trailing
            // ones are, and go when printing condenses the text. The scan stops on the next '<',
            // which the next round reads.
            const char* start = p;
            bool entities = false;
            bool plainText = false;
            if (!skipQuoted(p, '<', entities, plainText))
                return false;
            Item item{};
            item.at = static_cast<uint32_t>(start - text);
            item.len = static_cast<uint32_t>(p - start);
            item.end = static_cast<int32_t>(m_items.size() + 1);
            item.parent = parent;
            item.kind = kText;
            m_items.push_back(item);
            continue;
        }
        if (p[1] == '/') {
            if (parent < 0)
                return false;
            // The reference holds because this branch adds no item to the vector.
            const Item& open = m_items[parent];
            if (strncmp(p + 2, text + open.at, open.len) != 0)
                return false;
            // The '>' check also catches a longer name: "</ab>" against an open "a" passes the
            // compare, but then stands on 'b'.
            p = skipWhite(p + 2 + open.len);
            if (*p != '>')
                return false;
            ++p;
            // All descendants are in the table by now, so its size is the index after the subtree.
            m_items[parent].end = static_cast<int32_t>(m_items.size());
            parent = open.parent;
            continue;
        }
        if (p[1] == '!' && strncmp(p, "<!--", 4) == 0) {
            const char* close = strstr(p + 4, "-->");
            if (close == nullptr)
                return false;
            Item item{};
            item.at = static_cast<uint32_t>(p + 4 - text);
            item.len = static_cast<uint32_t>(close - (p + 4));
            item.end = static_cast<int32_t>(m_items.size() + 1);
            item.parent = parent;
            item.kind = kComment;
            m_items.push_back(item);
            p = close + 3;
            continue;
        }
        // Accepted only outside elements. Elsewhere "<?xml", like any "<!" that is no comment,
        // reaches the name check below and fails the read.
        if (parent < 0 && strncmp(p, "<?xml", 5) == 0) {
            if (!readDeclaration(p))
                return false;
            continue;
        }
        if (!isNameStart(p[1]))
            return false;
        // Taken before readElement appends, so it is the index the new element will get.
        const int index = static_cast<int>(m_items.size());
        if (!readElement(p, parent))
            return false;
        // A negative end marks a start tag still waiting for its end tag; "<a/>" already has its
        // end and does not become the parent.
        if (m_items[index].end < 0)
            parent = index;  // its content follows
        // The first element at the top level is the root; later ones are kept in the table but do
        // not replace it.
        if (m_nRoot == none && m_items[index].parent < 0)
            m_nRoot = index;
    }
    // Fails when an element is still open, and for a text that is empty or all blanks.
    return parent < 0 && !m_items.empty();
}

bool FlatStyle::readDeclaration(const char*& p) {
    static const char* const kFields[] = {"version=\"", "encoding=\"", "standalone=\""};
    static const size_t kFieldLens[] = {9, 10, 12};
    // Enters with p on the '<' and passes "<?xml". The check that follows refuses longer names
    // such as "<?xml-stylesheet".
    p += 5;
    if (!isWhite(*p) && strncmp(p, "?>", 2) != 0)
        return false;
    Declaration decl{};
    for (;;) {
        p = skipWhite(p);
        if (strncmp(p, "?>", 2) == 0)
            break;
        // The fields may come in any order, but each needs '=' and a double quote directly after
        // its name. A repeated field keeps its last value.
        int field = 0;
        while (field < 3 && strncmp(p, kFields[field], kFieldLens[field]) != 0) ++field;
        if (field == 3)
            return false;
        p += kFieldLens[field];
        const char* value = p;
        while (*p != '"' && *p != '&' && *p != '\0') ++p;
        if (*p != '"')
            return false;
        decl.field[field] = Span{static_cast<uint32_t>(value - m_pText), static_cast<uint32_t>(p - value)};
        ++p;
    }
    p += 2;
    Item item{};
    // For a declaration this is its index in m_decls, so it has to be taken before the push below.
    item.attrs = static_cast<uint32_t>(m_decls.size());
    item.end = static_cast<int32_t>(m_items.size() + 1);
    item.parent = -1;
    item.kind = kDeclaration;
    m_items.push_back(item);
    m_decls.push_back(decl);
    return true;
}

// Enters with p on the '<' and leaves it behind the '>'. The item is appended once the whole tag
// has been accepted, with `end` set to index + 1 for an empty-element tag or to -1 for a start
// tag.
bool FlatStyle::readElement(const char*& p, int parent) {
    const int index = static_cast<int>(m_items.size());
    Item item{};
    item.parent = parent;
    item.kind = kElement;
    ++p;
    const char* name = p;
    while (isNameChar(*p)) ++p;
    if (extendsName(*p))
        return false;
    item.at = static_cast<uint32_t>(name - m_pText);
    item.len = static_cast<uint32_t>(p - name);

    // Marks the end of the name or of the last attribute, leaving out blanks before the '/' or
    // '>', so that a copied tag can be closed in the printed form.
    item.rawEnd = static_cast<uint32_t>(p - m_pText);
    // Stays true while the tag's source is spelled just as it would be printed; printElementStart
    // then copies it whole.
    bool canonical = true;
    // Attribute names seen so far: TinyXML refuses a repeated one.
    const int kMaxAttrs = 32;
    Span seen[kMaxAttrs];
    int nSeen = 0;
    uint64_t nSeenBits = 0;
    for (;;) {
        const char* gap = p;
        p = skipWhite(p);
        if (*p == '\0')
            return false;
        if (*p == '/' || *p == '>') {
            item.attrs = static_cast<uint32_t>(p - m_pText);
            if (canonical)
                item.flags |= kCanonical;
            if (*p == '/') {
                if (p[1] != '>')
                    return false;
                p += 2;
                item.end = index + 1;
            } else {
                ++p;
                item.end = -1;  // set at the end tag
            }
            m_items.push_back(item);
            return true;
        }
        if (!isNameStart(*p))
            return false;
        const char* attrName = p;
        while (isNameChar(*p)) ++p;
        if (extendsName(*p))
            return false;
        const size_t nameLen = static_cast<size_t>(p - attrName);
        p = skipWhite(p);
        if (*p != '=')
            return false;
        p = skipWhite(p + 1);
        if (*p != '"' && *p != '\'')
            return false;
        const char quote = *p++;
        const char* value = p;
        bool entities = false;
        bool plainText = false;
        if (!skipQuoted(p, quote, entities, plainText))
            return false;
        const size_t valueLen = static_cast<size_t>(p - value);
        ++p;
        // Wants exactly one space before the name, no blanks around '=', double quotes and a plain
        // value. In ` id="5"` the name is at 1 and the value at 5, which is 1 + 2 + 2 for the '='
        // and the quote.
        canonical = canonical && gap + 1 == attrName && *gap == ' ' && value == attrName + nameLen + 2 &&
                    quote == '"' && plainText;
        item.rawEnd = static_cast<uint32_t>(p - m_pText);

        // A bit per first letter and length seen: only a name whose bit is set
        // can repeat one, and only then are the names compared.
        const uint64_t nBit = 1ull << ((static_cast<unsigned char>(*attrName) ^ (nameLen * 7)) & 63);
        if ((nSeenBits & nBit) != 0) {
            for (int i = 0; i < nSeen; ++i) {
                if (seen[i].len == nameLen && memcmp(m_pText + seen[i].at, attrName, nameLen) == 0)
                    return false;
            }
        }
        nSeenBits |= nBit;
        // A tag with more than 32 attributes is refused, as the list of seen names has no more
        // room.
        if (nSeen == kMaxAttrs)
            return false;
        seen[nSeen++] = Span{static_cast<uint32_t>(attrName - m_pText), static_cast<uint32_t>(nameLen)};

        if (entities)
            item.flags |= kEntities;
        const int a = attrOf(attrName, nameLen);
        if (a < 0)
            continue;
        item.flags |= bit(static_cast<StyleAttr>(a));
        // Counts at most once per element, since a repeated name was refused above. indexIds sizes
        // its table by this count.
        if (a == static_cast<int>(StyleAttr::id))
            ++m_nIdElements;
        if (a == static_cast<int>(StyleAttr::value)) {
            // An offset of 0 can stand for "no value attribute", because a real value has at least
            // the '<' before it.
            item.valueAt = static_cast<uint32_t>(value - m_pText);
            item.valueLen = static_cast<uint32_t>(valueLen);
        }
        if (entities) {
            decode(value, valueLen, false);
            item.number[a] = strtoll(m_strScratch.c_str(), nullptr, 10);
        } else {
            // The closing quote ends the number.
            item.number[a] = decimalAt(value);
        }
    }
}

// Returns the slot holding this id, or the empty slot where it belongs. The multiplication spreads
// the ids and the shift keeps the top bits as the start; from there it probes slot by slot,
// wrapping by the mask. The slot count must be a power of two, and the loop ends because indexIds
// leaves at least half the slots empty.
size_t FlatStyle::idSlotOf(long long id) const {
    const size_t nMask = m_vecIdSlots.size() - 1;
    for (size_t n = static_cast<size_t>((static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> m_nIdShift);;
         n = (n + 1) & nMask) {
        const int32_t nPos = m_vecIdSlots[n];
        if (nPos < 0 || m_items[static_cast<size_t>(nPos)].number[0] == id)
            return n;
    }
}

void FlatStyle::indexIds() {
    size_t nSlots = 16;
    unsigned nBits = 4;
    // Doubles until at most half the slots can be used: 8 ids fit in 16 slots, while 9 need 32,
    // which makes nBits 5 and the shift 59.
    while (nSlots < 2 * m_nIdElements) {
        nSlots *= 2;
        ++nBits;
    }
    m_nIdShift = 64 - nBits;
    m_vecIdSlots.assign(nSlots, -1);
    // From the end, so that each chain runs in document order.
    for (int i = size() - 1; i >= 0; --i) {
        Item& item = m_items[static_cast<size_t>(i)];
        if (item.kind != kElement || (item.flags & bit(StyleAttr::id)) == 0)
            continue;
        // With the same id at items 3 and 7, item 7 is entered first and links to -1; item 3 then
        // links to 7 and takes the slot. Elements marked as removed are entered too.
        int32_t& nFirst = m_vecIdSlots[idSlotOf(item.number[0])];
        item.nextSameId = nFirst;
        nFirst = i;
    }
    m_bIdsIndexed = true;
}

// The pointer returned leads into m_strScratch and lasts until the next call that writes there, so
// two results cannot be held at once. Null when the element lacks the attribute.
const char* FlatStyle::text(Node n, StyleAttr a) {
    const Item& item = m_items[n];
    if (!has(n, a))
        return nullptr;
    // A number that has been set hides the one in the source text, which stays unchanged.
    if (a == StyleAttr::value && (item.flags & kValueSet) != 0) {
        m_strScratch.clear();
        appendInt(m_strScratch, item.newValue);
        return m_strScratch.c_str();
    }
    const char* found = nullptr;
    forEachAttribute(item, [&](const char* name, size_t nameLen, const char* value, size_t valueLen, char) {
        if (attrOf(name, nameLen) != static_cast<int>(a))
            return true;
        decode(value, valueLen, false);
        found = m_strScratch.c_str();
        return false;
    });
    return found;
}

void FlatStyle::printValue(std::string& out, const char* p, size_t len, bool text) {
    // Text is decoded even when plain, because its blanks still have to be condensed.
    if (!text && plain(p, len)) {
        out.append(p, len);
        return;
    }
    decode(p, len, text);
    encode(out, m_strScratch);
}

// Writes the tag without its '>' or " />", which printNodes adds once it knows about the children.
void FlatStyle::printElementStart(std::string& out, const Item& item) {
    const bool valueSet = (item.flags & kValueSet) != 0;
    if ((item.flags & kCanonical) != 0) {
        const char* start = m_pText + item.at - 1;  // its '<'
        // Splices the new number into the source: setting 7 on `<k id="5" value="12"` copies up to
        // the 12, writes 7 and goes on with the closing quote. Without a value attribute the tag
        // is copied and one is added at its end.
        if (valueSet && item.valueAt != 0) {
            out.append(start, m_pText + item.valueAt);
            appendInt(out, item.newValue);
            out.append(m_pText + item.valueAt + item.valueLen, m_pText + item.rawEnd);
        } else {
            out.append(start, m_pText + item.rawEnd);
            if (valueSet) {
                out += " value=\"";
                appendInt(out, item.newValue);
                out += '"';
            }
        }
        return;
    }
    out += '<';
    out.append(m_pText + item.at, item.len);
    bool valuePrinted = false;
    forEachAttribute(item,
                     [&](const char* name, size_t nameLen, const char* value, size_t valueLen, char quote) {
                         out += ' ';
                         out.append(name, nameLen);
                         if (valueSet && attrOf(name, nameLen) == static_cast<int>(StyleAttr::value)) {
                             out += "=\"";
                             appendInt(out, item.newValue);
                             out += '"';
                             valuePrinted = true;
                             return true;
                         }
                         // Single quotes when the value itself holds a double quote.
                         bool dquote = false;
                         if (quote == '\'' && memchr(value, '"', valueLen) != nullptr)
                             dquote = true;
                         // kEntities covers the whole tag, so each value is decoded to see whether
                         // it hides a double quote, such as one written "&quot;". printValue
                         // decodes again, so using the scratch string here does no harm.
                         if ((item.flags & kEntities) != 0 && !dquote) {
                             decode(value, valueLen, false);
                             dquote = m_strScratch.find('"') != std::string::npos;
                         }
                         const char q = dquote ? '\'' : '"';
                         out += '=';
                         out += q;
                         printValue(out, value, valueLen, false);
                         out += q;
                         return true;
                     });
    if (valueSet && !valuePrinted) {
        out += " value=\"";
        appendInt(out, item.newValue);
        out += '"';
    }
}

// Reads the source text, so a number set later does not show here, unlike in text(). `value` is
// left alone when the name is not found.
bool FlatStyle::attribute(Node n, const char* p_szName, std::string& value) {
    const size_t nNameLen = strlen(p_szName);
    bool found = false;
    forEachAttribute(m_items[n],
                     [&](const char* attrName, size_t attrLen, const char* text, size_t textLen, char) {
                         if (attrLen != nNameLen || memcmp(attrName, p_szName, attrLen) != 0)
                             return true;
                         decode(text, textLen, false);
                         value = m_strScratch;
                         found = true;
                         return false;
                     });
    return found;
}

void FlatStyle::attributes(Node n, std::vector<std::pair<std::string, std::string>>& out) {
    out.clear();
    forEachAttribute(m_items[n],
                     [&](const char* attrName, size_t attrLen, const char* text, size_t textLen, char) {
                         decode(text, textLen, false);
                         // Copies the scratch string, since the next round overwrites it. The
                         // pairs are in document order and hold the values of the source.
                         out.emplace_back(std::string(attrName, attrLen), m_strScratch);
                         return true;
                     });
}

bool FlatStyle::printsAsSaved() const {
    for (int i = 0; i < size(); ++i) {
        const Item& item = m_items[i];
        if (item.kind != kText || item.parent < 0)
            continue;
        // A text must be the sole child of its element. Only then does printNodes keep it on the
        // element's line; beside other children it gets a line and an indent of its own.
        if (firstItem(item.parent) != i || nextItem(i) >= 0)
            return false;
    }
    return true;
}

// Prints the items from `from` up to `stop` in one loop without recursion, indenting by four
// blanks per level and jumping over a subtree through its `end`. For an element 0 with end 3 and
// empty children 1 and 2, it prints the three tags, and at i = 3 closes element 0 before leaving.
void FlatStyle::printNodes(std::string& out, int from, int stop, int depth) {
    const int n = stop;
    int open = -1;  // innermost element of the range whose children are being printed
    for (int i = from;;) {
        // Has to run before the check for the end of the range, or the elements still open at
        // `stop` would lose their end tags. It is a loop because several elements can end at the
        // same index.
        while (open >= 0 && i >= m_items[open].end) {
            --depth;
            out.append(4 * static_cast<size_t>(depth), ' ');
            out += "</";
            out.append(m_pText + m_items[open].at, m_items[open].len);
            out += ">\n";
            // A parent before `from` lies outside the printed range, so its end tag is not written
            // here.
            open = m_items[open].parent < from ? -1 : m_items[open].parent;
        }
        if (i >= n)
            break;
        const Item& item = m_items[i];
        // Tested before the indent is written, so a removed subtree leaves no trace in the output.
        if ((item.flags & kRemoved) != 0) {
            i = item.end;
            continue;
        }
        out.append(4 * static_cast<size_t>(depth), ' ');
        switch (item.kind) {
            case kDeclaration: {
                static const char* const kNames[] = {"version", "encoding", "standalone"};
                const Declaration& decl = m_decls[item.attrs];
                out += "<?xml ";
                for (int f = 0; f < 3; ++f) {
                    if (decl.field[f].len == 0)
                        continue;
                    out += kNames[f];
                    out += "=\"";
                    out.append(m_pText + decl.field[f].at, decl.field[f].len);
                    out += "\" ";
                }
                out += "?>\n";
                ++i;
                break;
            }
            case kComment:
                out += "<!--";
                out.append(m_pText + item.at, item.len);
                out += "-->\n";
                ++i;
                break;
            case kText:
                printValue(out, m_pText + item.at, item.len, true);
                out += '\n';
                ++i;
                break;
            default: {
                printElementStart(out, item);
                // An element without a child to print gets the short form " />", even if the
                // source had a separate end tag.
                const int first = childFrom(i + 1, item.end);
                if (first < 0) {
                    out += " />\n";
                    i = item.end;
                } else if (m_items[first].kind == kText && childFrom(m_items[first].end, item.end) < 0) {
                    // A lone text stays on the element's line.
                    out += '>';
                    printValue(out, m_pText + m_items[first].at, m_items[first].len, true);
                    out += "</";
                    out.append(m_pText + item.at, item.len);
                    out += ">\n";
                    i = item.end;
                } else {
                    out += ">\n";
                    // Steps into the children with the next item; the loop at the top writes the
                    // end tag when i reaches this element's end.
                    open = i;
                    ++depth;
                    ++i;
                }
                break;
            }
        }
    }
}
