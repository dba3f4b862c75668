// Reading the settings-page style document: records, options and the outline.
#pragma once

#include <string>
#include <tinyxml.h>
#include <utility>
#include <vector>

struct StyleOption {
    int index;
    std::string label;
};

// "0 auto, 1 manual": the options of an item; with `mark`, '*' before the one
// whose index is `current`.
std::string optionsText(const std::vector<StyleOption>& options, bool mark = false, int current = 0);

class StyleDoc {
  public:
    bool parse(const std::string& xml);

    // Elements with "id" and "value", depth first: the keys of every scheme row.
    std::vector<std::pair<unsigned, int>> records() const;
    bool hasId(unsigned id) const;
    std::vector<StyleOption> options(unsigned id) const;

    // One line per tab, group and item (options go with their item), for the
    // top-level tab with that key or for all of them when tab is "".
    struct Line {
        int depth;
        bool isItem;
        unsigned id;       // items
        std::string text;  // group caption, or item caption
        int factory;       // items with a value
        bool hasFactory;
        std::vector<StyleOption> options;
        std::string range;      // "min..max" when the element gives both
        std::string tab;        // key of the top-level tab it is in
        std::string kind = "";  // the "type" attribute: slider, combo, switch, number
        bool hasMin = false;
        bool hasMax = false;
        long long min = 0;
        long long max = 0;
        std::string caption = {};  // the element's own caption ("" when it has none)
        bool readOnly = false;     // readonly="1": shown, not set
        bool hidden = false;       // hidden="1": not shown
    };
    // The item with that id; false when the page has none.
    bool item(unsigned id, Line& out) const;
    std::vector<Line> outline(const std::string& tab) const;
    // Keys of the top-level tabs, in order.
    std::vector<std::string> tabs() const;

  private:
    const TiXmlElement* findId(unsigned id) const;
    TiXmlDocument m_doc;
};
