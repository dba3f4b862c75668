// The "(name=value)" fields of the module configuration's detail text.
#include <cstdlib>
#include <cstring>

#include "DetailFields.h"
#include "SensorFile.h"
#include "TextCopy.h"

namespace {

// The value of a "(name=value)" field: after the first occurrence of the name,
// the text between the next "=" and the next ")".
bool findDetailField(const char* detail, const char* field, const char*& value, size_t& length) {
    if (detail == nullptr || field == nullptr)
        return false;
    const char* name = strstr(detail, field);
    if (name == nullptr)
        return false;
    const char* eq = strchr(name, '=');
    if (eq == nullptr)
        return false;
    const char* close = strchr(eq, ')');
    if (close == nullptr)
        return false;
    value = eq + 1;
    length = static_cast<size_t>(close - value);
    return true;
}

}  // namespace

int getDetailFieldTou32(const char* p_szDetail, const char* p_szField, u32* p_pnVal) {
    const char* value = nullptr;
    size_t length = 0;
    if (!findDetailField(p_szDetail, p_szField, value, length))
        return -1;
    char szVal[kDetailValueMax + 1];
    copyText(szVal, sizeof(szVal), value, length);
    if (p_pnVal != nullptr)
        *p_pnVal = static_cast<u32>(strtol(szVal, nullptr, 10));
    return 0;
}

int getDetailFieldToStr(const char* p_szDetail, const char* p_szField, char* p_szVal) {
    const char* value = nullptr;
    size_t length = 0;
    if (!findDetailField(p_szDetail, p_szField, value, length))
        return -1;
    if (p_szVal != nullptr)
        memcpy(p_szVal, value, length < kDetailValueMax ? length : kDetailValueMax);
    return 0;
}
