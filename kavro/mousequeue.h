// The queue of mouse presses: the console's decoder pushes, waitinput pops.
#pragma once

#include <cstdint>

struct mousepress {
    uint8_t button;   // 1 or 2
    uint16_t row;     // counted from 0
    uint16_t col;
};

// Queues a press; false (and the press dropped) when the queue is full.
bool mousequeuepush(const mousepress &press);
// Takes the oldest press without waiting; false when there is none.
bool mousequeuepop(mousepress *press);
void mousequeueclear();
