// The scheme tables read and written by key (getKeyValFromCache,
// setKeyValToCache, isKeyValSame). Entered with the table lock held.
#define SNS_SOURCE_FILE "ISensorController.cpp"
#include "ControllerInternal.h"

// Makes p_nSchemeSum user rows and one factory row behind them, all in a single zeroed block. With
// 4 schemes of 100 keys that is 500 records, and row 4, the factory row, starts at record 400.
KeyVal** newSchemeRows(u32 p_nSchemeSum, u32 p_nKeyValSum) {
    const size_t nRows = static_cast<size_t>(p_nSchemeSum) + 1;
    KeyVal* pBlock = new KeyVal[nRows * p_nKeyValSum]();
    KeyVal** ppRows = new KeyVal*[nRows];
    for (size_t s = 0; s < nRows; ++s) {
        ppRows[s] = pBlock + s * p_nKeyValSum;
    }
    return ppRows;
}

void freeSchemeRows(KeyVal** p_ppRows) {
    if (p_ppRows == nullptr) {
        return;
    }
    // Row 0 holds the address that new[] gave; the other rows point inside the block. It must be
    // freed first, while the pointer array can still be read.
    delete[] p_ppRows[0];  // the block
    delete[] p_ppRows;
}

// Answers the key's position in the row, or a negative number; p_nVal is written only on a hit.
// The factory row, at index nSchemeSum, can be read as well.
int ISensorController::getKeyValFromCache(u32 p_nScheme, u32 p_nKey, u32& p_nVal) {
    SNS_ASSERT_TABLES_HELD();
    if (m_ppUserKeyVal == nullptr || p_nScheme > m_stSysConf.nSchemeSum) {
        SNS_DBG_LINE(0, 0, "can not find val, invalid sheme(%d) \n", static_cast<int>(p_nScheme));
        return -1;
    }
    const KeyVal* pRow = m_ppUserKeyVal[p_nScheme];
    const int nPos = findKeyInRow(pRow, m_nKeyValSum, p_nKey);
    if (nPos >= 0) {
        p_nVal = pRow[nPos].value;
    }
    return nPos;
}

int ISensorController::setKeyValToCache(u32 p_nScheme, u32 p_nKey, u32 p_nVal, bool p_bForce) {
    SNS_ASSERT_TABLES_HELD();
    // Without force only user rows are written; with it the factory row too, nothing beyond.
    const u32 nLimit = p_bForce ? m_stSysConf.nSchemeSum + 1 : m_stSysConf.nSchemeSum;
    // Tested before the tables, so a scheme out of range answers -2 even when there are none. With
    // 4 schemes, 4 needs force and 5 is refused either way.
    if (p_nScheme >= nLimit) {
        return -2;
    }
    if (m_ppUserKeyVal == nullptr) {
        return -1;
    }
    KeyVal* pRow = m_ppUserKeyVal[p_nScheme];
    const int nPos = findKeyInRow(pRow, m_nKeyValSum, p_nKey);
    if (nPos >= 0) {
        pRow[nPos].value = p_nVal;
    }
    return nPos;
}

bool ISensorController::isKeyValSame(const KeyVal& p_stKeyVal) {
    // During a switch m_nCurScheme already names the scheme being applied. Compared with its own
    // row each value would look unchanged, so the scheme being left is the reference.
    const int nRef = m_stState.any(SensorState::bSwitchingScheme) ? m_nLastScheme : m_nCurScheme;
    u32 nHolder = static_cast<u32>(-1);
    if (getKeyValFromCache(static_cast<u32>(nRef), p_stKeyVal.key, nHolder) == -1) {
        return false;
    }
    return p_stKeyVal.value == nHolder;
}
