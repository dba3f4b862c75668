// STUB: replaced by the real implementation.
#define SNS_SOURCE_FILE "SensorKeyVal.cpp"
#include "SensorKeyVal.h"

int keyval_correct(int p_nChannel_id, KeyVal* p_pKeyval, u32 count) {
    (void)p_nChannel_id;
    (void)count;
    return p_pKeyval ? 0 : -1;
}
