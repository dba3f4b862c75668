// Text form of KeyVal lists: "(key,value)(key,value)...".
#include <cstdio>
#include <limits>
#include <string>

#include "KeyValBounded.h"
#include "SensorKeyVal.h"

namespace {

// Walks the groups of a pair text. Key and value carry over from group to
// group: a number that cannot be read keeps the previous one. Stores at most
// p_nMax records; returns the number of groups found beyond them.
u32 parseGroups(const std::string& p_strText, KeyVal* p_pKeyval, u32 p_nMax, u32* p_pnCount) {
    *p_pnCount = 0;
    int nKey = 0;
    int nVal = 0;
    u32 nDropped = 0;
    size_t nPos = 0;
    while (nPos < p_strText.size()) {
        const size_t nOpen = p_strText.find('(', nPos);
        if (nOpen == std::string::npos || nOpen + 1 >= p_strText.size()) {
            break;
        }
        const size_t nClose = p_strText.find(')', nOpen + 1);
        if (nClose == std::string::npos) {
            break;
        }
        nPos = nClose + 1;
        if (*p_pnCount >= p_nMax) {
            ++nDropped;
            continue;
        }
        const std::string strGroup = p_strText.substr(nOpen, nClose - nOpen + 1);
        sscanf(strGroup.c_str(), "(%d,%d)", &nKey, &nVal);
        p_pKeyval[*p_pnCount].key = static_cast<u32>(nKey);
        p_pKeyval[*p_pnCount].value = static_cast<u32>(nVal);
        ++*p_pnCount;
    }
    return nDropped;
}

}  // namespace

void keyval_str2st(const std::string& p_strParameters, KeyVal* p_pKeyval, u32* p_pnCount) {
    parseGroups(p_strParameters, p_pKeyval, std::numeric_limits<u32>::max(), p_pnCount);
}

u32 keyval_str2st_bounded(const std::string& p_strParameters, KeyVal* p_pKeyval, u32 p_nMax, u32* p_pnCount) {
    return parseGroups(p_strParameters, p_pKeyval, p_nMax, p_pnCount);
}

void keyval_st2str(std::string& p_strParameters, KeyVal* p_pKeyval, u32 p_nCount) {
    char szGroup[32];
    for (u32 i = 0; i < p_nCount; ++i) {
        snprintf(szGroup, sizeof(szGroup), "(%d,%d)", static_cast<int>(p_pKeyval[i].key),
                 static_cast<int>(p_pKeyval[i].value));
        p_strParameters += szGroup;
    }
}
