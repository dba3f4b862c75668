// ImagingSettings20 and ImagingOptions20 over the keys of a channel's
// trimmed settings page (docs/onvif.md has the table). Callers hold the
// session lock, shared or alone.
#pragma once

#include <memory>
#include <string>
#include <tinyxml.h>
#include <utility>
#include <vector>

#include "SensorKeys.h"
#include "Session.h"

namespace imaging {

// The items of a channel's page by key: the session's page, which the
// browser page uses too.
class PageView {
  public:
    PageView(Session& s, int ch);
    const StyleDoc::Line* item(unsigned key) const;
    // The current value of a key on the page; false when the page lacks it.
    bool value(unsigned key, int& v) const;
    // The lens: the page has the focus motor position.
    bool hasLens() const { return item(kFocusPosition) != nullptr; }
    bool focusRange(double& low, double& high) const;

    static const unsigned kFocusPosition = KEY_MF_POSITION;

  private:
    Session& m_s;
    int m_channel;
    std::shared_ptr<const Session::Page> m_page;
};

// Appends a tt:FloatRange element.
void addRange(TiXmlElement* parent, const char* name, double low, double high);

// Appends the children of tt:ImagingSettings20 / tt:ImagingOptions20, in
// schema order, to the element.
void writeSettings(const PageView& page, TiXmlElement* settings);
void writeOptions(const PageView& page, TiXmlElement* options);

// The key values an ImagingSettings element asks for, each checked against
// the page; throws a fault for anything the page cannot take.
std::vector<std::pair<unsigned, int>> planSettings(const PageView& page, Session& s, int channel,
                                                   const TiXmlElement* settings);

}  // namespace imaging
