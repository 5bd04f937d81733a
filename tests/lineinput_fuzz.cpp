// Fuzzes the line editor with any key sequence a caller could send, on any
// field a script could ask for: every write must stay in the field and the
// cursor between its first column and one past its last cell.
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "kavro.h"
#include "lineinput.h"

namespace {

// Key bytes below this pick a named key; the others are typed characters.
const char *const namedkeys[] = {"ENTER",  "ESCAPE",   "LEFT", "RIGHT", "BACKSPACE", "HOME", "END", "UP",
                                 "DELETE", "BUTTON_1", "ANSI", "DEL",   "PAGEDOWN",  "F12",  ""};
constexpr size_t NNAMED = sizeof namedkeys / sizeof namedkeys[0];

void checkfield(const lineinput &f)
{
    if (f.length < 0 || f.length > LINE_MAXLEN || f.cursor < f.column || f.cursor > f.column + f.length ||
        f.text[f.length] != 0 || f.text[f.length + 1] != 0)
        abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int sink = open("/dev/null", O_WRONLY);
    if (sink < 0 || size < 3)
        return 0;
    portmode = 2;
    mixedflag = 0;
    porthandle = (uint16_t)sink;

    // Column and length as a script's two-character numbers could give them.
    int16_t column = (int16_t)((int)data[0] - 9);
    int16_t length = (int16_t)((int)data[1] - 9);
    size_t initial = data[2] % 100;
    data += 3;
    size -= 3;
    if (initial > size)
        initial = size;
    lineinput f;
    linesetup(&f, 5, column, length, (const char *)data, initial);
    checkfield(f);
    for (size_t i = initial; i < size; i++) {
        char key[2] = {(char)data[i], 0};
        linekey(&f, data[i] < NNAMED ? namedkeys[data[i]] : key);
        checkfield(f);
    }
    return 0;
}
