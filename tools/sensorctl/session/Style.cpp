/*
 * Reads a settings-page style document with TinyXML and turns its element tree into flat lists.
 * StyleDoc keeps the parsed document, and its queries walk it anew on each call, so parse has to
 * come first; without a root element they give empty results. An element with an id is an item,
 * one with an index but no id is an option of its parent, and anything else is a group. The
 * outline, the single-item lookup and the option lists share the helpers here, so an item is read
 * the same way in each.
 */
#include "Style.h"

#include <cstdlib>
#include <cstring>

#include "XmlText.h"

namespace {

// Leaves `value` untouched when the attribute is absent, so callers test the result before using
// it. Text without a leading number still counts as present and reads as 0.
bool readInt(const TiXmlElement* e, const char* attr, int& value) {
    const char* text = e->Attribute(attr);
    if (text == nullptr) {
        return false;
    }
    value = atoi(text);
    return true;
}

// The first of the usual caption attributes.
std::string captionOf(const TiXmlElement* e) {
    // The order is the preference, and an empty attribute is passed over: name="" with text="Gain"
    // gives "Gain".
    for (const char* attr : {"name", "text", "label", "title"}) {
        const char* v = e->Attribute(attr);
        if (v != nullptr && *v != '\0') {
            return v;
        }
    }
    return "";
}

// Looks at direct children only. A child that has an id is an item of its own, even when it also
// carries an index.
std::vector<StyleOption> optionsOf(const TiXmlElement* e) {
    std::vector<StyleOption> out;
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        int index;
        if (c->Attribute("id") == nullptr && readInt(c, "index", index)) {
            out.push_back({index, captionOf(c)});
        }
    }
    return out;
}

// The loop takes siblings and the recursion takes children, so a parent's record comes before
// those nested in it. Repeated ids are all kept.
void collect(const TiXmlElement* e, std::vector<std::pair<unsigned, int>>& out) {
    for (; e != nullptr; e = e->NextSiblingElement()) {
        int id;
        int value;
        if (readInt(e, "id", id) && readInt(e, "value", value)) {
            out.emplace_back(static_cast<unsigned>(id), value);
        }
        collect(e->FirstChildElement(), out);
    }
}

// Searches in the same order as collect, so when an id occurs twice the first in document order is
// found.
const TiXmlElement* find(const TiXmlElement* e, unsigned id) {
    for (; e != nullptr; e = e->NextSiblingElement()) {
        int v;
        if (readInt(e, "id", v) && static_cast<unsigned>(v) == id) {
            return e;
        }
        if (const TiXmlElement* hit = find(e->FirstChildElement(), id)) {
            return hit;
        }
    }
    return nullptr;
}

// For key="image" and name="Picture" this gives "image (Picture)". A caption equal to the key is
// not repeated, and an element with neither is named by its tag.
std::string groupCaption(const TiXmlElement* e) {
    std::string text = captionOf(e);
    const char* key = e->Attribute("key");
    if (key != nullptr && text != key) {
        text = text.empty() ? key : std::string(key) + " (" + text + ")";
    }
    return text.empty() ? std::string(e->Value()) : text;
}

// Stricter than readInt: text that does not start with a number is no bound at all, so it cannot
// pass for a limit of 0. "12px" still gives 12.
bool readBound(const TiXmlElement* e, const char* attr, long long& value) {
    const char* text = e->Attribute(attr);
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    value = strtoll(text, &end, 10);
    return end != text;
}

// What the page takes from an element beyond its key, values and kind.
void pageAttributes(const TiXmlElement* e, StyleDoc::Line& line) {
    line.caption = captionOf(e);
    int flag;
    // Only a non-zero number sets the flag; readonly="true" reads as 0 and leaves it off. The &&
    // keeps `flag` from being used when the attribute is absent.
    line.readOnly = readInt(e, "readonly", flag) && flag != 0;
    line.hidden = readInt(e, "hidden", flag) && flag != 0;
}

// The outline line of an element that has an id.
StyleDoc::Line itemLine(const TiXmlElement* e, unsigned id, int depth, const std::string& tab) {
    // The values are matched to the members of Line by position, so the order here must follow the
    // declaration.
    StyleDoc::Line line{depth, true, id, captionOf(e), 0, false, optionsOf(e), "", tab};
    line.hasFactory = readInt(e, "value", line.factory);
    const char* low = e->Attribute("min");
    const char* high = e->Attribute("max");
    if (low != nullptr && high != nullptr) {
        // Keeps the bounds as written in the document, for display; the numeric min and max below
        // are read separately, and either may be present alone.
        line.range = std::string(low) + ".." + high;
    }
    const char* kind = e->Attribute("type");
    line.kind = kind != nullptr ? kind : "";
    line.hasMin = readBound(e, "min", line.min);
    line.hasMax = readBound(e, "max", line.max);
    pageAttributes(e, line);
    return line;
}

// One element and its subtree; options are listed with their item.
void visit(const TiXmlElement* e, int depth, const std::string& tab, std::vector<StyleDoc::Line>& out) {
    int id;
    int index;
    // The id is tested first, so an element with both id and index gets an item line, while one
    // with only an index adds nothing and its children are not visited.
    if (readInt(e, "id", id)) {
        out.push_back(itemLine(e, static_cast<unsigned>(id), depth, tab));
    } else if (readInt(e, "index", index)) {
        return;
    } else {
        out.push_back({depth, false, 0, groupCaption(e), 0, false, {}, "", tab});
    }
    // itemLine has already done this for items. It has to happen before the recursion, while the
    // last line is still this element's own.
    if (!out.back().isItem) {
        pageAttributes(e, out.back());
    }
    for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
        visit(c, depth + 1, tab, out);
    }
}

}  // namespace

bool StyleDoc::parse(const std::string& xml) {
    return parsePaddedXml(m_doc, xml) && m_doc.RootElement() != nullptr;
}

// Starts at the root element itself, whereas outline starts with the root's children.
std::vector<std::pair<unsigned, int>> StyleDoc::records() const {
    std::vector<std::pair<unsigned, int>> out;
    collect(m_doc.RootElement(), out);
    return out;
}

const TiXmlElement* StyleDoc::findId(unsigned id) const {
    return find(m_doc.RootElement(), id);
}

bool StyleDoc::hasId(unsigned id) const {
    return findId(id) != nullptr;
}

// An unknown id and an item without options both give an empty list; hasId tells them apart.
std::vector<StyleOption> StyleDoc::options(unsigned id) const {
    const TiXmlElement* e = findId(id);
    return e != nullptr ? optionsOf(e) : std::vector<StyleOption>();
}

// The lookup does not track where the element lies, so depth is 0 and the tab is empty, unlike the
// same item's line in outline. `out` is unchanged when the id is not found.
bool StyleDoc::item(unsigned id, Line& out) const {
    const TiXmlElement* e = findId(id);
    if (e == nullptr) {
        return false;
    }
    out = itemLine(e, id, 0, "");
    return true;
}

// With options 0 auto and 1 manual, `mark` set and `current` 1, the text is "0 auto, *1 manual". A
// `current` that matches no option marks nothing.
std::string optionsText(const std::vector<StyleOption>& options, bool mark, int current) {
    std::string text;
    for (const StyleOption& o : options) {
        text += text.empty() ? "" : ", ";
        text += (mark && o.index == current) ? "*" : "";
        text += std::to_string(o.index);
        if (!o.label.empty()) {
            text += " " + o.label;
        }
    }
    return text;
}

// Top-level elements are at depth 0 and the root gets no line. A tab name that matches no key
// gives an empty outline.
std::vector<StyleDoc::Line> StyleDoc::outline(const std::string& tab) const {
    std::vector<Line> out;
    const TiXmlElement* root = m_doc.RootElement();
    for (const TiXmlElement* e = root != nullptr ? root->FirstChildElement() : nullptr; e != nullptr;
         e = e->NextSiblingElement()) {
        const char* key = e->Attribute("key");
        if (tab.empty() || (key != nullptr && tab == key)) {
            visit(e, 0, key != nullptr ? key : "", out);
        }
    }
    return out;
}

// Top-level elements without a key are left out here, though outline("") still lists them.
std::vector<std::string> StyleDoc::tabs() const {
    std::vector<std::string> out;
    const TiXmlElement* root = m_doc.RootElement();
    for (const TiXmlElement* e = root != nullptr ? root->FirstChildElement() : nullptr; e != nullptr;
         e = e->NextSiblingElement()) {
        const char* key = e->Attribute("key");
        if (key != nullptr) {
            out.push_back(key);
        }
    }
    return out;
}
