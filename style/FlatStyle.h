// The style text read once into a flat table of its nodes, trimmed in place
// and printed the way TinyXML prints the document it would have parsed, without
// building that document. It knows the subset of XML that style pages use;
// read() refuses anything else, and the caller then takes the TinyXML path.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The attributes that the trimming and the factory values read.
enum class StyleAttr : uint8_t { id = 0, value = 1, index = 2 };

class FlatStyle {
  public:
    using Node = int;  // position in the table
    static constexpr Node none = -1;

    // Reads a zero-terminated text. False when the text holds anything outside
    // the known subset (CDATA, doctype and other unknown nodes, numeric or
    // unknown entities, unquoted values, malformed UTF-8, byte-order marks,
    // names with other than ASCII letters, digits and "_.:-", and everything
    // that TinyXML would refuse); the table is then meaningless.
    bool read(const char* text);

    // The first element at the top of the document, none when there is none.
    Node root() const { return m_nRoot; }
    Node firstChild(Node n) const { return elementFrom(n + 1, m_items[n].end); }
    Node next(Node n) const {
        const int parent = m_items[n].parent;
        return elementFrom(m_items[n].end,
                           parent < 0 ? static_cast<int>(m_items.size()) : m_items[parent].end);
    }
    // The parent element; none when the parent is the document.
    Node parentElement(Node n) const { return m_items[n].parent; }

    bool has(Node n, StyleAttr a) const { return (m_items[n].flags & bit(a)) != 0; }
    // Decimal value of the attribute text, as strtoll reads it (0 when absent).
    long long decimal(Node n, StyleAttr a) const {
        const Item& item = m_items[n];
        if (a == StyleAttr::value && (item.flags & kValueSet) != 0)
            return item.newValue;
        return item.number[static_cast<int>(a)];
    }
    // The attribute text, or nullptr when absent; valid until the next call.
    const char* text(Node n, StyleAttr a);

    void setValue(Node n, int value) {
        m_items[n].flags |= kValueSet | bit(StyleAttr::value);
        m_items[n].newValue = value;
    }
    void removeChild(Node, Node child) { m_items[child].flags |= kRemoved; }

    // Applies `action` to every element with the id in the subtree of `start`
    // that is not inside another such element, in document order; stops at the
    // first non-zero result and returns it. The elements come from the index
    // of ids, so a call costs its own elements, not the document.
    template <class Action>
    int forEachWithId(Node start, int cmd, Action& action) {
        if (start == none)
            return 0;
        const int stop = m_items[start].end;
        int after = start;  // positions before it are outside or inside an element handled
        for (int i = firstWithId(cmd); i >= 0 && i < stop; i = m_items[i].nextSameId) {
            if (i < after || !shownFrom(start, i))
                continue;
            const int ret = action(i);
            if (ret != 0)
                return ret;
            after = m_items[i].end;
        }
        return 0;
    }

    // Elements of the subtree of `start` in document order, each before its
    // descendants; none after the last.
    Node nextInOrder(Node start, Node n) const { return elementFrom(n + 1, m_items[start].end); }

    // Appends the document as TinyXML's printer writes it.
    void print(std::string& out) {
        reserveFor(out);
        printNodes(out, 0, size(), 0);
    }
    // Room in `out` for the document printed (trimming only shortens it).
    void reserveFor(std::string& out) const { out.reserve(out.size() + m_nLength + m_nLength / 8 + 64); }

    // For the diversity merge, which splices elements of one document into
    // another. Nodes here are any items: elements, texts, comments, declarations.
    int size() const { return static_cast<int>(m_items.size()); }
    int endOf(int n) const { return m_items[n].end; }
    bool isElement(int n) const { return m_items[n].kind == kElement; }
    // The first child item of an element and the item after a child; -1: none.
    int firstItem(Node n) const { return childFrom(n + 1, m_items[n].end); }
    int nextItem(int i) const {
        const int parent = m_items[i].parent;
        return childFrom(m_items[i].end, parent < 0 ? size() : m_items[parent].end);
    }
    // The element's name.
    std::string name(Node n) const { return std::string(m_pText + m_items[n].at, m_items[n].len); }
    // The named attribute's text (entities decoded) into `value`; false when absent.
    bool attribute(Node n, const char* p_szName, std::string& value);
    // Every attribute of the element in order, its text decoded.
    void attributes(Node n, std::vector<std::pair<std::string, std::string>>& out);
    // False when a text has a sibling: saving such a document to a file
    // writes it otherwise than the printer does.
    bool printsAsSaved() const;
    // Appends items [from, stop) as the printer writes them at `depth`; the
    // range holds whole subtrees.
    void printNodes(std::string& out, int from, int stop, int depth);
    // Appends an element's start tag without its closing '>' or " />".
    void printStart(std::string& out, Node n) { printElementStart(out, m_items[n]); }

  private:
    enum Kind : uint8_t { kElement, kText, kComment, kDeclaration };
    static const uint8_t kValueSet = 0x08;
    static const uint8_t kRemoved = 0x10;
    static const uint8_t kEntities = 0x20;   // an attribute value holds an entity
    static const uint8_t kCanonical = 0x40;  // attributes as TinyXML prints them: copied as they stand
    static uint8_t bit(StyleAttr a) { return static_cast<uint8_t>(1u << static_cast<int>(a)); }

    struct Item {
        uint32_t at;       // element: its name; text and comment: their raw text
        uint32_t len;      // length of that name or text
        uint32_t attrs;    // element: end of its attribute list; declaration: index in m_decls
        uint32_t rawEnd;   // element: after the closing quote of its last attribute
        uint32_t valueAt;  // element: the text of its "value" attribute, 0 when it has none
        uint32_t valueLen;
        int32_t end;     // position after the subtree
        int32_t parent;  // -1: the document
        uint8_t kind;
        uint8_t flags;
        int32_t nextSameId;  // element with an id: the next element with that id, -1 none
        int32_t newValue;
        long long number[3];  // decimal values of id, value and index as read
    };
    struct Span {
        uint32_t at;
        uint32_t len;
    };
    struct Declaration {
        Span field[3];  // version, encoding, standalone; len 0: absent
    };

    // The first element with the id in document order, -1 when there is
    // none; the index is built at the first question after a read.
    int firstWithId(long long id) {
        if (!m_bIdsIndexed)
            indexIds();
        return m_vecIdSlots[idSlotOf(id)];
    }
    void indexIds();
    size_t idSlotOf(long long id) const;
    // False when n, or an element above it up to `start`, is removed.
    bool shownFrom(Node start, Node n) const {
        for (;; n = m_items[n].parent) {
            if ((m_items[n].flags & kRemoved) != 0)
                return false;
            if (n == start)
                return true;
        }
    }

    Node elementFrom(int i, int stop) const {
        while (i < stop && (m_items[i].kind != kElement || (m_items[i].flags & kRemoved) != 0))
            i = m_items[i].end;
        return i < stop ? i : none;
    }
    int childFrom(int i, int stop) const {
        while (i < stop && (m_items[i].flags & kRemoved) != 0) i = m_items[i].end;
        return i < stop ? i : -1;
    }

    // Calls f(name, nameLen, value, valueLen, quote) for each attribute of the
    // element in order while it returns true.
    template <class F>
    void forEachAttribute(const Item& item, F f) const;
    bool readElement(const char*& p, int parent);
    bool readDeclaration(const char*& p);
    bool readQuoted(const char*& p, bool& entities);
    void decode(const char* p, size_t len, bool condense);
    void printValue(std::string& out, const char* p, size_t len, bool text);
    void printElementStart(std::string& out, const Item& item);

    const char* m_pText = nullptr;
    size_t m_nLength = 0;
    std::vector<Item> m_items;
    std::vector<Declaration> m_decls;
    Node m_nRoot = none;
    std::string m_strScratch;
    // The index of ids: open addressing, each place the first element of one id.
    size_t m_nIdElements = 0;
    bool m_bIdsIndexed = false;
    std::vector<int32_t> m_vecIdSlots;
    size_t m_nIdShift = 0;
};
