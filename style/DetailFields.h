// Internal: the room of a detail field's value.
#pragma once

#include <cstddef>

// Room of the value buffer that getDetailFieldToStr fills, without its
// terminating zero.
constexpr size_t kDetailValueMax = 9;
