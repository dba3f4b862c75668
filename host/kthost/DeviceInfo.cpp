// The machine information and the module configuration read from the device tree.
#include <tinyxml.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "HostServices.h"
#include "HostState.h"

namespace {

// Finds the first and last characters outside the whitespace set and copies the span between them,
// so inner spaces stay: " a b " gives first 1, last 3 and "a b". Text with no such character has
// to return early, because there is no valid start for substr.
std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    const size_t first = text.find_first_not_of(ws);
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(ws);
    return text.substr(first, last - first + 1);
}

// The whole text must be one number, and value is left untouched on failure. Only a leading "0x"
// or "0X" selects base 16, so "0x1F" gives 31 while "010" gives 10, not an octal 8.
bool parseInt(const std::string& text, int& value) {
    if (text.empty()) {
        return false;
    }
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long v = std::strtol(text.c_str(), &end, hex ? 16 : 10);
    // The range is checked as well as errno because long can be wider than int: 3000000000 may
    // convert without error and still not fit.
    if (errno != 0 || end == nullptr || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

// An attribute that is absent or "*" matches anything.
bool attributeMatches(const TiXmlElement* element, const char* name, const std::string& wanted) {
    const char* value = element->Attribute(name);
    return value == nullptr || std::string(value) == "*" || wanted == value;
}

// A missing child and a child without text both come back as an empty string. The null test also
// matters because a std::string cannot be built from a null pointer.
std::string childText(const TiXmlElement* element, const char* name) {
    const TiXmlElement* child = element->FirstChildElement(name);
    if (child == nullptr || child->GetText() == nullptr) {
        return std::string();
    }
    return child->GetText();
}

}  // namespace

MachineInfo::MachineInfo() : m_nDeviceType(0) {}

MachineInfo::~MachineInfo() {}

bool SystemInfoParser::parseMachineInfo(const std::string& path, MachineInfo& info) {
    // Read whole first: a read error is a failed parse, never a short file.
    std::string text;
    if (!hostsim::detail::readWholeFile(path, text)) {
        return false;
    }
    std::istringstream in(text);
    // Filled separately and copied to info only at the end, so a failed parse leaves the caller's
    // object as it was.
    MachineInfo parsed;
    bool haveType = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // The split is at the first '=', so a value may itself contain one: "a = b=c" gives key
        // "a" and value "b=c".
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "deviceType") {
            int type = 0;
            // The last deviceType line decides: a later one that is not a number fails the whole
            // parse.
            haveType = parseInt(value, type);
            parsed.setDeviceType(type);
        } else if (key == "hardwareModel") {
            parsed.setHardwareModel(value);
        } else if (key == "hardwareCode") {
            parsed.setHardwareCode(value);
        }
    }
    if (!haveType) {
        return false;
    }
    info = parsed;
    return true;
}

DeviceType::DeviceType() : m_nId(0) {}

DeviceType::~DeviceType() {}

ModuleConfigure::ModuleConfigure() : m_nModuleId(0) {}

ModuleConfigure::~ModuleConfigure() {}

// Matching modules are appended in file order and entries already in out stay. False means either
// that the file could not be used or that no module matched both the model and the code.
bool ModuleConfigureParser::parse(const std::string& file, const std::string& hardwareModel,
                                  const std::string& hardwareCode, std::vector<ModuleConfigure>& out) {
    // Parsed from a copy padded with zero bytes: the parser can read a few
    // bytes past a text that ends inside a multi-byte character.
    std::string text;
    if (!hostsim::detail::readWholeFile(file, text)) {
        return false;
    }
    text.append(4, '\0');
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        return false;
    }
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr || std::string(root->Value()) != "moduleConfig") {
        return false;
    }
    bool found = false;
    for (const TiXmlElement* module = root->FirstChildElement("module"); module != nullptr;
         module = module->NextSiblingElement("module")) {
        if (!attributeMatches(module, "hardwareModel", hardwareModel) ||
            !attributeMatches(module, "hardwareCode", hardwareCode)) {
            continue;
        }
        ModuleConfigure config;
        int id = 0;
        // A missing or non-numeric id does not drop the module; it keeps the 0 set by the
        // constructor.
        if (module->QueryIntAttribute("id", &id) == TIXML_SUCCESS) {
            config.setModuleId(id);
        }
        config.setParameters(childText(module, "parameters"));
        config.setDetail(childText(module, "detail"));
        out.push_back(config);
        found = true;
    }
    return found;
}

LimitedFramesWDRModeParam::LimitedFramesWDRModeParam()
    : m_nModeId(0), m_nLimitWdr(0), m_nLdcSupport(0), m_nLdcSwitch(0) {}

LimitedFramesWDRModeParam::~LimitedFramesWDRModeParam() {}

SensorZoomFocusParam::SensorZoomFocusParam() : m_bLock(false) {}

SensorZoomFocusParam::~SensorZoomFocusParam() {}
