// What the mouse needs of the operating system: whether the console is a
// terminal, which is where the mouse reports come from.
#pragma once

// True when both console descriptors, input and output, are a terminal: the
// reports arrive on the input, the switch sequences go to the output.
bool mouseconsoleisterminal();
