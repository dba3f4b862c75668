// The process-wide Beaway flag.
#include "BeawayFlag.h"

std::atomic<bool> g_bShoWBeawayFalg(true);
