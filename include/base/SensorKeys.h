// Key numbers of the key-command table (also style ids and scheme-file keys),
// from the key list.
#pragma once

#include "SensorKeyList.inc"

#define SENSOR_KEY_ENUMERATOR(name, number, cmd, handler, twin, facts) name = number,
enum SensorKey : unsigned {
    SENSOR_KEY_SLOTS(SENSOR_KEY_ENUMERATOR) SENSOR_KEY_OTHERS(SENSOR_KEY_ENUMERATOR)
};
#undef SENSOR_KEY_ENUMERATOR
