// Internal: the TinyXML document as the trimming and the factory values see
// it; FlatStyle is the other document they run on.
#pragma once

#include <cstdlib>
#include <tinyxml.h>

#include "FlatStyle.h"

// Decimal value of an attribute text (leading blanks and sign; no digits: 0).
inline long long decimalOf(const char* text) {
    return text == nullptr ? 0 : strtoll(text, nullptr, 10);
}

struct DomStyle {
    using Node = TiXmlElement*;
    static constexpr Node none = nullptr;

    static const char* nameOf(StyleAttr a) {
        return a == StyleAttr::id ? "id" : (a == StyleAttr::value ? "value" : "index");
    }
    Node firstChild(Node n) const { return n->FirstChildElement(); }
    Node next(Node n) const { return n->NextSiblingElement(); }
    Node parentElement(Node n) const {
        TiXmlNode* parent = n->Parent();
        return parent == nullptr ? nullptr : parent->ToElement();
    }
    bool has(Node n, StyleAttr a) const { return n->Attribute(nameOf(a)) != nullptr; }
    long long decimal(Node n, StyleAttr a) const { return decimalOf(n->Attribute(nameOf(a))); }
    const char* text(Node n, StyleAttr a) const { return n->Attribute(nameOf(a)); }
    void setValue(Node n, int value) { n->SetAttribute("value", value); }
    // TinyXML deletes the child with its whole subtree, so fetch its next sibling before this
    // call.
    void removeChild(Node parent, Node child) { parent->RemoveChild(child); }

    // Walks depth first and stops at the first non-zero result, which it returns. Children of a
    // matching element are not searched.
    template <class Action>
    int forEachWithId(Node element, int cmd, Action& action) {
        if (element == nullptr)
            return 0;
        const char* id = element->Attribute("id");
        // The null test matters because decimalOf gives 0 for a missing attribute, which would
        // match command 0.
        if (id != nullptr && decimalOf(id) == cmd)
            return action(element);
        // The sibling is read after the action has run, so an action that removes its element must
        // return non-zero.
        for (TiXmlElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            const int ret = forEachWithId(child, cmd, action);
            if (ret != 0)
                return ret;
        }
        return 0;
    }

    Node nextInOrder(Node start, Node n) const {
        if (TiXmlElement* child = n->FirstChildElement())
            return child;
        // Climbs until an ancestor has a next sibling, and stops at start so that the walk never
        // leaves its subtree; n must therefore be start or lie below it. With start A holding B
        // and D, and B holding C, the order is A, B, C, D, then null.
        for (; n != start; n = parentElement(n)) {
            if (TiXmlElement* sibling = n->NextSiblingElement())
                return sibling;
        }
        return nullptr;
    }
};
